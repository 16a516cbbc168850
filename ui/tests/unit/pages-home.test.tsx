// The home, tasks and reminders pages against a fake core: their rules as tables (the history
// filter and day groups, the drop position of a dragged task, the popover's proposal, the next
// time of a recurring reminder) and the components where the calls they send are the point.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { HistoryRecord, TaskItem } from "../../src/shared/commands/types";
import { LanguageProvider } from "../../src/shared/language";
import {
  NO_FILTERS,
  activeFilterCount,
  groupByDay,
  hasMore,
  needsLoadAll,
  passesFilters,
  tagEdit,
  textEdit,
  type HistoryFilters,
} from "../../src/hub/pages/historyRules";
import { nextRecurringDue, popoverDefaults, reminderLists, reorderTarget, rowShift } from "../../src/hub/pages/taskRules";
import { HomePage } from "../../src/hub/pages/HomePage";
import { ReminderPopover, TasksPage, movedAmongOpen } from "../../src/hub/pages/TasksPage";
import { RemindersPage } from "../../src/hub/pages/RemindersPage";
import { flush, installBridge, removeBridge, type Answer, type Call } from "./fakeBridge";

afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
  window.localStorage.clear();
});

const at = (y: number, m: number, d: number, hh = 0, mm = 0, ss = 0) => new Date(y, m - 1, d, hh, mm, ss).getTime();
const unix = (ms: number) => Math.floor(ms / 1000);

const record = (patch: Partial<HistoryRecord> = {}): HistoryRecord => ({
  ts_unix: unix(at(2026, 3, 4, 10)),
  text: "A dictation",
  app: null,
  words: 2,
  tag: null,
  transform: null,
  clip: false,
  cloud_instruction: null,
  ...patch,
});

const task = (id: number, patch: Partial<TaskItem> = {}): TaskItem => ({
  id,
  text: `task ${id}`,
  done: false,
  created_ts: 0,
  due_ts: null,
  acknowledged: false,
  recurrence: null,
  ...patch,
});

describe("the history filter", () => {
  const now = at(2026, 3, 10, 12);
  const f = (patch: Partial<HistoryFilters>): HistoryFilters => ({ ...NO_FILTERS, ...patch });
  const hoursAgo = (h: number) => unix(now - h * 3_600_000);
  it.each([
    ["no filter", record(), f({}), true],
    ["query in another case, padded", record({ text: "Call the Dentist" }), f({ query: "  dentist " }), true],
    ["query not in the text", record({ text: "Call mum" }), f({ query: "dentist" }), false],
    ["today: this morning", record({ ts_unix: unix(at(2026, 3, 10, 0, 1)) }), f({ period: "today" }), true],
    ["today: last night", record({ ts_unix: unix(at(2026, 3, 9, 23, 59)) }), f({ period: "today" }), false],
    ["week: exactly seven days", record({ ts_unix: hoursAgo(7 * 24) }), f({ period: "week" }), true],
    ["week: a second more", record({ ts_unix: hoursAgo(7 * 24) - 1 }), f({ period: "week" }), false],
    ["week: in the future", record({ ts_unix: hoursAgo(-1) }), f({ period: "week" }), false],
    ["month: exactly thirty days", record({ ts_unix: hoursAgo(30 * 24) }), f({ period: "month" }), true],
    ["month: thirty-one days", record({ ts_unix: hoursAgo(31 * 24) }), f({ period: "month" }), false],
    ["app matches", record({ app: "com.apple.mail" }), f({ app: "com.apple.mail" }), true],
    ["app missing", record({ app: null }), f({ app: "com.apple.mail" }), false],
    ["short: 19 words", record({ words: 19 }), f({ length: "short" }), true],
    ["medium: 20 words", record({ words: 20 }), f({ length: "medium" }), true],
    ["medium: 75 words", record({ words: 75 }), f({ length: "medium" }), true],
    ["long: 76 words", record({ words: 76 }), f({ length: "long" }), true],
    ["long: 75 words", record({ words: 75 }), f({ length: "long" }), false],
    ["tag matches", record({ tag: "work" }), f({ tag: "work" }), true],
    ["tag differs", record({ tag: "home" }), f({ tag: "work" }), false],
    ["all at once", record({ text: "Ship it", app: "x", words: 2, tag: "w", ts_unix: hoursAgo(1) }), f({ query: "ship", period: "today", app: "x", length: "short", tag: "w" }), true],
  ] as const)("%s", (_, r, filters, passes) => expect(passesFilters(r, filters, now)).toBe(passes));

  it.each([
    [{}, 0],
    [{ query: "x" }, 0],
    [{ period: "week" as const }, 1],
    [{ period: "today" as const, app: "a", length: "long" as const, tag: "t" }, 4],
  ])("counts %j as %d active filters", (patch, n) => expect(activeFilterCount(f(patch))).toBe(n));
});

describe("the history's day groups", () => {
  it("puts 23:59 yesterday and 00:01 today in two groups, labelled, in the reply's order", () => {
    const now = at(2026, 3, 10, 12);
    const rows = [
      record({ ts_unix: unix(at(2026, 3, 10, 0, 1)), text: "today" }),
      record({ ts_unix: unix(at(2026, 3, 9, 23, 59)), text: "yesterday" }),
      record({ ts_unix: unix(at(2026, 3, 2, 9)), text: "older" }),
    ];
    const english = groupByDay(rows, (r) => r.ts_unix, now, "english");
    expect(english.map((g) => [g.label, g.items.map((r) => r.text)])).toEqual([
      ["Today", ["today"]],
      ["Yesterday", ["yesterday"]],
      ["Mar 2", ["older"]],
    ]);
    expect(groupByDay(rows, (r) => r.ts_unix, now, "spanish").map((g) => g.label)).toEqual(["Hoy", "Ayer", "2 mar"]);
  });

  it("keeps a group where its first record is when a later record belongs to it", () => {
    const now = at(2026, 3, 10, 12);
    const rows = [
      record({ ts_unix: unix(at(2026, 3, 10, 9)), text: "a" }),
      record({ ts_unix: unix(at(2026, 3, 9, 9)), text: "b" }),
      record({ ts_unix: unix(at(2026, 3, 10, 8)), text: "c" }),
    ];
    expect(groupByDay(rows, (r) => r.ts_unix, now).map((g) => g.items.map((r) => r.text))).toEqual([["a", "c"], ["b"]]);
  });
});

describe("loading more history", () => {
  const n = (count: number) => Array.from({ length: count }, (_, i) => record({ text: `#${i}` }));
  it.each([
    [null, 200, false],
    [n(199), 200, false],
    [n(200), 200, true],
    [n(300), 400, false],
  ])("a list of %# against limit %d has more: %s", (list, limit, more) =>
    expect(hasMore(list as HistoryRecord[] | null, limit)).toBe(more),
  );
  it.each([
    [{ query: "", tag: "" }, true, false],
    [{ query: "a", tag: "" }, true, true],
    [{ query: "", tag: "work" }, true, true],
    [{ query: "a", tag: "work" }, false, false],
  ])("search/tag %j with more=%s loads all: %s", (f, more, all) => expect(needsLoadAll(f, more)).toBe(all));
});

describe("what a finished edit sends", () => {
  it.each([
    [null, "", null],
    [null, "  work ", { tag: "work" }],
    ["work", "work", null],
    ["work", "   ", { tag: null }],
    ["work", "home", { tag: "home" }],
  ] as const)("tag %j edited to %j sends %j", (current, typed, sent) => expect(tagEdit(current, typed)).toEqual(sent));
  it.each([
    ["hello", "hello", null],
    ["hello", "  hello  ", null],
    ["hello", "   ", null],
    ["hello", " hello there ", "hello there"],
  ])("text %j edited to %j sends %j", (current, typed, sent) => expect(textEdit(current, typed)).toBe(sent));
});

describe("the drop position of a dragged task", () => {
  it.each([
    ["2.5 rows down rounds to 3", 0, 110, 44, 5, 3],
    ["2.4 rows down", 0, 105.6, 44, 5, 2],
    ["beyond the last row", 0, 1000, 44, 3, 2],
    ["above the first row", 2, -500, 44, 3, 0],
    ["a little up stays", 1, -10, 44, 3, 1],
    ["one row up", 2, -44, 44, 3, 1],
    ["unmeasured rows count 44 px", 0, 88, 0, 5, 2],
  ])("%s", (_, start, dy, h, count, target) => expect(reorderTarget(start, dy, h, count)).toBe(target));

  it("shifts only the rows between the start and the target, towards the start", () => {
    // Dragging row 1 down to 3: rows 2 and 3 move up; dragging row 3 up to 1: rows 1 and 2 move down.
    expect([0, 2, 3, 4].map((i) => rowShift(i, 1, 3, 40))).toEqual([0, -40, -40, 0]);
    expect([0, 1, 2, 4].map((i) => rowShift(i, 3, 1, 40))).toEqual([0, 40, 40, 0]);
  });

  it("shows the store's order at once: among the open tasks, done ones stay where they are", () => {
    const items = [task(0), task(1, { done: true }), task(2), task(3)];
    expect(movedAmongOpen(items, 0, 2).map((x) => x.id)).toEqual([1, 2, 3, 0]);
    expect(movedAmongOpen(items, 0, 1).map((x) => x.id)).toEqual([1, 2, 0, 3]);
    expect(movedAmongOpen(items, 3, 0).map((x) => x.id)).toEqual([3, 0, 1, 2]);
    expect(movedAmongOpen(items, 1, 0).map((x) => x.id)).toEqual([0, 1, 2, 3]);
  });
});

describe("the reminder popover's proposal", () => {
  it("is today at 09:00 without a due time, else the due time's own date and clock", () => {
    vi.useFakeTimers({ now: at(2026, 3, 4, 22, 15), toFake: ["Date"] });
    expect(popoverDefaults(null)).toEqual({ date: "2026-03-04", time: "09:00" });
    expect(popoverDefaults(unix(at(2026, 12, 31, 7, 5)))).toEqual({ date: "2026-12-31", time: "07:05" });
  });
});

describe("nextRecurringDue", () => {
  // Wednesday 4 March 2026, 10:30:20.
  const now = new Date(2026, 2, 4, 10, 30, 20);
  it.each([
    ["daily, later today", "daily", 0, "11:00", at(2026, 3, 4, 11)],
    ["daily, the current minute is past", "daily", 0, "10:30", at(2026, 3, 5, 10, 30)],
    ["daily, earlier today", "daily", 0, "08:00", at(2026, 3, 5, 8)],
    ["weekly, same weekday, later today", "weekly", 3, "18:00", at(2026, 3, 4, 18)],
    ["weekly, same weekday, earlier today", "weekly", 3, "09:00", at(2026, 3, 11, 9)],
    ["weekly, Friday", "weekly", 5, "09:00", at(2026, 3, 6, 9)],
    ["weekly, Sunday", "weekly", 0, "07:45", at(2026, 3, 8, 7, 45)],
    ["weekly, Tuesday wraps to next week", "weekly", 2, "12:00", at(2026, 3, 10, 12)],
  ] as const)("%s", (_, kind, weekday, time, due) => expect(nextRecurringDue(kind, weekday, time, now)).toBe(unix(due)));
  it.each(["", "9", "ab:30", "09:xx", "nine:thirty"])("%j gives none", (time) =>
    expect(nextRecurringDue("daily", 0, time, now)).toBeNull(),
  );
});

describe("the reminders page's lists", () => {
  it("splits one-off reminders into upcoming (by due time) and completed, and keeps recurring ones apart", () => {
    const items = [
      task(0),
      task(1, { due_ts: 300 }),
      task(2, { due_ts: 100 }),
      task(3, { due_ts: 200, done: true }),
      task(4, { due_ts: 50, recurrence: "weekly" }),
      task(5, { due_ts: null, recurrence: "daily" }),
    ];
    const lists = reminderLists(items);
    expect(lists.upcoming.map((x) => x.id)).toEqual([2, 1]);
    expect(lists.completed.map((x) => x.id)).toEqual([3]);
    expect(lists.recurring.map((x) => x.id)).toEqual([5, 4]);
  });
});

// ---------------------------------------------------------------------------------------------
// Components

type Handler = (c: Call) => unknown;
function core(handlers: Record<string, Handler>): Call[] {
  return installBridge((c): Answer => {
    const h = handlers[c.command];
    return { status: "ok", value: h ? h(c) : null };
  });
}
const sent = (calls: Call[], command: string) => calls.filter((c) => c.command === command).map((c) => c.args);

describe("the home page", () => {
  const many = (count: number) =>
    Array.from({ length: count }, (_, i) => record({ ts_unix: unix(Date.now()) - i * 60, text: `Dictation #${i}` }));

  it("shows the load-more button at exactly 200 records and hides it after 300 come back", async () => {
    const calls = core({ get_history: (c) => many(Math.min(Number(c.args.limit), 300)), get_tags: () => [], get_tasks: () => [] });
    render(<HomePage openPage={() => {}} />);
    const button = await screen.findByRole("button", { name: "Load more" });
    expect(sent(calls, "get_history")).toEqual([{ limit: 200 }]);
    fireEvent.click(button);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Load more" })).toBeNull());
    expect(sent(calls, "get_history").map((a) => a.limit)).toContain(400);
  });

  it("loads everything before searching when more records exist, then filters", async () => {
    const calls = core({ get_history: (c) => many(Math.min(Number(c.args.limit), 250)), get_tags: () => [], get_tasks: () => [] });
    render(<HomePage openPage={() => {}} />);
    await screen.findByRole("button", { name: "Load more" });
    fireEvent.change(screen.getByPlaceholderText("Search your dictations…"), { target: { value: "#240" } });
    await waitFor(() => expect(sent(calls, "get_history").map((a) => a.limit)).toContain(100_000));
    await waitFor(() => expect(document.querySelectorAll("[data-history-row]").length).toBe(1));
    expect(screen.getByTestId("history-text").textContent).toBe("Dictation #240");
    expect(screen.queryByRole("button", { name: "Load more" })).toBeNull();
  });

  it("applies an overlay request's tag and search, and says when nothing matches", async () => {
    core({
      get_history: () => [record({ text: "Budget review", tag: "work" }), record({ text: "Groceries", tag: "home", ts_unix: 100 })],
      get_tags: () => ["home", "work"],
      get_tasks: () => [],
    });
    render(<HomePage openPage={() => {}} historyRequest={{ tag: "work", query: "nothing like it" }} />);
    await screen.findByText("No dictations match “nothing like it”.");
    expect((screen.getByPlaceholderText("Search your dictations…") as HTMLInputElement).value).toBe("nothing like it");
    expect(screen.getByTestId("filter-badge").textContent).toBe("1");
    expect(screen.getByTestId("filter-row").getAttribute("data-open")).toBe("false");
  });

  it("greets by the trimmed name, plainly for a blank one, and shows the empty history", async () => {
    core({ get_history: () => [], get_tags: () => [], get_tasks: () => [] });
    const { rerender } = render(<HomePage openPage={() => {}} displayName="  Ana " />);
    expect(screen.getByTestId("page-title").textContent).toBe("Welcome Back, Ana");
    rerender(<HomePage openPage={() => {}} displayName="   " />);
    expect(screen.getByTestId("page-title").textContent).toBe("Welcome Back");
    await screen.findByText("Nothing dictated yet. Hold Right Control and speak to get started.");
  });

  it("shows the first two open tasks, ticks one and opens the tasks page", async () => {
    const opened: string[] = [];
    const calls = core({
      get_history: () => [],
      get_tags: () => [],
      get_tasks: () => [task(0, { done: true }), task(1), task(2), task(3)],
    });
    render(<HomePage openPage={(p) => opened.push(p)} />);
    const card = await screen.findByTestId("open-tasks-card");
    expect([...card.querySelectorAll("[data-home-task]")].map((e) => e.textContent)).toEqual(["task 1", "task 2"]);
    fireEvent.click(within(card).getByRole("button", { name: "View all (3)" }));
    expect(opened).toEqual(["tasks"]);
    fireEvent.click(card.querySelector('[data-home-task="1"] button')!);
    await waitFor(() => expect(sent(calls, "set_task_done")).toEqual([{ id: 1, done: true }]));
  });

  it("sends a cleared tag as null and a cloud result shows its instruction instead of the app", async () => {
    const calls = core({
      get_history: () => [record({ text: "Answer", tag: "work", app: "com.apple.mail", cloud_instruction: "summarise" })],
      get_tags: () => ["work"],
      get_tasks: () => [],
    });
    render(<HomePage openPage={() => {}} />);
    fireEvent.click(await screen.findByTitle("Edit tag"));
    const input = document.querySelector('input[data-field="tag"]') as HTMLInputElement;
    expect(input.getAttribute("list")).toBe("kobu-tag-options");
    fireEvent.change(input, { target: { value: "  " } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(sent(calls, "set_history_tag")).toEqual([{ tsUnix: record().ts_unix, text: "Answer", tag: null }]));
    expect(screen.getByTestId("record-source").textContent).toBe("Kobu Cloud · summarise");
  });
});

describe("the task rows", () => {
  it("proposes today at 09:00 with the today button selected, and saves that time", async () => {
    vi.useFakeTimers({ now: at(2026, 3, 4, 15), toFake: ["Date"] });
    const chosen: Array<number | null> = [];
    render(<ReminderPopover dueTs={null} onSetDue={(v) => chosen.push(v)} hover />);
    expect(screen.queryByText("Clear")).toBeNull();
    fireEvent.click(screen.getByTitle("Set a reminder"));
    expect(document.querySelector('[data-quick-day="0"]')!.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(document.querySelector('[data-quick-day="1"]')!);
    fireEvent.click(screen.getByText("Save"));
    expect(chosen).toEqual([unix(at(2026, 3, 5, 9))]);
    expect(screen.queryByTestId("reminder-popover")).toBeNull();
  });

  it("offers clearing only with a due time, shows a past one in the caution colour, and closes on Escape without saving", () => {
    const chosen: Array<number | null> = [];
    const past = unix(Date.now()) - 3600;
    render(<ReminderPopover dueTs={past} onSetDue={(v) => chosen.push(v)} hover={false} />);
    const control = document.querySelector('[data-reminder-button="due"]')!;
    expect(control.getAttribute("data-past")).toBe("true");
    fireEvent.click(control);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByTestId("reminder-popover")).toBeNull();
    fireEvent.click(control);
    fireEvent.click(screen.getByText("Clear"));
    expect(chosen).toEqual([null]);
  });

  it("sends nothing for an edit to the same text or to spaces, and the trimmed text otherwise", async () => {
    const calls = core({ get_tasks: () => [task(7, { text: "buy milk" })] });
    render(<TasksPage openPage={() => {}} />);
    for (const [typed, key] of [
      ["buy milk", "Enter"],
      ["   ", "Enter"],
      ["changed", "Escape"],
      ["  buy oat milk ", "Enter"],
    ]) {
      fireEvent.click(await screen.findByText("buy milk"));
      const input = document.querySelector("[data-task-row] input") as HTMLInputElement;
      fireEvent.change(input, { target: { value: typed } });
      fireEvent.keyDown(input, { key });
      fireEvent.blur(input);
    }
    await waitFor(() => expect(sent(calls, "edit_task")).toEqual([{ id: 7, text: "buy oat milk" }]));
  });

  it("shows the all-done state with the completed count; completed rows have no grip and can be unticked", async () => {
    const calls = core({ get_tasks: () => [task(0, { done: true }), task(1, { done: true })] });
    render(<TasksPage openPage={() => {}} />);
    await screen.findByText("All done. Nothing open right now.");
    fireEvent.click(screen.getByText("Show completed (2)"));
    const done = screen.getByTestId("completed-tasks");
    expect(done.querySelectorAll("[data-grip]").length).toBe(0);
    fireEvent.click(done.querySelector('[data-task-id="1"] [data-checkbox="done"]')!);
    await waitFor(() => expect(sent(calls, "set_task_done")).toEqual([{ id: 1, done: false }]));
  });
});

describe("the reminders page's forms", () => {
  it("adds a recurring reminder as task, due time and recurrence, in that order", async () => {
    vi.useFakeTimers({ now: at(2026, 3, 4, 10, 30, 20), toFake: ["Date"] });
    const calls = core({ get_tasks: () => [], add_task: (c) => task(9, { text: String(c.args.text) }) });
    render(
      <LanguageProvider>
        <RemindersPage openPage={() => {}} />
      </LanguageProvider>,
    );
    const form = screen.getByTestId("add-recurring-form");
    const field = (name: string) => form.querySelector(`[data-field="${name}"]`) as HTMLInputElement;
    // Daily hides the weekday.
    fireEvent.change(field("kind"), { target: { value: "daily" } });
    expect(field("weekday")).toBeNull();
    fireEvent.change(field("kind"), { target: { value: "weekly" } });
    fireEvent.change(field("weekday"), { target: { value: "5" } });
    fireEvent.change(field("text"), { target: { value: " water plants " } });
    fireEvent.change(field("time"), { target: { value: "09:00" } });
    fireEvent.keyDown(field("time"), { key: "Enter" });
    await waitFor(() => expect(sent(calls, "set_task_recurrence")).toEqual([{ id: 9, recurrence: "weekly" }]));
    const order = calls.map((c) => c.command).filter((c) => c.startsWith("add_task") || c.startsWith("set_task"));
    expect(order).toEqual(["add_task", "set_task_due", "set_task_recurrence"]);
    expect(sent(calls, "add_task")).toEqual([{ text: "water plants" }]);
    expect(sent(calls, "set_task_due")).toEqual([{ id: 9, dueTs: unix(at(2026, 3, 6, 9)) }]);
    expect(field("text").value).toBe("");
    expect(field("kind").value).toBe("weekly");
  });

  it("keeps the recurring form's Add disabled until the text and the time are set", async () => {
    const calls = core({ get_tasks: () => [], add_task: (c) => task(9, { text: String(c.args.text) }) });
    render(<RemindersPage openPage={() => {}} />);
    const form = screen.getByTestId("add-recurring-form");
    const field = (name: string) => form.querySelector(`[data-field="${name}"]`) as HTMLInputElement;
    const add = form.querySelector('[data-action="add-reminder"]') as HTMLButtonElement;
    const states: Array<[string, string, boolean]> = [
      ["", "", true],
      ["water plants", "", true],
      ["", "09:00", true],
      ["   ", "09:00", true],
      ["water plants", "09:00", false],
    ];
    for (const [text, time, disabled] of states) {
      fireEvent.change(field("text"), { target: { value: text } });
      fireEvent.change(field("time"), { target: { value: time } });
      expect(add.disabled, JSON.stringify({ text, time })).toBe(disabled);
    }
    fireEvent.click(add);
    await waitFor(() => expect(sent(calls, "add_task")).toEqual([{ text: "water plants" }]));
    // The form empties for the next one, and Add waits for it again.
    expect(field("time").value).toBe("");
    expect(add.disabled).toBe(true);
  });

  it("keeps the one-off form's Add disabled until the text, the date and the time are set", async () => {
    const calls = core({ get_tasks: () => [], add_task: (c) => task(9, { text: String(c.args.text) }) });
    render(<RemindersPage openPage={() => {}} />);
    const form = screen.getByTestId("add-reminder-form");
    const field = (name: string) => form.querySelector(`[data-field="${name}"]`) as HTMLInputElement;
    const add = form.querySelector('[data-action="add-reminder"]') as HTMLButtonElement;
    // The time starts at the default one: only the text and the day are missing.
    expect([field("time").value, add.disabled]).toEqual(["09:00", true]);
    const states: Array<[string, string, string, boolean]> = [
      ["call mum", "", "09:00", true],
      ["", "2030-05-04", "09:00", true],
      ["   ", "2030-05-04", "09:00", true],
      ["call mum", "2030-05-04", "", true],
      ["call mum", "2030-05-04", "09:00", false],
    ];
    for (const [text, date, time, disabled] of states) {
      fireEvent.change(field("text"), { target: { value: text } });
      fireEvent.change(field("date"), { target: { value: date } });
      fireEvent.change(field("time"), { target: { value: time } });
      expect(add.disabled, JSON.stringify({ text, date, time })).toBe(disabled);
    }
    fireEvent.click(add);
    await waitFor(() => expect(sent(calls, "add_task")).toEqual([{ text: "call mum" }]));
    // The form empties for the next one, and Add waits for its day again.
    expect(field("date").value).toBe("");
    expect(add.disabled).toBe(true);
    fireEvent.change(field("text"), { target: { value: "call dad" } });
    expect(add.disabled).toBe(true);
    fireEvent.click(form.querySelector('[data-quick-day="0"]')!);
    expect(add.disabled).toBe(false);
  });

  it("needs a text, a date and a time for a one-off reminder; an add that fails sets nothing", async () => {
    const calls = core({ get_tasks: () => [], add_task: () => null });
    render(<RemindersPage openPage={() => {}} />);
    const form = screen.getByTestId("add-reminder-form");
    const field = (name: string) => form.querySelector(`[data-field="${name}"]`) as HTMLInputElement;
    fireEvent.change(field("text"), { target: { value: "call mum" } });
    fireEvent.keyDown(field("text"), { key: "Enter" });
    await flush();
    expect(sent(calls, "add_task")).toEqual([]);
    fireEvent.click(form.querySelector('[data-quick-day="1"]')!);
    fireEvent.keyDown(field("text"), { key: "Enter" });
    await waitFor(() => expect(sent(calls, "add_task")).toEqual([{ text: "call mum" }]));
    await flush();
    expect(sent(calls, "set_task_due")).toEqual([]);
    expect(field("time").value).toBe("09:00");
  });
});

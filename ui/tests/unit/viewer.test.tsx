// The overlay's lists, recording card and document viewer against a fake core: their rules as
// tables (elapsed time, sizes, find, zoom), and the Flowbar where the order of replies is the
// point (load more, adding a task to a list that has been replaced, the recording clock).
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pullUpCardSize, recordingCardSize } from "../../src/overlay/layout";
import { formatElapsed } from "../../src/overlay/recording";
import {
  anchorFraction,
  anchoredScroll,
  documentViewerSize,
  findCountText,
  findMatches,
  fitSize,
  highlightBox,
  keptMatchIndex,
  nextMatchIndex,
  renderScale,
  stepZoom,
  wheelZoom,
  type TextRun,
} from "../../src/overlay/viewerRules";
import { holdReplies, installBridge, overlaySettings, removeBridge, type Answer, type Call } from "./fakeBridge";
import { emit, eventHub as hub, settle } from "./fakeEvents";

vi.mock("../../src/shared/commands/listen", async (original) =>
  (await import("./fakeEvents")).listenThroughHub(await original<typeof import("../../src/shared/commands/listen")>()),
);

const { Flowbar } = await import("../../src/overlay/Flowbar");

describe("formatElapsed", () => {
  it.each([
    [0, "0:00"],
    [9, "0:09"],
    [65, "1:05"],
    [599, "9:59"],
    [3_599, "59:59"],
    [3_600, "1:00:00"],
    [3_725, "1:02:05"],
    [36_061, "10:01:01"],
    [-5, "0:00"],
  ])("%i s reads %s", (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });
});

describe("sizes", () => {
  const long = "word ".repeat(60).trim();
  it.each([
    ["an empty list counts one line and takes the least height", { kind: "tasks", items: [], more: 0 }, 130],
    ["three tasks: a line each and two gaps", { kind: "tasks", items: ["a", "b", "c"], more: 0 }, 2 + 36 + 17 + 3 * 21 + 2 * 4 + 29 + 12],
    ["a long task still counts one line", { kind: "tasks", items: [long], more: 0 }, 130],
    ["a long note counts three lines", { kind: "notes", items: [long], more: 0 }, 2 + 36 + 17 + 3 * 21 + 29 + 12],
    ["the more link adds 24", { kind: "reminders", items: ["a", "b", "c"], more: 3 }, 2 + 36 + 17 + 3 * 21 + 2 * 4 + 24 + 29 + 12],
    ["only the first ten items count, each as high as its copy button", { kind: "history", items: Array(25).fill("x"), more: 20 }, 2 + 36 + 17 + 10 * 24 + 9 * 4 + 24 + 29 + 12],
    ["long history reaches the most", { kind: "history", items: Array(10).fill(long), more: 0 }, 560],
    // 40 characters fill a history row's text column beside its copy button and date; notes have 42.
    ["a history text of 41 characters takes two lines", { kind: "history", items: ["x".repeat(40), "x".repeat(41)], more: 0 }, 2 + 36 + 17 + 24 + 42 + 4 + 29 + 12],
    ["a note of 43 characters takes two lines", { kind: "notes", items: ["x".repeat(42), "x".repeat(43)], more: 0 }, 2 + 36 + 17 + 24 + 42 + 4 + 29 + 12],
  ])("pull-up: %s", (_, p, height) => {
    expect(pullUpCardSize({ ...p, noteEditorText: null })).toEqual({ width: 460, height });
  });

  it.each([
    ["a short note gets eight lines of room", "buy milk", 36 + 17 + 8 * 21 + 29 + 16],
    ["a very long note stops at the most", "line\n".repeat(40), 540],
  ])("note editor: %s", (_, text, height) => {
    expect(pullUpCardSize({ kind: "notes", items: ["a"], more: 0, noteEditorText: text })).toEqual({ width: 460, height });
  });

  it("gives the recording card 460 x 141", () => {
    expect(recordingCardSize()).toEqual({ width: 460, height: 141 });
  });

  const a4 = { width: 595, height: 842 };
  it.each([
    ["no screen, nothing known yet, one page", null, 1, null, { width: 620, height: 61 + 340 }],
    ["one page uses one gap in the chrome", null, 1, a4, { width: 620, height: 61 + 680 }],
    ["two pages add the bottom row and a second gap", { width: 1280, height: 800 }, 2, a4, { width: 620, height: 98 + 630 }],
    ["a wide page is never shorter than 340", { width: 1280, height: 800 }, 2, { width: 2000, height: 500 }, { width: 620, height: 98 + 340 }],
    ["a narrow screen narrows the viewer", { width: 500, height: 300 }, 1, a4, { width: 428, height: 61 + 167 }],
    ["a tiny screen still leaves 160 for the page", { width: 400, height: 200 }, 3, a4, { width: 328, height: 98 + 160 }],
  ])("viewer: %s", (_, room, pages, natural, size) => {
    expect(documentViewerSize({ screen: room, pages, natural })).toEqual(size);
  });

  it("fits the page whole in the box", () => {
    expect(fitSize({ width: 580, height: 600 }, { width: 595, height: 842 })).toEqual({ width: 595 * (600 / 842), height: 600 });
    expect(fitSize({ width: 300, height: 600 }, { width: 600, height: 400 })).toEqual({ width: 300, height: 200 });
    expect(fitSize({ width: 0, height: 600 }, { width: 600, height: 400 })).toBeNull();
  });
});

describe("zoom", () => {
  it.each([
    ["a delta of 240 moves at most 0.8, and the floor holds", 1, 240, 0.5],
    ["the other way", 1, -240, 1.8],
    ["a small delta is not snapped", 1, 7, 0.93],
    ["the ceiling holds", 2.4, -30, 2.5],
  ])("wheel: %s", (_, zoom, delta, after) => {
    expect(wheelZoom(zoom, delta)).toBeCloseTo(after, 10);
  });

  it.each([
    ["a quarter up", 1, 1, 1.25],
    ["from an unsnapped value, rounded to hundredths", 1.8, 1, 2.05],
    ["from an unsnapped value down", 0.93, -1, 0.68],
    ["not past the floor", 0.63, -1, 0.5],
    ["not past the ceiling", 2.3, 1, 2.5],
  ] as const)("buttons: %s", (_, zoom, direction, after) => {
    expect(stepZoom(zoom, direction)).toBe(after);
  });

  it("keeps the point under the pointer in place", () => {
    // 100 scrolled plus 50 into a page shown 600 wide: a quarter of the way along.
    const f = anchorFraction(100, 50, 600);
    expect(f).toBe(0.25);
    // At twice the size the same quarter sits at 300; the pointer is still 50 in.
    expect(anchoredScroll(f, 50, 1200)).toBe(250);
    expect(anchorFraction(0, 50, 0)).toBe(0.5);
    expect(anchoredScroll(0.01, 50, 600)).toBe(0);
  });

  it("paints at twice the shown scale, at most four", () => {
    expect([renderScale(0.7), renderScale(1.5), renderScale(2.5)]).toEqual([1.4, 3, 4]);
  });
});

describe("find", () => {
  const run = (string: string, x = 10, y = 700): TextRun => ({ string, x, y, width: 100, height: 12 });
  const pages: TextRun[][] = [
    [run("Subtotal: 40"), run("nothing here"), run("TOTAL and total again")],
    [run("Grand Total", 20, 500)],
  ];

  it("matches without case, inside words, once per text run, page by page", () => {
    const found = findMatches(pages, "  Total ");
    expect(found.map((m) => [m.page, m.fracStart, m.fracEnd])).toEqual([
      [1, 3 / 12, 8 / 12],
      [1, 0, 5 / 21],
      [2, 6 / 11, 1],
    ]);
  });

  it.each([
    ["a blank query", pages, "   "],
    ["nothing extracted yet", null, "total"],
    ["no page has it", pages, "invoice"],
  ])("finds nothing for %s", (_, extracted, query) => {
    expect(findMatches(extracted, query)).toEqual([]);
  });

  it("keeps the current match while it exists and wraps round", () => {
    expect([keptMatchIndex(2, 3), keptMatchIndex(3, 3), keptMatchIndex(0, 0)]).toEqual([2, 0, 0]);
    expect([nextMatchIndex(2, 3, 1), nextMatchIndex(0, 3, -1), nextMatchIndex(0, 0, 1)]).toEqual([0, 2, 0]);
  });

  it.each([
    ["still reading, nothing found", { query: "x", extracting: true, matches: 0, current: 0 }, "Searching…"],
    ["still reading, something found", { query: "x", extracting: true, matches: 4, current: 1 }, "2 of 4"],
    ["done, nothing found", { query: "x", extracting: false, matches: 0, current: 0 }, "No results"],
    ["a blank query", { query: " ", extracting: false, matches: 0, current: 0 }, ""],
  ])("count: %s", (_, p, text) => {
    expect(findCountText(p, { extracting: "Searching…", none: "No results", count: (i, n) => `${i} of ${n}` })).toBe(text);
  });

  it("boxes the matched part of the run, grown by two pixels", () => {
    const [m] = findMatches([[run("Subtotal: 40", 10, 700)]], "total");
    // A viewport at scale 1 on a page 800 high: y turns downwards.
    const box = highlightBox(m!, (x, y) => [x, 800 - y]);
    expect(box.left).toBeCloseTo(10 + 100 * (3 / 12) - 2);
    expect(box.top).toBeCloseTo(800 - 712 - 2);
    expect(box.width).toBeCloseTo(100 * (5 / 12) + 4);
    expect(box.height).toBeCloseTo(12 + 4);
  });
});

// The Flowbar with a fake core.
let calls: Call[] = [];
function core(answer: (call: Call) => unknown = () => null) {
  calls = installBridge((call): Answer => {
    if (call.command === "get_settings") return overlaySettings;
    return { status: "ok", value: answer(call) };
  });
}
const named = (command: string) => calls.filter((c) => c.command === command);
const surface = () => screen.getByTestId("pill");
const rows = () => screen.queryAllByTestId("pull-up-text").map((e) => e.textContent);
const lastResize = () => named("resize_overlay").at(-1)?.args;
const item = (id: number, text: string, due_ts: number | null = null) => ({ id, text, due_ts, ts_unix: null });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => null);
});
afterEach(() => {
  cleanup();
  removeBridge();
  hub.handlers.clear();
  vi.useRealTimers();
});

async function mount() {
  render(<Flowbar />);
  await settle();
}

describe("the pull-up list", () => {
  it("loads six more history items at a time and keeps the reply's count of the rest", async () => {
    const history = (from: number, n: number) =>
      Array.from({ length: n }, (_, i) => ({ id: null, text: `dictation ${from + i}`, due_ts: null, ts_unix: 1_700_000_000 }));
    let more = 14;
    core((call) => (call.command === "load_more_history" ? { kind: "history", tag: "work", query: null, items: history(3, 6), more } : null));
    await mount();
    await emit("kobu://flowbar/pullup", { kind: "history", tag: "work", query: null, items: history(1, 2), more: 20 });
    expect(screen.getByTestId("card-heading").textContent).toBe("History: work");
    expect(screen.getByTestId("pull-up-more").textContent).toBe("Load 6 more");
    expect(screen.getByRole("button", { name: "Open Hub" })).toBeTruthy();
    fireEvent.click(screen.getByTestId("pull-up-more"));
    await settle();
    expect(named("load_more_history").map((c) => c.args)).toEqual([{ tag: "work", query: null, offset: 2 }]);
    expect(rows()).toEqual(["dictation 1", "dictation 2", ...history(3, 6).map((h) => h.text)]);
    expect(screen.getByTestId("pull-up-more").textContent).toBe("Load 6 more");
    more = 0;
    fireEvent.click(screen.getByTestId("pull-up-more"));
    await settle();
    expect(named("load_more_history").at(-1)?.args).toEqual({ tag: "work", query: null, offset: 8 });
    expect(rows()).toHaveLength(14);
    expect(screen.queryByTestId("pull-up-more")).toBeNull();
    expect(screen.queryByRole("button", { name: "Open Hub" })).toBeNull();
  });

  it("sends +3 more of tasks to the hub's tasks page, and sizes the list by its rows", async () => {
    core();
    await mount();
    await emit("kobu://flowbar/pullup", { kind: "tasks", tag: null, query: null, items: [item(1, "a"), item(2, "b", 1_900_000_000)], more: 3 });
    expect(surface().getAttribute("aria-label")).toBe("Kobu: tasks list");
    expect(lastResize()).toEqual({ width: 488, height: 2 + 36 + 17 + 2 * 21 + 4 + 24 + 29 + 12 + 28 });
    fireEvent.click(screen.getByTestId("pull-up-more"));
    await settle();
    expect(screen.getByTestId("pull-up-more").textContent).toBe("+3 more");
    expect(named("open_hub_at_page").map((c) => c.args)).toEqual([{ page: "tasks" }]);
  });

  it("ticks, removes and edits tasks in place; a blank edit or Escape changes nothing", async () => {
    core();
    await mount();
    await emit("kobu://flowbar/pullup", { kind: "tasks", tag: null, query: null, items: [item(1, "call mom"), item(2, "pay rent"), item(3, "walk")], more: 0 });
    fireEvent.click(screen.getAllByRole("button", { name: "Mark done" })[0]!);
    fireEvent.click(screen.getAllByRole("button", { name: "Remove" })[1]!);
    await settle();
    expect(rows()).toEqual(["pay rent"]);
    expect(named("set_task_done").map((c) => c.args)).toEqual([{ id: 1, done: true }]);
    expect(named("remove_task").map((c) => c.args)).toEqual([{ id: 3 }]);

    fireEvent.click(screen.getByText("pay rent"));
    fireEvent.change(screen.getByTestId("task-edit"), { target: { value: "   " } });
    fireEvent.keyDown(screen.getByTestId("task-edit"), { key: "Enter" });
    await settle();
    fireEvent.click(screen.getByText("pay rent"));
    fireEvent.change(screen.getByTestId("task-edit"), { target: { value: "pay the rent" } });
    await emit("kobu://flowbar/global_escape");
    expect(screen.queryByTestId("task-edit")).toBeNull();
    expect(rows()).toEqual(["pay rent"]);
    expect(named("edit_task")).toHaveLength(0);
    // Escape ended only the edit; the list is still there.
    expect(surface().getAttribute("data-card")).toBe("pullUp");

    fireEvent.click(screen.getByText("pay rent"));
    fireEvent.change(screen.getByTestId("task-edit"), { target: { value: "  pay the rent " } });
    fireEvent.blur(screen.getByTestId("task-edit"));
    await settle();
    expect(rows()).toEqual(["pay the rent"]);
    expect(named("edit_task").map((c) => c.args)).toEqual([{ id: 2, text: "pay the rent" }]);
  });

  it("appends an added task, unless the list was replaced by another kind meanwhile", async () => {
    core((call) => (call.command === "add_task" ? { id: 9, text: String(call.args.text), done: false, created_ts: 1, due_ts: null, acknowledged: false, recurrence: null } : null));
    await mount();
    await emit("kobu://flowbar/pullup", { kind: "tasks", tag: null, query: null, items: [item(1, "call mom")], more: 0 });
    fireEvent.click(screen.getByRole("button", { name: "Add task" }));
    const field = screen.getByPlaceholderText("Add a task…");
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "  buy stamps " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(named("add_task").map((c) => c.args)).toEqual([{ text: "buy stamps" }]);
    expect(rows()).toEqual(["call mom", "buy stamps"]);
    expect(screen.queryByPlaceholderText("Add a task…")).toBeNull();

    // The reply comes after a notes list took the card's place.
    const release = holdReplies("add_task");
    fireEvent.click(screen.getByRole("button", { name: "Add task" }));
    fireEvent.change(screen.getByPlaceholderText("Add a task…"), { target: { value: "late" } });
    fireEvent.blur(screen.getByPlaceholderText("Add a task…"));
    await emit("kobu://flowbar/pullup", { kind: "notes", tag: null, query: null, items: [item(4, "a note")], more: 0 });
    release();
    await settle();
    expect(rows()).toEqual(["a note"]);
    expect(surface().getAttribute("aria-label")).toBe("Kobu: notes list");
  });

  it("edits a note in its editor and saves on Control-Enter; Escape closes the editor first", async () => {
    core();
    await mount();
    await emit("kobu://flowbar/pullup", { kind: "notes", tag: null, query: null, items: [item(4, "first draft")], more: 0 });
    fireEvent.click(screen.getByText("first draft"));
    const area = screen.getByRole("textbox", { name: "Edit Note" });
    expect(document.activeElement).toBe(area);
    await emit("kobu://flowbar/global_escape");
    expect(screen.queryByRole("textbox", { name: "Edit Note" })).toBeNull();
    expect(named("update_note")).toHaveLength(0);

    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Edit Note" }), { target: { value: "second draft" } });
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Edit Note" }), { key: "Enter", ctrlKey: true });
    await settle();
    expect(named("update_note").map((c) => c.args)).toEqual([{ id: 4, text: "second draft" }]);
    expect(rows()).toEqual(["second draft"]);
    await emit("kobu://flowbar/global_escape");
    expect(surface().getAttribute("data-card")).toBe("pill");
  });

  it("gives way to dictation and closes", async () => {
    core();
    await mount();
    await emit("kobu://flowbar/pullup", { kind: "reminders", tag: null, query: null, items: [item(1, "dentist", 1_900_000_000)], more: 0 });
    expect(surface().getAttribute("aria-label")).toBe("Kobu: reminders list");
    await emit("kobu://flowbar/state", { state: "recording" });
    await emit("kobu://flowbar/state", { state: "idle" });
    expect(surface().getAttribute("data-card")).toBe("pill");
  });
});

describe("the recording card", () => {
  it("counts the elapsed time once a second while the recording runs", async () => {
    vi.setSystemTime(new Date(1_800_003_725_000));
    core();
    await mount();
    await emit("kobu://flowbar/recording_preview", { active: true, started_ts: 1_800_000_000 });
    expect(screen.getByTestId("recording-elapsed").textContent).toBe("1:02:05");
    expect(surface().getAttribute("aria-label")).toBe("Kobu: recording");
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(screen.getByTestId("recording-elapsed").textContent).toBe("1:02:06");
    fireEvent.click(screen.getByRole("button", { name: "Stop recording" }));
    await settle();
    expect(named("stop_recording")).toHaveLength(1);
    expect(surface().getAttribute("data-card")).toBe("pill");
  });

  it("starts a recording and turns active with the status the core gives", async () => {
    vi.setSystemTime(new Date(1_800_000_065_000));
    core((call) => (call.command === "get_recording_status" ? { active: true, started_ts: 1_800_000_000 } : call.command === "start_recording" ? true : null));
    await mount();
    await emit("kobu://flowbar/recording_preview", { active: false, started_ts: null });
    expect(screen.getByTestId("recording-title").textContent).toBe("Not recording");
    expect(screen.queryByTestId("recording-elapsed")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Start recording" }));
    await settle();
    expect(calls.map((c) => c.command).filter((c) => c.endsWith("recording") || c.startsWith("get_recording"))).toEqual([
      "start_recording",
      "get_recording_status",
    ]);
    expect(screen.getByTestId("recording-title").textContent).toBe("Recording");
    expect(screen.getByTestId("recording-elapsed").textContent).toBe("1:05");
  });
});

describe("the document viewer", () => {
  it("asks for the bytes of every preview, takes the keyboard once and lets it go on close", async () => {
    core(() => null);
    // jsdom lays nothing out: the box is never measured.
    vi.stubGlobal("ResizeObserver", class { observe() {} disconnect() {} });
    await mount();
    await emit("kobu://flowbar/document_preview", { id: 3, name: "Lease", kind: "image" });
    await emit("kobu://flowbar/document_preview", { id: 3, name: "Lease", kind: "image" });
    expect(named("get_document_bytes").map((c) => c.args)).toEqual([{ id: 3 }, { id: 3 }]);
    // A failed read stays at Loading…, and Control-F on an image opens nothing.
    expect(screen.getByText("Loading…")).toBeTruthy();
    fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    expect(screen.queryByPlaceholderText("Find in document")).toBeNull();
    fireEvent.mouseDown(screen.getByTestId("document-content"));
    fireEvent.mouseDown(screen.getByTestId("document-content"));
    await settle();
    expect(named("focus_document_preview")).toHaveLength(1);
    await emit("kobu://flowbar/global_escape");
    expect(named("unfocus_document_preview")).toHaveLength(1);
    expect(surface().getAttribute("data-card")).toBe("pill");
  });
});

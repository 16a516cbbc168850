// The cloud page with its answer history, the insights page and the commands reference against
// a fake core: their rules as tables, and the components where their calls are the point.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ReactNode } from "react";
import { LanguageProvider } from "../../src/shared/language";
import { DEFAULT_SETTINGS, defaultStats, emptyMonthlyStats } from "../../src/shared/commands/defaults";
import type { CloudHistoryItem, Settings } from "../../src/shared/commands/types";
import { ICONS } from "../../src/shared/icons";
import { STRINGS } from "../../src/shared/i18n/strings";
import {
  CLOUD_MODELS,
  CloudConnectionTest,
  CloudModelPicker,
  CloudSetupPanel,
  closedPicker,
  pickerStart,
  rowSelected,
  setupSteps,
  storedChoice,
  TEST_PROMPT,
} from "../../src/hub/pages/CloudPage";
import {
  CloudHistoryPanel,
  LOAD_ALL_LIMIT,
  activeFilterCount,
  mayHaveMore,
  shownItems,
  tagChoices,
  tagEdit,
  textEdit,
} from "../../src/hub/pages/CloudHistoryPanel";
import {
  barPercent,
  columnLabel,
  funFact,
  heatLevel,
  InsightsPage,
  monthTitle,
  stepMonth,
} from "../../src/hub/pages/InsightsPage";
import {
  COMMAND_GROUPS,
  CommandsPage,
  cloudCardShown,
  filterGroups,
  highlight,
  readingForm,
  searchKey,
  type CommandGroup,
} from "../../src/hub/pages/CommandsPage";
import reference from "../../src/hub/pages/commandReference.json";
import { flush, installBridge, ok, removeBridge, type Call } from "./fakeBridge";

afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
  window.localStorage.clear();
});

const en = STRINGS.english;
const es = STRINGS.spanish;
// Promise callbacks only, for tests that hold the clock.
const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

// A fake core: `answers` by command name (a value or a function of the call), the language,
// and null for everything else.
function core(answers: Record<string, unknown | ((c: Call) => unknown)>, language: "english" | "spanish" = "english"): Call[] {
  return installBridge((c) => {
    if (c.command === "get_language") return ok(language);
    if (c.command in answers) {
      const a = answers[c.command];
      return ok(typeof a === "function" ? (a as (c: Call) => unknown)(c) : a);
    }
    return ok(null);
  });
}
const withLanguage = (node: ReactNode) => render(<LanguageProvider>{node}</LanguageProvider>);
const called = (calls: Call[], command: string) => calls.filter((c) => c.command === command);

describe("the model picker's rules", () => {
  it.each([
    ["another provider's model is cleared", "gemini", "gpt-5.4", { clear: true, custom: false }],
    ["the provider's own row stays in the list", "open_ai", "gpt-5.4", { clear: false, custom: false }],
    ["the default (empty) stays in the list", "anthropic", "", { clear: false, custom: false }],
    ["an id in no table opens the custom field", "gemini", "gemini-2.0-pro-exp", { clear: false, custom: true }],
    ["a typed id that is no row anywhere stays custom after a switch", "anthropic", "my-model", { clear: false, custom: true }],
  ] as const)("%s", (_, provider, value, start) => expect(pickerStart(provider, value)).toEqual(start));

  it("stores the empty text for the default row and the id for any other", () => {
    const [lite, flash] = CLOUD_MODELS.gemini;
    expect(storedChoice(lite!, "gemini-flash-lite-latest")).toBe("");
    expect(storedChoice(flash!, "gemini-flash-lite-latest")).toBe("gemini-flash-latest");
    expect(rowSelected(lite!, "", "gemini-flash-lite-latest")).toBe(true);
    expect(rowSelected(flash!, "", "gemini-flash-lite-latest")).toBe(false);
  });

  it.each([
    ["a stored row", "open_ai", "gpt-5.4", "gpt-5.4-mini", { title: "GPT-5.4", description: "Most powerful", badge: "$$$" }],
    ["the default as recommended", "gemini", "", "gemini-flash-lite-latest", { title: "Gemini Flash-Lite", description: "Recommended", badge: "Free" }],
    ["a default the table lacks", "anthropic", "", "claude-next", { title: "Default: claude-next", description: null, badge: null }],
  ] as const)("shows %s when closed", (_, provider, value, d, view) => {
    expect(closedPicker(provider, value, d, "english", en.cloud)).toEqual(view);
  });

  it("clears another provider's model on a switch and then shows the default as recommended", async () => {
    const onChange = vi.fn();
    const { rerender } = withLanguage(<CloudModelPicker provider="gemini" value="gpt-5.4" defaultId="" onChange={onChange} />);
    expect(onChange).toHaveBeenCalledWith("");
    rerender(
      <LanguageProvider>
        <CloudModelPicker provider="gemini" value="" defaultId="gemini-flash-lite-latest" onChange={onChange} />
      </LanguageProvider>,
    );
    expect(screen.getByTestId("model-title").textContent).toBe("Gemini Flash-Lite");
    expect(screen.getByTestId("model-description").textContent).toBe("Recommended");
  });

  it("opens on a custom id, types into it and goes back to the list", () => {
    const onChange = vi.fn();
    withLanguage(<CloudModelPicker provider="open_ai" value="o9-preview" defaultId="gpt-5.4-mini" onChange={onChange} />);
    const field = screen.getByTestId("custom-model") as HTMLInputElement;
    expect(field.value).toBe("o9-preview");
    fireEvent.change(field, { target: { value: "o9-preview " } });
    expect(onChange).toHaveBeenLastCalledWith("o9-preview ");
    fireEvent.click(screen.getByText("Back to the list", { exact: false }));
    expect(onChange).toHaveBeenLastCalledWith("");
    expect(screen.getByTestId("model-picker").dataset.mode).toBe("list");
  });

  it("chooses rows from the open list, and Escape or a press outside closes it", () => {
    const onChange = vi.fn();
    withLanguage(<CloudModelPicker provider="anthropic" value="" defaultId="claude-haiku-4-5" onChange={onChange} />);
    fireEvent.click(screen.getByTestId("model-box"));
    fireEvent.click(screen.getByRole("option", { name: /Claude Haiku 4.5/ }));
    expect(onChange).toHaveBeenLastCalledWith("");
    fireEvent.click(screen.getByTestId("model-box"));
    fireEvent.click(screen.getByRole("option", { name: /Claude Opus 5/ }));
    expect(onChange).toHaveBeenLastCalledWith("claude-opus-5");
    fireEvent.click(screen.getByTestId("model-box"));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByTestId("model-list")).toBeNull();
    fireEvent.click(screen.getByTestId("model-box"));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByTestId("model-list")).toBeNull();
  });
});

describe("provider setup", () => {
  it.each([
    ["gemini", ["Sign in to Google AI Studio", "Create an API key", "Paste your key below", "Try it"]],
    ["open_ai", ["Create an OpenAI platform account", "Add credit", "Create an API key", "Paste your key below", "Try it"]],
    ["anthropic", ["Create an Anthropic console account", "Add credit", "Create an API key", "Paste your key below", "Try it"]],
  ] as const)("%s has its steps", (provider, titles) => {
    const steps = setupSteps(provider, en.cloud);
    expect(steps.map((s) => s.title)).toEqual(titles);
    expect(steps[0]!.links).toEqual(["account"]);
    expect(steps.find((s) => s.links?.includes("key"))?.links).toEqual(["key", "docs"]);
  });

  const settings = (patch: Partial<Settings> = {}): Settings => ({ ...DEFAULT_SETTINGS, onboarding_completed: true, ...patch });

  it("shows the steps and no key until the status arrives, then keeps only the hint of a saved key", async () => {
    const calls = installBridge((c) => {
      if (c.command === "get_language") return ok("english");
      if (c.command === "cloud_key_status") return ok({ has_key: false, hint: null });
      if (c.command === "cloud_default_model") return ok("gemini-flash-lite-latest");
      if (c.command === "set_cloud_key") return ok({ has_key: true, hint: "…abcd" });
      return ok(null);
    });
    withLanguage(<CloudSetupPanel settings={settings()} onChange={() => {}} />);
    expect(screen.getByTestId("setup-steps")).toBeTruthy();
    expect(screen.getByTestId("key-line").textContent).toContain("No key saved yet");
    await flush();
    const field = screen.getByTestId("cloud-key") as HTMLInputElement;
    expect(field.type).toBe("password");
    expect(screen.getByRole("button", { name: "Save key" }).hasAttribute("disabled")).toBe(true);
    fireEvent.change(field, { target: { value: "  sk-test-abcd \n" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(called(calls, "set_cloud_key")[0]!.args).toEqual({ provider: "gemini", key: "sk-test-abcd" });
    expect(field.value).toBe("");
    expect(screen.getByTestId("key-line").textContent).toBe("Key saved to your desktop keyring (…abcd)");
    expect(screen.queryByTestId("setup-steps")).toBeNull();
    expect(document.body.textContent).not.toContain("sk-test-abcd");
  });

  it("keeps the status line when a save fails, and still clears the typed key", async () => {
    core({ cloud_key_status: { has_key: false, hint: null }, set_cloud_key: null });
    withLanguage(<CloudSetupPanel settings={settings({ cloud_provider: "anthropic" })} onChange={() => {}} />);
    await flush();
    const field = screen.getByTestId("cloud-key") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "sk-ant-1234" } });
    fireEvent.click(screen.getByRole("button", { name: "Save key" }));
    await flush();
    expect(field.value).toBe("");
    expect(screen.getByTestId("key-line").dataset.hasKey).toBe("false");
  });
});

describe("the connection test", () => {
  const result = (r: unknown) => core({ run_cloud_action: r, retry_cloud_action: { status: "ok", text: "OK", truncated: false, model: "m2", input_tokens: 1, output_tokens: 1 } });

  it("sends the fixed prompt and shows the trimmed answer with model and tokens", async () => {
    const calls = result({ status: "ok", text: "  OK \n", truncated: true, model: "gemini-flash-lite-001", input_tokens: 1200, output_tokens: 2 });
    withLanguage(<CloudConnectionTest provider="gemini" />);
    fireEvent.click(screen.getByRole("button", { name: "Send test" }));
    await flush();
    expect(called(calls, "run_cloud_action")[0]!.args).toEqual({ prompt: TEST_PROMPT, system: null, attachmentPath: null });
    expect(screen.getByTestId("test-answer").textContent).toBe("OK");
    expect(screen.getByTestId("test-usage").textContent).toBe(
      `gemini-flash-lite-001 · ${(1200).toLocaleString()} in / 2 out tokens · This answer was cut off before it finished.`,
    );
  });

  it.each([
    ["without a retry id: the error text and Dismiss only", { code: "auth_failed", retry_id: null }, ["Dismiss"]],
    ["with a retry id: Try again and Dismiss", { code: "rate_limited", retry_id: 7 }, ["Try again", "Dismiss"]],
  ] as const)("a failure %s", async (_, failure, buttons) => {
    result({ status: "failed", needs_settings: false, ...failure });
    withLanguage(<CloudConnectionTest provider="open_ai" />);
    fireEvent.click(screen.getByRole("button", { name: "Send test" }));
    await flush();
    const box = screen.getByTestId("test-result");
    expect(screen.getByTestId("test-error").textContent).toBe(en.cloudErrors[failure.code]);
    expect(within(box).getAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
  });

  it("retries through the retry id, and dismissing frees it", async () => {
    const calls = result({ status: "failed", code: "timeout", retry_id: 7, needs_settings: false });
    withLanguage(<CloudConnectionTest provider="open_ai" />);
    fireEvent.click(screen.getByRole("button", { name: "Send test" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await flush();
    expect(called(calls, "retry_cloud_action")[0]!.args).toEqual({ id: 7 });
    expect(screen.getByTestId("test-answer").textContent).toBe("OK");

    fireEvent.click(screen.getByRole("button", { name: "Send test" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await flush();
    expect(called(calls, "dismiss_cloud_action")[0]!.args).toEqual({ id: 7 });
    expect(screen.queryByTestId("test-result")).toBeNull();
  });
});

const item = (id: number, patch: Partial<CloudHistoryItem> = {}): CloudHistoryItem => ({
  id,
  ts_unix: 1_760_000_000 + id,
  provider: "gemini",
  instruction: `question ${id}`,
  text: `answer ${id}`,
  model: "gemini-flash-lite-latest",
  input_tokens: 10,
  output_tokens: 20,
  truncated: false,
  app: null,
  tag: null,
  ...patch,
});
const items = (n: number, from = 0) => Array.from({ length: n }, (_, i) => item(from + n - i));

describe("the history's filters", () => {
  it.each([
    [50, 50, true],
    [49, 50, false],
    [100, 100, true],
    [0, 50, false],
  ])("%d read of %d may have more: %s", (read, limit, more) => expect(mayHaveMore(read, limit)).toBe(more));

  it("sorts tag choices by code unit and drops empty tags", () => {
    const list = [item(1, { tag: "work" }), item(2, { tag: "Zeta" }), item(3, { tag: "alpha" }), item(4, { tag: "" }), item(5, { tag: "work" }), item(6)];
    expect(tagChoices(list)).toEqual(["Zeta", "alpha", "work"]);
  });

  it.each([
    ["spaces only clear the tag", "   ", "work", { send: true, tag: null }],
    ["an unchanged tag sends nothing", " work ", "work", { send: false }],
    ["nothing typed on an untagged item sends nothing", "", null, { send: false }],
    ["a new tag is trimmed", " travel ", null, { send: true, tag: "travel" }],
  ] as const)("%s", (_, typed, current, edit) => expect(tagEdit(typed, current)).toEqual(edit));

  it.each([
    ["an empty answer is not saved", "  \n ", "old", { send: false }],
    ["an unchanged answer is not saved", "old \n", "old", { send: false }],
    ["a changed answer is trimmed", " new text ", "old", { send: true, text: "new text" }],
  ] as const)("%s", (_, typed, current, edit) => expect(textEdit(typed, current)).toEqual(edit));

  it("matches the query case-insensitively in instruction or answer, never in the tag alone, and counts filters", () => {
    const list = [
      item(1, { instruction: "Summarise the PDF", provider: "open_ai" }),
      item(2, { text: "The pdf says hello", tag: "docs" }),
      item(3, { tag: "pdf" }),
    ];
    expect(shownItems(list, "PdF", "all", "").map((i) => i.id)).toEqual([1, 2]);
    expect(shownItems(list, "pdf", "open_ai", "").map((i) => i.id)).toEqual([1]);
    expect(shownItems(list, "", "all", "docs").map((i) => i.id)).toEqual([2]);
    expect([activeFilterCount("all", ""), activeFilterCount("gemini", ""), activeFilterCount("anthropic", "x")]).toEqual([0, 1, 2]);
  });
});

describe("the history panel", () => {
  it.each([
    [50, true],
    [49, false],
  ])("with %d items read shows load more: %s", async (n, shown) => {
    core({ get_cloud_history: items(n) });
    withLanguage(<CloudHistoryPanel />);
    await flush();
    expect(screen.queryByRole("button", { name: "Load more" }) !== null).toBe(shown);
  });

  it("reads everything before filtering a search typed while only 50 of 120 are loaded", async () => {
    const all = items(120);
    all[100] = { ...all[100]!, instruction: "zebra facts" };
    const calls = core({ get_cloud_history: (c: Call) => all.slice(0, Number(c.args.limit)) });
    withLanguage(<CloudHistoryPanel />);
    await flush();
    expect(called(calls, "get_cloud_history").map((c) => c.args.limit)).toEqual([50]);
    fireEvent.change(screen.getByTestId("history-search"), { target: { value: "z" } });
    await flush();
    await flush();
    expect(called(calls, "get_cloud_history").map((c) => c.args.limit)).toEqual([50, LOAD_ALL_LIMIT]);
    expect(screen.getAllByTestId("answer").map((a) => a.textContent)).toEqual([all[100]!.text]);
    expect(screen.queryByRole("button", { name: "Load more" })).toBeNull();
  });

  it("loads 50 more, and every edit reads the list again with the current limit", async () => {
    const all = items(60);
    const calls = core({ get_cloud_history: (c: Call) => all.slice(0, Number(c.args.limit)) });
    withLanguage(<CloudHistoryPanel />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Load more" }));
    await flush();
    expect(screen.getAllByTestId("answer")).toHaveLength(60);
    const row = screen.getAllByTestId("answer")[0]!.closest("[data-history-item]") as HTMLElement;
    fireEvent.click(within(row).getByTestId("remove"));
    await flush();
    expect(called(calls, "delete_cloud_history_entry")[0]!.args).toEqual({ id: 60 });
    expect(called(calls, "get_cloud_history").map((c) => c.args.limit)).toEqual([50, 100, 100]);
  });

  it("sends a tag of spaces as null, an unchanged one not at all, and never an emptied answer", async () => {
    const calls = core({ get_cloud_history: [item(3, { tag: "work" })] });
    withLanguage(<CloudHistoryPanel />);
    await flush();
    fireEvent.click(screen.getByTestId("tag-pill"));
    fireEvent.keyDown(screen.getByTestId("tag-input"), { key: "Enter" });
    expect(called(calls, "set_cloud_history_tag")).toHaveLength(0);
    fireEvent.click(screen.getByTestId("tag-pill"));
    fireEvent.change(screen.getByTestId("tag-input"), { target: { value: "   " } });
    fireEvent.keyDown(screen.getByTestId("tag-input"), { key: "Enter" });
    await flush();
    expect(called(calls, "set_cloud_history_tag").map((c) => c.args)).toEqual([{ id: 3, tag: null }]);

    fireEvent.click(screen.getByTestId("answer"));
    fireEvent.change(screen.getByTestId("text-input"), { target: { value: "  " } });
    fireEvent.keyDown(screen.getByTestId("text-input"), { key: "Enter", ctrlKey: true });
    fireEvent.click(screen.getByTestId("answer"));
    fireEvent.change(screen.getByTestId("text-input"), { target: { value: "edited " } });
    fireEvent.keyDown(screen.getByTestId("text-input"), { key: "Escape" });
    fireEvent.click(screen.getByTestId("answer"));
    fireEvent.change(screen.getByTestId("text-input"), { target: { value: "edited " } });
    fireEvent.blur(screen.getByTestId("text-input"));
    await flush();
    expect(called(calls, "set_cloud_history_text").map((c) => c.args)).toEqual([{ id: 3, text: "edited" }]);
  });

  it("copies through the core and shows the check for 1.4 s", async () => {
    const calls = core({ get_cloud_history: [item(1)] });
    withLanguage(<CloudHistoryPanel />);
    await flush();
    vi.useFakeTimers();
    fireEvent.click(screen.getByTestId("copy"));
    await settle();
    expect(called(calls, "copy_to_clipboard")[0]!.args).toEqual({ text: "answer 1" });
    expect(screen.getByTestId("copy").title).toBe("Copied");
    act(() => vi.advanceTimersByTime(1400));
    expect(screen.getByTestId("copy").title).toBe("Copy");
  });
});

describe("insights", () => {
  it.each([
    [100, 100, 4],
    [76, 100, 4],
    [75, 100, 3],
    [51, 100, 3],
    [50, 100, 2],
    [26, 100, 2],
    [25, 100, 1],
    [1, 100, 1],
    [0, 100, 0],
    [-3, 100, 0],
    [0.5, 1, 2],
  ])("a value of %d against %d is level %d", (v, max, level) => expect(heatLevel(v, max)).toBe(level));

  it.each([
    [1, 10_000, 6],
    [5_000, 10_000, 50],
    [10_000, 10_000, 100],
    [0, 10_000, 3],
    [0, 1, 3],
  ])("a bar of %d next to %d fills %d %%", (v, max, percent) => expect(barPercent(v, max)).toBe(percent));

  it.each([
    // Wednesday is weekday 3: the six columns before today run Thursday to Tuesday.
    [3, ["T", "F", "S", "S", "M", "T", "Today"]],
    [0, ["M", "T", "W", "T", "F", "S", "Today"]],
  ])("labels the week ending on weekday %d", (today, labels) => {
    expect(Array.from({ length: 7 }, (_, c) => columnLabel(c, 7, today, en.insights))).toEqual(labels);
  });

  it.each([
    [120, en.insights, "You dictate about 3.0× faster than the average typing speed (~40 words per minute)."],
    [0, en.insights, "The average person types about 40 words per minute — speaking is usually a lot faster."],
    [61, es.insights, "Dictas aproximadamente 1.5× más rápido que el promedio de escritura (~40 palabras por minuto)."],
  ])("the fun fact for %d wpm", (wpm, s, text) => expect(funFact(wpm, s)).toBe(text));

  it.each([
    [2026, 1, -1, { year: 2025, month: 12 }],
    [2025, 12, 1, { year: 2026, month: 1 }],
    [2026, 6, -1, { year: 2026, month: 5 }],
  ] as const)("steps %d-%d by %d", (y, m, d, to) => expect(stepMonth(y, m, d)).toEqual(to));

  it("titles months in the UI language", () => {
    expect(monthTitle(2025, 12, "english")).toBe("December 2025");
    expect(monthTitle(2025, 12, "spanish")).toBe("diciembre de 2025");
  });

  it("shows one article for no words, the singular day, and the monthly navigation", async () => {
    const calls = core({
      get_stats: { ...defaultStats(), day_streak: 1, total_words: 0 },
      get_monthly_stats: (c: Call) => ({ ...emptyMonthlyStats(Number(c.args.year), Number(c.args.month)), total_words: 4200 }),
    });
    withLanguage(<InsightsPage />);
    await flush();
    expect(document.body.textContent).toContain("≈ 1 News articles");
    expect(screen.getByTestId("streak").textContent).toBe("1 day");
    fireEvent.click(screen.getByTestId("fun-fact-toggle"));
    expect(screen.getByTestId("fun-fact").textContent).toBe(funFact(0, en.insights));

    fireEvent.click(screen.getByRole("tab", { name: "Monthly" }));
    await flush();
    const now = new Date();
    expect((screen.getByTestId("next-month") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByTestId("prev-month"));
    await flush();
    const back = stepMonth(now.getFullYear(), now.getMonth() + 1, -1);
    expect(screen.getByTestId("month-title").textContent).toBe(monthTitle(back.year, back.month, "english"));
    expect(called(calls, "get_monthly_stats").at(-1)!.args).toMatchObject({ year: back.year, month: back.month });
    expect((screen.getByTestId("next-month") as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getAllByTestId("stat-value")[1]!.textContent).toBe("4.2K");
  });
});

type RawRow = { trigger: string; icon: string; alsoTyped?: boolean; typedOnly?: boolean; typed?: boolean; example?: string; options?: string[] };
const rows = (groups: ReadonlyArray<CommandGroup>) => groups.flatMap((g) => g.commands.map((c) => ({ group: g.id, ...c })));
const triggers = (groups: ReadonlyArray<CommandGroup>) => groups.map((g) => [g.id, g.commands.map((c) => c.trigger)] as const);

describe("the commands reference", () => {
  const english = COMMAND_GROUPS.english;
  const spanish = COMMAND_GROUPS.spanish;

  it("has the same 35 rows in both languages, each with a known icon", () => {
    for (const lang of ["english", "spanish"] as const) {
      const raw = reference[lang].groups.flatMap((g) => g.commands as RawRow[]);
      expect(raw).toHaveLength(35);
      for (const r of raw) expect(Object.keys(ICONS)).toContain(r.icon);
    }
    // Translation runs from the UI language to the other one.
    const shape = (g: ReadonlyArray<CommandGroup>) =>
      rows(g).map((r) => [r.group, r.icon, r.command.replace(/translate_e[ns]/, "translate"), !!r.alsoTyped, !!r.typedOnly, !!r.example, r.options?.length ?? 0]);
    expect(shape(spanish)).toEqual(shape(english));
  });

  const typedDrops = [
    "kobu enter",
    "kobu undo",
    "kobu paste",
    "kobu copy",
    "kobu tag [word]",
    "kobu dictionary",
    "kobu snippet",
    "kobu transcription [tier]",
    "kobu cleanup [tier]",
    "kobu new line",
    "kobu new paragraph",
  ];
  const allTriggers = (language: "english" | "spanish") => rows(COMMAND_GROUPS[language]).map((r) => r.trigger);
  // Each case: the search as typed, the typed filter, the groups left with their rows (or a
  // check of them), and whether the cloud card shows.
  it.each([
    ["drive keeps only the Drive row", "english", " Drive ", false, [["everyday", ["kobu search drive"]]], false],
    [
      "mail keeps the whole mail group by its title",
      "english",
      "mail",
      false,
      (left: CommandGroup[]) =>
        expect(left.find((g) => g.id === "mail")?.commands.map((c) => [c.trigger, c.groupLabel])).toEqual([
          ["kobu email", "Verbatim — no model, no rewriting"],
          ["kobu email to [contact]", "Verbatim — no model, no rewriting"],
          ["kobu reply", "Composed by a model"],
        ]),
      false,
    ],
    [
      "the typed filter alone drops the spoken-only rows and their groups, and keeps the typed-only one",
      "english",
      "",
      true,
      (left: CommandGroup[]) => {
        expect(rows(left).map((r) => r.trigger)).toEqual(allTriggers("english").filter((t) => !typedDrops.includes(t)));
        expect(left.map((g) => g.id)).not.toContain("models");
        expect(left.map((g) => g.id)).not.toContain("spoken-formatting");
        expect(rows(left).find((r) => r.trigger === "[trigger]")?.typedOnly).toBe(true);
      },
      true,
    ],
    ["nube in Spanish matches no command but shows the cloud card", "spanish", "nube", false, [], true],
    ["nube with the typed filter still shows the card", "spanish", "Nube ", true, [], true],
    ["a search in capitals finds the cloud card", "english", "CLOUD", false, [], true],
    ["a Spanish trigger is found by its accented word", "spanish", "muéstrame", false, [["documents", ["kobu muéstrame mi [documento]"]]], false],
  ] as const)("%s", (_, language, input, typed, expected, card) => {
    const q = searchKey(input);
    const left = filterGroups(COMMAND_GROUPS[language], q, typed);
    if (typeof expected === "function") expected(left);
    else expect(triggers(left)).toEqual(expected);
    expect(cloudCardShown(q)).toBe(card);
  });

  it.each([
    ["kobu open tasks", false, "Kobu, open tasks"],
    ["kobu enter", false, "Kobu, enter"],
    ["[trigger]", true, "[trigger]"],
  ])("reads %s as %s", (trigger, typed, shown) => expect(readingForm(trigger, typed)).toBe(shown));

  it.each([
    ["Opens Google Drive's search", "drive", ["Opens Google ", "Drive", "'s search"]],
    ["drive, then drive again", "drive", ["", "drive", ", then drive again"]],
    ["no match here", "zzz", ["no match here"]],
    ["<b>Drive</b>", "drive", ["<b>", "Drive", "</b>"]],
  ])("highlights the first match of %j", (text, q, parts) => {
    const { container } = render(<span>{highlight(text, q)}</span>);
    const mark = container.querySelector("mark");
    expect(container.querySelector("b")).toBeNull();
    if (parts.length === 1) expect(mark).toBeNull();
    else expect([mark!.previousSibling?.textContent ?? "", mark!.textContent, mark!.nextSibling?.textContent ?? ""]).toEqual(parts);
  });

  it("hides the introduction while searching, expands a collapsed section, and collapses it again after", async () => {
    window.localStorage.setItem("tavlo:banner-collapsed:commands-section-everyday", "1");
    const onOpen = vi.fn();
    core({});
    render(
      <LanguageProvider>
        <CommandsPage openPage={onOpen} settings={DEFAULT_SETTINGS} onChange={() => {}} />
      </LanguageProvider>,
    );
    await flush();
    const section = () => document.querySelector('[data-group="everyday"]') as HTMLElement;
    expect(section().dataset.collapsed).toBe("true");
    expect(screen.getByTestId("how-it-works")).toBeTruthy();
    const search = screen.getByTestId("commands-search");
    fireEvent.change(search, { target: { value: "Drive " } });
    expect(screen.queryByTestId("how-it-works")).toBeNull();
    expect(section().dataset.collapsed).toBe("false");
    expect(document.querySelectorAll("[data-command-row]")).toHaveLength(1);
    expect(screen.queryByTestId("cloud-card")).toBeNull();
    fireEvent.keyDown(search, { key: "Escape" });
    expect((search as HTMLInputElement).value).toBe("");
    expect(section().dataset.collapsed).toBe("true");
    expect(window.localStorage.getItem("tavlo:banner-collapsed:commands-section-everyday")).toBe("1");
    fireEvent.click(screen.getByTestId("cloud-card"));
    expect(onOpen).toHaveBeenCalledWith("cloud");
  });

  it("shows the Spanish table, the cloud card for nube, and the empty result with its clear link", async () => {
    core({}, "spanish");
    render(
      <LanguageProvider>
        <CommandsPage openPage={() => {}} settings={DEFAULT_SETTINGS} onChange={() => {}} />
      </LanguageProvider>,
    );
    await waitFor(() => expect(screen.getByTestId("page-title").textContent).toBe("Comandos"));
    fireEvent.change(screen.getByTestId("commands-search"), { target: { value: "Nube" } });
    expect(screen.getByTestId("no-commands").textContent).toContain("Sin resultados para “Nube”");
    expect(screen.getByTestId("cloud-card").textContent).toContain("Kobu Nube");
    fireEvent.click(screen.getByTestId("typed-filter"));
    fireEvent.click(screen.getByText("Borrar búsqueda"));
    expect((screen.getByTestId("commands-search") as HTMLInputElement).value).toBe("");
    expect(screen.getByTestId("typed-filter").getAttribute("aria-pressed")).toBe("false");
    expect(document.querySelectorAll("[data-command-row]")).toHaveLength(35);
  });
});

// The overlay against a fake core: its sizing, ordering and timing rules as tables, and the
// Flowbar where the order of events, timers and command calls is the point.
import { Profiler } from "react";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Contact } from "../../src/shared/commands/types";
import {
  ResizeReporter,
  dictionaryCardSize,
  emailCardSize,
  escapeStep,
  estimateLines,
  pillSize,
  reminderCardSize,
  statusPillSize,
  visibleCard,
  whatsappCardSize,
  type CardKind,
  type EscapeContext,
  type Timers,
} from "../../src/overlay/layout";
import { emailRecipients, findContact, foldName, whatsappRecipient } from "../../src/overlay/recipients";
import { afterSend, applyAnswer, closeQuickEntry, closedQuickEntry, openQuickEntry } from "../../src/overlay/cloud";
import { drawWaveform, waveformUpper } from "../../src/overlay/WaveformCanvas";
import { installBridge, overlaySettings, removeBridge, type Answer, type Call } from "./fakeBridge";
import { emit, eventHub as hub, settle } from "./fakeEvents";

// The core's events, pushed by the test straight to the page's subscribers.
vi.mock("../../src/shared/commands/listen", async (original) =>
  (await import("./fakeEvents")).listenThroughHub(await original<typeof import("../../src/shared/commands/listen")>()),
);

const { Flowbar } = await import("../../src/overlay/Flowbar");

const LINES = { cleaningUp: "Cleaning up…", somethingsOff: "Something's off", discarded: "Discarded", done: "Done" };

describe("sizes", () => {
  it.each([
    ["empty text", "", 15, 460, 30, 1],
    ["one short line", "hello", 15, 460, 30, 1],
    ["two lines by breaks", "a\nb", 15, 460, 30, 2],
    ["fifty characters fill one line", "x".repeat(50), 15, 460, 30, 1],
    ["the fifty-first wraps", "x".repeat(51), 15, 460, 30, 2],
    ["a blank line still counts", "a\n\nb", 15, 460, 30, 3],
    ["capped at most", "x\n".repeat(40), 15, 460, 30, 30],
    ["narrow widths keep ten characters a line", "x".repeat(21), 13, 10, 5, 3],
  ])("estimateLines: %s", (_, text, size, width, most, lines) => {
    expect(estimateLines(text, size, width, most)).toBe(lines);
  });

  it.each([
    ["Done", "done", null, { width: 180, height: 38 }],
    ["rest", "idle", null, { width: 14, height: 14 }],
    ["dictating", "recording", null, { width: 250, height: 44 }],
    ["locked", "locked", null, { width: 250, height: 44 }],
    ["Cleaning up…", "transcribing", null, { width: 180, height: 38 }],
    ["a short ok status", "idle", { text: "Pasted", ok: true, sticky: false }, { width: 180, height: 38 }],
    // 7.28 px a character up to 240, three lines at most.
    ["a long failure", "idle", { text: "Error: " + "x".repeat(80), ok: false, sticky: false }, { width: 299, height: 74 }],
    ["a failure while dictating takes the failure's size", "recording", { text: "Error: no", ok: false, sticky: false }, { width: 129, height: 38 }],
  ] as const)("pill: %s", (_, state, status, size) => {
    expect(pillSize(state, status, LINES)).toEqual(size);
  });

  it("builds the status pill from the text's width and lines", () => {
    expect(statusPillSize("Done", 140, 2, 121)).toEqual({ width: 180, height: 38 });
    expect(statusPillSize("x".repeat(40), 240, 3, 70)).toEqual({ width: 299, height: 56 });
  });

  it.each([
    ["reminder", reminderCardSize(), { width: 460, height: 260 }],
    ["dictionary", dictionaryCardSize(), { width: 460, height: 222 }],
    // 82 + 38 + 38 + 315 + 8 × 4
    ["e-mail, bare", emailCardSize({ toName: false, contactLines: 0, body: "", failure: false }), { width: 460, height: 505 }],
    // + 25 name + 2 × 20 contacts + failure 20; gaps 8 × (6 + 1 + 1)
    ["e-mail, full", emailCardSize({ toName: true, contactLines: 2, body: "", failure: true }), { width: 460, height: 82 + 25 + 38 + 40 + 38 + 315 + 20 + 64 }],
    ["WhatsApp, bare", whatsappCardSize({ toName: false, contact: false, body: "", failure: false }), { width: 460, height: 82 + 38 + 105 + 24 }],
    ["WhatsApp, found", whatsappCardSize({ toName: true, contact: true, body: "", failure: false }), { width: 460, height: 82 + 25 + 38 + 20 + 105 + 40 }],
  ])("card: %s", (_, size, expected) => expect(size).toEqual(expected));
});

describe("resize reports", () => {
  // Timers the test steps by hand.
  function manual(): Timers & { run: () => void; pending: number } {
    const queue = new Map<number, () => void>();
    let next = 0;
    return {
      set: (fn) => {
        queue.set(++next, fn);
        return next;
      },
      clear: (h) => void queue.delete(h as number),
      run: () => {
        for (const [k, fn] of [...queue]) {
          queue.delete(k);
          fn();
        }
      },
      get pending() {
        return queue.size;
      },
    };
  }
  const rest = { width: 42, height: 42 };
  const card = { width: 488, height: 288 };

  it("sends growth at once and a shrink after the animation, cancelled by the next change", () => {
    const sent: unknown[] = [];
    const timers = manual();
    const r = new ResizeReporter((s) => sent.push(s), timers);
    r.report(rest);
    r.report(card);
    expect(sent).toEqual([rest, card]);
    r.report(rest);
    expect(sent).toHaveLength(2);
    expect(timers.pending).toBe(1);
    // A new card within the wait cancels the shrink.
    r.report({ width: 488, height: 250 });
    expect(timers.pending).toBe(1);
    r.report(card);
    expect(timers.pending).toBe(0);
    expect(sent).toEqual([rest, card, card]);
    r.report(rest);
    timers.run();
    expect(sent).toEqual([rest, card, card, rest]);
  });

  it("sends the shrink at once when the ask card has just closed", () => {
    const sent: unknown[] = [];
    const r = new ResizeReporter((s) => sent.push(s), manual());
    r.report(card);
    r.report(rest, true);
    expect(sent).toEqual([card, rest]);
  });
});

describe("what the surface shows", () => {
  const presence = (kinds: CardKind[], sending: Partial<{ email: boolean; whatsapp: boolean }> = {}) => ({
    present: new Set(kinds),
    emailSending: sending.email ?? false,
    whatsappSending: sending.whatsapp ?? false,
  });
  it.each([
    ["nothing", [], false, null],
    ["the due reminder waits under a summary", ["summary", "dueReminder"], false, "summary"],
    ["busy hides the summary and the due reminder", ["summary", "dueReminder"], true, null],
    ["e-mail stays while busy", ["email", "summary"], true, "email"],
    ["the reminder gives way while busy, the note shows", ["reminder", "note"], true, "note"],
    ["quick entry hides what comes after it", ["quickEntry", "note", "cloudFailure"], false, "quickEntry"],
    ["reminder before e-mail", ["email", "reminder"], false, "reminder"],
    ["cloud failure before cloud ask", ["cloudAsk", "cloudFailure"], false, "cloudFailure"],
  ] as const)("%s", (_, kinds, busy, shown) => {
    expect(visibleCard(presence([...kinds]), busy)).toBe(shown);
  });
  it("an e-mail being sent gives way to what is under it", () => {
    expect(visibleCard(presence(["email", "dueReminder"], { email: true }), false)).toBe("dueReminder");
    expect(visibleCard(presence(["whatsapp"], { whatsapp: true }), false)).toBe(null);
  });
});

describe("the Escape order", () => {
  it.each<[string, EscapeContext, string | null]>([
    ["nothing open", { shown: null, busy: false }, null],
    ["an open attach menu first", { shown: "quickEntry", busy: false, attachMenuOpen: true }, "closeAttachMenu"],
    ["reminder in edit mode", { shown: "reminder", busy: false, reminderEditing: true }, "leaveReminderEdit"],
    ["reminder viewing", { shown: "reminder", busy: false }, "discardReminder"],
    ["e-mail", { shown: "email", busy: false }, "discardEmail"],
    ["e-mail while dictating", { shown: "email", busy: true }, null],
    ["note", { shown: "note", busy: false }, "discardNote"],
    ["note while dictating", { shown: "note", busy: true }, null],
    ["quick entry while busy", { shown: "quickEntry", busy: true }, null],
    ["due reminder", { shown: "dueReminder", busy: false }, "dismissDueReminder"],
    ["cloud failure", { shown: "cloudFailure", busy: false }, "dismissCloudFailure"],
    ["an editor before the card", { shown: "pullUp", busy: false, taskEditing: true }, "stopTaskEdit"],
  ])("%s", (_, context, step) => expect(escapeStep(context)).toBe(step));
});

describe("recipients", () => {
  const contacts: Contact[] = [
    { name: "Pablo Ruiz", email: null, phone: "+34 600 111 222" },
    { name: "José Álvarez", email: "jose@example.com", phone: null },
    { name: "Jo", email: "jo@example.com", phone: "+1 555" },
    { name: "María", email: "maria@example.com", phone: "+34 699" },
    { name: "Marco", email: "marco@example.com", phone: null },
  ];
  it.each([
    ["  José ", "jose"],
    ["ÀÁÂÄ èÉêë ÌÍÎÏ òÓôÖ ÙÚÛÜ Ñ", "aaaa eeee iiii oooo uuuu n"],
    ["Çå", "çå"],
  ])("foldName(%j) = %j", (text, folded) => expect(foldName(text)).toBe(folded));

  it.each([
    ["an exact folded name wins over a prefix", "jo", "email", "Jo"],
    ["a prefix finds the first that starts so", "jos", "email", "José Álvarez"],
    ["two letters, no exact match", "ma", "email", "María"],
    ["only contacts with the field", "pa", "email", null],
    ["phone lookup", "pablo", "phone", "Pablo Ruiz"],
  ] as const)("%s", (_, part, field, name) => {
    expect(findContact(contacts, part, field)?.name ?? null).toBe(name);
  });

  it("resolves names and keeps addresses as typed", () => {
    const r = emailRecipients("jose, Ana@Example.com,  , nobody", contacts);
    expect(r.text).toBe("jose@example.com, Ana@Example.com, nobody");
    expect(r.resolved.map((c) => c.name)).toEqual(["José Álvarez"]);
  });

  it.each([
    ["digits and signs are a number", "+34 (600) 111-222", "+34 (600) 111-222", null],
    ["empty is a number", "", "", null],
    ["a name resolves to its phone", "pablo", "+34 600 111 222", "Pablo Ruiz"],
    ["an unknown name stays as typed", "zed", "zed", null],
  ])("WhatsApp: %s", (_, to, number, name) => {
    const r = whatsappRecipient(to, contacts);
    expect(r.number).toBe(number);
    expect(r.contact?.name ?? null).toBe(name);
  });
});

describe("quick-entry answers", () => {
  const ok = (text: string, memory: string | null = null) => ({ status: "ok", text, memory });
  it("drops an answer to a conversation closed and opened again", () => {
    let q = openQuickEntry(closedQuickEntry);
    q = afterSend({ ...q, input: "first" }, "first");
    q = openQuickEntry(closeQuickEntry(q));
    q = applyAnswer(q, ok("late"));
    expect(q.conversation).toEqual([]);
    expect(q.pending).toBe(null);
    // The next answer of the new conversation is taken.
    q = applyAnswer(afterSend(q, "second"), ok(" answer \n"));
    expect(q.conversation).toEqual([
      { role: "user", text: "second" },
      { role: "assistant", text: "answer" },
    ]);
  });
  it("keeps the memory when an answer brings none, and keeps a failure as the error", () => {
    let q = afterSend(openQuickEntry(closedQuickEntry), "a");
    q = applyAnswer(q, ok("one", "M1"));
    q = applyAnswer(afterSend(q, "b"), ok("two"));
    expect(q.memory).toBe("M1");
    q = applyAnswer(afterSend(q, "c"), { status: "failed", code: "timeout" });
    expect(q.error?.code).toBe("timeout");
    expect(q.waiting).toBe(false);
  });
});

describe("the waveform", () => {
  it("repeats the newest levels first and never drops below the floor", () => {
    const points = waveformUpper([0, 0.5, 1], 0, 270, 28);
    expect(points).toHaveLength(28);
    expect(points[0]).toEqual({ x: 0, y: 14 - 1 * 12 });
    expect(points[1]!.y).toBeCloseTo(14 - 0.5 * 12);
    // Silence: the floor, between 0.1 and 0.15 of the half height.
    for (const p of waveformUpper([], 1234, 270, 28)) expect(p.y).toBeLessThanOrEqual(14 - 0.1 * 12 + 1e-9);
  });

  it("draws one closed outline, filled and then stroked", () => {
    const calls: string[] = [];
    const ctx = new Proxy(
      {},
      { get: (_, name) => (typeof name === "string" && name !== "then" ? (..._args: unknown[]) => void calls.push(name) : undefined), set: () => true },
    );
    const canvas = { getContext: () => ctx, clientWidth: 270, clientHeight: 28, width: 0, height: 0 } as unknown as HTMLCanvasElement;
    drawWaveform(canvas, [0.2, 0.4, 0.6, 0.8, 1, 0.5], "#FF83BE", 0);
    const path = calls.slice(calls.indexOf("beginPath"));
    expect(path.filter((c) => c === "moveTo")).toHaveLength(1);
    expect(path.filter((c) => c === "quadraticCurveTo")).toHaveLength(2 * 26);
    expect(path.slice(-3)).toEqual(["closePath", "fill", "stroke"]);
    expect([canvas.width, canvas.height]).toEqual([270 * (window.devicePixelRatio || 1), 28 * (window.devicePixelRatio || 1)]);
  });
});

// The Flowbar itself.
let calls: Call[] = [];
function core(answer: (call: Call) => unknown = () => null) {
  calls = installBridge((call): Answer => {
    if (call.command === "get_settings") return overlaySettings;
    if (call.command === "get_contacts")
      return { status: "ok", value: [{ name: "José Álvarez", email: "jose@example.com", phone: "+34 600" }] };
    return { status: "ok", value: answer(call) };
  });
}
const named = (command: string) => calls.filter((c) => c.command === command);
const surface = () => screen.getByTestId("pill");

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => null);
});
afterEach(() => {
  cleanup();
  removeBridge();
  hub.handlers.clear();
  vi.useRealTimers();
});

async function mount() {
  const r = render(<Flowbar />);
  await settle();
  return r;
}

describe("the status line", () => {
  it.each([
    ["ok", { text: "Pasted", ok: true, sticky: false }, 2_500],
    ["failed", { text: "Error: no", ok: false, sticky: false }, 4_500],
  ])("a status that is %s goes after its time", async (_, status, ms) => {
    core();
    await mount();
    await emit("kobu://flowbar/status", status);
    expect(screen.getByTestId("pill-line").textContent).toBe(status.text);
    await act(async () => vi.advanceTimersByTime(ms - 1));
    expect(screen.queryByTestId("pill-line")).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.queryByTestId("pill-line")).toBeNull();
    expect(surface().getAttribute("aria-label")).toBe("Kobu idle");
  });

  it("keeps a sticky status until status_clear, and a second status restarts the timer", async () => {
    core();
    await mount();
    await emit("kobu://flowbar/status", { text: "Working", ok: true, sticky: true });
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(screen.getByTestId("pill-line").textContent).toBe("Working");
    await emit("kobu://flowbar/status_clear");
    expect(screen.queryByTestId("pill-line")).toBeNull();

    await emit("kobu://flowbar/status", { text: "One", ok: true, sticky: false });
    await act(async () => vi.advanceTimersByTime(2_000));
    await emit("kobu://flowbar/status", { text: "Two", ok: true, sticky: false });
    await act(async () => vi.advanceTimersByTime(2_000));
    expect(screen.getByTestId("pill-line").textContent).toBe("Two");
    await act(async () => vi.advanceTimersByTime(500));
    expect(screen.queryByTestId("pill-line")).toBeNull();
  });
});

describe("the window's size", () => {
  it("grows at once for a card and shrinks 420 ms after it closes, giving the keyboard back at once", async () => {
    core();
    await mount();
    expect(named("resize_overlay").map((c) => c.args)).toEqual([{ width: 42, height: 42 }]);
    await emit("kobu://flowbar/dictionary_confirm", { mishear: "jon", correct: "John" });
    expect(named("resize_overlay").at(-1)!.args).toEqual({ width: 488, height: 250 });
    expect(named("release_overlay_keyboard")).toHaveLength(0);
    fireEvent.click(screen.getByText("Discard"));
    await settle();
    expect(named("discard_pending_dictionary_entry")).toHaveLength(1);
    // The keys typed while the card animates away reach the user's window, not the overlay.
    expect(named("release_overlay_keyboard")).toHaveLength(1);
    expect(named("resize_overlay")).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(419));
    await settle();
    expect(named("resize_overlay")).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(named("resize_overlay").at(-1)!.args).toEqual({ width: 42, height: 42 });
    expect(named("release_overlay_keyboard")).toHaveLength(1);
  });
});

describe("cards and Escape", () => {
  it("leaves edit mode on the first Escape and discards on the second", async () => {
    core();
    await mount();
    await emit("kobu://flowbar/reminder_confirm", { text: "call mom", due_ts: 1_700_000_000 });
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    expect(screen.getByTitle("HH:MM (24-hour)")).toBeTruthy();
    await emit("kobu://flowbar/global_escape");
    expect(screen.queryByTitle("HH:MM (24-hour)")).toBeNull();
    expect(named("discard_pending_reminder")).toHaveLength(0);
    await emit("kobu://flowbar/global_escape");
    expect(named("discard_pending_reminder")).toHaveLength(1);
    expect(surface().getAttribute("data-card")).toBe("pill");
  });

  it.each([
    ["a date of two parts keeps the staged time", "2026-05", "10:30", 1_700_000_000],
    ["month 13 rolls into January", "2026-13-01", "09:30", new Date(2027, 0, 1, 9, 30).getTime() / 1000],
  ])("reminder edit: %s", async (_, date, time, due) => {
    core();
    await mount();
    await emit("kobu://flowbar/reminder_confirm", { text: "call mom", due_ts: 1_700_000_000 });
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    fireEvent.change(screen.getByTitle("YYYY-MM-DD"), { target: { value: date } });
    fireEvent.change(screen.getByTitle("HH:MM (24-hour)"), { target: { value: time } });
    fireEvent.keyDown(screen.getByTitle("HH:MM (24-hour)"), { key: "Enter" });
    await settle();
    expect(named("confirm_pending_reminder").map((c) => c.args)).toEqual([{ text: "call mom", dueTs: due }]);
  });

  it("takes Enter in the snippet's text area as a line break and Control-Enter as confirm", async () => {
    core();
    await mount();
    await emit("kobu://flowbar/snippet_confirm", { trigger: "sig", expansion: "Best" });
    const area = screen.getByLabelText("Expands to");
    fireEvent.keyDown(area, { key: "Enter" });
    fireEvent.keyDown(area, { key: "Enter", ctrlKey: true, repeat: true });
    await settle();
    expect(named("confirm_pending_snippet")).toHaveLength(0);
    fireEvent.keyDown(area, { key: "Enter", ctrlKey: true });
    await settle();
    expect(named("confirm_pending_snippet").map((c) => c.args)).toEqual([{ trigger: "sig", expansion: "Best" }]);
  });

  it("does nothing with a blank trigger or correct spelling on Enter", async () => {
    core();
    await mount();
    await emit("kobu://flowbar/dictionary_confirm", { mishear: "jon", correct: "  " });
    fireEvent.keyDown(screen.getByLabelText("Correct spelling"), { key: "Enter" });
    await settle();
    expect(named("confirm_pending_dictionary_entry")).toHaveLength(0);
  });

  it("keeps a new note while dictating: neither Discard nor Escape deletes it", async () => {
    core();
    await mount();
    await emit("kobu://flowbar/note_confirm", { id: 4, text: "draft" });
    await emit("kobu://flowbar/state", { state: "recording" });
    expect(surface().className).toContain("kobuBorderPulse");
    expect(screen.getByTestId("recording-dot")).toBeTruthy();
    fireEvent.click(screen.getByText("Discard"));
    await emit("kobu://flowbar/global_escape");
    expect(named("remove_note")).toHaveLength(0);
    await emit("kobu://flowbar/state", { state: "idle" });
    await emit("kobu://flowbar/global_escape");
    expect(named("remove_note").map((c) => c.args)).toEqual([{ id: 4 }]);
    expect(named("note_card_closed")).toHaveLength(1);
  });

  it("closes a summary when dictation starts and shows the waveform", async () => {
    core();
    await mount();
    await emit("kobu://flowbar/summary", { heading: "Shorten", text: "<b>x</b>\nline" });
    expect(screen.getByTestId("summary-text").textContent).toBe("<b>x</b>\nline");
    expect(screen.getByTestId("summary-text").querySelector("b")).toBeNull();
    await emit("kobu://flowbar/state", { state: "recording" });
    expect(screen.getByTestId("waveform")).toBeTruthy();
    await emit("kobu://flowbar/state", { state: "idle" });
    expect(surface().getAttribute("data-card")).toBe("pill");
  });
});

describe("the e-mail card", () => {
  it("resolves a folded name, hides while sending and comes back with the failure line", async () => {
    let reply = false;
    core((call) => (call.command === "confirm_pending_email" ? reply : null));
    await mount();
    await emit("kobu://flowbar/email_confirm", { to_name: "", to_email: "", subject: "Hi", body: "Hello", body_cursor: 2 });
    fireEvent.change(screen.getByPlaceholderText("name or email, comma-separated for more…"), {
      target: { value: "jose, ana@example.com" },
    });
    expect(screen.getAllByTestId("resolved-contact").map((e) => e.textContent)).toEqual(["→ José Álvarez · jose@example.com"]);
    const body = screen.getByLabelText("body") as HTMLTextAreaElement;
    expect(document.activeElement).toBe(body);
    expect(body.selectionStart).toBe(2);

    await emit("kobu://flowbar/state", { state: "transcribing" });
    fireEvent.click(screen.getByText("Send"));
    await settle();
    expect(named("confirm_pending_email")).toHaveLength(0);
    await emit("kobu://flowbar/state", { state: "idle" });
    fireEvent.click(screen.getByText("Send"));
    expect(surface().getAttribute("data-card")).toBe("pill");
    await settle();
    expect(named("confirm_pending_email").map((c) => c.args)).toEqual([
      { toEmail: "jose@example.com, ana@example.com", subject: "Hi", body: "Hello" },
    ]);
    expect(surface().getAttribute("data-card")).toBe("email");
    expect(screen.getByText("Couldn't send — check the address and try again")).toBeTruthy();
    expect((screen.getByPlaceholderText("name or email, comma-separated for more…") as HTMLInputElement).value).toBe(
      "jose, ana@example.com",
    );
    reply = true;
    fireEvent.click(screen.getByText("Send"));
    await settle();
    expect(surface().getAttribute("data-card")).toBe("pill");
  });

  it("disables WhatsApp's Send without a digit to send", async () => {
    core();
    await mount();
    await emit("kobu://flowbar/whatsapp_confirm", { to_name: "", to_phone: "", body: "hola", body_cursor: 0 });
    const to = screen.getByPlaceholderText("name or WhatsApp number…");
    const send = () => screen.getByText("Send").closest("button") as HTMLButtonElement;
    expect(send().disabled).toBe(true);
    fireEvent.change(to, { target: { value: "zed" } });
    expect(send().disabled).toBe(true);
    fireEvent.change(to, { target: { value: "jose" } });
    expect(send().disabled).toBe(false);
    expect(screen.getByTestId("resolved-contact").textContent).toBe("→ José Álvarez · +34 600");
  });
});

describe("rendering", () => {
  it("draws waveform frames without rendering the overlay", async () => {
    core();
    let commits = 0;
    render(
      <Profiler id="overlay" onRender={() => void commits++}>
        <Flowbar />
      </Profiler>,
    );
    await settle();
    await emit("kobu://flowbar/state", { state: "recording" });
    const before = commits;
    for (let i = 0; i < 30; i++) await act(async () => hub.emit("kobu://audio/waveform", { bars: [0.1, 0.2, 0.3, 0.4, 0.5, i / 30] }));
    expect(commits).toBe(before);
  });
});

describe("quick entry", () => {
  it("drops a late answer after reopening and sends the memory with the next request", async () => {
    core();
    await mount();
    await emit("kobu://flowbar/cloud_quick_entry_toggle");
    expect(named("open_cloud_quick_entry")).toHaveLength(1);
    const input = () => screen.getByPlaceholderText("Ask Kobu Cloud anything…");
    fireEvent.change(input(), { target: { value: "   " } });
    fireEvent.keyDown(input(), { key: "Enter" });
    fireEvent.change(input(), { target: { value: "first" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await settle();
    expect(named("send_cloud_quick_entry").map((c) => c.args)).toEqual([{ instruction: "first", memory: null }]);
    expect(screen.getByTestId("waiting")).toBeTruthy();

    await emit("kobu://flowbar/cloud_quick_entry_toggle");
    await emit("kobu://flowbar/cloud_quick_entry_toggle");
    await emit("kobu://flowbar/cloud_quick_entry_result", { status: "ok", text: "late", memory: "old" });
    expect(screen.queryAllByTestId("bubble")).toHaveLength(0);

    fireEvent.change(input(), { target: { value: "second" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await emit("kobu://flowbar/cloud_quick_entry_result", { status: "ok", text: "**bold** <i>x</i>", memory: "M" });
    const bubbles = screen.getAllByTestId("bubble");
    expect(bubbles.map((b) => b.textContent)).toEqual(["second", "**bold** <i>x</i>"]);
    expect(bubbles[1]!.querySelector("i")).toBeNull();
    fireEvent.change(input(), { target: { value: "third" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await settle();
    expect(named("send_cloud_quick_entry").at(-1)!.args).toEqual({ instruction: "third", memory: "M" });
  });

  it("does not open over a snippet card, and replaces a summary", async () => {
    core();
    await mount();
    await emit("kobu://flowbar/snippet_confirm", { trigger: "", expansion: "x" });
    await emit("kobu://flowbar/cloud_quick_entry_toggle");
    expect(surface().getAttribute("data-card")).toBe("snippet");
    await emit("kobu://flowbar/summary", { heading: "Shorten", text: "t" });
    await emit("kobu://flowbar/cloud_quick_entry_toggle");
    expect(surface().getAttribute("data-card")).toBe("quickEntry");
  });
});

describe("cloud cards", () => {
  it("retries with the id and closes on the core's clear", async () => {
    core();
    await mount();
    await emit("kobu://flowbar/cloud_failure", { status: "failed", code: "too_large", limit_kb: 500, retry_id: 7, needs_settings: false });
    expect(screen.getByTestId("cloud-failure-text").textContent).toBe("That file is too large to send to this provider.");
    fireEvent.click(screen.getByText("Try again"));
    await settle();
    expect(named("retry_cloud_instruction").map((c) => c.args)).toEqual([{ id: 7 }]);
    expect((screen.getByText("Try again").closest("button") as HTMLButtonElement).disabled).toBe(true);
    await emit("kobu://flowbar/cloud_failure_clear");
    expect(surface().getAttribute("data-card")).toBe("pill");
  });

  it("opens the cloud page without a dismiss when there is no retry id", async () => {
    core();
    await mount();
    await emit("kobu://flowbar/cloud_failure", { status: "failed", code: "no_api_key", retry_id: null, needs_settings: true });
    fireEvent.click(screen.getByText("Open Cloud"));
    await settle();
    expect(named("open_hub_at_page").map((c) => c.args)).toEqual([{ page: "cloud" }]);
    expect(named("dismiss_cloud_action")).toHaveLength(0);
  });

  it("sends the ask card's choice with its instruction", async () => {
    core();
    await mount();
    await emit("kobu://flowbar/cloud_ask", { instruction: "summarise this" });
    fireEvent.click(screen.getByText("Take a screenshot"));
    await settle();
    expect(named("resolve_cloud_ask").map((c) => c.args)).toEqual([{ instruction: "summarise this", choice: "screenshot" }]);
    // Closing the ask card resizes at once.
    expect(named("resize_overlay").at(-1)!.args).toEqual({ width: 42, height: 42 });
  });
});

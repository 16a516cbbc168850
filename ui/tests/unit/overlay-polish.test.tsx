// The overlay against a fake core that keeps the quick entry's attachment slot as the real one
// does (a pick or capture replaces it, a cancel or a failure leaves it, a send takes it, closing
// and clearing empty it), so the chip can be held to what the next question would send; the
// quick entry's toggle over cards whose record waits in the core; the WhatsApp card's failure
// text in Spanish.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as w from "../../src/shared/commands/wrappers";
import { LanguageProvider } from "../../src/shared/language";
import { quickEntryMayOpen, type CardKind } from "../../src/overlay/layout";
import { holdReplies, installBridge, ok, overlaySettings, removeBridge, type Answer } from "./fakeBridge";
import { emit, eventHub as hub, settle } from "./fakeEvents";

vi.mock("../../src/shared/commands/listen", async (original) =>
  (await import("./fakeEvents")).listenThroughHub(await original<typeof import("../../src/shared/commands/listen")>()),
);

const { Flowbar } = await import("../../src/overlay/Flowbar");

const surface = () => screen.getByTestId("pill");

afterEach(() => {
  cleanup();
  removeBridge();
  hub.handlers.clear();
});

describe("the quick entry's pick and capture wrappers", () => {
  it("tell an attachment, a cancel and the core's failure code apart", async () => {
    const answers: Answer[] = [
      { status: "ok", value: { kind: "pdf", label: "report.pdf" } },
      { status: "ok", value: null },
      { status: "error", error: "too_large" },
      { status: "error", error: "command pick_cloud_quick_entry_file failed: unreadable reply from the bridge" },
      { status: "error", error: { code: "odd" } },
    ];
    let next = 0;
    installBridge(() => answers[next++]!);
    await expect(w.pickCloudQuickEntryFile()).resolves.toEqual({ kind: "attached", attachment: { kind: "pdf", label: "report.pdf" } });
    await expect(w.captureCloudQuickEntryScreenshot()).resolves.toEqual({ kind: "cancelled" });
    await expect(w.pickCloudQuickEntryFile()).resolves.toEqual({ kind: "failed", code: "too_large" });
    await expect(w.pickCloudQuickEntryFile()).resolves.toEqual({ kind: "failed", code: "provider_error" });
    await expect(w.captureCloudQuickEntryScreenshot()).resolves.toEqual({ kind: "failed", code: "provider_error" });
  });

  it("keep WhatsApp's own default for a failure without text, and the caller's where it gives one", async () => {
    installBridge(() => ({ status: "error", error: { code: "weird" } }));
    await expect(w.confirmPendingWhatsapp("555", "hi")).resolves.toBe("Couldn't send");
    await expect(w.confirmPendingWhatsapp("555", "hi", "No se pudo enviar")).resolves.toBe("No se pudo enviar");
  });
});

// The core's side of the quick entry: its one attachment slot and what each send carried.
function slotCore() {
  const state = {
    slot: null as { kind: string; label: string } | null,
    sent: [] as { instruction: string; attachment: string | null }[],
    picks: [] as Answer[],
    captures: [] as Answer[],
  };
  const take = (queue: Answer[]): Answer => {
    const outcome = queue.shift() ?? { status: "ok", value: null };
    if (outcome.status === "ok" && outcome.value !== null) state.slot = outcome.value as { kind: string; label: string };
    return outcome;
  };
  installBridge((call): Answer => {
    switch (call.command) {
      case "get_settings":
        return overlaySettings;
      case "pick_cloud_quick_entry_file":
        return take(state.picks);
      case "capture_cloud_quick_entry_screenshot":
        return take(state.captures);
      case "close_cloud_quick_entry":
      case "clear_cloud_quick_entry_attachment":
        state.slot = null;
        return { status: "ok", value: null };
      case "send_cloud_quick_entry": {
        const instruction = String(call.args.instruction ?? "").trim();
        if (instruction) {
          state.sent.push({ instruction, attachment: state.slot?.label ?? null });
          state.slot = null;
        }
        return { status: "ok", value: null };
      }
      default:
        return { status: "ok", value: null };
    }
  });
  return { state };
}

// What the chip says: the file's name, "Screenshot attached", or null without a chip.
const chip = () => screen.queryByTestId("attachment-chip")?.textContent ?? null;
const chipFor = (slot: { kind: string; label: string } | null) =>
  slot === null ? null : slot.kind === "image" ? "Screenshot attached" : slot.label;

async function openQuickEntry() {
  await emit("kobu://flowbar/cloud_quick_entry_toggle");
  expect(surface().getAttribute("data-card")).toBe("quickEntry");
}
async function attach(menuItem: "Attach file" | "Take screenshot") {
  fireEvent.click(screen.getByLabelText("Attach a screenshot or file"));
  fireEvent.click(screen.getByText(menuItem));
  await settle();
}
async function ask(text: string) {
  const input = screen.getByPlaceholderText("Ask Kobu Cloud anything…");
  fireEvent.change(input, { target: { value: text } });
  fireEvent.keyDown(input, { key: "Enter" });
  await settle();
}

describe("the quick entry's chip and the core's slot", () => {
  beforeEach(() => vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => null));

  it("agree through picks and captures that are taken, cancelled or fail, and the next question sends what the chip showed", async () => {
    const { state } = slotCore();
    render(<Flowbar />);
    await settle();
    await openQuickEntry();
    const error = () => screen.queryByTestId("quick-entry-error")?.textContent ?? null;

    state.picks.push({ status: "ok", value: { kind: "pdf", label: "report.pdf" } });
    await attach("Attach file");
    expect(chip()).toBe("report.pdf");

    // A second pick cancelled, a capture cancelled: the core keeps the file, so does the chip.
    state.picks.push({ status: "ok", value: null });
    await attach("Attach file");
    expect(chip()).toBe(chipFor(state.slot));
    state.captures.push({ status: "ok", value: null });
    await attach("Take screenshot");
    expect(chip()).toBe(chipFor(state.slot));
    expect(error()).toBeNull();

    // Failures say why and leave the slot, and the chip, as they were.
    state.picks.push({ status: "error", error: "too_large" });
    await attach("Attach file");
    expect(chip()).toBe("report.pdf");
    expect(chip()).toBe(chipFor(state.slot));
    expect(error()).toBe("That file is too large to send to this provider.");
    state.captures.push({ status: "error", error: "unsupported_attachment" });
    await attach("Take screenshot");
    expect(chip()).toBe(chipFor(state.slot));
    expect(error()).toBe("This provider can't accept that kind of file. Try another provider, or attach it as text.");
    // The attach button works again after a failure.
    expect((screen.getByLabelText("Attach a screenshot or file") as HTMLButtonElement).disabled).toBe(false);

    // A capture that works replaces the file in both, and the failure's text goes.
    state.captures.push({ status: "ok", value: { kind: "image", label: "Screenshot" } });
    await attach("Take screenshot");
    expect(chip()).toBe("Screenshot attached");
    expect(chip()).toBe(chipFor(state.slot));
    expect(error()).toBeNull();

    await ask("What is on it?");
    expect(state.sent).toEqual([{ instruction: "What is on it?", attachment: "Screenshot" }]);
    expect(chip()).toBeNull();
    expect(chip()).toBe(chipFor(state.slot));

    // With nothing attached, a cancelled pick leaves nothing and the next question goes alone.
    await emit("kobu://flowbar/cloud_quick_entry_result", { status: "ok", text: "A chart." });
    state.picks.push({ status: "ok", value: null });
    await attach("Attach file");
    expect(chip()).toBeNull();
    await ask("And now?");
    expect(state.sent.at(-1)).toEqual({ instruction: "And now?", attachment: null });
  });

  it("starts each new box with an empty slot, also after another card closed the last one with a file in it", async () => {
    const { state } = slotCore();
    render(<Flowbar />);
    await settle();
    await openQuickEntry();
    state.picks.push({ status: "ok", value: { kind: "text", label: "notes.txt" } });
    await attach("Attach file");
    expect(chip()).toBe("notes.txt");
    // A summary closes the box without the close command.
    await emit("kobu://flowbar/summary", { heading: "Kobu Cloud", text: "Lima." });
    expect(surface().getAttribute("data-card")).toBe("summary");
    await openQuickEntry();
    expect(chip()).toBeNull();
    await ask("Hello?");
    expect(state.sent).toEqual([{ instruction: "Hello?", attachment: null }]);
  });

  it("drops a file whose pick answers after its box was closed, in the core too", async () => {
    const { state } = slotCore();
    render(<Flowbar />);
    await settle();
    await openQuickEntry();
    // The dialog stays open while the user closes the box.
    const answerPick = holdReplies("pick_cloud_quick_entry_file");
    await attach("Attach file");
    await emit("kobu://flowbar/cloud_quick_entry_toggle");
    await openQuickEntry();
    await act(async () => {
      state.slot = { kind: "pdf", label: "late.pdf" };
      answerPick(ok(state.slot));
    });
    await settle();
    expect(chip()).toBeNull();
    expect(state.slot).toBeNull();
  });
});

describe("the quick entry's toggle", () => {
  beforeEach(() => vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => null));

  it.each<[string, CardKind[], boolean]>([
    ["a due reminder alone", ["dueReminder"], true],
    ["a summary", ["summary"], true],
    ["an e-mail being sent under a due reminder", ["email", "dueReminder"], false],
    ["a WhatsApp message being sent", ["whatsapp"], false],
    ["a staged reminder", ["reminder"], false],
    ["a snippet", ["snippet"], false],
    ["a new note", ["note"], false],
  ])("opens over %s: %s", (_, present, opens) => {
    expect(quickEntryMayOpen(new Set(present), false)).toBe(opens);
    expect(quickEntryMayOpen(new Set(present), true)).toBe(false);
  });

  it("leaves an e-mail being sent behind a due reminder in place, and its failure shows when the send fails", async () => {
    const calls = installBridge((call) => (call.command === "get_settings" ? overlaySettings : ok()));
    const answerSend = holdReplies("confirm_pending_email");
    render(<Flowbar />);
    await settle();
    await emit("kobu://flowbar/email_confirm", { to_name: "", to_email: "ana@example.com", subject: "Hi", body: "Hello", body_cursor: 0 });
    await emit("kobu://flowbar/reminder", { id: 3, text: "pay rent" });
    fireEvent.click(screen.getByText("Send"));
    await settle();
    // The e-mail hides while it is sent; the due reminder shows meanwhile.
    expect(surface().getAttribute("data-card")).toBe("dueReminder");
    await emit("kobu://flowbar/cloud_quick_entry_toggle");
    expect(surface().getAttribute("data-card")).toBe("dueReminder");
    expect(calls.filter((c) => c.command === "open_cloud_quick_entry")).toHaveLength(0);

    await act(async () => answerSend(ok(false)));
    await settle();
    expect(surface().getAttribute("data-card")).toBe("email");
    expect(screen.getByText("Couldn't send — check the address and try again")).toBeTruthy();
  });

  it("opens over a due reminder alone, which shows again when the box closes", async () => {
    installBridge((call) => (call.command === "get_settings" ? overlaySettings : ok()));
    render(<Flowbar />);
    await settle();
    await emit("kobu://flowbar/reminder", { id: 3, text: "pay rent" });
    await emit("kobu://flowbar/cloud_quick_entry_toggle");
    expect(surface().getAttribute("data-card")).toBe("quickEntry");
    await emit("kobu://flowbar/cloud_quick_entry_toggle");
    expect(surface().getAttribute("data-card")).toBe("dueReminder");
  });
});

describe("the WhatsApp card in Spanish", () => {
  it("shows the Spanish failure when the core's refusal carries no text", async () => {
    installBridge((call): Answer => {
      if (call.command === "get_language") return { status: "ok", value: "spanish" };
      if (call.command === "get_settings") return overlaySettings;
      if (call.command === "confirm_pending_whatsapp") return { status: "error", error: { code: "gone" } };
      return { status: "ok", value: [] };
    });
    render(
      <LanguageProvider>
        <Flowbar />
      </LanguageProvider>,
    );
    await settle();
    await emit("kobu://flowbar/whatsapp_confirm", { to_name: "", to_phone: "+34 600", body: "hola", body_cursor: 0 });
    fireEvent.click(screen.getByText("Enviar"));
    await settle();
    expect(surface().getAttribute("data-card")).toBe("whatsapp");
    expect(screen.getByText("No se pudo enviar")).toBeTruthy();
  });
});

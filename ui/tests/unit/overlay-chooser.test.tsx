// The quick entry while the core waits on its own file chooser or screenshot: the Escape that
// ends those reaches the overlay too (the core's global Escape sees every press), and must not
// close the box with the typed question in it; once the pick is over, the field has the focus
// again and Escape closes the box as before.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { holdReplies, installBridge, ok, overlaySettings, removeBridge } from "./fakeBridge";
import { emit, eventHub as hub, settle } from "./fakeEvents";

vi.mock("../../src/shared/commands/listen", async (original) =>
  (await import("./fakeEvents")).listenThroughHub(await original<typeof import("../../src/shared/commands/listen")>()),
);

const { Flowbar } = await import("../../src/overlay/Flowbar");

const card = () => screen.getByTestId("pill").getAttribute("data-card");
const field = () => screen.getByPlaceholderText("Ask Kobu Cloud anything…") as HTMLInputElement;

afterEach(() => {
  cleanup();
  document.body.replaceChildren();
  removeBridge();
  hub.handlers.clear();
});

describe("Escape while the quick entry waits on its own pick", () => {
  beforeEach(() => vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => null));

  it.each([
    ["file chooser", "Attach file", "pick_cloud_quick_entry_file"],
    ["screenshot", "Take screenshot", "capture_cloud_quick_entry_screenshot"],
  ])("closes only the %s, and the field keeps the question and takes the focus back", async (_, item, command) => {
    const calls = installBridge((call) => (call.command === "get_settings" ? overlaySettings : ok()));
    render(<Flowbar />);
    await settle();
    await emit("kobu://flowbar/cloud_quick_entry_toggle");
    expect(card()).toBe("quickEntry");
    fireEvent.change(field(), { target: { value: "What does this say?" } });

    const answer = holdReplies(command);
    fireEvent.click(screen.getByLabelText("Attach a screenshot or file"));
    fireEvent.click(screen.getByText(item));
    await settle();
    // The field is disabled meanwhile and the chooser's window has the focus; here the focus
    // goes to a button of the test's own.
    const elsewhere = document.body.appendChild(document.createElement("button"));
    act(() => elsewhere.focus());
    expect(document.activeElement).toBe(elsewhere);
    await emit("kobu://flowbar/global_escape");
    expect(card()).toBe("quickEntry");
    expect(calls.filter((c) => c.command === "close_cloud_quick_entry")).toHaveLength(0);

    await act(async () => answer(ok(null)));
    await settle();
    expect(card()).toBe("quickEntry");
    expect(field().value).toBe("What does this say?");
    expect(document.activeElement).toBe(field());

    // Over: Escape closes the box again.
    await emit("kobu://flowbar/global_escape");
    expect(card()).not.toBe("quickEntry");
    expect(calls.filter((c) => c.command === "close_cloud_quick_entry")).toHaveLength(1);
  });
});

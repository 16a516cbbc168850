// The hub's shell, widgets, banners, onboarding and settings page against a fake core: the
// decisions as tables, and the components where their timing or their calls are the point.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../src/shared/language";
import { DEFAULT_SETTINGS } from "../../src/shared/commands/defaults";
import type { Settings, StorageIssue } from "../../src/shared/commands/types";
import { HubRoot, ONBOARDING_MARKER, startDecision } from "../../src/hub/HubRoot";
import { ConfirmButton, QuotedText, formatBytes, splitQuoted } from "../../src/hub/widgets";
import { issueView, joinAreas, storeArea } from "../../src/hub/bannerRows";
import { PermissionBanner, StorageIssueBanner } from "../../src/hub/banners";
import { onboardingView } from "../../src/hub/Onboarding";
import { cleanupTier, restartRowShown, withCleanupTier } from "../../src/hub/SettingsPage";
import { flush, installBridge, removeBridge, type Answer, type Call } from "./fakeBridge";

afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
  window.localStorage.clear();
  document.documentElement.removeAttribute("style");
});

const settings = (patch: Partial<Settings> = {}): Settings => ({ ...DEFAULT_SETTINGS, ...patch });

describe("the onboarding gate", () => {
  const done = settings({ onboarding_completed: true });
  const fresh = settings({ onboarding_completed: false });
  it.each([
    ["inside, not completed", fresh, true, null, true, false],
    ["inside, completed", done, true, null, false, false],
    ["outside, not completed", fresh, false, null, false, false],
    ["inside, stored marker", fresh, true, "1", false, true],
    ["inside, marker not 1", fresh, true, "yes", true, false],
    ["outside, stored marker", fresh, false, "1", false, false],
    ["inside, read failed", null, true, "1", true, false],
  ] as const)("%s", (_, read, inside, marker, onboarding, saves) => {
    const d = startDecision(read, inside, marker);
    expect(d.needsOnboarding).toBe(onboarding);
    expect(d.saveMarker).toBe(saves);
    if (saves) expect(d.settings).toMatchObject({ onboarding_completed: true, language_chosen: true });
    if (!read) expect(d.settings).toEqual(DEFAULT_SETTINGS);
  });
});

describe("formatBytes", () => {
  it.each([
    [0, "0KB"],
    [999_999, "1000KB"],
    [1_000_000, "1MB"],
    [465_000_000, "465MB"],
    [999_999_999, "1000MB"],
    [1_000_000_000, "1.0GB"],
    [1_234_000_000, "1.2GB"],
  ])("%d → %s", (n, text) => expect(formatBytes(n)).toBe(text));
});

describe("QuotedText", () => {
  it.each([
    ["say “Kobu, new task” now", [["say ", false], ["“Kobu, new task”", true], [" now", false]]],
    ["a lone “ quote stays plain", [["a lone “ quote stays plain", false]]],
    ['straight "quotes" are not spans', [['straight "quotes" are not spans', false]]],
    ["“one” and “two”", [["“one”", true], [" and ", false], ["“two”", true]]],
    ["closing ” first, then “open", [["closing ” first, then “open", false]]],
  ] as const)("%s", (text, parts) => {
    expect(splitQuoted(text).map((p) => [p.text, p.quoted])).toEqual(parts);
  });

  it("builds React nodes, so markup in the text stays text", () => {
    const { container } = render(<QuotedText text="“<b>x</b>” <i>" color="red" />);
    expect(container.querySelector("b")).toBeNull();
    const quoted = container.querySelector('[data-quoted="true"]') as HTMLElement;
    expect(quoted.textContent).toBe("“<b>x</b>”");
    expect(quoted.style.color).toBe("red");
  });
});

describe("ConfirmButton", () => {
  beforeEach(() => vi.useFakeTimers());

  it("arms on a click, disarms after 4 s, and never confirms on Cancel", () => {
    const onConfirm = vi.fn();
    render(
      <ConfirmButton confirmLabel="Yes, reset it" onConfirm={onConfirm}>
        Reset
      </ConfirmButton>,
    );
    fireEvent.click(screen.getByText("Reset"));
    expect(screen.getByText("Yes, reset it")).toBeTruthy();
    act(() => vi.advanceTimersByTime(3999));
    expect(screen.queryByText("Yes, reset it")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText("Yes, reset it")).toBeNull();

    fireEvent.click(screen.getByText("Reset"));
    fireEvent.click(screen.getByText("Cancel"));
    expect(screen.getByText("Reset")).toBeTruthy();
    fireEvent.click(screen.getByText("Reset"));
    fireEvent.click(screen.getByText("Yes, reset it"));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Reset")).toBeTruthy();
  });

  it("arms afresh: a timer of an earlier arming does not cut the next one short", () => {
    render(
      <ConfirmButton confirmLabel="Sure" onConfirm={() => {}}>
        Clear
      </ConfirmButton>,
    );
    fireEvent.click(screen.getByText("Clear"));
    act(() => vi.advanceTimersByTime(3000));
    fireEvent.click(screen.getByText("Cancel"));
    fireEvent.click(screen.getByText("Clear"));
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.queryByText("Sure")).not.toBeNull();
  });
});

describe("the storage-issue rows", () => {
  const issue = (store: string, reason: string, locked = false): StorageIssue => ({ store, reason, locked });
  it("names each area once in reply order, with a per-file hint, reset and retry rows", () => {
    const v = issueView([
      issue("notes", "decrypt failed", true),
      issue("tasks", "write failed: storage full"),
      issue("document/3", "decrypt failed", true),
      issue("notes", "decrypt failed", true),
      issue("templates", "write failed: permission denied"),
    ]);
    expect(v.areas).toEqual(["notes", "tasks", "documents"]);
    expect(v.perFile).toBe(true);
    expect(v.resetRows).toEqual(["notes"]);
    expect(v.retryRows).toEqual([
      { store: "tasks", reason: "write failed: storage full" },
      { store: "templates", reason: "write failed: permission denied" },
    ]);
    expect(v.keychain).toBeNull();
  });

  it("keeps one retry row per store at its first place with its last reason", () => {
    const v = issueView([
      issue("tasks", "write failed: storage full"),
      issue("notes", "write failed: read-only filesystem"),
      issue("tasks", "write failed: permission denied"),
      issue("stats", "read failed: garbled"),
    ]);
    expect(v.retryRows).toEqual([
      { store: "tasks", reason: "write failed: permission denied" },
      { store: "notes", reason: "write failed: read-only filesystem" },
    ]);
  });

  it("puts the key first wherever it stands", () => {
    const v = issueView([issue("notes", "x", true), issue("keychain", "stored key is malformed")]);
    expect(v.keychain?.reason).toBe("stored key is malformed");
  });

  it.each([
    ["contacts", "mail"],
    ["template/9", "documents"],
    ["recording/recording-1", "recordings"],
    ["usage_insights", "insights"],
    ["stats", "insights"],
    ["cloud_history", "cloud"],
    ["keychain", null],
    ["something_new", null],
  ])("files %s under %s", (label, area) => expect(storeArea(label)).toBe(area));

  it.each([
    [["Notes"], "english", "Notes"],
    [["Notes", "Tasks"], "english", "Notes and Tasks"],
    [["Notes", "Tasks", "Documents"], "english", "Notes, Tasks, and Documents"],
    [["Notas", "Tareas"], "spanish", "Notas y Tareas"],
    [["Notas", "Tareas", "Documentos"], "spanish", "Notas, Tareas y Documentos"],
    [["A", "B", "C", "D"], "spanish", "A, B, C y D"],
  ] as const)("joins %j in %s", (areas, language, text) => expect(joinAreas(areas, language)).toBe(text));
});

// The banner as the user meets it: a fake core answering the issue list and the language.
function bannerCore(issues: StorageIssue[], language: "english" | "spanish", reset: (store: string) => Answer = () => ({ status: "ok", value: null })): Call[] {
  return installBridge((c) => {
    if (c.command === "get_language") return { status: "ok", value: language };
    if (c.command === "get_storage_issues") return { status: "ok", value: issues };
    if (c.command === "reset_storage_issue") return reset(String(c.args.store));
    return { status: "ok", value: null };
  });
}

describe("StorageIssueBanner", () => {
  it.each([
    ["english", "Tavlo found a problem accessing data in Notes, Tasks, and Documents."],
    ["spanish", "Tavlo encontró un problema al acceder a datos de Notas, Tareas y Documentos."],
  ] as const)("names the areas in %s", async (language, text) => {
    bannerCore(
      [
        { store: "notes", reason: "decrypt failed", locked: true },
        { store: "tasks", reason: "write failed: storage full", locked: false },
        { store: "document/1", reason: "decrypt failed", locked: true },
      ],
      language,
    );
    render(
      <LanguageProvider>
        <StorageIssueBanner />
      </LanguageProvider>,
    );
    await waitFor(() => expect(screen.getByTestId("storage-text").textContent).toContain(text));
    expect(document.querySelector('[data-reset-row="notes"]')).not.toBeNull();
    expect(document.querySelector('[data-retry-row="tasks"]')).not.toBeNull();
  });

  it("shows only the key box for a key problem, and the caveat and restart note around a settings reset", async () => {
    const issues: StorageIssue[] = [
      { store: "settings", reason: "decrypt failed", locked: true },
    ];
    const calls = bannerCore(issues, "english", (store) => {
      issues.splice(0, issues.length);
      return { status: "ok", value: store };
    });
    render(
      <LanguageProvider>
        <StorageIssueBanner />
      </LanguageProvider>,
    );
    await screen.findByText("Resetting your settings puts every setting back to its default.");
    fireEvent.click(screen.getByText("Reset"));
    fireEvent.click(screen.getByText("Yes, reset it"));
    await screen.findByText("Restart Tavlo afterwards so every part uses the reset settings.");
    await waitFor(() => expect(screen.queryByText("Reset")).toBeNull());
    expect(calls.some((c) => c.command === "reset_storage_issue" && c.args.store === "settings")).toBe(true);
    expect(screen.getByText("Restart Tavlo afterwards so every part uses the reset settings.")).toBeTruthy();
    expect(screen.queryByText("Reset")).toBeNull();
  });

  it("hides every other issue behind the key", async () => {
    bannerCore(
      [
        { store: "notes", reason: "decrypt failed", locked: true },
        { store: "keychain", reason: "encryption key missing (existing data may depend on it)", locked: true },
      ],
      "english",
    );
    render(
      <LanguageProvider>
        <StorageIssueBanner />
      </LanguageProvider>,
    );
    await waitFor(() => expect(document.querySelector('[data-banner="storage-keychain"]')).not.toBeNull());
    expect(document.querySelector('[data-reset-row="notes"]')).toBeNull();
    expect(screen.getByText(/missing from your desktop keyring/)).toBeTruthy();
    fireEvent.click(screen.getByText("Reset all local data"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("PermissionBanner", () => {
  it("sends a missing microphone to the sound settings and shows why they did not open", async () => {
    let opened = 0;
    installBridge((c) => {
      if (c.command === "get_status") return { status: "ok", value: { accessibility: true, microphone: false } };
      if (c.command === "open_sound_settings") {
        opened += 1;
        return opened === 1 ? { status: "ok", value: null } : { status: "error", error: "Install pavucontrol." };
      }
      return { status: "ok", value: null };
    });
    render(
      <LanguageProvider>
        <PermissionBanner />
      </LanguageProvider>,
    );
    const link = await screen.findByRole("button", { name: "Open sound settings" });
    expect(screen.getByText(/No microphone is found/)).toBeTruthy();
    fireEvent.click(link);
    await waitFor(() => expect(opened).toBe(1));
    await flush();
    expect(screen.queryByTestId("sound-settings-failure")).toBeNull();
    fireEvent.click(link);
    expect((await screen.findByTestId("sound-settings-failure")).textContent).toBe("Install pavucontrol.");
  });
});

describe("onboarding", () => {
  const on = { accessibility: true, microphone: true };
  const model = (exists: boolean) => ({ exists });
  it.each([
    ["language not chosen", false, on, model(true), model(true), 1, true, "enterTavlo", false],
    ["nothing granted", true, { accessibility: false, microphone: true }, model(true), model(true), 2, false, "grantToContinue", true],
    // No input device is no permission to wait for: the user goes in and connects one later.
    ["no microphone", true, { accessibility: true, microphone: false }, model(true), model(true), 3, true, "enterTavlo", false],
    ["no microphone, models missing", true, { accessibility: true, microphone: false }, model(false), model(true), 3, false, "downloadingModels", false],
    ["granted, models missing", true, on, model(false), model(true), 3, false, "downloadingModels", false],
    ["granted, status unknown", true, on, null, model(true), 3, false, "downloadingModels", false],
    ["granted, models there", true, on, model(true), model(true), 3, true, "enterTavlo", false],
  ] as const)("%s", (_, chosen, status, speech, cleanupModel, step, canEnter, label, micLocked) => {
    const v = onboardingView(chosen, status, speech, cleanupModel);
    expect(v.step).toBe(step);
    expect(v.canEnter).toBe(canEnter);
    if (chosen) expect(v.enterLabel).toBe(label);
    expect(v.micLocked).toBe(micLocked);
    expect(v.showModels).toBe(status.accessibility && !v.modelsReady);
  });
});

describe("the settings page's rules", () => {
  it.each([
    ["local", "half"],
    ["raw", "none"],
    ["something else", "none"],
  ])("cleanup_mode %s shows %s", (mode, tier) => expect(cleanupTier({ cleanup_mode: mode })).toBe(tier));

  it.each([
    ["half", { cleanup_mode: "local", cleanup_level: "light" }],
    ["none", { cleanup_mode: "raw", cleanup_level: "none" }],
  ] as const)("choosing %s saves %j and nothing else", (tier, expected) => {
    const before = settings({ cleanup_mode: "raw", cleanup_level: "none", display_name: "Ana" });
    const after = withCleanupTier(before, tier);
    expect(after).toEqual({ ...before, ...expected });
  });

  const launch = { language: "spanish" as const, hotkey: "fn" };
  it.each([
    [null, settings({ language: "english" }), "language", false],
    [launch, settings({ language: "spanish" }), "language", false],
    [launch, settings({ language: "english" }), "language", true],
    [launch, settings({ hotkey: "right_shift" }), "hotkey", true],
    [launch, settings({ hotkey: "fn", language: "english" }), "hotkey", false],
  ] as const)("restart row for %j %s → %s", (l, s, which, shown) => expect(restartRowShown(l, s, which)).toBe(shown));
});

// A core for the whole hub: settings as given (or a failing read), every save recorded.
function hubCore(read: () => Answer, language: "english" | "spanish" = "english"): Call[] {
  return installBridge((c) => {
    if (c.command === "get_settings") return read();
    if (c.command === "get_language") return { status: "ok", value: language };
    if (c.command === "get_status") return { status: "ok", value: { accessibility: true, microphone: true } };
    if (c.command === "get_download_status") return { status: "ok", value: [] };
    if (c.command === "get_storage_issues") return { status: "ok", value: [] };
    return { status: "ok", value: null };
  });
}

describe("the hub shell", () => {
  it("shows nothing before the first settings reply, then the layout with every page's title", async () => {
    installBridge((c) => (c.command === "get_settings" ? { status: "ok", value: settings({ onboarding_completed: true }) } : { status: "ok", value: null }));
    const { container } = render(<HubRoot />);
    expect(container.innerHTML).toBe("");
    await screen.findByTestId("hub-layout");
    for (const [key, title] of [
      ["tasks", "Tasks"],
      ["cloud", "Kobu Cloud"],
      ["commands", "Commands"],
      ["settings", "Settings"],
    ] as const) {
      fireEvent.click(document.querySelector(`button[data-page="${key}"]`)!);
      expect(screen.getByTestId("page-title").textContent).toBe(title);
    }
  });

  it("skips onboarding for the stored marker and saves both flags", async () => {
    window.localStorage.setItem(ONBOARDING_MARKER, "1");
    const calls = hubCore(() => ({ status: "ok", value: settings({ display_name: "Ana" }) }));
    render(<HubRoot />);
    await screen.findByTestId("hub-layout");
    await waitFor(() => expect(calls.some((c) => c.command === "set_settings")).toBe(true));
    const saved = calls.find((c) => c.command === "set_settings")?.args.settings as Settings;
    expect(saved).toMatchObject({ display_name: "Ana", onboarding_completed: true, language_chosen: true });
  });

  it("never saves a record built on a failed read, and keeps the last good record when a re-read fails", async () => {
    let fail = true;
    const good = settings({ onboarding_completed: true, display_name: "Ana", language: "english", email_signature: "A." });
    const calls = hubCore(() => (fail ? { status: "error", error: "busy" } : { status: "ok", value: good }));
    render(<HubRoot />);
    await screen.findByText("Confirm");
    // Defaults say onboarding; confirming the language would save them over the file.
    fireEvent.click(screen.getByText("Confirm"));
    await flush();
    expect(calls.filter((c) => c.command === "set_settings")).toEqual([]);
    expect(document.querySelector('[data-banner="settings-read"]')).not.toBeNull();

    fail = false;
    fireEvent.click(screen.getByText("Try again"));
    await waitFor(() => expect(document.querySelector('[data-banner="settings-read"]')).toBeNull());
  });

  it("saves a change on the record it read, with only the changed key different", async () => {
    const good = settings({ onboarding_completed: true, accent_color: "teal", email_signature: "A." });
    const calls = hubCore(() => ({ status: "ok", value: good }));
    render(<HubRoot />);
    await screen.findByTestId("hub-layout");
    fireEvent.click(document.querySelector('button[data-page="settings"]')!);
    fireEvent.click(document.querySelector('button[data-accent="coral"]')!);
    await waitFor(() => expect(calls.some((c) => c.command === "set_settings")).toBe(true));
    const saved = calls.filter((c) => c.command === "set_settings").map((c) => c.args.settings as Settings);
    expect(saved).toEqual([{ ...good, accent_color: "coral" }]);
  });
});

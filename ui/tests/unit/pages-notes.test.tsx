// The notes, dictionary, snippets and mail pages against a fake core: their rules as tables,
// the notes editor's autosave on a fake clock, and the forms where what they send is the point.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_SETTINGS } from "../../src/shared/commands/defaults";
import type { Contact, DictionaryEntry, Note, Settings, Snippet } from "../../src/shared/commands/types";
import { hubTokens } from "../../src/shared/hub";
import {
  AUTOSAVE_DELAY_MS,
  FieldAutosave,
  filterNotes,
  LIST_REFRESH_MS,
  NotesPage,
  TAG_COLOURS,
  tagColourMap,
  wordCount,
} from "../../src/hub/pages/NotesPage";
import { DictionaryPage, filterDictionary, parseMishears } from "../../src/hub/pages/DictionaryPage";
import { SnippetsPage, filterSnippets, snippetToSave } from "../../src/hub/pages/SnippetsPage";
import {
  avatarColour,
  contactToSave,
  initials,
  isValidEmail,
  isValidPhone,
  MailCommandCard,
  MailPage,
  MAIL_COMMANDS,
  SignatureSection,
} from "../../src/hub/pages/MailPage";
import { installBridge, ok, removeBridge, type Answer, type Call } from "./fakeBridge";

afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
  window.localStorage.clear();
});

// Lets the fake core's replies (promises, the reply bodies, the renders they cause) land: turns
// of the real event loop until the page and the calls made hold still. Only the timers the
// pages set are faked, so this waits on the real loop.
const settle = async () => {
  const calls = () => (globalThis.fetch as unknown as { mock?: { calls: unknown[] } }).mock?.calls.length ?? 0;
  const deadline = performance.now() + 3000;
  let last = "";
  let still = 0;
  for (let i = 0; performance.now() < deadline; i++) {
    await act(() => new Promise<void>((r) => setImmediate(r)));
    const now = `${calls()}|${document.body.innerHTML}`;
    still = now === last ? still + 1 : 0;
    last = now;
    if (i >= 10 && still >= 5) return;
  }
};

// The command layer loads the bridge's module on its first call; loaded here once, a slow
// first load on a busy machine cannot outlast a test's settling.
beforeAll(async () => {
  await import("../../src/shared/commands/shell/core");
});
const fakePageTimers = () => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
const noPage = { openPage: () => {}, settings: DEFAULT_SETTINGS, onChange: () => {} };
const note = (id: number, patch: Partial<Note> = {}): Note => ({
  id,
  title: "",
  text: "",
  tag: null,
  created_ts: 1_700_000_000,
  updated_ts: 1_700_000_000 + id,
  ...patch,
});
const sent = (calls: Call[], command: string) => calls.filter((c) => c.command === command).map((c) => c.args);

describe("the pages' rules", () => {
  it.each([
    [" tablo, ,tavla ", ["tablo", "tavla"]],
    ["one,two , three", ["one", "two", "three"]],
    [" , ,, ", []],
    ["", []],
    ["tab low", ["tab low"]],
  ])("mishearings %j → %j", (text, words) => expect(parseMishears(text)).toEqual(words));

  it.each([
    ["anna@example.com", true],
    ["  anna@mail.example.org  ", true],
    ["anna@example", false],
    ["anna@.example.com", false],
    ["anna@example.com.", false],
    ["an na@example.com", false],
    ["anna@exa mple.com", false],
    ["@example.com", false],
    ["anna@", false],
    ["anna.example.com", false],
    // The store would drop this address on save, so the form refuses it.
    ["anna@b@example.com", false],
  ])("e-mail %j → %s", (text, valid) => expect(isValidEmail(text)).toBe(valid));

  it.each([
    ["+1 (555) 010-0123", true],
    ["1234567", false],
    ["12345678", true],
    ["123456789012345", true],
    ["1234567890123456", false],
    ["phone: 5550100123", true],
    ["", false],
  ])("phone %j → %s", (text, valid) => expect(isValidPhone(text)).toBe(valid));

  it.each([
    ["Anna Smith", "AS"],
    ["anna maria smith", "AM"],
    ["  anna  ", "A"],
    ["élodie durand", "ÉD"],
    ["   ", ""],
  ])("initials of %j → %j", (name, text) => expect(initials(name)).toBe(text));

  it.each([
    [{ email: "a@b.co", phone: null }, "#3D9DF2"],
    [{ email: null, phone: "+15550100123" }, "#34C759"],
    [{ email: "a@b.co", phone: "+15550100123" }, "#F45FA8"],
    [{ email: null, phone: null }, "#3D9DF2"],
  ])("avatar of %j → %s", (contact, colour) => expect(avatarColour(contact)).toBe(colour));

  it.each([
    [["Anna", "a@b.co", ""], { name: "Anna", email: "a@b.co", phone: null }],
    [["  Anna ", "", " +1 555 0100 123 "], { name: "Anna", email: null, phone: "+1 555 0100 123" }],
    [["Anna", "", ""], null],
    [["  ", "a@b.co", ""], null],
    [["Anna", "a@b", ""], null],
    [["Anna", "a@b.co", "123"], null],
  ])("a contact form of %j sends %j", ([name, email, phone], out) => expect(contactToSave(name!, email!, phone!)).toEqual(out));

  it("gives tags their colours in code-unit order, eight around", () => {
    const map = tagColourMap([note(1, { tag: "work" }), note(2, { tag: "home" }), note(3, { tag: "ideas" }), note(4, { tag: "home" }), note(5)]);
    expect([...map.entries()]).toEqual([["home", 0], ["ideas", 1], ["work", 2]]);
    expect(TAG_COLOURS[0]!.bg).toBe(hubTokens.tipSoft);
    expect(TAG_COLOURS[1]!.bg).toBe(hubTokens.successSoft);
    expect(TAG_COLOURS[2]!.bg).toBe(hubTokens.cautionSoft);
    const many = tagColourMap(Array.from({ length: 10 }, (_, i) => note(i, { tag: `t${i}` })));
    expect(many.get("t8")).toBe(0);
    // Upper case sorts before lower case in code units.
    expect([...tagColourMap([note(1, { tag: "b" }), note(2, { tag: "B" }), note(3, { tag: "a" })]).keys()]).toEqual(["B", "a", "b"]);
  });

  it("filters notes by tag and by title or text, the query trimmed", () => {
    const notes = [note(1, { title: "Groceries", tag: "home" }), note(2, { text: "call the PLUMBER", tag: "home" }), note(3, { text: "plumber invoice", tag: "work" })];
    const ids = (query: string, tag: string) => filterNotes(notes, query, tag).map((n) => n.id);
    expect(ids("   ", "")).toEqual([1, 2, 3]);
    expect(ids(" plumber ", "")).toEqual([2, 3]);
    expect(ids("plumber", "home")).toEqual([2]);
    expect(ids("groc", "work")).toEqual([]);
    expect(ids("", "work")).toEqual([3]);
  });

  it.each([
    ["", 0],
    ["   \n ", 0],
    ["one", 1],
    ["  two   words\nthree ", 3],
  ])("counts %j as %d words", (text, n) => expect(wordCount(text)).toBe(n));

  it("searches the dictionary by correct form only, snippets by trigger and expansion", () => {
    const entries: DictionaryEntry[] = [{ correct: "Tavlo", mishears: ["tab low"], auto: false }];
    expect(filterDictionary(entries, "tab")).toEqual([]);
    expect(filterDictionary(entries, " TAV ")).toEqual(entries);
    const snippets: Snippet[] = [{ trigger: "my address", expansion: "221B Baker Street" }];
    expect(filterSnippets(snippets, "baker")).toEqual(snippets);
    expect(filterSnippets(snippets, "ADDRESS")).toEqual(snippets);
    expect(filterSnippets(snippets, "london")).toEqual([]);
    expect(snippetToSave("sig", "   ")).toBeNull();
    expect(snippetToSave("  sig ", " Best,\nAnna ")).toEqual({ trigger: "sig", expansion: "Best,\nAnna" });
  });
});

describe("the autosave of one field", () => {
  beforeEach(() => fakePageTimers());

  // A field over a save whose answers the test gives one by one.
  function field(initial = "saved") {
    const answers: Array<(ok: boolean) => void> = [];
    const save = vi.fn((_value: string) => new Promise<boolean>((resolve) => answers.push(resolve)));
    const onState = vi.fn();
    const f = new FieldAutosave(initial, save, onState);
    const answer = async (ok: boolean) => {
      answers.shift()!(ok);
      await Promise.resolve();
      await Promise.resolve();
    };
    return { f, save, answer };
  }

  it("saves the last value 700 ms after the last change, and reads saving until the answer", async () => {
    const { f, save, answer } = field();
    f.change("saved a");
    vi.advanceTimersByTime(500);
    f.change("saved ab");
    expect(f.state).toBe("saving");
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS - 1);
    expect(save).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(save.mock.calls).toEqual([["saved ab"]]);
    expect(f.state).toBe("saving");
    await answer(true);
    expect(f.state).toBe("saved");
  });

  it("reads saved at once and sends nothing when the text is typed back to the saved one", () => {
    const { f, save } = field();
    f.change("saved!");
    expect(f.state).toBe("saving");
    f.change("saved");
    expect(f.state).toBe("saved");
    vi.advanceTimersByTime(5000);
    expect(save).not.toHaveBeenCalled();
  });

  it("keeps a refused change unsaved and sends it again with the next change", async () => {
    const { f, save, answer } = field();
    f.change("lost");
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS);
    await answer(false);
    expect(f.state).toBe("unsaved");
    vi.advanceTimersByTime(5000);
    expect(save).toHaveBeenCalledTimes(1);
    f.change("lost?");
    expect(f.state).toBe("saving");
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS);
    expect(save.mock.calls.at(-1)).toEqual(["lost?"]);
    await answer(true);
    expect(f.state).toBe("saved");
  });

  it("saves a text typed back to the old one while a save was on its way", async () => {
    const { f, save, answer } = field();
    f.change("new");
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS);
    f.change("saved");
    await answer(true);
    expect(f.state).toBe("saving");
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS);
    expect(save.mock.calls).toEqual([["new"], ["saved"]]);
    await answer(true);
    expect(f.state).toBe("saved");
  });

  it("sends what is unsaved at once when closed, once, and nothing after", () => {
    const { f, save } = field();
    f.change("late");
    vi.advanceTimersByTime(300);
    void f.flush();
    void f.flush();
    expect(save.mock.calls).toEqual([["late"]]);
    f.change("after");
    vi.advanceTimersByTime(5000);
    expect(save).toHaveBeenCalledTimes(1);
    const quiet = field();
    void quiet.f.flush();
    expect(quiet.save).not.toHaveBeenCalled();
  });
});

// A fake note store behind the bridge.
function notesCore(initial: Note[], answer: (c: Call) => Answer | undefined = () => undefined) {
  let notes = [...initial];
  const calls = installBridge((c) => {
    const given = answer(c);
    if (given) return given;
    const id = Number(c.args.id);
    const change = (patch: Partial<Note>) => {
      const n = notes.find((x) => x.id === id);
      if (!n) return ok(false);
      Object.assign(n, patch);
      return ok(true);
    };
    switch (c.command) {
      case "get_notes":
        return ok(notes.map((n) => ({ ...n })));
      case "add_note": {
        const made = note(Math.max(-1, ...notes.map((n) => n.id)) + 1, { text: String(c.args.text) });
        notes.push(made);
        return ok(made);
      }
      case "update_note":
        return change({ text: String(c.args.text) });
      case "set_note_title":
        return change({ title: String(c.args.title) });
      case "set_note_tag":
        return change({ tag: c.args.tag as string | null });
      case "remove_note": {
        const before = notes.length;
        notes = notes.filter((n) => n.id !== id);
        return ok(notes.length !== before);
      }
      default:
        return ok(null);
    }
  });
  return { calls, store: () => notes };
}

describe("the notes page", () => {
  beforeEach(() => fakePageTimers());

  const openFirst = async () => {
    fireEvent.click(screen.getAllByRole("button", { name: "Open note" })[0]!);
    await settle();
  };
  const typeText = (text: string) => fireEvent.change(screen.getByPlaceholderText(/Start typing/), { target: { value: text } });
  const saveState = () => screen.getByTestId("save-state");

  it("shows Saving… while typing and Saved once the core took the text", async () => {
    const core = notesCore([note(3, { text: "draft" })]);
    render(<NotesPage {...noPage} />);
    await settle();
    await openFirst();
    expect(saveState().textContent).toBe("Saved");
    typeText("draft two");
    expect(saveState().textContent).toBe("Saving…");
    expect(screen.getByTestId("word-count").textContent).toBe("2 words");
    await act(async () => vi.advanceTimersByTime(AUTOSAVE_DELAY_MS));
    await settle();
    expect(sent(core.calls, "update_note")).toEqual([{ id: 3, text: "draft two" }]);
    expect(saveState().textContent).toBe("Saved");
  });

  it("keeps the text with the unsaved mark when the note is gone from the core, and retries on the next change", async () => {
    const core = notesCore([note(3, { text: "draft" })]);
    render(<NotesPage {...noPage} />);
    await settle();
    await openFirst();
    core.store().splice(0);
    typeText("draft, kept");
    await act(async () => vi.advanceTimersByTime(AUTOSAVE_DELAY_MS));
    await settle();
    expect(saveState().textContent).toBe("Not saved");
    expect(saveState().getAttribute("data-state")).toBe("unsaved");
    expect((screen.getByPlaceholderText(/Start typing/) as HTMLTextAreaElement).value).toBe("draft, kept");
    typeText("draft, kept!");
    expect(saveState().textContent).toBe("Saving…");
    await act(async () => vi.advanceTimersByTime(AUTOSAVE_DELAY_MS));
    await settle();
    expect(sent(core.calls, "update_note").map((a) => a.text)).toEqual(["draft, kept", "draft, kept!"]);
    expect(saveState().textContent).toBe("Not saved");
  });

  it("also marks a failed call as unsaved", async () => {
    notesCore([note(1, { text: "x" })], (c) => (c.command === "update_note" ? { status: "error", error: "gone" } : undefined));
    render(<NotesPage {...noPage} />);
    await settle();
    await openFirst();
    typeText("xy");
    await act(async () => vi.advanceTimersByTime(AUTOSAVE_DELAY_MS));
    await settle();
    expect(saveState().textContent).toBe("Not saved");
  });

  it("saves at once what was typed 300 ms before the page was left", async () => {
    const core = notesCore([note(2, { text: "a" })]);
    const view = render(<NotesPage {...noPage} />);
    await settle();
    await openFirst();
    fireEvent.change(screen.getByPlaceholderText("Title"), { target: { value: "Title!" } });
    typeText("ab");
    fireEvent.change(screen.getByPlaceholderText("Tag"), { target: { value: "  " } });
    await act(async () => vi.advanceTimersByTime(300));
    view.unmount();
    await settle();
    expect(sent(core.calls, "update_note")).toEqual([{ id: 2, text: "ab" }]);
    expect(sent(core.calls, "set_note_title")).toEqual([{ id: 2, title: "Title!" }]);
    // A tag of spaces only goes as none.
    expect(sent(core.calls, "set_note_tag")).toEqual([{ id: 2, tag: null }]);
  });

  it("removes a note left empty on the way back, and keeps one with text", async () => {
    const core = notesCore([note(5, { text: "keep me" })]);
    render(<NotesPage {...noPage} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Add a new note" }));
    await settle();
    expect(screen.getByTestId("note-editor")).toBeTruthy();
    fireEvent.click(screen.getByText("Back to notes"));
    await settle();
    expect(sent(core.calls, "remove_note")).toEqual([{ id: 6 }]);
    expect(core.store().map((n) => n.id)).toEqual([5]);
    expect(screen.getAllByRole("button", { name: "Open note" })).toHaveLength(1);

    await openFirst();
    fireEvent.click(screen.getByText("Back to notes"));
    await settle();
    expect(sent(core.calls, "remove_note")).toHaveLength(1);
    expect(screen.getByTestId("note-text").textContent).toBe("keep me");
  });

  it("shows Untitled and the no-match texts, and rereads the list every 8 s while it shows", async () => {
    const core = notesCore([note(1, { text: "milk and eggs", tag: "home" })]);
    render(<NotesPage {...noPage} />);
    await settle();
    expect(screen.getByTestId("note-title").textContent).toBe("Untitled");
    fireEvent.change(screen.getByPlaceholderText("Search notes…"), { target: { value: " bread " } });
    expect(screen.getByTestId("empty-state").textContent).toBe("No notes match “ bread ”.");
    fireEvent.change(screen.getByPlaceholderText("Search notes…"), { target: { value: "   " } });
    expect(screen.queryByTestId("empty-state")).toBeNull();
    const reads = () => sent(core.calls, "get_notes").length;
    const before = reads();
    await act(async () => vi.advanceTimersByTime(LIST_REFRESH_MS));
    await settle();
    expect(reads()).toBe(before + 1);
    await openFirst();
    const opened = reads();
    await act(async () => vi.advanceTimersByTime(3 * LIST_REFRESH_MS));
    await settle();
    expect(reads()).toBe(opened);
  });

  it("copies a note's text through the page's clipboard", async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    notesCore([note(1, { text: "copy me" })]);
    render(<NotesPage {...noPage} />);
    await settle();
    fireEvent.click(screen.getByTitle("Copy"));
    await settle();
    expect(writeText).toHaveBeenCalledWith("copy me");
    // The card did not open.
    expect(screen.queryByTestId("note-editor")).toBeNull();
  });
});

describe("the dictionary and snippets pages", () => {
  it("saves trimmed mishearings and shows — for an entry without any", async () => {
    const calls = installBridge((c) =>
      c.command === "get_dictionary" ? ok([{ correct: "Kobu", mishears: [], auto: true }]) : ok(null),
    );
    render(<DictionaryPage {...noPage} />);
    await settle();
    expect(screen.getByTestId("mishears").textContent).toBe("—");
    expect(screen.getByTitle("Learned automatically")).toBeTruthy();
    fireEvent.click(screen.getByText("Add new entry"));
    fireEvent.change(screen.getByPlaceholderText("e.g. Tavlo"), { target: { value: " Tavlo " } });
    const heard = screen.getByPlaceholderText(/comma-separated/);
    fireEvent.change(heard, { target: { value: " tablo, ,tavla " } });
    fireEvent.keyDown(heard, { key: "Enter" });
    await settle();
    expect(sent(calls, "add_dictionary_entry")).toEqual([{ correct: "Tavlo", mishears: ["tablo", "tavla"] }]);
    expect(screen.queryByTestId("edit-form")).toBeNull();
    // Editing sends the old correct form beside the new one.
    fireEvent.click(screen.getByText("Kobu"));
    fireEvent.change(screen.getByPlaceholderText("e.g. Tavlo"), { target: { value: "KOBU" } });
    fireEvent.click(screen.getByText("Save changes"));
    await settle();
    expect(sent(calls, "update_dictionary_entry")).toEqual([{ oldCorrect: "Kobu", newCorrect: "KOBU", mishears: [] }]);
  });

  it("switches an edit form to add with the header button, and closes it with a second press", async () => {
    installBridge((c) => (c.command === "get_dictionary" ? ok([{ correct: "Kobu", mishears: ["cobo"], auto: false }]) : ok(null)));
    render(<DictionaryPage {...noPage} />);
    await settle();
    fireEvent.click(screen.getByText("cobo"));
    expect(screen.getByText("Edit entry")).toBeTruthy();
    fireEvent.click(screen.getByText("Add new entry"));
    expect(screen.getByText("New entry")).toBeTruthy();
    expect((screen.getByPlaceholderText("e.g. Tavlo") as HTMLInputElement).value).toBe("");
    fireEvent.click(screen.getByText("Add new entry"));
    expect(screen.queryByTestId("edit-form")).toBeNull();
  });

  it("does not save a snippet whose expansion is only spaces, and saves with Control-Enter", async () => {
    const calls = installBridge((c) => (c.command === "get_snippets" ? ok([]) : ok(null)));
    render(<SnippetsPage {...noPage} />);
    await settle();
    expect(screen.getByTestId("empty-state").textContent).toBe("No snippets yet.");
    fireEvent.click(screen.getAllByText("Add snippet")[0]!);
    fireEvent.change(screen.getByPlaceholderText("e.g. my email"), { target: { value: "sig" } });
    const area = screen.getByPlaceholderText(/A quick update/);
    fireEvent.change(area, { target: { value: "   " } });
    fireEvent.keyDown(area, { key: "Enter", ctrlKey: true });
    fireEvent.click(screen.getAllByText("Add snippet")[1]!);
    await settle();
    expect(sent(calls, "add_snippet")).toEqual([]);
    fireEvent.change(area, { target: { value: "Best,\nAnna\n" } });
    fireEvent.keyDown(area, { key: "Enter" });
    await settle();
    expect(sent(calls, "add_snippet")).toEqual([]);
    fireEvent.keyDown(area, { key: "Enter", ctrlKey: true });
    await settle();
    expect(sent(calls, "add_snippet")).toEqual([{ trigger: "sig", expansion: "Best,\nAnna" }]);
  });

  it("removes a snippet with two clicks and a dictionary entry with one", async () => {
    const calls = installBridge((c) => {
      if (c.command === "get_snippets") return ok([{ trigger: "sig", expansion: "Best" }]);
      if (c.command === "get_dictionary") return ok([{ correct: "Kobu", mishears: [], auto: false }]);
      return ok(null);
    });
    const snippets = render(<SnippetsPage {...noPage} />);
    await settle();
    fireEvent.click(screen.getByTitle("Delete"));
    expect(sent(calls, "remove_snippet")).toEqual([]);
    fireEvent.click(screen.getByText("Delete"));
    await settle();
    expect(sent(calls, "remove_snippet")).toEqual([{ trigger: "sig" }]);
    // Neither click opened the edit form.
    expect(screen.queryByTestId("edit-form")).toBeNull();
    snippets.unmount();
    render(<DictionaryPage {...noPage} />);
    await settle();
    fireEvent.click(screen.getByTitle("Remove"));
    await settle();
    expect(sent(calls, "remove_dictionary_entry")).toEqual([{ correct: "Kobu" }]);
  });
});

describe("the mail page", () => {
  it("sends nothing for a contact with neither e-mail nor phone, and refuses a bad address", async () => {
    const contacts: Contact[] = [];
    const calls = installBridge((c) => (c.command === "get_contacts" ? ok(contacts) : ok(null)));
    render(<MailPage {...noPage} />);
    await settle();
    fireEvent.click(screen.getAllByText("Add contact")[0]!);
    const name = screen.getByPlaceholderText("e.g. Anna Smith");
    fireEvent.change(name, { target: { value: "Anna Smith" } });
    fireEvent.keyDown(name, { key: "Enter" });
    await settle();
    expect(sent(calls, "add_contact")).toEqual([]);
    fireEvent.change(screen.getByPlaceholderText("anna@example.com"), { target: { value: "anna@example" } });
    expect(screen.getByText("That doesn't look like an e-mail address.")).toBeTruthy();
    const save = screen.getAllByText("Add contact")[1]!.closest("button")!;
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("anna@example.com"), { target: { value: " anna@example.com " } });
    fireEvent.change(screen.getByPlaceholderText("+1 555 0100"), { target: { value: "12" } });
    expect(screen.getByText("That doesn't look like a phone number.")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("+1 555 0100"), { target: { value: "" } });
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await settle();
    expect(sent(calls, "add_contact")).toEqual([{ name: "Anna Smith", email: "anna@example.com", phone: null }]);
  });

  it("saves a signature field only when leaving it changed the setting", () => {
    window.localStorage.setItem("tavlo:banner-collapsed:mail-signature-settings", "");
    const onChange = vi.fn();
    const settings: Settings = { ...DEFAULT_SETTINGS, email_greeting: "Hi", email_sign_off: "Best," };
    render(<SignatureSection settings={settings} onChange={onChange} />);
    const greeting = screen.getByPlaceholderText("Hi") as HTMLInputElement;
    fireEvent.change(greeting, { target: { value: "Hi   " } });
    fireEvent.blur(greeting);
    expect(greeting.value).toBe("Hi");
    expect(onChange).not.toHaveBeenCalled();
    // Enter leaves the field.
    greeting.focus();
    fireEvent.change(greeting, { target: { value: "  Hello " } });
    fireEvent.keyDown(greeting, { key: "Enter" });
    expect(document.activeElement).not.toBe(greeting);
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange.mock.calls[0]![0]).toEqual({ ...settings, email_greeting: "Hello" });
  });

  it("opens the signature section collapsed on every visit", () => {
    const view = render(<SignatureSection settings={DEFAULT_SETTINGS} onChange={() => {}} />);
    expect(screen.getByTestId("signature-section").getAttribute("data-collapsed")).toBe("true");
    fireEvent.click(screen.getByTestId("signature-section"));
    expect(screen.getByTestId("signature-section").getAttribute("data-collapsed")).toBe("false");
    view.unmount();
    render(<SignatureSection settings={DEFAULT_SETTINGS} onChange={() => {}} />);
    expect(screen.getByTestId("signature-section").getAttribute("data-collapsed")).toBe("true");
  });

  it("shows the typed texts in typed mode, keeping the voice purpose where there is no typed one", () => {
    const [email, , reply] = MAIL_COMMANDS.english;
    const { rerender } = render(<MailCommandCard def={email!} mode="typed" />);
    expect(screen.getByTestId("mail-card-purpose").textContent).toBe("Stages an empty draft.");
    expect(screen.getByTestId("mail-card-example").textContent).toBe("Right Alt → “email” → Right Alt");
    expect(screen.getByTestId("mail-card-result").textContent).toContain("Only the command is typed");
    rerender(<MailCommandCard def={reply!} mode="typed" />);
    expect(screen.getByTestId("mail-card-purpose").textContent).toBe("Drafts a reply to a highlighted email.");
    rerender(<MailCommandCard def={email!} mode="voice" />);
    expect(screen.getByTestId("mail-card-purpose").textContent).toBe(
      "Stages an empty draft, or a draft with your dictation used exactly as said.",
    );
  });

  it("keeps a help card collapsed across visits and forgets the flag when expanded", () => {
    const def = MAIL_COMMANDS.spanish[3]!;
    const key = `tavlo:banner-collapsed:mail-card-${def.command}`;
    const view = render(<MailCommandCard def={def} mode="voice" />);
    const card = () => document.querySelector(`[data-mail-card="${def.command}"]`)!;
    fireEvent.click(card().querySelector('[role="button"]')!);
    expect(window.localStorage.getItem(key)).toBe("1");
    view.unmount();
    render(<MailCommandCard def={def} mode="voice" />);
    expect(card().getAttribute("data-collapsed")).toBe("true");
    fireEvent.click(card().querySelector('[role="button"]')!);
    expect(window.localStorage.getItem(key)).toBeNull();
  });

  it("has the same five cards in both languages, no macOS key named", () => {
    for (const list of [MAIL_COMMANDS.english, MAIL_COMMANDS.spanish]) {
      expect(list.map((d) => d.channel ?? "mail")).toEqual(["mail", "mail", "mail", "whatsapp", "whatsapp"]);
      for (const d of list) expect(JSON.stringify(d)).not.toMatch(/⌥|Option|Opción/);
    }
  });
});

// The notes, dictionary, snippets and mail pages in Chromium against the real headless `tavlo`
// with a real keyring: the notes editor's autosave as the user types, a note removed in the
// core while it is open, copying through the page's clipboard, entries that survive a reload,
// the signature saved into the settings, and a contact added on the mail page that the
// overlay's e-mail card then resolves (the command typed on a private X server). Screenshots
// of the four pages in English and Spanish.
//
// TAVLO_EXE, TAVLO_UI_DIST, CHROMIUM as for the other browser suites; TAVLO_UI_SCREENSHOTS is
// where the screenshots go.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openOverlay, openPage, startApp, stopLeftoverApps } from "./headless-app.mjs";
import { sleep, typeCommand, waitFor } from "./waiting.mjs";
import { startXvfb } from "./xvfb.mjs";
import { startKeyring } from "./keyring.mjs";
import { fullPageScreenshot as screenshot } from "./screenshots.mjs";

const exe = process.env.TAVLO_EXE;
assert.ok(exe && process.env.TAVLO_UI_DIST, "TAVLO_EXE and TAVLO_UI_DIST must be set");

let browser;
let keyring;
let xvfb;
let english;
let spanish;

async function ready(app) {
  const current = await waitFor(async () => {
    const reply = await app.invoke("get_settings");
    return reply.status === "ok" ? reply.value : null;
  }, "the core");
  const saved = await app.invoke("set_settings", { settings: { ...current, onboarding_completed: true, language_chosen: true } });
  assert.equal(saved.status, "ok");
}

before(async () => {
  [browser, keyring, xvfb] = await Promise.all([launchBrowser(), startKeyring(), startXvfb()]);
  // One after the other: the first makes the data key that the second then finds.
  english = await startApp({ exe, language: "en", bus: keyring.address, env: { DISPLAY: xvfb.display } });
  await ready(english);
  spanish = await startApp({ exe, language: "es", bus: keyring.address });
  await ready(spanish);
});

after(async () => {
  await browser?.close();
  for (const app of [english, spanish]) {
    if (!app) continue;
    const end = await app.stop();
    assert.deepEqual(end, { code: 0, signal: null }, app.stderr());
  }
  await stopLeftoverApps();
  keyring?.stop();
  xvfb?.stop();
});

// The hub of `app` on page `key`, with the page's clipboard allowed.
async function openHub(app, key) {
  const opened = await openPage(browser, app, "main", "/", { width: 1200, height: 820 });
  await opened.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.base });
  await opened.page.getByTestId("hub-layout").waitFor();
  await goTo(opened.page, key);
  return opened;
}

async function goTo(page, key) {
  await page.locator(`button[data-page="${key}"]`).click();
  await page.locator(`[data-page-shown="${key}"]`).waitFor();
}

const notesOf = async (app) => (await app.invoke("get_notes")).value;
const saveState = (page) => page.getByTestId("save-state");

describe("the notes page", () => {
  it("shows Saving… then Saved while typing, and keeps what was typed 300 ms before leaving", async () => {
    const { page, context, failures } = await openHub(english, "notes");
    await page.getByRole("button", { name: "New note" }).first().click();
    const area = page.getByPlaceholder("Start typing, or hold your key and dictate…");
    await area.waitFor();
    // The new note's text area has the focus: typing goes straight in.
    await page.keyboard.type("Milk, eggs and bread");
    assert.equal(await saveState(page).textContent(), "Saving…");
    await page.locator('[data-testid="save-state"][data-state="saved"]').waitFor();
    assert.equal(await saveState(page).textContent(), "Saved");
    const [made] = (await notesOf(english)).filter((n) => n.text === "Milk, eggs and bread");
    assert.ok(made, JSON.stringify(await notesOf(english)));
    assert.equal(await page.getByTestId("word-count").textContent(), "4 words");

    await page.getByPlaceholder("Title").fill("Shopping");
    await page.getByPlaceholder("Tag").fill("home");
    await area.focus();
    await page.keyboard.type(" and jam");
    await sleep(300);
    await page.locator('button[data-page="tasks"]').click();
    await page.locator('[data-page-shown="tasks"]').waitFor();
    await waitFor(async () => {
      const n = (await notesOf(english)).find((x) => x.id === made.id);
      return n?.text === "Milk, eggs and bread and jam" && n.title === "Shopping" && n.tag === "home";
    }, "the text saved on the way out", 10_000);

    // Back on the page the card shows the saved note.
    await goTo(page, "notes");
    const card = page.locator(`[data-note-id="${made.id}"]`);
    await card.waitFor();
    assert.equal(await card.getByTestId("note-title").textContent(), "Shopping");
    assert.equal(await card.getByTestId("note-tag").textContent(), "home");
    await screenshot(page, "notes-english");
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("marks the text unsaved, never Saved, when the note is removed in the core while open", async () => {
    const note = (await english.invoke("add_note", { text: "to be removed" })).value;
    const { page, context, failures } = await openHub(english, "notes");
    await page.locator(`[data-note-id="${note.id}"]`).click();
    await page.getByTestId("note-editor").waitFor();
    assert.deepEqual(await english.invoke("remove_note", { id: note.id }), { status: "ok", value: true });
    const seen = [];
    await page.exposeFunction("seeState", (s) => seen.push(s));
    await page.evaluate(() => {
      const el = document.querySelector('[data-testid="save-state"]');
      new MutationObserver(() => window.seeState(el.getAttribute("data-state"))).observe(el, { attributes: true });
    });
    await page.getByPlaceholder("Start typing, or hold your key and dictate…").press("End");
    await page.keyboard.type(" but kept here");
    await page.locator('[data-testid="save-state"][data-state="unsaved"]').waitFor();
    assert.equal(await saveState(page).textContent(), "Not saved");
    assert.equal(await page.getByPlaceholder("Start typing, or hold your key and dictate…").inputValue(), "to be removed but kept here");
    assert.ok(!seen.includes("saved"), JSON.stringify(seen));
    await screenshot(page, "notes-unsaved-english");
    // The next change tries again, and is refused again.
    await page.keyboard.type("!");
    await page.locator('[data-testid="save-state"][data-state="saving"]').waitFor();
    await page.locator('[data-testid="save-state"][data-state="unsaved"]').waitFor();
    assert.ok(!(await notesOf(english)).some((n) => n.id === note.id && n.text.includes("kept")));
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("copies a note through the page's clipboard, on a secure origin", async () => {
    const note = (await english.invoke("add_note", { text: "copy this line" })).value;
    const { page, context, failures } = await openHub(english, "notes");
    assert.equal(await page.evaluate(() => window.isSecureContext && typeof navigator.clipboard?.writeText === "function"), true);
    const card = page.locator(`[data-note-id="${note.id}"]`);
    await card.hover();
    await card.getByTitle("Copy").click();
    await waitFor(async () => (await page.evaluate(() => navigator.clipboard.readText())) === "copy this line", "the clipboard");
    // The click stayed with the button.
    assert.equal(await page.getByTestId("note-editor").count(), 0);
    await card.click();
    await page.getByRole("button", { name: "Copy" }).click();
    await page.getByRole("button", { name: "Copied" }).waitFor();
    assert.deepEqual(failures, []);
    await context.close();
  });
});

describe("the dictionary, snippets and mail pages", () => {
  it("saves a dictionary entry's mishearings trimmed, as they read after a reload", async () => {
    const { page, context, failures } = await openHub(english, "dictionary");
    await page.getByRole("button", { name: "Add new entry" }).click();
    await page.getByPlaceholder("e.g. Tavlo").fill("Tavlo");
    const heard = page.getByPlaceholder("e.g. tab low, tablo (comma-separated)");
    await heard.fill(" tablo, ,tavla ");
    await heard.press("Enter");
    await page.getByTestId("edit-form").waitFor({ state: "detached" });
    assert.deepEqual(failures, []);
    // The reload cuts whatever the page had in flight (its event stream, a list being read):
    // requests cut off then are no failure of the page.
    const before = failures.length;
    await page.reload();
    await page.getByTestId("hub-layout").waitFor();
    failures.splice(before, failures.length - before, ...failures.slice(before).filter((f) => !f.startsWith("failed ")));
    await goTo(page, "dictionary");
    const row = page.locator('[data-entry="Tavlo"]');
    await row.waitFor();
    assert.equal(await row.getByTestId("mishears").textContent(), "tablo, tavla");
    assert.deepEqual((await english.invoke("get_dictionary")).value.find((e) => e.correct === "Tavlo"), {
      correct: "Tavlo",
      mishears: ["tablo", "tavla"],
      auto: false,
    });
    await screenshot(page, "dictionary-english");
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("adds a snippet from the form and edits it from its card", async () => {
    const { page, context, failures } = await openHub(english, "snippets");
    await page.getByRole("button", { name: "Add snippet" }).click();
    await page.getByPlaceholder("e.g. my email").fill("my sign off");
    const area = page.locator("textarea");
    await area.fill("Best,\nAnna");
    await area.press("Control+Enter");
    const card = page.locator('[data-snippet="my sign off"]');
    await card.waitFor();
    await card.click();
    await page.getByPlaceholder("e.g. my email").fill("my signature");
    await page.getByRole("button", { name: "Save changes" }).click();
    await page.locator('[data-snippet="my signature"]').waitFor();
    assert.deepEqual((await english.invoke("get_snippets")).value, [{ trigger: "my signature", expansion: "Best,\nAnna" }]);
    await screenshot(page, "snippets-english");
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("saves the e-mail greeting into the settings, and a contact the overlay's e-mail card resolves", async () => {
    const { page, context, failures } = await openHub(english, "mail");
    await page.getByTestId("signature-section").click();
    const greeting = page.getByPlaceholder("Hi", { exact: true });
    await greeting.fill("  Hello there ");
    await greeting.press("Enter");
    await waitFor(async () => (await english.invoke("get_settings")).value.email_greeting === "Hello there", "the greeting");
    assert.equal(await greeting.inputValue(), "Hello there");

    await page.getByRole("button", { name: "Add contact" }).click();
    await page.getByPlaceholder("e.g. Anna Smith").fill("Ana Lopez");
    await page.getByPlaceholder("anna@example.com").fill("ana@");
    await page.getByText("That doesn't look like an e-mail address.").waitFor();
    await page.getByPlaceholder("anna@example.com").fill("ana@example.com");
    await page.getByPlaceholder("+1 555 0100").fill("+34 600 123 456");
    await page.getByPlaceholder("+1 555 0100").press("Enter");
    const card = page.locator('[data-contact="Ana Lopez"]');
    await card.waitFor();
    assert.equal(await card.getByTestId("contact-avatar").textContent(), "AL");
    assert.equal(await card.getByTestId("contact-avatar").getAttribute("data-colour"), "#F45FA8");
    await screenshot(page, "mail-english");
    assert.deepEqual(failures, []);

    // The overlay, and a typed "email to" that names the contact.
    const overlay = await openOverlay(browser, english);
    await typeCommand(english, "kobu email to ana lopez");
    await overlay.page.locator('[data-testid="pill"][data-card="email"]').waitFor();
    await overlay.page.getByText("To Ana Lopez").waitFor();
    const to = overlay.page.getByPlaceholder("name or email, comma-separated for more…");
    assert.equal(await to.inputValue(), "ana@example.com");
    // The card also resolves the name typed into its To field against the same contact.
    await to.fill("ana");
    const resolved = overlay.page.getByTestId("resolved-contact");
    await resolved.waitFor();
    assert.match(await resolved.textContent(), /Ana Lopez.*ana@example\.com/);
    assert.ok((await english.invoke("discard_pending_email", {}, "kobu_bar")).value);
    assert.deepEqual(overlay.failures, []);
    await overlay.context.close();
    await context.close();
  });
});

describe("in Spanish", () => {
  it("shows the four pages with the Spanish texts", async () => {
    await spanish.invoke("add_note", { text: "Comprar flores para el domingo" });
    await spanish.invoke("add_dictionary_entry", { correct: "Tavlo", mishears: ["tablo"] });
    await spanish.invoke("add_snippet", { trigger: "mi dirección", expansion: "Calle Mayor 1\nMadrid" });
    await spanish.invoke("add_contact", { name: "Ana López", email: "ana@example.com", phone: null });
    const { page, context, failures } = await openHub(spanish, "notes");
    await page.getByRole("button", { name: "Nueva nota" }).first().waitFor();
    await page.locator("[data-note-id]").first().waitFor();
    await screenshot(page, "notes-spanish");
    await page.locator("[data-note-id]").first().click();
    await page.getByTestId("note-editor").waitFor();
    await screenshot(page, "notes-editor-spanish");
    await goTo(page, "dictionary");
    await page.locator('[data-entry="Tavlo"]').waitFor();
    await screenshot(page, "dictionary-spanish");
    await goTo(page, "snippets");
    await page.locator('[data-snippet="mi dirección"]').waitFor();
    await screenshot(page, "snippets-spanish");
    await goTo(page, "mail");
    await page.locator('[data-contact="Ana López"]').waitFor();
    assert.equal(await page.locator('[data-mail-card="kobu correo"]').count(), 1);
    await screenshot(page, "mail-spanish");
    assert.deepEqual(failures, []);
    await context.close();
  });
});

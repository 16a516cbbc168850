// Picked files the core refuses, and what the pages then say, in Chromium against the real
// headless `tavlo` on a private X server (the quick entry opens on its key), with a real
// keyring: a CSV file larger than any pick and a pipe on the templates tab's bulk dialog (the
// table as the user left it while the chooser was open), a pipe picked as a document or a
// template, and a pipe picked for the quick entry. The core's dialogs answer from a folder this
// test writes. In English and Spanish, with screenshots.
//
// TAVLO_EXE, TAVLO_UI_DIST, CHROMIUM as for the other browser suites; TAVLO_UI_SCREENSHOTS is
// where the screenshots go.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, openOverlay, openPage, startApp, stopLeftoverApps } from "./headless-app.mjs";
import { count, sleep, waitFor, xdotool } from "./waiting.mjs";
import { startXvfb } from "./xvfb.mjs";
import { startKeyring } from "./keyring.mjs";
import { dialogFolder } from "./dialog-folder.mjs";
import { screenshot } from "./screenshots.mjs";

const exe = process.env.TAVLO_EXE;
assert.ok(exe && process.env.TAVLO_UI_DIST, "TAVLO_EXE and TAVLO_UI_DIST must be set");

// The largest file a pick takes.
const MAX_PICK = 256 * 1024 * 1024;

const LANGUAGES = [
  {
    name: "english",
    language: "en",
    t: {
      templates: "Templates",
      addDocument: "Add document",
      addTemplate: "Add template",
      generate: "Generate",
      many: "Generate many",
      importCsv: "Import CSV",
      addRow: "Add row",
      csvTooLarge: "That CSV file is too large to import.",
      placeholder: "Ask Kobu Cloud anything…",
      attach: "Attach a screenshot or file",
      file: "Attach file",
      notOrdinary: "That isn't an ordinary file: it may be a pipe, a device or a folder. Pick a document, a picture or a text file.",
      notOrdinaryDocument: "That isn't an ordinary file: it may be a pipe, a device or a folder. Pick a PDF or a picture.",
      notOrdinaryTemplate:
        "That isn't an ordinary file: it may be a pipe, a device or a folder. Pick a Word document (.docx) or a text file.",
      notOrdinaryCsv: "That isn't an ordinary file: it may be a pipe, a device or a folder. Pick a CSV file.",
    },
  },
  {
    name: "spanish",
    language: "es",
    t: {
      templates: "Plantillas",
      addDocument: "Añadir documento",
      addTemplate: "Añadir plantilla",
      generate: "Generar",
      many: "Generar varios",
      importCsv: "Importar CSV",
      addRow: "Añadir fila",
      csvTooLarge: "Ese archivo CSV es demasiado grande para importarlo.",
      placeholder: "Pregúntale algo a Kobu Nube…",
      attach: "Adjuntar una captura de pantalla o archivo",
      file: "Adjuntar archivo",
      notOrdinary:
        "Eso no es un archivo normal: puede ser una tubería, un dispositivo o una carpeta. Elige un documento, una imagen o un archivo de texto.",
      notOrdinaryDocument: "Eso no es un archivo normal: puede ser una tubería, un dispositivo o una carpeta. Elige un PDF o una imagen.",
      notOrdinaryTemplate:
        "Eso no es un archivo normal: puede ser una tubería, un dispositivo o una carpeta. Elige un documento de Word (.docx) o un archivo de texto.",
      notOrdinaryCsv: "Eso no es un archivo normal: puede ser una tubería, un dispositivo o una carpeta. Elige un archivo CSV.",
    },
  },
];

const xs = [];
let browser;
let keyring;
let work;
const sides = {};

// The next answer of the core to `command` reaches the page only once `release` is called, as a
// chooser the user leaves open holds it back: the page can be typed in meanwhile. `answered`
// is the core's answer, once it has given it.
async function holdAnswer(page, command) {
  let release;
  const released = new Promise((r) => (release = r));
  let told;
  const answered = new Promise((r) => (told = r));
  await page.route(
    `**/invoke/${command}`,
    async (route) => {
      const response = await route.fetch({ timeout: 60_000 });
      told(await response.json());
      await released;
      await route.fulfill({ response });
    },
    { times: 1 },
  );
  return { answered, release };
}

// A double tap of the left Super key, the quick entry's toggle, once the core has seen it; a tap
// the key tap missed is made again.
async function toggleQuickEntry(app) {
  await waitFor(() => app.stderr().includes("creating global Fn tap"), "the key tap");
  const toggles = () => count(app.stderr(), "quick entry toggled");
  for (let attempt = 0; attempt < 10; attempt++) {
    const seen = toggles();
    xdotool(app, "key", "--delay", "120", "Super_L", "Super_L");
    if (await waitFor(() => toggles() > seen, "the toggle", 3_000).catch(() => false)) return;
    await sleep(300);
  }
  assert.fail("the quick entry's toggle was never seen");
}

before(async () => {
  xs.push(await startXvfb(), await startXvfb());
  [keyring, browser] = await Promise.all([startKeyring(), launchBrowser()]);
  work = mkdtempSync(join(tmpdir(), "tavlo-refused-"));
  // One after the other: the first makes the data key that the second then finds.
  for (const [i, { name, language }] of LANGUAGES.entries()) {
    const dialogs = dialogFolder();
    const app = await startApp({ exe, language, bus: keyring.address, env: { DISPLAY: xs[i].display, ...dialogs.env } });
    await waitFor(async () => (await app.invoke("get_settings")).status === "ok", "the core");
    const settings = (await app.invoke("get_settings")).value;
    const saved = await app.invoke("set_settings", { settings: { ...settings, onboarding_completed: true, language_chosen: true } });
    assert.equal(saved.status, "ok", JSON.stringify(saved));
    sides[name] = { app, dialogs };
  }
});

after(async () => {
  await stopLeftoverApps();
  await browser?.close();
  for (const side of Object.values(sides)) {
    const end = await side.app.stop();
    assert.deepEqual(end, { code: 0, signal: null }, side.app.stderr());
    rmSync(side.dialogs.dir, { recursive: true, force: true });
  }
  keyring?.stop();
  for (const x of xs) x.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

for (const { name, language, t } of LANGUAGES) {
  describe(`refused picks (${name})`, () => {
    it("says why a CSV file was not imported, and keeps the rows as the user left them while the chooser was open", async () => {
      const { app, dialogs } = sides[name];
      const added = await app.invoke("add_template_from_text", { name: "Letter", content: "Dear {{name}} of {{city}}" });
      assert.equal(added.value?.outcome, "Success", JSON.stringify(added));
      const { page, context, failures } = await openPage(browser, app, "main", "/");
      await page.locator('button[data-page="documents"]').click();
      await page.locator('[data-page-shown="documents"]').waitFor();
      await page.getByRole("radio", { name: t.templates }).click();
      await page.getByTestId("templates-tab").waitFor();
      await page.locator("[data-template-id]").getByRole("button", { name: t.generate, exact: true }).click();
      await page.getByRole("button", { name: t.many }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByLabel("name 1", { exact: true }).fill("Ann");

      // Sparse: only its size is ever looked at.
      const huge = join(work, `people-${language}.csv`);
      writeFileSync(huge, "name,city\nBo,Lima\n");
      truncateSync(huge, MAX_PICK + 1);
      dialogs.answer(huge);
      let held = await holdAnswer(page, "import_bulk_csv");
      await page.getByRole("button", { name: t.importCsv }).click();
      assert.deepEqual(await held.answered, { status: "ok", value: { failure: "TooLarge" } });
      await dialog.getByLabel("city 1", { exact: true }).fill("Lima");
      held.release();
      const failure = page.getByTestId("csv-failure");
      await failure.waitFor();
      assert.equal(await failure.textContent(), t.csvTooLarge);
      assert.equal(await page.locator("[data-row]").count(), 1);
      assert.equal(await dialog.getByLabel("name 1", { exact: true }).inputValue(), "Ann");
      assert.equal(await dialog.getByLabel("city 1", { exact: true }).inputValue(), "Lima", "typed while the chooser was open");
      await screenshot(dialog, `refused-csv-too-large-${name}`);

      // A pipe: the earlier refusal goes as the pick begins, and the new one says what it is.
      const pipe = join(work, `people-${language}-pipe.csv`);
      execFileSync("mkfifo", [pipe]);
      dialogs.answer(pipe);
      held = await holdAnswer(page, "import_bulk_csv");
      await page.getByRole("button", { name: t.importCsv }).click();
      assert.deepEqual(await held.answered, { status: "ok", value: { failure: "NotOrdinaryFile" } });
      assert.equal(await failure.count(), 0, "the last refusal is still shown");
      await dialog.getByRole("button", { name: t.addRow }).click();
      await dialog.getByLabel("name 2", { exact: true }).fill("Bo");
      held.release();
      await failure.filter({ hasText: t.notOrdinaryCsv }).waitFor();
      assert.equal(await failure.textContent(), t.notOrdinaryCsv);
      assert.equal(await page.locator("[data-row]").count(), 2);
      assert.equal(await dialog.getByLabel("city 1", { exact: true }).inputValue(), "Lima");
      assert.equal(await dialog.getByLabel("name 2", { exact: true }).inputValue(), "Bo");
      await screenshot(dialog, `refused-csv-pipe-${name}`);

      // A file that comes in takes the failure away.
      const small = join(work, `few-${language}.csv`);
      writeFileSync(small, "name,city\nBo,Lima\n");
      dialogs.answer(small);
      await page.getByRole("button", { name: t.importCsv }).click();
      await waitFor(async () => (await dialog.getByLabel("city 1", { exact: true }).inputValue()) === "Lima", "the imported row");
      assert.equal(await failure.count(), 0);
      assert.deepEqual(failures, []);
      await context.close();
    });

    it("says that a pipe picked as a document or a template is no ordinary file", async () => {
      const { app, dialogs } = sides[name];
      const { page, context, failures } = await openPage(browser, app, "main", "/");
      await page.locator('button[data-page="documents"]').click();
      await page.locator('[data-page-shown="documents"]').waitFor();
      for (const [tab, add, shown, file, said] of [
        [null, t.addDocument, "add-document-failure", `scan-${language}.pdf`, t.notOrdinaryDocument],
        [t.templates, t.addTemplate, "add-template-failure", `letter-${language}.txt`, t.notOrdinaryTemplate],
      ]) {
        if (tab) await page.getByRole("radio", { name: tab }).click();
        const pipe = join(work, file);
        execFileSync("mkfifo", [pipe]);
        dialogs.answer(pipe);
        const replied = page.waitForResponse((r) => new URL(r.url()).pathname.startsWith("/invoke/add_"), { timeout: 60_000 });
        await page.getByRole("button", { name: add, exact: true }).click();
        assert.deepEqual(await (await replied).json(), { status: "ok", value: { outcome: "Failed", value: "NotOrdinaryFile" } });
        const failure = page.getByTestId(shown);
        await failure.waitFor();
        assert.equal(await failure.textContent(), said);
        await screenshot(page, `refused-pipe-${shown}-${name}`);
        // A cancelled pick leaves nothing said.
        dialogs.answer("");
        const cancelled = page.waitForResponse((r) => new URL(r.url()).pathname.startsWith("/invoke/add_"), { timeout: 60_000 });
        await page.getByRole("button", { name: add, exact: true }).click();
        assert.deepEqual(await (await cancelled).json(), { status: "ok", value: { outcome: "Cancelled" } });
        await failure.waitFor({ state: "detached" });
      }
      assert.deepEqual(failures, []);
      await context.close();
    });

    it("says that a pipe picked for the quick entry is no ordinary file", async () => {
      const { app, dialogs } = sides[name];
      const { page, context, failures } = await openOverlay(browser, app);
      await toggleQuickEntry(app);
      await page.getByPlaceholder(t.placeholder).waitFor();
      const pipe = join(work, `notes-${language}.txt`);
      execFileSync("mkfifo", [pipe]);
      dialogs.answer(pipe);
      const replied = page.waitForResponse((r) => new URL(r.url()).pathname === "/invoke/pick_cloud_quick_entry_file", {
        timeout: 60_000,
      });
      await page.getByRole("button", { name: t.attach }).click();
      await page.getByRole("menuitem", { name: t.file }).click();
      assert.deepEqual(await (await replied).json(), { status: "error", error: "not_ordinary_file" });
      await page.getByTestId("quick-entry-error").filter({ hasText: t.notOrdinary }).waitFor();
      assert.equal(await page.getByTestId("attachment-chip").count(), 0);
      await screenshot(page, `refused-pipe-quick-entry-${name}`);
      assert.deepEqual(failures, []);
      await context.close();
    });
  });
}

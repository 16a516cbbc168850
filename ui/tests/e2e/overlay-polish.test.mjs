// The overlay page in Chromium against the real headless `tavlo` on a private X server, where a
// user trips most easily: the quick entry's chip held to the core's attachment slot (file
// picks answered from a folder, the real capture tool cancelled with a right click, the
// provider a loopback stand-in whose requests show what went out), the quick entry's toggle
// over a staged card and over a due reminder, and the pull-up list's rows, which fit without a
// scroll bar up to the ten it measures. Screenshots in English and Spanish.
//
// TAVLO_EXE, TAVLO_UI_DIST, CHROMIUM as for the other browser suites; TAVLO_UI_SCREENSHOTS is
// where the screenshots go.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { dataDirOf, launchBrowser, openOverlay, startApp, stopLeftoverApps } from "./headless-app.mjs";
import { count, sleep, typeCommand, waitFor, xdotool } from "./waiting.mjs";
import { startXvfb } from "./xvfb.mjs";
import { geminiAnswer, startCloudProvider } from "./cloud-provider.mjs";
import { startKeyring } from "./keyring.mjs";
import { dialogFolder } from "./dialog-folder.mjs";
import { screenshot } from "./screenshots.mjs";

const exe = process.env.TAVLO_EXE;
assert.ok(exe && process.env.TAVLO_UI_DIST, "TAVLO_EXE and TAVLO_UI_DIST must be set");

const xs = [];
let browser;
let keyring;
let provider;
let work;
let english;
let spanish;

// Ten dictations in the history, written before the start as the store's plain file, so
// "kobu history" has rows to list: short ones, one that wraps and one of three lines.
function seedHistory(root) {
  const data = dataDirOf(root);
  mkdirSync(data, { recursive: true });
  const texts = [
    "Call the plumber about the kitchen sink",
    "Buy oat milk",
    "The meeting moved to Thursday at three, so the slides need to be ready by Wednesday evening",
    "Lunch with Ana",
    "First line\nsecond line\nthird line",
    "Pick up the dry cleaning",
    "Send the invoice",
    "Book the dentist",
    "Water the plants",
    "Renew the passport",
  ];
  const sessions = texts.map((text, i) => ({
    ts_unix: Math.floor(Date.now() / 1000) - 3600 * (i + 1),
    words: text.split(/\s+/).length,
    duration_ms: 1500,
    chars: text.length,
    text,
    app: null,
    tag: null,
    transform: null,
    clip: false,
    cloud_instruction: null,
  }));
  writeFileSync(join(data, "stats.json"), JSON.stringify({ sessions }));
}

const card = (page, kind) => page.locator(`[data-testid="pill"][data-card="${kind}"]`);

// A double tap of the left Super key, the quick entry's toggle, once the core has seen it; a tap
// the key tap missed is made again.
const toggles = (app) => count(app.stderr(), "quick entry toggled");
async function toggleQuickEntry(app) {
  await waitFor(() => app.stderr().includes("creating global Fn tap"), "the key tap");
  for (let attempt = 0; attempt < 10; attempt++) {
    const before = toggles(app);
    xdotool(app, "key", "--delay", "120", "Super_L", "Super_L");
    if (await waitFor(() => toggles(app) > before, "the toggle", 3_000).catch(() => false)) return;
    await sleep(300);
  }
  assert.fail("the quick entry's toggle was never seen");
}

before(async () => {
  xs.push(await startXvfb(), await startXvfb());
  [keyring, browser, provider] = await Promise.all([startKeyring(), launchBrowser(), startCloudProvider()]);
  work = mkdtempSync(join(tmpdir(), "tavlo-polish-"));
  english = { dialogs: dialogFolder(), root: mkdtempSync(join(tmpdir(), "tavlo-ui-")) };
  spanish = { dialogs: dialogFolder(), root: mkdtempSync(join(tmpdir(), "tavlo-ui-")) };
  seedHistory(english.root);
  seedHistory(spanish.root);
  // One after the other: the first makes the data key that the second then finds.
  for (const [side, language, x] of [[english, "en", xs[0]], [spanish, "es", xs[1]]]) {
    const app = await startApp({
      exe,
      language,
      root: side.root,
      bus: keyring.address,
      env: { DISPLAY: x.display, ...provider.env, ...side.dialogs.env },
    });
    side.app = app;
    await waitFor(async () => (await app.invoke("get_settings")).status === "ok", "the core");
    assert.equal((await app.invoke("set_cloud_key", { provider: "gemini", key: "AIza-test-key-abcd" })).status, "ok");
  }
});

after(async () => {
  await stopLeftoverApps();
  await browser?.close();
  for (const side of [english, spanish]) {
    if (!side?.app) continue;
    const end = await side.app.stop();
    assert.deepEqual(end, { code: 0, signal: null }, side.app.stderr());
    rmSync(side.dialogs.dir, { recursive: true, force: true });
  }
  provider?.stop();
  keyring?.stop();
  for (const x of xs) x.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe("the quick entry's chip and the core's slot", () => {
  for (const [name, language, t] of [
    [
      "english",
      "en",
      {
        placeholder: "Ask Kobu Cloud anything…",
        attach: "Attach a screenshot or file",
        file: "Attach file",
        shot: "Take screenshot",
        unsupported: "This provider can't accept that kind of file. Try another provider, or attach it as text.",
      },
    ],
    [
      "spanish",
      "es",
      {
        placeholder: "Pregúntale algo a Kobu Nube…",
        attach: "Adjuntar una captura de pantalla o archivo",
        file: "Adjuntar archivo",
        shot: "Capturar pantalla",
        unsupported: "Este proveedor no acepta ese tipo de archivo. Prueba con otro proveedor, o adjúntalo como texto.",
      },
    ],
  ]) {
    it(`keeps the chip on what the core holds through a cancelled capture, a cancelled pick and a failed one (${name})`, async () => {
      const side = language === "en" ? english : spanish;
      const { page, context, failures } = await openOverlay(browser, side.app);
      const input = page.getByPlaceholder(t.placeholder);
      await toggleQuickEntry(side.app);
      await input.waitFor();
      const chip = page.getByTestId("attachment-chip");
      // The menu's item, then the command's whole reply (an asynchronous command's head comes
      // first, its body once it has answered): the chip may change only after it.
      const menuItem = async (label, command) => {
        const replied = page.waitForResponse((r) => new URL(r.url()).pathname === `/invoke/${command}`, { timeout: 60_000 });
        await page.getByRole("button", { name: t.attach }).click();
        await page.getByRole("menuitem", { name: label }).click();
        return (await replied).json();
      };

      const pdf = join(work, `report-${language}.pdf`);
      writeFileSync(pdf, "%PDF-1.4\n1 0 obj <<>> endobj\n%%EOF\n");
      side.dialogs.answer(pdf);
      await menuItem(t.file, "pick_cloud_quick_entry_file");
      await chip.filter({ hasText: `report-${language}.pdf` }).waitFor();

      // The menu shows whole: each entry on one line, and its first and last line of pixels
      // reachable, not cut off by the card or the window.
      await page.getByRole("button", { name: t.attach }).click();
      const items = await page.getByRole("menuitem").evaluateAll((all) =>
        all.map((e) => {
          const r = e.getBoundingClientRect();
          const x = r.left + r.width / 2;
          const seen = (y) => e.contains(document.elementFromPoint(x, y));
          return { text: e.textContent, height: r.height, whole: seen(r.top + 1) && seen(r.bottom - 1) };
        }),
      );
      assert.equal(items.length, 2);
      for (const item of items) assert.ok(item.whole && item.height === items[0].height, JSON.stringify(items));
      await screenshot(page, `polish-quick-entry-menu-${name}`);
      await page.getByRole("button", { name: t.attach }).click();

      // The real capture tool, ended by a right click before anything is drawn. The tool reads
      // the button's state once per frame, so a press and its release that reach it in one frame
      // (a click on a busy machine) go unseen: the button is held across several frames instead.
      // Until the tool has the pointer a press lands nowhere, so it is made again until it answers.
      const capture = menuItem(t.shot, "capture_cloud_quick_entry_screenshot");
      let answered = false;
      const settle = () => (answered = true);
      void capture.then(settle, settle);
      while (!answered) {
        xdotool(side.app, "mousedown", "3");
        await sleep(300);
        xdotool(side.app, "mouseup", "3");
        await sleep(200);
      }
      assert.deepEqual(await capture, { status: "ok", value: null });
      assert.equal(await chip.textContent(), `report-${language}.pdf`);

      // A cancelled pick, then a file that is none of the kinds a provider takes.
      side.dialogs.answer("");
      await menuItem(t.file, "pick_cloud_quick_entry_file");
      assert.equal(await chip.textContent(), `report-${language}.pdf`);
      const blob = join(work, `blob-${language}.bin`);
      writeFileSync(blob, Buffer.from([0xff, 0xfe, 0x00, 0x01]));
      side.dialogs.answer(blob);
      await menuItem(t.file, "pick_cloud_quick_entry_file");
      await page.getByTestId("quick-entry-error").filter({ hasText: t.unsupported }).waitFor();
      assert.equal(await chip.textContent(), `report-${language}.pdf`);
      await screenshot(page, `polish-quick-entry-chip-${name}`);

      // The question carries the file the chip shows, and nothing after it.
      provider.script(geminiAnswer("It is an empty report."));
      const before = provider.requests.length;
      await input.fill("What is in it?");
      await input.press("Enter");
      await page.getByTestId("bubble").filter({ hasText: "It is an empty report." }).waitFor({ timeout: 60_000 });
      assert.equal(provider.requests.length, before + 1);
      const sent = provider.requests.at(-1).body;
      assert.ok(sent.includes(readFileSync(pdf).toString("base64")), sent.slice(0, 2000));
      assert.equal(await chip.count(), 0);
      await screenshot(page, `polish-quick-entry-answer-${name}`);
      assert.deepEqual(failures, []);
      await context.close();
    });
  }
});

describe("the quick entry's toggle", () => {
  it("leaves a staged reminder to its card, and opens over a due reminder, which waits under it", async () => {
    const app = english.app;
    const { page, context, replies, failures } = await openOverlay(browser, app);
    const opened = () => replies.filter((r) => r.command === "open_cloud_quick_entry").length;

    await typeCommand(app, "kobu new reminder call the bank in 2 hours");
    await card(page, "reminder").waitFor();
    await toggleQuickEntry(app);
    // The core emits the toggle right after it logs it: a moment for the page to act on it.
    await sleep(1000);
    assert.equal(await card(page, "reminder").count(), 1);
    assert.equal(opened(), 0);
    await page.getByRole("button", { name: "Confirm" }).click();
    await waitFor(async () => (await app.invoke("get_tasks")).value.some((t) => t.text === "call the bank"), "the confirmed reminder");
    await card(page, "pill").waitFor();

    const added = (await app.invoke("add_task", { text: "pay rent" })).value;
    await app.invoke("set_task_due", { id: added.id, dueTs: Math.floor(Date.now() / 1000) - 60 });
    await card(page, "dueReminder").waitFor({ timeout: 40_000 });
    await toggleQuickEntry(app);
    await card(page, "quickEntry").waitFor();
    await screenshot(page, "polish-quick-entry-over-due-reminder-english");
    await toggleQuickEntry(app);
    await card(page, "dueReminder").waitFor();
    await page.getByRole("button", { name: "Dismiss" }).click();
    await card(page, "pill").waitFor();
    assert.deepEqual(failures, []);
    await context.close();
  });
});

describe("the pull-up list", () => {
  // How far the rows reach past their box once the card has grown to its size: the scroll
  // height over the box, and the last row's bottom below it.
  async function shownList(app, page, command) {
    await typeCommand(app, command);
    await card(page, "pullUp").waitFor();
    await waitFor(
      () => page.getByTestId("pill").evaluate((el) => Math.abs(el.getBoundingClientRect().height - parseFloat(el.style.height)) < 0.5),
      "the card at its size",
    );
    await sleep(100);
    return page.getByTestId("pull-up-rows").evaluate((el) => {
      const box = el.getBoundingClientRect();
      const last = el.lastElementChild?.getBoundingClientRect();
      return {
        rows: el.querySelectorAll('[data-testid="pull-up-row"]').length,
        overflow: el.scrollHeight - el.clientHeight,
        cut: last ? Math.max(0, Math.round(last.bottom - box.bottom)) : 0,
      };
    });
  }

  for (const [name, language, t] of [
    ["english", "en", { tasks: "kobu open tasks", reminders: "kobu open reminders", notes: "kobu notes", history: "kobu history", close: "Close" }],
    ["spanish", "es", { tasks: "kobu tareas", reminders: "kobu recordatorios", notes: "kobu notas", history: "kobu historial", close: "Cerrar" }],
  ]) {
    it(`shows every row whole, without a scroll bar, up to the ten it measures (${name})`, async () => {
      const app = (language === "en" ? english : spanish).app;
      const { page, context, failures } = await openOverlay(browser, app);
      const openTasks = async () => (await app.invoke("get_tasks")).value.filter((task) => !task.done);
      const close = async () => {
        await page.getByRole("button", { name: t.close, exact: true }).click();
        await card(page, "pill").waitFor();
      };
      const check = async (command, shot) => {
        const shown = await shownList(app, page, command);
        assert.equal(shown.overflow, 0, `${command}: ${JSON.stringify(shown)}`);
        assert.equal(shown.cut, 0, `${command}: ${JSON.stringify(shown)}`);
        if (shot) await screenshot(page, `polish-${shot}-${name}`);
        await close();
        return shown.rows;
      };

      const week = Math.floor(Date.now() / 1000) + 7 * 86_400;
      for (const total of [3, 4, 10]) {
        for (let i = (await openTasks()).length; i < total; i++) {
          const task = (await app.invoke("add_task", { text: `Task number ${i + 1} for the list` })).value;
          if (i % 2 === 0) await app.invoke("set_task_due", { id: task.id, dueTs: week + i * 3600 });
        }
        assert.equal(await check(t.tasks, total === 4 ? "tasks-4" : total === 10 ? "tasks-10" : null), total);
      }
      assert.ok((await check(t.reminders, "reminders")) >= 5);

      const notes = [
        "Shopping: bread, eggs, oat milk",
        "Ideas for the trip to Lisbon in spring, with the museums we want to see and where to eat",
        "Short",
        "One\ntwo\nthree",
      ];
      for (const text of notes) await app.invoke("add_note", { text });
      assert.equal(await check(t.notes, "notes"), 4);
      assert.equal(await check(t.history, "history"), 10);
      assert.deepEqual(failures, []);
      await context.close();
    });
  }
});

// The home, tasks and reminders pages in Chromium against the real core, with a real keyring
// and real encrypted files: a seeded history in day groups, an edit that survives a reload, a
// search that pulls in every record, copy through the browser's clipboard; a task dragged with
// real pointer events; a reminder set from a task row; the recurring form's Add waiting for a
// text and a time; a weekly reminder across a restart.
// Screenshots of the three pages in English and Spanish.
//
// TAVLO_EXE: the tavlo executable (a test build); TAVLO_UI_DIST: the front end it embeds;
// CHROMIUM: the browser; TAVLO_UI_SCREENSHOTS: where the screenshots go.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { dataDirOf, launchBrowser, openPage, startApp, stopLeftoverApps, stopKeeping } from "./headless-app.mjs";
import { waitFor as until } from "./waiting.mjs";
import { startKeyring } from "./keyring.mjs";
import { fullPageScreenshot as screenshot } from "./screenshots.mjs";

const exe = process.env.TAVLO_EXE;
assert.ok(exe && process.env.TAVLO_UI_DIST, "TAVLO_EXE and TAVLO_UI_DIST must be set");

let browser;
let keyring;

before(async () => {
  [browser, keyring] = await Promise.all([launchBrowser(), startKeyring()]);
});

after(async () => {
  await stopLeftoverApps();
  await browser?.close();
  keyring?.stop();
});

const MIC = { TAVLO_AUDIO_INPUT: "simulated:tone=220,rate=16000" };

// A profile past onboarding, with a keyring; `root` keeps an earlier run's data.
async function start(language, root) {
  const app = await startApp({ exe, language, root, bus: keyring.address, env: MIC });
  const current = (await app.invoke("get_settings")).value;
  if (!current.onboarding_completed) {
    const saved = await app.invoke("set_settings", { settings: { ...current, onboarding_completed: true, language_chosen: true } });
    assert.equal(saved.status, "ok", JSON.stringify(saved));
  }
  return app;
}

async function hub(app, { permissions = [] } = {}) {
  const opened = await openPage(browser, app, "main", "/", { width: 1200, height: 860 });
  if (permissions.length) await opened.context.grantPermissions(permissions, { origin: app.base });
  await opened.page.getByTestId("hub-layout").waitFor();
  return opened;
}

async function goTo(page, key) {
  await page.locator(`button[data-page="${key}"]`).click();
  await page.locator(`[data-page-shown="${key}"]`).waitFor();
}

// A reload ends the page's event stream and any call in flight: what failed before it counts,
// what the reload itself cut off does not.
async function reload(page, failures) {
  assert.deepEqual(failures, []);
  await page.reload();
  failures.length = 0;
}

const tasksOf = async (app) => (await app.invoke("get_tasks")).value;

// A history written as a legacy plain stats file before the first start: the core reads it,
// seals it and serves it. Record #i is i minutes (today), hours (yesterday) or days older.
function seedHistory(root, count) {
  const data = dataDirOf(root);
  mkdirSync(data, { recursive: true });
  const now = Math.floor(Date.now() / 1000);
  const midnight = Math.floor(new Date(new Date().setHours(0, 0, 0, 0)).getTime() / 1000);
  const ts = (i) => {
    if (i < 5) return Math.max(midnight + 5 - i, now - 60 * i - 5);
    if (i < 10) return midnight - 3600 - 60 * i;
    return midnight - 86_400 * (2 + Math.floor(i / 100)) - 60 * i;
  };
  const sessions = [];
  for (let i = count - 1; i >= 0; i--) {
    const text = `Dictation #${i}`;
    sessions.push({ ts_unix: ts(i), words: 2, duration_ms: 1500, chars: text.length, text, app: i % 2 ? "com.apple.mail" : null, tag: null, clip: false });
  }
  sessions.sort((a, b) => a.ts_unix - b.ts_unix);
  writeFileSync(join(data, "stats.json"), JSON.stringify({ sessions }, null, 2), { mode: 0o600 });
}

describe("the home page and its history", () => {
  it("groups a seeded history by day, keeps an edit across a reload, finds #240 of 250 and copies a text", async () => {
    const root = mkdtempSync(join(tmpdir(), "tavlo-pages-"));
    seedHistory(root, 250);
    const app = await start("en", root);
    assert.equal((await app.invoke("get_history", { limit: 1000 })).value.length, 250);
    const { page, context, failures } = await hub(app, { permissions: ["clipboard-read", "clipboard-write"] });
    // The bridge's loopback origin is a secure context, so the clipboard is there.
    assert.equal(await page.evaluate(() => window.isSecureContext && typeof navigator.clipboard?.writeText === "function"), true);

    const labels = page.locator("[data-day-label]");
    await labels.first().waitFor();
    assert.deepEqual((await labels.allTextContents()).slice(0, 2), ["Today", "Yesterday"]);
    await page.getByRole("button", { name: "Load more" }).waitFor();
    await screenshot(page, "home-english");

    // The text of the newest record, edited in place.
    const first = page.locator("[data-history-row]").first();
    await first.getByTestId("history-text").click();
    const area = first.locator('textarea[data-field="text"]');
    await area.fill("Dictation #0, corrected");
    await area.press("Control+Enter");
    await until(async () => (await app.invoke("get_history", { limit: 1 })).value[0]?.text === "Dictation #0, corrected", "the edit");
    await reload(page, failures);
    await page.getByText("Dictation #0, corrected").waitFor();

    // A search while more records exist loads them all first.
    await page.getByPlaceholder("Search your dictations…").fill("#240");
    await until(async () => (await page.locator("[data-history-row]").count()) === 1, "one match");
    assert.equal(await page.getByTestId("history-text").textContent(), "Dictation #240");
    assert.equal(await page.getByRole("button", { name: "Load more" }).count(), 0);

    // Copy goes through the browser's clipboard and shows the check mark.
    const row = page.locator("[data-history-row]").first();
    await row.hover();
    await row.locator('[data-action="copy"]').click();
    await row.locator('[data-action="copy"][data-copied="true"]').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "Dictation #240");
    await row.locator('[data-action="copy"][data-copied="false"]').waitFor();

    assert.deepEqual(failures, []);
    await context.close();
    await app.stop();
  });
});

describe("the tasks page", () => {
  it("puts the first of three tasks last when its grip is dragged 2.5 rows down, also after a reload", async () => {
    const app = await start("en");
    for (const text of ["first", "second", "third"]) assert.equal((await app.invoke("add_task", { text })).status, "ok");
    const { page, context, failures } = await hub(app);
    await goTo(page, "tasks");
    const rows = page.locator("[data-task-row]");
    await until(async () => (await rows.count()) === 3, "three rows");

    const box = await rows.first().boundingBox();
    const grip = await rows.first().locator("[data-grip]").boundingBox();
    const x = grip.x + grip.width / 2;
    const y = grip.y + grip.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let step = 1; step <= 10; step++) await page.mouse.move(x, y + (box.height * 2.5 * step) / 10);
    await screenshot(page, "tasks-dragging-english");
    await page.mouse.up();

    await until(async () => (await tasksOf(app)).map((t) => t.text).join() === "second,third,first", "the stored order");
    await reload(page, failures);
    await goTo(page, "tasks");
    await until(async () => (await page.getByTestId("task-text").allTextContents()).join() === "second,third,first", "the order after a reload");
    assert.deepEqual(failures, []);
    await context.close();
    await app.stop();
  });
});

// Tomorrow at 09:00 local time, as the page computes it.
function tomorrowAtNine() {
  const d = new Date();
  d.setDate(d.getDate() + 1);
  d.setHours(9, 0, 0, 0);
  return Math.floor(d.getTime() / 1000);
}

describe("reminders", () => {
  it("set for tomorrow 09:00 on a task row, read the same on the tasks and the reminders page, in both languages", async () => {
    const root = mkdtempSync(join(tmpdir(), "tavlo-pages-"));
    let app = await start("en", root);
    await app.invoke("add_task", { text: "call the bank" });
    let { page, context, failures } = await hub(app);
    await goTo(page, "tasks");
    const row = page.locator("[data-task-row]").first();
    await row.hover();
    await row.locator('[data-reminder-button="set"]').click();
    const popover = page.getByTestId("reminder-popover");
    assert.equal(await popover.locator('[data-quick-day="0"]').getAttribute("aria-pressed"), "true");
    await popover.locator('[data-quick-day="1"]').click();
    await screenshot(page, "tasks-popover-english");
    await popover.locator('[data-action="save-reminder"]').click();
    await until(async () => (await tasksOf(app))[0].due_ts === tomorrowAtNine(), "the due time");
    await until(async () => (await row.getByTestId("due-label").textContent()) === "Tomorrow at 9:00 am", "the label on the tasks page");
    await screenshot(page, "tasks-english");

    await goTo(page, "reminders");
    const upcoming = page.getByTestId("upcoming-reminders");
    await upcoming.getByText("call the bank").waitFor();
    assert.equal(await upcoming.getByTestId("due-label").textContent(), "Tomorrow at 9:00 am");
    await screenshot(page, "reminders-english");
    assert.deepEqual(failures, []);
    await context.close();
    await stopKeeping(app);

    app = await start("es", root);
    ({ page, context, failures } = await hub(app));
    await goTo(page, "reminders");
    await page.getByTestId("upcoming-reminders").getByText("Mañana a las 9:00 am").waitFor();
    await screenshot(page, "reminders-spanish");
    await goTo(page, "tasks");
    await page.locator("[data-task-row]").getByText("Mañana a las 9:00 am").waitFor();
    await screenshot(page, "tasks-spanish");
    await goTo(page, "home");
    await page.getByTestId("open-tasks-card").waitFor();
    await screenshot(page, "home-spanish");
    assert.deepEqual(failures, []);
    await context.close();
    await app.stop();
  });

  it("the recurring form's Add waits for the text and the time", async () => {
    const app = await start("en");
    const { page, context, failures } = await hub(app);
    await goTo(page, "reminders");
    const form = page.getByTestId("add-recurring-form");
    const add = form.locator('[data-action="add-reminder"]');
    const text = form.locator('[data-field="text"]');
    const time = form.locator('[data-field="time"]');
    assert.ok(await add.isDisabled(), "an empty form");
    await text.fill("water the plants");
    assert.ok(await add.isDisabled(), "a text without a time");
    await time.fill("18:30");
    assert.ok(await add.isEnabled(), "a text and a time");
    await text.fill("   ");
    assert.ok(await add.isDisabled(), "a time with a text of spaces");
    await text.fill("water the plants");
    await add.click();
    await page.getByTestId("recurring-reminders").getByText("water the plants").waitFor();
    assert.equal((await tasksOf(app)).length, 1);
    assert.equal(await time.inputValue(), "");
    assert.ok(await add.isDisabled(), "the emptied form");
    assert.deepEqual(failures, []);
    await context.close();
    await app.stop();
  });

  it("the one-off form's Add waits for the text and the day", async () => {
    const app = await start("en");
    const { page, context, failures } = await hub(app);
    await goTo(page, "reminders");
    const form = page.getByTestId("add-reminder-form");
    const add = form.locator('[data-action="add-reminder"]');
    const text = form.locator('[data-field="text"]');
    const date = form.locator('[data-field="date"]');
    assert.equal(await form.locator('[data-field="time"]').inputValue(), "09:00");
    assert.ok(await add.isDisabled(), "an empty form");
    await text.fill("call mum");
    assert.ok(await add.isDisabled(), "a text without a day");
    await date.fill("2099-05-04");
    assert.ok(await add.isEnabled(), "a text, a day and the time");
    await text.fill("   ");
    assert.ok(await add.isDisabled(), "a day with a text of spaces");
    await text.fill("call mum");
    await add.click();
    await page.getByTestId("upcoming-reminders").getByText("call mum").waitFor();
    const [made] = await tasksOf(app);
    const due = new Date(made.due_ts * 1000);
    assert.deepEqual([due.getFullYear(), due.getMonth(), due.getDate(), due.getHours()], [2099, 4, 4, 9]);
    assert.equal(await date.inputValue(), "");
    assert.ok(await add.isDisabled(), "the emptied form");
    await form.locator('[data-quick-day="1"]').click();
    assert.ok(await add.isDisabled(), "a day without a text");
    assert.deepEqual(failures, []);
    await context.close();
    await app.stop();
  });

  it("a weekly reminder made in the form survives a restart", async () => {
    const root = mkdtempSync(join(tmpdir(), "tavlo-pages-"));
    let app = await start("en", root);
    let { page, context } = await hub(app);
    await goTo(page, "reminders");
    const form = page.getByTestId("add-recurring-form");
    await form.locator('[data-field="text"]').fill("water the plants");
    await form.locator('[data-field="kind"]').selectOption("weekly");
    await form.locator('[data-field="weekday"]').selectOption("5");
    await form.locator('[data-field="time"]').fill("18:30");
    await form.locator('[data-action="add-reminder"]').click();
    const recurring = page.getByTestId("recurring-reminders");
    await recurring.getByText("water the plants").waitFor();
    assert.equal(await recurring.getByTestId("repeats").textContent(), "Repeats every Friday at 6:30 pm");
    const [made] = await tasksOf(app);
    assert.equal(made.recurrence, "weekly");
    const due = new Date(made.due_ts * 1000);
    assert.deepEqual([due.getDay(), due.getHours(), due.getMinutes()], [5, 18, 30]);
    assert.ok(made.due_ts * 1000 > Date.now() && made.due_ts * 1000 <= Date.now() + 7 * 86_400_000);
    await context.close();
    await stopKeeping(app);

    app = await start("en", root);
    ({ page, context } = await hub(app));
    await goTo(page, "reminders");
    await page.getByTestId("recurring-reminders").getByText("water the plants").waitFor();
    assert.equal(await page.getByTestId("recurring-reminders").getByTestId("repeats").textContent(), "Repeats every Friday at 6:30 pm");
    assert.deepEqual(await tasksOf(app), [made]);
    await context.close();
    await app.stop();
  });
});

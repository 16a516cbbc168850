// The hub against the real core in Chromium, with a real keyring and real encrypted files: a
// fresh profile through onboarding (a simulated Accessibility grant, the models fetched from a
// loopback site with their progress) into the layout; every page title in both languages
// across a restart; accent and light theme on both windows, kept across a restart; launch at
// login; a truncated model and its re-download; notes sealed under a foreign key and their
// reset; a failed settings read that saves nothing.
//
// TAVLO_EXE: the tavlo executable (a test build); TAVLO_UI_DIST: the front end it embeds;
// CHROMIUM: the browser; TAVLO_UI_SCREENSHOTS: where the screenshots go.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, readFileSync, rmSync, statSync, truncateSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, openPage, startApp, stopLeftoverApps, stopKeeping } from "./headless-app.mjs";
import { waitFor } from "./waiting.mjs";
import { startKeyring } from "./keyring.mjs";
import { startModelServer } from "./model-server.mjs";
import { fullPageScreenshot as screenshot } from "./screenshots.mjs";

const exe = process.env.TAVLO_EXE;
assert.ok(exe && process.env.TAVLO_UI_DIST, "TAVLO_EXE and TAVLO_UI_DIST must be set");

const PAGES_EN = {
  home: "Welcome Back", tasks: "Tasks", reminders: "Reminders", notes: "Notes", documents: "Documents",
  recordings: "Recordings", insights: "Insights", dictionary: "Dictionary", snippets: "Snippets",
  mail: "Mail & WhatsApp", cloud: "Kobu Cloud", settings: "Settings", commands: "Commands",
};
const PAGES_ES = {
  home: "Bienvenido de nuevo", tasks: "Tareas", reminders: "Recordatorios", notes: "Notas", documents: "Documentos",
  recordings: "Grabaciones", insights: "Estadísticas", dictionary: "Diccionario", snippets: "Fragmentos",
  mail: "Correo y WhatsApp", cloud: "Kobu Nube", settings: "Configuración", commands: "Comandos",
};

let browser;
let keyring;
let models;
const MIC = { TAVLO_AUDIO_INPUT: "simulated:tone=220,rate=16000" };

before(async () => {
  [browser, keyring, models] = await Promise.all([launchBrowser(), startKeyring(), startModelServer()]);
});

after(async () => {
  await stopLeftoverApps();
  await browser?.close();
  keyring?.stop();
  models?.stop();
});

const start = (language, root, extra = {}) =>
  startApp({ exe, language, root, bus: keyring.address, env: { ...models.env, ...MIC, ...extra } });

// A minute: these suites wait on downloads and restarts.
const until = (check, what, ms = 60_000) => waitFor(check, what, ms);

const pageTitle = (page) => page.getByTestId("page-title").textContent();

async function titlesOf(page) {
  const seen = {};
  for (const key of Object.keys(PAGES_EN)) {
    await page.locator(`button[data-page="${key}"]`).click();
    await page.locator(`[data-page-shown="${key}"]`).waitFor();
    seen[key] = await pageTitle(page);
  }
  return seen;
}

describe("a fresh profile", () => {
  let root;

  it("goes through onboarding into the layout, with a granted permission and the models' progress", async () => {
    const app = await start("en");
    root = app.root;
    // A simulated Accessibility grant: the core's own answer, with Accessibility off until
    // the user presses its grant button.
    let granted = false;
    const { page, context, failures } = await openPage(browser, app, "main", "/");
    await page.route("**/invoke/get_status", async (route) => {
      const response = await route.fetch();
      const real = await response.json();
      assert.equal(real.status, "ok");
      await route.fulfill({ response, json: { status: "ok", value: { ...real.value, accessibility: granted } } });
    });
    await page.route("**/invoke/request_accessibility", async (route) => {
      granted = true;
      await route.continue();
    });

    await page.getByTestId("language-step").waitFor();
    await screenshot(page, "onboarding-language-english");
    await page.getByRole("button", { name: "Confirm" }).click();
    await page.getByTestId("permissions-step").waitFor();
    assert.equal(await page.getByTestId("step-label").textContent(), "Step 2 of 3");
    assert.equal(await page.locator('[data-permission-row="microphone"]').getAttribute("data-locked"), "true");
    assert.ok(await page.locator('[data-permission-row="microphone"] button').isDisabled());
    assert.equal(await page.getByTestId("enter-button").textContent(), "Grant the required permissions to continue");
    await screenshot(page, "onboarding-permissions-english");

    await page.locator('[data-permission-row="accessibility"] button').click();
    await page.locator('[data-permission-row="microphone"][data-locked="false"]').waitFor();
    await until(async () => (await page.getByTestId("step-label").textContent()) === "Step 3 of 3", "step 3");

    // The downloads are held half-way: the models box shows their progress.
    await page.getByTestId("models-box").waitFor();
    await page.getByTestId("model-progress").first().waitFor();
    assert.match(await page.getByTestId("model-progress").first().textContent(), /^\d+(KB|MB) \/ 3MB$/);
    assert.equal(await page.getByTestId("enter-button").textContent(), "Downloading models…");
    assert.ok(await page.getByTestId("enter-button").isDisabled());
    await screenshot(page, "onboarding-downloading-english");

    models.release();
    await page.getByRole("button", { name: "Enter Tavlo" }).waitFor({ timeout: 60_000 });
    await page.getByRole("button", { name: "Enter Tavlo" }).click();
    await page.getByTestId("hub-layout").waitFor();
    await until(async () => (await app.invoke("get_settings")).value.onboarding_completed === true, "the saved flag");
    assert.deepEqual(await titlesOf(page), PAGES_EN);
    assert.deepEqual(failures, []);
    await context.close();
    await stopKeeping(app);
  });

  it("shows every page title in Spanish after a restart in Spanish", async () => {
    const app = await start("es", root);
    const { page, context, failures } = await openPage(browser, app, "main", "/");
    await page.getByTestId("hub-layout").waitFor();
    assert.deepEqual(await titlesOf(page), PAGES_ES);
    await page.locator('button[data-page="settings"]').click();
    await screenshot(page, "settings-spanish");
    assert.deepEqual(failures, []);
    await context.close();
    await stopKeeping(app);
  });

  it("recolours both windows with an accent and the light theme, kept across a restart; turns launch at login on and off", async () => {
    let app = await start("en", root);
    const hub = await openPage(browser, app, "main", "/");
    const overlay = await openPage(browser, app, "kobu_bar", "/overlay", { width: 360, height: 200 });
    await overlay.eventStream;
    await hub.page.locator('button[data-page="settings"]').click();
    await hub.page.locator('button[data-accent="coral"]').click();
    await hub.page.locator('button[data-theme-option="light"]').click();
    const rootStyle = (p, name) => p.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);
    assert.equal(await rootStyle(hub.page, "--tavlo-accent"), "#FF8B66");
    assert.equal(await rootStyle(hub.page, "--tavlo-page-bg"), "#FFFFFF");
    await overlay.page.locator('[data-accent="coral"]').waitFor();
    await screenshot(hub.page, "settings-light-coral-english");

    const autostart = join(app.home, ".config", "autostart", "com.tavlo.tavlo.desktop");
    const onOff = (v) => hub.page.locator(`[data-testid="autostart"] button[data-value="${v}"]`);
    await onOff("off").waitFor();
    await onOff("on").click();
    await until(() => existsSync(autostart), "the autostart file");
    assert.match(readFileSync(autostart, "utf8"), /^Exec=/m);
    await onOff("off").click();
    await until(() => !existsSync(autostart), "the autostart file to go");

    await hub.context.close();
    await overlay.context.close();
    await stopKeeping(app);

    app = await start("en", root);
    const again = await openPage(browser, app, "main", "/");
    await again.page.getByTestId("hub-layout").waitFor();
    await until(async () => (await rootStyle(again.page, "--tavlo-accent")) === "#FF8B66", "the kept accent");
    assert.equal(await rootStyle(again.page, "--tavlo-page-bg"), "#FFFFFF");
    const overlayAgain = await openPage(browser, app, "kobu_bar", "/overlay", { width: 360, height: 200 });
    await overlayAgain.page.locator('[data-accent="coral"]').waitFor();
    await again.context.close();
    await overlayAgain.context.close();
    await stopKeeping(app);
  });

  it("shows a truncated model as corrupted until it is downloaded again", async () => {
    const app0 = await start("en", root);
    const file = join(app0.dataDir, "models", "qwen3-0.6b-instruct-q4_k_m.gguf");
    await stopKeeping(app0);
    truncateSync(file, 1000);

    const app = await start("en", root);
    const { page, context } = await openPage(browser, app, "main", "/");
    const banner = page.locator('[data-banner="model-corrupted"]');
    await banner.waitFor({ timeout: 60_000 });
    assert.equal(await banner.getAttribute("data-tone"), "caution");
    assert.match(await banner.textContent(), /The cleanup model is damaged/);
    await screenshot(page, "model-corrupted-english");
    await banner.getByRole("button", { name: "Redownload" }).click();
    await banner.waitFor({ state: "detached", timeout: 60_000 });
    // The damaged file goes first and the fresh one arrives with the download: the missing
    // banner shows its progress meanwhile.
    const size = () => (existsSync(file) ? statSync(file).size : -1);
    await until(() => size() === 3_000_000, "the downloaded model");
    await page.locator('[data-banner="model-missing"]').waitFor({ state: "detached", timeout: 60_000 });
    await page.locator('[data-banner="model-corrupted"]').waitFor({ state: "detached" });
    await context.close();
    await stopKeeping(app);
  });

  it("saves nothing after a failed settings read: settings.json stays byte-identical", async () => {
    const app = await start("en", root);
    const file = join(app.dataDir, "settings.json");
    const before = readFileSync(file);
    const { page, context } = await openPage(browser, app, "main", "/");
    const sent = [];
    await page.route("**/invoke/get_settings", (route) => route.fulfill({ json: { status: "error", error: "busy" } }));
    await page.route("**/invoke/set_settings", async (route) => {
      sent.push(route.request().postData());
      await route.continue();
    });
    await page.reload();
    // The defaults say onboarding; confirming and entering would save them over the file.
    await page.getByTestId("language-step").waitFor();
    await page.locator('[data-banner="settings-read"]').waitFor();
    await screenshot(page, "settings-read-failed-english");
    await page.getByRole("button", { name: "Confirm" }).click();
    await page.getByTestId("permissions-step").waitFor();
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(sent, []);
    assert.deepEqual(readFileSync(file), before);
    await context.close();
    await stopKeeping(app);
  });
});

describe("notes sealed under another key", () => {
  it("show the storage banner naming Notes, and Reset makes them writable", async () => {
    const otherKeyring = await startKeyring();
    const mine = await start("en");
    try {
      const done = (await mine.invoke("get_settings")).value;
      assert.equal((await mine.invoke("set_settings", { settings: { ...done, onboarding_completed: true } })).status, "ok");
      await stopKeeping(mine);

      // A note written by another installation, under its own key.
      const other = await startApp({ exe, language: "en", bus: otherKeyring.address, env: MIC });
      assert.equal((await other.invoke("add_note", { text: "sealed elsewhere" })).status, "ok");
      const sealed = join(other.dataDir, "canvas.json");
      await until(() => existsSync(sealed), "the other notes file");
      await other.stop({ keep: true });
      copyFileSync(sealed, join(mine.dataDir, "canvas.json"));
      rmSync(other.root, { recursive: true, force: true });

      const app = await start("en", mine.root);
      const issues = (await app.invoke("get_storage_issues")).value;
      assert.ok(issues.some((i) => i.store === "notes" && i.locked), JSON.stringify(issues));
      const { page, context } = await openPage(browser, app, "main", "/");
      const banner = page.locator('[data-banner="storage"]');
      await banner.waitFor();
      assert.match(await banner.getByTestId("storage-text").textContent(), /accessing data in Notes\./);
      await screenshot(page, "storage-notes-english");
      const row = banner.locator('[data-reset-row="notes"]');
      await row.getByRole("button", { name: "Reset" }).click();
      await row.getByRole("button", { name: "Yes, reset it" }).click();
      await banner.waitFor({ state: "detached" });
      assert.equal((await app.invoke("add_note", { text: "mine again" })).status, "ok");
      const notes = (await app.invoke("get_notes")).value;
      assert.deepEqual(notes.map((n) => n.text), ["mine again"]);
      assert.deepEqual((await app.invoke("get_storage_issues")).value, []);
      await context.close();
      await app.stop();
    } finally {
      otherKeyring.stop();
    }
  });
});

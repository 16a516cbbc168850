// The microphone on a machine without an input device, in Chromium against the real headless
// core (a simulated input host with no device, a real keyring, the models from a loopback
// site): onboarding lets the user in once Accessibility and the models are there, and the
// microphone's row, the settings page's row and the permission banner open the sound settings
// by starting the program on PATH (a stand-in pavucontrol that writes down its arguments), or
// show the core's text when there is none. Screenshots in English and Spanish.
//
// TAVLO_EXE, TAVLO_UI_DIST, CHROMIUM as for the other browser suites; TAVLO_UI_SCREENSHOTS is
// where the screenshots go.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, openPage, startApp, stopLeftoverApps, stopKeeping } from "./headless-app.mjs";
import { waitFor } from "./waiting.mjs";
import { startKeyring } from "./keyring.mjs";
import { startModelServer } from "./model-server.mjs";
import { fullPageScreenshot as screenshot, screenshot as shoot } from "./screenshots.mjs";

const exe = process.env.TAVLO_EXE;
assert.ok(exe && process.env.TAVLO_UI_DIST, "TAVLO_EXE and TAVLO_UI_DIST must be set");

const NO_DEVICE = { TAVLO_AUDIO_INPUT: "simulated:device=0" };

let browser;
let keyring;
let models;
let bin;

before(async () => {
  [browser, keyring, models] = await Promise.all([launchBrowser(), startKeyring(), startModelServer()]);
  models.release();
  bin = mkdtempSync(join(tmpdir(), "tavlo-sound-settings-"));
});

after(async () => {
  await stopLeftoverApps();
  await browser?.close();
  keyring?.stop();
  models?.stop();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

// A folder for PATH holding a pavucontrol that appends its arguments to `calls`, or nothing.
function programs(name, withMixer) {
  const dir = join(bin, name);
  mkdirSync(dir);
  const calls = join(dir, "calls");
  if (withMixer) {
    const script = join(dir, "pavucontrol");
    writeFileSync(script, `#!/bin/sh\necho "$@" >> '${calls}'\n`);
    chmodSync(script, 0o755);
  }
  return { path: dir, calls: () => (existsSync(calls) ? readFileSync(calls, "utf8").trim().split("\n") : []) };
}

const start = (language, path) =>
  startApp({ exe, language, bus: keyring.address, env: { ...models.env, ...NO_DEVICE, PATH: path } });

// The hub at onboarding's permissions view, Accessibility granted as soon as its button is
// pressed (the core's own answer otherwise: no microphone).
async function onboarding(app, confirm) {
  let granted = false;
  const opened = await openPage(browser, app, "main", "/");
  const { page } = opened;
  await page.route("**/invoke/get_status", async (route) => {
    const response = await route.fetch();
    const real = await response.json();
    await route.fulfill({ response, json: { status: "ok", value: { ...real.value, accessibility: granted } } });
  });
  await page.route("**/invoke/request_accessibility", async (route) => {
    granted = true;
    await route.continue();
  });
  await page.getByTestId("language-step").waitFor();
  await page.getByRole("button", { name: confirm }).click();
  await page.getByTestId("permissions-step").waitFor();
  await page.locator('[data-permission-row="accessibility"] button').click();
  await page.locator('[data-permission-row="microphone"][data-locked="false"]').waitFor();
  return opened;
}

describe("without a microphone", () => {
  it("lets onboarding go on, and every microphone button opens the sound settings (English)", async () => {
    const mixer = programs("with-mixer", true);
    const app = await start("en", mixer.path);
    assert.equal((await app.invoke("get_status")).value.microphone, false);
    const { page, context, failures } = await onboarding(app, "Confirm");

    const row = page.locator('[data-permission-row="microphone"]');
    assert.match(await row.textContent(), /PulseAudio default input/);
    await row.getByRole("button", { name: "Open sound settings" }).click();
    await waitFor(() => mixer.calls().length === 1, "pavucontrol started");
    assert.deepEqual(mixer.calls(), ["--tab=4"]);
    assert.equal(await page.getByTestId("sound-settings-failure").count(), 0);
    // No device is nothing to grant: once the models are there, the user goes in.
    const enter = page.getByRole("button", { name: "Enter Tavlo" });
    await enter.waitFor({ timeout: 60_000 });
    assert.ok(await enter.isEnabled());
    assert.equal(await page.getByTestId("step-label").textContent(), "Step 3 of 3");
    await screenshot(page, "onboarding-no-microphone-english");
    await enter.click();
    await page.getByTestId("hub-layout").waitFor();

    const banner = page.locator('[data-banner="permission"]');
    await banner.waitFor();
    assert.match(await banner.textContent(), /No microphone is found/);
    await banner.getByRole("button", { name: "Open sound settings" }).click();
    await waitFor(() => mixer.calls().length === 2, "pavucontrol started from the banner");

    await page.locator('button[data-page="settings"]').click();
    const line = page.locator('[data-permission="microphone"]');
    await line.scrollIntoViewIfNeeded();
    await line.getByRole("button", { name: "Open sound settings" }).click();
    await waitFor(() => mixer.calls().length === 3, "pavucontrol started from the settings page");
    await screenshot(page, "settings-no-microphone-english");
    assert.deepEqual(failures, []);
    await context.close();
    await stopKeeping(app);
  });

  it("says what to install when no sound settings program is there (Spanish)", async () => {
    const none = programs("without-mixer", false);
    const app = await start("es", none.path);
    const { page, context, failures } = await onboarding(app, "Confirmar");
    const row = page.locator('[data-permission-row="microphone"]');
    await row.getByRole("button", { name: "Abrir ajustes de sonido" }).click();
    const failure = row.getByTestId("sound-settings-failure");
    await failure.waitFor();
    assert.match(await failure.textContent(), /^No se pudieron abrir los ajustes de sonido: .*Instala pavucontrol/);
    await page.getByRole("button", { name: "Entrar en Tavlo" }).waitFor({ timeout: 60_000 });
    await screenshot(page, "onboarding-no-sound-settings-spanish");
    await page.getByRole("button", { name: "Entrar en Tavlo" }).click();
    await page.getByTestId("hub-layout").waitFor();

    const banner = page.locator('[data-banner="permission"]');
    await banner.getByRole("button", { name: "Abrir ajustes de sonido" }).click();
    await banner.getByTestId("sound-settings-failure").waitFor();
    await screenshot(page, "banner-no-sound-settings-spanish");

    await page.locator('button[data-page="settings"]').click();
    const line = page.locator('[data-permission="microphone"]');
    await line.scrollIntoViewIfNeeded();
    await line.getByRole("button", { name: "Abrir ajustes de sonido" }).click();
    await line.getByTestId("sound-settings-failure").waitFor();
    await shoot(line, "settings-no-sound-settings-spanish");
    assert.deepEqual(none.calls(), []);
    assert.deepEqual(failures, []);
    await context.close();
    await stopKeeping(app);
  });
});

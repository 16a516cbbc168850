// The front end's foundation against the real core: both pages load from the executable's
// embedded table in Chromium, call get_settings and get_language, and hear the core's events;
// the asset lookup rule over HTTP; screenshots of both pages in English and Spanish.
//
// TAVLO_EXE: the tavlo executable; TAVLO_UI_DIST: the front end's build output that it embeds;
// CHROMIUM: the browser; TAVLO_UI_SCREENSHOTS: where the screenshots go.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, openPage, startApp } from "./headless-app.mjs";
import { screenshot } from "./screenshots.mjs";

const exe = process.env.TAVLO_EXE;
const dist = process.env.TAVLO_UI_DIST;
assert.ok(exe && dist, "TAVLO_EXE and TAVLO_UI_DIST must be set");

let browser;
let english;
let spanish;

before(async () => {
  [english, spanish, browser] = await Promise.all([
    startApp({ exe, language: "en" }),
    startApp({ exe, language: "es" }),
    launchBrowser(),
  ]);
});

after(async () => {
  await browser?.close();
  for (const app of [english, spanish]) {
    if (!app) continue;
    const end = await app.stop();
    assert.deepEqual(end, { code: 0, signal: null }, app.stderr());
  }
});

// The page may render from its defaults before a reply is in (a loaded machine answers late), so
// the call is waited for, not assumed; a page that never makes it still fails.
async function assertCalledOk(replies, command, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  let reply = replies.find((r) => r.command === command);
  while (!reply && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    reply = replies.find((r) => r.command === command);
  }
  assert.ok(reply, `the page did not call ${command}: ${JSON.stringify(replies.map((r) => r.command))}`);
  assert.equal(reply.status, 200);
  const body = await reply.body;
  assert.equal(body?.status, "ok", JSON.stringify(body));
  return body.value;
}

describe("the hub page", () => {
  it("loads from the embedded table, asks the core for its settings and language, and follows open-page", async () => {
    // The accent the hub must show comes from the core's settings. The save fails without a
    // keyring, but the new values are in effect at once.
    const current = (await english.invoke("get_settings")).value;
    await english.invoke("set_settings", {
      settings: { ...current, accent_color: "sage", display_name: "Ana", onboarding_completed: true },
    });

    const { page, context, replies, failures, eventStream } = await openPage(browser, english, "main", "/");
    await page.getByRole("heading", { name: "Welcome Back, Ana" }).waitFor();
    assert.equal(await assertCalledOk(replies, "get_language"), "english");
    assert.equal((await assertCalledOk(replies, "get_settings")).accent_color, "sage");
    assert.equal(await page.title(), "Tavlo");
    const accent = await page.evaluate(() => document.documentElement.style.getPropertyValue("--tavlo-accent"));
    assert.equal(accent, "#8FC97A");
    await page.evaluate(() => document.fonts.ready);

    await eventStream;
    assert.deepEqual(await english.invoke("open_hub_at_page", { page: "tasks" }), { status: "ok", value: null });
    await page.locator('button[data-page="tasks"][aria-current="page"]').waitFor();
    assert.equal(await page.getByTestId("page-title").textContent(), "Tasks");
    assert.deepEqual(failures, []);
    await screenshot(page, "hub-english");
    await context.close();
  });

  it("speaks Spanish when the core does", async () => {
    const current = (await spanish.invoke("get_settings")).value;
    await spanish.invoke("set_settings", { settings: { ...current, onboarding_completed: true } });
    const { page, context, replies, failures } = await openPage(browser, spanish, "main", "/index.html");
    await page.getByRole("button", { name: "Inicio" }).waitFor();
    assert.equal(await assertCalledOk(replies, "get_language"), "spanish");
    await assertCalledOk(replies, "get_settings");
    await page.getByRole("heading", { name: "Bienvenido de nuevo" }).waitFor();
    assert.deepEqual(failures, []);
    await screenshot(page, "hub-spanish");
    await context.close();
  });
});

describe("the overlay page", () => {
  it("loads without the hub's stylesheet, asks the core, and takes the accent the core sends", async () => {
    const { page, context, replies, failures, eventStream } = await openPage(browser, english, "kobu_bar", "/overlay", {
      width: 360,
      height: 120,
    });
    await page.locator('[data-testid="pill"][aria-label="Kobu idle"]').waitFor();
    assert.equal(await page.title(), "KobuBar");
    assert.equal(await assertCalledOk(replies, "get_language"), "english");
    await assertCalledOk(replies, "get_settings");
    assert.equal(await page.locator('link[rel="stylesheet"]').count(), 0);

    await eventStream;
    const current = (await english.invoke("get_settings")).value;
    await english.invoke("set_settings", { settings: { ...current, accent_color: "cobalt" } });
    await page.locator('[data-testid="pill"][data-accent="cobalt"]').waitFor();
    assert.deepEqual(failures, []);
    await screenshot(page, "overlay-english");
    await context.close();
  });

  it("speaks Spanish when the core does", async () => {
    const { page, context, failures } = await openPage(browser, spanish, "kobu_bar", "/overlay.html", {
      width: 360,
      height: 120,
    });
    await page.locator('[data-testid="pill"][aria-label="Kobu inactivo"]').waitFor();
    assert.deepEqual(failures, []);
    await screenshot(page, "overlay-spanish");
    await context.close();
  });
});

describe("the records the front end reads", () => {
  // The shapes the command layer's types and fallbacks are written against.
  it("match what the core answers for settings and model downloads", async () => {
    const settings = await english.invoke("get_settings");
    assert.deepEqual(Object.keys(settings.value).sort(), [
      "accent_color", "asr_model", "background_mode", "cleanup_level", "cleanup_mode", "cloud_history_retention",
      "cloud_model", "cloud_provider", "crash_reporting_enabled", "display_name", "email_greeting",
      "email_sign_off", "email_signature", "history_retention", "hotkey", "language", "language_chosen",
      "onboarding_completed", "overlay_corner", "recording_retention", "recording_transcription_enabled",
      "usage_insights_enabled",
    ]);
    const models = await english.invoke("get_download_status");
    assert.deepEqual(models.value.map((m) => m.kind).sort(), ["asr_base", "asr_small", "cleanup_half"]);
    for (const m of models.value)
      assert.deepEqual(Object.keys(m), [
        "kind", "filename", "exists", "downloading", "bytes_downloaded", "total_bytes", "error", "corrupted",
      ]);
  });
});

describe("the asset rule over HTTP", () => {
  const get = (path) => fetch(english.base + path);
  const assets = readdirSync(join(dist, "assets"));

  it("serves a font byte for byte as the build produced it", async () => {
    const font = assets.find((f) => /^inter-latin-400-normal-.+\.woff2$/.test(f));
    assert.ok(font, "no latin 400 woff2 in the build output");
    const r = await get(`/assets/${font}`);
    assert.equal(r.status, 200);
    assert.equal(r.headers.get("content-type"), "font/woff2");
    assert.ok(Buffer.from(await r.arrayBuffer()).equals(readFileSync(join(dist, "assets", font))));
  });

  it("answers pages by the lookup rule and the hub page, with a warning, for anything missing", async () => {
    const index = readFileSync(join(dist, "index.html"), "utf8");
    const overlay = readFileSync(join(dist, "overlay.html"), "utf8");
    const cases = [
      ["/", index],
      ["/overlay", overlay],
      ["/overlay.html/", overlay],
      ["/overlay%2Ehtml", overlay],
      ["/assets/missing-00000000.js", index],
    ];
    for (const [path, body] of cases) {
      const r = await get(path);
      assert.equal(r.status, 200, path);
      assert.equal(r.headers.get("content-type"), "text/html", path);
      assert.equal(await r.text(), body, path);
    }
    const worker = assets.find((f) => f.startsWith("pdf.worker.min-") && f.endsWith(".mjs"));
    assert.ok(worker);
    const w = await get(`/assets/${worker}`);
    assert.equal(w.headers.get("content-type"), "text/javascript");
    assert.equal((await w.arrayBuffer()).byteLength, readFileSync(join(dist, "assets", worker)).length);

    const warning = "Asset `assets/missing-00000000.js` not found; fallback to index.html";
    for (let i = 0; i < 100 && !english.stderr().includes(warning); i++) await new Promise((r) => setTimeout(r, 20));
    assert.ok(english.stderr().includes(warning), english.stderr());
    assert.ok(!english.stderr().includes("Asset `overlay`"), "a page found by the .html rule is no fallback");
  });
});

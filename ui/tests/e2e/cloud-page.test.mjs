// The cloud page, the insights page and the commands reference against the real core in
// Chromium, with a real keyring and a loopback cloud provider: a key saved shows only its hint,
// outlives a restart and is removed; the connection test's answer and a rejected key; an answer
// of the overlay's quick entry listed, edited, tagged and removed for good; statistics seeded as
// a legacy plain store, formatted, with today's cell coloured and the months stepped back, in
// Spanish after a restart; the average time saved as the total of one day's three dictations,
// named per active day; the reference's search and its way to the cloud page.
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
import { geminiAnswer, startCloudProvider } from "./cloud-provider.mjs";
import { screenshot as shoot, takingScreenshots } from "./screenshots.mjs";

const exe = process.env.TAVLO_EXE;
assert.ok(exe && process.env.TAVLO_UI_DIST, "TAVLO_EXE and TAVLO_UI_DIST must be set");

const KEY = "sk-test-0123456789abcd";
const MIC = { TAVLO_AUDIO_INPUT: "simulated:tone=220,rate=16000" };

let browser;
let keyring;
let provider;

before(async () => {
  [browser, keyring, provider] = await Promise.all([launchBrowser(), startKeyring(), startCloudProvider()]);
});

after(async () => {
  await stopLeftoverApps();
  await browser?.close();
  keyring?.stop();
  provider?.stop();
});

const start = (language, root) => startApp({ exe, language, root, bus: keyring.address, env: { ...provider.env, ...MIC } });

// The hub's main column scrolls inside the window, so a long page is shot in a tall window.
async function screenshot(page, name, height = 900) {
  if (!takingScreenshots) return;
  const was = page.viewportSize();
  if (height !== was.height) await page.setViewportSize({ width: was.width, height });
  await shoot(page, name);
  if (height !== was.height) await page.setViewportSize(was);
}

// The hub past its first-run screen, on one page.
async function hubAt(app, key) {
  const settings = (await app.invoke("get_settings")).value;
  if (!settings.onboarding_completed) {
    const saved = await app.invoke("set_settings", { settings: { ...settings, onboarding_completed: true, language_chosen: true } });
    assert.equal(saved.status, "ok");
  }
  const opened = await openPage(browser, app, "main", "/", { width: 1280, height: 900 });
  await opened.page.getByTestId("hub-layout").waitFor();
  await opened.page.locator(`button[data-page="${key}"]`).click();
  await opened.page.locator(`[data-page-shown="${key}"]`).waitFor();
  return opened;
}

describe("the cloud page", () => {
  it("keeps only the key's hint, tests the connection, outlives a restart and removes the key", async () => {
    let app = await start("en");
    const root = app.root;
    let { page, context, failures } = await hubAt(app, "cloud");
    await page.getByTestId("key-line").filter({ hasText: "No key saved yet" }).waitFor();
    assert.ok(await page.getByTestId("setup-steps").isVisible());

    const field = page.getByTestId("cloud-key");
    await field.fill(`  ${KEY} `);
    await field.press("Enter");
    await page.getByTestId("key-line").filter({ hasText: "(…abcd)" }).waitFor();
    assert.equal(await page.getByTestId("key-line").textContent(), "Key saved to your desktop keyring (…abcd)");
    assert.equal(await field.inputValue(), "");
    assert.equal(await page.getByTestId("setup-steps").count(), 0);
    assert.ok(!(await page.content()).includes(KEY), "the key is nowhere in the page");
    assert.deepEqual((await app.invoke("cloud_key_status", { provider: "gemini" })).value, { has_key: true, hint: "…abcd" });

    provider.script(geminiAnswer("  OK \n", { model: "gemini-flash-lite-test", input: 1234, output: 2 }));
    const sent = provider.requests.length;
    await page.getByRole("button", { name: "Send test" }).click();
    await page.getByTestId("test-answer").waitFor();
    assert.equal(await page.getByTestId("test-answer").textContent(), "OK");
    assert.equal(await page.getByTestId("test-usage").textContent(), "gemini-flash-lite-test · 1,234 in / 2 out tokens");
    const request = provider.requests[sent];
    assert.match(request.path, /^\/v1beta\/models\/gemini-flash-lite-latest:generateContent/);
    assert.equal(request.headers["x-goog-api-key"], KEY);
    assert.ok(request.body.includes("Reply with the single word: OK"));
    await screenshot(page, "cloud-english", 2600);

    provider.script({ status: 401, body: { error: { code: 401, message: "API key not valid", status: "UNAUTHENTICATED" } } });
    await page.getByRole("button", { name: "Send test" }).click();
    await page.locator('[data-testid="test-result"][data-ok="false"]').waitFor();
    assert.equal(
      await page.getByTestId("test-error").textContent(),
      "That API key was rejected. Check it in Cloud — it may have been revoked or mistyped.",
    );
    assert.deepEqual(await page.getByTestId("test-result").getByRole("button").allTextContents(), ["Dismiss"]);
    await page.getByRole("button", { name: "Dismiss" }).click();
    assert.equal(await page.getByTestId("test-result").count(), 0);
    assert.deepEqual(failures, []);
    await context.close();
    await stopKeeping(app);

    app = await start("en", root);
    ({ page, context, failures } = await hubAt(app, "cloud"));
    await page.getByTestId("key-line").filter({ hasText: "(…abcd)" }).waitFor();
    await page.getByRole("button", { name: "Remove key" }).click();
    await page.getByTestId("key-line").filter({ hasText: "No key saved yet" }).waitFor();
    assert.deepEqual((await app.invoke("cloud_key_status", { provider: "gemini" })).value, { has_key: false, hint: null });
    assert.deepEqual(failures, []);
    await context.close();
    await stopKeeping(app);
    app = await start("es", root);
    assert.deepEqual((await app.invoke("cloud_key_status", { provider: "gemini" })).value, { has_key: false, hint: null });
    ({ page, context } = await hubAt(app, "cloud"));
    await page.locator('[data-testid="key-line"][data-has-key="false"]').waitFor();
    await screenshot(page, "cloud-spanish", 2600);
    await context.close();
    await app.stop();
  });

  it("lists a quick-entry answer with its model and tokens, and keeps its edit, tag and removal", async () => {
    let app = await start("en");
    const root = app.root;
    assert.equal((await app.invoke("set_cloud_key", { provider: "gemini", key: KEY })).status, "ok");
    provider.script(geminiAnswer("Lunch is at noon.", { model: "gemini-flash-lite-test", input: 30, output: 5 }));
    await app.invoke("send_cloud_quick_entry", { instruction: "When is lunch?", memory: null }, "kobu_bar");
    await until(async () => (await app.invoke("get_cloud_history", { limit: 50 })).value.length === 1, "the recorded answer");

    let { page, context, failures } = await hubAt(app, "cloud");
    const row = page.locator("[data-history-item]");
    await row.waitFor();
    assert.equal(await row.getByTestId("answer").textContent(), "Lunch is at noon.");
    assert.ok((await row.textContent()).includes("When is lunch?"));
    assert.equal(await row.getByTestId("usage").textContent(), "gemini-flash-lite-test · 30 in / 5 out tokens");

    await row.getByTestId("answer").click();
    await row.getByTestId("text-input").fill("Lunch moved to one o'clock.");
    await row.getByTestId("text-input").press("Control+Enter");
    await row.getByTestId("answer").filter({ hasText: "one o'clock" }).waitFor();
    await row.hover();
    await row.getByTestId("add-tag").click();
    await row.getByTestId("tag-input").fill(" food ");
    await row.getByTestId("tag-input").press("Enter");
    await row.getByTestId("tag-pill").waitFor();
    await screenshot(page, "cloud-history-english");
    assert.deepEqual(failures, []);
    await context.close();
    await stopKeeping(app);

    app = await start("en", root);
    const [kept] = (await app.invoke("get_cloud_history", { limit: 50 })).value;
    assert.equal(kept.text, "Lunch moved to one o'clock.");
    assert.equal(kept.tag, "food");
    ({ page, context, failures } = await hubAt(app, "cloud"));
    const again = page.locator("[data-history-item]");
    await again.getByTestId("tag-pill").waitFor();
    assert.equal(await again.getByTestId("tag-pill").textContent(), "food");
    await again.hover();
    await again.getByTestId("remove").click();
    await page.getByText("Answers from Kobu Cloud will appear here.").waitFor();
    assert.deepEqual(failures, []);
    await context.close();
    await stopKeeping(app);

    app = await start("en", root);
    assert.deepEqual((await app.invoke("get_cloud_history", { limit: 50 })).value, []);
    await app.stop();
  });
});

// A legacy plain statistics store, as an older version left it: read once at start and then
// kept encrypted.
const session = (ts, words, text) => ({ ts_unix: ts, words, duration_ms: words * 400, chars: words * 5, text, app: null, tag: null, transform: null, clip: false, cloud_instruction: null });

function seedStats(root, now) {
  const day = 86_400;
  seedSessions(root, [
    session(now - 60, 6000, "today's long dictation"),
    session(now - 120, 1345, "today's second dictation"),
    session(now - 2 * day, 3000, "two days ago"),
    session(now - 9 * day, 2000, "nine days ago"),
  ]);
}

function seedSessions(root, sessions) {
  const data = dataDirOf(root);
  mkdirSync(data, { recursive: true });
  writeFileSync(
    join(data, "stats.json"),
    JSON.stringify({ sessions, lifetime_emails_drafted: 2, lifetime_emails_sent: 1, email_activity_log: [], lifetime_whatsapp_drafted: 0, lifetime_whatsapp_sent: 0, whatsapp_activity_log: [], lifetime_snippets_expanded: 4, snippet_activity_log: [] }, null, 2),
    { mode: 0o600 },
  );
}

describe("the insights page", () => {
  it("formats seeded statistics, colours today's cell, steps back over the year and names months in Spanish", async () => {
    const root = mkdtempSync(join(tmpdir(), "tavlo-ui-"));
    const now = Math.floor(Date.now() / 1000);
    seedStats(root, now);
    let app = await start("en", root);
    const stats = (await app.invoke("get_stats", { tzOffsetMinutes: new Date().getTimezoneOffset() })).value;
    assert.equal(stats.total_words, 12_345);
    assert.equal(stats.total_sessions, 4);

    let { page, context, failures } = await hubAt(app, "insights");
    const values = page.getByTestId("stat-value");
    await until(async () => (await values.nth(1).textContent()) === "12.3K", "the seeded totals");
    assert.equal(await values.nth(2).textContent(), "4");
    assert.ok((await page.textContent("body")).includes("≈ 15 News articles"));
    assert.equal(await page.getByTestId("words-today").textContent(), "7,345 (today)");
    const cells = page.getByTestId("heat-cell");
    assert.equal(await cells.count(), 70);
    assert.equal(await cells.nth(69).getAttribute("data-level"), "4");
    assert.equal(await cells.nth(67).getAttribute("data-level"), "2");
    assert.equal(await cells.nth(68).getAttribute("data-level"), "0");
    assert.notEqual(
      await cells.nth(69).evaluate((e) => getComputedStyle(e).backgroundColor),
      await cells.nth(68).evaluate((e) => getComputedStyle(e).backgroundColor),
    );
    assert.equal(await page.getByTestId("bar-label").nth(6).textContent(), "Today");
    await screenshot(page, "insights-english", 2000);

    await page.getByRole("tab", { name: "Monthly" }).click();
    const title = page.getByTestId("month-title");
    const today = new Date();
    const monthName = (y, m, locale) => new Date(y, m - 1, 1).toLocaleDateString(locale, { month: "long", year: "numeric" });
    await until(async () => (await title.textContent()) === monthName(today.getFullYear(), today.getMonth() + 1, "en-US"), "this month");
    assert.ok(await page.getByTestId("next-month").isDisabled());
    for (let m = today.getMonth() + 1; m > 1; m--) await page.getByTestId("prev-month").click();
    assert.equal(await title.textContent(), `January ${today.getFullYear()}`);
    await page.getByTestId("prev-month").click();
    assert.equal(await title.textContent(), `December ${today.getFullYear() - 1}`);
    assert.ok(!(await page.getByTestId("next-month").isDisabled()));
    await screenshot(page, "insights-monthly-english", 1500);
    assert.deepEqual(failures, []);
    await context.close();
    await stopKeeping(app);

    app = await start("es", root);
    ({ page, context, failures } = await hubAt(app, "insights"));
    await page.getByRole("tab", { name: "Mensual" }).click();
    await until(
      async () => (await page.getByTestId("month-title").textContent()) === monthName(today.getFullYear(), today.getMonth() + 1, "es-ES"),
      "the Spanish month",
    );
    assert.match(await page.getByTestId("month-title").textContent(), /^[a-z]+ de \d{4}$/);
    await page.getByRole("tab", { name: "Uso" }).click();
    await until(async () => (await page.getByTestId("stat-value").nth(1).textContent()) === "12.3K", "the Spanish totals");
    await screenshot(page, "insights-spanish", 2000);
    assert.deepEqual(failures, []);
    await context.close();
    await app.stop();
  });
});

describe("the average time saved", () => {
  it("is the time saved per active day, and its foot says so in both languages", async () => {
    // Three dictations on one day, yesterday around noon: the average is that day's total.
    const root = mkdtempSync(join(tmpdir(), "tavlo-ui-"));
    const noon = Math.floor(new Date(new Date().setHours(0, 0, 0, 0)).getTime() / 1000) - 12 * 3600;
    seedSessions(root, [session(noon, 900, "first"), session(noon + 600, 600, "second"), session(noon + 1200, 300, "third")]);
    for (const [language, foot] of [["en", "Per active day"], ["es", "Por día activo"]]) {
      const app = await start(language, root);
      const stats = (await app.invoke("get_stats", { tzOffsetMinutes: new Date().getTimezoneOffset() })).value;
      assert.equal(stats.total_sessions, 3);
      assert.ok(stats.avg_time_saved_secs > 0 && stats.avg_time_saved_secs === stats.time_saved_secs, JSON.stringify(stats));
      const { page, context, failures } = await hubAt(app, "insights");
      const values = page.getByTestId("stat-value");
      const feet = page.getByTestId("stat-foot");
      await until(async () => (await values.nth(2).textContent()) === "3", "the seeded dictations");
      assert.equal(await values.nth(3).textContent(), await values.nth(0).textContent(), "the day's total");
      assert.equal(await feet.nth(3).textContent(), foot);
      await screenshot(page, `insights-average-${language}`, 1200);
      assert.deepEqual(failures, []);
      await context.close();
      await app.stop({ keep: language === "en" });
    }
  });
});

describe("the commands reference", () => {
  it("narrows to one row for drive, and nube leads to the cloud page in Spanish", async () => {
    let app = await start("en");
    const root = app.root;
    let { page, context, failures } = await hubAt(app, "commands");
    assert.equal(await page.locator("[data-command-row]").count(), 35);
    await screenshot(page, "commands-english", 2400);
    await page.getByTestId("commands-search").fill("drive");
    assert.equal(await page.locator("[data-command-row]").count(), 1);
    assert.equal(await page.locator("[data-command-row]").getAttribute("data-command-row"), "kobu search drive");
    assert.equal(await page.getByTestId("how-it-works").count(), 0);
    assert.equal(await page.locator("mark").first().textContent(), "drive");
    assert.deepEqual(failures, []);
    await context.close();
    await stopKeeping(app);

    app = await start("es", root);
    ({ page, context, failures } = await hubAt(app, "commands"));
    assert.equal(await page.getByTestId("page-title").textContent(), "Comandos");
    await screenshot(page, "commands-spanish");
    await page.getByTestId("commands-search").fill("nube");
    await page.getByTestId("cloud-card").click();
    await page.locator('[data-page-shown="cloud"]').waitFor();
    assert.equal(await page.getByTestId("page-title").textContent(), "Kobu Nube");
    assert.deepEqual(failures, []);
    await context.close();
    await app.stop();
  });
});

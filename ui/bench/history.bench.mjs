// The home page's history with 10,000 records against the same page with 200: a keystroke in
// the history search (every record loaded) and opening the home page, each timed in the page
// from the input to the next painted frame. Both applications run side by side and every round
// measures both, in alternating order. Target: the large side within twice the small side.
//
// TAVLO_EXE: the tavlo executable (the bench build); TAVLO_UI_DIST: its front end; CHROMIUM:
// the browser. BENCH_ROUNDS: rounds (default 9, at least 5).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, openPage, startApp, stopLeftoverApps } from "../tests/e2e/headless-app.mjs";
import { startKeyring } from "../tests/e2e/keyring.mjs";

const exe = process.env.TAVLO_EXE;
assert.ok(exe && process.env.TAVLO_UI_DIST, "TAVLO_EXE and TAVLO_UI_DIST must be set");
const ROUNDS = Math.max(5, Number(process.env.BENCH_ROUNDS ?? 9));
const TARGET = 2;

// Records spread over the last twenty days, newest last in the file as the core appends them.
function seed(count) {
  const root = mkdtempSync(join(tmpdir(), "tavlo-bench-history-"));
  const data = join(root, "home", "Library", "Application Support", "Tavlo");
  mkdirSync(data, { recursive: true });
  const now = Math.floor(Date.now() / 1000);
  const step = Math.max(1, Math.floor((20 * 86_400) / count));
  const words = ["meeting", "notes", "budget", "call", "draft", "review", "plan", "ideas"];
  const sessions = [];
  for (let i = count - 1; i >= 0; i--) {
    const text = `Dictation ${i}: ${words[i % words.length]} for the ${words[(i * 7) % words.length]} with the team, ` +
      `and a few more words so that a row wraps like a real one does.`;
    sessions.push({
      ts_unix: now - 60 - i * step,
      words: text.split(" ").length,
      duration_ms: 4000,
      chars: text.length,
      text,
      app: i % 3 ? "com.apple.mail" : "com.google.Chrome",
      tag: i % 5 ? null : "work",
      clip: false,
    });
  }
  writeFileSync(join(data, "stats.json"), JSON.stringify({ sessions }), { mode: 0o600 });
  return root;
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const describe = (v) => `${median(v).toFixed(1)} ms [${Math.min(...v).toFixed(1)}-${Math.max(...v).toFixed(1)}]`;

function report(what, large, small) {
  const ratio = median(large) / median(small);
  const per = large.map((x, i) => x / small[i]);
  const pass = ratio <= TARGET;
  console.log(
    `${pass ? "PASS" : "FAIL"} ${what}: 10,000 records ${describe(large)} / 200 records ${describe(small)}, ` +
      `${large.length} rounds: ratio ${ratio.toFixed(3)} (rounds ${Math.min(...per).toFixed(3)}-${Math.max(...per).toFixed(3)}), ` +
      `target <= ${TARGET.toFixed(2)}`,
  );
  return pass;
}

// In the page: the time from an input to the frame that shows its result (the next animation
// frame after the change, then the task after it, which runs once that frame is painted).
const PAINTED = `
  window.__paintedAfter = (t0) => new Promise((resolve) =>
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0)));
`;

async function side(browser, keyring, count) {
  const app = await startApp({ exe, language: "en", root: seed(count), bus: keyring.address });
  const current = (await app.invoke("get_settings")).value;
  await app.invoke("set_settings", { settings: { ...current, onboarding_completed: true, language_chosen: true } });
  const loaded = (await app.invoke("get_history", { limit: 100_000 })).value.length;
  assert.equal(loaded, count);
  const { page } = await openPage(browser, app, "main", "/", { width: 1280, height: 900 });
  await page.addScriptTag({ content: PAINTED });
  await page.getByTestId("hub-layout").waitFor();
  await page.locator("[data-history-row]").first().waitFor();
  return { app, page, count };
}

// A search that matches every record (the trailing space is trimmed), which loads them all.
async function loadEverything(s) {
  const box = s.page.getByPlaceholder("Search your dictations…");
  await box.fill("dictation ");
  await s.page.waitForFunction(
    () => ![...document.querySelectorAll('[data-testid="history-list"] button')].some((b) => /Load more|Loading/.test(b.textContent)),
    null,
    { timeout: 120_000 },
  );
  await s.page.waitForTimeout(500);
}

// One keystroke that narrows the search from every record to "dictation 1", timed from its
// keydown; Backspace then widens it again, untimed.
async function keystroke(s) {
  const box = s.page.getByPlaceholder("Search your dictations…");
  await box.focus();
  await s.page.evaluate(() => {
    const input = document.querySelector('input[type="search"]');
    window.__keyMs = new Promise((resolve) =>
      input.addEventListener("keydown", () => window.__paintedAfter(performance.now()).then(resolve), { once: true }),
    );
  });
  await s.page.keyboard.type("1");
  const ms = await s.page.evaluate(() => window.__keyMs);
  await s.page.keyboard.press("Backspace");
  await s.page.waitForTimeout(150);
  return ms;
}

// Opening the home page from the tasks page, timed from the click to the first painted rows.
async function openHome(s) {
  await s.page.locator('button[data-page="tasks"]').click();
  await s.page.locator('[data-page-shown="tasks"]').waitFor();
  await s.page.waitForTimeout(100);
  return s.page.evaluate(
    () =>
      new Promise((resolve) => {
        const t0 = performance.now();
        const done = () => window.__paintedAfter(t0).then(resolve);
        const seen = new MutationObserver(() => {
          if (document.querySelector("[data-history-row]")) {
            seen.disconnect();
            done();
          }
        });
        seen.observe(document.body, { childList: true, subtree: true });
        document.querySelector('button[data-page="home"]').click();
      }),
  );
}

const browser = await launchBrowser(process.env.CHROMIUM ?? "/usr/bin/chromium");
const keyring = await startKeyring();
let ok = true;
try {
  const large = await side(browser, keyring, 10_000);
  const small = await side(browser, keyring, 200);

  const opens = { large: [], small: [] };
  for (let r = 0; r < ROUNDS; r++) {
    const order = r % 2 ? [small, large] : [large, small];
    for (const s of order) (s === large ? opens.large : opens.small).push(await openHome(s));
  }
  ok = report("home page open with its history", opens.large, opens.small) && ok;

  await loadEverything(large);
  await loadEverything(small);
  const keys = { large: [], small: [] };
  // One unmeasured keystroke each first.
  await keystroke(large);
  await keystroke(small);
  for (let r = 0; r < ROUNDS; r++) {
    const order = r % 2 ? [small, large] : [large, small];
    for (const s of order) (s === large ? keys.large : keys.small).push(await keystroke(s));
  }
  ok = report("history search keystroke, every record loaded", keys.large, keys.small) && ok;
} finally {
  await stopLeftoverApps();
  await browser.close();
  keyring.stop();
}
process.exitCode = ok ? 0 : 1;

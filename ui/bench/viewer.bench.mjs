// The document viewer's two performance targets, in Debian's Chromium against the bench build
// of `tavlo` (headless) with reference documents seeded into the documents store's files:
//
// 1. Opening a 200-page PDF shows its page 1 no later than 1.5 × opening a 1-page PDF of the
//    same page: from the preview's command to the first text painted on the canvas, the two
//    documents interleaved round by round.
// 2. Find over the 200 pages does not block typing: with the text extracted page by page while
//    the user types, the longest task of the page's main thread in Chromium's trace stays
//    under 50 ms.
//
// TAVLO_EXE, TAVLO_UI_DIST and CHROMIUM come from scripts/run-benchmarks.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, openPage, startApp, stopLeftoverApps } from "../tests/e2e/headless-app.mjs";
import { makePdf, seedDocuments, textPage } from "../tests/e2e/viewer-fixtures.mjs";

const exe = process.env.TAVLO_EXE;
assert.ok(exe && process.env.TAVLO_UI_DIST, "TAVLO_EXE and TAVLO_UI_DIST must be set");
const ROUNDS = Number(process.env.VIEWER_BENCH_ROUNDS ?? 7);
const OPEN_TARGET = 1.5;
const LONGEST_TASK_LIMIT_MS = 50;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const describe = (v) => `${median(v).toFixed(0)} ms [${Math.min(...v).toFixed(0)}-${Math.max(...v).toFixed(0)}]`;

const ONE = 0;
const MANY = 1;
const root = mkdtempSync(join(tmpdir(), "tavlo-viewer-bench-"));
seedDocuments(join(root, "home", "Library", "Application Support", "Tavlo"), [
  { name: "One page", kind: "pdf", ext: "pdf", bytes: makePdf({ pages: [textPage(1)] }) },
  { name: "Two hundred pages", kind: "pdf", ext: "pdf", bytes: makePdf({ pages: Array.from({ length: 200 }, (_, i) => textPage(i + 1)) }) },
]);

const app = await startApp({ exe, language: "en", root });
const browser = await launchBrowser(process.env.CHROMIUM ?? "/usr/bin/chromium");
try {
  const { page } = await openPage(browser, app, "kobu_bar", "/overlay", { width: 720, height: 880 });
  await page.locator('[data-testid="pill"][data-card="pill"]').waitFor();

  // A watcher in the page notes the first frame whose canvas shows ink where page 1's first
  // line is, a strip at the top left of the page.
  const timeToPageOne = async (id) => {
    await page.evaluate(() => {
      window.__shownAt = null;
      window.__askedAt = performance.now();
      // The new preview's canvas, not the one of the preview before it.
      const before = document.querySelector('[data-testid="document-canvas"]');
      const watch = () => {
        const c = document.querySelector('[data-testid="document-canvas"]');
        const ctx = c && c !== before ? c.getContext("2d") : null;
        if (ctx && c.width > 10) {
          const k = c.width / 612;
          const { data } = ctx.getImageData(Math.floor(72 * k), Math.floor(52 * k), Math.floor(160 * k), Math.floor(24 * k));
          for (let i = 0; i < data.length; i += 4) {
            if (data[i] < 100 && data[i + 3] > 0) {
              window.__shownAt = performance.now();
              return;
            }
          }
        }
        requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    });
    await app.invoke("preview_document", { id }, "kobu_bar");
    await page.waitForFunction(() => window.__shownAt !== null, null, { timeout: 60_000, polling: 50 });
    return page.evaluate(() => window.__shownAt - window.__askedAt);
  };

  // One untimed opening of each warms the worker's code and the page's.
  await timeToPageOne(ONE);
  await timeToPageOne(MANY);
  const one = [];
  const many = [];
  for (let round = 0; round < ROUNDS; round++) {
    // Interleaved, the order alternating, so drift on a busy machine falls on both sides.
    for (const id of round % 2 ? [MANY, ONE] : [ONE, MANY]) {
      await sleep(150);
      (id === ONE ? one : many).push(await timeToPageOne(id));
    }
  }
  const ratio = median(many) / median(one);
  const roundRatios = many.map((m, i) => m / one[i]);
  console.log(
    `${ratio <= OPEN_TARGET ? "PASS" : "FAIL"} viewer page 1 of a 200-page PDF: 200 pages ${describe(many)} / 1 page ${describe(one)}, ` +
      `${ROUNDS} rounds: ratio ${ratio.toFixed(3)} (rounds ${Math.min(...roundRatios).toFixed(3)}-${Math.max(...roundRatios).toFixed(3)}), target <= ${OPEN_TARGET.toFixed(2)}`,
  );

  // Find while typing: each round opens the 200-page document afresh, opens find and types
  // while the text is extracted, until every page is read.
  const longest = [];
  const extraction = [];
  for (let round = 0; round < Math.max(5, Math.ceil(ROUNDS / 2)); round++) {
    await timeToPageOne(MANY);
    await browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline"] });
    const started = Date.now();
    await page.getByTestId("document-content").click();
    await page.keyboard.press("Control+f");
    const field = page.getByPlaceholder("Find in document");
    await field.waitFor();
    await field.pressSequentially("page 200 statement", { delay: 25 });
    await page.waitForFunction(
      () => document.querySelector('[data-testid="find-count"]')?.textContent === "1 of 1",
      null,
      { timeout: 120_000, polling: 50 },
    );
    extraction.push(Date.now() - started);
    const trace = JSON.parse((await browser.stopTracing()).toString("utf8"));
    longest.push(longestMainThreadTask(trace));
    if (process.env.VIEWER_BENCH_DEBUG) dumpLongTasks(trace);
  }
  const worst = median(longest);
  console.log(
    `${worst < LONGEST_TASK_LIMIT_MS ? "PASS" : "FAIL"} viewer find over 200 pages while typing: longest main-thread task ${describe(longest)}, ` +
      `${longest.length} rounds (whole find ${describe(extraction)}): ratio ${(worst / LONGEST_TASK_LIMIT_MS).toFixed(3)} of the limit, target < ${LONGEST_TASK_LIMIT_MS} ms`,
  );
} finally {
  await browser.close();
  await app.stop();
  await stopLeftoverApps();
}

// The longest task run on a renderer's main thread, from its "RunTask" events.
function longestMainThreadTask(trace) {
  const events = Array.isArray(trace) ? trace : trace.traceEvents;
  const main = new Set(
    events
      .filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain")
      .map((e) => `${e.pid}:${e.tid}`),
  );
  let most = 0;
  for (const e of events) {
    if (e.name !== "RunTask" || e.ph !== "X" || !main.has(`${e.pid}:${e.tid}`)) continue;
    most = Math.max(most, (e.dur ?? 0) / 1000);
  }
  return most;
}

// The longest tasks with the longest events inside them, to see what took the time.
function dumpLongTasks(trace) {
  const events = Array.isArray(trace) ? trace : trace.traceEvents;
  const tasks = events.filter((e) => e.name === "RunTask" && e.ph === "X" && e.dur > 50_000).sort((a, b) => b.dur - a.dur).slice(0, 3);
  for (const t of tasks) {
    const inner = events
      .filter((e) => e.pid === t.pid && e.tid === t.tid && e.ph === "X" && e.ts >= t.ts && e.ts + (e.dur ?? 0) <= t.ts + t.dur && e !== t)
      .sort((a, b) => b.dur - a.dur)
      .slice(0, 6)
      .map((e) => `${e.name}${e.args?.data?.functionName ? ":" + e.args.data.functionName : ""}${e.args?.data?.url ? "@" + e.args.data.url.split("/").pop() : ""} ${(e.dur / 1000).toFixed(0)}ms`);
    console.log(`task ${(t.dur / 1000).toFixed(0)} ms: ${inner.join(", ")}`);
  }
}

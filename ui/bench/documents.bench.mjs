// The documents page with a library of 100 PDFs against one of 10: from the click on the
// sidebar to every card on screen, in the release build with a real keyring. The thumbnails
// fill in afterwards; how long that takes and the longest task it puts on the page's thread
// are reported beside the target.
//
// TAVLO_EXE, TAVLO_UI_DIST, CHROMIUM: the bench build's application, its front end and the
// browser (scripts/run-benchmarks sets them).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, openPage, startApp, stopLeftoverApps } from "../tests/e2e/headless-app.mjs";
import { startKeyring } from "../tests/e2e/keyring.mjs";

const exe = process.env.TAVLO_EXE;
assert.ok(exe && process.env.TAVLO_UI_DIST, "TAVLO_EXE and TAVLO_UI_DIST must be set");
const ROUNDS = 5;
const TARGET = 3;
const SIZES = [10, 100];

// A one-page PDF with a coloured band, its cross-reference table at the real offsets.
function pdf(n) {
  const content = `0.${n % 10} 0.4 0.8 rg 0 600 612 192 re f`;
  const objects = [
    "<</Type/Catalog/Pages 2 0 R>>",
    "<</Type/Pages/Kids[3 0 R]/Count 1>>",
    "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R>>",
    `<</Length ${content.length}>>stream\n${content}\nendstream`,
  ];
  let out = "%PDF-1.4\n";
  const offsets = objects.map((body, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<</Size ${objects.length + 1}/Root 1 0 R>>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

// A library written as a plain (not yet encrypted) store with its files, as an older version
// kept it; the application encrypts each file the first time it is read.
function seed(count) {
  const root = mkdtempSync(join(tmpdir(), "tavlo-bench-docs-"));
  const data = join(root, "home", "Library", "Application Support", "Tavlo");
  mkdirSync(join(data, "documents"), { recursive: true });
  const items = [];
  for (let id = 0; id < count; id++) {
    writeFileSync(join(data, "documents", `${id}.pdf`), pdf(id));
    items.push({ id, name: `Document ${id + 1}`, file_name: `${id}.pdf`, kind: "pdf", added_ts: 1_700_000_000 + id, storage_format: "Legacy" });
  }
  writeFileSync(join(data, "documents.json"), JSON.stringify({ items, lifetime_opened: 0, open_log: [] }, null, 2));
  return root;
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const describe = (v) => `${median(v).toFixed(0)} ms [${Math.min(...v).toFixed(0)}-${Math.max(...v).toFixed(0)}]`;

// One visit: from the click on the sidebar to every card, then to every thumbnail drawn, with
// the longest task the page's thread ran meanwhile.
async function visit(browser, app, count) {
  const { page, context } = await openPage(browser, app, "main", "/", { width: 1280, height: 900 });
  await page.locator('button[data-page="documents"]').waitFor();
  const times = await page.evaluate(async (n) => {
    let longest = 0;
    const observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) longest = Math.max(longest, e.duration);
    });
    observer.observe({ type: "longtask", buffered: false });
    const frame = (check) =>
      new Promise((done) => {
        const step = () => (check() ? done(performance.now()) : requestAnimationFrame(step));
        step();
      });
    const t0 = performance.now();
    document.querySelector('button[data-page="documents"]').click();
    const cards = await frame(() => document.querySelectorAll("[data-document-id]").length === n);
    const thumbs = await frame(() => document.querySelectorAll('[data-drawn="true"]').length === n);
    observer.disconnect();
    return { cards: cards - t0, thumbs: thumbs - t0, longest };
  }, count);
  await context.close();
  return times;
}

const keyring = await startKeyring();
const browser = await launchBrowser(process.env.CHROMIUM ?? "/usr/bin/chromium");
const apps = {};
try {
  for (const size of SIZES) {
    const app = await startApp({ exe, language: "en", root: seed(size), bus: keyring.address });
    const settings = (await app.invoke("get_settings")).value;
    await app.invoke("set_settings", { settings: { ...settings, onboarding_completed: true, language_chosen: true } });
    // The first visit encrypts the plain files; the measured ones find them encrypted.
    await visit(browser, app, size);
    apps[size] = app;
  }
  const results = Object.fromEntries(SIZES.map((s) => [s, { cards: [], thumbs: [], longest: [] }]));
  for (let round = 0; round < ROUNDS; round++) {
    for (const size of round % 2 ? [...SIZES].reverse() : SIZES) {
      const t = await visit(browser, apps[size], size);
      results[size].cards.push(t.cards);
      results[size].thumbs.push(t.thumbs);
      results[size].longest.push(t.longest);
    }
  }
  const [small, large] = SIZES.map((s) => results[s]);
  const ratios = large.cards.map((v, i) => v / small.cards[i]);
  const ratio = median(large.cards) / median(small.cards);
  for (const s of SIZES) {
    console.log(
      `documents page, ${s} PDFs: every card ${describe(results[s].cards)}; every thumbnail ${describe(results[s].thumbs)}; ` +
        `longest task meanwhile ${describe(results[s].longest)}`,
    );
  }
  console.log(
    `${ratio <= TARGET ? "PASS" : "FAIL"} documents page, every card with ${SIZES[1]} PDFs against ${SIZES[0]}: ` +
      `${describe(large.cards)} / ${describe(small.cards)}, ${ROUNDS} rounds: ratio ${ratio.toFixed(3)} ` +
      `(rounds ${Math.min(...ratios).toFixed(3)}-${Math.max(...ratios).toFixed(3)}), target <= ${TARGET.toFixed(2)}`,
  );
} finally {
  const roots = Object.values(apps).map((a) => a.root);
  await stopLeftoverApps();
  await browser.close();
  keyring.stop();
  for (const r of roots) rmSync(r, { recursive: true, force: true });
}

// The overlay's lists, result cards and document viewer in Chromium against the real headless
// `tavlo` on a private X server, with a real keyring: typed commands call up the lists and the
// recording card, the reminder loop brings a due reminder, and the viewer shows reference
// documents seeded into the documents store's files. What the cards change is read back from
// the core's stores. Screenshots in English and Spanish.
//
// TAVLO_EXE, TAVLO_UI_DIST, CHROMIUM as for the other browser suites; TAVLO_UI_SCREENSHOTS is
// where the screenshots go.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { dataDirOf, launchBrowser, openOverlay as openOverlayOf, startApp, stopLeftoverApps } from "./headless-app.mjs";
import { sleep, typeCommand, waitFor } from "./waiting.mjs";
import { startXvfb } from "./xvfb.mjs";
import { startKeyring } from "./keyring.mjs";
import { makePdf, seedDocuments, textPage } from "./viewer-fixtures.mjs";
import { screenshot } from "./screenshots.mjs";

const exe = process.env.TAVLO_EXE;
assert.ok(exe && process.env.TAVLO_UI_DIST, "TAVLO_EXE and TAVLO_UI_DIST must be set");

// The core's event stream of one window, read beside the page's own.
function watchEvents(app, window) {
  const abort = new AbortController();
  let text = "";
  void fetch(`${app.base}/events?window=${window}`, { headers: { "X-Tavlo-Token": app.token }, signal: abort.signal })
    .then(async (r) => {
      const decoder = new TextDecoder();
      for await (const chunk of r.body) text += decoder.decode(chunk, { stream: true });
    })
    .catch(() => {});
  return { seen: (part) => text.includes(part), stop: () => abort.abort() };
}

const TWO_PAGES = makePdf({
  pages: [
    ["Invoice 2041", "Consulting: 12 hours", "Subtotal: 1,440.00"],
    ["Terms", "Payment due in 30 days.", "TOTAL due: 1,742.40"],
  ],
});
const HOSTILE = makePdf({
  pages: [["Click anywhere on this page"]],
  script: "this.__tavloPdfRan = 1; app.launchURL('http://pdf-script.invalid/ran', true);",
  link: "http://pdf-link.invalid/followed",
});

const xs = [];
let browser;
let keyring;
let english;
let spanish;

async function startWithDocuments(language, display) {
  const root = mkdtempSync(join(tmpdir(), "tavlo-viewer-"));
  seedDocuments(dataDirOf(root), [
    { name: "Invoice", kind: "pdf", ext: "pdf", bytes: TWO_PAGES },
    { name: "Hostile", kind: "pdf", ext: "pdf", bytes: HOSTILE },
  ]);
  const app = await startApp({
    exe,
    language,
    root,
    bus: keyring.address,
    env: { DISPLAY: display, TAVLO_AUDIO_INPUT: "simulated:tone=220,rate=16000" },
  });
  await waitFor(async () => (await app.invoke("get_settings")).status === "ok", "the core");
  return app;
}

// A window large enough for the document viewer.
const openOverlay = (app) => openOverlayOf(browser, app, { width: 720, height: 880 });

const card = (page, kind) => page.locator(`[data-testid="pill"][data-card="${kind}"]`);

// Whether the canvas holds anything but white: the page's text has been painted.
const canvasPainted = (page) =>
  page.getByTestId("document-canvas").evaluate((c) => {
    const ctx = c.getContext("2d");
    if (!ctx || c.width < 2) return false;
    const { data } = ctx.getImageData(0, 0, c.width, c.height);
    for (let i = 0; i < data.length; i += 4) if (data[i] < 128 && data[i + 3] > 0) return true;
    return false;
  });

before(async () => {
  xs.push(await startXvfb(), await startXvfb());
  [keyring, browser] = await Promise.all([startKeyring(), launchBrowser()]);
  // One after the other: the first makes the data key that the second then finds.
  english = await startWithDocuments("en", xs[0].display);
  spanish = await startWithDocuments("es", xs[1].display);
});

after(async () => {
  await browser?.close();
  for (const app of [english, spanish]) {
    if (!app) continue;
    const end = await app.stop();
    assert.deepEqual(end, { code: 0, signal: null }, app.stderr());
  }
  await stopLeftoverApps();
  keyring?.stop();
  for (const x of xs) x.stop();
});

describe("lists and result cards against the core", () => {
  it('ticks a task and adds one from a typed "kobu open tasks", both in the store', async () => {
    const { page, context, failures } = await openOverlay(english);
    for (const text of ["call mom", "pay rent", "water the plants"]) await english.invoke("add_task", { text });
    await typeCommand(english, "kobu open tasks");
    await card(page, "pullUp").waitFor();
    const rows = page.getByTestId("pull-up-text");
    await waitFor(async () => (await rows.count()) === 3, "three rows");
    await screenshot(page, "viewer-tasks-list-english");

    await page.getByTestId("pull-up-row").filter({ hasText: "call mom" }).getByRole("button", { name: "Mark done" }).click();
    await waitFor(async () => (await rows.count()) === 2, "the ticked row leaving");
    await page.getByRole("button", { name: "Add task" }).click();
    await page.getByPlaceholder("Add a task…").fill("buy stamps");
    await page.getByPlaceholder("Add a task…").press("Enter");
    await waitFor(async () => (await rows.last().textContent()) === "buy stamps", "the added row");

    const tasks = await waitFor(async () => {
      const list = (await english.invoke("get_tasks")).value;
      return list.some((t) => t.text === "buy stamps") ? list : null;
    }, "the added task in the store");
    assert.equal(tasks.find((t) => t.text === "call mom").done, true);
    assert.equal(tasks.find((t) => t.text === "pay rent").done, false);
    await screenshot(page, "viewer-tasks-added-english");
    await page.getByRole("button", { name: "Close" }).click();
    await card(page, "pill").waitFor();
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("shows and clears the recording card around a recording started and stopped", async () => {
    const { page, context, failures } = await openOverlay(english);
    await typeCommand(english, "kobu start recording");
    await card(page, "recording").waitFor();
    assert.equal(await page.getByTestId("recording-title").textContent(), "Not recording");
    await page.getByRole("button", { name: "Start recording" }).click();
    await page.getByTestId("recording-elapsed").waitFor();
    assert.equal((await english.invoke("get_recording_status")).value.active, true);
    // The clock moves on while the recording runs.
    const first = await page.getByTestId("recording-elapsed").textContent();
    await waitFor(async () => (await page.getByTestId("recording-elapsed").textContent()) !== first, "the clock's tick", 5_000);
    await screenshot(page, "viewer-recording-english");
    await page.getByRole("button", { name: "Stop recording" }).click();
    await card(page, "pill").waitFor();
    assert.equal((await english.invoke("get_recording_status")).value.active, false);
    assert.equal((await english.invoke("get_recordings")).value.length, 1);
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("keeps a due reminder waiting under the viewer, then Dismiss acknowledges it", async () => {
    const { page, context, failures } = await openOverlay(english);
    await english.invoke("preview_document", { id: 0 }, "kobu_bar");
    await card(page, "document").waitFor();
    const events = watchEvents(english, "kobu_bar");
    const added = (await english.invoke("add_task", { text: "stretch" })).value;
    await english.invoke("set_task_due", { id: added.id, dueTs: Math.floor(Date.now() / 1000) });
    // Within one period of the reminder loop (15 s) the core sends it, and it waits under the viewer.
    await waitFor(() => events.seen(`"kobu://flowbar/reminder","payload":{"id":${added.id},`), "the due reminder's event", 20_000);
    events.stop();
    await sleep(200);
    assert.equal(await card(page, "document").count(), 1);
    await page.getByRole("button", { name: "Close" }).first().click();
    await card(page, "dueReminder").waitFor({ timeout: 20_000 });
    await screenshot(page, "viewer-due-reminder-english");
    await page.getByRole("button", { name: "Dismiss" }).click();
    await card(page, "pill").waitFor();
    await waitFor(async () => (await english.invoke("get_tasks")).value.find((t) => t.id === added.id)?.acknowledged, "the acknowledgement");
    assert.deepEqual(failures, []);
    await context.close();
  });
});

describe("the document viewer", () => {
  it("shows a two-page PDF, turns to page 2 with ArrowRight and highlights a find", async () => {
    const { page, context, failures } = await openOverlay(english);
    await english.invoke("preview_document", { id: 0 }, "kobu_bar");
    await card(page, "document").waitFor();
    assert.equal(await page.getByTestId("card-heading").textContent(), "Invoice");
    await waitFor(() => canvasPainted(page), "a painted page", 20_000);
    assert.equal(await page.getByTestId("document-page-label").textContent(), "Page 1 of 2");
    // The text layer lies over the page, selectable.
    await waitFor(async () => (await page.locator(".kobuTextLayer").textContent()).includes("Invoice 2041"), "the text layer");
    await screenshot(page, "viewer-pdf-english");

    await page.getByTestId("document-content").click();
    await page.keyboard.press("ArrowRight");
    await waitFor(async () => (await page.getByTestId("document-page-label").textContent()) === "Page 2 of 2", "page 2");
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.getByTestId("document-page-label").textContent(), "Page 2 of 2");

    await page.keyboard.press("Control+f");
    const field = page.getByPlaceholder("Find in document");
    await field.waitFor();
    await field.fill("total");
    // "Subtotal" on page 1 and "TOTAL" on page 2: the first match takes the viewer back to page 1.
    await waitFor(async () => (await page.getByTestId("find-count").textContent()) === "1 of 2", "two matches");
    await page.getByTestId("find-highlight").waitFor();
    assert.equal(await page.getByTestId("document-page-label").textContent(), "Page 1 of 2");
    await field.press("Enter");
    await waitFor(async () => (await page.getByTestId("find-count").textContent()) === "2 of 2", "the second match");
    await waitFor(async () => (await page.getByTestId("document-page-label").textContent()) === "Page 2 of 2", "the match's page");
    await page.getByTestId("find-highlight").waitFor();
    await waitFor(() => canvasPainted(page), "page 2 painted", 20_000);
    await screenshot(page, "viewer-pdf-find-english");

    // The overlay asked for the keyboard once, and lets it go when the viewer closes.
    await page.getByRole("button", { name: "Close" }).first().click();
    await card(page, "pill").waitFor();
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("runs nothing and follows nothing of a PDF with a script and a link", async () => {
    const { page, context, failures } = await openOverlay(english);
    const outside = [];
    await context.route(/\.invalid/, (route) => {
      outside.push(route.request().url());
      return route.abort();
    });
    const popups = [];
    context.on("page", (p) => popups.push(p.url()));
    const dialogs = [];
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      void d.dismiss();
    });
    const start = page.url();
    await english.invoke("preview_document", { id: 1 }, "kobu_bar");
    await card(page, "document").waitFor();
    await waitFor(() => canvasPainted(page), "a painted page", 20_000);
    // The link covers most of the page: click it in several places.
    const box = await page.getByTestId("document-canvas").boundingBox();
    for (const [fx, fy] of [[0.5, 0.2], [0.3, 0.35], [0.7, 0.5]]) {
      await page.mouse.click(box.x + box.width * fx, box.y + box.height * fy);
    }
    await sleep(1_500);
    assert.equal(page.url(), start);
    assert.deepEqual(outside, []);
    assert.deepEqual(popups, []);
    assert.deepEqual(dialogs, []);
    assert.equal(await page.evaluate(() => window.__tavloPdfRan), undefined);
    // Nothing of the file became a live element: no anchors, forms or annotation layer.
    assert.equal(await page.locator("[data-testid='document-viewer'] :is(a, form, iframe, .annotationLayer, section)").count(), 0);
    assert.deepEqual(failures, []);
    await context.close();
  });
});

describe("in Spanish", () => {
  it("shows the tasks list and the viewer with the Spanish texts", async () => {
    const { page, context, failures } = await openOverlay(spanish);
    await spanish.invoke("add_task", { text: "llamar a mamá" });
    await typeCommand(spanish, "kobu tareas");
    await card(page, "pullUp").waitFor();
    await page.getByRole("button", { name: "Añadir tarea" }).waitFor();
    assert.equal(await page.getByTestId("card-heading").textContent(), "Tareas");
    await screenshot(page, "viewer-tasks-list-spanish");
    await page.getByRole("button", { name: "Cerrar" }).click();
    await card(page, "pill").waitFor();

    await spanish.invoke("preview_document", { id: 0 }, "kobu_bar");
    await card(page, "document").waitFor();
    await waitFor(() => canvasPainted(page), "a painted page", 20_000);
    assert.equal(await page.getByTestId("document-page-label").textContent(), "Página 1 de 2");
    await page.getByTestId("find-open").click();
    await page.getByPlaceholder("Buscar en el documento").fill("zzz");
    await waitFor(async () => (await page.getByTestId("find-count").textContent()) === "Sin resultados", "no results");
    await screenshot(page, "viewer-pdf-spanish");
    assert.deepEqual(failures, []);
    await context.close();
  });
});

// The documents, templates and recordings pages in Chromium against the real core, with a real
// keyring and real encrypted files. The headless core answers its file dialogs from a folder
// this test writes (the test build's scripted dialogs); the recording's download goes through
// the desktop's own GTK save dialog on a private X server, driven by keys as a person would.
//
// TAVLO_EXE, TAVLO_UI_DIST, CHROMIUM as for the other browser suites; TAVLO_MODEL_GEN: the
// generator of whisper model files; TAVLO_UI_SCREENSHOTS: where the screenshots go.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { inflateRawSync } from "node:zlib";
import { dataDirOf, launchBrowser, openPage, startApp, stopLeftoverApps } from "./headless-app.mjs";
import { sleep, waitFor } from "./waiting.mjs";
import { startXvfb } from "./xvfb.mjs";
import { startKeyring } from "./keyring.mjs";
import { fullPageScreenshot as screenshot } from "./screenshots.mjs";
import { dialogFolder } from "./dialog-folder.mjs";

const exe = process.env.TAVLO_EXE;
const modelGen = process.env.TAVLO_MODEL_GEN;
assert.ok(exe && process.env.TAVLO_UI_DIST && modelGen, "TAVLO_EXE, TAVLO_UI_DIST and TAVLO_MODEL_GEN must be set");

// A minute: these suites wait on downloads and restarts.
const until = (check, what, ms = 60_000) => waitFor(check, what, ms);

// --- fixtures made here ---

// A PDF whose pages are given as [width, height, content stream]; the cross-reference table
// has the real offsets.
function pdf(pages) {
  const objects = ["<</Type/Catalog/Pages 2 0 R>>", null];
  const kids = [];
  for (const [w, h, content] of pages) {
    const page = objects.length + 1;
    kids.push(`${page} 0 R`);
    objects.push(`<</Type/Page/Parent 2 0 R/MediaBox[0 0 ${w} ${h}]/Contents ${page + 1} 0 R>>`);
    objects.push(`<</Length ${content.length}>>stream\n${content}\nendstream`);
  }
  objects[1] = `<</Type/Pages/Kids[${kids.join(" ")}]/Count ${pages.length}>>`;
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<</Size ${objects.length + 1}/Root 1 0 R>>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};

// A ZIP of stored entries: enough for a word-processing document made for the test.
function zip(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(files)) {
    const data = Buffer.from(text, "utf8");
    const fileName = Buffer.from(name, "utf8");
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(fileName.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(fileName.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, fileName, data);
    centrals.push(central, fileName);
    offset += 30 + fileName.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(files).length, 8);
  end.writeUInt16LE(Object.keys(files).length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

// One entry of a ZIP as text, stored or deflated, found through the central directory.
function unzipEntry(buf, wanted) {
  const end = buf.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert.ok(end >= 0, "not a zip");
  const count = buf.readUInt16LE(end + 10);
  let p = buf.readUInt32LE(end + 16);
  for (let i = 0; i < count; i++) {
    const method = buf.readUInt16LE(p + 10);
    const size = buf.readUInt32LE(p + 20);
    const nameLength = buf.readUInt16LE(p + 28);
    const extra = buf.readUInt16LE(p + 30);
    const comment = buf.readUInt16LE(p + 32);
    const local = buf.readUInt32LE(p + 42);
    const name = buf.subarray(p + 46, p + 46 + nameLength).toString("utf8");
    if (name === wanted) {
      const start = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28);
      const data = buf.subarray(start, start + size);
      return (method === 8 ? inflateRawSync(data) : data).toString("utf8");
    }
    p += 46 + nameLength + extra + comment;
  }
  throw new Error(`${wanted} is not in the zip`);
}

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const docx = (paragraphs) =>
  zip({
    "[Content_Types].xml":
      '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    "_rels/.rels":
      '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
    "word/document.xml":
      `<?xml version="1.0" encoding="UTF-8"?><w:document ${W}><w:body>` +
      paragraphs.map((runs) => `<w:p>${runs.map((r) => `<w:r><w:t xml:space="preserve">${r}</w:t></w:r>`).join("")}</w:p>`).join("") +
      "</w:body></w:document>",
  });

// Reads the window's event stream until an event of the name arrives; gives its payload.
async function nextEvent(app, window, name, ms = 30_000) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), ms);
  try {
    const r = await fetch(`${app.base}/events?window=${window}`, { headers: { "X-Tavlo-Token": app.token }, signal: controller.signal });
    const decoder = new TextDecoder();
    let text = "";
    for await (const chunk of r.body) {
      text += decoder.decode(chunk, { stream: true });
      for (const frame of text.split("\n\n")) {
        if (!frame.startsWith("data: ")) continue;
        const body = JSON.parse(frame.slice(6));
        if (body.event === name) return body.payload;
      }
    }
  } finally {
    clearTimeout(timer);
    controller.abort();
  }
  throw new Error(`no ${name} event`);
}

let browser;
let keyring;
let work;

before(async () => {
  [browser, keyring] = await Promise.all([launchBrowser(), startKeyring()]);
  work = mkdtempSync(join(tmpdir(), "tavlo-files-"));
});

after(async () => {
  await stopLeftoverApps();
  await browser?.close();
  keyring?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

// A profile past its first run, so the hub opens on its layout.
async function pastOnboarding(app) {
  const settings = (await app.invoke("get_settings")).value;
  const saved = await app.invoke("set_settings", { settings: { ...settings, onboarding_completed: true, language_chosen: true } });
  assert.equal(saved.status, "ok", JSON.stringify(saved));
  return app;
}

async function openHubAt(app, pageKey) {
  const opened = await openPage(browser, app, "main", "/");
  await opened.page.locator(`button[data-page="${pageKey}"]`).click();
  await opened.page.locator(`[data-page-shown="${pageKey}"]`).waitFor();
  return opened;
}

describe("the documents page on the real core", () => {
  let app;
  let dialogs;

  before(async () => {
    dialogs = dialogFolder();
    app = await pastOnboarding(await startApp({ exe, language: "en", bus: keyring.address, env: dialogs.env }));
  });
  after(async () => {
    await app?.stop();
    rmSync(dialogs.dir, { recursive: true, force: true });
  });

  it("adds a two-page PDF through the open dialog: badge, page count, a drawn thumbnail, and a preview that counts", async () => {
    const file = join(work, "Lease.pdf");
    writeFileSync(file, pdf([[842, 595, "0 0 1 rg 0 0 842 595 re f"], [595, 842, "1 0 0 rg 10 10 100 100 re f"]]));
    dialogs.answer(file);
    const { page, failures, context } = await openHubAt(app, "documents");
    await page.getByRole("button", { name: "Add document" }).click();
    const card = page.locator('[data-document-id="0"]');
    await card.waitFor();
    const request = dialogs.requests().at(-1);
    assert.equal(request.kind, "open file");
    assert.deepEqual(request.filters, [{ name: "Documents", extensions: ["pdf", "png", "jpg", "jpeg", "heic", "heif", "webp"] }]);
    assert.equal(await card.getAttribute("aria-label"), "Lease");
    assert.equal(await card.getByTestId("kind-badge").textContent(), "PDF");
    assert.equal(await card.getByTestId("page-badge").textContent(), "2 pages");
    assert.equal(await card.getByTestId("spoken-name").textContent(), '"Kobu, show Lease"');

    // Page 1 is landscape: shown at about 181 by 128, drawn at twice that, and blue.
    const thumb = card.locator('[data-testid="thumbnail"][data-drawn="true"] canvas');
    await thumb.waitFor();
    const drawn = await thumb.evaluate((c) => {
      const [r, g, b] = c.getContext("2d").getImageData(c.width / 2, c.height / 2, 1, 1).data;
      const box = c.getBoundingClientRect();
      return { w: c.width, h: c.height, cssW: Math.round(box.width), cssH: Math.round(box.height), r, g, b };
    });
    assert.deepEqual({ ...drawn, r: drawn.r < 40, g: drawn.g < 40, b: drawn.b > 200 }, { w: 362, h: 256, cssW: 181, cssH: 128, r: true, g: true, b: true });

    // A second PDF, of one page: no page badge, and its thumbnail comes from the same worker.
    const second = join(work, "Passport.pdf");
    writeFileSync(second, pdf([[595, 842, "0 1 0 rg 0 0 595 842 re f"]]));
    await sleep(1100); // a later second, so it sorts first
    dialogs.answer(second);
    await page.getByRole("button", { name: "Add document" }).click();
    const other = page.locator('[data-document-id="1"]');
    await other.locator('[data-testid="thumbnail"][data-drawn="true"]').waitFor();
    assert.equal(await other.getByTestId("page-badge").count(), 0);
    assert.deepEqual(
      await page.locator("[data-document-id]").evaluateAll((cards) => cards.map((c) => c.getAttribute("aria-label"))),
      ["Passport", "Lease"],
    );
    assert.equal(page.workers().length, 1, "one PDF.js worker for every thumbnail");

    const before = (await app.invoke("get_stats", { tzOffsetMinutes: 0 })).value.lifetime_reference_docs_opened;
    const preview = nextEvent(app, "kobu_bar", "kobu://flowbar/document_preview");
    await sleep(300); // the stream is open before the click
    await card.getByTestId("kind-badge").click();
    assert.deepEqual(await preview, { id: 0, name: "Lease", kind: "pdf" });
    const afterCount = (await app.invoke("get_stats", { tzOffsetMinutes: 0 })).value.lifetime_reference_docs_opened;
    assert.equal(afterCount, before + 1);
    await screenshot(page, "documents-english");
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("shows the failure text of a file it cannot keep until the next pick begins", async () => {
    const file = join(work, "notes.txt");
    writeFileSync(file, "not a document");
    dialogs.answer(file, "");
    const { page, context } = await openHubAt(app, "documents");
    await page.getByRole("button", { name: "Add document" }).click();
    const failure = page.getByTestId("add-document-failure");
    await failure.waitFor();
    assert.equal(await failure.textContent(), "That kind of file isn't supported.");
    // The refusal was about another file: a new pick, cancelled here, takes it away.
    await page.getByRole("button", { name: "Add document" }).click();
    await until(() => dialogs.requests().length >= 3, "the cancelled dialog");
    await failure.waitFor({ state: "detached" });
    assert.equal((await app.invoke("get_documents")).value.length, 2);
    await context.close();
  });
});

describe("the templates tab on the real core", () => {
  let app;
  let dialogs;

  before(async () => {
    dialogs = dialogFolder();
    app = await pastOnboarding(await startApp({ exe, language: "en", bus: keyring.address, env: dialogs.env }));
  });
  after(async () => {
    await app?.stop();
    rmSync(dialogs.dir, { recursive: true, force: true });
  });

  async function templatesTab() {
    const opened = await openHubAt(app, "documents");
    await opened.page.getByRole("radio", { name: "Templates" }).click();
    await opened.page.getByTestId("templates-tab").waitFor();
    return opened;
  }

  it("fills Hello {{name}} to Hello Ann, and offers Ann the next time", async () => {
    const { page, context } = await templatesTab();
    await page.getByRole("button", { name: "New text template" }).click();
    await page.getByLabel("Template name").fill("Hello");
    await page.getByLabel("Dear {{name}}, …").fill("Hello {{name}}");
    await page.getByRole("button", { name: "Create" }).click();
    const card = page.locator("[data-template-id]");
    await card.waitFor();
    assert.equal(await card.getByTestId("chip").textContent(), "name");
    await card.getByRole("button", { name: "Generate", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByLabel("name").fill("Ann");
    await dialog.getByRole("button", { name: "Generate", exact: true }).click();
    assert.equal(await page.getByTestId("fill-result").textContent(), "Hello Ann");
    await screenshot(page, "templates-result-english");
    await page.keyboard.press("Escape");
    await context.close();

    // A fresh page reads the values the core kept.
    const again = await templatesTab();
    await again.page.locator("[data-template-id]").getByRole("button", { name: "Generate", exact: true }).click();
    await again.page.getByRole("button", { name: "Use last values" }).click();
    assert.equal(await again.page.getByRole("dialog").getByLabel("name").inputValue(), "Ann");
    await again.context.close();
  });

  it("generates a file per row of a three-row CSV into the chosen folder, named by the pattern", async () => {
    const csv = join(work, "people.csv");
    writeFileSync(csv, "name,city\nAnn,Lima\nBob,Quito\nCruz,Cusco\n");
    const out = join(work, "letters");
    mkdirSync(out);
    dialogs.answer(csv, out);
    const { page, context } = await templatesTab();
    await page.locator("[data-template-id]").getByRole("button", { name: "Generate", exact: true }).click();
    await page.getByRole("button", { name: "Generate many" }).click();
    await page.getByRole("button", { name: "Import CSV" }).click();
    await until(async () => (await page.locator("[data-row]").count()) === 3, "three rows");
    assert.equal(await page.getByTestId("fill-status").textContent(), "All cells filled");
    await page.getByRole("button", { name: "Next" }).click();
    assert.equal(await page.getByRole("dialog").getByRole("textbox").inputValue(), "{{name}} — Hello.txt");
    await page.getByRole("button", { name: "Choose folder" }).click();
    await until(async () => (await page.getByTestId("dest-dir").textContent()) === out, "the folder");
    await page.getByRole("button", { name: "Generate documents" }).click();
    await page.getByTestId("bulk-done").waitFor();
    assert.equal(await page.getByTestId("bulk-summary").textContent(), "3 of 3 documents created");
    await screenshot(page, "templates-bulk-done-english");
    assert.deepEqual(readdirSync(out).sort(), ["Ann — Hello.txt", "Bob — Hello.txt", "Cruz — Hello.txt"]);
    assert.equal(readFileSync(join(out, "Bob — Hello.txt"), "utf8"), "Hello Bob");
    assert.deepEqual(dialogs.requests().slice(-2).map((r) => r.kind), ["open file", "choose folder"]);
    await context.close();
  });

  it("fills a DOCX template through the save dialog into a document whose XML holds the values", async () => {
    const source = join(work, "Contract.docx");
    writeFileSync(source, docx([["Agreement with ", "{{client}}"], ["Signed on {{date}}."]]));
    const saved = join(work, "Contract for Ann.docx");
    dialogs.answer(source, saved);
    const { page, context } = await templatesTab();
    await page.getByRole("button", { name: "Add template" }).click();
    const card = page.locator("[data-template-id]", { hasText: "Contract" });
    await card.waitFor();
    assert.deepEqual(await card.getByTestId("chip").allTextContents(), ["client", "date"]);
    await card.getByRole("button", { name: "Generate", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByLabel("client").fill("Ann & Co");
    await dialog.getByLabel("date").fill("May 4");
    await dialog.getByRole("button", { name: "Generate", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    const request = dialogs.requests().at(-1);
    assert.equal(request.kind, "save file");
    assert.equal(request.default_name, "Contract.docx");
    const xml = unzipEntry(readFileSync(saved), "word/document.xml");
    assert.ok(xml.includes("Ann &amp; Co"), xml);
    assert.ok(xml.includes("May 4"), xml);
    assert.ok(!xml.includes("{{"), xml);
    await context.close();
  });
});

describe("the recordings page on the real desktop core", () => {
  let x;
  let app;

  before(async () => {
    x = await startXvfb();
    const root = mkdtempSync(join(tmpdir(), "tavlo-ui-"));
    const models = join(dataDirOf(root), "models");
    mkdirSync(models, { recursive: true });
    // A model file of a name the table does not pin, so it loads unchecked; it always hears
    // the same words.
    execFileSync(modelGen, ["scripted", join(models, "ggml-medium.bin"), " the quarterly numbers look good"]);
    const table = join(root, "models.json");
    writeFileSync(
      table,
      JSON.stringify(
        ["asr_base", "asr_small", "cleanup_half"].map((kind) => ({ kind, url: `http://127.0.0.1:9/${kind}`, sha256: "0".repeat(64), size: 1 })),
      ),
    );
    const speech = join(root, "speech.wav");
    execFileSync("espeak-ng", ["-w", speech, "The quarterly numbers look good."]);
    app = await startApp({
      exe,
      language: "en",
      root,
      bus: keyring.address,
      desktop: true,
      env: { DISPLAY: x.display, TAVLO_AUDIO_INPUT: `simulated:wav=${speech},loop=1`, TAVLO_TEST_MODEL_TABLE: table },
    });
    await pastOnboarding(app);
  });
  after(async () => {
    await app?.stop();
    x?.stop();
  });

  it("records from the microphone, shows the row and its transcript when it is ready, and downloads a plain WAV", async () => {
    const { page, context, failures } = await openHubAt(app, "recordings");
    assert.equal(await page.getByTestId("recording-state").textContent(), "Not recording");
    await page.getByRole("button", { name: "Start recording" }).click();
    await page.getByTestId("elapsed").waitFor();
    assert.equal(await page.getByTestId("recording-state").textContent(), "Recording");
    await until(async () => (await page.getByTestId("elapsed").textContent()) !== "0:00", "the clock to run", 10_000);
    await screenshot(page, "recordings-running-english");
    const ready = nextEvent(app, "main", "kobu://hub/recording-transcript-ready", 300_000);
    await sleep(1500);
    await page.getByRole("button", { name: "Stop recording" }).click();
    const row = page.locator("[data-recording-id]");
    await row.waitFor();
    assert.match(await row.getByTestId("recording-meta").textContent(), /^under a minute · Deletes in 3h$/);
    const id = Number(await row.getAttribute("data-recording-id"));
    assert.deepEqual(await ready, { recording_id: id });
    const toggle = row.getByTestId("transcript-toggle");
    await toggle.waitFor({ timeout: 4_000 });
    await toggle.click();
    assert.equal(await row.getByTestId("transcript-panel").locator("div").last().textContent(), "the quarterly numbers look good");
    await screenshot(page, "recordings-english");

    // Download: the desktop's save dialog, answered by typing a path and Return.
    const target = join(work, "meeting.wav");
    await row.getByRole("button", { name: "Download" }).click();
    const xdotool = (...args) => {
      try {
        execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: x.display }, stdio: "ignore" });
        return true;
      } catch {
        return false;
      }
    };
    await until(() => xdotool("search", "--onlyvisible", "--name", "^Export Recording$"), "the export dialog", 30_000);
    xdotool("search", "--onlyvisible", "--name", "^Export Recording$", "windowfocus");
    await sleep(500);
    xdotool("key", "--clearmodifiers", "ctrl+a");
    xdotool("type", "--delay", "20", target);
    await until(() => {
      if (existsSync(target)) return true;
      xdotool("key", "Return");
      return existsSync(target);
    }, "the exported file", 30_000);
    await until(() => readFileSync(target).length > 44, "the whole file");
    const wav = readFileSync(target);
    assert.equal(wav.subarray(0, 4).toString("latin1"), "RIFF");
    assert.equal(wav.subarray(8, 12).toString("latin1"), "WAVE");
    assert.deepEqual(failures, []);
    await context.close();
  });
});

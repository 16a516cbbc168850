// The overlay page in Chromium against the real headless `tavlo` on a private X server: typed
// commands (two taps of Right Alt around the text, as a user types them) stage the cards,
// Escape pressed on the X display reaches the overlay through the core, and what the cards
// confirm or discard is read back from the core's stores. Screenshots in English and Spanish.
//
// TAVLO_EXE, TAVLO_UI_DIST, CHROMIUM as for the other browser suites; TAVLO_UI_SCREENSHOTS is
// where the screenshots go.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { dataDirOf, launchBrowser, openOverlay as openOverlayOf, startApp, stopLeftoverApps } from "./headless-app.mjs";
import { count, sleep, typeCommand, waitFor, xdotool } from "./waiting.mjs";
import { startXvfb } from "./xvfb.mjs";
import { geminiAnswer, startCloudProvider } from "./cloud-provider.mjs";
import { startKeyring } from "./keyring.mjs";
import { screenshot } from "./screenshots.mjs";

const exe = process.env.TAVLO_EXE;
assert.ok(exe && process.env.TAVLO_UI_DIST, "TAVLO_EXE and TAVLO_UI_DIST must be set");

// One X server per application: each taps the keys of its own display.
const xs = [];
let browser;
let keyring;
let english;
let spanish;

async function escape(app) {
  xdotool(app, "key", "Escape");
}

// The overlay page with the bridge of `app`, the resize calls it makes from then on kept in order.
async function openOverlay(app) {
  const opened = await openOverlayOf(browser, app);
  const resizes = [];
  opened.page.on("request", (request) => {
    if (new URL(request.url()).pathname === "/invoke/resize_overlay") resizes.push(JSON.parse(request.postData() ?? "{}"));
  });
  return { ...opened, resizes };
}

const card = (page, kind) => page.locator(`[data-testid="pill"][data-card="${kind}"]`);

before(async () => {
  xs.push(await startXvfb(), await startXvfb());
  const [en, es] = xs;
  // The stores keep their data key in a real keyring: a task that cannot be saved is not added.
  [keyring, browser] = await Promise.all([startKeyring(), launchBrowser()]);
  // One after the other: the first makes the data key that the second then finds.
  english = await startApp({ exe, language: "en", bus: keyring.address, env: { DISPLAY: en.display } });
  await waitFor(async () => (await english.invoke("get_settings")).status === "ok", "the first core");
  spanish = await startApp({ exe, language: "es", bus: keyring.address, env: { DISPLAY: es.display } });
});

after(async () => {
  await stopLeftoverApps();
  await browser?.close();
  for (const app of [english, spanish]) {
    if (!app) continue;
    const end = await app.stop();
    assert.deepEqual(end, { code: 0, signal: null }, app.stderr());
  }
  keyring?.stop();
  for (const x of xs) x.stop();
});

describe("confirmation cards against the core", () => {
  it("stages a typed reminder, confirms it edited to 10:30, and the task holds 10:30", async () => {
    const { page, context, failures, resizes } = await openOverlay(english);
    await typeCommand(english, "kobu new reminder call mom in 20 minutes");
    await card(page, "reminder").waitFor();
    // The card grew the window at once: 460 x 260 and the margin.
    await waitFor(() => resizes.some((r) => r.width === 488 && r.height === 288), "the card's resize");
    assert.equal(await page.getByTestId("reminder-text").textContent(), "call mom");
    await screenshot(page, "overlay-reminder-english");

    await page.getByRole("button", { name: "Edit" }).click();
    // Tomorrow, so that confirming does not make the reminder due at once.
    const tomorrow = new Date(Date.now() + 86_400_000);
    const pad = (n) => String(n).padStart(2, "0");
    await page.getByTitle("YYYY-MM-DD").fill(`${tomorrow.getFullYear()}-${pad(tomorrow.getMonth() + 1)}-${pad(tomorrow.getDate())}`);
    await page.getByTitle("HH:MM (24-hour)").fill("10:30");
    await screenshot(page, "overlay-reminder-edit-english");
    await page.getByRole("button", { name: "Confirm" }).click();
    await card(page, "pill").waitFor();

    const task = await waitFor(async () => {
      const tasks = (await english.invoke("get_tasks")).value;
      return tasks.find((t) => t.text === "call mom");
    }, "the confirmed task");
    const due = new Date(task.due_ts * 1000);
    assert.deepEqual([due.getDate(), due.getHours(), due.getMinutes()], [tomorrow.getDate(), 10, 30]);
    // The card's shrink waits for the animation, then reaches the core.
    await waitFor(() => resizes.at(-1)?.width < 488, "the shrink");
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("leaves edit mode at the first Escape and discards in the core at the second", async () => {
    const { page, context, failures } = await openOverlay(english);
    await typeCommand(english, "kobu new reminder water the plants in 2 hours");
    await card(page, "reminder").waitFor();
    await page.getByRole("button", { name: "Edit" }).click();
    await page.getByTitle("HH:MM (24-hour)").waitFor();
    await escape(english);
    await page.getByTitle("HH:MM (24-hour)").waitFor({ state: "detached" });
    assert.equal(await card(page, "reminder").count(), 1);
    await escape(english);
    await card(page, "pill").waitFor();
    // Discarded in the core: there is nothing left to confirm.
    const reply = await english.invoke("confirm_pending_reminder", { text: "water the plants", dueTs: 1_900_000_000 }, "kobu_bar");
    assert.deepEqual(reply, { status: "ok", value: false });
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("keeps a confirmed new note in the store and deletes a discarded one", async () => {
    const { page, context, failures } = await openOverlay(english);
    // The core makes the note at once; the card edits it.
    await typeCommand(english, "kobu new note");
    await card(page, "note").waitFor();
    await page.getByRole("textbox", { name: "New Note" }).fill("buy bread and milk");
    await screenshot(page, "overlay-note-english");
    await page.getByRole("button", { name: "Confirm" }).click();
    await card(page, "pill").waitFor();
    await waitFor(async () => (await english.invoke("get_notes")).value.some((n) => n.text === "buy bread and milk"), "the saved note");

    const before = (await english.invoke("get_notes")).value.length;
    await typeCommand(english, "kobu new note");
    await card(page, "note").waitFor();
    assert.equal((await english.invoke("get_notes")).value.length, before + 1);
    await page.getByRole("button", { name: "Discard" }).click();
    await waitFor(async () => (await english.invoke("get_notes")).value.length === before, "the deleted note");
    assert.ok((await english.invoke("get_notes")).value.some((n) => n.text === "buy bread and milk"));
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("recolours the open card when the accent changes in the settings", async () => {
    const { page, context, failures } = await openOverlay(english);
    await typeCommand(english, "kobu new reminder stretch in 30 minutes");
    await card(page, "reminder").waitFor();
    const current = (await english.invoke("get_settings")).value;
    await english.invoke("set_settings", { settings: { ...current, accent_color: "teal" } });
    await page.locator('[data-testid="pill"][data-accent="teal"]').waitFor();
    const colour = await page.getByTestId("card-heading").evaluate((e) => getComputedStyle(e).color);
    assert.equal(colour, "rgb(130, 237, 209)");
    await screenshot(page, "overlay-reminder-teal-english");
    await escape(english);
    await card(page, "pill").waitFor();
    await english.invoke("set_settings", { settings: current });
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("shows a due reminder on the error surface and acknowledges it on Dismiss", async () => {
    const { page, context, failures } = await openOverlay(english);
    const added = (await english.invoke("add_task", { text: "pay rent" })).value;
    await english.invoke("set_task_due", { id: added.id, dueTs: Math.floor(Date.now() / 1000) - 60 });
    await card(page, "dueReminder").waitFor({ timeout: 40_000 });
    await screenshot(page, "overlay-due-reminder-english");
    await page.getByRole("button", { name: "Dismiss" }).click();
    await card(page, "pill").waitFor();
    await waitFor(async () => (await english.invoke("get_tasks")).value.find((t) => t.id === added.id)?.acknowledged, "the acknowledgement");
    assert.deepEqual(failures, []);
    await context.close();
  });
});

describe("in Spanish", () => {
  it("shows the reminder and note cards with the Spanish texts", async () => {
    const { page, context, failures } = await openOverlay(spanish);
    await typeCommand(spanish, "kobu nuevo recordatorio llamar a mama en 20 minutos");
    await card(page, "reminder").waitFor();
    await page.getByRole("button", { name: "Confirmar" }).waitFor();
    await screenshot(page, "overlay-reminder-spanish");
    await page.getByRole("button", { name: "Descartar" }).click();
    await card(page, "pill").waitFor();
    await typeCommand(spanish, "kobu nueva nota");
    await card(page, "note").waitFor();
    await screenshot(page, "overlay-note-spanish");
    await escape(spanish);
    await card(page, "pill").waitFor();
    assert.deepEqual(failures, []);
    await context.close();
  });
});

// The test window of tools/x11_test_window on `display`: commands on its standard input, its
// reports ("field", "copied", "pasted" …) collected from its standard output.
async function startTestWindow(display) {
  const child = spawn(process.env.TAVLO_X11_TEST_WINDOW, [], {
    env: { ...process.env, DISPLAY: display },
    stdio: ["pipe", "pipe", "inherit"],
  });
  let lines = [];
  child.stdout.on("data", (d) => (lines = lines.concat(String(d).split("\n").filter(Boolean))));
  await waitFor(() => lines.some((l) => l.startsWith("ready ")), "the test window");
  return {
    lines: () => lines,
    send: (command) => child.stdin.write(`${command}\n`),
    stop: () => child.kill("SIGTERM"),
  };
}

// A profile with scripted models, made before the start: the speech engine hears `spoken`
// whatever the simulated microphone brings, and the cleanup worker (when `answer` is given)
// answers with it. The test build's model table names their sizes and digests, so they pass
// the integrity check. Its own X server, with the test window as the application in front.
async function spokenProfile({ spoken, answer }) {
  const x = await startXvfb();
  xs.push(x);
  const root = mkdtempSync(join(tmpdir(), "tavlo-ui-"));
  const models = join(dataDirOf(root), "models");
  mkdirSync(models, { recursive: true });
  const rows = [];
  const row = (kind, file) => {
    const body = readFileSync(join(models, file));
    rows.push({ kind, url: "https://127.0.0.1:9/none", sha256: createHash("sha256").update(body).digest("hex"), size: body.length });
  };
  execFileSync(process.env.TAVLO_MAKE_SPEECH_MODEL, ["scripted", join(models, "ggml-base.bin"), spoken]);
  row("asr_base", "ggml-base.bin");
  if (answer) {
    execFileSync(process.env.TAVLO_MAKE_LLM_MODEL, ["scripted", join(models, "qwen3-0.6b-instruct-q4_k_m.gguf"), answer]);
    row("cleanup_half", "qwen3-0.6b-instruct-q4_k_m.gguf");
  }
  const table = join(root, "models.json");
  writeFileSync(table, JSON.stringify(rows));
  const editor = await startTestWindow(x.display);
  const env = { DISPLAY: x.display, TAVLO_AUDIO_INPUT: "simulated:tone=220,rate=16000", TAVLO_TEST_MODEL_TABLE: table };
  return { x, root, env, editor };
}

// Starts the application of a spoken profile and waits until it can hear.
async function startSpoken(profile, extra = {}) {
  const app = await startApp({ exe, language: "en", root: profile.root, bus: keyring.address, env: { ...profile.env, ...extra } });
  await waitFor(() => app.stderr().includes("ASR model loaded"), "the speech model", 60_000).catch((e) => {
    throw new Error(`${e.message}\n${app.stderr()}`);
  });
  await waitFor(() => app.stderr().includes("creating global Fn tap"), "the key tap");
  return app;
}

// Holds Right Control, the push-to-talk key, for `ms` of the simulated microphone; a press the
// tap did not see yet is let go and made again.
async function holdToTalk(app, ms = 1500) {
  const downs = () => count(app.stderr(), "PTT key DOWN");
  let held = false;
  for (let attempt = 0; attempt < 10 && !held; attempt++) {
    const before = downs();
    xdotool(app, "keydown", "Control_R");
    held = await waitFor(() => downs() > before, "the key", 3_000).catch(() => false);
    if (!held) xdotool(app, "keyup", "Control_R");
  }
  assert.ok(held, "the push-to-talk key was never seen");
  await sleep(ms);
  xdotool(app, "keyup", "Control_R");
}

const withLog = (app, what) => (e) => {
  throw new Error(`${what}: ${e.message}\n${app.stderr().slice(-4000)}`);
};

describe("the summary card", () => {
  it("shows what the local model made of the selection, and Copy puts it on the clipboard", async () => {
    const answer = "Ana sends budget Friday.";
    const profile = await spokenProfile({ spoken: "kobu summary", answer });
    const { editor } = profile;
    try {
      const said = "Ana will send the budget to everyone on Friday, she said in the meeting.";
      editor.send(`set ${said}`);
      editor.send(`select 0 ${Buffer.byteLength(said)}`);
      await waitFor(() => editor.lines().some((l) => l.startsWith("selected ")), "the selection");
      const app = await startSpoken(profile);
      const { page, context, failures } = await openOverlay(app);
      editor.send("focus");
      await holdToTalk(app);
      await card(page, "summary").waitFor({ timeout: 120_000 }).catch(withLog(app, "the summary card"));
      assert.equal(await page.getByTestId("summary-text").textContent(), answer);
      await screenshot(page, "overlay-summary-english");

      await page.getByRole("button", { name: "Copy" }).click();
      // The core owns the clipboard now: the editor pastes what was copied.
      editor.send("set ");
      editor.send("focus");
      xdotool(app, "key", "ctrl+v");
      await waitFor(() => editor.lines().includes(`pasted "${answer}"`), "the pasted summary");
      assert.deepEqual(failures, []);
      await context.close();
      await app.stop();
    } finally {
      editor.stop();
    }
  });
});

describe("the cloud cards against a loopback provider", () => {
  let provider;
  before(async () => {
    provider = await startCloudProvider();
  });
  after(() => provider?.stop());

  it("asks for context, fails on a 503, answers after Try again; quick entry sends with its memory", async () => {
    const profile = await spokenProfile({ spoken: "kobu cloud what is the capital of peru" });
    const { editor } = profile;
    try {
      const app = await startSpoken(profile, provider.env);
      assert.equal((await app.invoke("set_cloud_key", { provider: "gemini", key: "AIza-test-key-abcd" })).status, "ok");
      const { page, context, failures } = await openOverlay(app);

      // Nothing selected: the card asks what to send along.
      editor.send("set ");
      editor.send("focus");
      await holdToTalk(app);
      await card(page, "cloudAsk").waitFor({ timeout: 120_000 }).catch(withLog(app, "the ask card"));
      await screenshot(page, "overlay-cloud-ask-english");
      provider.script({ status: 503, body: { error: { code: 503, message: "overloaded", status: "UNAVAILABLE" } } });
      await page.getByRole("button", { name: "Just answer" }).click();
      await card(page, "cloudFailure").waitFor({ timeout: 60_000 }).catch(withLog(app, "the failure card"));
      await screenshot(page, "overlay-cloud-failure-english");
      provider.script(geminiAnswer("Lima."));
      await page.getByRole("button", { name: "Try again" }).click();
      await card(page, "summary").waitFor({ timeout: 60_000 }).catch(withLog(app, "the answer"));
      assert.equal(await card(page, "cloudFailure").count(), 0);
      assert.equal(await page.getByTestId("summary-text").textContent(), "Lima.");
      assert.equal(provider.requests.length, 2);
      assert.ok(provider.requests[1].body.includes("capital of peru"));
      await page.getByRole("button", { name: "Close" }).click();
      await card(page, "pill").waitFor();

      // Quick entry: a double tap of the left Super key opens it.
      xdotool(app, "key", "--delay", "120", "Super_L", "Super_L");
      const input = page.getByPlaceholder("Ask Kobu Cloud anything…");
      await input.waitFor({ timeout: 30_000 }).catch(withLog(app, "the quick entry"));
      // The model keeps what it wants remembered in a block after its answer.
      provider.script(geminiAnswer("Blue whales.\n<MEMORY>The user asked about the largest animal.</MEMORY>"));
      await input.fill("What is the largest animal?");
      await input.press("Enter");
      const first = page.getByTestId("bubble").filter({ hasText: "Blue whales." });
      await first.waitFor({ timeout: 60_000 });
      assert.equal(await first.textContent(), "Blue whales.");
      provider.script(geminiAnswer("About 30 metres."));
      await input.fill("How long is it?");
      await input.press("Enter");
      await page.getByTestId("bubble").filter({ hasText: "About 30 metres." }).waitFor({ timeout: 60_000 });
      await screenshot(page, "overlay-quick-entry-english");
      // The second request carries the memory the first answer left.
      assert.ok(provider.requests.at(-1).body.includes("The user asked about the largest animal."), provider.requests.at(-1).body);
      assert.deepEqual(failures, []);
      await context.close();
      await app.stop();
    } finally {
      editor.stop();
    }
  });
});

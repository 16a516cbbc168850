// The real `tavlo` in headless mode with a fresh HOME and runtime folder, and one Chromium
// that opens its pages with the bridge object injected before any page script runs, as the
// desktop shell does.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { sleep } from "./waiting.mjs";

// Every application still running. A test that fails half-way never reaches its own stop, and
// a child left running keeps the test file's process alive until the suite's timeout: the
// suites' `after` hooks end what is left.
const running = new Set();

export async function stopLeftoverApps() {
  const left = [...running];
  running.clear();
  await Promise.all(left.map((app) => app.stop().catch(() => {})));
}

// The application's data folder under the folders `root` of a profile, for files a test writes
// there before the start.
export const dataDirOf = (root) => join(root, "home", "Library", "Application Support", "Tavlo");

// `root` reuses the folders of an earlier run (a restart keeps its data), `bus` is a session
// bus with a keyring on it, `env` adds variables. Without a bus the keyring is unreachable,
// which the app reports as a storage issue and keeps running. `desktop` starts the desktop
// mode instead (its windows and GTK's dialogs on the DISPLAY that `env` names).
export async function startApp({ exe, language, root: given, bus, env: extra = {}, desktop = false }) {
  const root = given ?? mkdtempSync(join(tmpdir(), "tavlo-ui-"));
  const home = join(root, "home");
  const run = join(root, "run");
  mkdirSync(home, { recursive: true });
  mkdirSync(run, { recursive: true });
  chmodSync(run, 0o700);
  rmSync(join(run, "tavlo", "bridge.json"), { force: true });
  const env = {
    HOME: home,
    XDG_RUNTIME_DIR: run,
    XDG_CONFIG_HOME: join(home, ".config"),
    DBUS_SESSION_BUS_ADDRESS: bus ?? `unix:path=${join(root, "no-bus")}`,
    PATH: "/usr/bin:/bin",
    TAVLO_LANGUAGE_OVERRIDE: language,
    ...extra,
  };
  const child = spawn(exe, desktop ? [] : ["--headless"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  child.stdout.on("data", () => {});
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const killNow = () => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  };

  // Up to a minute: on a machine busy with builds and other tests, start-up can be slow.
  const bridgeFile = join(run, "tavlo", "bridge.json");
  for (let i = 0; !existsSync(bridgeFile); i++) {
    if (child.exitCode !== null || i > 1200) {
      killNow();
      throw new Error(`tavlo did not publish its bridge:\n${stderr}`);
    }
    await sleep(50);
  }
  let info;
  for (;;) {
    try {
      info = JSON.parse(readFileSync(bridgeFile, "utf8"));
      break;
    } catch {
      await sleep(20);
    }
  }
  const base = `http://127.0.0.1:${info.port}`;
  const app = {
    base,
    root,
    home,
    dataDir: dataDirOf(root),
    // The X server it runs on, where a test presses its keys (none for a headless start without one).
    display: env.DISPLAY,
    token: info.token,
    stderr: () => stderr,
    async invoke(command, args = {}, window = "main") {
      const r = await fetch(`${base}/invoke/${command}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Tavlo-Token": info.token, "X-Tavlo-Window": window },
        body: JSON.stringify(args),
      });
      return r.json();
    },
    // Ends the process; its folders go too unless they are kept for a restart.
    // A process that has not ended ten seconds after SIGTERM is killed, so a hang in shutdown
    // fails the test that stops it instead of stalling the suite.
    async stop({ keep = false } = {}) {
      running.delete(app);
      child.kill("SIGTERM");
      const late = setTimeout(killNow, 10_000);
      const end = await exited;
      clearTimeout(late);
      if (!keep) rmSync(root, { recursive: true, force: true });
      return end;
    },
  };
  running.add(app);
  return app;
}

// Ends the application for a restart on the same folders; it must end cleanly.
export async function stopKeeping(app) {
  const end = await app.stop({ keep: true });
  assert.deepEqual(end, { code: 0, signal: null }, app.stderr());
}

export async function launchBrowser(executablePath = process.env.CHROMIUM ?? "/usr/bin/chromium") {
  const args = ["--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath, headless: true, args });
}

// A page of window `label`, with the bridge object defined before the page's scripts run and
// only on the bridge's own origin.
export async function openPage(browser, app, label, path, { width = 1100, height = 720 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  await context.addInitScript(
    ({ label, token, base }) => {
      if (window.location.origin !== base) return;
      Object.defineProperty(window, "__TAVLO__", {
        value: Object.freeze({ label, token, base }),
        writable: false,
        enumerable: false,
        configurable: false,
      });
    },
    { label, token: app.token, base: app.base },
  );
  const page = await context.newPage();
  const replies = [];
  const failures = [];
  // A reply is recorded the moment its headers arrive, in the order the page saw them; its body
  // is read later, so `body` is a promise (the page may have rendered from it already).
  page.on("response", (response) => {
    const url = new URL(response.url());
    if (url.pathname.startsWith("/invoke/")) {
      replies.push({ command: url.pathname.slice(8), status: response.status(), body: response.json().catch(() => null) });
    } else if (response.status() !== 200) {
      failures.push(`${response.status()} ${url.pathname}`);
    }
  });
  page.on("requestfailed", (request) => failures.push(`failed ${request.url()}`));
  page.on("pageerror", (e) => failures.push(`page error ${e.message}`));
  const eventStream = page.waitForResponse((r) => new URL(r.url()).pathname === "/events");
  // A case that never awaits the stream may close its page before the stream answers (a busy
  // machine): that is no failure of the case; one that awaits it still sees the rejection.
  eventStream.catch(() => {});
  await page.goto(app.base + path);
  return { page, context, replies, failures, eventStream };
}

// The overlay page of `app` with its event stream open and the resting pill shown.
export async function openOverlay(browser, app, viewport = { width: 520, height: 640 }) {
  const opened = await openPage(browser, app, "kobu_bar", "/overlay", viewport);
  await opened.eventStream;
  await opened.page.locator('[data-testid="pill"][data-card="pill"]').waitFor();
  return opened;
}

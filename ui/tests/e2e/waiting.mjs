// Waiting in the browser suites: for a condition, and for the typed-command window of an
// application on its X server, driven as a user types (Right Alt, the text, Right Alt).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The first truthy value of `check`, polled until `ms` have passed.
export async function waitFor(check, what, ms = 30_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export const count = (text, part) => text.split(part).length - 1;

// Keys and clicks on the X server an application runs on.
export const xdotool = (app, ...args) => execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: app.display } });

// A tap the key tap did not see yet (it subscribes a moment after it says so) is made again.
export async function typeCommand(app, text) {
  await waitFor(() => app.stderr().includes("creating global Fn tap"), "the key tap");
  let armed = false;
  for (let attempt = 0; attempt < 10 && !armed; attempt++) {
    const before = count(app.stderr(), "typed-command window armed");
    xdotool(app, "key", "Alt_R");
    armed = await waitFor(() => count(app.stderr(), "typed-command window armed") > before, "arming", 3_000).catch(() => false);
  }
  assert.ok(armed, "Right Alt was never seen");
  xdotool(app, "type", "--delay", "30", text);
  await waitFor(() => app.stderr().includes(`typed-command buffer: "${text}"`), `the typed text ${text}`, 10_000);
  xdotool(app, "key", "Alt_R");
}

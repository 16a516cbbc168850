// The browser suites' screenshots, kept for a person to look at: in TAVLO_UI_SCREENSHOTS when it
// is set, none taken otherwise.
import { mkdirSync } from "node:fs";
import { join } from "node:path";

const folder = process.env.TAVLO_UI_SCREENSHOTS;

export const takingScreenshots = Boolean(folder);

// `target` is a page or one element of it; `options` are Playwright's own.
export async function screenshot(target, name, options = {}) {
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await target.screenshot({ ...options, path: join(folder, `${name}.png`) });
}

// The whole of a page that may be longer than its window.
export const fullPageScreenshot = (page, name) => screenshot(page, name, { fullPage: true });

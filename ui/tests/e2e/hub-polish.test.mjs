// The hub's frame and controls as a user meets them, in Chromium against the real core at the
// desktop's default window size (920 x 645), in English and Spanish: every sidebar entry on one
// line, selected or not, and the whole sidebar in view; a page opens at its top, wherever the
// last one was scrolled to; the reminder pop-over's quick days inside its box; the recurring
// form's drop-downs drawn in the theme's colours in both themes.
//
// TAVLO_EXE: the tavlo executable (a test build); TAVLO_UI_DIST: the front end it embeds;
// CHROMIUM: the browser; TAVLO_UI_SCREENSHOTS: where the screenshots go.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, startApp, stopLeftoverApps } from "./headless-app.mjs";
import { waitFor } from "./waiting.mjs";
import { startKeyring } from "./keyring.mjs";
import { screenshot } from "./screenshots.mjs";

const exe = process.env.TAVLO_EXE;
assert.ok(exe && process.env.TAVLO_UI_DIST, "TAVLO_EXE and TAVLO_UI_DIST must be set");

// The hub window's size on a screen with room for it.
const DEFAULT_WINDOW = { width: 920, height: 645 };
const LANGUAGES = ["en", "es"];

let browser;
let keyring;

before(async () => {
  [browser, keyring] = await Promise.all([launchBrowser(), startKeyring()]);
});

after(async () => {
  await stopLeftoverApps();
  await browser?.close();
  keyring?.stop();
});

// A profile past onboarding, in `theme`.
async function start(language, theme = "dark") {
  const app = await startApp({ exe, language, bus: keyring.address, env: { TAVLO_AUDIO_INPUT: "simulated:tone=220,rate=16000" } });
  const current = (await app.invoke("get_settings")).value;
  const saved = await app.invoke("set_settings", {
    settings: { ...current, onboarding_completed: true, language_chosen: true, background_mode: theme },
  });
  assert.equal(saved.status, "ok", JSON.stringify(saved));
  return app;
}

async function hub(app) {
  const opened = await openPage(browser, app, "main", "/", DEFAULT_WINDOW);
  await opened.page.getByTestId("hub-layout").waitFor();
  return opened;
}

async function goTo(page, key) {
  await page.locator(`button[data-page="${key}"]`).click();
  await page.locator(`[data-page-shown="${key}"]`).waitFor();
}

// Every sidebar entry's box and the sidebar's own extent.
const sidebarBoxes = (page) =>
  page.evaluate(() => {
    const nav = document.querySelector("nav");
    const entries = [...nav.querySelectorAll("button[data-page]")].map((b) => {
      const r = b.getBoundingClientRect();
      const label = b.querySelector("[data-nav-label]");
      return { page: b.dataset.page, top: r.top, height: r.height, width: r.width, overflows: label.scrollWidth > label.clientWidth };
    });
    return { entries, scrollHeight: nav.scrollHeight, clientHeight: nav.clientHeight };
  });

describe("the sidebar", () => {
  for (const language of LANGUAGES) {
    it(`keeps every entry on one line, selected or not, and fits the default window (${language})`, async () => {
      const app = await start(language);
      const { page, failures } = await hub(app);
      await page.locator('[data-page-shown="home"]').waitFor();
      const before = await sidebarBoxes(page);
      // One line each: every entry as high as the one-word entry at the top.
      const home = before.entries.find((e) => e.page === "home");
      for (const e of before.entries) {
        assert.equal(e.height, home.height, `${e.page} takes more than one line`);
        assert.equal(e.overflows, false, `${e.page} runs past its box`);
      }
      assert.ok(before.scrollHeight <= before.clientHeight, `the sidebar scrolls: ${before.scrollHeight} > ${before.clientHeight}`);

      // Selecting an entry (bold) moves nothing, the longest label included.
      for (const key of ["mail", "recordings", "dictionary"]) {
        await goTo(page, key);
        const now = await sidebarBoxes(page);
        assert.deepEqual(now, before, `selecting ${key} moved the sidebar`);
      }
      await screenshot(page, `sidebar-mail-${language}`);
      assert.deepEqual(failures, []);
      await app.stop();
    });
  }
});

describe("a page", () => {
  it("opens at its top, however far down the last page was scrolled", async () => {
    const app = await start("en");
    const { page, failures } = await hub(app);
    const scroller = page.getByTestId("page-scroller");
    for (const [from, to] of [
      ["commands", "insights"],
      ["commands", "reminders"],
      ["reminders", "tasks"],
    ]) {
      await goTo(page, from);
      await scroller.evaluate((el) => el.scrollTo(0, el.scrollHeight));
      assert.ok((await scroller.evaluate((el) => el.scrollTop)) > 100, `${from} is too short to scroll`);
      await goTo(page, to);
      assert.equal(await scroller.evaluate((el) => el.scrollTop), 0, `${to} opened scrolled down`);
      const title = await page.getByTestId("page-title").boundingBox();
      const area = await scroller.boundingBox();
      assert.ok(title && title.y >= area.y && title.y + title.height <= area.y + area.height, `${to}'s title is out of view`);
    }
    assert.deepEqual(failures, []);
    await app.stop();
  });
});

describe("the reminder pop-over", () => {
  for (const language of LANGUAGES) {
    it(`keeps its quick days inside its box (${language})`, async () => {
      const app = await start(language);
      assert.equal((await app.invoke("add_task", { text: "Call the bank" })).status, "ok");
      const { page, failures } = await hub(app);
      await goTo(page, "tasks");
      const row = page.locator("[data-task-row]").first();
      await row.hover();
      await row.locator('[data-reminder-button="set"]').click();
      const popover = page.getByTestId("reminder-popover");
      await popover.waitFor();
      const layout = await popover.evaluate((box) => {
        const outer = box.getBoundingClientRect();
        const style = getComputedStyle(box);
        const inner = {
          left: outer.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft),
          right: outer.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight),
        };
        const buttons = [...box.querySelectorAll("[data-quick-day]")].map((b) => {
          const r = b.getBoundingClientRect();
          return { label: b.textContent, left: r.left, right: r.right, overflows: b.scrollWidth > b.clientWidth };
        });
        return { inner, buttons };
      });
      assert.equal(layout.buttons.length, 3);
      for (const b of layout.buttons) {
        assert.ok(b.left >= layout.inner.left - 0.5 && b.right <= layout.inner.right + 0.5, `"${b.label}" leaves the pop-over: ${JSON.stringify(layout)}`);
        assert.equal(b.overflows, false, `"${b.label}" runs past its button`);
      }
      await popover.scrollIntoViewIfNeeded();
      await screenshot(page, `reminder-popover-${language}`);
      assert.deepEqual(failures, []);
      await app.stop();
    });
  }
});

// WCAG's contrast ratio of two computed "rgb(...)" colours (opaque).
function contrast(a, b) {
  const luminance = (css) => {
    const [r, g, bl] = css.match(/[\d.]+/g).slice(0, 3).map(Number).map((c) => {
      const s = c / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe("the recurring reminder's drop-downs", () => {
  for (const theme of ["dark", "light"]) {
    it(`are drawn in the ${theme} theme's colours`, async () => {
      const app = await start("es", theme);
      const { page, failures } = await hub(app);
      await goTo(page, "reminders");
      const form = page.getByTestId("add-recurring-form");
      await form.scrollIntoViewIfNeeded();
      for (const field of ["kind", "weekday"]) {
        const look = await form.locator(`select[data-field="${field}"]`).evaluate((el) => {
          const s = getComputedStyle(el);
          return { scheme: s.colorScheme, color: s.color, background: s.backgroundColor, text: el.selectedOptions[0]?.textContent };
        });
        // The engine draws the box and its pop-up for the theme's side, and the text has the
        // contrast of body text on it.
        assert.equal(look.scheme, theme, `${field}: ${JSON.stringify(look)}`);
        assert.ok(contrast(look.color, look.background) >= 4.5, `${field}: ${JSON.stringify(look)}`);
      }
      await screenshot(page, `recurring-form-${theme}`);
      assert.deepEqual(failures, []);
      await app.stop();
    });
  }
});

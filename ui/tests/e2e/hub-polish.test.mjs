// The hub's frame and controls as a user meets them, in Chromium against the real core at the
// desktop's default window size (920 x 645), in English and Spanish: every sidebar entry on one
// line, selected or not, and the whole sidebar in view; a page opens at its top, wherever the
// last one was scrolled to; the reminder pop-over's quick days inside its box; the recurring
// form's drop-downs drawn in the theme's colours in both themes. Every case waits until the hub
// speaks the profile's language, and every box is measured once the layout holds still, so a
// slow machine makes a case slower, never wrong.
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

// The sidebar's first entry in each language.
const HOME_LABEL = { en: "Home", es: "Inicio" };

// The hub, once it speaks `language`: it draws in English until the core has answered which
// language the profile has, and on a busy machine that answer can come after the first page is
// shown, widening the sidebar for the Spanish labels under a test's measure.
async function hub(app, language) {
  const opened = await openPage(browser, app, "main", "/", DEFAULT_WINDOW);
  await opened.page.getByTestId("hub-layout").waitFor();
  await opened.page.waitForFunction(
    (label) => document.querySelector('button[data-page="home"] [data-nav-label] > span')?.textContent === label,
    HOME_LABEL[language],
    { timeout: 30_000 },
  );
  return opened;
}

async function goTo(page, key) {
  await page.locator(`button[data-page="${key}"]`).click();
  await page.locator(`[data-page-shown="${key}"]`).waitFor();
}

// What `measure` reads in the page once the layout holds still: every font face the page asked
// for loaded (text set in a stand-in face has other widths), then the same reading in
// STILL_READINGS reads in a row, each a couple of animation frames after the last (a scrollbar
// that comes and goes, a reflow a frame late). A loaded machine only makes this take longer;
// after `ms` the case fails with the last two readings.
const STILL_READINGS = 4;
async function settled(page, measure, ms = 20_000) {
  const deadline = Date.now() + ms;
  // A face starts loading only once text that needs it is laid out: each wait asks again.
  const fontsIn = () => page.evaluate(() => document.fonts.ready.then(() => document.fonts.status === "loaded"));
  const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
  await fontsIn();
  let last = await measure();
  for (let same = 1; same < STILL_READINGS; ) {
    await frames();
    const loaded = await fontsIn();
    const now = await measure();
    same = loaded && JSON.stringify(now) === JSON.stringify(last) ? same + 1 : 1;
    if (same === 1 && Date.now() > deadline) throw new Error(`the layout never held still: ${JSON.stringify(last)} then ${JSON.stringify(now)}`);
    last = now;
  }
  return last;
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
      const { page, failures } = await hub(app, language);
      await page.locator('[data-page-shown="home"]').waitFor();
      const before = await settled(page, () => sidebarBoxes(page));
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
        const now = await settled(page, () => sidebarBoxes(page));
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
    const { page, failures } = await hub(app, "en");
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
      const { title, area } = await settled(page, async () => ({
        title: await page.getByTestId("page-title").boundingBox(),
        area: await scroller.boundingBox(),
      }));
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
      const { page, failures } = await hub(app, language);
      await goTo(page, "tasks");
      const row = page.locator("[data-task-row]").first();
      await row.hover();
      await row.locator('[data-reminder-button="set"]').click();
      const popover = page.getByTestId("reminder-popover");
      await popover.waitFor();
      const layout = await settled(page, () => popover.evaluate((box) => {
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
      }));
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
      const { page, failures } = await hub(app, "es");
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

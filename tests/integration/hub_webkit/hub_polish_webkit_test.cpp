// The hub's frame and controls in the real WebKitGTK window of the real `tavlo` on Xvfb, in both
// languages and both themes, each kept as a screenshot (artefacts/): the sidebar with its longest
// entry selected, on one line and in view; a page opened after another was scrolled down starts
// at its top; the reminder pop-over's quick days inside its box; and the drop-downs (the history's
// filters, the recurring reminder's), whose text is read off the screen's pixels against the box
// drawn for it; the recurring form's Add disabled while its time is empty, and the one-off form's
// while its day is (the engine shows today's date in grey in the empty field).
//
// A script of the test's, run in the hub page, measures what the page shows and hands it back
// through the bridge as the profile's display name (no page shows it but the home page's
// greeting, which this test only looks at first). The test asks it the same way, through the
// display name, where the drop-downs stand at the moment: what a page shows can still move after
// its first measure (the banners above every page come and go with the application's state, a
// slow machine presents a frame late), so their pixels count only when read between two answers
// that agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "tests/integration/hub_webkit/hub_window.h"
#include "tests/integration/x11/x11_query.h"
#include "tests/support/eventually.h"
#include "tests/support/private_keyring.h"

namespace tavlo::test::x11 {
namespace {

using namespace std::chrono_literals;
using core::json::Json;

// Once per page: measure it (after scrolling or opening what the test looks at) and report.
constexpr const char* kProbe = R"js(
(() => {
  const b = window.__TAVLO__;
  const h = {'Content-Type': 'application/json', 'X-Tavlo-Token': b.token, 'X-Tavlo-Window': b.label};
  const call = (c, a) => fetch(b.base + '/invoke/' + c, {method: 'POST', headers: h, body: JSON.stringify(a)})
      .then((r) => r.json());
  const report = async (what) => {
    const s = (await call('get_settings', {})).value;
    s.display_name = JSON.stringify(what);
    await call('set_settings', {settings: s});
  };
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 300))));
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return {x: r.left, y: r.top, w: r.width, h: r.height, overflows: el.scrollWidth > el.clientWidth};
  };
  const scroller = () => document.querySelector('[data-testid="page-scroller"]');
  // The drop-downs of the pages that have them.
  const selects = {
    home: () => [...document.querySelectorAll('[data-testid="filter-row"] select')],
    reminders: () => [...document.querySelectorAll('[data-testid="add-recurring-form"] select')],
  };
  const measure = {
    async home() {
      document.querySelector('[data-action="filter"]').click();
      await frames();
      return {selects: selects.home().map(box)};
    },
    async mail() {
      const nav = document.querySelector('nav');
      const entry = (e) => ({h: box(e).h, overflows: box(e.querySelector('[data-nav-label]')).overflows});
      return {entries: [...nav.querySelectorAll('button[data-page]')].map(entry),
              scrollHeight: nav.scrollHeight, clientHeight: nav.clientHeight};
    },
    async commands() {
      const s = scroller();
      s.scrollTo(0, s.scrollHeight);
      await frames();
      return {scrollTop: s.scrollTop};
    },
    async insights() {
      return {scrollTop: scroller().scrollTop, title: box(document.querySelector('[data-testid="page-title"]')),
              area: box(scroller())};
    },
    async reminders() {
      // The one-off form with its text typed as a user types it, and no day picked.
      const oneOff = document.querySelector('[data-testid="add-reminder-form"]');
      const text = oneOff.querySelector('[data-field="text"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(text, 'Call the bank');
      text.dispatchEvent(new Event('input', {bubbles: true}));
      const form = document.querySelector('[data-testid="add-recurring-form"]');
      // Both forms in view: the one-off form at the top of the page's scroller, the recurring one
      // below it. The scroller alone is moved (scrollIntoView would move every ancestor that
      // can scroll), once the page holds still.
      for (let i = 0; i < 10; i += 1) {
        const s = scroller();
        s.scrollTop += oneOff.getBoundingClientRect().top - s.getBoundingClientRect().top;
        await frames();
        if (Math.abs(oneOff.getBoundingClientRect().top - s.getBoundingClientRect().top) < 1) break;
      }
      return {selects: selects.reminders().map(box),
              time: form.querySelector('[data-field="time"]').value,
              addDisabled: form.querySelector('[data-action="add-reminder"]').disabled,
              oneOff: {text: text.value, date: oneOff.querySelector('[data-field="date"]').value,
                       addDisabled: oneOff.querySelector('[data-action="add-reminder"]').disabled,
                       shown: box(oneOff), area: box(scroller())}};
    },
    async tasks() {
      document.querySelector('[data-reminder-button]').click();
      await frames();
      const popover = document.querySelector('[data-testid="reminder-popover"]');
      popover.scrollIntoView({block: 'nearest'});
      await frames();
      const s = getComputedStyle(popover);
      const r = popover.getBoundingClientRect();
      return {inner: {left: r.left + parseFloat(s.borderLeftWidth) + parseFloat(s.paddingLeft),
                      right: r.right - parseFloat(s.borderRightWidth) - parseFloat(s.paddingRight)},
              days: [...popover.querySelectorAll('[data-quick-day]')].map(box)};
    },
  };
  // The test's last ask ({"ask": n, "page": ...} as the display name) that was answered.
  let answered = 0;
  const asked = async (page) => {
    const s = (await call('get_settings', {})).value;
    const ask = JSON.parse(s.display_name);
    return ask.page === page && ask.ask > answered ? ask.ask : 0;
  };
  const done = new Set();
  let busy = false;
  setInterval(async () => {
    const page = document.querySelector('[data-page-shown]')?.getAttribute('data-page-shown');
    if (busy || !page) return;
    busy = true;
    try {
      if (!done.has(page) && measure[page]) {
        await document.fonts.ready;
        await frames();
        const what = await measure[page]();
        done.add(page);
        await report({page, ...what});
      } else if (done.has(page) && selects[page]) {
        const ask = await asked(page);
        if (ask) {
          // Where they stand once a frame has been drawn since the ask.
          await document.fonts.ready;
          await frames();
          await report({page, answer: ask, selects: selects[page]().map(box)});
          answered = ask;
        }
      }
    } catch (e) {
      // Not drawn yet, or no ask: the next round looks again.
    }
    busy = false;
  }, 400);
})();
)js";

class Desktop : public HubWindow {
 public:
  // What the probe reported about `page`, once it has: its first measure, or its answer to the
  // ask numbered `answer`.
  Json measured(const std::string& page, int answer = 0) {
    Json found;
    const bool reported = eventually(
        [&] {
          const Json name = call("get_settings")["display_name"];
          if (!name.is_string()) return false;
          Json j = Json::parse(name.get<std::string>(), nullptr, false);
          if (j.is_discarded() || !j.is_object() || j.value("page", "") != page || j.value("answer", 0) != answer)
            return false;
          found = std::move(j);
          return true;
        },
        60s);
    EXPECT_TRUE(reported) << "no measure of " << page << (answer ? " for ask " + std::to_string(answer) : "") << "\n"
                          << output();
    return found;
  }

  // The boxes of the drop-downs of `page` (shown, and measured once), where the page has them
  // now. The probe writes the display name only to answer, and the test only once it has the
  // answer, so neither writes over the other.
  Json selects_now(const std::string& page) {
    const int ask = ++asks_;
    change_settings(Json{{"display_name", Json{{"ask", ask}, {"page", page}}.dump()}});
    return measured(page, ask).value("selects", Json::array());
  }

 private:
  int asks_ = 0;
};

// WCAG's relative luminance and contrast ratio of two 0xRRGGBB colours.
double luminance(std::uint32_t rgb) {
  auto channel = [](std::uint32_t c) {
    const double s = c / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) + 0.0722 * channel(rgb & 0xFF);
}

double contrast(std::uint32_t a, std::uint32_t b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// A drop-down's box on the screen, clear of its rounded corners: its pixels row by row, read in
// one look (empty when the window is not there to read).
std::vector<std::uint32_t> box_pixels(XQuery& xq, const Json& box) {
  const auto w = xq.titled("Tavlo");
  if (w.size() != 1) return {};
  const WindowState s = xq.state(w[0]);
  const int width = static_cast<int>(box["w"].get<double>()), height = static_cast<int>(box["h"].get<double>());
  if (width <= 8 || height <= 8) return {};
  return xq.pixels(s.x + static_cast<int>(box["x"].get<double>()) + 4, s.y + static_cast<int>(box["y"].get<double>()) + 4,
                   width - 8, height - 8);
}

struct LabelRead {
  double contrast = 0;
  // Anything but the box's colour where the label stands.
  bool drawn = false;
};

// The contrast of a drop-down's text against its box, off its pixels (box_pixels): the box's
// colour is the commonest in it; the text's strongest pixel is looked for where the label stands
// (the box's left part, clear of the arrow).
LabelRead label_contrast(const std::vector<std::uint32_t>& px, const Json& box) {
  const int width = static_cast<int>(box["w"].get<double>());
  if (px.empty() || width <= 8) return {};
  const int columns = width - 8, label_columns = width * 3 / 5 - 4;
  std::map<std::uint32_t, int> seen;
  for (std::uint32_t p : px) ++seen[p];
  const std::uint32_t background =
      std::max_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first;
  LabelRead read{1, false};
  for (std::size_t i = 0; i < px.size(); ++i) {
    if (static_cast<int>(i % columns) >= label_columns) continue;
    read.drawn = read.drawn || px[i] != background;
    read.contrast = std::max(read.contrast, contrast(px[i], background));
  }
  return read;
}

// Body text's contrast (4.5) for every drop-down of `page`, read off the screen where the page
// has them as they are read: the pixels count once two reads in a row agree, each between two
// answers of the page that put the boxes where they were (nothing moved while they were read,
// nothing was left to paint), and every label's place holds more than its box's colour. When
// that never comes about, the last read is what is checked.
void expect_readable(Desktop& d, const std::string& page, std::size_t count) {
  XQuery xq(d.x().display());
  ASSERT_TRUE(xq.ok());
  Json boxes = d.selects_now(page);
  std::vector<std::vector<std::uint32_t>> last;
  Json last_boxes;
  const bool settled = eventually(
      [&] {
        std::vector<std::vector<std::uint32_t>> now;
        for (const Json& box : boxes) now.push_back(box_pixels(xq, box));
        const Json after = d.selects_now(page);
        bool steady = after == boxes && boxes.size() == count && now == last;
        for (std::size_t i = 0; steady && i < now.size(); ++i) steady = label_contrast(now[i], boxes[i]).drawn;
        last = after == boxes ? std::move(now) : std::vector<std::vector<std::uint32_t>>{};
        last_boxes = boxes;
        boxes = after;
        return steady;
      },
      60s);
  if (last.size() != last_boxes.size())
    for (const Json& box : last_boxes) last.push_back(box_pixels(xq, box));
  ASSERT_EQ(last_boxes.size(), count) << last_boxes.dump();
  for (std::size_t i = 0; i < count; ++i)
    EXPECT_GE(label_contrast(last[i], last_boxes[i]).contrast, 4.5)
        << last_boxes[i].dump() << (settled ? "" : " (read before the drop-downs held still with their labels drawn)");
}

TEST(HubPolishInWebKit, FrameAndControlsInBothLanguagesAndThemes) {
  Desktop d;
  ASSERT_NO_FATAL_FAILURE(d.start("en"));
  d.call("add_task", Json{{"text", "Call the bank about the card"}});
  ASSERT_NO_FATAL_FAILURE(d.stop());

  for (const std::string theme : {"dark", "light"}) {
    for (const std::string language : {"en", "es"}) {
      const std::string suffix = (language == "es" ? "spanish-" : "english-") + theme;
      SCOPED_TRACE(suffix);
      // The settings first, on a run of their own, so the window opens in its theme.
      ASSERT_NO_FATAL_FAILURE(d.start(language));
      d.past_onboarding(Json{{"background_mode", theme}, {"display_name", "Ana"}});
      ASSERT_NO_FATAL_FAILURE(d.stop());
      d.expect_page_background(theme == "light" ? HubWindow::kLightPageBackground : HubWindow::kPageBackground);

      ASSERT_NO_FATAL_FAILURE(d.start(language, kProbe));
      ASSERT_NO_FATAL_FAILURE(d.wait_until_drawn());
      // The history's filter drop-downs, drawn by the engine for the theme's side.
      const Json home = d.measured("home");
      ASSERT_EQ(home["selects"].size(), 3u) << home.dump();
      ASSERT_NO_FATAL_FAILURE(d.wait_until_drawn());
      expect_readable(d, "home", 3);
      d.screenshot("polish-home-filters-" + suffix);

      // The longest entry selected: every entry one line high, none cut, the sidebar in view.
      ASSERT_NO_FATAL_FAILURE(d.open_page("mail"));
      const Json nav = d.measured("mail");
      ASSERT_TRUE(nav.contains("entries")) << nav.dump();
      const double line = nav["entries"][0]["h"].get<double>();
      for (const Json& e : nav["entries"]) {
        EXPECT_EQ(e["h"].get<double>(), line) << nav.dump();
        EXPECT_FALSE(e["overflows"].get<bool>()) << nav.dump();
      }
      EXPECT_LE(nav["scrollHeight"].get<int>(), nav["clientHeight"].get<int>()) << nav.dump();
      d.screenshot("polish-sidebar-mail-" + suffix);

      // Commands scrolled to its end, then insights: it opens at its top.
      ASSERT_NO_FATAL_FAILURE(d.open_page("commands"));
      EXPECT_GT(d.measured("commands")["scrollTop"].get<double>(), 100);
      ASSERT_NO_FATAL_FAILURE(d.open_page("insights"));
      const Json insights = d.measured("insights");
      ASSERT_TRUE(insights.contains("title")) << insights.dump();
      EXPECT_EQ(insights["scrollTop"].get<double>(), 0) << insights.dump();
      EXPECT_GE(insights["title"]["y"].get<double>(), insights["area"]["y"].get<double>()) << insights.dump();
      d.screenshot("polish-insights-" + suffix);

      // The recurring form's two drop-downs: their text stands out from their box. Its empty
      // time field shows the engine's grey sample time, so Add says it cannot add yet.
      ASSERT_NO_FATAL_FAILURE(d.open_page("reminders"));
      const Json reminders = d.measured("reminders");
      ASSERT_EQ(reminders["selects"].size(), 2u) << reminders.dump();
      EXPECT_EQ(reminders["time"], "") << reminders.dump();
      EXPECT_EQ(reminders["addDisabled"], true) << reminders.dump();
      // The one-off form with its text and no day: its empty date field shows today in grey,
      // and its Add says it cannot add yet.
      EXPECT_EQ(reminders["oneOff"]["text"], "Call the bank") << reminders.dump();
      EXPECT_EQ(reminders["oneOff"]["date"], "") << reminders.dump();
      EXPECT_EQ(reminders["oneOff"]["addDisabled"], true) << reminders.dump();
      EXPECT_GE(reminders["oneOff"]["shown"]["y"].get<double>(), reminders["oneOff"]["area"]["y"].get<double>())
          << "the screenshot shows the one-off form: " << reminders.dump();
      ASSERT_NO_FATAL_FAILURE(d.wait_until_drawn());
      expect_readable(d, "reminders", 2);
      d.screenshot("polish-reminders-" + suffix);

      // The reminder pop-over of a task: its quick days inside it, none cut.
      ASSERT_NO_FATAL_FAILURE(d.open_page("tasks"));
      const Json tasks = d.measured("tasks");
      ASSERT_EQ(tasks["days"].size(), 3u) << tasks.dump();
      for (const Json& day : tasks["days"]) {
        EXPECT_GE(day["x"].get<double>(), tasks["inner"]["left"].get<double>() - 0.5) << tasks.dump();
        EXPECT_LE(day["x"].get<double>() + day["w"].get<double>(), tasks["inner"]["right"].get<double>() + 0.5) << tasks.dump();
        EXPECT_FALSE(day["overflows"].get<bool>()) << tasks.dump();
      }
      ASSERT_NO_FATAL_FAILURE(d.wait_until_drawn());
      d.screenshot("polish-reminder-popover-" + suffix);
      ASSERT_NO_FATAL_FAILURE(d.stop());
    }
  }
}

}  // namespace
}  // namespace tavlo::test::x11

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }

// The document viewer in the real WebKitGTK overlay window: a two-page PDF seeded into the
// documents store's files, previewed through the bridge, must open with PDF.js and its worker
// as the desktop's web view runs them. The window's size shows that PDF.js measured the page;
// the pixels of the window, read back from X, show that it painted text on the page, and after
// a click, the right arrow and Control-F, that find highlighted a match. Screenshots of each
// step in English and Spanish are kept in artefacts/.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/x11_app/desktop_run.h"

namespace tavlo::test::x11 {
namespace {

using core::json::Json;

// A PDF of US Letter pages of Helvetica text.
std::string make_pdf(const std::vector<std::vector<std::string>>& pages) {
  std::vector<std::string> objects = {"", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (const auto& lines : pages) {
    std::string stream = "BT\n/F1 20 Tf\n26 TL\n72 700 Td\n";
    for (size_t i = 0; i < lines.size(); ++i) stream += (i ? "T* (" : "(") + lines[i] + ") Tj\n";
    stream += "ET";
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
    const size_t content = objects.size();
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                      std::to_string(content) + " 0 R >>");
    kids += std::to_string(objects.size()) + " 0 R ";
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return out;
}

struct Pixels {
  int width = 0, height = 0;
  std::string rgb;
  const unsigned char* at(int x, int y) const { return reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (y * width + x); }
};

// A binary PPM as ImageMagick writes it.
std::optional<Pixels> read_ppm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  Pixels p;
  int most = 0;
  if (!(in >> magic >> p.width >> p.height >> most) || magic != "P6" || most != 255) return std::nullopt;
  in.get();
  p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
  if (!in.read(p.rgb.data(), static_cast<std::streamsize>(p.rgb.size()))) return std::nullopt;
  return p;
}

struct PageLook {
  int white = 0;       // pixels of the paper
  int ink = 0;         // dark pixels inside the paper's bounds: painted text
  int highlight = 0;   // the find highlight's yellow over the paper
};

PageLook look_at(const Pixels& p) {
  int left = p.width, top = p.height, right = -1, bottom = -1;
  PageLook look;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const auto* c = p.at(x, y);
      if (c[0] > 245 && c[1] > 245 && c[2] > 245) {
        ++look.white;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
      if (c[0] > 235 && c[1] > 210 && c[1] < 250 && c[2] > 120 && c[2] < 205) ++look.highlight;
    }
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      const auto* c = p.at(x, y);
      if (c[0] < 90 && c[1] < 90 && c[2] < 90) ++look.ink;
    }
  return look;
}

class ViewerOnX11 : public ::testing::TestWithParam<std::string> {};

TEST_P(ViewerOnX11, APdfOpensPaintsTurnsAndFindsInTheWebKitOverlay) {
  const std::string language = GetParam();
  DesktopRun run({.spoken = "not spoken in this test", .session_bus = false, .artefact_prefix = "viewer-" + language + "-", .language = language});
  // Without a keyring the store stays a plain legacy file, which the core still reads.
  fs::create_directories(run.data_dir() / "documents");
  std::ofstream(run.data_dir() / "documents" / "0.pdf", std::ios::binary)
      << make_pdf({{"Invoice 2041", "Consulting: 12 hours", "Subtotal: 1,440.00"}, {"Terms", "Payment due in 30 days.", "TOTAL due: 1,742.40"}});
  std::ofstream(run.data_dir() / "documents.json")
      << R"({"items":[{"id":0,"name":"Invoice","file_name":"0.pdf","kind":"pdf","added_ts":1700000000,"storage_format":"Legacy"}],"lifetime_opened":0,"open_log":[]})";
  ASSERT_NO_FATAL_FAILURE(run.start());
  xcb_window_t overlay = 0, hub = 0;
  ASSERT_NO_FATAL_FAILURE(run.expect_windows(overlay, hub));
  XQuery xq(run.x().display());
  ASSERT_TRUE(xq.ok());
  ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == 42; }, 60s)) << "the overlay page never came up";

  const fs::path artefacts = TAVLO_APP_ARTEFACTS;
  fs::create_directories(artefacts);
  auto shoot = [&](const std::string& name) -> std::optional<Pixels> {
    const fs::path png = artefacts / ("viewer-" + language + "-" + name + ".png");
    const fs::path ppm = artefacts / ("viewer-" + language + "-" + name + ".ppm");
    if (run.x().run({"import", "-window", std::to_string(overlay), png.string()}) != 0) return std::nullopt;
    if (run.x().run({"convert", png.string(), "-depth", "8", "ppm:" + ppm.string()}) != 0) return std::nullopt;
    auto pixels = read_ppm(ppm);
    fs::remove(ppm);
    return pixels;
  };

  EXPECT_EQ(run.bridge().invoke_text("preview_document", Json{{"id", 0}}, "kobu_bar"), "ok null");
  // 620 wide and, once PDF.js has measured page 1 and counted two pages, taller than the
  // viewer's size before it knows the page (61 + 340, with the margin 429).
  WindowState shown{};
  ASSERT_TRUE(eventually([&] {
    shown = xq.state(overlay);
    return shown.width == 648 && shown.height > 529;
  }, 60s)) << "the viewer never learned the page's size: the window is " << shown.width << "x" << shown.height;

  PageLook page1{};
  ASSERT_TRUE(eventually([&] {
    const auto p = shoot("1-page-one");
    if (p) page1 = look_at(*p);
    return page1.white > 20'000 && page1.ink > 200;
  }, 60s)) << "no text was painted on the page: " << page1.white << " white, " << page1.ink << " ink";

  // A click inside the viewer asks for the keyboard; the arrow turns the page and Control-F
  // opens find.
  ASSERT_EQ(run.x().run({"xdotool", "mousemove", "--window", std::to_string(overlay), std::to_string(shown.width / 2),
                         std::to_string(shown.height / 2), "click", "1"}),
            0);
  std::this_thread::sleep_for(500ms);
  // Without a window manager on the display, the keyboard goes where X's focus is put.
  ASSERT_EQ(run.x().run({"xdotool", "windowfocus", "--sync", std::to_string(overlay)}), 0);
  ASSERT_EQ(run.x().run({"xdotool", "key", "Right"}), 0);
  std::this_thread::sleep_for(1s);
  (void)shoot("2-page-two");
  // Control-F opens find and puts the caret in its field; on a busy machine a key may come
  // before the field is there, so the query is typed again, over itself, until it shows.
  PageLook found{};
  EXPECT_TRUE(eventually([&] {
    const auto overlay_id = std::to_string(overlay);
    if (run.x().run({"xdotool", "windowfocus", "--sync", overlay_id}) != 0) return false;
    if (run.x().run({"xdotool", "key", "ctrl+f"}) != 0) return false;
    std::this_thread::sleep_for(500ms);
    if (run.x().run({"xdotool", "key", "ctrl+a"}) != 0) return false;
    if (run.x().run({"xdotool", "type", "--delay", "40", "total"}) != 0) return false;
    std::this_thread::sleep_for(1500ms);
    const auto p = shoot("3-find");
    if (p) found = look_at(*p);
    return found.highlight > 30 && found.ink > 200;
  }, 90s)) << "no find highlight on the page: " << found.highlight << " highlight pixels";
}

INSTANTIATE_TEST_SUITE_P(Languages, ViewerOnX11, ::testing::Values("en", "es"),
                         [](const auto& info) { return info.param == "en" ? std::string("English") : std::string("Spanish"); });

}  // namespace
}  // namespace tavlo::test::x11

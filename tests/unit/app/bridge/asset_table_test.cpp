/*
 * Tests AssetTable, which keeps Brotli-compressed bodies under paths. A request path is
 * percent-decoded once and then resolved in steps. It first tries the path itself with any one
 * trailing slash dropped. Then it tries the path with .html added, then with /index.html added.
 * Failing all of these, it falls back to index.html. A served result carries the matched key
 * without its leading slash, a content type and the decompressed body. Each unknown path is warned
 * about once on stderr, escaped, until a fixed number of paths is remembered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/bridge/asset_table.h"

namespace tavlo::app::bridge {
namespace {

// Bodies are stored compressed with brotli_compress, so serve must decompress them. with_index
// false leaves out /index.html, to test the case where no fallback exists.
AssetTable fixture(bool with_index = true) {
  std::vector<Asset> assets;
  auto add = [&](std::string path, std::string body) { assets.push_back({std::move(path), brotli_compress(body)}); };
  if (with_index) add("/index.html", "<hub>");
  add("/overlay.html", "<overlay>");
  add("/docs/index.html", "<docs>");
  add("/assets/my file-1a2b3c4d.js", "js with space");
  std::string font(3000, '\0');
  // Fills 3000 bytes with (i * 7919) & 0xff; for example i = 1 gives 239 and i = 0 gives a NUL. A
  // round trip that stopped at a zero byte or altered any byte fails the exact check below.
  for (std::size_t i = 0; i < font.size(); ++i) font[i] = static_cast<char>((i * 7919) & 0xff);
  add("/assets/inter-latin-400-normal.woff2", font);
  return AssetTable(std::move(assets));
}

TEST(AssetTable, LookupRule) {
  struct Case {
    const char* request;
    const char* key;
    const char* type;
  };
  const Case cases[] = {
      {"/", "index.html", "text/html"},
      {"", "index.html", "text/html"},
      {"/index.html", "index.html", "text/html"},
      {"/overlay", "overlay.html", "text/html"},        // the ".html" rule
      {"/overlay.html/", "overlay.html", "text/html"},  // one trailing slash dropped
      {"/docs", "docs/index.html", "text/html"},        // the "/index.html" rule
      {"/docs/", "docs/index.html", "text/html"},
      {"/assets/my%20file-1a2b3c4d.js", "assets/my file-1a2b3c4d.js", "text/javascript"},
      {"/assets/missing-00000000.js", "index.html", "text/html"},  // fallback to the hub page
      {"/%zz", "index.html", "text/html"},              // an invalid escape is kept, not rejected
      {"/assets/my%2520file-1a2b3c4d.js", "index.html", "text/html"},  // decoded once: "my%20file"
      {"/overlay%252ehtml", "index.html", "text/html"},
      {"/assets/inter-latin-400-normal.woff2", "assets/inter-latin-400-normal.woff2", "font/woff2"},
  };
  // Escapes are decoded only once. The %2520 and %252e rows therefore keep a literal %20 or %2e,
  // match no key, and fall back to index.html.
  const auto table = fixture();
  for (const auto& c : cases) {
    auto served = table.serve(c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
  }
}

TEST(AssetTable, ServesBytesExactlyAndFailsWithoutIndex) {
  const auto table = fixture();
  auto font = table.serve("/assets/inter-latin-400-normal.woff2");
  ASSERT_TRUE(font);
  ASSERT_EQ(font->body.size(), 3000u);
  for (std::size_t i = 0; i < 3000; ++i) ASSERT_EQ(static_cast<unsigned char>(font->body[i]), (i * 7919) & 0xff);

  const auto no_index = fixture(false);
  // Without index.html an unknown path has nothing to fall back to, so serve returns empty.
  // /overlay still resolves through the .html rule.
  EXPECT_FALSE(no_index.serve("/nothing"));
  EXPECT_TRUE(no_index.serve("/overlay"));
}

TEST(AssetTable, AnUnknownPathIsWarnedAboutOnceEscaped) {
  const auto table = fixture();
  // A request path decodes to anything at all: a line break or an escape sequence must not
  // reach the log as itself, and asking again adds no line.
  testing::internal::CaptureStderr();
  for (int round = 0; round < 3; ++round)
    for (const char* path : {"/missing.js", "/x%0aAsset%20%60forged%60%20not%20found", "/%1b%5b31mred", "/%250a"})
      ASSERT_TRUE(table.serve(path));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "Asset `missing.js` not found; fallback to index.html\n"
            "Asset `x\\nAsset `forged` not found` not found; fallback to index.html\n"
            "Asset `\\u{1b}[31mred` not found; fallback to index.html\n"
            "Asset `%0a` not found; fallback to index.html\n");
}

// After 4096 remembered paths, warnings stop. The log holds 4096 warning lines plus one closing
// notice, 4097 in all. missing-4096 and later paths stay silent, and repeating missing-0 adds
// nothing.
TEST(AssetTable, WarningsStopOnceTheRememberedPathsAreFull) {
  const auto table = fixture();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(table.serve("/missing-" + std::to_string(i)));
  ASSERT_TRUE(table.serve("/missing-0"));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4097) << log.substr(log.size() - 200);
  EXPECT_NE(log.find("Further unknown asset paths fall back to index.html without a warning\n"), std::string::npos);
  EXPECT_EQ(log.find("missing-4096`"), std::string::npos);
}

TEST(AssetTable, PercentDecoding) {
  EXPECT_EQ(percent_decode("/a%20b"), "/a b");
  // An escape cut short is kept as written.
  EXPECT_EQ(percent_decode("/a%2"), "/a%2");
  EXPECT_EQ(percent_decode("/%C3%B1"), "/ñ");
  // A decoded byte that is not valid UTF-8 becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(percent_decode("/%FF"), "/\xEF\xBF\xBD");  // invalid UTF-8 is replaced
}

// Stored bytes that fail to decompress make serve return empty rather than pass them on.
TEST(AssetTable, CorruptStoredBytesFail) {
  AssetTable table(std::vector<Asset>{{"/index.html", "not brotli at all"}});
  EXPECT_FALSE(table.serve("/"));
}

}  // namespace
}  // namespace tavlo::app::bridge

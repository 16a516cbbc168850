#include "core/templates/zip_archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include "core/templates/discovery.h"
#include "core/templates/fill.h"
#include "tests/support/peak_memory.h"
#include "tests/unit/core/templates/docx_fixture.h"

namespace tavlo::core::templates {
namespace {

using test::docx::RawEntry;

// A name is written as given or not at all: one holding a NUL used to be stored cut at it.
TEST(ZipArchive, ANameHoldingANulIsRefused) {
  using namespace std::string_view_literals;
  EXPECT_FALSE(zip::write({{"word/document.xml\0.exe"sv, "x"}}));
  EXPECT_FALSE(zip::write({{"a.xml", "1"}, {"\0"sv, "2"}}));
}

TEST(ZipArchive, RoundTripKeepsOrderAndRefusesRepeatedNames) {
  const std::string big(300000, 'q');
  const auto bytes = zip::write({{"z.txt", "last letter"}, {"a/b.xml", big}, {"m", ""}});
  ASSERT_TRUE(bytes);
  auto r = zip::Reader::open(*bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->names(), (std::vector<std::string>{"z.txt", "a/b.xml", "m"}));
  EXPECT_EQ(r->read(0), "last letter");
  EXPECT_EQ(r->read(1), big);
  EXPECT_EQ(r->read(2), "");
  EXPECT_FALSE(r->read(3));
  EXPECT_LT(bytes->size(), 10000u);  // compressed

  EXPECT_FALSE(zip::write({{"a", "1"}, {"a", "2"}}));
}

TEST(ZipArchive, PasswordProtectedEntryFails) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  ::zip* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  zip_source_keep(target);
  const std::string body = test::docx::document_xml(test::docx::paragraph({"{{secret}}"}));
  const auto index = zip_file_add(archive, "word/document.xml", zip_source_buffer(archive, body.data(), body.size(), 0), 0);
  ASSERT_GE(index, 0);
  if (zip_file_set_encryption(archive, index, ZIP_EM_AES_256, "pw") != 0) {
    zip_discard(archive);
    zip_source_free(target);
    GTEST_SKIP() << "this libzip cannot encrypt";
  }
  ASSERT_EQ(zip_close(archive), 0);
  zip_stat_t st;
  zip_source_stat(target, &st);
  std::string bytes(st.size, '\0');
  zip_source_open(target);
  zip_source_read(target, bytes.data(), st.size);
  zip_source_close(target);
  zip_source_free(target);

  EXPECT_FALSE(discover_variables(bytes, TemplateKind::Docx));
  EXPECT_FALSE(fill_template(bytes, TemplateKind::Docx, {{"secret", "x"}}));
}

// A few hundred kilobytes that claim, or hide, hundreds of megabytes each.
class ZipBomb : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kMiB = 1 << 20;
  static RawEntry zeros_entry(std::string name, const test::docx::Zeros& z, std::uint64_t declared) {
    return {std::move(name), z.compressed, 8, z.crc, static_cast<std::uint32_t>(declared)};
  }
  // Neither reader inflates the bomb, and the process's peak memory stays far below it.
  static void expect_refused_cheaply(const std::string& bytes) {
    const test::PeakMemory peak;
    EXPECT_FALSE(discover_variables(bytes, TemplateKind::Docx));
    EXPECT_FALSE(fill_template(bytes, TemplateKind::Docx, {}));
    auto r = zip::Reader::open(bytes);
    if (r)
      for (std::size_t i = 0; i < r->size(); ++i) (void)r->read(i);
    EXPECT_LT(peak.growth_kib(), 64 * 1024) << "KiB of peak memory grew while refusing";
  }
};

TEST_F(ZipBomb, OneEntryDeclaringMoreThanTheEntryCap) {
  const auto z = test::docx::deflated_zeros(300 * kMiB);
  ASSERT_LT(z.compressed.size(), 1 * kMiB);
  expect_refused_cheaply(test::docx::raw_zip({zeros_entry("word/document.xml", z, 300 * kMiB)}));
}

TEST_F(ZipBomb, OneEntryHidingItsSize) {
  // Declares a kilobyte, inflates to 300 MiB: stopped once it passes what it declared.
  const auto z = test::docx::deflated_zeros(300 * kMiB);
  const std::string bytes = test::docx::raw_zip({zeros_entry("word/document.xml", z, 1024)});
  expect_refused_cheaply(bytes);
  auto r = zip::Reader::open(bytes);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->read(0));
}

TEST_F(ZipBomb, EntriesTogetherOverTheArchiveCap) {
  // Each under the entry cap, together 1.25 GiB, one compressed stream shared by all five.
  const auto z = test::docx::deflated_zeros(250 * kMiB);
  std::vector<RawEntry> entries{zeros_entry("word/document.xml", z, 250 * kMiB)};
  for (int i = 0; i < 4; ++i) entries.push_back(zeros_entry("media/" + std::to_string(i), z, 250 * kMiB));
  expect_refused_cheaply(test::docx::raw_zip(entries));
}

}  // namespace
}  // namespace tavlo::core::templates

// The template commands against input as large as the bridge and the picked-file reader take,
// over the real loopback bridge: a CSV file of 256 MiB, a values map that fills the largest
// request body, a typed template as large. Each is answered in full, and what is kept is what
// the template needs: the memory an import takes follows the rows kept, not the file, and the
// stored last values hold only the template's own variables.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/bridge/limits.h"
#include "core/templates/template_store.h"
#include "tests/integration/documents/documents_support.h"
#include "tests/integration/hub/hub_harness.h"
#include "tests/support/peak_memory.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Generous, so that a slow machine (or a sanitizer build) is never taken for a fault; the
// commands answer these in well under a second in a release build.
constexpr int kPatienceSeconds = 120;

class TemplatesWideInput : public HubOverHttp {
 protected:
  // A text template; its id.
  std::uint64_t add_text_template(const std::string& content) {
    const Json added = value("add_template_from_text", {{"name", "Letter"}, {"content", content}});
    EXPECT_EQ(added["outcome"], "Success") << added.dump().substr(0, 200);
    return added["value"]["id"].get<std::uint64_t>();
  }
  std::string slow_call(const std::string& name, const Json& args) {
    return bridge_.invoke(name, args, "main", kPatienceSeconds);
  }
  core::templates::Values stored_last_values() const {
    const auto stored = core::templates::TemplateStore::load(data_file("templates.json"));
    return stored.items.empty() ? core::templates::Values{} : stored.items[0].last_values;
  }
};

// A CSV of `bytes` bytes: a header, 500 rows that name themselves, and then one-cell rows.
void write_long_csv(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string head = "name\n";
  for (int i = 0; i < 500; ++i) head += "n" + std::to_string(i) + "\n";
  out << head;
  std::string filler(kMiB, '\n');
  for (std::size_t i = 0; i < filler.size(); i += 2) filler[i] = 'x';
  for (std::size_t written = head.size(); written < bytes; written += filler.size())
    out.write(filler.data(), static_cast<std::streamsize>(std::min(filler.size(), bytes - written)));
}

TEST_F(TemplatesWideInput, ACsvImportReadsNoFurtherThanTheRowsItKeeps) {
  start();
  const auto id = add_text_template("Dear {{name}}");
  // The smaller file first: where the import held the whole table, it already takes gigabytes
  // and the larger one is never tried.
  for (const std::size_t size : {8 * kMiB, 256 * kMiB}) {
    const fs::path csv = home_.path() / "picks/long.csv";
    write_long_csv(csv, size);
    ASSERT_EQ(fs::file_size(csv), size);
    dialogs_->answer(csv);
    const PeakMemory peak;
    const std::string reply = slow_call("import_bulk_csv", {{"id", id}});
    const long grown = peak.growth_kib();
    std::cout << size / kMiB << " MiB CSV: the peak resident memory grew by " << grown << " KiB\n";
    EXPECT_EQ(reply.rfind(R"(ok {"rows":[{"name":"n0"},{"name":"n1"},)", 0), 0u) << reply.substr(0, 100);
    EXPECT_NE(reply.find(R"({"name":"n498"},{"name":"n499"}],"truncated":true})"), std::string::npos)
        << reply.substr(reply.size() - std::min<std::size_t>(reply.size(), 100));
    ASSERT_LT(grown, 32 * 1024) << "KiB of peak memory for 500 one-cell rows of a " << size / kMiB << " MiB file";
    fs::remove(csv);
  }
}

TEST_F(TemplatesWideInput, AValuesMapAsWideAsTheBodyIsAnsweredAndOnlyTheTemplatesVariablesAreKept) {
  start();
  const auto id = add_text_template("Dear {{name}} of {{city}}");
  // Keys of one width, so that the largest map is sized to the body limit exactly enough.
  auto values = [](std::size_t extra) {
    Json v = Json::object();
    v["name"] = "Ana";
    for (std::size_t i = 0; i < extra; ++i) {
      std::string key = std::to_string(i);
      v["field" + std::string(7 - key.size(), '0') + key] = "v";
    }
    v["city"] = "Lima";
    return v;
  };
  const std::size_t widest = (app::bridge::limits::kMaxBodyBytes - 1024) / std::string(R"("field0000000":"v",)").size();
  const core::templates::Values kept{{"name", "Ana"}, {"city", "Lima"}};
  // A map a little wider than the template first, then one that fills the largest body.
  for (const std::size_t extra : {std::size_t{2000}, widest}) {
    const Json args{{"id", id}, {"values", values(extra)}};
    ASSERT_LE(core::json::compact(args).size(), app::bridge::limits::kMaxBodyBytes);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(slow_call("fill_template_text", args), R"(ok {"outcome":"Success","value":"Dear Ana of Lima"})");
    std::cout << extra << " more keys than the template's: fill_template_text answered after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
              << " ms\n";
    ASSERT_EQ(stored_last_values(), kept) << extra << " keys more";

    const fs::path out = home_.path() / "out" / ("letter" + std::to_string(extra) + ".txt");
    fs::create_directories(out.parent_path());
    dialogs_->answer(out);
    EXPECT_EQ(slow_call("generate_from_template", args), R"(ok {"outcome":"Success","value":null})");
    EXPECT_EQ(documents::read_file(out), "Dear Ana of Lima");
    EXPECT_EQ(stored_last_values(), kept);
    const std::string listed = slow_call("get_templates", Json::object());
    EXPECT_NE(listed.find(R"("last_values":{"city":"Lima","name":"Ana"})"), std::string::npos) << listed.substr(0, 400);
  }
}

// The rows of a bulk run are kept for "use last rows": kept whole, one request as wide as the
// body made templates.json megabytes long, read at every start-up and sent with every listing.
TEST_F(TemplatesWideInput, ABulkRequestAsWideAsTheBodyKeepsOnlyTheTemplatesVariablesInItsRows) {
  start();
  const auto id = add_text_template("Dear {{name}} of {{city}}");
  const std::string entry = R"("field0000000":"v",)";
  const std::size_t widest = (app::bridge::limits::kMaxBodyBytes - 1024) / entry.size() / 2;
  Json rows = Json::array();
  for (const char* name : {"Ana", "Bo"}) {
    Json row = Json::object();
    row["name"] = name;
    for (std::size_t i = 0; i < widest; ++i) {
      std::string key = std::to_string(i);
      row["field" + std::string(7 - key.size(), '0') + key] = "v";
    }
    rows.push_back(std::move(row));
  }
  rows[1]["city"] = "Lima";
  const fs::path out = home_.path() / "out";
  fs::create_directories(out);
  const Json args{{"id", id}, {"rows", rows}, {"filenamePattern", "{{name}}"}, {"destDir", out.string()}};
  ASSERT_LE(core::json::compact(args).size(), app::bridge::limits::kMaxBodyBytes);
  EXPECT_NE(slow_call("bulk_generate_from_template", args).find(R"("succeeded":2)"), std::string::npos);
  EXPECT_EQ(documents::read_file(out / "Bo.txt"), "Dear Bo of Lima");

  const auto stored = core::templates::TemplateStore::load(data_file("templates.json"));
  ASSERT_EQ(stored.items.size(), 1u);
  EXPECT_EQ(stored.items[0].last_bulk_rows,
            (std::vector<core::templates::Values>{{{"name", "Ana"}}, {{"name", "Bo"}, {"city", "Lima"}}}));
  EXPECT_LT(fs::file_size(data_file("templates.json")), 4096u);
  EXPECT_NE(slow_call("get_templates", Json::object()).find(R"("last_bulk_rows":[{"name":"Ana"},{"city":"Lima","name":"Bo"}])"),
            std::string::npos);
}

TEST_F(TemplatesWideInput, ATypedTemplateAsLargeAsTheBodyListsEachNameOnceInOrder) {
  start();
  // Every line names a new variable and one named before.
  std::string content;
  std::size_t distinct = 0;
  for (;; ++distinct) {
    const std::string line = "Dear {{ client" + std::to_string(distinct) + " }}, as agreed with {{client" +
                             std::to_string(distinct / 2) + "}}.\n";
    // The line break travels as two characters in the request.
    if (content.size() + line.size() + 1024 + distinct * 2 > app::bridge::limits::kMaxBodyBytes) break;
    content += line;
  }
  const std::string reply = slow_call("add_template_from_text", {{"name", "Many"}, {"content", content}});
  ASSERT_EQ(reply.rfind("ok ", 0), 0u) << reply.substr(0, 200);
  const auto answer = core::json::parse(reply.substr(3));
  ASSERT_TRUE(answer);
  ASSERT_EQ((*answer)["outcome"], "Success");
  const auto& variables = (*answer)["value"]["variables"];
  ASSERT_EQ(variables.size(), distinct);
  for (std::size_t i = 0; i < distinct; ++i)
    ASSERT_EQ(variables[i], "client" + std::to_string(i)) << "at " << i;
  EXPECT_EQ(call("get_settings").rfind("ok {", 0), 0u);
  const auto stored = core::templates::TemplateStore::load(data_file("templates.json"));
  ASSERT_EQ(stored.items.size(), 1u);
  EXPECT_EQ(stored.items[0].variables.size(), distinct);
}

}  // namespace
}  // namespace tavlo::test

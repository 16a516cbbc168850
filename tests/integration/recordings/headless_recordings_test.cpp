// The real `tavlo --headless` recording from a simulated microphone, called over loopback HTTP.
// It runs without a session bus, so no data key can be had: the index cannot be saved, the
// recording stays listed in memory with its file plain, and nothing can ask where to export.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "tests/support/tavlo_process.h"

namespace {

namespace fs = std::filesystem;
using tavlo::core::json::Json;

TEST(HeadlessRecordings, ARecordingFromStartToStopOverTheBridge) {
  tavlo::test::HeadlessTavlo app(
      std::vector<std::string>{"TAVLO_AUDIO_INPUT=simulated:tone=440,rate=16000,speed=0,frames=16000"});
  ASSERT_TRUE(app.started()) << app.standard_error();
  const auto& bridge = app.bridge();

  EXPECT_EQ(bridge.invoke_text("get_recording_status"), R"(ok {"active":false,"started_ts":null})");
  EXPECT_EQ(bridge.invoke_text("get_recordings"), "ok []");
  EXPECT_EQ(bridge.invoke_text("start_recording"), "ok true");
  EXPECT_EQ(bridge.invoke_text("start_recording"), "ok false");
  const auto status = bridge.invoke("get_recording_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["value"]["active"], true);
  const std::uint64_t started = (*status)["value"]["started_ts"];

  // The simulated microphone delivers its second at once; once more than half of it is in the
  // file (which it writes 8 KiB at a time), the recording rounds to one second.
  const fs::path file = app.data_dir() / "recordings" / ("recording-" + std::to_string(started) + ".wav");
  ASSERT_TRUE(tavlo::test::eventually([&] {
    std::error_code ec;
    return fs::file_size(file, ec) >= 10'000u * 4u && !ec;
  })) << [&] {
    std::string seen;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(app.data_dir() / "recordings", ec))
      seen += e.path().filename().string() + " " + std::to_string(e.file_size()) + "\n";
    return seen + app.standard_error();
  }();
  const auto stopped = bridge.invoke("stop_recording");
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["value"],
            (Json{{"id", 0}, {"created_ts", started}, {"duration_secs", 1},
                  {"file_name", "recording-" + std::to_string(started) + ".wav"}, {"expires_ts", started + 10'800},
                  {"transcript", nullptr}}));
  EXPECT_EQ(bridge.invoke_text("stop_recording"), "ok null");
  EXPECT_EQ(tavlo::test::read_text_file(file).rfind("RIFF", 0), 0u) << "without a key the file stays plain";

  const auto listed = bridge.invoke("get_recordings");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["value"].size(), 1u);
  const std::string issues = bridge.invoke_text("get_storage_issues");
  EXPECT_NE(issues.find("couldn't persist completed recording metadata"), std::string::npos) << issues;

  // No window to choose a destination in; and a removal that cannot be saved keeps the file.
  EXPECT_EQ(bridge.invoke_text("export_recording", {{"id", 0}}), "ok false");
  EXPECT_NE(app.standard_error().find("[kobu] no window to show the save file dialog in; answered as cancelled"),
            std::string::npos);
  EXPECT_EQ(bridge.invoke_text("remove_recording", {{"id", 0}}), "ok false");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(app.end(), 0) << app.standard_error();
}

}  // namespace

// Every handler the application registers reads exactly the keys its command declares: a key
// the table does not declare skips check_arguments (so a bad value reaches the handler), and
// a declared key left unread lets the table promise what the handler ignores.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge/dispatcher.h"
#include "tests/support/dispatcher_loop.h"
#include "app/models/download_state.h"
#include "app/models/downloader.h"
#include "app/runtime/runtime.h"
#include "app/shell/application.h"
#include "core/crypto/data_key.h"
#include "core/settings/settings.h"
#include "tests/support/temp_dir.h"

namespace tavlo::app::bridge {
namespace {

namespace downloader = models::downloader;
using core::model::ModelKind;

// A value of the declared type that check_arguments accepts.
Json valid_value(const ArgDecl& arg) {
  switch (arg.type) {
    case Arg::Text: return "text";
    case Arg::U64: return 1;
    case Arg::I32: return -60;
    case Arg::U32: return 1;
    case Arg::Usize: return 1;
    case Arg::F64: return 1.5;
    case Arg::Bool: return true;
    case Arg::TextList: return Json::array({"text"});
    case Arg::TextMap: return Json::object({{"key", "text"}});
    case Arg::TextMapList: return Json::array({Json::object({{"key", "text"}})});
    // The one record argument is a whole settings object.
    case Arg::Object: return core::settings::Settings::defaults().to_json();
    default: return std::string(enum_names(arg.type).front());
  }
}

struct Reads {
  std::vector<bool> declared;
  std::vector<std::string> undeclared;
};

class ArgumentKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings save and the model commands' files land in a private data folder.
    ::setenv("HOME", home_.path().c_str(), 1);
    core::crypto::set_data_key(core::crypto::random_key());
    // Sources that lead nowhere; and every model already counts as downloading, so the
    // download commands start no thread at all.
    downloader::Config config;
    config.models_dir = home_.path() / "models";
    config.sleep = [](std::chrono::milliseconds) {};
    config.table = {{"", "base.bin", "", 1, ModelKind::asr_base, false},
                    {"", "small.bin", "", 1, ModelKind::asr_small, false},
                    {"", "llm.gguf", "", 1, ModelKind::cleanup_half, false}};
    downloader::configure(std::move(config));
    for (auto kind : core::model::kAllKinds) ASSERT_TRUE(downloader::try_start(kind));

    // Every command the application registers, as it registers them; no thread of its own.
    shell::ApplicationOptions options;
    options.start_model_threads = false;
    options.start_tick_thread = false;
    options.start_key_tap = false;
    options.check_models = false;
    shell::build_application(options, &loop_.dispatcher());
    loop_.dispatcher().set_arguments_observer_for_tests([this](const Args& args) {
      Reads r;
      for (std::size_t i = 0; i < args.cmd().args.size(); ++i) r.declared.push_back(args.was_read(i));
      r.undeclared = args.undeclared_reads();
      std::lock_guard lock(mu_);
      reads_ = std::move(r);
    });
  }
  // The reply and, when a handler answered, what it read.
  std::pair<Reply, std::optional<Reads>> call(const CommandSpec& cmd, Json args) {
    {
      std::lock_guard lock(mu_);
      reads_.reset();
    }
    Reply reply = loop_.call(cmd.name, std::move(args));
    std::lock_guard lock(mu_);
    return {std::move(reply), std::move(reads_)};
  }

  test::TempDir home_;
  runtime::ScopedRuntime runtime_;
  test::DispatcherLoop loop_;
  std::mutex mu_;
  std::optional<Reads> reads_;
};

TEST_F(ArgumentKeys, EveryHandlerReadsExactlyTheDeclaredKeys) {
  std::size_t served = 0;
  for (const auto& cmd : command_table()) {
    ASSERT_LE(cmd.args.size(), Args::kNotedKeys) << cmd.name;
    Json body = Json::object();
    for (const auto& arg : cmd.args) body[std::string(arg.key)] = valid_value(arg);
    ASSERT_TRUE(check_arguments(cmd, body)) << cmd.name << " " << core::json::compact(body);

    auto [reply, reads] = call(cmd, body);
    if (!reads) {
      // No handler: the command's owner is not built yet.
      ASSERT_FALSE(reply) << cmd.name;
      EXPECT_NE(core::json::compact(reply.error()).find("is not available"), std::string::npos)
          << cmd.name << ": " << core::json::compact(reply.error());
      continue;
    }
    ++served;
    for (std::size_t i = 0; i < cmd.args.size(); ++i)
      EXPECT_TRUE(reads->declared[i]) << cmd.name << " leaves the declared key " << cmd.args[i].key << " unread";
    for (const auto& key : reads->undeclared)
      ADD_FAILURE() << cmd.name << " reads " << key << ", which its command does not declare";
  }
  EXPECT_GT(served, 0u);
}

}  // namespace
}  // namespace tavlo::app::bridge

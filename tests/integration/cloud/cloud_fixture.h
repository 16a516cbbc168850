// The cloud assistant in a runtime of the test's own: the loopback provider stand-in (this
// process points the providers at it), a manual clock for the retry store's ten minutes, an
// in-memory key store and a log that keeps its lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/runtime/runtime.h"
#include "core/cloud/types.h"
#include "core/storage/key_resolution.h"
#include "platform/fake/manual_clock.h"
#include "platform/fake/memory_key_store.h"
#include "tests/support/cloud_provider_server.h"

namespace tavlo::test {

class KeptLog {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(mu_);
    lines_.push_back(line);
  }
  std::string text() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }
  bool has(const std::string& part) const { return text().find(part) != std::string::npos; }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class CloudFixture : public ::testing::Test {
 protected:
  CloudFixture() { server_.point_here(); }

  void save_key(std::string_view account, std::string_view key) {
    keys_->put(core::storage::kKeyService, account, key);
  }

  CloudProviderServer server_;
  std::shared_ptr<KeptLog> log_ = std::make_shared<KeptLog>();
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<platform::fake::MemoryKeyStore> keys_ = std::make_shared<platform::fake::MemoryKeyStore>();
  app::runtime::ScopedRuntime runtime_{[this] {
    app::runtime::Services s;
    s.clock = clock_;
    s.sleeper = clock_;
    s.key_store = keys_;
    s.log = [log = log_](const std::string& line) { log->add(line); };
    return s;
  }()};
};

// A request of one user message to model "m-1", as every caller builds it.
inline core::cloud::CloudRequest one_message(std::string text, std::string system = "",
                                             std::vector<core::cloud::Attachment> attachments = {}) {
  core::cloud::CloudRequest r;
  r.system = std::move(system);
  r.messages.push_back({std::move(text), core::cloud::MessageRole::User});
  r.attachments = std::move(attachments);
  r.model = "m-1";
  return r;
}

}  // namespace tavlo::test

// A private data folder and a fresh data key per test, for the stores' load and save.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/crypto/data_key.h"
#include "core/crypto/test_hooks.h"

namespace tavlo::test {

class StoreDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::crypto::reset_process_state_for_tests();
    core::crypto::set_data_key(core::crypto::random_key());
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavlo-store-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    core::crypto::reset_process_state_for_tests();
  }

  std::filesystem::path file(const std::string& name) const { return dir_ / name; }

  static void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path dir_;
};

}  // namespace tavlo::test

// A private data folder and a fresh data key per test, for the stores' load and save.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/crypto/data_key.h"
#include "core/crypto/scoped_state.h"
#include "tests/support/temp_dir.h"

namespace tavlo::test {

class StoreDirTest : public ::testing::Test {
 protected:
  void SetUp() override { core::crypto::set_data_key(core::crypto::random_key()); }

  std::filesystem::path file(const std::string& name) const { return dir_ / name; }

  static void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  core::crypto::ScopedCryptoState crypto_state_;
  TempDir tmp_;
  std::filesystem::path dir_ = tmp_.path();
};

}  // namespace tavlo::test

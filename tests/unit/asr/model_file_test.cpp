// Damaged model files must be refused with an error, never crash the process or load half a
// model. Each case damages a copy of a generated model in its own temporary folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "asr/model_file.h"
#include "asr/whisper_engine.h"
#include "tests/support/temp_dir.h"

namespace tavlo::asr {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

class DamagedModel : public testing::Test {
 protected:
  void SetUp() override {
    good_ = read_all(std::string(TAVLO_ASR_MODEL_DIR) + "/tiny-random.bin");
    ASSERT_GT(good_.size(), 100000u);
  }

  // The load result for `bytes` written to a fresh file.
  std::string load_error(const std::string& bytes) {
    const fs::path p = dir_ / "model.bin";
    write_all(p, bytes);
    auto engine = WhisperEngine::load(p);
    return engine ? std::string() : engine.error();
  }

  tavlo::test::TempDir dir_;
  std::string good_;
};

TEST_F(DamagedModel, IntactCopyLoads) {
  EXPECT_EQ(load_error(good_), "");
  EXPECT_TRUE(check_model_file(dir_ / "model.bin"));
}

TEST_F(DamagedModel, TruncatedFileIsRefused) {
  // Cut in the header, the mel filters, the vocabulary, a tensor header, a tensor's data and
  // one byte short of the end (the last tensor would otherwise load half-filled).
  for (size_t keep : {size_t(0), size_t(3), size_t(20), size_t(1000), size_t(80000),
                      size_t(400000), good_.size() / 2, good_.size() - 1}) {
    const std::string err = load_error(good_.substr(0, keep));
    EXPECT_EQ(err.rfind("failed to load whisper model: ", 0), 0u) << keep << " bytes: " << err;
  }
}

TEST_F(DamagedModel, GarbageIsRefused) {
  auto patched = [&](size_t offset, int32_t value) {
    std::string b = good_;
    std::memcpy(b.data() + offset, &value, sizeof value);
    return b;
  };
  std::string noise(300000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
  const std::string cases[] = {
      noise,
      "ggml" + noise,                             // text where the magic number belongs
      patched(0, 0x67676d6d),                     // wrong magic
      patched(4, 1000),                           // vocabulary size no engine knows
      patched(4 + 4 * 2, 0x7fffffff),             // absurd state size
      patched(4 + 4 * 3, 3),                      // heads that do not divide the state
      patched(4 + 4 * 10, 77),                    // unknown weight type (the engine asserts)
      patched(4 + 4 * 11, 128),                   // mel table disagreeing with the header
      patched(4 * 14 + 80 * 201 * 4, 0x40000000), // vocabulary count beyond the file
      good_ + std::string(40, '\x07'),            // junk after the last tensor
      good_ + good_.substr(good_.size() - 400),   // part of a tensor appended
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string err = load_error(cases[i]);
    EXPECT_EQ(err.rfind("failed to load whisper model: ", 0), 0u) << "case " << i << ": " << err;
  }
}

TEST_F(DamagedModel, MissingFileAndNonUtf8PathAreRefused) {
  auto missing = WhisperEngine::load(dir_ / "absent.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("failed to load whisper model: ", 0), 0u);

  auto bad_path = WhisperEngine::load(dir_ / std::string("mod\xff\xfe.bin"));
  ASSERT_FALSE(bad_path);
  EXPECT_EQ(bad_path.error(), "model path is not valid UTF-8");
}

}  // namespace
}  // namespace tavlo::asr

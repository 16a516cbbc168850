/*
 * Tests the WAV writer, reader, chunk reader and size repair against each other and against a
 * known header. The writer puts a 68-byte header with zero sizes on disk as soon as it opens, and
 * fills in the RIFF and data sizes when finalized or destroyed; it refuses samples past a size
 * limit but still closes a valid file. parse_wav and read_wav_file read whole files,
 * WavChunkReader reads one block of samples at a time, and repair_wav_sizes rewrites the sizes of
 * a file whose writer never finished, from the file length. Files that are cut short or claim more
 * data than they hold are read up to their last whole sample.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio/wav_reader.h"
#include "audio/wav_repair.h"
#include "audio/wav_writer.h"
#include "temp_dir.h"

namespace tavlo::audio {
namespace {

using testing::read_bytes;
using testing::TempDir;
using Bytes = std::vector<unsigned char>;
using namespace std::string_literals;

// One channel, 44,100 Hz, 32-bit float samples, in the order WavSpec is built throughout.
const WavSpec kMono44k{1, 44100, 32, WavSampleKind::Float};

// The header of a mono 44.1 kHz float file, sizes as given.
Bytes golden_header(std::uint32_t riff_size, std::uint32_t data_size) {
  Bytes h = {
      'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
      'f', 'm', 't', ' ', 40, 0, 0, 0,
      0xFE, 0xFF,              // extensible
      1, 0,                    // channels
      0x44, 0xAC, 0, 0,        // 44100 Hz
      0x10, 0xB1, 0x02, 0,     // 176400 bytes/s
      4, 0, 32, 0,             // block align, bits
      22, 0, 32, 0,            // extension size, valid bits
      1, 0, 0, 0,              // channel mask
      3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71,  // IEEE float
      'd', 'a', 't', 'a', 0, 0, 0, 0,
  };
  // Writes each size little-endian, into bytes 4 to 7 (RIFF) and 64 to 67 (data): 72 becomes 72,
  // 0, 0, 0.
  for (int i = 0; i < 4; ++i) {
    h[4 + i] = static_cast<unsigned char>(riff_size >> (8 * i));
    h[64 + i] = static_cast<unsigned char>(data_size >> (8 * i));
  }
  return h;
}

Bytes float_bytes(float v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);  // the machine is little-endian, as WAV is
  return b;
}

TEST(WavWriter, HeaderBeforeAndAfterFinalize) {
  TempDir dir;
  const auto path = dir / "r.wav";
  auto w = open_wav_writer(path, kMono44k);
  ASSERT_TRUE(w) << w.error();
  // On open the header is already on disk, with both sizes still 0.
  EXPECT_EQ(read_bytes(path), golden_header(0, 0));

  for (float v : {0.5f, -1.0f, 0.25f}) ASSERT_TRUE(w->write_sample(v));
  ASSERT_TRUE(w->finalize());

  // Three 4-byte samples give a data size of 12 and a RIFF size of 68 - 8 + 12 = 72.
  Bytes expected = golden_header(72, 12);
  for (float v : {0.5f, -1.0f, 0.25f}) {
    const Bytes b = float_bytes(v);
    expected.insert(expected.end(), b.begin(), b.end());
  }
  EXPECT_EQ(read_bytes(path), expected);
  // A finalized writer refuses further samples.
  EXPECT_FALSE(w->write_sample(0.0f));  // finalized
}

TEST(WavWriter, DroppingAWriterCompletesTheFile) {
  TempDir dir;
  const auto path = dir / "dropped.wav";
  {
    auto w = open_wav_writer(path, kMono44k);
    ASSERT_TRUE(w);
    // Enough to pass the 8 KiB buffer more than once.
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(w->write_sample(i / 5000.0f));
  }
  auto wav = read_wav_file(path);
  ASSERT_TRUE(wav) << wav.error();
  ASSERT_EQ(wav->samples.size(), 5000u);
  // Float samples are stored exactly, so the last one reads back bit for bit.
  EXPECT_EQ(wav->samples[4999], 4999 / 5000.0f);
  EXPECT_EQ(wav->format.sample_rate, 44100u);
  EXPECT_EQ(wav->format.sample_kind, WavSampleKind::Float);
}

TEST(WavWriter, TruncatesAnExistingFileAndMakesItPrivate) {
  TempDir dir;
  const auto path = dir / "old.wav";
  {
    std::ofstream(path) << std::string(10000, 'x');
  }
  ::chmod(path.c_str(), 0644);
  {
    auto w = open_wav_writer(path, kMono44k);
    ASSERT_TRUE(w);
  }
  // Only the header remains, with RIFF size 60 and data size 0, although nothing was written.
  EXPECT_EQ(read_bytes(path), golden_header(60, 0));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Owner read and write only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WavWriter, RefusesWhatItCannotWrite) {
  TempDir dir;
  auto missing = open_wav_writer(dir / "no" / "such" / "dir.wav", kMono44k);
  ASSERT_FALSE(missing);
  // From the writer the error is the system's text alone.
  EXPECT_EQ(missing.error(), "No such file or directory");

  auto bad = open_wav_writer(dir / "x.wav", WavSpec{1, 44100, 64, WavSampleKind::Float});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unsupported WAV parameters: 64-bit float samples");
  // Unsupported parameters are refused before the file is created.
  EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
}

TEST(WavWriter, IntegerSamplesRoundTrip) {
  TempDir dir;
  const auto path = dir / "pcm.wav";
  {
    auto w = open_wav_writer(path, WavSpec{2, 8000, 16, WavSampleKind::Int});
    ASSERT_TRUE(w);
    for (float v : {0.5f, -0.5f, 2.0f, -2.0f}) ASSERT_TRUE(w->write_sample(v));
  }
  auto wav = read_wav_file(path);
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_EQ(wav->format.channels, 2);
  EXPECT_EQ(wav->format.sample_kind, WavSampleKind::Int);
  ASSERT_EQ(wav->samples.size(), 4u);
  EXPECT_NEAR(wav->samples[0], 0.5f, 1e-4);
  EXPECT_NEAR(wav->samples[1], -0.5f, 1e-4);
  // Values past ±1 are clamped when stored as 16-bit integers; the 1e-4 tolerance covers integer
  // rounding.
  EXPECT_NEAR(wav->samples[2], 1.0f, 1e-4);  // clamped
  EXPECT_NEAR(wav->samples[3], -1.0f, 1e-4);
}

#ifdef TAVLO_TEST_HOOKS
TEST(WavWriter, StopsAtTheSizeLimitAndStillFinalizesAValidFile) {
  TempDir dir;
  const auto path = dir / "long.wav";
  // A limit of 42 bytes holds ten 4-byte samples; the 2 spare bytes are not enough for an
  // eleventh.
  auto w = open_wav_writer_with_limit(path, kMono44k, 4 * 10 + 2);  // room for 10 samples
  ASSERT_TRUE(w);
  ::testing::internal::CaptureStderr();
  int accepted = 0;
  for (int i = 0; i < 25; ++i) accepted += w->write_sample(static_cast<float>(i)) ? 1 : 0;
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(accepted, 10);
  // Said once, however many samples were refused.
  EXPECT_EQ(log.find("WAV size limit"), log.rfind("WAV size limit")) << log;
  EXPECT_NE(log.find("[tavlo-audio] "), std::string::npos) << log;
  ASSERT_TRUE(w->finalize());

  const Bytes bytes = read_bytes(path);
  ASSERT_EQ(bytes.size(), 68u + 40u);
  // Data size 40 for ten samples, RIFF size 60 + 40 = 100.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 68), golden_header(100, 40));
  auto wav = read_wav_file(path);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->samples.size(), 10u);
  EXPECT_EQ(wav->samples[9], 9.0f);
}
#endif

TEST(WavWriter, TheRealLimitKeepsBothSizesWithin32Bits) {
  // The RIFF size field, the data plus the header minus 8, must still fit in 32 bits.
  EXPECT_LE(kWavMaxDataBytes + kWavHeaderBytes - 8, 0xFFFFFFFFull);
  // Yet the limit leaves fewer than 100 bytes of the 32-bit range unused.
  EXPECT_GT(kWavMaxDataBytes, 0xFFFFFFFFull - 100);
}

TEST(WavReader, RejectsWhatIsNotAUsableWav) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // Builds a mono 16-byte fmt chunk where only the format tag and the bit depth vary.
  auto header16 = [](std::uint16_t tag, std::uint16_t bits) {
    std::string h = "RIFF\0\0\0\0WAVEfmt \x10\0\0\0"s;
    h += std::string{static_cast<char>(tag & 0xFF), static_cast<char>(tag >> 8), 1, 0};
    h += "\x40\x1F\0\0\x80\x3E\0\0\x02\0"s;  // 8000 Hz, 16000 B/s, align 2
    h += std::string{static_cast<char>(bits), 0};
    return h;
  };
  const Case cases[] = {
      {"garbage", "hello", "not a RIFF WAVE file"},
      {"no fmt", "RIFF\0\0\0\0WAVEdata\0\0\0\0"s, "WAV data chunk before its fmt chunk"},
      {"compressed", header16(2, 4), "unsupported WAV format tag 2"},
      {"12-bit", header16(1, 12), "unsupported WAV sample size of 12 bits"},
      {"no data", header16(1, 16), "WAV file without a data chunk"},
  };
  for (const auto& c : cases) {
    auto r = parse_wav(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(WavReader, ReadsPlainPcmAndASizeThatClaimsTooMuch) {
  std::string wav = "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1F\0\0\x80\x3E\0\0\x02\0\x10\0"s;
  // A data size larger than the file is not an error; the reader stops where the bytes end.
  wav += "data\xFF\xFF\xFF\xFF"s;  // a recording cut short before its sizes were written
  wav += "\x00\x40\x00\xC0\x01"s;  // 0.5, -0.5 and half a sample
  auto r = parse_wav(wav);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->format.sample_rate, 8000u);
  // The odd trailing byte, half a 16-bit sample, is dropped.
  EXPECT_EQ(r->samples, (std::vector<float>{0.5f, -0.5f}));
}

TEST(WavChunkReader, ReadsWhatTheWriterWroteAChunkAtATime) {
  TempDir dir;
  const auto path = dir.path() / "long.wav";
  {
    auto w = open_wav_writer(path, WavSpec{1, 8000, 32, WavSampleKind::Float});
    ASSERT_TRUE(w);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(w->write_sample(static_cast<float>(i) / 100.0f));
    ASSERT_TRUE(w->finalize());
  }
  auto r = WavChunkReader::open(path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->format().sample_rate, 8000u);
  std::vector<float> all;
  std::vector<std::size_t> sizes;
  for (;;) {
    const auto chunk = r->read(30);
    sizes.push_back(chunk.size());
    all.insert(all.end(), chunk.begin(), chunk.end());
    if (chunk.size() < 30) break;
  }
  // 100 samples read 30 at a time: three full blocks, then the remaining 10, and the short block
  // ends the loop.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{30, 30, 30, 10}));
  EXPECT_EQ(all, read_wav_file(path)->samples);
  // Past the end, each read returns an empty block.
  EXPECT_TRUE(r->read(30).empty());
}

TEST(WavChunkReader, AFileCutShortEndsWhereItEndsAndGarbageDoesNotOpen) {
  TempDir dir;
  std::string wav = "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1F\0\0\x80\x3E\0\0\x02\0\x10\0"s;
  wav += "data\xFF\xFF\xFF\xFF"s;
  wav += "\x00\x40\x00\xC0\x01"s;  // 0.5, -0.5 and half a sample
  std::ofstream(dir.path() / "cut.wav", std::ios::binary) << wav;
  auto r = WavChunkReader::open(dir.path() / "cut.wav");
  ASSERT_TRUE(r) << r.error();
  // A cut file with a too-large data size yields only its whole samples, as parse_wav does.
  EXPECT_EQ(r->read(10), (std::vector<float>{0.5f, -0.5f}));
  EXPECT_TRUE(r->read(10).empty());

  std::ofstream(dir.path() / "no.wav") << "hello";
  EXPECT_FALSE(WavChunkReader::open(dir.path() / "no.wav"));
  // Both a file that is not a WAV and a missing file fail to open.
  EXPECT_FALSE(WavChunkReader::open(dir.path() / "missing.wav"));
}

}  // namespace
}  // namespace tavlo::audio

namespace tavlo::audio {
namespace {

// A file whose writer never finalized it (sizes 0) holds `tail` bytes after its header.
TEST(WavRepair, SizesComeFromTheLengthInWholeFrames) {
  struct Case {
    const char* what;
    std::size_t tail;
    std::uint32_t data;
  };
  // Four-byte samples: 14 stray bytes give a data size of 12, and the 2 extra bytes are not
  // counted.
  for (const Case& c : {Case{"no samples", 0, 0}, Case{"three samples", 12, 12},
                        Case{"a sample cut short", 14, 12}}) {
    TempDir dir;
    const auto path = dir / "cut.wav";
    Bytes file = golden_header(0, 0);
    // Every byte gets the same filler value; only the count matters here.
    for (std::size_t i = 0; i < c.tail; ++i) file.push_back(static_cast<unsigned char>(0x3f));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    auto repaired = repair_wav_sizes(path);
    ASSERT_TRUE(repaired) << c.what << ": " << repaired.error();
    EXPECT_EQ(repaired->data_bytes, c.data) << c.what;
    EXPECT_EQ(repaired->format.sample_rate, 44100u) << c.what;
    // The repaired header has data size c.data and RIFF size 60 + c.data.
    Bytes expected = golden_header(60 + c.data, c.data);
    Bytes head = read_bytes(path);
    head.resize(expected.size());
    EXPECT_EQ(head, expected) << c.what;
    auto read = read_wav_file(path);
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(read->samples.size(), c.data / 4) << c.what;
  }
}

TEST(WavRepair, WhatIsNoWavFileIsLeftAsItIs) {
  TempDir dir;
  const auto path = dir / "not.wav";
  const std::string text = "RIFX and something else entirely";
  std::ofstream(path, std::ios::binary) << text;
  EXPECT_FALSE(repair_wav_sizes(path));
  // A file without a RIFF header is refused and left byte for byte as it was.
  EXPECT_EQ(read_bytes(path), Bytes(text.begin(), text.end()));
  EXPECT_FALSE(repair_wav_sizes(dir / "missing.wav"));
}

}  // namespace
}  // namespace tavlo::audio

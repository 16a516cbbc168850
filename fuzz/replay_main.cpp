// Replays a fuzz target's saved inputs without a fuzzing engine, so the normal test build keeps
// every corpus input and every fixed crasher passing. Each regular file of the folders named on
// the command line goes through LLVMFuzzerTestOneInput once, in name order; dot files (.keep)
// are not inputs. A fault in the target aborts the process, which fails the test; so does a
// missing folder or a run without a single input, which would otherwise pass unseen.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_in(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
    out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t total = 0;
  for (int i = 1; i < argc; ++i) {
    const fs::path folder = argv[i];
    if (!fs::is_directory(folder)) {
      std::fprintf(stderr, "replay: no folder %s\n", folder.c_str());
      return 1;
    }
    const auto files = inputs_in(folder);
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "replay: cannot open %s\n", file.c_str());
        return 1;
      }
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
      std::printf("replay: %s (%zu bytes)\n", file.c_str(), bytes.size());
      std::fflush(stdout);
      // libFuzzer hands over a valid pointer even for an empty input.
      const std::uint8_t none = 0;
      LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
    }
    total += files.size();
  }
  if (total == 0) {
    std::fprintf(stderr, "replay: no inputs in the folders given\n");
    return 1;
  }
  std::printf("replay: %zu inputs passed\n", total);
  return 0;
}

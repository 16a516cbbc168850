// Small file helpers of the tests: a whole file as text, and a shell script standing in for a
// program (xdg-open, a settings program) that only writes down what it was given.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tavlo::test {

// A file that fails while it is read (a process's file under /proc as the process ends: the
// stream library throws then) reads as empty, like one that is not there.
inline std::string read_text_file(const std::filesystem::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// An executable /bin/sh script at `path`.
inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

}  // namespace tavlo::test

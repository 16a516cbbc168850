// A bare-side program of the benchmarks (bench/upstream, built as upstream builds its
// release) run as a child process: one request line in, one answer line out. The program
// times its own work, so the pipe adds nothing to its figures.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tavlo::bench {

class BareProgram {
 public:
  // Starts `argv[0]` and waits for its "ready" line; error() says why it is not running.
  explicit BareProgram(std::vector<std::string> argv) {
    if (!std::filesystem::exists(argv[0])) {
      error_ = argv[0] + " is missing: make bench builds it (build/bench/upstream)";
      return;
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      error_ = "no pipes";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      pid_ = -1;
      error_ = "cannot start " + argv[0];
      return;
    }
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    auto ready = read_line();
    if (!ready || *ready != "ready") error_ = argv[0] + " did not start";
  }
  ~BareProgram() {
    if (to_) std::fclose(to_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (from_) std::fclose(from_);
  }
  BareProgram(const BareProgram&) = delete;
  BareProgram& operator=(const BareProgram&) = delete;

  const std::string& error() const { return error_; }

  // Sends one request and returns the answer's fields after "ok", or nothing (with error()
  // saying why).
  std::optional<std::vector<std::string>> ask(const std::string& line) {
    if (!error_.empty()) return std::nullopt;
    std::fputs((line + "\n").c_str(), to_);
    std::fflush(to_);
    auto answer = read_line();
    if (!answer) {
      error_ = "the bare program ended";
      return std::nullopt;
    }
    std::istringstream words(*answer);
    std::string word;
    std::vector<std::string> fields;
    while (words >> word) fields.push_back(word);
    if (fields.empty() || fields[0] != "ok") {
      error_ = "the bare program answered: " + *answer;
      return std::nullopt;
    }
    fields.erase(fields.begin());
    return fields;
  }

  // The time the program measured for one request, in milliseconds.
  std::optional<double> time_ms(const std::string& line) {
    auto fields = ask(line);
    if (!fields || fields->empty()) return std::nullopt;
    return std::strtod((*fields)[0].c_str(), nullptr);
  }

 private:
  std::optional<std::string> read_line() {
    std::string s;
    for (int c; (c = std::fgetc(from_)) != EOF;) {
      if (c == '\n') return s;
      s.push_back(static_cast<char>(c));
    }
    return std::nullopt;
  }

  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  std::string error_;
};

// Writes `bytes` to `path`; false when it cannot.
inline bool write_file(const std::filesystem::path& path, const void* bytes, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace tavlo::bench

// A stand-in for tavlo-llm-worker, for the failures and odd answers a real model never shows
// on cue. Its behaviour is the first line of its "model" file:
//   answer <text>  answers {"text": <text>} to every request
//   echo           answers {"text": <the request line itself>}
//   error          answers {"error":"model exploded"}
//   lines          answers {"text":"first"} and a second line at once
//   hang           reads requests and never answers
//   exit [<code>]  reads one request and exits with <code> (3 when none) without answering
//   kill           reads one request and is killed by SIGKILL
// Anything else answers {"error":"unknown mode"}. Before it acts on a request, the worker
// appends the request's "purpose" ("?" without one, "unreadable" when the line is no JSON)
// as one line to "<model file>.requests", so tests can tell which requests reached it.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

void log_purpose(const std::string& requests, const std::string& line) {
  std::ofstream log(requests, std::ios::app);
  try {
    log << nlohmann::json::parse(line).value("purpose", std::string("?")) << "\n";
  } catch (const nlohmann::json::exception&) {
    log << "unreadable\n";
  }
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream model(argv[1]);
  std::string mode;
  std::getline(model, mode);
  const std::string requests = std::string(argv[1]) + ".requests";
  std::string line;
  while (std::getline(std::cin, line)) {
    log_purpose(requests, line);
    if (mode == "hang") continue;
    if (mode == "exit") return 3;
    if (starts_with(mode, "exit ")) return std::atoi(mode.c_str() + 5);
    if (mode == "kill") ::kill(::getpid(), SIGKILL);
    if (starts_with(mode, "answer ")) {
      std::cout << nlohmann::json({{"text", mode.substr(7)}}).dump() << std::endl;
    } else if (mode == "echo") {
      std::cout << nlohmann::json({{"text", line}}).dump() << std::endl;
    } else if (mode == "error") {
      std::cout << R"({"error":"model exploded"})" << std::endl;
    } else if (mode == "lines") {
      std::cout << R"({"text":"first"})" << "\n" << R"({"text":"second"})" << std::endl;
    } else {
      std::cout << R"({"error":"unknown mode"})" << std::endl;
    }
  }
  return 0;
}

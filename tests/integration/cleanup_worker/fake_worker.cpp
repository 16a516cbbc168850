// A stand-in for the language-model worker whose behaviour is the first line of its "model"
// file, for the failures a real model never shows on cue:
//   answer <text>   answers {"text": <text>} to every request
//   hang            reads requests and never answers
//   exit <code>     reads one request and exits with <code> without answering
//   kill            reads one request and is killed by SIGKILL
// Every request's "purpose" is appended, one per line, to "<model file>.requests".
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream model(argv[1]);
  std::string mode;
  std::getline(model, mode);
  const std::string requests = std::string(argv[1]) + ".requests";
  std::string line;
  while (std::getline(std::cin, line)) {
    {
      std::ofstream log(requests, std::ios::app);
      try {
        log << nlohmann::json::parse(line).value("purpose", std::string("?")) << "\n";
      } catch (const nlohmann::json::exception&) {
        log << "unreadable\n";
      }
    }
    if (mode == "hang") continue;
    if (mode.rfind("exit ", 0) == 0) return std::atoi(mode.c_str() + 5);
    if (mode == "kill") ::kill(::getpid(), SIGKILL);
    if (mode.rfind("answer ", 0) == 0) {
      std::cout << nlohmann::json({{"text", mode.substr(7)}}).dump() << std::endl;
    } else {
      std::cout << R"({"error":"unknown mode"})" << std::endl;
    }
  }
  return 0;
}

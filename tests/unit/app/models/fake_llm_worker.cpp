// A stand-in for tavlo-llm-worker whose behaviour is the first line of its "model" file:
//   echo   answers {"text": <the request line>}
//   error  answers {"error":"model exploded"}
//   hang   reads requests and never answers
//   exit   reads one request and ends without answering
//   lines  answers {"text":"first"} and a second line at once
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream model(argv[1]);
  std::string mode;
  std::getline(model, mode);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (mode == "exit") return 3;
    if (mode == "hang") continue;
    if (mode == "error") {
      std::cout << R"({"error":"model exploded"})" << std::endl;
    } else if (mode == "lines") {
      std::cout << R"({"text":"first"})" << "\n" << R"({"text":"second"})" << std::endl;
    } else {
      std::cout << nlohmann::json({{"text", line}}).dump() << std::endl;
    }
  }
  return 0;
}

/*
 * Hands a line to the sink when one is set; otherwise appends a newline and writes it to stderr in
 * a single fwrite.
 */
#include "app/base/log.h"

#include <cstdio>

namespace tavlo::app::base {

void write_log_line(const LogSink& sink, const std::string& line) {
  if (sink) {
    sink(line);
    return;
  }
  const std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace tavlo::app::base

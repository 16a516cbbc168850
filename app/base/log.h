// Diagnostic lines ("[kobu] ..."): handed to the log service when there is one, else written to
// standard error in one write, so that lines of different threads never interleave.
#pragma once

#include <functional>
#include <string>

namespace tavlo::app::base {

using LogSink = std::function<void(const std::string& line)>;

void write_log_line(const LogSink& sink, const std::string& line);

}  // namespace tavlo::app::base

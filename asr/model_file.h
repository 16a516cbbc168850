// Pre-flight check of a whisper model file. The engine's own loader trusts the file: a
// truncated or damaged one can make it assert, read past the end or load half a tensor. So
// the whole container is walked first (header, mel filters, vocabulary, every tensor record)
// without reading the weights themselves.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace tavlo::asr {

// Ok when the file is a complete model the engine can load; otherwise the reason.
core::Status check_model_file(const std::filesystem::path& path);

}  // namespace tavlo::asr

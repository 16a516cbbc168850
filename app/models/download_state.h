// The in-memory download state of each model, in one process-wide map under one lock. The
// lock is held only for a single read or update, never across file, network or emit work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/model/model_table.h"

namespace tavlo::app::models::downloader {

using core::model::ModelKind;

struct DownloadState {
  std::optional<std::string> error;    // of the last finished download
  std::uint64_t bytes_downloaded = 0;  // received (or copied) so far
  std::uint64_t total_bytes = 0;       // expected; 0 when unknown
  bool downloading = false;            // running or queued
  std::optional<bool> corrupted;       // unknown until an integrity check ran
};

// The kind's state, if it has been touched.
std::optional<DownloadState> state_of(ModelKind kind);

// Check-and-set of the start of a download: false when one is already running; otherwise
// marks it running, clears the error and the byte count (the total stays).
bool try_start(ModelKind kind);

void set_progress(ModelKind kind, std::uint64_t done, std::uint64_t total);

// Ends a download: not downloading; no error also means not corrupted; the stored error
// becomes the given one.
void finish_download(ModelKind kind, std::optional<std::string> error);

void set_corrupted(ModelKind kind, bool corrupted);

}  // namespace tavlo::app::models::downloader

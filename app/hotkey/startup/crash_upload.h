// The upload of pending crash reports, once per process at start: with crash reporting on,
// each "<timestamp>-<fingerprint>.json" of diagnostics/pending is POSTed unchanged to the
// maker's web service ("/crash-report") and deleted once delivered (a status below 400); a
// report that does not get through stays for the next start. With crash reporting off the
// reports are deleted unsent. Files that are not ".json" are never touched.
#pragma once

#include <optional>
#include <stop_token>

namespace tavlo::app::hotkey::imp {

// `crash_reporting_enabled` is nothing while the user's choice cannot be known (the settings
// could not be read): then nothing is sent and nothing deleted. A stop request ends the run
// between reports, and a request under way.
void crash_upload_thread(std::optional<bool> crash_reporting_enabled, std::stop_token stop = {});

}  // namespace tavlo::app::hotkey::imp

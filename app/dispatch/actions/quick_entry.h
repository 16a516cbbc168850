// The cloud quick entry: a small typed conversation with the configured cloud model in the
// overlay. The core keeps one attachment slot (a picked file or a drawn screenshot, sent with
// the next turn) and sends each turn with the memory the overlay kept from the last answer;
// the model writes that memory itself at the end of each answer, so no transcript of earlier
// turns is ever sent. Answers are recorded in the cloud answer history.
//
// A turn's answer is shown only while it is the latest request: opening the box anew (a new
// conversation) or sending another turn makes an answer still on its way stale, and a stale
// answer is recorded but not shown, so it never lands in the wrong conversation or after the
// answer the user now waits for.
#pragma once

#include <optional>
#include <string>

#include "app/base/event_sink.h"
#include "core/cloud/types.h"
#include "core/json/json.h"
#include "core/result.h"

namespace tavlo::app::dispatch {

// Gives the overlay the keyboard focus and starts a new conversation.
void open_cloud_quick_entry();
// Both drop the attachment; closing leaves the focus alone.
void close_cloud_quick_entry();
void clear_quick_entry_attachment();

// {kind, label}: "image" with "Screenshot" (an image picked from a file too), "pdf" or "text"
// with the file name.
core::json::Json quick_entry_attachment_label(const core::cloud::Attachment& attachment);

// The attachment's label, or nothing when the user cancelled; the error is the CloudError's
// code name. A failure leaves the slot as it was.
core::Result<std::optional<core::json::Json>> pick_cloud_quick_entry_file();
core::Result<std::optional<core::json::Json>> capture_cloud_quick_entry_screenshot();

// Sends one turn and emits "kobu://flowbar/cloud_quick_entry_result"; nothing at all for an
// instruction of only white space (the attachment stays for the next turn).
void send_cloud_quick_entry(base::EventSink& app, const std::string& instruction,
                            const std::optional<std::string>& memory);

// The quick entry's system prompt in the current language, without memory.
std::string quick_entry_prompt();

}  // namespace tavlo::app::dispatch

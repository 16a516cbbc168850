// Cloud instructions from the overlay: a spoken "Kobu Cloud …" (or its chooser's answer) goes to
// the configured provider with what it needs (the selection of the application in front, a
// PDF the user picks, a screenshot the user draws, or nothing); the answer lands in the summary
// card and the cloud answer history, a failure in the failure card, whose retry button sends
// the same request again and still shows the answer under the first instruction.
//
// Everything here blocks its thread (the dialog, the capture, a provider request of up to
// 180 s): the finalisation thread of a spoken instruction, the task pool for the overlay's
// commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/event_sink.h"
#include "core/cloud/intent.h"
#include "core/cloud/result.h"
#include "platform/key_synth.h"

namespace tavlo::app::dispatch {

using core::cloud::CloudFailed;
using core::cloud::CloudIntent;

// Nothing when the configured provider has a key; else the failure (no retry id; the
// settings are needed for a missing, rejected or unpaid key).
std::optional<CloudFailed> cloud_key_state();

// The failure card: "kobu://flowbar/cloud_failure" with the failed result's JSON.
void emit_cloud_failure(base::EventSink& app, const CloudFailed& failure);

// `target`: the application to bring forward before its selection is read (only for
// Selection; the chooser's answer passes the application that was in front when it appeared).
void run_cloud_instruction(base::EventSink& app, const std::string& instruction, CloudIntent intent,
                           std::optional<platform::ProcessId> target);

// Records the answer in the cloud history and shows it in the summary card.
void cloud_heading(base::EventSink& app, const std::string& instruction, const core::cloud::CloudOk& answer);

// The chooser's answer: the key check, then the instruction as the overlay sent it.
void resolve_cloud_ask(base::EventSink& app, const std::string& instruction, CloudIntent choice);

// The failure card's retry button.
void retry_cloud_instruction(base::EventSink& app, std::uint64_t id);

// The chooser's choice as the overlay names it: "selection", "screenshot", "pdf",
// "just_answer"; nothing for any other name.
std::optional<CloudIntent> cloud_ask_choice(std::string_view name);

// The system prompt of an instruction, in the current language.
std::string instruction_prompt();

}  // namespace tavlo::app::dispatch

// The router of text-taking commands and the simple actions that need no card: copying,
// adding a task, the two web searches and their links. Every outcome is one overlay status in
// the chosen language; nothing is retried.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/base/event_sink.h"
#include "core/command/command.h"

namespace tavlo::app::dispatch {

// Hands a command's words to the action of its kind; a kind without such an action does
// nothing. `now_unix` and `tz_offset_minutes` (minutes behind UTC, as the hub reports it) date
// a reminder.
void run_text_command(base::EventSink& app, const core::command::Command& command,
                      const std::string& text, std::uint64_t now_unix,
                      std::int32_t tz_offset_minutes);

// Puts the text on the clipboard: "Copied", or the error.
void copy_text(base::EventSink& app, const std::string& text);
// Adds a task and saves it: "Added to Tasks", or "Error: Couldn't add task".
bool add_task(base::EventSink& app, const std::string& text);

// The drive's search page for the trimmed query, its home page for a blank one.
void search_drive(base::EventSink& app, std::string_view query);
// The search engine's results for the trimmed query; a blank one opens nothing.
void search_google(base::EventSink& app, std::string_view query);

std::string drive_search_url(std::string_view query);
std::string web_search_url(std::string_view query);

}  // namespace tavlo::app::dispatch

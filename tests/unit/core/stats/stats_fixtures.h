// Statistics stores whose stored bytes are kept under golden/: an empty history, counters
// without records, and records covering every field, every optional, every transform kind,
// the extremes of the numbers and the characters the writer must escape or pass through.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/stats/stats_store.h"

namespace tavlo::test::stats_fixtures {

using core::stats::SessionRecord;
using core::stats::StatsStore;
using core::stats::TransformKind;
using core::stats::TransformOutput;

inline StatsStore empty() { return StatsStore{}; }

// Lifetime counters and activity logs, no records.
inline StatsStore counters_only() {
  StatsStore s;
  s.lifetime_emails_drafted = 3;
  s.lifetime_emails_sent = 1;
  s.email_activity_log = {1'700'000'000, 1'700'000'100, 1'700'000'200, 1'700'000'300};
  s.lifetime_whatsapp_drafted = 0;
  s.lifetime_whatsapp_sent = 0;
  s.lifetime_snippets_expanded = std::numeric_limits<std::uint64_t>::max();
  s.snippet_activity_log = {0, std::numeric_limits<std::uint64_t>::max()};
  return s;
}

inline SessionRecord record(std::uint64_t ts, std::string text) {
  SessionRecord r;
  r.ts_unix = ts;
  r.words = 2;
  r.duration_ms = 1500;
  r.chars = 10;
  r.text = std::move(text);
  return r;
}

inline StatsStore full() {
  StatsStore s;
  // Only the required fields: every optional written as null.
  s.sessions.push_back(record(1'700'000'000, "plain text"));
  {
    auto r = record(1'700'000'060, "Café — naïve 日本語 🎉 señor ¿sí? \u00A0nbsp \u2028sep\u2029");
    r.app = "com.example.editor";
    r.tag = "Travel ✈";
    s.sessions.push_back(std::move(r));
  }
  {
    // Everything the writer escapes, and what it leaves alone (slash, DEL, non-ASCII).
    auto r = record(1'700'000'120,
                    "quote \" backslash \\ slash / newline \n return \r tab \t backspace \b "
                    "formfeed \f nul-less controls \x01 \x1f del \x7f end");
    r.app = "app \"quoted\"\n";
    r.tag = "tag\\with\tescapes";
    r.cloud_instruction = "summarise \"this\"\n";
    s.sessions.push_back(std::move(r));
  }
  {
    // Bytes that are not UTF-8 become U+FFFD in the stored form.
    auto r = record(1'700'000'180, std::string("broken \xFF\xFE bytes \xC3 and \xE2\x82 cut \xF0\x9F\x8E"));
    r.app = std::string("\xC0\xAF");
    s.sessions.push_back(std::move(r));
  }
  {
    // A cleared entry keeps its numbers only.
    auto r = record(1'700'000'240, "gone soon");
    r.app = "com.example.mail";
    r.tag = "work";
    r.clear_content();
    s.sessions.push_back(std::move(r));
  }
  const std::pair<TransformKind, const char*> kinds[] = {
      {TransformKind::Bullets, "- one\n- two"},
      {TransformKind::Shorten, "short"},
      {TransformKind::Actions, "1. call \"Anna\""},
      {TransformKind::Email, "Hi,\n\nthanks.\n\n— Me"},
      {TransformKind::EmailReply, ""},
      {TransformKind::TranslateEs, "¡Hola, mañana!"},
      {TransformKind::TranslateEn, "Hello 👋"},
  };
  std::uint64_t ts = 1'700'000'300;
  for (const auto& [kind, text] : kinds) {
    SessionRecord r = record(ts++, "selected text");
    r.duration_ms = 0;
    r.clip = true;
    r.transform = TransformOutput{kind, text};
    if (kind == TransformKind::Email) r.app = "com.example.mail";
    s.sessions.push_back(std::move(r));
  }
  {
    // A captured clip without an application, and the largest numbers the fields hold.
    SessionRecord r;
    r.ts_unix = std::numeric_limits<std::uint64_t>::max();
    r.words = std::numeric_limits<std::uint32_t>::max();
    r.duration_ms = std::numeric_limits<std::uint32_t>::max();
    r.chars = std::numeric_limits<std::uint32_t>::max();
    r.text = "";
    r.tag = "";
    r.clip = true;
    r.cloud_instruction = "";
    s.sessions.push_back(std::move(r));
  }
  {
    SessionRecord r;  // all zero
    s.sessions.push_back(std::move(r));
  }
  s.lifetime_emails_drafted = 2;
  s.lifetime_emails_sent = 1;
  s.email_activity_log = {1'700'000'010, 1'700'000'020, 1'700'000'030};
  s.lifetime_whatsapp_drafted = 1;
  s.whatsapp_activity_log = {1'700'000'040};
  s.lifetime_snippets_expanded = 0;
  return s;
}

// The fixtures by the name of their golden file.
inline std::vector<std::pair<std::string, StatsStore>> all() {
  return {{"stats_empty.json", empty()}, {"stats_counters.json", counters_only()}, {"stats_full.json", full()}};
}

}  // namespace tavlo::test::stats_fixtures

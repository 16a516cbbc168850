// stats.json's plaintext written straight from the records. It is byte for byte what
// json::pretty(to_json()) writes (the golden files of the tests hold it to that), without
// building a value tree first: the whole history is saved after every dictation, so this is
// the cost that grows with it.
#include <charconv>

#include "core/json/quoted.h"
#include "core/stats/stats_store.h"

namespace tavlo::core::stats {

namespace {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // `"key": ` at the given depth (two spaces a level), after the separator the previous
  // member needs.
  void key(int depth, std::string_view k, bool first) {
    out_ += first ? "\n" : ",\n";
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    out_ += '"';
    out_ += k;  // the keys are plain ASCII names
    out_ += "\": ";
  }
  void close(int depth, char bracket) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    out_ += bracket;
  }

  void number(std::uint64_t v) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out_.append(buf, end);
  }
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  void string(std::string_view s) { json::append_quoted(out_, s); }
  void optional(const std::optional<std::string>& s) {
    if (s) string(*s);
    else out_ += "null";
  }

  // A list of numbers whose key sits at `depth`.
  void numbers(int depth, const std::vector<std::uint64_t>& list) {
    if (list.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const std::uint64_t v : list) {
      out_ += first ? "\n" : ",\n";
      out_.append(static_cast<std::size_t>(depth + 1) * 2, ' ');
      number(v);
      first = false;
    }
    close(depth, ']');
  }

  void transform(int depth, const std::optional<TransformOutput>& t) {
    if (!t) {
      out_ += "null";
      return;
    }
    out_ += '{';
    key(depth + 1, "kind", true);
    string(json::enum_name(t->kind));
    key(depth + 1, "text", false);
    string(t->text);
    close(depth, '}');
  }

  // One record, as an element of the list at depth 1.
  void record(const SessionRecord& r) {
    constexpr int d = 3;
    out_.append(4, ' ');
    out_ += '{';
    key(d, "ts_unix", true);
    number(r.ts_unix);
    key(d, "words", false);
    number(r.words);
    key(d, "duration_ms", false);
    number(r.duration_ms);
    key(d, "chars", false);
    number(r.chars);
    key(d, "text", false);
    string(r.text);
    key(d, "app", false);
    optional(r.app);
    key(d, "tag", false);
    optional(r.tag);
    key(d, "transform", false);
    transform(d, r.transform);
    key(d, "clip", false);
    boolean(r.clip);
    key(d, "cloud_instruction", false);
    optional(r.cloud_instruction);
    close(2, '}');
  }

 private:
  std::string& out_;
};

// A generous guess of the size, so the text is not copied as it grows.
std::size_t expected_size(const StatsStore& s) {
  std::size_t n = 512;
  for (const auto& r : s.sessions) {
    n += 300 + r.text.size();
    if (r.app) n += r.app->size();
    if (r.tag) n += r.tag->size();
    if (r.transform) n += 60 + r.transform->text.size();
    if (r.cloud_instruction) n += r.cloud_instruction->size();
  }
  n += 24 * (s.email_activity_log.size() + s.whatsapp_activity_log.size() +
             s.snippet_activity_log.size());
  return n;
}

}  // namespace

std::string StatsStore::stored_text() const {
  std::string out;
  out.reserve(expected_size(*this));
  Writer w(out);
  out += '{';
  w.key(1, "sessions", true);
  if (sessions.empty()) {
    out += "[]";
  } else {
    out += '[';
    bool first = true;
    for (const auto& r : sessions) {
      out += first ? "\n" : ",\n";
      w.record(r);
      first = false;
    }
    w.close(1, ']');
  }
  w.key(1, "lifetime_emails_drafted", false);
  w.number(lifetime_emails_drafted);
  w.key(1, "lifetime_emails_sent", false);
  w.number(lifetime_emails_sent);
  w.key(1, "email_activity_log", false);
  w.numbers(1, email_activity_log);
  w.key(1, "lifetime_whatsapp_drafted", false);
  w.number(lifetime_whatsapp_drafted);
  w.key(1, "lifetime_whatsapp_sent", false);
  w.number(lifetime_whatsapp_sent);
  w.key(1, "whatsapp_activity_log", false);
  w.numbers(1, whatsapp_activity_log);
  w.key(1, "lifetime_snippets_expanded", false);
  w.number(lifetime_snippets_expanded);
  w.key(1, "snippet_activity_log", false);
  w.numbers(1, snippet_activity_log);
  w.close(0, '}');
  return out;
}

}  // namespace tavlo::core::stats

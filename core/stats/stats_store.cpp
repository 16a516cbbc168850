/*
 * Keeps the dictation history as SessionRecords in insertion order, next to lifetime counters and
 * timestamp logs for email, WhatsApp and snippet events. Records are appended by the record
 * methods and found again by the pair of timestamp and text for tagging, editing, transforms and
 * deletion. Deleting or expiring only clears content, so the numbers stay in the statistics. Each
 * tag is kept in one spelling: load unifies the stored ones, and a new tag takes the spelling of
 * the oldest tag with the same normalized key. Reads walk newest first and skip records whose text
 * is empty.
 */
#include "core/stats/stats_store.h"

#include <algorithm>
#include <unordered_map>

#include "core/stats/tags.h"
#include "core/storage/store_file.h"
#include "core/text/unicode.h"

namespace tavlo::core::stats {

namespace {

std::uint32_t saturating_u32(std::size_t n) {
  // Texts longer than UINT32_MAX characters count as UINT32_MAX instead of wrapping.
  return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

// Walks the records newest first, collecting the matching ones into a page.
template <class Match>
HistoryPage page_of(const std::vector<SessionRecord>& sessions, std::size_t offset,
                    std::size_t limit, Match&& matches) {
  HistoryPage page;
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    if (!matches(*it)) continue;
    // Example: offset 2, limit 3 and 10 matches give the third to fifth newest matches, with total
    // 10.
    if (page.total >= offset && page.entries.size() < limit)
      page.entries.push_back(HistoryRecord::of(*it));
    ++page.total;
  }
  return page;
}

// A clip's record: its words and characters are counted from the text it keeps.
SessionRecord clip_record(std::string text, std::uint64_t ts_unix, std::optional<std::string> app) {
  SessionRecord r;
  r.ts_unix = ts_unix;
  r.words = count_words(text);
  // Characters are counted as Unicode scalar values, as SessionRecord::chars requires.
  r.chars = saturating_u32(text::char_count(text));
  r.text = std::move(text);
  r.app = std::move(app);
  r.clip = true;
  return r;
}

// An event kept both as a lifetime count and as a log of when it happened.
void count_event(std::uint64_t ts_unix, std::uint64_t& lifetime, std::vector<std::uint64_t>& log) {
  ++lifetime;
  log.push_back(ts_unix);
}

template <class Keep>
std::vector<HistoryRecord> newest(const std::vector<SessionRecord>& sessions, std::size_t limit,
                                  Keep&& keep) {
  std::vector<HistoryRecord> out;
  // The walk stops once the limit is reached; a limit of 0 returns nothing.
  for (auto it = sessions.rbegin(); it != sessions.rend() && out.size() < limit; ++it)
    if (keep(*it)) out.push_back(HistoryRecord::of(*it));
  return out;
}

}  // namespace

StatsStore StatsStore::load(const std::filesystem::path& path) {
  StatsStore store = storage::load_store<StatsStore>(path, kStatsLabel, StatsStore{});
  // Unifies tag spellings written before this rule existed in the file.
  store.unify_tags();
  return store;
}

storage::IoStatus StatsStore::save(const std::filesystem::path& path) const {
  return storage::save_store(path, kStatsLabel, *this);
}

void StatsStore::record(std::uint32_t words, std::uint32_t duration_ms, std::uint32_t chars,
                        std::uint64_t ts_unix, std::string text, std::optional<std::string> app,
                        std::optional<std::string> tag) {
  SessionRecord r;
  r.ts_unix = ts_unix;
  r.words = words;
  r.duration_ms = duration_ms;
  r.chars = chars;
  r.text = std::move(text);
  r.app = std::move(app);
  // Canonicalised before the push, so the spelling comes from older records only.
  if (tag) r.tag = canonical_tag(*tag);
  sessions.push_back(std::move(r));
}

void StatsStore::record_clip(std::string text, std::optional<std::string> tag,
                             std::uint64_t ts_unix, std::optional<std::string> app) {
  SessionRecord r = clip_record(std::move(text), ts_unix, std::move(app));
  if (tag) r.tag = canonical_tag(*tag);
  sessions.push_back(std::move(r));
}

void StatsStore::record_transform_capture(std::string text, TransformOutput transform,
                                          std::uint64_t ts_unix, std::optional<std::string> app) {
  // Going through clip_record marks the capture as a clip with a duration of 0.
  SessionRecord r = clip_record(std::move(text), ts_unix, std::move(app));
  r.transform = std::move(transform);
  sessions.push_back(std::move(r));
}

bool StatsStore::attach_transform(std::uint64_t ts_unix, std::string_view text,
                                  TransformOutput transform) {
  // find_entry scans from the oldest, so when two records share timestamp and text the older one
  // is changed.
  SessionRecord* r = find_entry(ts_unix, text);
  if (!r) return false;
  r->transform = std::move(transform);
  return true;
}

void StatsStore::record_email_drafted(std::uint64_t ts_unix) {
  count_event(ts_unix, lifetime_emails_drafted, email_activity_log);
}

void StatsStore::record_email_sent(std::uint64_t ts_unix) {
  count_event(ts_unix, lifetime_emails_sent, email_activity_log);
}

void StatsStore::record_whatsapp_drafted(std::uint64_t ts_unix) {
  count_event(ts_unix, lifetime_whatsapp_drafted, whatsapp_activity_log);
}

void StatsStore::record_whatsapp_sent(std::uint64_t ts_unix) {
  count_event(ts_unix, lifetime_whatsapp_sent, whatsapp_activity_log);
}

void StatsStore::record_snippet_expanded(std::uint64_t ts_unix) {
  count_event(ts_unix, lifetime_snippets_expanded, snippet_activity_log);
}

std::vector<HistoryRecord> StatsStore::history(std::size_t limit) const {
  // Records with cleared text drop out of the history but still count in the statistics.
  return newest(sessions, limit, [](const SessionRecord& r) { return !r.text.empty(); });
}

std::vector<HistoryRecord> StatsStore::transform_history(std::size_t limit) const {
  return newest(sessions, limit, [](const SessionRecord& r) { return r.transform.has_value(); });
}

HistoryPage StatsStore::history_page(std::optional<std::string_view> tag, std::size_t offset,
                                     std::size_t limit) const {
  if (!tag) {
    return page_of(sessions, offset, limit,
                   [](const SessionRecord& r) { return !r.text.empty(); });
  }
  const std::string key = normalize_tag(*tag);
  return page_of(sessions, offset, limit, [&](const SessionRecord& r) {
    // Tags compare by normalized key, so spellings that differ only in normalisation match.
    return !r.text.empty() && r.tag && normalize_tag(*r.tag) == key;
  });
}

HistoryPage StatsStore::history_search_page(std::string_view query, std::size_t offset,
                                            std::size_t limit) const {
  const std::string key = normalize_tag(query);
  return page_of(sessions, offset, limit, [&](const SessionRecord& r) {
    if (r.text.empty()) return false;
    // Each word is normalized like the query and compared whole, so the query matches whole words,
    // never parts of one.
    for (std::string_view word : text::split_whitespace(r.text))
      if (normalize_tag(word) == key) return true;
    return false;
  });
}

std::vector<std::string> StatsStore::all_tags() const {
  std::vector<std::string> tags;
  for (const auto& r : sessions)
    if (r.tag && !r.tag->empty()) tags.push_back(*r.tag);
  // std::string orders by char_traits<char>::compare, which compares as unsigned bytes.
  std::sort(tags.begin(), tags.end());
  // unique needs the sort first, since it removes only adjacent equal tags.
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  return tags;
}

std::string StatsStore::canonical_tag(std::string_view tag) const {
  const std::string key = normalize_tag(tag);
  for (const auto& r : sessions)
    if (r.tag && normalize_tag(*r.tag) == key) return *r.tag;
  return trim_tag(tag);
}

bool StatsStore::set_tag(std::uint64_t ts_unix, std::string_view text,
                         std::optional<std::string_view> tag) {
  std::optional<std::string> stored;
  // An absent or empty tag, or one that canonicalises to empty, clears the record's tag.
  if (tag && !tag->empty()) {
    std::string canonical = canonical_tag(*tag);
    if (!canonical.empty()) stored = std::move(canonical);
  }
  SessionRecord* r = find_entry(ts_unix, text);
  if (!r) return false;
  r->tag = std::move(stored);
  return true;
}

bool StatsStore::set_text(std::uint64_t ts_unix, std::string_view text, std::string_view new_text) {
  const std::string_view trimmed = text::trim(new_text);
  // A whitespace-only replacement is refused and the record stays unchanged.
  if (trimmed.empty()) return false;
  SessionRecord* r = find_entry(ts_unix, text);
  if (!r) return false;
  // The trimmed text becomes part of the record's key, so later lookups must pass the new text.
  r->text = std::string(trimmed);
  return true;
}

bool StatsStore::delete_history_entry(std::uint64_t ts_unix, std::string_view text) {
  SessionRecord* r = find_entry(ts_unix, text);
  if (!r) return false;
  r->clear_content();
  return true;
}

void StatsStore::clear_history() {
  for (auto& r : sessions) r.clear_content();
}

void StatsStore::expire_old_text(std::uint64_t now, std::optional<std::uint64_t> max_age_secs) {
  // No maximum age means text is kept for good.
  if (!max_age_secs) return;
  for (auto& r : sessions) {
    if (r.text.empty()) continue;
    // A timestamp in the future counts as age 0 and is never expired.
    const std::uint64_t age = r.ts_unix > now ? 0 : now - r.ts_unix;
    // Example: now 1,000, stored at 100, maximum 600: age 900 clears it; an age of exactly 600 is
    // kept.
    if (age > *max_age_secs) r.clear_content();
  }
}

void StatsStore::unify_tags() {
  std::unordered_map<std::string, std::string> spelling;  // key -> oldest spelling
  for (const auto& r : sessions)
    if (r.tag) spelling.try_emplace(normalize_tag(*r.tag), *r.tag);
  for (auto& r : sessions) {
    if (!r.tag) continue;
    // at() always finds the key, since the first loop inserted a key for every tagged record.
    const std::string& first = spelling.at(normalize_tag(*r.tag));
    if (*r.tag != first) r.tag = first;
  }
}

SessionRecord* StatsStore::find_entry(std::uint64_t ts_unix, std::string_view text) {
  for (auto& r : sessions)
    if (r.ts_unix == ts_unix && r.text == text) return &r;
  return nullptr;
}

StatsStore StatsStore::from_json(const json::ObjectReader& r) {
  using Log = std::vector<std::uint64_t>;
  StatsStore s;
  // Every key is defaulted, so a file missing any of them still loads, with empty values.
  s.sessions = r.defaulted<std::vector<SessionRecord>>("sessions", {});
  s.lifetime_emails_drafted = r.defaulted<std::uint64_t>("lifetime_emails_drafted", 0);
  s.lifetime_emails_sent = r.defaulted<std::uint64_t>("lifetime_emails_sent", 0);
  s.email_activity_log = r.defaulted<Log>("email_activity_log", {});
  s.lifetime_whatsapp_drafted = r.defaulted<std::uint64_t>("lifetime_whatsapp_drafted", 0);
  s.lifetime_whatsapp_sent = r.defaulted<std::uint64_t>("lifetime_whatsapp_sent", 0);
  s.whatsapp_activity_log = r.defaulted<Log>("whatsapp_activity_log", {});
  s.lifetime_snippets_expanded = r.defaulted<std::uint64_t>("lifetime_snippets_expanded", 0);
  s.snippet_activity_log = r.defaulted<Log>("snippet_activity_log", {});
  return s;
}

json::Json StatsStore::to_json() const {
  json::Json j = json::Json::object();
  json::Json list = json::Json::array();
  for (const auto& r : sessions) list.push_back(r.to_json());
  j["sessions"] = std::move(list);
  j["lifetime_emails_drafted"] = lifetime_emails_drafted;
  j["lifetime_emails_sent"] = lifetime_emails_sent;
  j["email_activity_log"] = email_activity_log;
  j["lifetime_whatsapp_drafted"] = lifetime_whatsapp_drafted;
  j["lifetime_whatsapp_sent"] = lifetime_whatsapp_sent;
  j["whatsapp_activity_log"] = whatsapp_activity_log;
  j["lifetime_snippets_expanded"] = lifetime_snippets_expanded;
  j["snippet_activity_log"] = snippet_activity_log;
  return j;
}

}  // namespace tavlo::core::stats

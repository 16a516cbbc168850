/*
 * Turns a spoken reminder into its text and due moment in three passes over the whitespace-split
 * words. Parser keeps two normalized copies of each word: clean_, made by clean_word, for the
 * relative and date rules, and clock_, made by clock_form, for the time rules. parse() tries a
 * relative phrase first and returns it at once. Otherwise it finds a date phrase, blanks that
 * phrase's words in clock_, and takes the first time word that resolves; due_time() turns the pair
 * into Unix seconds through the calendar helpers. finish() rebuilds the text from the original
 * words outside the used spans, and clock_ is filled during parse, so each Parser serves one
 * parse.
 */
#include "core/reminder_time/reminder_time.h"

#include <vector>

#include "core/calendar/calendar.h"
#include "core/text/phrase_match.h"
#include "core/text/unicode.h"

namespace tavlo::core::reminder_time {
namespace {

using phrase_match::clean_word;

// One row of a word table: a lower-case English or Spanish word and the number it stands for.
struct WordValue {
  std::string_view word;
  unsigned value;
};

// Months 1..12, English and Spanish side by side (with "setiembre" beside "septiembre"), matched
// exactly against a cleaned word; the value minus one indexes kDaysPerMonth.
constexpr WordValue kMonths[] = {
    {"january", 1},   {"enero", 1},      {"february", 2},  {"febrero", 2},   {"march", 3},
    {"marzo", 3},     {"april", 4},      {"abril", 4},     {"may", 5},       {"mayo", 5},
    {"june", 6},      {"junio", 6},      {"july", 7},      {"julio", 7},     {"august", 8},
    {"agosto", 8},    {"september", 9},  {"septiembre", 9}, {"setiembre", 9}, {"october", 10},
    {"octubre", 10},  {"november", 11},  {"noviembre", 11}, {"december", 12}, {"diciembre", 12},
};

// A spoken date is checked against these, not the year's calendar: February always allows 29.
constexpr unsigned kDaysPerMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Weekdays numbered from Sunday = 0, the numbering due_time compares with
// calendar::weekday(today); Spanish names appear both with and without accents.
constexpr WordValue kWeekdays[] = {
    {"sunday", 0},    {"domingo", 0},  {"monday", 1},   {"lunes", 1},     {"tuesday", 2},
    {"martes", 2},    {"wednesday", 3}, {"miercoles", 3}, {"miércoles", 3}, {"thursday", 4},
    {"jueves", 4},    {"friday", 5},   {"viernes", 5},  {"saturday", 6},  {"sabado", 6},
    {"sábado", 6},
};

// Spanish hour words 1..12 only; the clock rules treat them as ambiguous, so they need a morning
// or evening marker after them.
constexpr WordValue kSpanishHours[] = {
    {"una", 1},  {"uno", 1},  {"dos", 2},   {"tres", 3},   {"cuatro", 4}, {"cinco", 5}, {"seis", 6},
    {"siete", 7}, {"ocho", 8}, {"nueve", 9}, {"diez", 10}, {"once", 11},  {"doce", 12},
};

// Linear scan, first matching row wins; nothing when no row has the word.
template <std::size_t N>
std::optional<unsigned> lookup(const WordValue (&table)[N], std::string_view word) {
  for (const auto& row : table)
    if (row.word == word) return row.value;
  return std::nullopt;
}

bool is_any(std::string_view w, std::initializer_list<std::string_view> options) {
  for (std::string_view o : options)
    if (w == o) return true;
  return false;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An unsigned decimal number with an optional leading plus; nothing when it has no digits,
// holds anything else, or does not fit in 64 bits (a long digit run is not a number).
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_ascii_digit(c)) return std::nullopt;
    // Multiply and add are each checked, so the first digit that would pass 2^64 - 1 ends the
    // parse.
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, unsigned(c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

// Empty text is not a number here, so the "y" minute rule never accepts an empty word.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_ascii_digit(c)) return false;
  return true;
}

// "5th", "21", "3rd": digits with an optional ordinal ending, 1..31.
std::optional<unsigned> day_of_month(std::string_view w) {
  std::size_t digits = 0;
  while (digits < w.size() && is_ascii_digit(w[digits])) ++digits;
  if (digits == 0) return std::nullopt;
  const std::string_view rest = w.substr(digits);
  if (!rest.empty() && !is_any(rest, {"st", "nd", "rd", "th"})) return std::nullopt;
  const auto v = parse_unsigned(w.substr(0, digits));
  if (!v || *v < 1 || *v > 31) return std::nullopt;
  return static_cast<unsigned>(*v);
}

// The form the clock rules read: ASCII letters lower-cased, digits and colons kept, Spanish
// accents folded, "5.30" read as "5:30", everything else dropped ("p.m." -> "pm").
std::string clock_form(std::string_view word) {
  const std::u32string cps = text::decode(word);
  std::string out;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':') out.push_back(static_cast<char>(c));
    else if (c == '.') {
      // A dot counts as a separator only with a digit on both sides; the bounds checks keep i - 1
      // and i + 1 inside the code-point string.
      const bool between = i > 0 && i + 1 < cps.size() && cps[i - 1] >= '0' && cps[i - 1] <= '9' &&
                           cps[i + 1] >= '0' && cps[i + 1] <= '9';
      if (between) out.push_back(':');
    } else {
      switch (c) {
        case U'á': case U'Á': out.push_back('a'); break;
        case U'é': case U'É': out.push_back('e'); break;
        case U'í': case U'Í': out.push_back('i'); break;
        case U'ñ': case U'Ñ': out.push_back('n'); break;
        case U'ó': case U'Ó': out.push_back('o'); break;
        case U'ú': case U'Ú': out.push_back('u'); break;
        default: break;
      }
    }
  }
  return out;
}

struct Clock {
  unsigned hour = 0;
  unsigned minute = 0;
};

// "H" or "H:M", hour <= 23 and minute <= 59.
std::optional<Clock> parse_clock(std::string_view s) {
  const std::size_t colon = s.find(':');
  const auto hour = parse_unsigned(s.substr(0, colon));
  if (!hour || *hour > 23) return std::nullopt;
  std::uint64_t minute = 0;
  if (colon != std::string_view::npos) {
    const auto m = parse_unsigned(s.substr(colon + 1));
    if (!m || *m > 59) return std::nullopt;
    minute = *m;
  }
  return Clock{static_cast<unsigned>(*hour), static_cast<unsigned>(minute)};
}

// 12 am is hour 0, other am hours stay; 12 pm stays 12, other pm hours add 12 (3 pm gives 15).
unsigned am_hour(unsigned h) { return h == 12 ? 0 : h; }
unsigned pm_hour(unsigned h) { return h == 12 ? 12 : h + 12; }

// A half-open range of word indexes; the words it covers are left out of the reminder text.
struct Span {
  std::size_t begin = 0, end = 0;  // words [begin, end)
  bool contains(std::size_t i) const { return i >= begin && i < end; }
};

// Which day a date phrase names; Weekday and Date carry extra fields in DatePhrase.
enum class DayKind { Today, Tomorrow, DayAfterTomorrow, NextWeek, Weekday, Date };

// weekday is read only for DayKind::Weekday, month and day only for DayKind::Date.
struct DatePhrase {
  Span span;
  DayKind kind = DayKind::Today;
  unsigned weekday = 0;
  unsigned month = 0, day = 0;
};

// clean_ and clock_ hold one entry per word, at the same index as words_.
class Parser {
 public:
  Parser(std::string_view text, std::int64_t now, std::int32_t offset)
      : words_(text::split_whitespace(text)), now_(now), offset_(offset) {
    for (std::string_view w : words_) clean_.push_back(clean_word(w));
  }

  // A relative phrase wins over any date or clock: in "call mom tomorrow in 20 minutes" the due
  // time is now + 1200 and "tomorrow" stays in the text, since no date span is passed to finish.
  std::optional<Reminder> parse() {
    if (auto rel = relative()) return finish(rel->first, std::nullopt, rel->second);
    const std::optional<DatePhrase> date = date_phrase();
    return clock(date);
  }

 private:
  // Past the last word both accessors give an empty view, which matches none of the word lists, so
  // lookahead at i + 1 or i + 2 needs no bounds check.
  std::string_view clean(std::size_t i) const { return i < clean_.size() ? clean_[i] : std::string_view(); }
  std::string_view clk(std::size_t i) const { return i < clock_.size() ? clock_[i] : std::string_view(); }

  // now_ + seconds, or nothing when seconds does not fit in int64 or the sum overflows.
  std::optional<std::int64_t> after(std::uint64_t seconds) const {
    std::int64_t due;
    if (seconds > static_cast<std::uint64_t>(INT64_MAX) ||
        __builtin_add_overflow(now_, static_cast<std::int64_t>(seconds), &due))
      return std::nullopt;
    return due;
  }

  // "in 20 minutes", "en una hora", "in half an hour", "en media hora".
  std::optional<std::pair<Span, std::int64_t>> relative() const {
    const std::size_t n = words_.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (!is_any(clean(i), {"in", "en"})) continue;
      // Half-hour forms all mean 1800 seconds and differ only in how many words the span covers.
      if (clean(i + 1) == "media" && is_any(clean(i + 2), {"hora", "horas"})) {
        if (auto due = after(1'800)) return std::pair{Span{i, i + 3}, *due};
        continue;
      }
      if (clean(i + 1) == "half") {
        if (is_any(clean(i + 2), {"hour", "hours"})) {
          if (auto due = after(1'800)) return std::pair{Span{i, i + 3}, *due};
          continue;
        }
        if (is_any(clean(i + 2), {"a", "an"}) && is_any(clean(i + 3), {"hour", "hours"})) {
          if (auto due = after(1'800)) return std::pair{Span{i, i + 4}, *due};
          continue;
        }
      }
      // The count-and-unit form needs two more words after "in"/"en".
      if (i + 2 >= n) continue;
      std::optional<std::uint64_t> count;
      // An article counts as one: "in an hour" gives 1 × 3600; "in 20 minutes" gives 20 × 60 =
      // 1200 over the span [i, i + 3).
      if (is_any(clean(i + 1), {"a", "an", "un", "una"})) count = 1;
      else count = parse_unsigned(clean(i + 1));
      std::uint64_t unit = 0;
      if (is_any(clean(i + 2), {"minute", "minuto", "minutes", "minutos"})) unit = 60;
      else if (is_any(clean(i + 2), {"hour", "hora", "hours", "horas"})) unit = 3'600;
      std::uint64_t seconds;
      // A missing count or unit, an overflowing product, or zero ("in 0 minutes") skips this "in"
      // rather than ending the search.
      if (!count || unit == 0 || __builtin_mul_overflow(*count, unit, &seconds) || seconds == 0)
        continue;
      if (auto due = after(seconds)) return std::pair{Span{i, i + 3}, *due};
    }
    return std::nullopt;
  }

  // Widens a span by one preceding word from the list: "on friday" starts at "on".
  std::size_t back_over(std::size_t i, std::initializer_list<std::string_view> words) const {
    return i > 0 && is_any(clean(i - 1), words) ? i - 1 : i;
  }

  // Scans left to right and returns the first phrase found; for each word, a month-led date is
  // tried before day-led dates, "next week", "pasado mañana", tomorrow, today and weekday.
  std::optional<DatePhrase> date_phrase() const {
    const std::size_t n = words_.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view w = clean(i);
      DatePhrase d;
      if (auto month = lookup(kMonths, w)) {
        auto day = day_of_month(clean(i + 1));
        // "march 5th" gives month 3, day 5; "february 30" fails the kDaysPerMonth check (29) and
        // the scan moves on.
        if (i + 1 < n && day && *day <= kDaysPerMonth[*month - 1]) {
          d.kind = DayKind::Date;
          d.month = *month;
          d.day = *day;
          d.span = {back_over(i, {"on"}), i + 2};
          return d;
        }
      }
      if (auto day = day_of_month(w)) {
        auto month = lookup(kMonths, clean(i + 2));
        // "el 5 de marzo": the day word, "de", then the month, with a preceding "el" taken into
        // the span.
        if (i + 2 < n && clean(i + 1) == "de" && month && *day <= kDaysPerMonth[*month - 1]) {
          d.kind = DayKind::Date;
          d.month = *month;
          d.day = *day;
          d.span = {back_over(i, {"el"}), i + 3};
          return d;
        }
      }
      if (i + 1 < n && w == "next" && clean(i + 1) == "week") {
        d.kind = DayKind::NextWeek;
        d.span = {i, i + 2};
        return d;
      }
      if (i + 1 < n && is_any(w, {"próxima", "proxima"}) && clean(i + 1) == "semana") {
        d.kind = DayKind::NextWeek;
        d.span = {back_over(i, {"la"}), i + 2};
        return d;
      }
      if (i + 1 < n && w == "pasado" && is_any(clean(i + 1), {"mañana", "manana"})) {
        d.kind = DayKind::DayAfterTomorrow;
        d.span = {back_over(i, {"el"}), i + 2};
        return d;
      }
      // "de la mañana" is the morning, not tomorrow: it is left to the clock rules.
      const bool morning = i >= 2 && clean(i - 2) == "de" && clean(i - 1) == "la";
      if ((is_any(w, {"mañana", "manana"}) && !morning) || w == "tomorrow") {
        d.kind = DayKind::Tomorrow;
        d.span = {back_over(i, {"on", "el", "la"}), i + 1};
        return d;
      }
      if (is_any(w, {"today", "hoy", "tonight"})) {
        d.kind = DayKind::Today;
        d.span = {back_over(i, {"on", "el", "la"}), i + 1};
        return d;
      }
      if (auto wd = lookup(kWeekdays, w)) {
        d.kind = DayKind::Weekday;
        d.weekday = *wd;
        // "next" or "próximo" only widens the span; due_time picks the same next occurrence as for
        // a bare weekday name.
        if (i > 0 && is_any(clean(i - 1), {"next", "próximo", "proximo"})) {
          d.span = {back_over(i - 1, {"el"}), i + 1};
        } else {
          d.span = {back_over(i, {"on", "el", "la"}), i + 1};
        }
        return d;
      }
    }
    return std::nullopt;
  }

  // The time word extended back over "at", or over "a la" / "a las".
  std::size_t clock_start(std::size_t i) const {
    if (i >= 1 && clk(i - 1) == "at") return i - 1;
    if (i >= 2 && clk(i - 2) == "a" && is_any(clk(i - 1), {"la", "las"})) return i - 2;
    return i;
  }

  // The first word from the left that resolves to a time and a due moment wins.
  std::optional<Reminder> clock(const std::optional<DatePhrase>& date) {
    // Date words are blanked so the day number of "march 5th" is never read as an hour.
    for (std::size_t i = 0; i < words_.size(); ++i)
      clock_.push_back(date && date->span.contains(i) ? std::string() : clock_form(words_[i]));

    const std::size_t n = words_.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view c = clk(i);
      std::optional<Clock> found;
      Span span{i, i + 1};
      bool ambiguous = false;
      if (is_any(c, {"medianoche", "midnight"})) {
        found = Clock{0, 0};
      } else if (is_any(c, {"mediodia", "noon"})) {
        found = Clock{12, 0};
      } else if (c.size() >= 2 && (c.ends_with("am") || c.ends_with("pm"))) {
        auto t = parse_clock(c.substr(0, c.size() - 2));
        if (!t || t->hour < 1 || t->hour > 12) continue;
        t->hour = c.ends_with("pm") ? pm_hour(t->hour) : am_hour(t->hour);
        found = t;
      } else if (auto t = parse_clock(c)) {
        found = t;
        ambiguous = t->hour < 13;
      } else if (auto h = lookup(kSpanishHours, c)) {
        found = Clock{*h, 0};
        ambiguous = true;
      } else {
        continue;
      }

      if (ambiguous) {
        // Spanish minutes: "5 y media" gives 5:30 and "5 y 15" gives 5:15; any other word after
        // "y" leaves the minute as it was.
        if (clk(i + 1) == "y") {
          if (clk(i + 2) == "media") {
            found->minute = 30;
            span.end = i + 3;
          } else if (all_digits(clk(i + 2))) {
            const auto m = parse_unsigned(clk(i + 2));
            if (m && *m < 60) {
              found->minute = static_cast<unsigned>(*m);
              span.end = i + 3;
            }
          }
        }
        // The marker is looked for after the minute part if there was one: "las 5 y media de la
        // tarde" gives 17:30.
        const std::size_t e = span.end;
        if (clk(e) == "am") {
          found->hour = am_hour(found->hour);
          span.end = e + 1;
        } else if (clk(e) == "pm") {
          found->hour = pm_hour(found->hour);
          span.end = e + 1;
        } else if (clk(e) == "de" && clk(e + 1) == "la" && clk(e + 2) == "manana") {
          found->hour = am_hour(found->hour);
          span.end = e + 3;
        } else if (clk(e) == "de" && clk(e + 1) == "la" && is_any(clk(e + 2), {"tarde", "noche"})) {
          found->hour = pm_hour(found->hour);
          span.end = e + 3;
        } else {
          continue;  // a bare "at 5" could be morning or evening
        }
      }
      // The span also takes in a leading "at", "a la" or "a las".
      span.begin = clock_start(i);

      // A time whose due moment cannot be computed is skipped, and the scan tries the next word.
      const auto due = due_time(*found, date);
      if (!due) continue;
      return finish(span, date ? std::optional<Span>(date->span) : std::nullopt, *due);
    }
    return std::nullopt;
  }

  // today is the local day number of now_; at() builds the Unix time of the clock on a given local
  // day and gives nothing when local_time_to_unix does.
  std::optional<std::int64_t> due_time(Clock t, const std::optional<DatePhrase>& date) const {
    using namespace calendar;
    const std::int64_t today = local_day(now_, offset_);
    auto at = [&](std::int64_t day) { return local_time_to_unix(day, t.hour, t.minute, offset_); };
    const auto t_today = at(today);
    if (!date) {
      if (!t_today) return std::nullopt;
      // With no date, a time already past today moves to tomorrow: at 15:00, "at 9 am" gives
      // tomorrow 9:00.
      return *t_today < now_ ? at(today + 1) : t_today;
    }
    switch (date->kind) {
      case DayKind::Today: return t_today;
      case DayKind::Tomorrow: return at(today + 1);
      case DayKind::DayAfterTomorrow: return at(today + 2);
      case DayKind::NextWeek: return at(today + 7);
      case DayKind::Weekday: {
        // Days ahead to the weekday: today Wednesday (3), "friday" (5) gives (5 + 7 - 3) % 7 = 2;
        // the same weekday with its time already past gives 7.
        std::int64_t ahead = (static_cast<std::int64_t>(date->weekday) + 7 - weekday(today)) % 7;
        if (ahead == 0 && (!t_today || *t_today < now_)) ahead = 7;
        return at(today + ahead);
      }
      case DayKind::Date: {
        // A date this year, or next year when it is before today or is today with its time past:
        // on 10 March, "march 5th" gives next year's 5 March.
        const std::int64_t year = civil_from_days(today).year;
        std::int64_t day = days_from_civil(year, date->month, date->day);
        const auto t_day = at(day);
        if (day < today || (day == today && (!t_day || *t_day < now_)))
          day = days_from_civil(year + 1, date->month, date->day);
        return at(day);
      }
    }
    return std::nullopt;
  }

  // Joins the original words outside both spans with single spaces and trims them: "call mom in 20
  // minutes" gives "call mom"; nothing when only time words were said.
  std::optional<Reminder> finish(Span time, std::optional<Span> date, std::int64_t due) const {
    std::string rest;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (time.contains(i) || (date && date->contains(i))) continue;
      if (!rest.empty()) rest.push_back(' ');
      rest.append(words_[i]);
    }
    rest = std::string(text::trim(rest));
    if (rest.empty()) return std::nullopt;
    return Reminder{std::move(rest), due};
  }

  std::vector<std::string_view> words_;
  std::vector<std::string> clean_;
  std::vector<std::string> clock_;
  std::int64_t now_;
  std::int32_t offset_;
};

}  // namespace

// A new Parser for each call, since a Parser fills its clock words during one parse.
std::optional<Reminder> parse_reminder(std::string_view text, std::int64_t now,
                                       std::int32_t offset_minutes) {
  return Parser(text, now, offset_minutes).parse();
}

}  // namespace tavlo::core::reminder_time

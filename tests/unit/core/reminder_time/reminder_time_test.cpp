#include "core/reminder_time/reminder_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using tavlo::core::reminder_time::parse_reminder;
using tavlo::core::reminder_time::Reminder;

// Midnight UTC of Wednesday 15 January 2025, 31 December 2025 and Saturday 15 January 2028.
constexpr std::int64_t kWed2025Jan15 = 1'736'899'200;
constexpr std::int64_t kWed2025Dec31 = 1'767'139'200;
constexpr std::int64_t kSat2028Jan15 = 1'831'507'200;
constexpr std::int64_t kDay = 86'400;

struct Clock {
  std::int64_t midnight_utc;  // of the local day of now
  std::int32_t offset;        // minutes behind UTC
  // Local wall-clock time `days` after the day of now, as a Unix time.
  std::int64_t at(std::int64_t days, int hour, int minute) const {
    return midnight_utc + days * kDay + hour * 3600 + (minute + offset) * 60;
  }
  std::int64_t now() const { return at(0, 10, 0); }
};

struct Case {
  std::string text;
  std::optional<std::string> want_text;  // nothing: no reminder
  // Due as (days ahead, hour, minute) local, or seconds after now when relative.
  std::int64_t days = 0;
  int hour = 0, minute = 0;
  std::optional<std::int64_t> after_now = std::nullopt;
};

Case relative(std::string text, std::string want, std::int64_t seconds) {
  return {std::move(text), std::move(want), 0, 0, 0, seconds};
}
Case at(std::string text, std::string want, std::int64_t days, int hour, int minute) {
  return {std::move(text), std::move(want), days, hour, minute};
}
Case none(std::string text) { return {std::move(text), std::nullopt}; }

void check(const Clock& clock, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const auto got = parse_reminder(c.text, clock.now(), clock.offset);
    const std::string label = c.text + " (offset " + std::to_string(clock.offset) + ")";
    if (!c.want_text) {
      EXPECT_FALSE(got.has_value()) << label << " gave '" << (got ? got->text : "") << "'";
      continue;
    }
    ASSERT_TRUE(got.has_value()) << label;
    const std::int64_t due =
        c.after_now ? clock.now() + *c.after_now : clock.at(c.days, c.hour, c.minute);
    EXPECT_EQ(*got, (Reminder{*c.want_text, due}))
        << label << ": due off by " << (got->due - due) << " s";
  }
}

// Now is a Wednesday at 10:00 local time; the same answers must come in every time zone.
TEST(ReminderTime, SpokenExamplesInEveryOffset) {
  const std::vector<Case> cases = {
      relative("call mom in 20 minutes", "call mom", 1'200),
      relative("in an hour stretch", "stretch", 3'600),
      relative("en media hora sacar la ropa", "sacar la ropa", 1'800),
      relative("in half an hour water plants", "water plants", 1'800),
      relative("in half hour water plants", "water plants", 1'800),
      relative("llamar en 2 horas", "llamar", 7'200),
      relative("llamar en una hora", "llamar", 3'600),
      relative("call mom in +3 minutes", "call mom", 180),
      relative("stretch, in 5 minutes.", "stretch,", 300),
      none("in 5 minutes"),
      at("call mom at 5pm", "call mom", 0, 17, 0),
      at("call mom at 9am", "call mom", 1, 9, 0),
      none("call mom at 5"),
      at("call mom at 5 pm", "call mom", 0, 17, 0),
      at("call mom at 5 p.m.", "call mom", 0, 17, 0),
      at("call mom at 17:30", "call mom", 0, 17, 30),
      at("call mom at 5.30pm", "call mom", 0, 17, 30),
      at("call mom at 12am", "call mom", 1, 0, 0),
      at("call mom at 12pm", "call mom", 0, 12, 0),
      at("lunch at noon", "lunch", 0, 12, 0),
      at("lock up at midnight", "lock up", 1, 0, 0),
      at("cerrar a medianoche", "cerrar a", 1, 0, 0),
      at("call at 10am", "call", 0, 10, 0),  // exactly now is not past
      none("tomorrow call mom"),
      none("call at 13pm"),
      none("call at 0am"),
      at("dentist tomorrow at 9:30am", "dentist", 1, 9, 30),
      at("llamar a mamá mañana a las 5 y media de la tarde", "llamar a mamá", 1, 17, 30),
      at("llamar mañana a las siete de la mañana", "llamar", 1, 7, 0),
      at("comer a la una y 15 de la tarde", "comer", 0, 13, 15),
      at("cenar a las nueve de la noche", "cenar", 0, 21, 0),
      at("gym on monday at 7am", "gym", 5, 7, 0),
      at("gym wednesday at 11am", "gym", 0, 11, 0),
      at("gym wednesday at 9am", "gym", 7, 9, 0),
      at("gym next tuesday at 6pm", "gym", 6, 18, 0),
      at("ir al médico el próximo lunes a la una de la tarde", "ir al médico", 5, 13, 0),
      at("gym today at 9am", "gym", 0, 9, 0),  // today stays today even when past
      at("revisar pasado mañana a las 8 am", "revisar", 2, 8, 0),
      at("plan next week at 3pm", "plan", 7, 15, 0),
      at("planear la próxima semana a las 15:00", "planear", 7, 15, 0),
      at("pay rent march 5th at 9am", "pay rent", 49, 9, 0),
      at("pagar el 5 de marzo a las 9 am", "pagar", 49, 9, 0),
      at("pay rent on january 15 at 11am", "pay rent", 0, 11, 0),
      at("pay rent january 15th at 9am", "pay rent", 365, 9, 0),
      at("pay rent january 14 at 11am", "pay rent", 364, 11, 0),
      // "31" is no day of April; the words stay and the time alone decides the day.
      at("party april 31 at 9pm", "party april 31", 0, 21, 0),
      // A zero count is not a time; the scan goes on to the clock.
      at("in 0 minutes call at 5pm", "in 0 minutes call", 0, 17, 0),
  };
  for (std::int32_t offset : {0, 300, -60}) check(Clock{kWed2025Jan15, offset}, cases);
}

TEST(ReminderTime, YearRolloverAndLeapDay) {
  for (std::int32_t offset : {0, 300, -60}) {
    check(Clock{kWed2025Dec31, offset},
          {
              at("party january 1st at 9am", "party", 1, 9, 0),
              at("party tomorrow at 9am", "party", 1, 9, 0),
              at("renew december 31 at 9am", "renew", 365, 9, 0),
              at("renew december 31 at 11pm", "renew", 0, 23, 0),
          });
    // 2025 has no 29 February: it falls on 1 March.
    check(Clock{kWed2025Jan15, offset}, {at("leap february 29 at 9am", "leap", 45, 9, 0)});
    // 2028 has one.
    check(Clock{kSat2028Jan15, offset}, {at("leap el 29 de febrero a las 9 am", "leap", 45, 9, 0),
                                         at("leap march 1 at 9am", "leap", 46, 9, 0),
                                         none("leap february 30 at 9")});
  }
}

TEST(ReminderTime, HugeCountsAreNoTimeAndTheScanGoesOn) {
  const Clock clock{kWed2025Jan15, 0};
  check(clock, {
                   // Larger than 64 bits.
                   relative("in 99999999999999999999 minutes stretch in 5 minutes",
                            "in 99999999999999999999 minutes stretch", 300),
                   at("call in 99999999999999999999999 hours at 5pm",
                      "call in 99999999999999999999999 hours", 0, 17, 0),
                   // Fits as a count, overflows once multiplied by the unit.
                   at("call in 9000000000000000000 minutes at 5pm",
                      "call in 9000000000000000000 minutes", 0, 17, 0),
                   // Fits as seconds, overflows once added to now.
                   at("call in 2562047788015215 hours at 5pm",
                      "call in 2562047788015215 hours", 0, 17, 0),
                   none("call at 99999999999999999999999pm"),
                   none("call at 5 y 99999999999999999999 de la tarde"),
                   none("call at 5 y 99999999999999999999 pm"),
                   // Not a day of March; the clock alone decides.
                   at("pay march 99999999999999999999999 at 9pm", "pay march 99999999999999999999999",
                      0, 21, 0),
               });
}

TEST(ReminderTime, UnrepresentableDueTimeGivesNothing) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  EXPECT_FALSE(parse_reminder("call in 5 minutes", max - 10, 0).has_value());
  EXPECT_FALSE(parse_reminder("call at 11pm", max - 10, 0).has_value());
  EXPECT_FALSE(parse_reminder("call next week at 1am", max - 100'000, 0).has_value());
  EXPECT_FALSE(parse_reminder("call march 5 at 9am", max - 10, 0).has_value());
  EXPECT_FALSE(parse_reminder("call at 1am", min, 1'440).has_value());
  // Near the edge but representable.
  const auto early = parse_reminder("call in 5 minutes", min, 0);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->due, min + 300);
}

}  // namespace

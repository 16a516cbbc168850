// The formatting functions on the cases the pages rely on.
import { describe, expect, it } from "vitest";
import {
  dayKey,
  dueLabel,
  formatClock,
  formatCompact,
  formatDuration,
  isWithinWeek,
  lengthBucket,
  newsArticles,
  parseLocalDateTime,
  relativeDayLabel,
  shortDate,
  isoDate,
  clockHHMM,
} from "../../src/shared/format/format";
import { appDisplayName } from "../../src/shared/format/apps";

const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min);
const unix = (date: Date) => Math.floor(date.getTime() / 1000);

describe("formatting", () => {
  it("compacts numbers", () => {
    const cases: [number, string][] = [
      [999, "999"], [1500, "1.5K"], [12000, "12K"], [2_000_000, "2M"], [999_950, "1000K"],
      [Number.NaN, "0"], [Infinity, "0"], [0.4, "0"], [1_250_000, "1.3M"],
    ];
    for (const [n, text] of cases) expect(formatCompact(n), String(n)).toBe(text);
  });

  it("words durations in both languages", () => {
    const cases: [number, "english" | "spanish", string][] = [
      [29, "english", "under a minute"], [60, "english", "1 min"], [90, "english", "2 mins"],
      [3600, "english", "1h"], [3660, "english", "1h 1m"], [29, "spanish", "menos de un minuto"],
      [60, "spanish", "1 min"], [600, "spanish", "10 min"], [7260, "spanish", "2h 1m"],
    ];
    for (const [s, lang, text] of cases) expect(formatDuration(s, lang), `${s} ${lang}`).toBe(text);
  });

  it("shows 12-hour clock times", () => {
    expect(formatClock(at(2026, 3, 5, 0, 5))).toBe("12:05 am");
    expect(formatClock(at(2026, 3, 5, 12, 0))).toBe("12:00 pm");
    expect(formatClock(at(2026, 3, 5, 9, 5))).toBe("9:05 am");
    expect(formatClock(at(2026, 3, 5, 23, 59))).toBe("11:59 pm");
  });

  it("labels days relative to now", () => {
    const now = at(2026, 3, 7, 10);
    expect(relativeDayLabel(at(2026, 3, 8), now)).toBe("Today");
    expect(relativeDayLabel(at(2026, 3, 8), now, "spanish")).toBe("Hoy");
    expect(relativeDayLabel(at(2026, 3, 6, 23), now)).toBe("Yesterday");
    expect(relativeDayLabel(at(2026, 3, 5), now)).toBe("Mar 5");
    expect(relativeDayLabel(at(2026, 3, 5), now, "spanish")).toBe("5 mar");
    expect(dueLabel(unix(at(2026, 3, 9, 9, 30)), now)).toBe("Mar 9 at 9:30 am");
    expect(dueLabel(unix(at(2026, 3, 8, 18, 0)), now)).toBe("Tomorrow at 6:00 pm");
    expect(dueLabel(unix(at(2026, 3, 6, 8, 0)), now, "spanish")).toBe("Ayer a las 8:00 am");
    expect(dueLabel(unix(at(2026, 3, 9, 9, 30)), now, "spanish")).toBe("9 de mar a las 9:30 am");
  });

  it("keys and short forms of dates", () => {
    expect(dayKey(at(2026, 1, 5))).toBe("2026-0-5");
    expect(shortDate(at(2026, 1, 5))).toBe("1/5");
    expect(isoDate(at(2026, 1, 5))).toBe("2026-01-05");
    expect(clockHHMM(at(2026, 1, 5, 7, 3))).toBe("07:03");
  });

  it("parses local date and time texts, rolling over like the calendar", () => {
    expect(parseLocalDateTime("2026-05", "09:30")).toBeNull();
    expect(parseLocalDateTime("2026-05-01", "9")).toBeNull();
    expect(parseLocalDateTime("2026-xx-01", "09:30")).toBeNull();
    expect(parseLocalDateTime("2026-13-01", "09:30")).toBe(unix(at(2027, 1, 1, 9, 30)));
    expect(parseLocalDateTime("2026-03-00", "10:00")).toBe(unix(at(2026, 2, 28, 10, 0)));
  });

  it("names applications, buckets and articles", () => {
    expect(appDisplayName("COM.APPLE.SAFARI")).toBe("Safari");
    expect(appDisplayName("com.apple.MobileSMS")).toBe("Messages");
    expect(appDisplayName("org.example.unlisted")).toBe("org.example.unlisted");
    expect(appDisplayName("constructor")).toBe("constructor");
    expect([19, 20, 75, 76].map(lengthBucket)).toEqual(["short", "medium", "medium", "long"]);
    expect(newsArticles(100)).toBe(1);
    expect(newsArticles(2000)).toBe(3);
    expect(isWithinWeek(Math.floor(Date.now() / 1000) + 3600)).toBe(false);
    expect(isWithinWeek(Math.floor(Date.now() / 1000) - 6 * 86400)).toBe(true);
  });
});

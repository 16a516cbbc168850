// The two string tables: the same sections, keys and parameters, the sizes the hub's pages
// are written against, and the texts whose wording depends on their arguments.
import { describe, expect, it } from "vitest";
import { STRINGS } from "../../src/shared/i18n/strings";

const SECTION_SIZES = {
  sidebar: 13, home: 34, overlay: 86, settings: 129, cloud: 102, cloudErrors: 18, tasks: 36, reminders: 24,
  dictionary: 29, snippets: 36, mail: 38, recordings: 25, insights: 49, notes: 32, onboarding: 18,
  documents: 25, templates: 72, downloader: 7,
};

type Section = Record<string, unknown>;
const sections = (lang: "english" | "spanish") => STRINGS[lang] as unknown as Record<string, Section>;

describe("the string table", () => {
  it("has the same sections, keys and kinds of value in English and Spanish", () => {
    const en = sections("english");
    const es = sections("spanish");
    expect(Object.keys(es)).toEqual(Object.keys(en));
    for (const [name, section] of Object.entries(en)) {
      expect(Object.keys(es[name]!), name).toEqual(Object.keys(section));
      for (const [key, value] of Object.entries(section)) {
        const other = es[name]![key];
        const where = `${name}.${key}`;
        expect(typeof other, where).toBe(typeof value);
        if (typeof value === "function") expect((other as () => string).length, where).toBe(value.length);
        if (Array.isArray(value)) expect((other as unknown[]).length, where).toBe(value.length);
        if (typeof value === "string") expect(value.trim().length, where).toBeGreaterThan(0);
      }
    }
  });

  it("has the sections and sizes the pages are written against", () => {
    const en = sections("english");
    expect(Object.fromEntries(Object.entries(en).map(([n, s]) => [n, Object.keys(s).length]))).toEqual(SECTION_SIZES);
    const fns = (pick: (n: string) => boolean) =>
      Object.entries(en)
        .filter(([n]) => pick(n))
        .flatMap(([, s]) => Object.values(s))
        .filter((v) => typeof v === "function").length;
    expect(fns((n) => n === "overlay")).toBe(16);
    expect(fns((n) => n !== "overlay")).toBe(44);
  });

  it("words texts by their arguments", () => {
    const en = STRINGS.english;
    const es = STRINGS.spanish;
    expect(en.overlay.loadMore(10)).toBe("Load 6 more");
    expect(en.overlay.loadMore(3)).toBe("Load 3 more");
    expect(es.overlay.loadMore(10)).toBe("Cargar 6 más");
    expect(en.templates.bulkSummaryDone(1, 1)).toBe("1 of 1 document created");
    expect(es.templates.bulkSummaryDone(1, 1)).toBe("1 de 1 documento creado");
    expect(en.templates.bulkSummaryDone(2, 3)).toBe("2 of 3 documents created");
    expect(es.templates.bulkSummaryDone(2, 3)).toBe("2 de 3 documentos creados");
    expect(es.templates.bulkSummaryToCreate(1)).toBe("Se creará 1 documento en esta carpeta.");
    expect(es.templates.bulkSummaryToCreate(4)).toBe("Se crearán 4 documentos en esta carpeta.");
    expect(en.notes.wordsCount(1)).toBe("1 word");
    expect(en.notes.wordsCount(0)).toBe("0 words");
    expect(en.cloud.geminiRateLimitsStat(15, 250, 1500)).toBe("15 requests/min · 250k tokens/min · 1500 requests/day");
    expect(es.reminders.weekdays[0]).toBe("domingo");
    expect(es.insights.dowLetters).toEqual(["D", "L", "M", "M", "J", "V", "S"]);
  });
});

// The documents, templates and recordings pages against a fake core: their rules as tables, and
// the components where what they call, or do not call, is the point.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../src/shared/language";
import { DEFAULT_SETTINGS } from "../../src/shared/commands/defaults";
import { en } from "../../src/shared/i18n/en";
import { es } from "../../src/shared/i18n/es";
import type { DocumentEntry, RecordingItem, Settings, TemplateEntry } from "../../src/shared/commands/types";
import {
  applyCsvImport,
  defaultPattern,
  elapsedSeconds,
  emptyCellCount,
  failureText,
  fillDown,
  formatElapsed,
  lifetimeText,
  placeholderTone,
  thumbnailFit,
} from "../../src/hub/pages/files";
import { DocumentsPage } from "../../src/hub/pages/DocumentsPage";
import { RecordingsPage } from "../../src/hub/pages/RecordingsPage";
import type { TemplateRequest } from "../../src/hub/pages";
import { flush, holdReplies, installBridge, ok, removeBridge, type Answer, type Call } from "./fakeBridge";

afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
  window.localStorage.clear();
});

describe("the placeholder tone of an image", () => {
  it.each([
    [0, "dangerSoft"],
    [1, "accentSoft"],
    [7, "tipSoft"],
    [8, "successSoft"],
    [10, "cautionSoft"],
    [12, "accentSoft"],
    // The hash wraps at 32 bits rather than growing past them.
    [123456789012, "tipSoft"],
  ])("id %d → %s", (id, tone) => {
    const [from, to] = placeholderTone(id);
    expect(from).toBe(tone);
    expect(to).toBe(`${tone}Border`);
  });
});

describe("failureText", () => {
  it.each([
    ["UnsupportedFileType", en.documents.operationUnsupportedFileType, en.templates.operationUnsupportedFileType],
    ["SourceUnreadable", en.documents.operationSourceUnreadable, en.templates.operationSourceUnreadable],
    // A pipe, a device or a folder: said in the quick entry's words, on either tab.
    ["NotOrdinaryFile", "NOT ORDINARY", "NOT ORDINARY"],
    ["StorageFull", en.documents.operationStorageFull, en.templates.operationStorageFull],
    ["PermissionDenied", en.documents.operationPermissionDenied, en.templates.operationPermissionDenied],
    ["ReadOnlyFilesystem", en.documents.operationPermissionDenied, en.templates.operationPermissionDenied],
    // The documents section has no template texts: its fallback stands in.
    ["TemplateUnparseable", "FALLBACK", en.templates.operationTemplateUnparseable],
    ["StoredTemplateUnavailable", "FALLBACK", en.templates.operationStoredTemplateUnavailable],
    ["TemplateRewriteFailed", "FALLBACK", "FALLBACK"],
    ["Unknown", "FALLBACK", "FALLBACK"],
    ["SomethingNew", "FALLBACK", "FALLBACK"],
  ])("%s", (kind, documents, templates) => {
    expect(failureText(kind, en.documents, "FALLBACK", "NOT ORDINARY")).toBe(documents);
    expect(failureText(kind, en.templates, "FALLBACK", "NOT ORDINARY")).toBe(templates);
  });
});

describe("the thumbnail's fit factor", () => {
  it.each([
    [842, 595, 0.2151, 181, 128],
    [595, 842, 0.152, 90, 128],
    [1900, 100, 0.1, 190, 10],
  ])("%d×%d → %d", (w, h, b, shownW, shownH) => {
    const fit = thumbnailFit(w, h);
    expect(fit).toBeCloseTo(b, 4);
    expect(Math.round(w * fit)).toBe(shownW);
    expect(Math.round(h * fit)).toBe(shownH);
  });
});

describe("the bulk table", () => {
  const vars = ["name", "city"];
  it("fills down from the first value, as typed, into every blank cell only", () => {
    const rows = [
      { name: "", city: "Lima" },
      { name: "  ", city: "" },
      { name: " Ann ", city: "" },
      { name: "Bob", city: "" },
      { name: "", city: "" },
    ];
    expect(fillDown(rows, "name").map((r) => r.name)).toEqual([" Ann ", " Ann ", " Ann ", "Bob", " Ann "]);
    expect(fillDown(rows, "city").map((r) => r.city)).toEqual(["Lima", "Lima", "Lima", "Lima", "Lima"]);
    const none = [{ name: "", city: " " }];
    expect(fillDown(none, "city")).toEqual(none);
  });

  it.each([
    [[{ name: "a", city: "b" }], 0],
    [[{ name: " ", city: "b" }, { name: "", city: "" }], 3],
    [[{ name: "a" }], 1],
  ] as const)("counts empty cells %#", (rows, count) => expect(emptyCellCount(rows, vars)).toBe(count));

  it("takes an import's rows over empty ones, keeps the table for an empty file, and notes the cap", () => {
    const before = [{ name: "x", city: "y" }];
    const capped = applyCsvImport(vars, { rows: [{ name: "Ann" }], truncated: true }, en);
    expect(capped.rows(before)).toEqual([{ name: "Ann", city: "" }]);
    expect(capped.notice).toBe("Only the first 500 rows were imported.");
    const empty = applyCsvImport(vars, { rows: [], truncated: false }, en);
    expect([empty.rows(before), empty.notice, empty.failure]).toEqual([before, null, null]);
    expect(applyCsvImport(vars, { rows: [], truncated: true }, es).notice).toBe("Solo se importaron las primeras 500 filas.");
  });

  it.each([
    ["TooLarge", en, "That CSV file is too large to import."],
    ["TooLarge", es, "Ese archivo CSV es demasiado grande para importarlo."],
    ["NotOrdinaryFile", en, "That isn't an ordinary file: it may be a pipe, a device or a folder. Pick a CSV file."],
    ["NotOrdinaryFile", es, "Eso no es un archivo normal: puede ser una tubería, un dispositivo o una carpeta. Elige un archivo CSV."],
  ] as const)("keeps the table as it is by then for a refused file: %s", (failure, strings, says) => {
    const refused = applyCsvImport(vars, { failure }, strings);
    const now = [{ name: "typed while the chooser was open", city: "" }];
    expect(refused.rows(now)).toBe(now);
    expect([refused.notice, refused.failure]).toEqual([null, says]);
  });

  it.each([
    [{ kind: "docx", name: "Invoice", variables: ["client", "date"] }, "{{client}} — Invoice.docx"],
    [{ kind: "text", name: "Note", variables: [] }, "Note.txt"],
    [{ kind: "text", name: "Hi", variables: ["name"] }, "{{name}} — Hi.txt"],
  ] as const)("the default pattern %#", (template, pattern) =>
    expect(defaultPattern({ ...template, variables: [...template.variables] })).toBe(pattern),
  );
});

describe("a recording's clock and lifetime", () => {
  const now = 1_700_000_000_000;
  const nowSecs = now / 1000;
  it.each([
    [true, nowSecs - 3599, "59:59"],
    [true, nowSecs - 3600, "1:00:00"],
    [true, nowSecs - 36_005, "10:00:05"],
    [true, nowSecs - 65, "1:05"],
    [true, nowSecs + 30, "0:00"],
    [true, null, "0:00"],
    [false, nowSecs - 100, "0:00"],
  ] as const)("active %s, started %s → %s", (active, started, shown) =>
    expect(formatElapsed(elapsedSeconds(active, started, now))).toBe(shown),
  );

  it.each([
    [null, "english", "Kept indefinitely"],
    [nowSecs, "english", "Deleting…"],
    [nowSecs - 50, "english", "Deleting…"],
    [nowSecs + 10_800, "english", "Deletes in 3h"],
    [nowSecs + 90, "english", "Deletes in 2 mins"],
    [nowSecs + 86_400, "spanish", "Se elimina en 24h"],
    [null, "spanish", "Se conserva indefinidamente"],
  ] as const)("expires %s (%s) → %s", (expires, language, text) =>
    expect(lifetimeText(expires, now, language === "english" ? en.recordings : es.recordings, language)).toBe(text),
  );
});

// --- the pages against a fake core ---

const doc = (id: number, name: string, added: number, kind: "pdf" | "image" = "image"): DocumentEntry => ({
  id,
  name,
  file_name: `${id}.${kind === "pdf" ? "pdf" : "png"}`,
  kind,
  added_ts: added,
  storage_format: "EncryptedV1",
});

const template = (id: number, patch: Partial<TemplateEntry> = {}): TemplateEntry => ({
  id,
  name: `T${id}`,
  file_name: `${id}.txt`,
  original_file_name: `t${id}.txt`,
  kind: "text",
  variables: [],
  added_ts: 100 + id,
  last_values: {},
  last_bulk_rows: [],
  storage_format: "EncryptedV1",
  ...patch,
});

interface Core {
  documents?: DocumentEntry[];
  templates?: TemplateEntry[];
  reply?: (c: Call) => Answer | undefined;
}

function fakeCore(core: Core): Call[] {
  return installBridge((c) => {
    const mine = core.reply?.(c);
    if (mine) return mine;
    if (c.command === "get_language") return ok("english");
    if (c.command === "get_documents") return ok(core.documents ?? []);
    if (c.command === "get_templates") return ok(core.templates ?? []);
    if (c.command === "get_document_bytes") return ok(null);
    return ok(null);
  });
}

const calls = (all: Call[], command: string) => all.filter((c) => c.command === command);

async function showDocuments(requestedTemplate: TemplateRequest | null = null) {
  const view = render(
    <LanguageProvider>
      <DocumentsPage openPage={() => {}} settings={DEFAULT_SETTINGS} requestedTemplate={requestedTemplate} />
    </LanguageProvider>,
  );
  await flush();
  await flush();
  return view;
}

describe("the reference tab", () => {
  it("shows the empty line above a grid holding only the add tile", async () => {
    fakeCore({});
    await showDocuments();
    expect(screen.getByText(en.documents.emptyState)).toBeTruthy();
    expect(screen.getAllByRole("button", { name: en.documents.addDocument })).toHaveLength(1);
    expect(document.querySelectorAll("[data-document-id]")).toHaveLength(0);
  });

  it("puts the newest first and keeps the core's order for equal times; names each card's spoken phrase", async () => {
    fakeCore({ documents: [doc(0, "Old", 10), doc(1, "Twin A", 20), doc(2, "Twin B", 20), doc(3, "Newest", 30)] });
    await showDocuments();
    const names = [...document.querySelectorAll("[data-document-id]")].map((e) => e.getAttribute("aria-label"));
    expect(names).toEqual(["Newest", "Twin A", "Twin B", "Old"]);
    const card = document.querySelector('[data-document-id="3"]') as HTMLElement;
    expect(within(card).getByTestId("spoken-name").textContent).toBe('"Kobu, show Newest"');
    expect(within(card).getByTestId("kind-badge").textContent).toBe("Image");
    expect(within(card).getByTestId("placeholder").getAttribute("data-tone")).toBe(placeholderTone(3)[0]);
  });

  it.each([
    ["TemplateUnparseable", en.documents.couldNotAddDocument],
    ["StorageFull", en.documents.operationStorageFull],
  ])("shows a failed add (%s) until the next pick begins, which a cancel or a success leaves empty", async (kind, text) => {
    let outcome: unknown = { outcome: "Failed", value: kind };
    const all = fakeCore({ reply: (c) => (c.command === "add_document" ? ok(outcome) : undefined) });
    await showDocuments();
    const reads = calls(all, "get_documents").length;
    fireEvent.click(screen.getByRole("button", { name: en.documents.addDocument }));
    await flush();
    expect(screen.getByTestId("add-document-failure").textContent).toBe(text);
    expect(calls(all, "get_documents")).toHaveLength(reads);
    outcome = { outcome: "Cancelled" };
    const release = holdReplies("add_document");
    fireEvent.click(screen.getByRole("button", { name: en.documents.addDocument }));
    await flush();
    expect(screen.queryByTestId("add-document-failure")).toBeNull();
    release();
    await flush();
    expect(screen.queryByTestId("add-document-failure")).toBeNull();
    outcome = { outcome: "Failed", value: kind };
    fireEvent.click(screen.getByRole("button", { name: en.documents.addDocument }));
    await flush();
    expect(screen.getByTestId("add-document-failure").textContent).toBe(text);
    outcome = { outcome: "Success", value: doc(0, "x", 1) };
    fireEvent.keyDown(screen.getByRole("button", { name: en.documents.addDocument }), { key: "Enter" });
    await flush();
    expect(screen.queryByTestId("add-document-failure")).toBeNull();
    expect(calls(all, "get_documents")).toHaveLength(reads + 1);
  });

  // A pipe, a device or a folder picked as a document or a template: each tab says so and names
  // what its picker takes (not the quick entry's document, picture or text file).
  it.each([
    [
      "english",
      en,
      "That isn't an ordinary file: it may be a pipe, a device or a folder. Pick a PDF or a picture.",
      "That isn't an ordinary file: it may be a pipe, a device or a folder. Pick a Word document (.docx) or a text file.",
    ],
    [
      "spanish",
      es,
      "Eso no es un archivo normal: puede ser una tubería, un dispositivo o una carpeta. Elige un PDF o una imagen.",
      "Eso no es un archivo normal: puede ser una tubería, un dispositivo o una carpeta. Elige un documento de Word (.docx) o un archivo de texto.",
    ],
  ] as const)("says a pick is no ordinary file on both tabs (%s)", async (language, strings, documentSaid, templateSaid) => {
    fakeCore({
      reply: (c) => {
        if (c.command === "get_language") return ok(language);
        if (c.command === "add_document" || c.command === "add_template") return ok({ outcome: "Failed", value: "NotOrdinaryFile" });
        return undefined;
      },
    });
    await showDocuments();
    fireEvent.click(screen.getByRole("button", { name: strings.documents.addDocument }));
    await flush();
    expect(screen.getByTestId("add-document-failure").textContent).toBe(documentSaid);
    fireEvent.click(screen.getByRole("radio", { name: strings.documents.tabTemplates }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: strings.templates.addTemplate }));
    await flush();
    expect(screen.getByTestId("add-template-failure").textContent).toBe(templateSaid);
  });

  it("renames on Enter only, keeps keys in the field, and sends nothing for blank or unchanged names", async () => {
    const all = fakeCore({ documents: [doc(4, "Lease", 10)] });
    await showDocuments();
    const rename = async (typed: string, key: "Enter" | "blur" | "Escape") => {
      fireEvent.click(screen.getByTestId("document-name"));
      const field = screen.getByPlaceholderText(en.documents.namePlaceholder) as HTMLInputElement;
      fireEvent.keyDown(field, { key: " " });
      fireEvent.change(field, { target: { value: typed } });
      if (key === "blur") fireEvent.blur(field);
      else fireEvent.keyDown(field, { key });
      await flush();
    };
    await rename("   ", "Enter");
    await rename("Lease", "blur");
    await rename("Other", "Escape");
    expect(calls(all, "rename_document")).toHaveLength(0);
    await rename("  New lease ", "Enter");
    expect(calls(all, "rename_document").map((c) => c.args)).toEqual([{ id: 4, name: "New lease" }]);
    expect(calls(all, "preview_document")).toHaveLength(0);

    const card = document.querySelector('[data-document-id="4"]') as HTMLElement;
    fireEvent.keyDown(card, { key: " " });
    fireEvent.click(within(card).getByTestId("kind-badge"));
    await flush();
    expect(calls(all, "preview_document").map((c) => c.args)).toEqual([{ id: 4 }, { id: 4 }]);
  });

  it("removes after two clicks on the card's control, which never opens the preview", async () => {
    const all = fakeCore({ documents: [doc(2, "Passport", 10)] });
    await showDocuments();
    const control = screen.getByTestId("hover-remove");
    fireEvent.click(within(control).getByRole("button"));
    fireEvent.click(within(control).getByText(en.documents.deleteForGood));
    await flush();
    expect(calls(all, "remove_document").map((c) => c.args)).toEqual([{ id: 2 }]);
    expect(calls(all, "preview_document")).toHaveLength(0);
  });
});

describe("a requested template", () => {
  it("opens the templates tab and nothing else when the template is not there", async () => {
    fakeCore({ templates: [template(1)] });
    await showDocuments({ templateId: 9 });
    expect(screen.getByTestId("templates-tab")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("opens the template's form, again on every new request", async () => {
    fakeCore({ templates: [template(1, { name: "Letter", variables: ["name"] })] });
    const first = { templateId: 1 };
    const view = await showDocuments(first);
    expect(screen.getByRole("dialog", { name: "Letter" })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    view.rerender(
      <LanguageProvider>
        <DocumentsPage openPage={() => {}} settings={DEFAULT_SETTINGS} requestedTemplate={{ templateId: 1 }} />
      </LanguageProvider>,
    );
    await flush();
    expect(screen.getByRole("dialog", { name: "Letter" })).toBeTruthy();
  });
});

describe("the templates tab", () => {
  async function showTemplates(core: Core) {
    const all = fakeCore(core);
    await showDocuments();
    fireEvent.click(screen.getByRole("radio", { name: en.documents.tabTemplates }));
    await flush();
    return all;
  }

  it("shows six chips and the count of the rest", async () => {
    await showTemplates({ templates: [template(1, { variables: ["a", "b", "c", "d", "e", "f", "g", "h"] })] });
    expect(screen.getAllByTestId("chip").map((c) => c.textContent)).toEqual(["a", "b", "c", "d", "e", "f"]);
    expect(screen.getByTestId("more-chip").textContent).toBe("+2 more");
    expect(screen.getByTestId("fields-count").textContent).toBe("8 fields");
  });

  it("fills a text template, shows the result, and offers the values at the next opening", async () => {
    const all = await showTemplates({
      templates: [template(3, { name: "Hello", variables: ["name"] })],
      reply: (c) => (c.command === "fill_template_text" ? ok({ outcome: "Success", value: `Hello ${String((c.args.values as Record<string, string>).name)}` }) : undefined),
    });
    fireEvent.click(screen.getByRole("button", { name: en.templates.generate }));
    const generate = within(screen.getByRole("dialog")).getByRole("button", { name: en.templates.generate });
    expect((generate as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole("button", { name: en.templates.useLastValues })).toBeNull();
    fireEvent.change(screen.getByLabelText("name"), { target: { value: "Ann" } });
    fireEvent.click(generate);
    await flush();
    expect(calls(all, "fill_template_text").map((c) => c.args)).toEqual([{ id: 3, values: { name: "Ann" } }]);
    expect(screen.getByTestId("fill-result").textContent).toBe("Hello Ann");
    fireEvent.click(screen.getByRole("button", { name: en.templates.done }));

    fireEvent.click(screen.getByRole("button", { name: en.templates.generate }));
    expect((screen.getByLabelText("name") as HTMLInputElement).value).toBe("");
    fireEvent.click(screen.getByRole("button", { name: en.templates.useLastValues }));
    expect((screen.getByLabelText("name") as HTMLInputElement).value).toBe("Ann");
  });

  it("generates a template without variables at once, and shows a failure inside the dialog", async () => {
    const all = await showTemplates({
      templates: [template(5, { kind: "docx", variables: [] })],
      reply: (c) => (c.command === "generate_from_template" ? ok({ outcome: "Failed", value: "StoredTemplateUnavailable" }) : undefined),
    });
    fireEvent.click(screen.getByRole("button", { name: en.templates.generate }));
    const dialog = screen.getByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: en.templates.generate }));
    await flush();
    expect(calls(all, "generate_from_template").map((c) => c.args)).toEqual([{ id: 5, values: {} }]);
    expect(screen.getByTestId("fill-failure").textContent).toBe(en.templates.operationStoredTemplateUnavailable);
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("caps an 800-row import at 500 with its notice, and the add-row button then rests", async () => {
    const rows = Array.from({ length: 500 }, (_, i) => ({ name: `n${i}` }));
    await showTemplates({
      templates: [template(2, { variables: ["name"] })],
      reply: (c) => (c.command === "import_bulk_csv" ? ok({ rows, truncated: true }) : undefined),
    });
    fireEvent.click(screen.getByRole("button", { name: en.templates.generate }));
    fireEvent.click(screen.getByRole("button", { name: en.templates.switchToBulk }));
    expect(screen.getByTestId("fill-status").textContent).toBe("1 cell still empty");
    fireEvent.click(screen.getByRole("button", { name: en.templates.bulkImportCsv }));
    await flush();
    expect(document.querySelectorAll("[data-row]")).toHaveLength(500);
    expect(screen.getByTestId("csv-notice").textContent).toBe("Only the first 500 rows were imported.");
    expect(screen.getByTestId("row-cap").textContent).toBe("Row limit reached (500 max)");
    expect((screen.getByRole("button", { name: en.templates.bulkAddRow }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId("fill-status").textContent).toBe(en.templates.bulkAllFilled);
    // Five hundred rows of fields take jsdom a while to lay out on a busy machine.
  }, 120_000);

  it("leaves the table as the user left it while the chooser was open, and a new pick takes the last refusal away", async () => {
    await showTemplates({ templates: [template(2, { variables: ["name", "city"] })] });
    fireEvent.click(screen.getByRole("button", { name: en.templates.generate }));
    fireEvent.click(screen.getByRole("button", { name: en.templates.switchToBulk }));
    fireEvent.change(screen.getByLabelText("name 1"), { target: { value: "Ann" } });
    const cells = () => [...document.querySelectorAll<HTMLInputElement>("[data-row] input")].map((i) => i.value);
    const failure = () => screen.queryByTestId("csv-failure")?.textContent ?? null;
    // Each pick: its answer held back while the user types on, then given.
    const pick = async (answer: Answer, typing: () => void) => {
      const release = holdReplies("import_bulk_csv");
      fireEvent.click(screen.getByRole("button", { name: en.templates.bulkImportCsv }));
      await flush();
      expect(failure()).toBeNull();
      typing();
      release(answer);
      await flush();
    };

    await pick(ok({ failure: "TooLarge" }), () => fireEvent.change(screen.getByLabelText("city 1"), { target: { value: "Lima" } }));
    expect(failure()).toBe(en.templates.bulkCsvTooLarge);
    expect(cells()).toEqual(["Ann", "Lima"]);

    await pick(ok({ failure: "NotOrdinaryFile" }), () => {
      fireEvent.click(screen.getByRole("button", { name: en.templates.bulkAddRow }));
      fireEvent.change(screen.getByLabelText("name 2"), { target: { value: "Bo" } });
    });
    expect(failure()).toBe(en.templates.bulkCsvNotOrdinaryFile);
    expect(cells()).toEqual(["Ann", "Lima", "Bo", ""]);

    // A cancel, and a file that gave nothing, answer null: nothing said, the table as it is.
    await pick(ok(null), () => fireEvent.change(screen.getByLabelText("city 2"), { target: { value: "Quito" } }));
    expect(failure()).toBeNull();
    expect(cells()).toEqual(["Ann", "Lima", "Bo", "Quito"]);

    // The rows of a file that comes in replace the table.
    await pick(ok({ rows: [{ name: "Cy", city: "Cusco" }], truncated: false }), () => {});
    expect(cells()).toEqual(["Cy", "Cusco"]);
  });

  it("runs a bulk generation to its report: two of three written, the failed one with its reason", async () => {
    const all = await showTemplates({
      templates: [template(6, { name: "Invoice", kind: "docx", variables: ["client"] })],
      reply: (c) => {
        if (c.command === "pick_bulk_output_folder") return ok("/tmp/out");
        if (c.command === "bulk_generate_from_template")
          return ok({
            results: [
              { rowIndex: 0, fileName: "A — Invoice.docx", ok: true, reason: null },
              { rowIndex: 1, fileName: "B — Invoice.docx", ok: false, reason: "writeFailed" },
              { rowIndex: 2, fileName: "C — Invoice.docx", ok: true, reason: null },
            ],
            succeeded: 2,
            destDir: "/tmp/out",
          });
        return undefined;
      },
    });
    fireEvent.click(screen.getByRole("button", { name: en.templates.generate }));
    fireEvent.click(screen.getByRole("button", { name: en.templates.switchToBulk }));
    fireEvent.click(screen.getByRole("button", { name: en.templates.bulkAddRow }));
    fireEvent.click(screen.getByRole("button", { name: en.templates.bulkAddRow }));
    fireEvent.change(screen.getByLabelText("client 2"), { target: { value: "B" } });
    expect(screen.getByTestId("fill-status").textContent).toBe("2 cells still empty");
    fireEvent.click(screen.getByRole("button", { name: en.templates.bulkFillDown }));
    expect(screen.getByTestId("fill-status").textContent).toBe(en.templates.bulkAllFilled);
    fireEvent.change(screen.getByLabelText("client 1"), { target: { value: "A" } });
    fireEvent.change(screen.getByLabelText("client 3"), { target: { value: "C" } });
    fireEvent.click(screen.getByRole("button", { name: en.templates.bulkNext }));
    expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("{{client}} — Invoice.docx");
    const run = screen.getByRole("button", { name: en.templates.bulkGenerateAction }) as HTMLButtonElement;
    expect(run.disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: en.templates.bulkChooseFolder }));
    await flush();
    expect(screen.getByTestId("dest-dir").textContent).toBe("/tmp/out");
    fireEvent.click(run);
    await flush();
    expect(calls(all, "bulk_generate_from_template").map((c) => c.args)).toEqual([
      { id: 6, rows: [{ client: "A" }, { client: "B" }, { client: "C" }], filenamePattern: "{{client}} — Invoice.docx", destDir: "/tmp/out" },
    ]);
    expect(screen.getByTestId("bulk-summary").textContent).toBe("2 of 3 documents created");
    const failed = document.querySelector('[data-result-ok="false"]') as HTMLElement;
    expect(failed.textContent).toBe(`B — Invoice.docx${en.templates.bulkReasonWriteFailed}`);
    // Escape closes the dialog, also from inside a field.
    fireEvent.click(screen.getByRole("button", { name: /Rows/ }));
    fireEvent.keyDown(screen.getByLabelText("client 1"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows a failed import with the templates' own texts, also after a visit to the other tab", async () => {
    await showTemplates({ reply: (c) => (c.command === "add_template" ? ok({ outcome: "Failed", value: "TemplateUnparseable" }) : undefined) });
    fireEvent.click(screen.getByRole("button", { name: en.templates.addTemplate }));
    await flush();
    expect(screen.getByTestId("add-template-failure").textContent).toBe(en.templates.operationTemplateUnparseable);
    fireEvent.click(screen.getByRole("radio", { name: en.documents.tabReference }));
    fireEvent.click(screen.getByRole("radio", { name: en.documents.tabTemplates }));
    expect(screen.getByTestId("add-template-failure").textContent).toBe(en.templates.operationTemplateUnparseable);
  });

  it("creates a text template with the trimmed name and the text as typed", async () => {
    const all = await showTemplates({
      reply: (c) => (c.command === "add_template_from_text" ? ok({ outcome: "Success", value: template(0) }) : undefined),
    });
    fireEvent.click(screen.getByRole("button", { name: en.templates.newTextTemplate }));
    const create = screen.getByRole("button", { name: en.templates.create }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText(en.templates.namePlaceholder), { target: { value: "  Greeting " } });
    fireEvent.change(screen.getByLabelText(en.templates.textPlaceholder), { target: { value: "   " } });
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText(en.templates.textPlaceholder), { target: { value: " Hi {{name}}\n" } });
    fireEvent.click(create);
    await flush();
    expect(calls(all, "add_template_from_text").map((c) => c.args)).toEqual([{ name: "Greeting", content: " Hi {{name}}\n" }]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the recordings page", () => {
  const recording = (patch: Partial<RecordingItem>): RecordingItem => ({
    id: 0,
    created_ts: 1_700_000_000,
    duration_secs: 90,
    file_name: "recording-1700000000.wav",
    expires_ts: null,
    transcript: null,
    ...patch,
  });

  async function showRecordings(settings: Partial<Settings>, list: RecordingItem[], status = { active: false, started_ts: null as number | null }) {
    const all = installBridge((c) => {
      if (c.command === "get_language") return ok("english");
      if (c.command === "get_recordings") return ok(list);
      if (c.command === "get_recording_status") return ok(status);
      return ok(null);
    });
    render(
      <LanguageProvider>
        <RecordingsPage openPage={() => {}} settings={{ ...DEFAULT_SETTINGS, ...settings }} requestedTemplate={null} />
      </LanguageProvider>,
    );
    await flush();
    await flush();
    return all;
  }

  it("keeps indefinitely, offers a transcript only where there is one, and shows it with its line breaks", async () => {
    await showRecordings({ recording_retention: "indefinite", recording_transcription_enabled: false }, [
      recording({ id: 0, transcript: null }),
      recording({ id: 1, created_ts: 1_700_000_100, transcript: "first line\nsecond line" }),
    ]);
    expect(screen.getByTestId("retention-note").textContent).toBe(en.recordings.downloadNoteIndefinite);
    expect(screen.getByTestId("transcription-note").textContent).toBe(en.recordings.notTranscribedNote);
    const [newest, oldest] = [...document.querySelectorAll("[data-recording-id]")] as [HTMLElement, HTMLElement];
    const rows = [newest, oldest];
    expect(rows.map((r) => r.getAttribute("data-recording-id"))).toEqual(["1", "0"]);
    expect(within(newest).getByTestId("recording-meta").textContent).toBe("2 mins · Kept indefinitely");
    expect(within(oldest).queryByTestId("transcript-toggle")).toBeNull();
    fireEvent.click(within(newest).getByTestId("transcript-toggle"));
    expect(within(newest).getByTestId("transcript-panel").textContent).toContain("first line\nsecond line");
    expect(within(newest).getByTestId("transcript-toggle").textContent).toBe(en.recordings.hideTranscript);
  });

  it("names the retention and counts the running recording's time, second by second", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(new Date(1_700_003_599_000));
    const all = await showRecordings({ recording_retention: "three_hours", recording_transcription_enabled: true }, [], {
      active: true,
      started_ts: 1_700_000_000,
    });
    expect(screen.getByTestId("retention-note").textContent).toBe(en.recordings.downloadNote("3 hours"));
    expect(screen.getByTestId("elapsed").textContent).toBe("59:59");
    await act(async () => {
      vi.advanceTimersByTime(1000);
    });
    expect(screen.getByTestId("elapsed").textContent).toBe("1:00:00");
    fireEvent.click(screen.getByRole("button", { name: en.recordings.stopRecording }));
    await flush();
    expect(calls(all, "stop_recording")).toHaveLength(1);
  });
});

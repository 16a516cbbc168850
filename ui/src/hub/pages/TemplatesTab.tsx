// The templates tab of the documents page: the template cards, and the three dialogs (fill one
// template, generate many from rows, write a new text template). The core finds the variables
// and fills them; this tab only collects values and shows what came back.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import {
  addTemplate,
  addTemplateFromText,
  bulkGenerateFromTemplate,
  fillTemplateText,
  fontStacks,
  generateFromTemplate,
  Icon,
  importBulkCsv,
  openBulkOutputFolder,
  pickBulkOutputFolder,
  removeTemplate,
  renameTemplate,
  useStrings,
  type BulkResult,
  type TemplateEntry,
  type TemplateFailure,
} from "../../shared";
import { hubTokens as t } from "../../shared/hub";
import { Button } from "../widgets";
import { AddTile, CopyButton, emptyLine, failureLine, HoverRemove, RenameField } from "./fileWidgets";
import {
  applyCsvImport,
  defaultPattern,
  emptyCellCount,
  emptyRow,
  failureText,
  fillDown,
  MAX_CHIPS,
  newestFirst,
  ROW_CAP,
  type Row,
} from "./files";

export type TemplateDialog =
  | { kind: "fill"; template: TemplateEntry }
  | { kind: "bulk"; template: TemplateEntry }
  | { kind: "new" };


export function TemplatesTab({
  templates,
  setTemplates,
  readTemplates,
  dialog,
  setDialog,
  addFailure,
  setAddFailure,
}: {
  templates: TemplateEntry[];
  setTemplates: (update: (list: TemplateEntry[]) => TemplateEntry[]) => void;
  readTemplates: () => Promise<TemplateEntry[]>;
  dialog: TemplateDialog | null;
  setDialog: (dialog: TemplateDialog | null) => void;
  addFailure: TemplateFailure | null;
  setAddFailure: (failure: TemplateFailure | null) => void;
}) {
  const s = useStrings().templates;

  const add = () => {
    // A refusal of an earlier pick says nothing about this one.
    setAddFailure(null);
    void addTemplate().then((reply) => {
      if (reply.outcome === "Success") {
        setAddFailure(null);
        void readTemplates();
      } else if (reply.outcome === "Failed") {
        setAddFailure(reply.value);
      }
    });
  };

  // A fill or a bulk run keeps what it used in the list, so the next opening offers it.
  const remember = (id: number, patch: Partial<TemplateEntry>) =>
    setTemplates((list) => list.map((e) => (e.id === id ? { ...e, ...patch } : e)));
  // The dialog's template as the list has it now (with the values a run just stored).
  const latest = (template: TemplateEntry) => templates.find((e) => e.id === template.id) ?? template;
  const close = () => setDialog(null);

  return (
    <div data-testid="templates-tab">
      {templates.length === 0 && <div style={emptyLine}>{s.emptyState}</div>}
      {addFailure && (
        <div data-testid="add-template-failure" style={failureLine}>
          {failureText(addFailure, s, s.couldNotAddTemplate, s.notOrdinaryFile)}
        </div>
      )}
      <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(260px, 1fr))", gap: 14 }}>
        {newestFirst(templates, (e) => e.added_ts).map((e) => (
          <TemplateCard
            key={e.id}
            template={e}
            onGenerate={() => setDialog({ kind: "fill", template: e })}
            onRename={(name) => void renameTemplate(e.id, name).then(readTemplates)}
            onRemove={() => void removeTemplate(e.id).then(readTemplates)}
          />
        ))}
        <AddTile label={s.addTemplate} note={s.addTemplateNote} onActivate={add} />
      </div>
      {dialog?.kind === "fill" && (
        <FillTemplateDialog
          key={`fill-${dialog.template.id}`}
          template={latest(dialog.template)}
          onClose={close}
          onBulk={() => setDialog({ kind: "bulk", template: dialog.template })}
          onFilled={(values) => remember(dialog.template.id, { last_values: values })}
        />
      )}
      {dialog?.kind === "bulk" && (
        <BulkGenerateDialog
          key={`bulk-${dialog.template.id}`}
          template={latest(dialog.template)}
          onClose={close}
          onSingle={() => setDialog({ kind: "fill", template: dialog.template })}
          onGenerated={(rows) => remember(dialog.template.id, { last_bulk_rows: rows })}
        />
      )}
      {dialog?.kind === "new" && <NewTextTemplateDialog onClose={close} onCreated={() => void readTemplates()} />}
    </div>
  );
}

function TemplateCard({
  template,
  onGenerate,
  onRename,
  onRemove,
}: {
  template: TemplateEntry;
  onGenerate: () => void;
  onRename: (name: string) => void;
  onRemove: () => void;
}) {
  const s = useStrings().templates;
  const [hover, setHover] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const variables = template.variables ?? [];
  const shown = variables.slice(0, MAX_CHIPS);
  const more = variables.length - shown.length;
  return (
    <div
      data-template-id={template.id}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{ position: "relative", background: t.cardBgSubtle, boxShadow: t.shadowSoft, borderRadius: 14, padding: 16, display: "flex", flexDirection: "column", gap: 12 }}
    >
      <HoverRemove shown={hover} label={s.remove} confirmLabel={s.deleteForGood} onConfirm={onRemove} />
      <div style={{ display: "flex", gap: 10, alignItems: "center", minWidth: 0 }}>
        <span style={{ width: 34, height: 34, borderRadius: 9, background: t.accentSoft, color: t.accent, display: "inline-flex", alignItems: "center", justifyContent: "center", flexShrink: 0 }}>
          <Icon name="file" size={18} />
        </span>
        <div style={{ minWidth: 0, flex: 1 }}>
          {renaming ? (
            <RenameField name={template.name} placeholder={s.namePlaceholder} onEnd={() => setRenaming(false)} onCommit={onRename} />
          ) : (
            <div
              data-testid="template-name"
              title={s.rename}
              onClick={() => setRenaming(true)}
              style={{ fontSize: 14, fontWeight: 600, color: t.textStrong, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis", cursor: "text" }}
            >
              {template.name}
            </div>
          )}
          <div style={{ fontSize: 12, color: t.textFaint, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>{template.original_file_name}</div>
        </div>
      </div>
      <div data-testid="chips" style={{ height: 76, overflow: "hidden", display: "flex", flexWrap: "wrap", alignContent: "flex-start", gap: 6 }}>
        {variables.length === 0 ? (
          <span style={{ fontStyle: "italic", color: t.textFaint, fontSize: 12.5 }}>{s.noVariablesFound}</span>
        ) : (
          <>
            {shown.map((v) => (
              <span key={v} data-testid="chip" style={chip}>
                {v}
              </span>
            ))}
            {more > 0 && (
              <span data-testid="more-chip" style={{ ...chip, background: "transparent", border: `1px dashed ${t.borderStrong}` }}>
                {s.moreFields(more)}
              </span>
            )}
          </>
        )}
      </div>
      <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between" }}>
        <span data-testid="fields-count" style={{ fontSize: 12.5, color: t.textMuted }}>
          {s.fieldsCount(variables.length)}
        </span>
        <Button variant="soft" size="sm" onClick={onGenerate}>
          {s.generate}
        </Button>
      </div>
    </div>
  );
}

const chip: CSSProperties = {
  fontSize: 12,
  fontFamily: fontStacks.mono,
  padding: "3px 8px",
  borderRadius: 7,
  background: t.accentSoft,
  color: t.accent,
  border: `1px solid ${t.accentSoftBorder}`,
  maxWidth: "100%",
  overflow: "hidden",
  textOverflow: "ellipsis",
  whiteSpace: "nowrap",
};

// The backdrop and the panel of a dialog: a click outside the panel or Escape anywhere closes it.
function DialogFrame({
  width,
  maxWidth,
  maxHeight,
  onClose,
  label,
  children,
}: {
  width: number;
  maxWidth: string;
  maxHeight: string;
  onClose: () => void;
  label: string;
  children: ReactNode;
}) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        closeRef.current();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  return (
    <div
      data-testid="dialog-backdrop"
      onClick={onClose}
      style={{ position: "fixed", inset: 0, background: "rgba(0,0,0,0.45)", zIndex: 50, display: "flex", alignItems: "center", justifyContent: "center" }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        onClick={(e) => e.stopPropagation()}
        style={{
          width,
          maxWidth,
          maxHeight,
          overflowY: "auto",
          boxSizing: "border-box",
          background: t.raised,
          borderRadius: 18,
          padding: 22,
          boxShadow: t.shadow,
          color: t.textBody,
          fontFamily: fontStacks.apple,
        }}
      >
        {children}
      </div>
    </div>
  );
}

const fieldStyle: CSSProperties = {
  width: "100%",
  boxSizing: "border-box",
  background: t.cardBgSubtle,
  border: `1px solid ${t.border}`,
  borderRadius: 10,
  padding: "9px 12px",
  fontSize: 13.5,
  color: t.textStrong,
  fontFamily: fontStacks.apple,
};
const linkButton: CSSProperties = { background: "none", border: "none", padding: 0, cursor: "pointer", color: t.accent, fontSize: 12.5, fontFamily: fontStacks.apple };
const headTitle: CSSProperties = { fontSize: 17, fontWeight: 600, color: t.textStrong };
const subLine: CSSProperties = { fontSize: 12.5, color: t.textMuted, marginTop: 4 };
const buttonRow: CSSProperties = { display: "flex", justifyContent: "flex-end", gap: 8, marginTop: 18 };

function FillTemplateDialog({
  template,
  onClose,
  onBulk,
  onFilled,
}: {
  template: TemplateEntry;
  onClose: () => void;
  onBulk: () => void;
  onFilled: (values: Record<string, string>) => void;
}) {
  const s = useStrings().templates;
  const variables = template.variables ?? [];
  const [values, setValues] = useState<Record<string, string>>(() => emptyRow(variables));
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<TemplateFailure | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const isText = template.kind === "text";
  const last = template.last_values ?? {};
  const ready = !busy && variables.every((v) => (values[v] ?? "").trim() !== "");

  const generate = async () => {
    setBusy(true);
    setFailure(null);
    const reply = await (isText ? fillTemplateText(template.id, values) : generateFromTemplate(template.id, values));
    setBusy(false);
    if (reply.outcome === "Failed") setFailure(reply.value);
    if (reply.outcome !== "Success") return;
    onFilled(values);
    if (isText) setResult(typeof reply.value === "string" ? reply.value : "");
    else onClose();
  };

  if (result !== null) {
    return (
      <DialogFrame width={380} maxWidth="90%" maxHeight="80%" onClose={onClose} label={template.name}>
        <div style={headTitle}>{template.name}</div>
        <div
          data-testid="fill-result"
          style={{ marginTop: 14, maxHeight: 320, overflowY: "auto", whiteSpace: "pre-wrap", overflowWrap: "anywhere", background: t.cardBgSubtle, border: `1px solid ${t.border}`, borderRadius: 10, padding: 12, fontSize: 13.5 }}
        >
          {result}
        </div>
        <div style={buttonRow}>
          <CopyButton text={result} copy={s.copy} copied={s.copied} />
          <Button variant="accent" onClick={onClose}>
            {s.done}
          </Button>
        </div>
      </DialogFrame>
    );
  }

  return (
    <DialogFrame width={380} maxWidth="90%" maxHeight="80%" onClose={onClose} label={template.name}>
      <div style={{ display: "flex", justifyContent: "space-between", gap: 10, alignItems: "flex-start" }}>
        <div style={{ minWidth: 0 }}>
          <div style={headTitle}>{template.name}</div>
          <div style={subLine}>{isText ? s.fillOutSubText : s.fillOutSub}</div>
        </div>
        {Object.keys(last).length > 0 && (
          <Button variant="ghost" size="sm" onClick={() => setValues((was) => ({ ...was, ...last }))}>
            {s.useLastValues}
          </Button>
        )}
      </div>
      <button type="button" style={{ ...linkButton, marginTop: 10 }} onClick={onBulk}>
        {s.switchToBulk}
      </button>
      <div style={{ marginTop: 14, display: "flex", flexDirection: "column", gap: 12 }}>
        {variables.length === 0 ? (
          <div style={{ fontStyle: "italic", color: t.textFaint, fontSize: 13 }}>{s.noVariablesFound}</div>
        ) : (
          variables.map((v, i) => (
            <label key={v} style={{ display: "flex", flexDirection: "column", gap: 5, fontSize: 12.5, fontWeight: 600, color: t.textMuted }}>
              {v}
              <input
                autoFocus={i === 0}
                value={values[v] ?? ""}
                onChange={(e) => {
                  const text = e.target.value;
                  setValues((was) => ({ ...was, [v]: text }));
                }}
                style={fieldStyle}
              />
            </label>
          ))
        )}
      </div>
      {failure && (
        <div data-testid="fill-failure" style={{ ...failureLine, marginTop: 12, marginBottom: 0 }}>
          {failureText(failure, s, s.couldNotGenerate)}
        </div>
      )}
      <div style={buttonRow}>
        <Button variant="ghost" onClick={onClose}>
          {s.cancel}
        </Button>
        <Button variant="accent" disabled={!ready} onClick={() => void generate()}>
          {busy ? s.generating : s.generate}
        </Button>
      </div>
    </DialogFrame>
  );
}

type Step = "rows" | "output" | "done";
const STEPS: readonly Step[] = ["rows", "output", "done"];

function BulkGenerateDialog({
  template,
  onClose,
  onSingle,
  onGenerated,
}: {
  template: TemplateEntry;
  onClose: () => void;
  onSingle: () => void;
  onGenerated: (rows: Row[]) => void;
}) {
  const strings = useStrings();
  const s = strings.templates;
  const variables = template.variables ?? [];
  const [step, setStep] = useState<Step>("rows");
  const [rows, setRows] = useState<Row[]>(() => [emptyRow(variables)]);
  const [notice, setNotice] = useState<string | null>(null);
  const [csvFailure, setCsvFailure] = useState<string | null>(null);
  const [pattern, setPattern] = useState(() => defaultPattern(template));
  const [destDir, setDestDir] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [report, setReport] = useState<BulkResult | null>(null);
  const empty = emptyCellCount(rows, variables);
  const lastRows = template.last_bulk_rows ?? [];
  const atCap = rows.length >= ROW_CAP;

  const setCell = (index: number, variable: string, value: string) =>
    setRows((was) => was.map((r, i) => (i === index ? { ...r, [variable]: value } : r)));

  const importCsv = async () => {
    // A refusal of an earlier pick says nothing about this one.
    setCsvFailure(null);
    const reply = await importBulkCsv(template.id);
    if (!reply) return;
    const next = applyCsvImport(variables, reply, strings);
    // Applied to the table as it is now, not as it was when the chooser opened.
    setRows(next.rows);
    setNotice(next.notice);
    setCsvFailure(next.failure);
  };

  const generate = async () => {
    if (!destDir) return;
    setBusy(true);
    const reply = await bulkGenerateFromTemplate(template.id, rows, pattern, destDir);
    setBusy(false);
    if (!reply) return;
    onGenerated(rows);
    setReport(reply);
    setStep("done");
  };

  const stepIndex = STEPS.indexOf(step);
  const stepLabels: Record<Step, string> = { rows: s.bulkStepInput, output: s.bulkStepOutput, done: s.bulkStepDone };

  return (
    <DialogFrame width={620} maxWidth="92%" maxHeight="85%" onClose={onClose} label={s.bulkGenerate}>
      <div style={{ display: "flex", alignItems: "baseline", gap: 12, flexWrap: "wrap" }}>
        <div style={headTitle}>{s.bulkGenerate}</div>
        <div style={{ fontSize: 12.5, color: t.textMuted }}>{s.bulkTemplateLabel(template.name)}</div>
      </div>
      <div style={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 6, marginTop: 14 }}>
        {STEPS.map((key, i) => {
          const current = i === stepIndex;
          const before = i < stepIndex;
          return (
            <button
              key={key}
              type="button"
              data-step={key}
              aria-current={current ? "step" : undefined}
              disabled={!before}
              onClick={() => before && setStep(key)}
              style={{
                display: "flex",
                alignItems: "center",
                gap: 8,
                padding: "7px 10px",
                borderRadius: 9,
                border: "none",
                fontFamily: fontStacks.apple,
                fontSize: 12.5,
                cursor: before ? "pointer" : "default",
                background: current ? t.cardBg : "transparent",
                boxShadow: current ? t.shadowSoft : "none",
                color: current ? t.textStrong : t.textMuted,
                fontWeight: current ? 600 : 500,
              }}
            >
              <span
                style={{
                  width: 20,
                  height: 20,
                  borderRadius: "50%",
                  display: "inline-flex",
                  alignItems: "center",
                  justifyContent: "center",
                  fontSize: 11,
                  fontWeight: 700,
                  background: current ? t.accent : before ? t.successSoft : t.track,
                  color: current ? t.onAccent : before ? t.successDeep : t.textMuted,
                }}
              >
                {i + 1}
              </span>
              {stepLabels[key]}
            </button>
          );
        })}
      </div>

      {step === "rows" && (
        <div data-testid="bulk-rows">
          <button type="button" style={{ ...linkButton, marginTop: 12 }} onClick={onSingle}>
            {s.switchToSingle}
          </button>
          <div style={{ display: "flex", alignItems: "center", gap: 8, marginTop: 12, flexWrap: "wrap" }}>
            <Button variant="ghost" size="sm" disabled={atCap} style={atCap ? { opacity: 0.5 } : undefined} onClick={() => setRows((was) => [...was, emptyRow(variables)])}>
              <Icon name="plus" size={14} />
              {s.bulkAddRow}
            </Button>
            <Button variant="ghost" size="sm" onClick={() => void importCsv()}>
              {s.bulkImportCsv}
            </Button>
            {lastRows.length > 0 && (
              <Button variant="ghost" size="sm" onClick={() => setRows(lastRows.map((r) => ({ ...emptyRow(variables), ...r })))}>
                {s.useLastRows}
              </Button>
            )}
            <span style={{ flex: 1 }} />
            <span data-testid="fill-status" style={{ fontSize: 12.5, fontWeight: 600, color: empty > 0 ? t.cautionDeep : t.successDeep }}>
              {empty > 0 ? s.bulkCellsEmpty(empty) : s.bulkAllFilled}
            </span>
          </div>
          {atCap && (
            <div data-testid="row-cap" style={cautionLine}>
              {s.bulkRowCapReached(ROW_CAP)}
            </div>
          )}
          {notice && (
            <div data-testid="csv-notice" style={cautionLine}>
              {notice}
            </div>
          )}
          {csvFailure && (
            <div data-testid="csv-failure" style={{ ...failureLine, marginTop: 10, marginBottom: 0 }}>
              {csvFailure}
            </div>
          )}
          <div style={{ overflowX: "auto", border: `1px solid ${t.border}`, borderRadius: 10, marginTop: 12 }}>
            <table style={{ borderCollapse: "collapse", width: "100%" }}>
              <thead>
                <tr>
                  {variables.map((v) => (
                    <th key={v} style={{ padding: 8, textAlign: "left", whiteSpace: "nowrap" }}>
                      <span style={{ ...chip, display: "inline-block" }}>{`{{${v}}}`}</span>
                      <button
                        type="button"
                        title={s.bulkFillDown}
                        aria-label={s.bulkFillDown}
                        data-fill-down={v}
                        onClick={() => setRows((was) => fillDown(was, v))}
                        style={{ ...iconButton, marginLeft: 4 }}
                      >
                        <Icon name="chevronDown" size={14} />
                      </button>
                    </th>
                  ))}
                  <th />
                </tr>
              </thead>
              <tbody>
                {rows.map((r, i) => (
                  <tr key={i} data-row={i} style={{ borderTop: `1px solid ${t.border}` }}>
                    {variables.map((v) => {
                      const blank = (r[v] ?? "").trim() === "";
                      return (
                        <td key={v} style={{ padding: 6 }}>
                          <input
                            value={r[v] ?? ""}
                            aria-label={`${v} ${i + 1}`}
                            data-empty={blank ? "true" : "false"}
                            onChange={(e) => setCell(i, v, e.target.value)}
                            style={{
                              ...fieldStyle,
                              minWidth: 108,
                              padding: "6px 9px",
                              fontSize: 13,
                              ...(blank ? { background: t.cautionSoft, border: `1px solid ${t.cautionSoftBorder}` } : {}),
                            }}
                          />
                        </td>
                      );
                    })}
                    <td style={{ padding: 6, width: 30 }}>
                      <button
                        type="button"
                        aria-label={s.bulkRemoveRow}
                        disabled={rows.length <= 1}
                        onClick={() => setRows((was) => was.filter((_, j) => j !== i))}
                        style={{ ...iconButton, opacity: rows.length <= 1 ? 0.3 : 1, cursor: rows.length <= 1 ? "default" : "pointer" }}
                      >
                        <Icon name="close" size={14} />
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          <div style={buttonRow}>
            <Button variant="ghost" onClick={onClose}>
              {s.cancel}
            </Button>
            <Button variant="accent" disabled={rows.length === 0 || empty > 0} onClick={() => setStep("output")}>
              {s.bulkNext}
            </Button>
          </div>
        </div>
      )}

      {step === "output" && (
        <div data-testid="bulk-output" style={{ marginTop: 16 }}>
          <label style={{ display: "flex", flexDirection: "column", gap: 5, fontSize: 12.5, fontWeight: 600, color: t.textMuted }}>
            {s.bulkFilenamePattern}
            <input value={pattern} onChange={(e) => setPattern(e.target.value)} style={{ ...fieldStyle, fontFamily: fontStacks.mono }} />
          </label>
          <div style={{ display: "flex", alignItems: "center", gap: 10, marginTop: 14 }}>
            <span
              data-testid="dest-dir"
              style={{ flex: 1, minWidth: 0, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis", fontSize: 13, color: destDir ? t.textBody : t.textFaint }}
            >
              {destDir ?? s.bulkFolderNotChosen}
            </span>
            <Button
              variant="ghost"
              size="sm"
              onClick={() =>
                void pickBulkOutputFolder().then((dir) => {
                  if (dir !== null) setDestDir(dir);
                })
              }
            >
              {s.bulkChooseFolder}
            </Button>
          </div>
          <div style={{ fontSize: 13, color: t.textMuted, marginTop: 14 }}>{s.bulkSummaryToCreate(rows.length)}</div>
          <div style={buttonRow}>
            <Button variant="ghost" onClick={() => setStep("rows")}>
              {s.bulkBack}
            </Button>
            <Button variant="accent" disabled={!destDir || busy} onClick={() => void generate()}>
              {busy ? s.bulkGenerating : s.bulkGenerateAction}
            </Button>
          </div>
        </div>
      )}

      {step === "done" && report && (
        <div data-testid="bulk-done" style={{ marginTop: 18 }}>
          <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
            <span style={{ width: 44, height: 44, borderRadius: "50%", background: t.successSoft, color: t.successDeep, display: "inline-flex", alignItems: "center", justifyContent: "center" }}>
              <Icon name="check" size={22} />
            </span>
            <div data-testid="bulk-summary" style={{ fontSize: 15, fontWeight: 600, color: t.textStrong }}>
              {s.bulkSummaryDone(report.succeeded, report.results.length)}
            </div>
          </div>
          <div style={{ border: `1px solid ${t.border}`, borderRadius: 10, maxHeight: 260, overflowY: "auto", marginTop: 14 }}>
            {report.results.map((r) => (
              <div key={r.rowIndex} data-result-ok={r.ok ? "true" : "false"} style={{ display: "flex", alignItems: "center", gap: 8, padding: "7px 10px", borderTop: `1px solid ${t.border}`, fontSize: 13 }}>
                <Icon name={r.ok ? "check" : "close"} size={14} style={{ color: r.ok ? t.successDeep : t.dangerDeep }} />
                <span style={{ flex: 1, minWidth: 0, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>{r.fileName}</span>
                {!r.ok && r.reason === "fillFailed" && <span style={{ color: t.dangerDeep }}>{s.bulkReasonFillFailed}</span>}
                {!r.ok && r.reason === "writeFailed" && <span style={{ color: t.dangerDeep }}>{s.bulkReasonWriteFailed}</span>}
              </div>
            ))}
          </div>
          <div style={buttonRow}>
            <Button variant="ghost" onClick={() => void openBulkOutputFolder(report.destDir)}>
              {s.bulkOpenFolder}
            </Button>
            <Button variant="accent" onClick={onClose}>
              {s.done}
            </Button>
          </div>
        </div>
      )}
    </DialogFrame>
  );
}

const cautionLine: CSSProperties = { color: t.cautionDeep, fontSize: 12.5, marginTop: 10 };
const iconButton: CSSProperties = {
  background: "transparent",
  border: "none",
  padding: 3,
  borderRadius: 6,
  color: t.textMuted,
  cursor: "pointer",
  display: "inline-flex",
  verticalAlign: "middle",
};

function NewTextTemplateDialog({ onClose, onCreated }: { onClose: () => void; onCreated: () => void }) {
  const s = useStrings().templates;
  const [name, setName] = useState("");
  const [content, setContent] = useState("");
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<TemplateFailure | null>(null);
  const ready = !busy && name.trim() !== "" && content.trim() !== "";
  const create = async () => {
    setBusy(true);
    setFailure(null);
    const reply = await addTemplateFromText(name.trim(), content);
    setBusy(false);
    if (reply.outcome === "Success") {
      onCreated();
      onClose();
    } else if (reply.outcome === "Failed") {
      setFailure(reply.value);
    }
  };
  return (
    <DialogFrame width={460} maxWidth="90%" maxHeight="80%" onClose={onClose} label={s.newTextTemplate}>
      <div style={headTitle}>{s.newTextTemplate}</div>
      <div style={subLine}>{s.textTemplateSub}</div>
      <input
        autoFocus
        value={name}
        placeholder={s.namePlaceholder}
        aria-label={s.namePlaceholder}
        onChange={(e) => setName(e.target.value)}
        style={{ ...fieldStyle, marginTop: 14 }}
      />
      <textarea
        rows={10}
        value={content}
        placeholder={s.textPlaceholder}
        aria-label={s.textPlaceholder}
        onChange={(e) => setContent(e.target.value)}
        style={{ ...fieldStyle, marginTop: 10, resize: "vertical", fontFamily: fontStacks.apple }}
      />
      {failure && (
        <div data-testid="create-failure" style={{ ...failureLine, marginTop: 10, marginBottom: 0 }}>
          {failureText(failure, s, s.couldNotCreateTemplate)}
        </div>
      )}
      <div style={buttonRow}>
        <Button variant="ghost" onClick={onClose}>
          {s.cancel}
        </Button>
        <Button variant="accent" disabled={!ready} onClick={() => void create()}>
          {busy ? s.generating : s.create}
        </Button>
      </div>
    </DialogFrame>
  );
}

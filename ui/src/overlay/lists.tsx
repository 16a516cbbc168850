// The pull-up list: open tasks, reminders, notes or dictation history called up by voice, with
// small edits in place. Every edit goes to the core at once and is mirrored in the shown rows;
// the list is never read again while it is open.
import { useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import {
  Icon,
  addTask,
  copyToClipboard,
  useCopyMark,
  dueLabel,
  editTask,
  loadMoreHistory,
  openHubAtHistory,
  openHubAtPage,
  palette,
  removeTask,
  setTaskDone,
  shortDate,
  updateNote,
  type Accent,
  type HistoryPage,
  type HistoryPageItem,
  type IconName,
  type Language,
  type StringTable,
} from "../shared";
import { BUTTON_ROW_HEIGHT, PULL_UP_GAP, PULL_UP_MORE_HEIGHT, PULL_UP_ROW_GAP, lineHeight } from "./layout";
import { ActionButton, ButtonRow, CardColumn, CardHeader, TextButton, fieldStyle, plainTextStyle, useCaretOnShow } from "./widgets";

export interface PullUpSlot {
  page: HistoryPage;
  // Counts the lists shown, so a reply for a list that was replaced changes nothing.
  generation: number;
  taskEdit: { id: number; text: string } | null;
  addOpen: boolean;
  addText: string;
  noteEdit: { id: number; text: string } | null;
}

export function pullUpSlot(page: HistoryPage, generation: number): PullUpSlot {
  return { page, generation, taskEdit: null, addOpen: false, addText: "", noteEdit: null };
}

const withItems = (slot: PullUpSlot, items: HistoryPageItem[], more = slot.page.more): PullUpSlot => ({
  ...slot,
  page: { ...slot.page, items, more },
});

export const withoutItem = (slot: PullUpSlot, id: number): PullUpSlot => withItems(slot, slot.page.items.filter((i) => i.id !== id));

export const withItemText = (slot: PullUpSlot, id: number, text: string): PullUpSlot =>
  withItems(slot, slot.page.items.map((i) => (i.id === id ? { ...i, text } : i)));

// "Load N more": the reply's items go after the shown ones and its count of the rest replaces ours.
export const withMoreLoaded = (slot: PullUpSlot, reply: HistoryPage): PullUpSlot =>
  withItems(slot, [...slot.page.items, ...reply.items], reply.more);

// A task added in the list shows at its end, as long as the list still shows tasks.
export function withTaskAdded(slot: PullUpSlot, task: { id: number; text: string; due_ts: number | null }): PullUpSlot {
  if (slot.page.kind !== "tasks") return slot;
  return withItems(slot, [...slot.page.items, { id: task.id, text: task.text, due_ts: task.due_ts, ts_unix: null }]);
}

const HEADER_ICONS: Record<string, IconName> = { reminders: "bell", history: "mic", notes: "notes", tasks: "tasks" };

export function pullUpHeading(page: HistoryPage, o: StringTable["overlay"]): string {
  switch (page.kind) {
    case "reminders":
      return o.pullUpReminders;
    case "notes":
      return o.pullUpNotes;
    case "tasks":
      return o.pullUpTasks;
    default:
      if (page.query) return o.pullUpSearch(page.query);
      if (page.tag) return o.pullUpHistoryTag(page.tag);
      return o.pullUpHistory;
  }
}

export const LISTS_CSS = `
.kobuRow .kobuRowRemove { opacity: 0; transition: opacity 120ms ease; }
.kobuRow:hover .kobuRowRemove, .kobuRow .kobuRowRemove:focus-visible { opacity: 1; }
`;

const lineClamp = (lines: number): CSSProperties => ({
  display: "-webkit-box",
  WebkitLineClamp: lines,
  WebkitBoxOrient: "vertical",
  overflow: "hidden",
});

const iconButton: CSSProperties = {
  border: "none",
  background: "transparent",
  padding: 0,
  display: "inline-flex",
  alignItems: "center",
  justifyContent: "center",
  cursor: "pointer",
  flexShrink: 0,
};

function TaskEditField({ text, onChange, onSave }: { text: string; onChange: (t: string) => void; onSave: () => void }) {
  const ref = useRef<HTMLInputElement>(null);
  useCaretOnShow(ref, "end");
  return (
    <input
      ref={ref}
      data-testid="task-edit"
      value={text}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          onSave();
        }
      }}
      onBlur={onSave}
      style={{
        flex: 1,
        minWidth: 0,
        height: lineHeight(15),
        boxSizing: "border-box",
        font: "inherit",
        fontSize: 15,
        color: palette.pillText,
        background: "#161A20",
        border: "1px solid rgba(255,255,255,0.08)",
        borderRadius: 5,
        padding: "1px 4px",
        outline: "none",
        userSelect: "text",
      }}
    />
  );
}

function AddTaskField({ text, placeholder, onChange, onAdd }: { text: string; placeholder: string; onChange: (t: string) => void; onAdd: () => void }) {
  const ref = useRef<HTMLInputElement>(null);
  useCaretOnShow(ref, "end");
  return (
    <input
      ref={ref}
      aria-label={placeholder}
      placeholder={placeholder}
      value={text}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          onAdd();
        }
      }}
      onBlur={onAdd}
      style={{ ...fieldStyle(15), height: BUTTON_ROW_HEIGHT, flexShrink: 0, userSelect: "text" }}
    />
  );
}

function NoteEditor({
  text,
  onChange,
  onSave,
  onCancel,
  accent,
  strings,
}: {
  text: string;
  onChange: (t: string) => void;
  onSave: () => void;
  onCancel: () => void;
  accent: Accent;
  strings: StringTable;
}) {
  const o = strings.overlay;
  const ref = useRef<HTMLTextAreaElement>(null);
  useCaretOnShow(ref, "end");
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && !e.repeat) {
      e.preventDefault();
      onSave();
    }
  };
  return (
    <CardColumn>
      <CardHeader icon="notes" label={o.editNoteHeading} colour={accent.bright} />
      <textarea
        ref={ref}
        aria-label={o.editNoteHeading}
        value={text}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onKeyDown}
        style={{ ...fieldStyle(15), lineHeight: 1.4, padding: "6px 8px", resize: "none", flex: 1, minHeight: 0, userSelect: "text" }}
      />
      <ButtonRow>
        <TextButton onClick={onCancel}>{o.cancelEdit}</TextButton>
        <ActionButton accent={accent} icon="check" onClick={onSave}>
          {o.confirm}
        </ActionButton>
      </ButtonRow>
    </CardColumn>
  );
}

export function PullUpCard({
  slot,
  update,
  onClose,
  language,
  accent,
  strings,
}: {
  slot: PullUpSlot;
  // Changes the list shown now; a change for a list that has been replaced is dropped.
  update: (generation: number, change: (s: PullUpSlot) => PullUpSlot) => void;
  onClose: () => void;
  language: Language;
  accent: Accent;
  strings: StringTable;
}) {
  const o = strings.overlay;
  const t = strings.tasks;
  const { page, generation } = slot;
  const kind = page.kind;
  const change = (fn: (s: PullUpSlot) => PullUpSlot) => update(generation, fn);
  const isTaskList = kind === "tasks" || kind === "reminders";
  const isTextList = kind === "history" || kind === "notes";

  // The latest slot, for the saves that run on blur after Escape or Enter has already ended
  // the edit.
  const latest = useRef(slot);
  latest.current = slot;

  // One mark for the list: the row copied last shows it.
  const [copied, markCopied] = useCopyMark();
  const [lastCopied, setLastCopied] = useState<number | null>(null);
  const copiedRow = copied ? lastCopied : null;
  const copyRow = (row: number, text: string) => {
    void copyToClipboard(text);
    setLastCopied(row);
    markCopied();
  };

  const markDone = (id: number) => {
    void setTaskDone(id, true);
    change((s) => withoutItem(s, id));
  };
  const remove = (id: number) => {
    void removeTask(id);
    change((s) => withoutItem(s, id));
  };
  const saveTaskEdit = () => {
    const edit = latest.current.taskEdit;
    if (!edit) return;
    const text = edit.text.trim();
    change((s) => ({ ...(text.length > 0 ? withItemText(s, edit.id, text) : s), taskEdit: null }));
    if (text.length > 0) void editTask(edit.id, text);
  };
  const addFromField = () => {
    const s = latest.current;
    if (!s.addOpen) return;
    const text = s.addText.trim();
    change((c) => ({ ...c, addOpen: false, addText: "" }));
    if (text.length === 0) return;
    void addTask(text).then((task) => {
      if (task && typeof task.id === "number") change((c) => withTaskAdded(c, { id: task.id, text: task.text, due_ts: task.due_ts ?? null }));
    });
  };
  const saveNote = () => {
    const edit = latest.current.noteEdit;
    if (!edit) return;
    change((s) => ({ ...withItemText(s, edit.id, edit.text), noteEdit: null }));
    void updateNote(edit.id, edit.text);
  };
  const loadMore = () => {
    void loadMoreHistory(page.tag, page.query, page.items.length).then((reply) => {
      if (reply && Array.isArray(reply.items)) change((s) => withMoreLoaded(s, reply));
    });
  };

  if (slot.noteEdit) {
    const edit = slot.noteEdit;
    return (
      <NoteEditor
        text={edit.text}
        onChange={(text) => change((s) => ({ ...s, noteEdit: s.noteEdit ? { ...s.noteEdit, text } : null }))}
        onSave={saveNote}
        onCancel={() => change((s) => ({ ...s, noteEdit: null }))}
        accent={accent}
        strings={strings}
      />
    );
  }

  // The card's height counts the rows, the two gaps around them and the button row as laid out
  // here (layout.ts, pullUpCardSize), so the rows it measures fit without a scroll bar.
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: PULL_UP_GAP, height: "100%", minHeight: 0 }}>
      <style>{LISTS_CSS}</style>
      <CardHeader icon={HEADER_ICONS[kind] ?? "tasks"} label={pullUpHeading(page, o)} colour={accent.bright} />
      <div
        data-testid="pull-up-rows"
        style={{
          display: "flex",
          flexDirection: "column",
          gap: PULL_UP_ROW_GAP,
          overflowY: "auto",
          overscrollBehavior: "contain",
          flex: 1,
          minHeight: 0,
          userSelect: "text",
          marginRight: -14,
          paddingRight: 14,
        }}
      >
        {page.items.length === 0 && <div style={{ fontSize: 15, color: palette.pillTextMuted }}>{o.nothingHereRightNow}</div>}
        {page.items.map((item, row) => {
          const id = item.id;
          const editing = isTaskList && id !== null && slot.taskEdit?.id === id;
          return (
            <div
              key={`${id ?? "h"}-${row}`}
              className="kobuRow"
              data-testid="pull-up-row"
              style={{ display: "flex", gap: 8, fontSize: 15, alignItems: isTextList ? "flex-start" : "center" }}
            >
              {isTextList && (
                <button
                  type="button"
                  title={copiedRow === row ? o.copied : o.copy}
                  aria-label={copiedRow === row ? o.copied : o.copy}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => copyRow(row, item.text)}
                  style={{ ...iconButton, width: 24, height: 24, color: copiedRow === row ? accent.bright : palette.pillTextMuted }}
                >
                  <Icon name={copiedRow === row ? "check" : "copy"} size={19} />
                </button>
              )}
              {isTaskList && id !== null && (
                <button
                  type="button"
                  title={o.markDone}
                  aria-label={o.markDone}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => markDone(id)}
                  style={{ ...iconButton, width: 16, height: 16, borderRadius: 5, border: `1.5px solid ${palette.pillTextMuted}` }}
                />
              )}
              {editing ? (
                <TaskEditField
                  text={slot.taskEdit?.text ?? ""}
                  onChange={(text) => change((s) => ({ ...s, taskEdit: s.taskEdit ? { ...s.taskEdit, text } : null }))}
                  onSave={saveTaskEdit}
                />
              ) : (
                <div
                  data-testid="pull-up-text"
                  title={isTaskList ? o.edit : undefined}
                  onClick={
                    isTaskList && id !== null
                      ? () => change((s) => ({ ...s, taskEdit: { id, text: item.text } }))
                      : kind === "notes" && id !== null
                        ? () => change((s) => ({ ...s, noteEdit: { id, text: item.text } }))
                        : undefined
                  }
                  style={{
                    flex: 1,
                    minWidth: 0,
                    lineHeight: 1.4,
                    cursor: isTaskList || kind === "notes" ? "pointer" : "text",
                    ...(isTextList
                      ? { ...plainTextStyle, ...lineClamp(3) }
                      : { whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis", userSelect: "text" }),
                  }}
                >
                  {item.text}
                </div>
              )}
              {kind === "tasks" && item.due_ts !== null && <Icon name="bell" size={15} style={{ color: accent.bright, flexShrink: 0 }} />}
              {kind === "notes" && id !== null && (
                <button
                  type="button"
                  title={o.edit}
                  aria-label={o.edit}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => change((s) => ({ ...s, noteEdit: { id, text: item.text } }))}
                  style={{ ...iconButton, width: 24, height: 24, color: palette.pillTextMuted }}
                >
                  <Icon name="notes" size={19} />
                </button>
              )}
              {kind === "history" && item.ts_unix !== null && (
                <span style={{ fontSize: 14, color: palette.pillTextMuted, fontWeight: 400, flexShrink: 0 }}>{shortDate(item.ts_unix * 1000)}</span>
              )}
              {kind === "reminders" && item.due_ts !== null && (
                <span style={{ fontSize: 14, color: accent.bright, fontWeight: 600, flexShrink: 0 }}>
                  {dueLabel(item.due_ts, new Date(), language)}
                </span>
              )}
              {isTaskList && id !== null && (
                <button
                  type="button"
                  className="kobuRowRemove"
                  title={t.remove}
                  aria-label={t.remove}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => remove(id)}
                  style={{ ...iconButton, color: palette.pillTextMuted }}
                >
                  <Icon name="close" size={15} />
                </button>
              )}
            </div>
          );
        })}
        {page.more > 0 && (
          <button
            type="button"
            data-testid="pull-up-more"
            onMouseDown={(e) => e.preventDefault()}
            onClick={kind === "history" ? loadMore : () => void openHubAtPage(kind)}
            style={{
              ...iconButton,
              justifyContent: "flex-start",
              fontSize: 14,
              fontWeight: 600,
              color: accent.bright,
              padding: "2px 0",
              height: PULL_UP_MORE_HEIGHT,
              lineHeight: `${PULL_UP_MORE_HEIGHT - 4}px`,
              flexShrink: 0,
              fontFamily: "inherit",
            }}
          >
            {kind === "history" ? o.loadMore(page.more) : o.moreCount(page.more)}
          </button>
        )}
      </div>
      {slot.addOpen ? (
        <AddTaskField
          text={slot.addText}
          placeholder={t.addTaskPlaceholder}
          onChange={(addText) => change((s) => ({ ...s, addText }))}
          onAdd={addFromField}
        />
      ) : (
        <ButtonRow height={BUTTON_ROW_HEIGHT}>
          <TextButton onClick={onClose} colour={accent.bright}>
            {o.close}
          </TextButton>
          {kind === "history" && page.more > 0 && (
            <TextButton onClick={() => void openHubAtHistory(page.tag, page.query)} colour={accent.bright}>
              {o.openHub}
            </TextButton>
          )}
          {kind === "tasks" && (
            <TextButton onClick={() => change((s) => ({ ...s, addOpen: true, addText: "" }))} colour={accent.bright}>
              <span style={{ display: "inline-flex", alignItems: "center", gap: 5, verticalAlign: "top" }}>
                <Icon name="plus" size={14} />
                {t.addTask}
              </span>
            </TextButton>
          )}
        </ButtonRow>
      )}
    </div>
  );
}

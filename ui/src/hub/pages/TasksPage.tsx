// The tasks page, and the task pieces the home and reminders pages share: the check box, the
// row with its in-place edit, and the reminder popover. Open tasks reorder by dragging a row's
// grip; the drop position is worked out from the pointer's travel in whole rows, so the row
// lands where the list showed it while dragging.
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";
import {
  addTask,
  dueLabel,
  editTask,
  fontStacks,
  getTasks,
  Icon,
  isoDateInDays,
  parseLocalDateTime,
  removeTask,
  reorderTask,
  setTaskDone,
  setTaskDue,
  useLanguage,
  useStrings,
  type TaskItem,
} from "../../shared";
import { hubTokens as t } from "../../shared/hub";
import { Card, EmptyLine, PageHeader, VoiceHelpBox, VoiceExample, buttonStyle, hoverReveal } from "../widgets";
import { useLive } from "../hooks";
import type { PageProps } from "./index";
import {
  FALLBACK_ROW_HEIGHT,
  QUICK_DAYS,
  SHIFT_MS,
  TASKS_POLL_MS,
  editedTaskText,
  popoverDefaults,
  reorderTarget,
  rowShift,
  taskLists,
} from "./taskRules";

// All tasks, read on mount and every 8 s; `reload` reads again at once. Replies that arrive
// after the page is gone are dropped.
export function useTasks(): [TaskItem[], () => Promise<void>] {
  const [items, setItems] = useState<TaskItem[]>([]);
  const live = useLive();
  const reload = useCallback(async () => {
    const list = await getTasks();
    if (live.current) setItems(Array.isArray(list) ? list : []);
  }, []);
  useEffect(() => {
    void reload();
    const timer = window.setInterval(() => void reload(), TASKS_POLL_MS);
    return () => {
      window.clearInterval(timer);
    };
  }, [reload]);
  return [items, reload];
}

// The order the store gives after moving `id` to position `n` among the open tasks, so the
// list shows the drop at once instead of jumping back until the reload arrives.
export function movedAmongOpen(items: readonly TaskItem[], id: number, n: number): TaskItem[] {
  const at = items.findIndex((x) => x.id === id && !x.done);
  if (at < 0) return [...items];
  const moved = items[at]!;
  const rest = items.filter((_, i) => i !== at);
  const openAt = rest.flatMap((x, i) => (x.done ? [] : [i]));
  const insertAt = n < openAt.length ? openAt[n]! : rest.length;
  return [...rest.slice(0, insertAt), moved, ...rest.slice(insertAt)];
}

export function TaskCheckbox({ done, onClick, size = 20 }: { done: boolean; onClick: () => void; size?: number }) {
  const s = useStrings().tasks;
  return (
    <button
      type="button"
      data-checkbox={done ? "done" : "open"}
      title={done ? s.markNotDone : s.markDone}
      aria-label={done ? s.markNotDone : s.markDone}
      onClick={onClick}
      style={{
        width: size,
        height: size,
        flexShrink: 0,
        padding: 0,
        borderRadius: 7,
        border: `1.5px solid ${done ? t.accent : t.borderStrong}`,
        background: done ? t.accent : "transparent",
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        cursor: "pointer",
      }}
    >
      {done && <Icon name="check" size={Math.round(size * 0.65)} strokeWidth={2.4} style={{ color: t.onAccent }} />}
    </button>
  );
}

const fieldStyle: CSSProperties = {
  background: t.cardBgSubtle,
  border: `1px solid ${t.border}`,
  borderRadius: 8,
  height: 32,
  padding: "0 8px",
  fontSize: 13,
  color: t.textBody,
  fontFamily: fontStacks.apple,
  colorScheme: "inherit",
  boxSizing: "border-box",
};

export function ReminderPopover({
  dueTs,
  onSetDue,
  hover,
  onOpenChange,
}: {
  dueTs: number | null;
  onSetDue: (dueTs: number | null) => void;
  hover: boolean;
  onOpenChange?: (open: boolean) => void;
}) {
  const s = useStrings().tasks;
  const language = useLanguage();
  const [open, setOpenState] = useState(false);
  const [date, setDate] = useState("");
  const [time, setTime] = useState("");
  const box = useRef<HTMLSpanElement>(null);

  const setOpen = useCallback(
    (next: boolean) => {
      setOpenState(next);
      onOpenChange?.(next);
    },
    [onOpenChange],
  );

  const openIt = () => {
    const d = popoverDefaults(dueTs);
    setDate(d.date);
    setTime(d.time);
    setOpen(true);
  };

  // A press outside the popover and its control, or Escape, closes it without saving.
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && e.target instanceof Node && !box.current.contains(e.target)) setOpen(false);
    };
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open, setOpen]);

  const save = () => {
    if (date === "" || time === "") return;
    const ts = parseLocalDateTime(date, time);
    if (ts === null) return;
    onSetDue(ts);
    setOpen(false);
  };
  const onEnter = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") save();
  };

  const past = dueTs != null && dueTs * 1000 < Date.now();
  const control =
    dueTs == null ? (
      <button
        type="button"
        data-reminder-button="set"
        title={s.setAReminder}
        aria-label={s.setAReminder}
        onClick={() => (open ? setOpen(false) : openIt())}
        style={{
          background: "none",
          border: "none",
          padding: 2,
          cursor: "pointer",
          color: t.textFaint,
          display: "inline-flex",
          ...hoverReveal(hover || open),
        }}
      >
        <Icon name="bell" size={14} />
      </button>
    ) : (
      <button
        type="button"
        data-reminder-button="due"
        data-past={past ? "true" : "false"}
        title={s.changeReminder}
        onClick={() => (open ? setOpen(false) : openIt())}
        style={{
          background: "none",
          border: "none",
          padding: 2,
          cursor: "pointer",
          display: "inline-flex",
          alignItems: "center",
          gap: 4,
          whiteSpace: "nowrap",
          fontSize: 12,
          fontWeight: 600,
          fontFamily: fontStacks.apple,
          color: past ? t.cautionDeep : t.accent,
        }}
      >
        <Icon name="bell" size={13} />
        <span data-testid="due-label">{dueLabel(dueTs, new Date(), language)}</span>
      </button>
    );

  return (
    <span ref={box} style={{ position: "relative", display: "inline-flex", flexShrink: 0 }}>
      {control}
      {open && (
        <div
          data-testid="reminder-popover"
          style={{
            position: "absolute",
            top: "calc(100% + 6px)",
            right: 0,
            width: 240,
            boxSizing: "border-box",
            background: t.cardBg,
            border: `1px solid ${t.borderStrong}`,
            borderRadius: 12,
            padding: 12,
            boxShadow: t.shadow,
            zIndex: 20,
            display: "flex",
            flexDirection: "column",
            gap: 8,
            fontFamily: fontStacks.apple,
          }}
        >
          <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between" }}>
            <span style={{ fontSize: 11, fontWeight: 700, textTransform: "uppercase", color: t.textFaint }}>{s.reminderLabel}</span>
            <button
              type="button"
              title={s.close}
              aria-label={s.close}
              onClick={() => setOpen(false)}
              style={{ background: "none", border: "none", padding: 0, cursor: "pointer", color: t.textFaint, display: "inline-flex" }}
            >
              <Icon name="close" size={14} />
            </button>
          </div>
          {/* Each button takes the room its label needs and shares what is left, so a long label
              ("La próxima semana") is not cut by equal thirds; a label longer than the row breaks
              between its words rather than running past the edge. */}
          <div data-testid="quick-days" style={{ display: "flex", gap: 6 }}>
            {QUICK_DAYS.map((days) => {
              const value = isoDateInDays(days);
              const selected = value === date;
              const label = days === 0 ? s.today : days === 1 ? s.tomorrow : s.nextWeek;
              return (
                <button
                  key={days}
                  type="button"
                  data-quick-day={days}
                  aria-pressed={selected}
                  onClick={() => setDate(value)}
                  style={{
                    flex: "1 1 auto",
                    border: "none",
                    borderRadius: 8,
                    padding: "6px 4px",
                    fontSize: 12,
                    lineHeight: 1.25,
                    fontWeight: 600,
                    fontFamily: fontStacks.apple,
                    cursor: "pointer",
                    background: selected ? t.accent : t.raised,
                    color: selected ? t.onAccent : t.textBody,
                  }}
                >
                  {label}
                </button>
              );
            })}
          </div>
          <div style={{ display: "flex", gap: 6 }}>
            <input
              type="date"
              aria-label={s.reminderLabel}
              value={date}
              onChange={(e) => setDate(e.target.value)}
              onKeyDown={onEnter}
              style={{ ...fieldStyle, flex: 1, minWidth: 0 }}
            />
            <input
              type="time"
              aria-label={s.reminderLabel}
              value={time}
              onChange={(e) => setTime(e.target.value)}
              onKeyDown={onEnter}
              style={{ ...fieldStyle, width: 92 }}
            />
          </div>
          <div style={{ display: "flex", justifyContent: "space-between", alignItems: "center" }}>
            {dueTs != null ? (
              <button
                type="button"
                data-action="clear-reminder"
                onClick={() => {
                  onSetDue(null);
                  setOpen(false);
                }}
                style={{ background: "none", border: "none", padding: 0, cursor: "pointer", color: t.textMuted, fontSize: 12.5, fontFamily: fontStacks.apple }}
              >
                {s.clear}
              </button>
            ) : (
              <span />
            )}
            <button type="button" data-action="save-reminder" onClick={save} style={buttonStyle("soft", "sm", false)}>
              {s.save}
            </button>
          </div>
        </div>
      )}
    </span>
  );
}

export interface GripHandlers {
  onPointerDown: (e: ReactPointerEvent<HTMLElement>) => void;
  onPointerMove: (e: ReactPointerEvent<HTMLElement>) => void;
  onPointerUp: (e: ReactPointerEvent<HTMLElement>) => void;
  onPointerCancel: (e: ReactPointerEvent<HTMLElement>) => void;
}

// A text that turns into an input on click: Enter or leaving the field commits a changed,
// non-empty text; Escape puts the old one back.
export function EditableText({
  text,
  onCommit,
  title,
  style,
}: {
  text: string;
  onCommit: (text: string) => void;
  title: string;
  style?: CSSProperties;
}) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(text);
  const finished = useRef(false);
  const start = () => {
    finished.current = false;
    setDraft(text);
    setEditing(true);
  };
  const commit = () => {
    if (finished.current) return;
    finished.current = true;
    setEditing(false);
    const next = editedTaskText(text, draft);
    if (next !== null) onCommit(next);
  };
  const cancel = () => {
    finished.current = true;
    setEditing(false);
    setDraft(text);
  };
  if (editing) {
    return (
      <input
        autoFocus
        value={draft}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") commit();
          else if (e.key === "Escape") cancel();
        }}
        style={{
          flex: 1,
          minWidth: 0,
          background: t.raised,
          border: "none",
          outline: "none",
          borderRadius: 8,
          padding: "5px 9px",
          fontSize: 14,
          color: t.textBody,
          fontFamily: fontStacks.apple,
        }}
      />
    );
  }
  return (
    <span
      data-testid="task-text"
      title={title}
      onClick={start}
      style={{ flex: 1, minWidth: 0, fontSize: 14, overflowWrap: "anywhere", wordBreak: "break-word", cursor: "text", ...style }}
    >
      {text}
    </span>
  );
}

export function TaskRow({
  item,
  onToggle,
  onEdit,
  onRemove,
  onSetDue,
  grip,
  isLast,
  style,
}: {
  item: TaskItem;
  onToggle: () => void;
  onEdit: (text: string) => void;
  onRemove: () => void;
  onSetDue: (dueTs: number | null) => void;
  grip?: GripHandlers;
  isLast: boolean;
  style?: CSSProperties;
}) {
  const s = useStrings().tasks;
  const [hover, setHover] = useState(false);
  const [popoverOpen, setPopoverOpen] = useState(false);
  const removeShown = hover && !popoverOpen;
  return (
    <div
      data-task-row=""
      data-task-id={item.id}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      style={{
        display: "flex",
        alignItems: "center",
        gap: 12,
        padding: "10px 6px",
        borderBottom: isLast ? "none" : `1px solid ${t.border}`,
        position: "relative",
        ...style,
      }}
    >
      {grip && (
        <span
          data-grip=""
          title={s.dragToReorder}
          {...grip}
          style={{
            display: "inline-flex",
            cursor: "grab",
            color: t.textFaint,
            touchAction: "none",
            opacity: hover ? 1 : 0,
            transition: "opacity 120ms",
          }}
        >
          <Icon name="grip" size={15} />
        </span>
      )}
      <TaskCheckbox done={item.done} onClick={onToggle} />
      <EditableText
        text={item.text}
        onCommit={onEdit}
        title={s.edit}
        style={item.done ? { color: t.textFaint, textDecoration: "line-through" } : undefined}
      />
      <ReminderPopover dueTs={item.due_ts} onSetDue={onSetDue} hover={hover} onOpenChange={setPopoverOpen} />
      <button
        type="button"
        data-action="remove-task"
        title={s.remove}
        aria-label={s.remove}
        onClick={onRemove}
        style={{
          background: "none",
          border: "none",
          padding: 2,
          cursor: "pointer",
          color: t.textFaint,
          display: "inline-flex",
          ...hoverReveal(removeShown),
          visibility: popoverOpen ? "hidden" : "visible",
        }}
      >
        <Icon name="close" size={16} />
      </button>
    </div>
  );
}

// The change handlers a row needs, each followed by a reload.
export function taskActions(item: TaskItem, reload: () => Promise<void>) {
  const then = (p: Promise<unknown>) => void p.then(reload);
  return {
    onToggle: () => then(setTaskDone(item.id, !item.done)),
    onEdit: (text: string) => then(editTask(item.id, text)),
    onRemove: () => then(removeTask(item.id)),
    onSetDue: (dueTs: number | null) => then(setTaskDue(item.id, dueTs)),
  };
}

interface Drag {
  id: number;
  startIndex: number;
  startClientY: number;
  deltaY: number;
  rowHeight: number;
}

// The open tasks, reorderable by their grips.
function OpenTaskList({
  open,
  reload,
  onMoved,
}: {
  open: TaskItem[];
  reload: () => Promise<void>;
  onMoved: (id: number, index: number) => void;
}) {
  const [drag, setDrag] = useState<Drag | null>(null);
  const current = useRef<Drag | null>(null);
  const set = (d: Drag | null) => {
    current.current = d;
    setDrag(d);
  };
  const target = drag ? reorderTarget(drag.startIndex, drag.deltaY, drag.rowHeight, open.length) : -1;

  const end = (e: ReactPointerEvent<HTMLElement>) => {
    const d = current.current;
    if (!d) return;
    try {
      e.currentTarget.releasePointerCapture(e.pointerId);
    } catch {
      // Already released.
    }
    set(null);
    const to = reorderTarget(d.startIndex, d.deltaY, d.rowHeight, open.length);
    if (to !== d.startIndex) {
      onMoved(d.id, to);
      void reorderTask(d.id, to).then(reload);
    }
  };

  const gripFor = (item: TaskItem, index: number): GripHandlers => ({
    onPointerDown: (e) => {
      e.preventDefault();
      const row = e.currentTarget.closest("[data-task-row]");
      const measured = row ? row.getBoundingClientRect().height : 0;
      try {
        e.currentTarget.setPointerCapture(e.pointerId);
      } catch {
        // A pointer the element cannot capture still drags while it stays over the grip.
      }
      set({
        id: item.id,
        startIndex: index,
        startClientY: e.clientY,
        deltaY: 0,
        rowHeight: measured > 0 ? measured : FALLBACK_ROW_HEIGHT,
      });
    },
    onPointerMove: (e) => {
      const d = current.current;
      if (d) set({ ...d, deltaY: e.clientY - d.startClientY });
    },
    onPointerUp: end,
    onPointerCancel: end,
  });

  return (
    <div style={{ padding: "4px 14px" }} data-testid="open-tasks">
      {open.map((item, index) => {
        let style: CSSProperties | undefined;
        if (drag && drag.id === item.id) {
          style = {
            transform: `translateY(${drag.deltaY}px)`,
            transition: "none",
            background: t.raised,
            borderRadius: 10,
            boxShadow: t.shadow,
            zIndex: 10,
          };
        } else if (drag) {
          style = {
            transform: `translateY(${rowShift(index, drag.startIndex, target, drag.rowHeight)}px)`,
            transition: `transform ${SHIFT_MS}ms`,
          };
        }
        return (
          <TaskRow
            key={item.id}
            item={item}
            {...taskActions(item, reload)}
            grip={gripFor(item, index)}
            isLast={index === open.length - 1}
            style={style}
          />
        );
      })}
    </div>
  );
}

// The completed items under their toggle, hidden until it is pressed.
export function CompletedSection({ items, reload, testId }: { items: readonly TaskItem[]; reload: () => Promise<void>; testId: string }) {
  const s = useStrings().tasks;
  const [shown, setShown] = useState(false);
  if (items.length === 0) return null;
  return (
    <>
      <button
        type="button"
        data-action="toggle-completed"
        onClick={() => setShown((v) => !v)}
        style={{
          background: "none",
          border: "none",
          padding: 0,
          marginTop: 12,
          cursor: "pointer",
          fontSize: 12.5,
          fontWeight: 600,
          color: t.textFaint,
          fontFamily: fontStacks.apple,
          alignSelf: "flex-start",
        }}
      >
        {shown ? s.hideCompleted(items.length) : s.showCompleted(items.length)}
      </button>
      {shown && (
        <Card pad={8} style={{ marginTop: 8 }}>
          <div data-testid={testId} style={{ padding: "4px 14px" }}>
            {items.map((item, i) => (
              <TaskRow key={item.id} item={item} {...taskActions(item, reload)} isLast={i === items.length - 1} />
            ))}
          </div>
        </Card>
      )}
    </>
  );
}

export const inputStyle: CSSProperties = {
  background: t.cardBgSubtle,
  border: "none",
  outline: "none",
  borderRadius: 10,
  padding: "10px 14px",
  fontSize: 14,
  color: t.textBody,
  fontFamily: fontStacks.apple,
  colorScheme: "inherit",
  boxSizing: "border-box",
};

export function TasksPage({ openPage }: Pick<PageProps, "openPage">) {
  const s = useStrings().tasks;
  const [items, setItems] = useState<TaskItem[]>([]);
  const [loaded, reload] = useTasks();
  const [text, setText] = useState("");
  // The list on screen: the last read, or the order a drop just gave until the next read.
  useEffect(() => setItems(loaded), [loaded]);
  const { open, completed } = taskLists(items);

  const add = () => {
    const trimmed = text.trim();
    if (trimmed === "") return;
    setText("");
    void addTask(trimmed).then(reload);
  };

  return (
    <div data-testid="tasks-page" style={{ maxWidth: 1100, display: "flex", flexDirection: "column" }}>
      <PageHeader sub={s.pageSub} style={{ marginBottom: 18 }}>
        {s.pageTitle}
      </PageHeader>
      <VoiceHelpBox storageKey="tasks-voice-tip" onOpenCommands={() => openPage("commands")}>
        {(mode) => (
          <>
            <VoiceExample mode={mode} label={s.createATask} voice={s.trySayingNewTask} typed={s.tryTypingNewTask} />
            <VoiceExample mode={mode} label={s.openYourTasks} voice={s.trySayingOpenTasks} typed={s.tryTypingOpenTasks} />
          </>
        )}
      </VoiceHelpBox>
      <div style={{ display: "flex", gap: 8, margin: "18px 0" }}>
        <input
          data-testid="add-task-input"
          value={text}
          placeholder={s.addTaskPlaceholder}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") add();
          }}
          style={{ ...inputStyle, flex: 1 }}
        />
        <button type="button" data-action="add-task" onClick={add} style={buttonStyle("soft", "md", false)}>
          <Icon name="plus" size={16} />
          {s.addTask}
        </button>
      </div>
      <Card pad={open.length === 0 ? 22 : 8}>
        {items.length === 0 ? (
          <EmptyLine>{s.emptyList}</EmptyLine>
        ) : open.length === 0 ? (
          <EmptyLine>{s.emptyOpen}</EmptyLine>
        ) : (
          <OpenTaskList open={open} reload={reload} onMoved={(id, n) => setItems((was) => movedAmongOpen(was, id, n))} />
        )}
      </Card>
      <CompletedSection items={completed} reload={reload} testId="completed-tasks" />
    </div>
  );
}

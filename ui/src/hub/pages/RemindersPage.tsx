// The reminders page: upcoming and completed one-off reminders as task rows, recurring ones in
// a list of their own, and a form for each kind. A reminder is a task with a due time, so a new
// one is added as a task first and then given its time (and its recurrence).
import { useState, type CSSProperties, type ReactNode } from "react";
import {
  addTask,
  editTask,
  fontStacks,
  formatClock,
  Icon,
  isoDateInDays,
  parseLocalDateTime,
  removeTask,
  setTaskDue,
  setTaskRecurrence,
  useStrings,
  type Recurrence,
  type TaskItem,
} from "../../shared";
import { hubTokens as t } from "../../shared/hub";
import { Card, EmptyLine, PageHeader, ToneBox, VoiceHelpBox, VoiceExample, buttonStyle, hoverReveal } from "../widgets";
import type { PageProps } from "./index";
import { DEFAULT_REMINDER_TIME, QUICK_DAYS, nextRecurringDue, reminderLists } from "./taskRules";
import { CompletedSection, EditableText, TaskRow, taskActions, useTasks } from "./TasksPage";

const control: CSSProperties = {
  height: 40,
  boxSizing: "border-box",
  background: t.cardBgSubtle,
  border: "none",
  outline: "none",
  borderRadius: 10,
  padding: "0 14px",
  fontSize: 14,
  color: t.textBody,
  fontFamily: fontStacks.apple,
  colorScheme: "inherit",
};

// A drop-down in the form's own look: the engine's drawn box (a light one in WebKitGTK, under
// the dark theme's light text) gives way to the field colour and an arrow of our own.
function Select({ field, value, onChange, children }: { field: string; value: string | number; onChange: (value: string) => void; children: ReactNode }) {
  return (
    <span style={{ position: "relative", display: "inline-flex" }}>
      <select
        data-field={field}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        style={{ ...control, appearance: "none", WebkitAppearance: "none", paddingRight: 36, cursor: "pointer" }}
      >
        {children}
      </select>
      <Icon
        name="chevronDown"
        size={15}
        style={{ position: "absolute", right: 12, top: "50%", transform: "translateY(-50%)", color: t.textMuted, pointerEvents: "none" }}
      />
    </span>
  );
}

function AddButton({ onClick, label, disabled = false }: { onClick: () => void; label: string; disabled?: boolean }) {
  return (
    <button
      type="button"
      data-action="add-reminder"
      disabled={disabled}
      onClick={onClick}
      style={{ ...buttonStyle("soft", "md", disabled), height: 40 }}
    >
      <Icon name="plus" size={16} />
      {label}
    </button>
  );
}

// Adds the task, then its due time; a task that does not come back gets nothing more.
async function addReminder(text: string, dueTs: number, recurrence: Recurrence | null): Promise<void> {
  const task = await addTask(text);
  if (!task) return;
  await setTaskDue(task.id, dueTs);
  if (recurrence) await setTaskRecurrence(task.id, recurrence);
}

function AddReminderForm({ reload }: { reload: () => Promise<void> }) {
  const s = useStrings();
  const [text, setText] = useState("");
  const [date, setDate] = useState("");
  const [time, setTime] = useState(DEFAULT_REMINDER_TIME);
  // WebKitGTK draws an empty date field with today's date in grey, which looks picked: Add rests
  // until the day is set, as the recurring form's does until its time is.
  const complete = text.trim() !== "" && date !== "" && time !== "";
  const add = () => {
    const trimmed = text.trim();
    if (!complete) return;
    const due = parseLocalDateTime(date, time);
    if (due === null) return;
    setText("");
    setDate("");
    setTime(DEFAULT_REMINDER_TIME);
    void addReminder(trimmed, due, null).then(reload);
  };
  const onEnter = (e: { key: string }) => {
    if (e.key === "Enter") add();
  };
  return (
    <div data-testid="add-reminder-form" style={{ display: "flex", flexDirection: "column", gap: 8, margin: "18px 0" }}>
      <div style={{ display: "flex", gap: 8 }}>
        <input
          data-field="text"
          value={text}
          placeholder={s.reminders.remindMeToPlaceholder}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onEnter}
          style={{ ...control, flex: 1 }}
        />
        <AddButton onClick={add} label={s.reminders.addReminder} disabled={!complete} />
      </div>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 8 }}>
        {QUICK_DAYS.map((days) => {
          const value = isoDateInDays(days);
          const selected = value === date;
          return (
            <button
              key={days}
              type="button"
              data-quick-day={days}
              aria-pressed={selected}
              onClick={() => setDate(value)}
              style={{
                ...control,
                cursor: "pointer",
                fontWeight: 600,
                fontSize: 13,
                background: selected ? t.accent : t.cardBgSubtle,
                color: selected ? t.onAccent : t.textBody,
              }}
            >
              {days === 0 ? s.tasks.today : days === 1 ? s.tasks.tomorrow : s.tasks.nextWeek}
            </button>
          );
        })}
        <input
          type="date"
          data-field="date"
          value={date}
          onChange={(e) => setDate(e.target.value)}
          onKeyDown={onEnter}
          style={{ ...control, flex: "1 1 140px" }}
        />
        <input
          type="time"
          data-field="time"
          value={time}
          onChange={(e) => setTime(e.target.value)}
          onKeyDown={onEnter}
          style={{ ...control, flex: "1 1 110px" }}
        />
      </div>
    </div>
  );
}

function AddRecurringForm({ reload }: { reload: () => Promise<void> }) {
  const s = useStrings().reminders;
  const [text, setText] = useState("");
  const [kind, setKind] = useState<Recurrence>("weekly");
  const [weekday, setWeekday] = useState(() => new Date().getDay());
  const [time, setTime] = useState("");
  // WebKitGTK draws an empty time field with a grey sample time that looks filled in, so Add
  // shows when the form is still missing something instead of doing nothing when pressed.
  const complete = text.trim() !== "" && time !== "";
  const add = () => {
    const trimmed = text.trim();
    if (!complete) return;
    const due = nextRecurringDue(kind, weekday, time);
    if (due === null) return;
    setText("");
    setTime("");
    void addReminder(trimmed, due, kind).then(reload);
  };
  const onEnter = (e: { key: string }) => {
    if (e.key === "Enter") add();
  };
  return (
    <div data-testid="add-recurring-form" style={{ display: "flex", flexDirection: "column", gap: 8, marginBottom: 18 }}>
      <input
        data-field="text"
        value={text}
        placeholder={s.remindMeToPlaceholder}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onEnter}
        style={{ ...control, width: "100%" }}
      />
      <div style={{ display: "flex", flexWrap: "wrap", gap: 8 }}>
        <Select field="kind" value={kind} onChange={(v) => setKind(v as Recurrence)}>
          <option value="daily">{s.daily}</option>
          <option value="weekly">{s.weekly}</option>
        </Select>
        {kind === "weekly" && (
          <Select field="weekday" value={weekday} onChange={(v) => setWeekday(Number(v))}>
            {s.weekdays.map((name, i) => (
              <option key={i} value={i}>
                {name}
              </option>
            ))}
          </Select>
        )}
        <input
          type="time"
          data-field="time"
          value={time}
          onChange={(e) => setTime(e.target.value)}
          onKeyDown={onEnter}
          style={{ ...control, flex: "1 1 110px" }}
        />
        <AddButton onClick={add} label={s.addReminder} disabled={!complete} />
      </div>
    </div>
  );
}

function RecurringRow({ item, reload, isLast }: { item: TaskItem; reload: () => Promise<void>; isLast: boolean }) {
  const s = useStrings();
  const [hover, setHover] = useState(false);
  if (item.due_ts == null || item.recurrence == null) return null;
  const due = new Date(item.due_ts * 1000);
  const repeats =
    item.recurrence === "daily"
      ? s.reminders.repeatsDaily(formatClock(due))
      : s.reminders.repeatsEvery(s.reminders.weekdays[due.getDay()] ?? "", formatClock(due));
  return (
    <div
      data-recurring-row=""
      data-task-id={item.id}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      style={{ display: "flex", alignItems: "center", gap: 12, padding: "10px 6px", borderBottom: isLast ? "none" : `1px solid ${t.border}` }}
    >
      <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", gap: 3 }}>
        <div style={{ display: "flex" }}>
          <EditableText text={item.text} title={s.tasks.edit} onCommit={(text) => void editTask(item.id, text).then(reload)} />
        </div>
        <div data-testid="repeats" style={{ fontSize: 12, color: t.accent }}>
          {repeats}
        </div>
      </div>
      <button
        type="button"
        data-action="remove-task"
        title={s.tasks.remove}
        aria-label={s.tasks.remove}
        onClick={() => void removeTask(item.id).then(reload)}
        style={{
          background: "none",
          border: "none",
          padding: 2,
          cursor: "pointer",
          color: t.textFaint,
          display: "inline-flex",
          ...hoverReveal(hover),
        }}
      >
        <Icon name="close" size={15} />
      </button>
    </div>
  );
}

export function RemindersPage({ openPage }: Pick<PageProps, "openPage">) {
  const strings = useStrings();
  const s = strings.reminders;
  const [items, reload] = useTasks();
  const { upcoming, completed, recurring } = reminderLists(items);

  return (
    <div data-testid="reminders-page" style={{ maxWidth: 1100, display: "flex", flexDirection: "column" }}>
      <PageHeader sub={s.pageSub} style={{ marginBottom: 18 }}>
        {s.pageTitle}
      </PageHeader>
      <VoiceHelpBox storageKey="reminders-voice-tip" onOpenCommands={() => openPage("commands")}>
        {(mode) => (
          <>
            <ToneBox tone="caution" title={s.howItWorksTitle}>
              <div style={{ marginTop: 4 }}>{s.howItWorksBody}</div>
            </ToneBox>
            <VoiceExample mode={mode} label={s.createAReminder} voice={s.trySayingNewReminder} typed={s.tryTypingNewReminder} />
            <div style={{ marginTop: 6 }}>{s.includeDateAndTime}</div>
            <div style={{ marginTop: 6 }}>{s.confirmDiscardNote(strings.overlay.confirm, strings.overlay.discard)}</div>
            <VoiceExample
              mode={mode}
              label={s.openYourReminders}
              voice={s.trySayingOpenReminders}
              typed={s.tryTypingOpenReminders}
            />
          </>
        )}
      </VoiceHelpBox>
      <AddReminderForm reload={reload} />
      <Card pad={upcoming.length === 0 ? 22 : 8}>
        {upcoming.length === 0 ? (
          <EmptyLine>{s.emptyUpcoming}</EmptyLine>
        ) : (
          <div data-testid="upcoming-reminders" style={{ padding: "4px 14px" }}>
            {upcoming.map((item, i) => (
              <TaskRow key={item.id} item={item} {...taskActions(item, reload)} isLast={i === upcoming.length - 1} />
            ))}
          </div>
        )}
      </Card>
      <CompletedSection items={completed} reload={reload} testId="completed-reminders" />
      <div style={{ borderTop: `1px solid ${t.border}`, marginTop: 32, paddingTop: 32 }}>
        <h2 style={{ margin: 0, fontSize: 20, fontWeight: 600, letterSpacing: -0.2, color: t.textStrong }}>{s.recurringHeading}</h2>
        <div style={{ fontSize: 13.5, color: t.textMuted, marginTop: 6 }}>{s.recurringSub}</div>
        <div style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 12.5, color: t.textFaint, marginTop: 6, marginBottom: 18 }}>
          <Icon name="info" size={14} />
          {s.recurringManualNote}
        </div>
      </div>
      <AddRecurringForm reload={reload} />
      <Card pad={recurring.length === 0 ? 22 : 8}>
        {recurring.length === 0 ? (
          <EmptyLine>{s.emptyRecurring}</EmptyLine>
        ) : (
          <div data-testid="recurring-reminders" style={{ padding: "4px 14px" }}>
            {recurring.map((item, i) => (
              <RecurringRow key={item.id} item={item} reload={reload} isLast={i === recurring.length - 1} />
            ))}
          </div>
        )}
      </Card>
    </div>
  );
}

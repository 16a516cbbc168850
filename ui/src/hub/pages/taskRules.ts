// The task and reminder pages' rules without the drawing: where a dragged row lands, how the
// rows between make room, what the reminder popover proposes and when a recurring reminder is
// next due.
import { clockHHMM, isoDate, isoDateInDays, type Recurrence, type TaskItem } from "../../shared";

export const TASKS_POLL_MS = 8000;
export const FALLBACK_ROW_HEIGHT = 44;
export const SHIFT_MS = 150;
export const DEFAULT_REMINDER_TIME = "09:00";
// The quick-day buttons: today, tomorrow, next week.
export const QUICK_DAYS = [0, 1, 7] as const;

// Whole rows moved, rounded, kept inside the list.
export function reorderTarget(startIndex: number, deltaY: number, rowHeight: number, count: number): number {
  const height = rowHeight > 0 ? rowHeight : FALLBACK_ROW_HEIGHT;
  const target = startIndex + Math.round(deltaY / height);
  return Math.max(0, Math.min(count - 1, target));
}

// How far a row that is not dragged moves to make room: one row down when the dragged one
// passes it going up, one row up when it passes it going down.
export function rowShift(index: number, startIndex: number, target: number, rowHeight: number): number {
  if (target <= index && index < startIndex) return rowHeight;
  if (startIndex < index && index <= target) return -rowHeight;
  return 0;
}

// The popover opens on the task's own time, or today at nine.
export function popoverDefaults(dueTs: number | null): { date: string; time: string } {
  if (dueTs == null) return { date: isoDateInDays(0), time: DEFAULT_REMINDER_TIME };
  const due = new Date(dueTs * 1000);
  return { date: isoDate(due), time: clockHHMM(due) };
}

// The next time a daily or weekly reminder at "HH:MM" comes due (weekday 0 is Sunday), in whole
// Unix seconds; null when the time is not two numbers.
export function nextRecurringDue(kind: Recurrence, weekday: number, time: string, now: Date = new Date()): number | null {
  const parts = time.split(":");
  if (parts.length < 2) return null;
  const numeric = (s: string | undefined): number | null => (s !== undefined && /^\s*\d+\s*$/.test(s) ? Number(s) : null);
  const hours = numeric(parts[0]);
  const minutes = numeric(parts[1]);
  if (hours === null || minutes === null) return null;
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate(), hours, minutes, 0, 0);
  if (kind === "daily") {
    if (d.getTime() <= now.getTime()) d.setDate(d.getDate() + 1);
  } else {
    let c = (((weekday - d.getDay()) % 7) + 7) % 7;
    if (c === 0 && d.getTime() <= now.getTime()) c = 7;
    d.setDate(d.getDate() + c);
  }
  return Math.floor(d.getTime() / 1000);
}

export interface TaskLists {
  open: TaskItem[];
  completed: TaskItem[];
}

export function taskLists(items: readonly TaskItem[]): TaskLists {
  return { open: items.filter((t) => !t.done), completed: items.filter((t) => t.done) };
}

export interface ReminderLists {
  upcoming: TaskItem[];
  completed: TaskItem[];
  recurring: TaskItem[];
}

export function reminderLists(items: readonly TaskItem[]): ReminderLists {
  const oneOff = items.filter((t) => t.due_ts != null && t.recurrence == null);
  return {
    upcoming: oneOff.filter((t) => !t.done).sort((a, b) => (a.due_ts ?? 0) - (b.due_ts ?? 0)),
    completed: oneOff.filter((t) => t.done),
    recurring: items.filter((t) => t.recurrence != null).sort((a, b) => (a.due_ts ?? 0) - (b.due_ts ?? 0)),
  };
}

// The edited text a task takes: nothing when it is empty or unchanged.
export function editedTaskText(current: string, typed: string): string | null {
  const next = typed.trim();
  return next === "" || next === current ? null : next;
}

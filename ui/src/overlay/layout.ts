// The overlay's sizing, timing and ordering rules as plain functions: what the surface shows,
// how large it is, when the window is told, when a status goes, and what Escape closes. The
// component only feeds them its state, so each rule is tested on its own.

export const WINDOW_MARGIN = 14;
export const CARD_WIDTH = 460;
export const CARD_PAD_Y = 18;
export const CARD_PAD_X = 20;
export const PILL_PAD_Y = 10;
export const CARD_GAP = 8;
export const HEADER_HEIGHT = 17;
export const BUTTON_ROW_HEIGHT = 29;
export const CARD_MIN_HEIGHT = 2 * CARD_PAD_Y + HEADER_HEIGHT + BUTTON_ROW_HEIGHT + 2 * CARD_GAP;
export const CARD_MAX_HEIGHT = 540;
export const MAX_MEASURED_LINES = 30;
export const INPUT_HEIGHT_FACTOR = 1.25;
export const INPUT_ROW = Math.round(30 * INPUT_HEIGHT_FACTOR);
export const MORPH_MS = 420;
export const STATUS_OK_MS = 2_500;
export const STATUS_FAILED_MS = 4_500;

export const TEXT_SIZES = {
  label: 13,
  labelIcon: 13,
  body: 15,
  bodyIcon: 15,
  date: 14,
  loadMore: 14,
  action: 14,
  actionIcon: 14,
  heading: 18,
  dueDate: 14,
} as const;

export const lineHeight = (size: number): number => Math.round(size * 1.4);

export interface Size {
  width: number;
  height: number;
}

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

// A rough count of the lines a text takes at a font size in a card of the given width: the
// sizes follow the text without measuring the page.
export function estimateLines(text: string, fontSize: number, width: number, most: number): number {
  if (text.length === 0) return 1;
  const perLine = Math.max(10, Math.floor((width - 40) / (fontSize * 0.56)));
  let lines = 0;
  for (const line of text.split("\n")) lines += Math.max(1, Math.ceil([...line].length / perLine));
  return clamp(lines, 1, most);
}

export function statusPillSize(text: string, mostWidth: number, mostLines: number, leastWidth: number): Size {
  const textWidth = clamp(Math.round([...text].length * 7.28), leastWidth, mostWidth);
  const lines = estimateLines(text, 13, textWidth + 40, mostLines);
  return { width: textWidth + 19 + 40, height: Math.max(36, 2 * PILL_PAD_Y + lines * 18) };
}

// The chrome every card counts: padding, header and button row.
const CHROME = 2 * CARD_PAD_Y + HEADER_HEIGHT + BUTTON_ROW_HEIGHT;
const card = (height: number, lo: number, hi: number): Size => ({ width: CARD_WIDTH, height: clamp(height, lo, hi) });
const bodyLines = (text: string, most: number, width = CARD_WIDTH): number =>
  estimateLines(text, TEXT_SIZES.body, width, most) * lineHeight(TEXT_SIZES.body);

// The staged reminder's rows never reach past the smallest height it is given.
export const reminderCardSize = (): Size => card(260, 260, 400);
export const dictionaryCardSize = (): Size => card(CHROME + 2 * (INPUT_ROW + 20) + 3 * CARD_GAP, 170, 240);

export function emailCardSize(p: { toName: boolean; contactLines: number; body: string; failure: boolean }): Size {
  const rows =
    (p.toName ? 25 : 0) +
    INPUT_ROW +
    p.contactLines * 20 +
    INPUT_ROW +
    Math.max(15 * 21, bodyLines(p.body, 26)) +
    (p.failure ? 20 : 0);
  const rowCount = (p.toName ? 1 : 0) + 1 + (p.contactLines > 0 ? 1 : 0) + 1 + 1 + (p.failure ? 1 : 0);
  const gaps = rowCount + 1 + (p.contactLines > 0 ? p.contactLines - 1 : 0);
  return card(CHROME + rows + CARD_GAP * gaps, 200, 960);
}

export function whatsappCardSize(p: { toName: boolean; contact: boolean; body: string; failure: boolean }): Size {
  const heights = [
    p.toName ? 25 : 0,
    INPUT_ROW,
    p.contact ? 20 : 0,
    Math.max(5 * 21, bodyLines(p.body, 13)),
    p.failure ? 20 : 0,
  ].filter((h) => h > 0);
  const rows = heights.reduce((a, b) => a + b, 0);
  return card(CHROME + rows + CARD_GAP * (heights.length + 1), 140, 500);
}

export const snippetCardSize = (expansion: string): Size =>
  card(CHROME + (INPUT_ROW + 20) + (20 + Math.max(2 * 21, bodyLines(expansion, 6))) + 3 * CARD_GAP, 190, 360);

export const noteCardSize = (text: string): Size =>
  card(CHROME + Math.max(8 * 21, bodyLines(text, MAX_MEASURED_LINES)) + 2 * CARD_GAP, CARD_MIN_HEIGHT, CARD_MAX_HEIGHT);

// The summary and the cloud failure card: a scrolling text between header and buttons.
export const textCardSize = (text: string): Size =>
  card(CHROME + bodyLines(text, MAX_MEASURED_LINES) + 2 * CARD_GAP, CARD_MIN_HEIGHT, CARD_MAX_HEIGHT);

export const dueReminderCardSize = (text: string): Size =>
  card(CHROME + estimateLines(text, TEXT_SIZES.heading, CARD_WIDTH, 4) * 25 + 2 * CARD_GAP, 380, 520);

export const cloudAskCardSize = (instruction: string): Size =>
  card(CHROME + bodyLines(instruction, 3) + CARD_GAP + (4 * 38 + 3 * 6) + 2 * CARD_GAP, 180, 340);

export function quickEntryCardSize(p: {
  messages: readonly string[];
  waiting: boolean;
  error: boolean;
  attachment: boolean;
  corner: string;
}): Size {
  let h = 2 * CARD_PAD_Y + HEADER_HEIGHT;
  p.messages.forEach((text, i) => {
    h += 18 + 19 + bodyLines(text, MAX_MEASURED_LINES) + (i > 0 ? CARD_GAP : 0);
  });
  if (p.waiting) h += 28 + (p.messages.length > 0 ? CARD_GAP : 0);
  if (p.error) h += 28;
  if (p.attachment) h += 32;
  h += p.corner === "top_right" ? 60 : 30;
  h += Math.round(34 * INPUT_HEIGHT_FACTOR);
  h += 2 * CARD_GAP;
  return card(h, CARD_MIN_HEIGHT, CARD_MAX_HEIGHT);
}

// The pull-up list: the first ten items' rows, the gaps between them and the more link; with
// the note editor open, the note's text instead. Up to the ten it measures, the rows fit
// without a scroll bar: the surface's border is counted, a history or notes row is never lower
// than its copy button, and a text is measured at the width its column has beside the row's
// buttons and date.
export const LIST_MEASURE_ITEMS = 10;
const SURFACE_BORDER = 1;
export const PULL_UP_GAP = 6;
export const PULL_UP_ROW_GAP = 4;
export const PULL_UP_MORE_HEIGHT = 20;
const ROW_BUTTON = 24;
const ROW_GAP = 8;
const HISTORY_DATE_WIDTH = 44;
// The text column of a history row (copy button, text, date) and of a notes row (copy button,
// text, edit button), as the card width estimateLines takes (it keeps 40 for the padding).
const TEXT_COLUMN: Readonly<Record<string, number>> = {
  history: CARD_WIDTH - ROW_BUTTON - 2 * ROW_GAP - HISTORY_DATE_WIDTH,
  notes: CARD_WIDTH - 2 * ROW_BUTTON - 2 * ROW_GAP,
};
export interface PullUpMeasure {
  kind: string;
  items: readonly string[];
  more: number;
  noteEditorText: string | null;
}
export function pullUpCardSize(p: PullUpMeasure): Size {
  if (p.noteEditorText !== null) {
    return card(CHROME + Math.max(8 * 21, bodyLines(p.noteEditorText, MAX_MEASURED_LINES)) + 2 * CARD_GAP, CARD_MIN_HEIGHT, CARD_MAX_HEIGHT);
  }
  const column = TEXT_COLUMN[p.kind];
  const measured = p.items.slice(0, LIST_MEASURE_ITEMS);
  let rows = measured.length === 0 ? 21 : 0;
  measured.forEach((text, i) => {
    const height = column === undefined ? lineHeight(TEXT_SIZES.body) : Math.max(ROW_BUTTON, bodyLines(text, 3, column));
    rows += height + (i > 0 ? PULL_UP_ROW_GAP : 0);
  });
  if (p.more > 0) rows += PULL_UP_ROW_GAP + PULL_UP_MORE_HEIGHT;
  const chrome = 2 * SURFACE_BORDER + 2 * CARD_PAD_Y + HEADER_HEIGHT + BUTTON_ROW_HEIGHT + 2 * PULL_UP_GAP;
  return card(chrome + rows, 130, 560);
}

// The recording card: a dot beside its title and clock, counted as a tall input row.
export const recordingCardSize = (): Size => card(CHROME + Math.round(34 * INPUT_HEIGHT_FACTOR) + 2 * CARD_GAP, 135, CARD_MAX_HEIGHT);

// The pill's states and the line it shows when it is neither at rest nor dictating.
export type PillState = "idle" | "recording" | "locked" | "transcribing" | "done" | "cancelled" | "error";
export const PILL_STATES: readonly PillState[] = ["idle", "recording", "locked", "transcribing", "done", "cancelled", "error"];

export interface Status {
  text: string;
  ok: boolean;
  sticky: boolean;
}

export const isDictating = (s: PillState): boolean => s === "recording" || s === "locked";
export const isBusy = (s: PillState): boolean => isDictating(s) || s === "transcribing";

// How long a status stays, or null for one that stays until replaced or cleared.
export function statusTimeoutMs(status: Status): number | null {
  if (status.sticky) return null;
  return status.ok ? STATUS_OK_MS : STATUS_FAILED_MS;
}

export interface LineTexts {
  cleaningUp: string;
  somethingsOff: string;
  discarded: string;
  done: string;
}

export type LineTone = "error" | "success" | "accent";

export interface Line {
  text: string;
  icon: "close" | "check";
  tone: LineTone;
}

export function pillLine(state: PillState, status: Status | null, t: LineTexts): Line {
  const text = status
    ? status.text
    : state === "transcribing"
      ? t.cleaningUp
      : state === "error"
        ? t.somethingsOff
        : state === "cancelled"
          ? t.discarded
          : t.done;
  const failed = (status && !status.ok) || state === "error" || state === "cancelled";
  const tone: LineTone = status ? (status.ok ? "success" : "error") : "accent";
  return { text, icon: failed ? "close" : "check", tone };
}

export type PillLook = "rest" | "waveform" | "processing" | "line";

export function pillLook(state: PillState, status: Status | null): PillLook {
  if (state === "idle" && !status) return "rest";
  if (isDictating(state)) return "waveform";
  if (state === "transcribing") return "processing";
  return "line";
}

export function pillSize(state: PillState, status: Status | null, t: LineTexts): Size {
  const look = pillLook(state, status);
  if (look === "rest") return { width: 14, height: 14 };
  if (status && !status.ok) return statusPillSize(status.text, 240, 3, 70);
  if (look === "waveform") return { width: 250, height: 44 };
  return statusPillSize(pillLine(state, status, t).text, 140, 2, 121);
}

// The cards in their order of precedence; the first one present that may show wins.
export type CardKind =
  | "pullUp"
  | "reminder"
  | "email"
  | "whatsapp"
  | "dictionary"
  | "snippet"
  | "quickEntry"
  | "note"
  | "recording"
  | "document"
  | "summary"
  | "cloudFailure"
  | "cloudAsk"
  | "dueReminder";

export const CARD_ORDER: readonly CardKind[] = [
  "pullUp",
  "reminder",
  "email",
  "whatsapp",
  "dictionary",
  "snippet",
  "quickEntry",
  "note",
  "recording",
  "document",
  "summary",
  "cloudFailure",
  "cloudAsk",
  "dueReminder",
];

// Cards the user may dictate into stay while the pill is busy; an e-mail or WhatsApp card
// being sent gives way to the pill instead.
const SHOWS_WHILE_BUSY: ReadonlySet<CardKind> = new Set(["email", "whatsapp", "quickEntry", "note"]);

export interface Presence {
  present: ReadonlySet<CardKind>;
  emailSending: boolean;
  whatsappSending: boolean;
}

export function visibleCard(p: Presence, busy: boolean): CardKind | null {
  for (const kind of CARD_ORDER) {
    if (!p.present.has(kind)) continue;
    if (kind === "email" && p.emailSending) continue;
    if (kind === "whatsapp" && p.whatsappSending) continue;
    if (busy && !SHOWS_WHILE_BUSY.has(kind)) continue;
    return kind;
  }
  return null;
}

// Cards whose record waits in the core for a confirm or a discard (a new note: for its card's
// close). The quick entry opens over none of them, shown or not (an e-mail being sent gives
// way to the card under it): clearing the cards would leave the record pending with nothing
// on screen to settle it. A due reminder is no such card: it waits under the quick entry.
const HOLDS_A_PENDING_RECORD: ReadonlySet<CardKind> = new Set(["reminder", "email", "whatsapp", "dictionary", "snippet", "note"]);

export const quickEntryMayOpen = (present: ReadonlySet<CardKind>, busy: boolean): boolean =>
  !busy && ![...present].some((kind) => HOLDS_A_PENDING_RECORD.has(kind));

// What one press of Escape closes. Open editors and menus go before the card itself.
export type EscapeStep =
  | "stopTaskEdit"
  | "stopNoteEdit"
  | "closeAddTask"
  | "closeAttachMenu"
  | "closeFindBar"
  | "closePullUp"
  | "leaveReminderEdit"
  | "discardReminder"
  | "discardEmail"
  | "discardWhatsapp"
  | "discardDictionary"
  | "discardSnippet"
  | "closeQuickEntry"
  | "discardNote"
  | "closeRecording"
  | "closeDocument"
  | "closeSummary"
  | "dismissCloudFailure"
  | "closeCloudAsk"
  | "dismissDueReminder";

export interface EscapeContext {
  shown: CardKind | null;
  busy: boolean;
  taskEditing?: boolean;
  noteEditing?: boolean;
  addTaskOpen?: boolean;
  attachMenuOpen?: boolean;
  findBarOpen?: boolean;
  reminderEditing?: boolean;
  // The quick entry waits on its own file chooser or screenshot: the Escape that ends those
  // reaches the overlay too, and is theirs alone.
  quickEntryAttaching?: boolean;
}

export function escapeStep(c: EscapeContext): EscapeStep | null {
  if (c.quickEntryAttaching) return null;
  if (c.taskEditing) return "stopTaskEdit";
  if (c.noteEditing) return "stopNoteEdit";
  if (c.addTaskOpen) return "closeAddTask";
  if (c.attachMenuOpen) return "closeAttachMenu";
  if (c.findBarOpen) return "closeFindBar";
  switch (c.shown) {
    case "pullUp":
      return "closePullUp";
    case "reminder":
      return c.reminderEditing ? "leaveReminderEdit" : "discardReminder";
    case "email":
      return c.busy ? null : "discardEmail";
    case "whatsapp":
      return c.busy ? null : "discardWhatsapp";
    case "dictionary":
      return "discardDictionary";
    case "snippet":
      return "discardSnippet";
    case "quickEntry":
      return c.busy ? null : "closeQuickEntry";
    case "note":
      return c.busy ? null : "discardNote";
    case "recording":
      return "closeRecording";
    case "document":
      return "closeDocument";
    case "summary":
      return "closeSummary";
    case "cloudFailure":
      return "dismissCloudFailure";
    case "cloudAsk":
      return "closeCloudAsk";
    case "dueReminder":
      return "dismissDueReminder";
    default:
      return null;
  }
}

// The window is the surface with a transparent margin on every side.
export const windowSize = (surface: Size): Size => ({
  width: surface.width + 2 * WINDOW_MARGIN,
  height: surface.height + 2 * WINDOW_MARGIN,
});

// Growth is reported at once, so the surface has room before it animates outward; a shrink
// waits for the animation inward and is dropped when another change comes first.
export function resizeAtOnce(next: Size, lastReported: Size | null, askJustClosed: boolean): boolean {
  if (askJustClosed || !lastReported) return true;
  return next.width * next.height >= lastReported.width * lastReported.height;
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const browserTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class ResizeReporter {
  private last: Size | null = null;
  private pending: unknown = null;

  constructor(
    private readonly send: (size: Size) => void,
    private readonly timers: Timers = browserTimers,
    private readonly delayMs: number = MORPH_MS,
  ) {}

  report(size: Size, askJustClosed = false): void {
    this.cancel();
    if (resizeAtOnce(size, this.last, askJustClosed)) {
      this.sendNow(size);
      return;
    }
    this.pending = this.timers.set(() => {
      this.pending = null;
      this.sendNow(size);
    }, this.delayMs);
  }

  cancel(): void {
    if (this.pending !== null) this.timers.clear(this.pending);
    this.pending = null;
  }

  private sendNow(size: Size): void {
    this.last = size;
    this.send(size);
  }
}

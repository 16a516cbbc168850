// The overlay: one surface in the corner of the screen that is a resting dot, the pill with
// its waveform or status line, or one card at a time. Everything it shows comes from the
// core's events; everything it does goes through the command wrappers. It reports each change
// of its size to the core, which sizes and places the window.
import { useCallback, useEffect, useRef, useState, type CSSProperties, type MutableRefObject, type ReactNode } from "react";
import {
  Icon,
  acknowledgeReminder,
  closeCloudQuickEntry,
  confirmPendingDictionaryEntry,
  confirmPendingEmail,
  confirmPendingReminder,
  confirmPendingSnippet,
  confirmPendingWhatsapp,
  copyToClipboard,
  captureCloudQuickEntryScreenshot,
  clearCloudQuickEntryAttachment,
  discardPendingDictionaryEntry,
  discardPendingEmail,
  discardPendingReminder,
  discardPendingSnippet,
  discardPendingWhatsapp,
  dismissCloudAction,
  events,
  focusDocumentPreview,
  getRecordingStatus,
  fontStacks,
  getContacts,
  getPlatform,
  getSettings,
  isObject,
  listenEvent,
  noteCardClosed,
  openCloudQuickEntry,
  openHub,
  openHubAtPage,
  palette,
  parseLocalDateTime,
  pickCloudQuickEntryFile,
  pillSurface,
  releaseOverlayKeyboard,
  removeNote,
  resizeOverlay,
  resolveAccent,
  resolveCloudAsk,
  retryCloudInstruction,
  sendCloudQuickEntry,
  setTaskDone,
  startRecording,
  stopRecording,
  unfocusDocumentPreview,
  updateNote,
  useLanguage,
  useStrings,
  type Accent,
  type CloudAskChoice,
  type Contact,
  type HistoryPage,
  type RecordingPreview,
  type StringTable,
  type Unlisten,
  useCopyMark,
} from "../shared";
import {
  DictionaryCard,
  DueReminderCard,
  EmailCard,
  NoteCard,
  ReminderCard,
  SnippetCard,
  SummaryCard,
  WhatsappCard,
  dictionaryConfirmable,
  emailSlot,
  reminderConfirmable,
  reminderSlot,
  snippetConfirmable,
  whatsappSlot,
  type DictionarySlot,
  type DueReminderSlot,
  type EmailSlot,
  type NoteSlot,
  type ReminderSlot,
  type SnippetSlot,
  type SummarySlot,
  type WhatsappSlot,
} from "./cards";
import {
  CloudAskCard,
  CloudFailureCard,
  QuickEntryCard,
  afterAttachment,
  afterSend,
  applyAnswer,
  closeQuickEntry,
  closedQuickEntry,
  cloudErrorText,
  openQuickEntry,
  sendableInstruction,
  type CloudAsk,
  type CloudFailureSlot,
  type QuickEntry,
  type QuickEntryResult,
} from "./cloud";
import {
  PILL_STATES,
  ResizeReporter,
  cloudAskCardSize,
  dictionaryCardSize,
  dueReminderCardSize,
  emailCardSize,
  escapeStep,
  isBusy,
  isDictating,
  noteCardSize,
  pillLine,
  pillLook,
  pillSize,
  pullUpCardSize,
  quickEntryCardSize,
  quickEntryMayOpen,
  recordingCardSize,
  reminderCardSize,
  snippetCardSize,
  statusTimeoutMs,
  textCardSize,
  visibleCard,
  whatsappCardSize,
  windowSize,
  type CardKind,
  type PillState,
  type Size,
  type Status,
} from "./layout";
import { emailRecipients, whatsappRecipient } from "./recipients";
import { PullUpCard, pullUpSlot, type PullUpSlot } from "./lists";
import { RecordingCard, type RecordingSlot } from "./recording";
import { DocumentViewer, viewerSlot, type DocumentPreview, type ViewerSlot } from "./viewer";
import { documentViewerSize, screenRoom } from "./viewerRules";
import { WaveformCanvas } from "./WaveformCanvas";
import { OVERLAY_CSS } from "./widgets";

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

// A pull-up list as the core sends it; a malformed item is dropped rather than shown half.
function historyPage(p: Record<string, unknown>): HistoryPage {
  const items = (Array.isArray(p.items) ? p.items : []).filter(isObject).map((i) => ({
    id: num(i.id),
    text: text(i.text),
    due_ts: num(i.due_ts),
    ts_unix: num(i.ts_unix),
  }));
  return {
    kind: text(p.kind) || "history",
    tag: typeof p.tag === "string" ? p.tag : null,
    query: typeof p.query === "string" ? p.query : null,
    items,
    more: Math.max(0, num(p.more) ?? 0),
  };
}

const recordingPreview = (p: Record<string, unknown>): RecordingPreview => ({ active: p.active === true, started_ts: num(p.started_ts) });

// The cards that stay on screen while the user dictates into them.
const DICTATED_INTO: ReadonlySet<CardKind> = new Set(["email", "whatsapp", "note", "quickEntry"]);

export function Flowbar() {
  const strings = useStrings();
  const language = useLanguage();
  const o = strings.overlay;

  const [pill, setPill] = useState<PillState>("idle");
  const bars = useRef<number[]>([]);
  const [status, setStatus] = useState<Status | null>(null);
  const [typedArmed, setTypedArmed] = useState(false);
  const [accentName, setAccentName] = useState<string>("magenta");
  const [corner, setCorner] = useState<string>("bottom_right");
  const [, setPlatform] = useState<string>("macos");

  const [reminder, setReminder] = useState<ReminderSlot | null>(null);
  const [email, setEmail] = useState<EmailSlot | null>(null);
  const [whatsapp, setWhatsapp] = useState<WhatsappSlot | null>(null);
  const [dictionary, setDictionary] = useState<DictionarySlot | null>(null);
  const [snippet, setSnippet] = useState<SnippetSlot | null>(null);
  const [note, setNote] = useState<NoteSlot | null>(null);
  const [summary, setSummary] = useState<SummarySlot | null>(null);
  const [dueReminder, setDueReminder] = useState<DueReminderSlot | null>(null);
  const [cloudFailure, setCloudFailure] = useState<CloudFailureSlot | null>(null);
  const [cloudAsk, setCloudAsk] = useState<CloudAsk | null>(null);
  const [qe, setQe] = useState<QuickEntry>(closedQuickEntry);
  const [contacts, setContacts] = useState<Contact[]>([]);
  const [pullUp, setPullUp] = useState<PullUpSlot | null>(null);
  const [recording, setRecording] = useState<RecordingSlot | null>(null);
  const [viewer, setViewer] = useState<ViewerSlot | null>(null);
  // Each list and each preview gets its own number: replies for an earlier one are dropped,
  // and every preview reads its bytes again.
  const pullUps = useRef(0);
  const previews = useRef(0);
  const [summaryCopied, markSummaryCopied, resetSummaryCopied] = useCopyMark();

  const accent = resolveAccent(accentName);
  const busy = isBusy(pill);
  const dictating = isDictating(pill);

  const present = new Set<CardKind>();
  if (pullUp) present.add("pullUp");
  if (recording) present.add("recording");
  if (viewer) present.add("document");
  if (reminder) present.add("reminder");
  if (email) present.add("email");
  if (whatsapp) present.add("whatsapp");
  if (dictionary) present.add("dictionary");
  if (snippet) present.add("snippet");
  if (qe.open) present.add("quickEntry");
  if (note) present.add("note");
  if (summary) present.add("summary");
  if (cloudFailure) present.add("cloudFailure");
  if (cloudAsk) present.add("cloudAsk");
  if (dueReminder) present.add("dueReminder");
  const shown = visibleCard(
    { present, emailSending: email?.sending ?? false, whatsappSending: whatsapp?.sending ?? false },
    busy,
  );

  // A new card always replaces the one shown; the due reminder waits underneath.
  const clearCards = useCallback(() => {
    setPullUp(null);
    setRecording(null);
    setViewer(null);
    setReminder(null);
    setEmail(null);
    setWhatsapp(null);
    setSummary(null);
    setDictionary(null);
    setSnippet(null);
    setNote(null);
    setCloudFailure(null);
    setCloudAsk(null);
    setQe((q) => (q.open ? closeQuickEntry(q) : q));
  }, []);

  const loadContacts = useCallback(() => {
    void getContacts().then((list) => setContacts(Array.isArray(list) ? list : []));
  }, []);

  // The status line: a timer ends a status unless it is sticky; a new one restarts it.
  const statusTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const showStatus = useCallback((s: Status) => {
    if (statusTimer.current) clearTimeout(statusTimer.current);
    statusTimer.current = null;
    setStatus(s);
    const ms = statusTimeoutMs(s);
    if (ms !== null) {
      statusTimer.current = setTimeout(() => {
        statusTimer.current = null;
        setStatus(null);
      }, ms);
    }
  }, []);
  const clearStatus = useCallback(() => {
    if (statusTimer.current) clearTimeout(statusTimer.current);
    statusTimer.current = null;
    setStatus(null);
  }, []);

  // What the event handlers need of the current render.
  const live = useRef({ busy, present, qe, viewer });
  live.current = { busy, present, qe, viewer };
  const escapeRef = useRef<() => void>(() => {});
  const toggleRef = useRef<() => void>(() => {});

  useEffect(() => {
    let mounted = true;
    const unlisteners: Unlisten[] = [];
    const on = <P,>(name: string, handler: (payload: P) => void) => {
      void listenEvent<P>(name, handler).then((unlisten) => {
        if (mounted) unlisteners.push(unlisten);
        else unlisten();
      });
    };

    on<unknown>(events.pillState, (p) => {
      const state = isObject(p) ? p.state : null;
      if (typeof state !== "string" || !PILL_STATES.includes(state as PillState)) return;
      setPill(state as PillState);
      if (isDictating(state as PillState)) {
        setSummary(null);
        setPullUp(null);
        setQe((q) => (q.open && q.menuOpen ? { ...q, menuOpen: false } : q));
      }
    });
    on<unknown>(events.waveform, (p) => {
      if (isObject(p) && Array.isArray(p.bars)) bars.current = p.bars.filter((b): b is number => typeof b === "number");
    });
    on<unknown>(events.status, (p) => {
      if (!isObject(p)) return;
      showStatus({ text: text(p.text), ok: p.ok === true, sticky: p.sticky === true });
    });
    on<unknown>(events.statusClear, () => clearStatus());
    on<unknown>(events.reminder, (p) => {
      const id = isObject(p) ? num(p.id) : null;
      setDueReminder(isObject(p) && id !== null ? { id, text: text(p.text) } : null);
    });
    on<unknown>(events.reminderConfirm, (p) => {
      const due = isObject(p) ? num(p.due_ts) : null;
      if (!isObject(p) || due === null) {
        setReminder(null);
        return;
      }
      clearCards();
      setReminder(reminderSlot({ text: text(p.text), due_ts: due }));
    });
    on<unknown>(events.emailConfirm, (p) => {
      if (!isObject(p)) {
        setEmail(null);
        return;
      }
      clearCards();
      loadContacts();
      setEmail(
        emailSlot({
          to_name: text(p.to_name),
          to_email: text(p.to_email),
          subject: text(p.subject),
          body: text(p.body),
          body_cursor: num(p.body_cursor) ?? text(p.body).length,
        }),
      );
    });
    on<unknown>(events.whatsappConfirm, (p) => {
      if (!isObject(p)) {
        setWhatsapp(null);
        return;
      }
      clearCards();
      loadContacts();
      setWhatsapp(
        whatsappSlot({
          to_name: text(p.to_name),
          to_phone: text(p.to_phone),
          body: text(p.body),
          body_cursor: num(p.body_cursor) ?? text(p.body).length,
        }),
      );
    });
    on<unknown>(events.summary, (p) => {
      if (!isObject(p)) {
        setSummary(null);
        return;
      }
      clearCards();
      resetSummaryCopied();
      setSummary({ heading: text(p.heading), text: text(p.text) });
    });
    on<unknown>(events.dictionaryConfirm, (p) => {
      if (!isObject(p)) {
        setDictionary(null);
        return;
      }
      clearCards();
      setDictionary({ mishear: text(p.mishear), correct: text(p.correct) });
    });
    on<unknown>(events.snippetConfirm, (p) => {
      if (!isObject(p)) {
        setSnippet(null);
        return;
      }
      clearCards();
      setSnippet({ trigger: text(p.trigger), expansion: text(p.expansion) });
    });
    on<unknown>(events.noteConfirm, (p) => {
      const id = isObject(p) ? num(p.id) : null;
      if (!isObject(p) || id === null) {
        setNote(null);
        return;
      }
      clearCards();
      setNote({ id, text: text(p.text) });
    });
    on<unknown>(events.cloudFailure, (p) => {
      if (!isObject(p)) {
        setCloudFailure(null);
        return;
      }
      clearCards();
      setCloudFailure({
        failure: { code: text(p.code) || "provider_error", retry_id: num(p.retry_id), needs_settings: p.needs_settings === true },
        retrying: false,
      });
    });
    on<unknown>(events.cloudFailureClear, () => setCloudFailure(null));
    on<unknown>(events.cloudAsk, (p) => {
      if (!isObject(p)) {
        setCloudAsk(null);
        return;
      }
      clearCards();
      setCloudAsk({ instruction: text(p.instruction) });
    });
    on<unknown>(events.pullUp, (p) => {
      if (!isObject(p) || !Array.isArray(p.items)) {
        setPullUp(null);
        return;
      }
      clearCards();
      pullUps.current += 1;
      setPullUp(pullUpSlot(historyPage(p), pullUps.current));
    });
    on<unknown>(events.recordingPreview, (p) => {
      if (!isObject(p)) {
        setRecording(null);
        return;
      }
      clearCards();
      setRecording({ preview: recordingPreview(p), now: Date.now() });
    });
    on<unknown>(events.documentPreview, (p) => {
      const id = isObject(p) ? num(p.id) : null;
      if (!isObject(p) || id === null) {
        setViewer(null);
        return;
      }
      const preview: DocumentPreview = { id, name: text(p.name), kind: p.kind === "image" ? "image" : "pdf" };
      previews.current += 1;
      const load = previews.current;
      const previous = live.current.viewer;
      clearCards();
      setViewer(viewerSlot(preview, previous, load));
    });
    on<unknown>(events.overlaySettings, (p) => {
      if (!isObject(p)) return;
      if (typeof p.accent === "string") setAccentName(p.accent);
      if (typeof p.overlay_corner === "string") setCorner(p.overlay_corner);
    });
    on<unknown>(events.typedArmed, (p) => setTypedArmed(p === true));
    on<unknown>(events.quickEntryToggle, () => toggleRef.current());
    on<unknown>(events.quickEntryResult, (p) => {
      if (!isObject(p)) return;
      setQe((q) => applyAnswer(q, p as unknown as QuickEntryResult));
    });
    on<unknown>(events.globalEscape, () => escapeRef.current());

    void getSettings().then((s) => {
      if (!mounted) return;
      setAccentName(s.accent_color);
      setCorner(s.overlay_corner);
    });
    void getPlatform().then((p) => mounted && setPlatform(p));
    return () => {
      mounted = false;
      for (const unlisten of unlisteners) unlisten();
      if (statusTimer.current) clearTimeout(statusTimer.current);
    };
  }, [clearCards, clearStatus, loadContacts, resetSummaryCopied, showStatus]);

  // A failed send shows its card again once the pill is back at rest.
  useEffect(() => {
    if (email?.failed && email.sending && !busy) setEmail((e) => (e ? { ...e, failed: false, sending: false } : e));
  }, [email, busy]);
  useEffect(() => {
    if (whatsapp?.failed && whatsapp.sending && !busy)
      setWhatsapp((w) => (w ? { ...w, failed: false, sending: false } : w));
  }, [whatsapp, busy]);

  // The cards' operations.
  const confirmReminder = () => {
    if (!reminder || !reminderConfirmable(reminder)) return;
    const due = reminder.editing
      ? (parseLocalDateTime(reminder.dateText, reminder.timeText) ?? reminder.payload.due_ts)
      : reminder.payload.due_ts;
    void confirmPendingReminder(reminder.editing ? reminder.editText : reminder.payload.text, due);
    setReminder(null);
  };
  const discardReminder = () => {
    void discardPendingReminder();
    setReminder(null);
  };
  const sendEmail = (recipients: string) => {
    if (!email || busy || email.sending) return;
    const sent = email;
    setEmail({ ...email, sending: true });
    void confirmPendingEmail(recipients, email.subject, email.body).then((ok) => {
      setEmail((e) => {
        if (!e || e.payload !== sent.payload) return e;
        return ok ? null : { ...e, failureShown: true, failed: true };
      });
    });
  };
  const discardEmail = () => {
    if (!email || busy || email.sending) return;
    void discardPendingEmail();
    setEmail(null);
  };
  const sendWhatsapp = (number: string) => {
    if (!whatsapp || busy || whatsapp.sending) return;
    const sent = whatsapp;
    setWhatsapp({ ...whatsapp, sending: true });
    void confirmPendingWhatsapp(number, whatsapp.body, o.whatsappSendFailed).then((failure) => {
      setWhatsapp((w) => {
        if (!w || w.payload !== sent.payload) return w;
        return failure === null ? null : { ...w, failure, failed: true };
      });
    });
  };
  const discardWhatsapp = () => {
    if (!whatsapp || busy || whatsapp.sending) return;
    void discardPendingWhatsapp();
    setWhatsapp(null);
  };
  const confirmDictionary = () => {
    if (!dictionary || !dictionaryConfirmable(dictionary)) return;
    void confirmPendingDictionaryEntry(dictionary.mishear, dictionary.correct);
    setDictionary(null);
  };
  const discardDictionary = () => {
    void discardPendingDictionaryEntry();
    setDictionary(null);
  };
  const confirmSnippet = () => {
    if (!snippet || !snippetConfirmable(snippet)) return;
    void confirmPendingSnippet(snippet.trigger, snippet.expansion);
    setSnippet(null);
  };
  const discardSnippet = () => {
    void discardPendingSnippet();
    setSnippet(null);
  };
  const confirmNote = () => {
    if (!note || busy) return;
    void updateNote(note.id, note.text).then(() => noteCardClosed());
    setNote(null);
  };
  const discardNote = () => {
    if (!note || busy) return;
    void removeNote(note.id).then(() => noteCardClosed());
    setNote(null);
  };
  const dismissCloudFailure = () => {
    if (cloudFailure?.failure.retry_id != null) void dismissCloudAction(cloudFailure.failure.retry_id);
    setCloudFailure(null);
  };
  const retryCloudFailure = () => {
    const id = cloudFailure?.failure.retry_id;
    if (id == null || cloudFailure?.retrying) return;
    setCloudFailure((f) => (f ? { ...f, retrying: true } : f));
    void retryCloudInstruction(id);
  };
  const chooseCloudAsk = (choice: CloudAskChoice) => {
    if (!cloudAsk) return;
    void resolveCloudAsk(cloudAsk.instruction, choice);
    setCloudAsk(null);
  };
  const dismissDueReminder = () => {
    if (!dueReminder) return;
    void acknowledgeReminder(dueReminder.id);
    setDueReminder(null);
  };
  const updatePullUp = useCallback((generation: number, change: (s: PullUpSlot) => PullUpSlot) => {
    setPullUp((p) => (p && p.generation === generation ? change(p) : p));
  }, []);
  const tickRecording = useCallback(() => setRecording((r) => (r ? { ...r, now: Date.now() } : r)), []);
  const startRecordingFromCard = () => {
    void startRecording()
      .then(() => getRecordingStatus())
      .then((preview) => setRecording((r) => (r ? { preview, now: Date.now() } : r)));
  };
  const stopRecordingFromCard = () => {
    void stopRecording().then(() => setRecording(null));
  };
  const closeViewer = () => {
    if (viewer?.focused) void unfocusDocumentPreview();
    setViewer(null);
  };
  const focusViewer = () => {
    setViewer((v) => (v && !v.focused ? { ...v, focused: true } : v));
    void focusDocumentPreview();
  };
  const closeQuick = () => {
    setQe(closeQuickEntry);
    void closeCloudQuickEntry();
  };
  const sendQuick = () => {
    const instruction = sendableInstruction(qe, busy);
    if (instruction === null) return;
    const memory = qe.memory;
    setQe((q) => afterSend(q, instruction));
    void sendCloudQuickEntry(instruction, memory);
  };
  const takeAttachment = (take: typeof captureCloudQuickEntryScreenshot) => {
    const generation = qe.generation;
    setQe((q) => ({ ...q, menuOpen: false, capturing: true }));
    void take().then((reply) => {
      const q = live.current.qe;
      if (q.open && q.generation === generation) {
        setQe((now) => (now.generation === generation ? afterAttachment(now, reply) : now));
        return;
      }
      // Taken for a conversation that has gone: the core's slot must not send it with another,
      // and an open box shows no chip for a slot emptied now.
      if (reply.kind !== "attached") return;
      void clearCloudQuickEntryAttachment();
      setQe((now) => (now.open ? { ...now, attachment: null } : now));
    });
  };

  toggleRef.current = () => {
    const { qe: q, busy: b, present: p } = live.current;
    if (q.open) {
      closeQuick();
      return;
    }
    if (!quickEntryMayOpen(p, b)) return;
    clearCards();
    setQe(openQuickEntry);
    void openCloudQuickEntry();
    // A new conversation starts without an attachment; one the core may still hold from a box
    // that another card closed would otherwise go out with the first question, unseen.
    void clearCloudQuickEntryAttachment();
  };

  escapeRef.current = () => {
    const step = escapeStep({
      shown,
      busy,
      attachMenuOpen: qe.open && qe.menuOpen,
      quickEntryAttaching: qe.open && qe.capturing,
      reminderEditing: reminder?.editing ?? false,
      taskEditing: pullUp?.taskEdit != null,
      noteEditing: pullUp?.noteEdit != null,
      addTaskOpen: pullUp?.addOpen ?? false,
      findBarOpen: shown === "document" && (viewer?.findOpen ?? false),
    });
    switch (step) {
      case "stopTaskEdit":
        setPullUp((p) => (p ? { ...p, taskEdit: null } : p));
        break;
      case "stopNoteEdit":
        setPullUp((p) => (p ? { ...p, noteEdit: null } : p));
        break;
      case "closeAddTask":
        setPullUp((p) => (p ? { ...p, addOpen: false, addText: "" } : p));
        break;
      case "closeFindBar":
        setViewer((v) => (v ? { ...v, findOpen: false } : v));
        break;
      case "closePullUp":
        setPullUp(null);
        break;
      case "closeRecording":
        setRecording(null);
        break;
      case "closeDocument":
        closeViewer();
        break;
      case "closeAttachMenu":
        setQe((q) => ({ ...q, menuOpen: false }));
        break;
      case "leaveReminderEdit":
        setReminder((r) => (r ? { ...r, editing: false } : r));
        break;
      case "discardReminder":
        discardReminder();
        break;
      case "discardEmail":
        discardEmail();
        break;
      case "discardWhatsapp":
        discardWhatsapp();
        break;
      case "discardDictionary":
        discardDictionary();
        break;
      case "discardSnippet":
        discardSnippet();
        break;
      case "closeQuickEntry":
        closeQuick();
        break;
      case "discardNote":
        discardNote();
        break;
      case "closeSummary":
        setSummary(null);
        break;
      case "dismissCloudFailure":
        dismissCloudFailure();
        break;
      case "closeCloudAsk":
        setCloudAsk(null);
        break;
      case "dismissDueReminder":
        dismissDueReminder();
        break;
      default:
        break;
    }
  };

  // Enter confirms the reminder, dictionary and snippet cards, except as a line break in a
  // text area (Control-Enter there still confirms).
  const enterRef = useRef<(e: KeyboardEvent) => void>(() => {});
  enterRef.current = (e: KeyboardEvent) => {
    if (e.key !== "Enter" || e.repeat) return;
    if (e.target instanceof HTMLTextAreaElement && !e.ctrlKey && !e.metaKey) return;
    if (shown === "reminder" && reminder && reminderConfirmable(reminder)) {
      e.preventDefault();
      confirmReminder();
    } else if (shown === "dictionary" && dictionary && dictionaryConfirmable(dictionary)) {
      e.preventDefault();
      confirmDictionary();
    } else if (shown === "snippet" && snippet && snippetConfirmable(snippet)) {
      e.preventDefault();
      confirmSnippet();
    }
  };
  const enterCard = shown === "reminder" || shown === "dictionary" || shown === "snippet";
  useEffect(() => {
    if (!enterCard) return;
    const listener = (e: KeyboardEvent) => enterRef.current(e);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, [enterCard]);

  // The surface's size and its report to the core.
  const line = pillLine(pill, status, o);
  const look = pillLook(pill, status);
  const size = surfaceSize();
  function surfaceSize(): Size {
    switch (shown) {
      case "pullUp":
        return pullUp
          ? pullUpCardSize({
              kind: pullUp.page.kind,
              items: pullUp.page.items.map((i) => i.text),
              more: pullUp.page.more,
              noteEditorText: pullUp.noteEdit?.text ?? null,
            })
          : pillSize(pill, status, o);
      case "recording":
        return recordingCardSize();
      case "document":
        return documentViewerSize({ screen: screenRoom(), pages: viewer?.pages ?? 1, natural: viewer?.natural ?? null });
      case "reminder":
        return reminderCardSize();
      case "email":
        return email
          ? emailCardSize({
              toName: email.payload.to_name.length > 0,
              contactLines: emailRecipients(email.to, contacts).resolved.length,
              body: email.body,
              failure: email.failureShown,
            })
          : pillSize(pill, status, o);
      case "whatsapp":
        return whatsapp
          ? whatsappCardSize({
              toName: whatsapp.payload.to_name.length > 0,
              contact: whatsappRecipient(whatsapp.to, contacts).contact !== null,
              body: whatsapp.body,
              failure: whatsapp.failure !== null,
            })
          : pillSize(pill, status, o);
      case "dictionary":
        return dictionaryCardSize();
      case "snippet":
        return snippetCardSize(snippet?.expansion ?? "");
      case "note":
        return noteCardSize(note?.text ?? "");
      case "summary":
        return textCardSize(summary?.text ?? "");
      case "cloudFailure":
        return textCardSize(cloudErrorText(strings, cloudFailure?.failure.code ?? ""));
      case "cloudAsk":
        return cloudAskCardSize(cloudAsk?.instruction ?? "");
      case "dueReminder":
        return dueReminderCardSize(dueReminder?.text ?? "");
      case "quickEntry":
        return quickEntryCardSize({
          messages: qe.conversation.map((m) => m.text),
          waiting: qe.waiting,
          error: qe.error !== null,
          attachment: qe.attachment !== null,
          corner,
        });
      default:
        return pillSize(pill, status, o);
    }
  }

  const reporter = useRef<ResizeReporter | null>(null);
  if (!reporter.current) reporter.current = new ResizeReporter((s) => void resizeOverlay(s.width, s.height));
  const askShown = shown === "cloudAsk";
  const askWasShown = useRef(false);
  useEffect(() => {
    const askClosed = askWasShown.current && !askShown;
    askWasShown.current = askShown;
    reporter.current?.report(windowSize({ width: size.width, height: size.height }), askClosed);
  }, [size.width, size.height, askShown]);
  useEffect(() => () => reporter.current?.cancel(), []);

  // The look of the one surface.
  const isCard = shown !== null;
  // A card gone, the keyboard goes back to where the user was at once: the window shrinks only
  // after the closing animation, and keys typed meanwhile would land in the overlay.
  const cardWasShown = useRef(false);
  useEffect(() => {
    if (cardWasShown.current && !isCard) void releaseOverlayKeyboard();
    cardWasShown.current = isCard;
  }, [isCard]);
  const armedDot = !isCard && look === "rest" && typedArmed;
  const errorSurface = shown === "cloudFailure" || shown === "dueReminder" || (!isCard && status !== null && !status.ok);
  const successSurface = !isCard && status !== null && status.ok;
  const pulsing = dictating && shown !== null && DICTATED_INTO.has(shown);
  const glass = `linear-gradient(180deg, ${pillSurface.glass.fillTop} 0%, ${pillSurface.glass.fillBottom} 100%)`;
  const surface = {
    width: size.width,
    height: size.height,
    fontFamily: fontStacks.apple,
    fontSize: 13,
    userSelect: "none",
    overflow: "hidden",
    color: palette.pillText,
    boxSizing: "border-box",
    position: "relative",
    padding: isCard ? "18px 20px" : look === "rest" ? 0 : look === "waveform" ? "0 16px" : "10px 20px",
    borderRadius: isCard ? 28 : 9999,
    background: errorSurface ? pillSurface.errorBase : successSurface ? pillSurface.successBase : armedDot ? accent.bright : glass,
    border: pulsing
      ? `3px solid ${accent.bright}`
      : `1px solid ${errorSurface ? pillSurface.errorBorder : successSurface ? pillSurface.successBorder : armedDot ? pillSurface.cardBorder : pillSurface.glass.border}`,
    boxShadow: armedDot
      ? pillSurface.shadow
      : errorSurface || successSurface
        ? pillSurface.glass.innerHighlight
        : `${pillSurface.glass.innerHighlight}, inset 0 -54px 80px -58px ${accent.soft}`,
    display: "flex",
    flexDirection: "column",
    justifyContent: isCard ? "flex-start" : "center",
    "--kobu-border-dim": `${accent.bright}73`,
    "--kobu-border-full": accent.bright,
  } as CSSProperties;

  const pillName =
    "Kobu " + (pill === "recording" ? o.listening : pill === "locked" ? o.locked : look === "rest" ? o.idleLabel : line.text);
  const ariaLabel =
    cardAria(shown, strings, { pullUp, reminder, email, whatsapp, dictionary, snippet, dueReminder, cloudFailure, cloudAsk }) ?? pillName;

  const tone = line.tone === "error" ? palette.error : line.tone === "success" ? palette.success : accent.bright;
  let content: ReactNode = null;
  switch (shown) {
    case "pullUp":
      content = pullUp && (
        <PullUpCard
          slot={pullUp}
          update={updatePullUp}
          onClose={() => setPullUp(null)}
          language={language}
          accent={accent}
          strings={strings}
        />
      );
      break;
    case "recording":
      content = recording && (
        <RecordingCard
          slot={recording}
          tick={tickRecording}
          onClose={() => setRecording(null)}
          onStart={startRecordingFromCard}
          onStop={stopRecordingFromCard}
          accent={accent}
          strings={strings}
        />
      );
      break;
    case "document":
      content = viewer && (
        <DocumentViewer
          key={viewer.load}
          slot={viewer}
          update={(patch) => setViewer((v) => (v && v.load === viewer.load ? { ...v, ...patch } : v))}
          onClose={closeViewer}
          onFocus={focusViewer}
          accent={accent}
          strings={strings}
        />
      );
      break;
    case "reminder":
      content = reminder && (
        <ReminderCard
          slot={reminder}
          update={(p) => setReminder((r) => (r ? { ...r, ...p } : r))}
          onConfirm={confirmReminder}
          onDiscard={discardReminder}
          language={language}
          accent={accent}
          strings={strings}
        />
      );
      break;
    case "email":
      content = email && (
        <EmailCard
          slot={email}
          update={(p) => setEmail((e) => (e ? { ...e, ...p } : e))}
          contacts={contacts}
          busy={busy}
          onSend={sendEmail}
          onDiscard={discardEmail}
          onCopy={() => void copyToClipboard(email.body)}
          accent={accent}
          strings={strings}
        />
      );
      break;
    case "whatsapp":
      content = whatsapp && (
        <WhatsappCard
          slot={whatsapp}
          update={(p) => setWhatsapp((w) => (w ? { ...w, ...p } : w))}
          contacts={contacts}
          busy={busy}
          onSend={sendWhatsapp}
          onDiscard={discardWhatsapp}
          onCopy={() => void copyToClipboard(whatsapp.body)}
          accent={accent}
          strings={strings}
        />
      );
      break;
    case "dictionary":
      content = dictionary && (
        <DictionaryCard
          slot={dictionary}
          update={(p) => setDictionary((d) => (d ? { ...d, ...p } : d))}
          onConfirm={confirmDictionary}
          onDiscard={discardDictionary}
          accent={accent}
          strings={strings}
        />
      );
      break;
    case "snippet":
      content = snippet && (
        <SnippetCard
          slot={snippet}
          update={(p) => setSnippet((s) => (s ? { ...s, ...p } : s))}
          onConfirm={confirmSnippet}
          onDiscard={discardSnippet}
          accent={accent}
          strings={strings}
        />
      );
      break;
    case "note":
      content = note && (
        <NoteCard
          slot={note}
          update={(p) => setNote((n) => (n ? { ...n, ...p } : n))}
          busy={busy}
          onConfirm={confirmNote}
          onDiscard={discardNote}
          accent={accent}
          strings={strings}
        />
      );
      break;
    case "summary":
      content = summary && (
        <SummaryCard
          slot={summary}
          copied={summaryCopied}
          onCopy={() => {
            void copyToClipboard(summary.text);
            markSummaryCopied();
          }}
          onClose={() => setSummary(null)}
          accent={accent}
          strings={strings}
        />
      );
      break;
    case "dueReminder":
      content = dueReminder && (
        <DueReminderCard
          slot={dueReminder}
          onDismiss={dismissDueReminder}
          onDone={() => {
            void setTaskDone(dueReminder.id, true);
            setDueReminder(null);
          }}
          accent={accent}
          strings={strings}
        />
      );
      break;
    case "cloudFailure":
      content = cloudFailure && (
        <CloudFailureCard
          slot={cloudFailure}
          onDismiss={dismissCloudFailure}
          onRetry={retryCloudFailure}
          onOpenCloud={() => {
            dismissCloudFailure();
            void openHubAtPage("cloud");
          }}
          accent={accent}
          strings={strings}
        />
      );
      break;
    case "cloudAsk":
      content = cloudAsk && (
        <CloudAskCard ask={cloudAsk} onChoose={chooseCloudAsk} onDismiss={() => setCloudAsk(null)} accent={accent} strings={strings} />
      );
      break;
    case "quickEntry":
      content = (
        <QuickEntryCard
          q={qe}
          corner={corner}
          busy={busy}
          dictating={dictating}
          setInput={(input) => setQe((q) => ({ ...q, input }))}
          onSend={sendQuick}
          onClose={closeQuick}
          onToggleMenu={() => setQe((q) => ({ ...q, menuOpen: !q.menuOpen }))}
          onTakeScreenshot={() => takeAttachment(captureCloudQuickEntryScreenshot)}
          onPickFile={() => takeAttachment(pickCloudQuickEntryFile)}
          onRemoveAttachment={() => {
            setQe((q) => ({ ...q, attachment: null }));
            void clearCloudQuickEntryAttachment();
          }}
          onCopy={(t) => void copyToClipboard(t)}
          accent={accent}
          strings={strings}
        />
      );
      break;
    default:
      content = <PillContent look={look} pill={pill} line={line} tone={tone} accent={accent} bars={bars} />;
  }

  return (
    <div
      style={{
        position: "fixed",
        inset: 0,
        padding: 14,
        display: "flex",
        justifyContent: "flex-end",
        alignItems: corner === "top_right" ? "flex-start" : "flex-end",
      }}
    >
      <style>{OVERLAY_CSS}</style>
      <div
        role="group"
        data-testid="pill"
        data-card={shown ?? "pill"}
        data-accent={accentName}
        data-state={pill}
        aria-label={ariaLabel}
        title={look === "rest" && !isCard ? o.openTavlo : undefined}
        className={pulsing ? "kobuSurface kobuBorderPulse" : "kobuSurface"}
        onClick={look === "rest" && !isCard ? () => void openHub() : undefined}
        style={{ ...surface, cursor: look === "rest" && !isCard ? "pointer" : undefined }}
      >
        {content}
      </div>
    </div>
  );
}

function PillContent({
  look,
  pill,
  line,
  tone,
  accent,
  bars,
}: {
  look: ReturnType<typeof pillLook>;
  pill: PillState;
  line: ReturnType<typeof pillLine>;
  tone: string;
  accent: Accent;
  bars: MutableRefObject<number[]>;
}) {
  if (look === "rest") return null;
  if (look === "waveform") {
    return (
      <div style={{ display: "flex", alignItems: "center", gap: 6, width: "100%" }}>
        {pill === "locked" && <Icon name="lock" size={12} style={{ color: accent.bright }} />}
        <div style={{ flex: 1, minWidth: 0 }}>
          <WaveformCanvas bars={bars} colour={accent.bright} />
        </div>
      </div>
    );
  }
  if (look === "processing") {
    return (
      <div style={{ display: "flex", alignItems: "center", gap: 7, color: accent.bright }}>
        <span className="kobuPulse" style={{ width: 6, height: 6, borderRadius: "50%", background: accent.bright, flexShrink: 0 }} />
        <span data-testid="pill-line">{line.text}</span>
      </div>
    );
  }
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 6, color: tone }}>
      <Icon name={line.icon} size={13} />
      <span data-testid="pill-line" style={{ lineHeight: "18px", overflowWrap: "anywhere" }}>
        {line.text}
      </span>
    </div>
  );
}

function cardAria(
  shown: CardKind | null,
  strings: StringTable,
  s: {
    pullUp: PullUpSlot | null;
    reminder: ReminderSlot | null;
    email: EmailSlot | null;
    whatsapp: WhatsappSlot | null;
    dictionary: DictionarySlot | null;
    snippet: SnippetSlot | null;
    dueReminder: DueReminderSlot | null;
    cloudFailure: CloudFailureSlot | null;
    cloudAsk: CloudAsk | null;
  },
): string | null {
  const o = strings.overlay;
  switch (shown) {
    case "pullUp":
      return s.pullUp?.page.kind === "reminders" ? o.ariaRemindersList : s.pullUp?.page.kind === "notes" ? o.ariaNotesList : o.ariaTasksList;
    case "recording":
      return o.ariaConfirmRecording;
    case "reminder":
      return o.ariaConfirmReminder(s.reminder?.payload.text ?? "");
    case "email":
      return o.ariaConfirmEmail(s.email?.payload.to_name ?? "");
    case "whatsapp":
      return o.ariaConfirmWhatsapp(s.whatsapp?.payload.to_name ?? "");
    case "dictionary":
      return o.ariaConfirmDictionary(s.dictionary?.mishear ?? "");
    case "snippet":
      return o.ariaConfirmSnippet(s.snippet?.expansion ?? "");
    case "note":
      return o.ariaConfirmNote;
    case "summary":
      return o.ariaSummary;
    case "cloudFailure":
      return o.ariaCloudFailure(cloudErrorText(strings, s.cloudFailure?.failure.code ?? ""));
    case "cloudAsk":
      return o.ariaCloudAsk(s.cloudAsk?.instruction ?? "");
    case "dueReminder":
      return o.ariaReminder(s.dueReminder?.text ?? "");
    default:
      return null;
  }
}

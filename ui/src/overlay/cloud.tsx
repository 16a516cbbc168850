// The cloud assistant's cards: the failure card, the ask card and the quick entry, a small
// typed conversation. Answers are the model's words shown as plain text with their line
// breaks: never parsed as markup, never turned into links.
import { useEffect, useLayoutEffect, useRef, type CSSProperties, type MouseEvent } from "react";
import {
  Icon,
  palette,
  type Accent,
  type AttachmentReply,
  type CloudAskChoice,
  type QuickEntryAttachment,
  type StringTable,
  useCopyMark,
} from "../shared";
import { ActionButton, ButtonRow, CardColumn, CardHeader, cardTextStyle, ChoiceButton, Orb, TextButton, plainTextStyle } from "./widgets";

export interface CloudFailure {
  code: string;
  retry_id: number | null;
  needs_settings: boolean;
}

export interface CloudFailureSlot {
  failure: CloudFailure;
  retrying: boolean;
}

export interface CloudAsk {
  instruction: string;
}

// The text for a failure code; an unknown code reads as the provider's own problem.
export function cloudErrorText(strings: StringTable, code: string): string {
  const table = strings.cloudErrors as unknown as Record<string, unknown>;
  const text = table[code];
  return typeof text === "string" && !["retry", "openSettings", "dismiss", "truncated"].includes(code)
    ? text
    : strings.cloudErrors.provider_error;
}

export interface Message {
  role: "user" | "assistant";
  text: string;
}

export interface QuickEntryResult {
  status: string;
  text?: string | null;
  memory?: string | null;
  code?: string | null;
  retry_id?: number | null;
}

export interface QuickEntry {
  open: boolean;
  conversation: Message[];
  memory: string | null;
  input: string;
  waiting: boolean;
  error: QuickEntryResult | null;
  menuOpen: boolean;
  attachment: QuickEntryAttachment | null;
  capturing: boolean;
  generation: number;
  pending: number | null;
}

export const closedQuickEntry: QuickEntry = {
  open: false,
  conversation: [],
  memory: null,
  input: "",
  waiting: false,
  error: null,
  menuOpen: false,
  attachment: null,
  capturing: false,
  generation: 0,
  pending: null,
};

// Every opening starts a new conversation under a new generation, so an answer to the old one
// can be told apart and dropped.
export const openQuickEntry = (q: QuickEntry): QuickEntry => ({
  ...closedQuickEntry,
  generation: q.generation + 1,
  pending: q.pending,
  open: true,
});

export const closeQuickEntry = (q: QuickEntry): QuickEntry => ({ ...q, open: false, menuOpen: false, attachment: null });

// The instruction to send, or null when nothing may be sent now.
export function sendableInstruction(q: QuickEntry, busy: boolean): string | null {
  const text = q.input.trim();
  if (!text || q.waiting || q.capturing || busy) return null;
  return text;
}

export const afterSend = (q: QuickEntry, text: string): QuickEntry => ({
  ...q,
  conversation: [...q.conversation, { role: "user", text }],
  input: "",
  error: null,
  waiting: true,
  attachment: null,
  pending: q.generation,
});

// A failed pick or capture shows its text where a failed answer does; it is marked so that the
// next pick, cancel or send clears it without hiding a failed answer.
const ATTACHMENT_FAILED = "attachment_failed";
const withoutAttachmentFailure = (q: QuickEntry): QuickEntryResult | null =>
  q.error?.status === ATTACHMENT_FAILED ? null : q.error;

// What a pick or capture leaves in the box. The chip shows what the core's slot holds: a new
// attachment replaces the old one there, while a cancel or a failure leaves the slot, and so
// the chip, as it was.
export function afterAttachment(q: QuickEntry, reply: AttachmentReply): QuickEntry {
  const base = { ...q, capturing: false };
  switch (reply.kind) {
    case "attached":
      return { ...base, attachment: reply.attachment, error: withoutAttachmentFailure(q) };
    case "cancelled":
      return { ...base, error: withoutAttachmentFailure(q) };
    default:
      return { ...base, error: { status: ATTACHMENT_FAILED, code: reply.code } };
  }
}

export function applyAnswer(q: QuickEntry, result: QuickEntryResult): QuickEntry {
  if (q.pending === null || q.pending !== q.generation) return { ...q, pending: null };
  const base = { ...q, pending: null, waiting: false };
  if (result.status === "ok") {
    return {
      ...base,
      error: null,
      conversation: [...q.conversation, { role: "assistant", text: (result.text ?? "").trim() }],
      memory: typeof result.memory === "string" && result.memory.length > 0 ? result.memory : q.memory,
    };
  }
  return { ...base, error: result };
}

interface Common {
  accent: Accent;
  strings: StringTable;
}

export function CloudFailureCard({
  slot,
  onDismiss,
  onRetry,
  onOpenCloud,
  strings,
  accent,
}: Common & { slot: CloudFailureSlot; onDismiss: () => void; onRetry: () => void; onOpenCloud: () => void }) {
  const e = strings.cloudErrors;
  const message = cloudErrorText(strings, slot.failure.code);
  return (
    <CardColumn>
      <CardHeader
        orb={{ colour: palette.error, glow: "rgba(255,107,107,0.55)" }}
        orbThinking={slot.retrying}
        iconSize={13}
        label={strings.overlay.cloudFailureHeading}
        colour={palette.error}
      />
      <div
        data-testid="cloud-failure-text"
        aria-label={strings.overlay.ariaCloudFailure(message)}
        style={cardTextStyle}
      >
        {message}
      </div>
      <ButtonRow>
        <TextButton onClick={onDismiss}>{e.dismiss}</TextButton>
        {slot.failure.retry_id !== null ? (
          <ActionButton accent={accent} danger icon="redo" disabled={slot.retrying} onClick={onRetry}>
            {e.retry}
          </ActionButton>
        ) : slot.failure.needs_settings ? (
          <ActionButton accent={accent} danger icon="settings" onClick={onOpenCloud}>
            {e.openSettings}
          </ActionButton>
        ) : null}
      </ButtonRow>
    </CardColumn>
  );
}

const CHOICES: readonly [CloudAskChoice, keyof StringTable["overlay"]][] = [
  ["selection", "cloudAskSelection"],
  ["screenshot", "cloudAskScreenshot"],
  ["pdf", "cloudAskPdf"],
  ["just_answer", "cloudAskJustAnswer"],
];

export function CloudAskCard({
  ask,
  onChoose,
  onDismiss,
  strings,
  accent,
}: Common & { ask: CloudAsk; onChoose: (choice: CloudAskChoice) => void; onDismiss: () => void }) {
  const o = strings.overlay;
  return (
    <CardColumn>
      <CardHeader orb={{ colour: accent.bright, glow: accent.glow }} iconSize={13} label={o.cloudAskHeading} colour={accent.bright} />
      <div
        style={{
          fontSize: 15,
          lineHeight: 1.4,
          display: "-webkit-box",
          WebkitLineClamp: 3,
          WebkitBoxOrient: "vertical",
          overflow: "hidden",
          overflowWrap: "anywhere",
        }}
      >
        {`“${ask.instruction}”`}
      </div>
      <div style={{ display: "flex", flexDirection: "column", gap: 6 }}>
        {CHOICES.map(([choice, key]) => (
          <ChoiceButton key={choice} accent={accent} onClick={() => onChoose(choice)}>
            {o[key] as string}
          </ChoiceButton>
        ))}
      </div>
      <div style={{ display: "flex", justifyContent: "flex-end", marginTop: "auto" }}>
        <TextButton onClick={onDismiss}>{strings.cloudErrors.dismiss}</TextButton>
      </div>
    </CardColumn>
  );
}

const keepFocus = (e: MouseEvent) => e.preventDefault();

function CopyMessage({ text, onCopy, accent, label }: { text: string; onCopy: (t: string) => void; accent: Accent; label: string }) {
  const [copied, mark] = useCopyMark();
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onMouseDown={keepFocus}
      onClick={() => {
        onCopy(text);
        mark();
      }}
      style={{ width: 24, height: 24, border: "none", background: "transparent", padding: 0, cursor: "pointer", color: copied ? accent.bright : palette.pillTextMuted }}
    >
      <Icon name={copied ? "check" : "copy"} size={15} />
    </button>
  );
}

export function QuickEntryCard({
  q,
  corner,
  busy,
  dictating,
  setInput,
  onSend,
  onClose,
  onToggleMenu,
  onTakeScreenshot,
  onPickFile,
  onRemoveAttachment,
  onCopy,
  strings,
  accent,
}: Common & {
  q: QuickEntry;
  corner: string;
  busy: boolean;
  dictating: boolean;
  setInput: (text: string) => void;
  onSend: () => void;
  onClose: () => void;
  onToggleMenu: () => void;
  onTakeScreenshot: () => void;
  onPickFile: () => void;
  onRemoveAttachment: () => void;
  onCopy: (text: string) => void;
}) {
  const o = strings.overlay;
  const input = useRef<HTMLInputElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const lastUser = useRef<HTMLDivElement>(null);
  const top = corner === "top_right";

  // Back in the field once a pick or capture is over: the field was disabled meanwhile, which
  // took the focus from it. The caret goes after the question typed before, which WebKit
  // would otherwise select whole for the next key to replace.
  useEffect(() => {
    const el = input.current;
    if (!q.open || q.waiting || q.capturing || !el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, [q.open, q.waiting, q.capturing]);
  useEffect(() => {
    if (!dictating || !input.current) return;
    const el = input.current;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, [dictating]);
  useLayoutEffect(() => {
    const view = scroller.current;
    if (!view) return;
    if (lastUser.current) view.scrollTop = lastUser.current.offsetTop - view.offsetTop;
    else view.scrollTop = view.scrollHeight;
  }, [q.conversation, q.waiting, q.error]);

  const lastUserIndex = q.conversation.map((m) => m.role).lastIndexOf("user");
  const bubble = (m: Message): CSSProperties => ({
    maxWidth: "82%",
    fontSize: 15,
    lineHeight: 1.4,
    padding: "9px 14px",
    borderRadius: 18,
    ...(m.role === "user" ? { borderBottomRightRadius: 6, background: accent.soft } : { borderBottomLeftRadius: 6, background: "rgba(255,255,255,0.055)" }),
    color: palette.pillText,
    ...plainTextStyle,
  });

  const menu = q.menuOpen && (
    <div
      role="menu"
      style={{
        position: "absolute",
        left: 0,
        ...(top ? { top: "calc(100% + 6px)" } : { bottom: "calc(100% + 6px)" }),
        // As wide as its longest entry: a wrapped "Capturar pantalla" made the menu taller than
        // the room the card keeps for it, and the card cut its top off.
        minWidth: 168,
        width: "max-content",
        background: "rgba(30,30,32,0.98)",
        border: "1px solid rgba(255,255,255,0.1)",
        borderRadius: 10,
        padding: 4,
        boxShadow: "0 8px 24px rgba(0,0,0,0.32)",
        zIndex: 2,
      }}
    >
      {(
        [
          [o.cloudQuickEntryTakeScreenshot, "screenshot", accent.bright, onTakeScreenshot],
          [o.cloudQuickEntryAttachFile, "file", palette.pillTextMuted, onPickFile],
        ] as const
      ).map(([label, icon, colour, act]) => (
        <button
          key={icon}
          type="button"
          role="menuitem"
          className="kobuButton"
          onMouseDown={keepFocus}
          onClick={act}
          style={{ width: "100%", display: "flex", alignItems: "center", gap: 8, border: "none", background: "transparent", color: palette.pillText, padding: "7px 8px", borderRadius: 6, fontSize: 14, textAlign: "left", whiteSpace: "nowrap", cursor: "pointer" }}
        >
          <Icon name={icon} size={14} style={{ color: colour }} />
          {label}
        </button>
      ))}
    </div>
  );

  const inputBlock = (
    <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
      <CardHeader
        orb={{ colour: accent.bright, glow: accent.glow }}
        orbThinking={q.waiting}
        iconSize={13}
        label={o.cloudFailureHeading}
        colour={accent.bright}
        recording={busy}
        onClose={() => {
          if (!busy) onClose();
        }}
        closeLabel={o.ariaCloudQuickEntryClose}
      />
      {q.attachment && (
        <div
          data-testid="attachment-chip"
          style={{ display: "flex", alignItems: "center", gap: 6, alignSelf: "flex-start", background: "rgba(255,255,255,0.06)", border: "1px solid rgba(255,255,255,0.08)", borderRadius: 8, padding: "4px 6px" }}
        >
          <Icon name={q.attachment.kind === "image" ? "screenshot" : "file"} size={13} style={{ color: accent.bright }} />
          <span style={{ fontSize: 14, color: palette.pillTextMuted }}>
            {q.attachment.kind === "image" ? o.cloudQuickEntryScreenshotLabel : q.attachment.label}
          </span>
          <button
            type="button"
            aria-label={o.ariaCloudQuickEntryRemoveAttachment}
            onMouseDown={keepFocus}
            onClick={onRemoveAttachment}
            style={{ border: "none", background: "transparent", color: palette.pillTextMuted, padding: 0, cursor: "pointer", display: "inline-flex" }}
          >
            <Icon name="close" size={12} />
          </button>
        </div>
      )}
      <div
        style={{ position: "relative", display: "flex", alignItems: "center", gap: 8, background: "rgba(255,255,255,0.06)", border: "1px solid rgba(255,255,255,0.08)", borderRadius: 999, padding: "8px 8px 8px 12px" }}
      >
        <Orb size={18} colour={accent.bright} glow={accent.glow} />
        <button
          type="button"
          aria-label={o.ariaCloudQuickEntryAttach}
          aria-expanded={q.menuOpen}
          disabled={q.waiting || q.capturing || busy}
          onMouseDown={keepFocus}
          onClick={onToggleMenu}
          style={{ border: "none", background: "transparent", padding: 0, display: "inline-flex", cursor: "pointer", color: q.menuOpen ? accent.bright : palette.pillTextMuted, opacity: q.waiting || q.capturing || busy ? 0.45 : 1 }}
        >
          <Icon name="clip" size={15} />
        </button>
        {/* Escape is not handled here: the core's global Escape sees presses in this window
            too and closes the open menu first, so handling it here would close two things. */}
        <input
          ref={input}
          aria-label={o.cloudQuickEntryPlaceholder}
          placeholder={o.cloudQuickEntryPlaceholder}
          value={q.input}
          disabled={q.waiting || q.capturing}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.repeat) {
              e.preventDefault();
              onSend();
            }
          }}
          style={{ flex: 1, minWidth: 0, fontSize: 15, border: "none", outline: "none", background: "transparent", color: palette.pillText }}
        />
        {menu}
      </div>
    </div>
  );

  const conversation = (
    <div ref={scroller} data-testid="conversation" style={{ display: "flex", flexDirection: "column", gap: 8, overflowY: "auto", overscrollBehavior: "contain", flex: 1, minHeight: 0, marginRight: -20, paddingRight: 20 }}>
      {q.conversation.map((m, i) => (
        <div
          key={i}
          ref={i === lastUserIndex ? lastUser : undefined}
          data-role={m.role}
          style={{ display: "flex", flexDirection: "column", alignItems: m.role === "user" ? "flex-end" : "flex-start" }}
        >
          <div data-testid="bubble" style={bubble(m)}>
            {m.text}
          </div>
          <CopyMessage text={m.text} onCopy={onCopy} accent={accent} label={o.copy} />
        </div>
      ))}
      {q.waiting && (
        <div data-testid="waiting" style={{ alignSelf: "flex-start", display: "flex", gap: 5, padding: "10px 14px", borderRadius: 18, background: "rgba(255,255,255,0.055)" }}>
          {[0, 150, 300].map((delay) => (
            <span key={delay} className="kobuPulse" style={{ width: 5, height: 5, borderRadius: "50%", background: palette.pillTextMuted, animationDelay: `${delay}ms` }} />
          ))}
        </div>
      )}
      {q.error && (
        <div data-testid="quick-entry-error" style={{ fontSize: 14, lineHeight: 1.4, color: palette.error }}>
          {cloudErrorText(strings, q.error.code ?? "provider_error")}
        </div>
      )}
    </div>
  );

  return (
    <CardColumn>
      {top ? (
        <>
          {inputBlock}
          {conversation}
        </>
      ) : (
        <>
          {conversation}
          {inputBlock}
        </>
      )}
    </CardColumn>
  );
}

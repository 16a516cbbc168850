// The confirmation cards (reminder, e-mail, WhatsApp, dictionary entry, snippet, new note) and
// the two result cards the frame needs for its Escape order (summary, due reminder). Each card
// shows its slot and edits it through `update`; the frame owns the slots, the commands behind
// confirm and discard, and when a card may show.
import { useEffect, useRef, type KeyboardEvent } from "react";
import {
  Icon,
  clockHHMM,
  dueLabel,
  isoDate,
  palette,
  type Accent,
  type Contact,
  type Language,
  type StringTable,
  useCopyMark,
} from "../shared";
import { emailRecipients, hasDigit, whatsappRecipient } from "./recipients";
import {
  ActionButton,
  ButtonRow,
  CardColumn,
  CardHeader,
  FieldLabel,
  TextButton,
  fieldStyle,
  cardTextStyle,
  useCaretOnShow,
  plainTextStyle,
} from "./widgets";

export interface ReminderSlot {
  payload: { text: string; due_ts: number };
  editing: boolean;
  editText: string;
  dateText: string;
  timeText: string;
}

export interface EmailSlot {
  payload: { to_name: string; to_email: string; subject: string; body: string; body_cursor: number };
  to: string;
  subject: string;
  body: string;
  sending: boolean;
  failed: boolean;
  failureShown: boolean;
}

export interface WhatsappSlot {
  payload: { to_name: string; to_phone: string; body: string; body_cursor: number };
  to: string;
  body: string;
  sending: boolean;
  failed: boolean;
  failure: string | null;
}

export interface DictionarySlot {
  mishear: string;
  correct: string;
}

export interface SnippetSlot {
  trigger: string;
  expansion: string;
}

export interface NoteSlot {
  id: number;
  text: string;
}

export interface SummarySlot {
  heading: string;
  text: string;
}

export interface DueReminderSlot {
  id: number;
  text: string;
}

export const reminderSlot = (payload: { text: string; due_ts: number }): ReminderSlot => ({
  payload,
  editing: false,
  editText: payload.text,
  dateText: isoDate(payload.due_ts * 1000),
  timeText: clockHHMM(payload.due_ts * 1000),
});

export const emailSlot = (payload: EmailSlot["payload"]): EmailSlot => ({
  payload,
  to: payload.to_email,
  subject: payload.subject,
  body: payload.body,
  sending: false,
  failed: false,
  failureShown: false,
});

export const whatsappSlot = (payload: WhatsappSlot["payload"]): WhatsappSlot => ({
  payload,
  to: payload.to_phone,
  body: payload.body,
  sending: false,
  failed: false,
  failure: null,
});

// Whether Enter may confirm the card: the guards of its Confirm button.
export const reminderConfirmable = (s: ReminderSlot): boolean => !s.editing || s.editText.trim().length > 0;
export const dictionaryConfirmable = (s: DictionarySlot): boolean => s.correct.trim().length > 0;
export const snippetConfirmable = (s: SnippetSlot): boolean => s.trigger.trim().length > 0;

interface CardCommon {
  accent: Accent;
  strings: StringTable;
}

const clampLines = (lines: number) => ({
  display: "-webkit-box",
  WebkitLineClamp: lines,
  WebkitBoxOrient: "vertical" as const,
  overflow: "hidden",
});

export function ReminderCard({
  slot,
  update,
  onConfirm,
  onDiscard,
  language,
  accent,
  strings,
}: CardCommon & {
  slot: ReminderSlot;
  update: (patch: Partial<ReminderSlot>) => void;
  onConfirm: () => void;
  onDiscard: () => void;
  language: Language;
}) {
  const o = strings.overlay;
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (slot.editing && area.current) {
      area.current.focus();
      area.current.select();
    }
  }, [slot.editing]);
  return (
    <CardColumn>
      <CardHeader icon="bell" label={o.confirmReminderHeading} colour={accent.bright} />
      {slot.editing ? (
        <>
          <textarea
            ref={area}
            aria-label={o.confirmReminderHeading}
            value={slot.editText}
            onChange={(e) => update({ editText: e.target.value })}
            style={{ ...fieldStyle(18), fontWeight: 600, lineHeight: 1.4, resize: "none", flex: 1 }}
          />
          <FieldLabel>{o.reminderDueLabel}</FieldLabel>
          <div style={{ display: "flex", gap: 8 }}>
            <input
              title="YYYY-MM-DD"
              aria-label="YYYY-MM-DD"
              maxLength={10}
              value={slot.dateText}
              onChange={(e) => update({ dateText: e.target.value })}
              style={fieldStyle(14)}
            />
            <input
              title="HH:MM (24-hour)"
              aria-label="HH:MM (24-hour)"
              maxLength={5}
              value={slot.timeText}
              onChange={(e) => update({ timeText: e.target.value })}
              style={{ ...fieldStyle(14), width: 92, flexShrink: 0 }}
            />
          </div>
        </>
      ) : (
        <>
          <div data-testid="reminder-text" style={{ fontSize: 18, fontWeight: 600, lineHeight: 1.4, ...clampLines(3), overflowWrap: "anywhere" }}>
            {slot.payload.text}
          </div>
          <div style={{ display: "flex", justifyContent: "space-between", alignItems: "center" }}>
            <span style={{ fontSize: 14, color: palette.pillTextMuted }}>{dueLabel(slot.payload.due_ts, new Date(), language)}</span>
            <button
              type="button"
              aria-label={o.edit}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => update({ editing: true })}
              style={{ border: "none", background: "transparent", color: palette.pillTextMuted, fontSize: 14, display: "inline-flex", alignItems: "center", gap: 5, cursor: "pointer" }}
            >
              <EditIcon />
              {o.edit}
            </button>
          </div>
        </>
      )}
      <ButtonRow>
        <TextButton onClick={onDiscard}>{o.discard}</TextButton>
        <ActionButton accent={accent} icon="check" onClick={onConfirm} disabled={!reminderConfirmable(slot)}>
          {o.confirm}
        </ActionButton>
      </ButtonRow>
    </CardColumn>
  );
}

const EditIcon = () => <Icon name="notes" size={17} />;

// The parts the e-mail and WhatsApp cards share: the recipient's name as spoken, the message
// field (the caret where the core put it) and the row of Discard, Copy and Send.
function SpokenRecipient({ name, strings }: { name: string; strings: StringTable }) {
  if (!name) return null;
  return (
    <div style={{ fontSize: 18, fontWeight: 600, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
      {strings.overlay.to(name)}
    </div>
  );
}

function MessageBody({ text, cursor, onChange }: { text: string; cursor: number; onChange: (body: string) => void }) {
  const body = useRef<HTMLTextAreaElement>(null);
  useCaretOnShow(body, cursor);
  return (
    <textarea
      ref={body}
      aria-label="body"
      value={text}
      onChange={(e) => onChange(e.target.value)}
      style={{ ...fieldStyle(15), lineHeight: 1.4, padding: "6px 8px", resize: "none", flex: 1, minHeight: 0 }}
    />
  );
}

function SendRow({
  busy,
  canSend,
  onSend,
  onDiscard,
  onCopy,
  accent,
  strings,
}: CardCommon & { busy: boolean; canSend: boolean; onSend: () => void; onDiscard: () => void; onCopy: () => void }) {
  const o = strings.overlay;
  const [copied, markCopied] = useCopyMark();
  return (
    <ButtonRow>
      <TextButton onClick={onDiscard} disabled={busy}>
        {o.discard}
      </TextButton>
      <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
        <TextButton
          disabled={busy}
          onClick={() => {
            onCopy();
            markCopied();
          }}
        >
          {copied ? o.copied : o.copy}
        </TextButton>
        <ActionButton accent={accent} icon="check" disabled={busy || !canSend} onClick={onSend}>
          {o.send}
        </ActionButton>
      </div>
    </ButtonRow>
  );
}

export function EmailCard({
  slot,
  update,
  contacts,
  busy,
  onSend,
  onDiscard,
  onCopy,
  accent,
  strings,
}: CardCommon & {
  slot: EmailSlot;
  update: (patch: Partial<EmailSlot>) => void;
  contacts: readonly Contact[];
  busy: boolean;
  onSend: (recipients: string) => void;
  onDiscard: () => void;
  onCopy: () => void;
}) {
  const o = strings.overlay;
  const recipients = emailRecipients(slot.to, contacts);
  return (
    <CardColumn>
      <CardHeader icon="mail" label={o.confirmEmailHeading} colour={accent.bright} recording={busy} />
      <SpokenRecipient name={slot.payload.to_name} strings={strings} />
      <input
        aria-label={o.toEmailPlaceholder}
        placeholder={o.toEmailPlaceholder}
        value={slot.to}
        onChange={(e) => update({ to: e.target.value })}
        style={fieldStyle(14)}
      />
      {recipients.resolved.map((c, i) => (
        <div key={i} data-testid="resolved-contact" style={{ fontSize: 14, color: palette.pillTextMuted }}>
          {o.resolvedContact(c.name, c.email ?? "")}
        </div>
      ))}
      <input
        aria-label="subject"
        value={slot.subject}
        onChange={(e) => update({ subject: e.target.value })}
        style={{ ...fieldStyle(14), color: palette.pillTextMuted }}
      />
      <MessageBody text={slot.body} cursor={slot.payload.body_cursor} onChange={(b) => update({ body: b })} />
      {slot.failureShown && <div style={{ fontSize: 14, color: palette.error }}>{o.emailSendFailed}</div>}
      <SendRow
        busy={busy}
        canSend={recipients.text.includes("@")}
        onSend={() => onSend(recipients.text)}
        onDiscard={onDiscard}
        onCopy={onCopy}
        accent={accent}
        strings={strings}
      />
    </CardColumn>
  );
}

export function WhatsappCard({
  slot,
  update,
  contacts,
  busy,
  onSend,
  onDiscard,
  onCopy,
  accent,
  strings,
}: CardCommon & {
  slot: WhatsappSlot;
  update: (patch: Partial<WhatsappSlot>) => void;
  contacts: readonly Contact[];
  busy: boolean;
  onSend: (number: string) => void;
  onDiscard: () => void;
  onCopy: () => void;
}) {
  const o = strings.overlay;
  const recipient = whatsappRecipient(slot.to, contacts);
  return (
    <CardColumn>
      <CardHeader icon="mail" label={o.confirmWhatsappHeading} colour={accent.bright} recording={busy} />
      <SpokenRecipient name={slot.payload.to_name} strings={strings} />
      <input
        aria-label={o.toPhonePlaceholder}
        placeholder={o.toPhonePlaceholder}
        value={slot.to}
        onChange={(e) => update({ to: e.target.value })}
        style={fieldStyle(14)}
      />
      {recipient.contact && (
        <div data-testid="resolved-contact" style={{ fontSize: 14, color: palette.pillTextMuted }}>
          {o.resolvedContact(recipient.contact.name, recipient.contact.phone ?? "")}
        </div>
      )}
      <MessageBody text={slot.body} cursor={slot.payload.body_cursor} onChange={(b) => update({ body: b })} />
      {slot.failure !== null && <div style={{ fontSize: 14, color: palette.error, ...plainTextStyle }}>{slot.failure}</div>}
      <SendRow
        busy={busy}
        canSend={hasDigit(recipient.number)}
        onSend={() => onSend(recipient.number)}
        onDiscard={onDiscard}
        onCopy={onCopy}
        accent={accent}
        strings={strings}
      />
    </CardColumn>
  );
}

export function DictionaryCard({
  slot,
  update,
  onConfirm,
  onDiscard,
  accent,
  strings,
}: CardCommon & {
  slot: DictionarySlot;
  update: (patch: Partial<DictionarySlot>) => void;
  onConfirm: () => void;
  onDiscard: () => void;
}) {
  const o = strings.overlay;
  const correct = useRef<HTMLInputElement>(null);
  useCaretOnShow(correct, "select");
  return (
    <CardColumn>
      <CardHeader icon="dictionary" label={o.confirmDictionaryHeading} colour={accent.bright} />
      <div style={{ display: "flex", flexDirection: "column", gap: 8, justifyContent: "center", flex: 1 }}>
        <FieldLabel>{o.mishearLabel}</FieldLabel>
        <input
          aria-label={o.mishearLabel}
          value={slot.mishear}
          onChange={(e) => update({ mishear: e.target.value })}
          style={{ ...fieldStyle(14), color: palette.pillTextMuted }}
        />
        <FieldLabel>{o.correctSpellingLabel}</FieldLabel>
        <input
          ref={correct}
          aria-label={o.correctSpellingLabel}
          placeholder={o.correctSpellingPlaceholder}
          value={slot.correct}
          onChange={(e) => update({ correct: e.target.value })}
          style={{ ...fieldStyle(18), fontWeight: 600 }}
        />
      </div>
      <ButtonRow>
        <TextButton onClick={onDiscard}>{o.discard}</TextButton>
        <ActionButton accent={accent} icon="check" disabled={!dictionaryConfirmable(slot)} onClick={onConfirm}>
          {o.confirm}
        </ActionButton>
      </ButtonRow>
    </CardColumn>
  );
}

export function SnippetCard({
  slot,
  update,
  onConfirm,
  onDiscard,
  accent,
  strings,
}: CardCommon & {
  slot: SnippetSlot;
  update: (patch: Partial<SnippetSlot>) => void;
  onConfirm: () => void;
  onDiscard: () => void;
}) {
  const o = strings.overlay;
  const trigger = useRef<HTMLInputElement>(null);
  useCaretOnShow(trigger, "select");
  return (
    <CardColumn>
      <CardHeader icon="snippets" label={o.confirmSnippetHeading} colour={accent.bright} />
      <FieldLabel>{o.triggerLabel}</FieldLabel>
      <input
        ref={trigger}
        aria-label={o.triggerLabel}
        placeholder={o.triggerPlaceholder}
        value={slot.trigger}
        onChange={(e) => update({ trigger: e.target.value })}
        style={{ ...fieldStyle(18), fontWeight: 600 }}
      />
      <FieldLabel>{o.expansionLabel}</FieldLabel>
      <textarea
        aria-label={o.expansionLabel}
        value={slot.expansion}
        onChange={(e) => update({ expansion: e.target.value })}
        style={{ ...fieldStyle(15), color: palette.pillTextMuted, lineHeight: 1.4, resize: "none", flex: 1, minHeight: 0 }}
      />
      <ButtonRow>
        <TextButton onClick={onDiscard}>{o.discard}</TextButton>
        <ActionButton accent={accent} icon="check" disabled={!snippetConfirmable(slot)} onClick={onConfirm}>
          {o.confirm}
        </ActionButton>
      </ButtonRow>
    </CardColumn>
  );
}

export function NoteCard({
  slot,
  update,
  busy,
  onConfirm,
  onDiscard,
  accent,
  strings,
}: CardCommon & {
  slot: NoteSlot;
  update: (patch: Partial<NoteSlot>) => void;
  busy: boolean;
  onConfirm: () => void;
  onDiscard: () => void;
}) {
  const o = strings.overlay;
  const area = useRef<HTMLTextAreaElement>(null);
  useCaretOnShow(area, "end");
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && !e.repeat) {
      e.preventDefault();
      onConfirm();
    }
  };
  return (
    <CardColumn>
      <CardHeader icon="notes" label={o.confirmNoteHeading} colour={accent.bright} recording={busy} />
      <textarea
        ref={area}
        aria-label={o.confirmNoteHeading}
        placeholder={o.notePlaceholder}
        value={slot.text}
        onChange={(e) => update({ text: e.target.value })}
        onKeyDown={onKeyDown}
        style={{ ...fieldStyle(15), lineHeight: 1.4, padding: "6px 8px", resize: "none", flex: 1, minHeight: 0 }}
      />
      <ButtonRow>
        <TextButton onClick={onDiscard} disabled={busy}>
          {o.discard}
        </TextButton>
        <ActionButton accent={accent} icon="check" disabled={busy} onClick={onConfirm}>
          {o.confirm}
        </ActionButton>
      </ButtonRow>
    </CardColumn>
  );
}

export function SummaryCard({
  slot,
  copied,
  onCopy,
  onClose,
  accent,
  strings,
}: CardCommon & { slot: SummarySlot; copied: boolean; onCopy: () => void; onClose: () => void }) {
  const o = strings.overlay;
  return (
    <CardColumn>
      <CardHeader orb={{ colour: accent.bright, glow: accent.glow }} iconSize={13} label={slot.heading} colour={accent.bright} />
      <div data-testid="summary-text" style={cardTextStyle}>
        {slot.text}
      </div>
      <ButtonRow>
        <TextButton onClick={onClose}>{o.close}</TextButton>
        <ActionButton accent={accent} icon={copied ? "check" : "copy"} onClick={onCopy}>
          {copied ? o.copied : o.copy}
        </ActionButton>
      </ButtonRow>
    </CardColumn>
  );
}

export function DueReminderCard({
  slot,
  onDismiss,
  onDone,
  accent,
  strings,
}: CardCommon & { slot: DueReminderSlot; onDismiss: () => void; onDone: () => void }) {
  const o = strings.overlay;
  return (
    <CardColumn>
      <CardHeader icon="bell" label={o.reminderHeading} colour={palette.pillTextMuted} />
      <div style={{ fontSize: 18, fontWeight: 600, lineHeight: 1.4, ...clampLines(4), overflowWrap: "anywhere" }}>{slot.text}</div>
      <ButtonRow>
        <TextButton onClick={onDismiss}>{o.dismiss}</TextButton>
        <ActionButton accent={accent} neutral icon="check" onClick={onDone}>
          {o.done}
        </ActionButton>
      </ButtonRow>
    </CardColumn>
  );
}


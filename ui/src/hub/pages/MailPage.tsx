// The mail and WhatsApp page: the contacts spoken e-mails and messages can reach, the greeting,
// sign-off and signature that frame every drafted e-mail, and help cards for the five mail and
// WhatsApp commands.
import { useState, type CSSProperties, type KeyboardEvent } from "react";
import {
  addContact,
  fontStacks,
  getContacts,
  Icon,
  removeContact,
  updateContact,
  useLanguage,
  useStrings,
  type Contact,
  type Language,
  type Settings,
} from "../../shared";
import { hubTokens as t } from "../../shared/hub";
import { type CommandMode, useCollapsed, useEditedList } from "../hooks";
import mailCommands from "./mailCommands.json";
import {
  Button,
  Card,
  ConfirmButton,
  EditForm,
  EmptyLine,
  FieldLabel,
  formFieldStyle,
  hoverFade,
  keepInside,
  PageHeader,
  QuotedText,
  SearchBox,
  VoiceHelpBox,
} from "../widgets";
import type { PageProps } from "./index";

// The contact store keeps an address only with exactly one "@", so the form refuses a second
// one rather than let the address vanish on save.
export function isValidEmail(text: string): boolean {
  const trimmed = text.trim();
  const at = trimmed.indexOf("@");
  if (at < 0) return false;
  const local = trimmed.slice(0, at);
  const domain = trimmed.slice(at + 1);
  if (local === "" || domain === "") return false;
  if (/\s/.test(trimmed)) return false;
  if (domain.includes("@")) return false;
  return domain.includes(".") && !domain.startsWith(".") && !domain.endsWith(".");
}

export function isValidPhone(text: string): boolean {
  const digits = (text.match(/[0-9]/g) ?? []).length;
  return digits >= 8 && digits <= 15;
}

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter((w) => w.length > 0);
  const first = (w: string) => ([...w][0] ?? "").toUpperCase();
  if (words.length === 0) return "";
  if (words.length === 1) return first(words[0]!);
  return first(words[0]!) + first(words[1]!);
}

export const CHANNEL_COLOURS = { email: "#3D9DF2", whatsapp: "#34C759", both: "#F45FA8" } as const;
const EMAIL_TINT = "rgba(61,157,242,0.16)";

const present = (v: string | null): boolean => typeof v === "string" && v.length > 0;

export function avatarColour(contact: Pick<Contact, "email" | "phone">): string {
  if (present(contact.email) && present(contact.phone)) return CHANNEL_COLOURS.both;
  if (present(contact.phone)) return CHANNEL_COLOURS.whatsapp;
  return CHANNEL_COLOURS.email;
}

export function filterContacts(contacts: readonly Contact[], query: string): Contact[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...contacts];
  return contacts.filter(
    (c) => c.name.toLowerCase().includes(q) || (c.email ?? "").toLowerCase().includes(q) || (c.phone ?? "").toLowerCase().includes(q),
  );
}

// What the contact form sends, or null when it must send nothing.
export function contactToSave(name: string, email: string, phone: string): { name: string; email: string | null; phone: string | null } | null {
  const n = name.trim();
  const e = email.trim();
  const p = phone.trim();
  if (n === "" || (e === "" && p === "")) return null;
  if ((e !== "" && !isValidEmail(e)) || (p !== "" && !isValidPhone(p))) return null;
  return { name: n, email: e === "" ? null : e, phone: p === "" ? null : p };
}

export interface MailCommandDef {
  command: string;
  groupLabel: string;
  purpose: string;
  typedPurpose?: string;
  youSay: string;
  resultNote: string;
  typedTry?: string;
  typedNote?: string;
  channel?: "whatsapp";
}

// The help cards of each language (mailCommands.json, which the typed-examples test reads too).
// The typed-command window opens and runs with a tap of Right Alt on this desktop; a typed
// command is written without the wake word.
const asDefs = (raw: ReadonlyArray<Omit<MailCommandDef, "channel"> & { channel?: string }>): MailCommandDef[] =>
  raw.map(({ channel, ...def }) => (channel === "whatsapp" ? { ...def, channel } : def));

export const MAIL_COMMANDS: Readonly<Record<Language, readonly MailCommandDef[]>> = {
  english: asDefs(mailCommands.english),
  spanish: asDefs(mailCommands.spanish),
};

const onActivate = (action: () => void) => (e: KeyboardEvent<HTMLElement>) => {
  if (e.target !== e.currentTarget) return;
  if (e.key === "Enter" || e.key === " ") {
    e.preventDefault();
    action();
  }
};

export function MailCommandCard({ def, mode }: { def: MailCommandDef; mode: CommandMode }) {
  const s = useStrings().mail;
  const [collapsed, toggle] = useCollapsed(`mail-card-${def.command}`, false);
  const [info, setInfo] = useState(false);
  const whatsapp = def.channel === "whatsapp";
  const typed = mode === "typed";
  const example = typed && def.typedTry ? def.typedTry : def.youSay;
  const result = typed && def.typedNote ? def.typedNote : def.resultNote;
  const purpose = typed && def.typedPurpose ? def.typedPurpose : def.purpose;
  return (
    <div data-mail-card={def.command} data-collapsed={collapsed ? "true" : "false"} style={{ gridColumn: collapsed ? undefined : "1 / -1" }}>
      <Card pad={14} onClick={toggle}>
        <div style={{ display: "flex", gap: 12, alignItems: "flex-start" }}>
          <div
            style={{
              width: 34,
              height: 34,
              borderRadius: 9,
              flexShrink: 0,
              display: "flex",
              alignItems: "center",
              justifyContent: "center",
              background: whatsapp ? t.successSoft : EMAIL_TINT,
              color: whatsapp ? t.successDeep : CHANNEL_COLOURS.email,
            }}
          >
            <Icon name={whatsapp ? "whatsapp" : "mail"} size={18} />
          </div>
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
              <span style={{ fontFamily: fontStacks.mono, fontSize: 13, fontWeight: 700, color: t.textStrong }}>
                “{def.command}”
              </span>
              {!collapsed && (
                <button
                  type="button"
                  title={info ? s.hideInfo : s.moreInfo}
                  aria-label={info ? s.hideInfo : s.moreInfo}
                  onClick={(e) => {
                    e.stopPropagation();
                    setInfo((was) => !was);
                  }}
                  onKeyDown={(e) => e.stopPropagation()}
                  style={{ background: "none", border: "none", padding: 2, cursor: "pointer", color: info ? t.accent : t.textFaint, display: "inline-flex" }}
                >
                  <Icon name="info" size={14} />
                </button>
              )}
              <div style={{ flex: 1 }} />
              <span title={collapsed ? s.expand : s.collapse} style={{ color: t.textMuted, display: "inline-flex" }}>
                <Icon name={collapsed ? "chevronDown" : "chevronUp"} size={15} />
              </span>
            </div>
            <div data-testid="mail-card-purpose" style={{ fontSize: 12.5, color: t.textMuted, marginTop: 3 }}>
              {purpose}
            </div>
            {!collapsed && (
              <>
                {info && (
                  <div data-testid="mail-card-group" style={{ marginTop: 10, background: t.tipSoft, color: t.tipDeep, borderRadius: 8, padding: "7px 10px", fontSize: 12 }}>
                    {def.groupLabel}
                  </div>
                )}
                <div style={{ marginTop: 10, background: t.raised, borderRadius: 10, padding: "10px 12px" }}>
                  <div style={{ display: "flex", alignItems: "center", gap: 6, color: t.textFaint, fontSize: 10.5, fontWeight: 700, letterSpacing: "0.05em", textTransform: "uppercase" }}>
                    <Icon name="mic" size={13} />
                    {typed ? s.tryLabel : s.youSay}
                  </div>
                  <div data-testid="mail-card-example" style={{ fontStyle: "italic", fontSize: 13, marginTop: 4 }}>
                    <QuotedText text={example} />
                  </div>
                </div>
                <div data-testid="mail-card-result" style={{ marginTop: 8, fontSize: 12.5, color: t.textMuted }}>
                  → {result}
                </div>
              </>
            )}
          </div>
        </div>
      </Card>
    </div>
  );
}

type SignatureKey = "email_greeting" | "email_sign_off" | "email_signature";

export function SignatureSection({ settings, onChange }: { settings: Settings; onChange: (next: Settings) => void }) {
  const s = useStrings().mail;
  const [collapsed, toggle] = useCollapsed("mail-signature-settings", true);
  const [values, setValues] = useState<Record<SignatureKey, string>>({
    email_greeting: settings.email_greeting,
    email_sign_off: settings.email_sign_off,
    email_signature: settings.email_signature,
  });
  const leave = (key: SignatureKey) => {
    const trimmed = values[key].trim();
    setValues((v) => ({ ...v, [key]: trimmed }));
    if (trimmed !== settings[key]) onChange({ ...settings, [key]: trimmed });
  };
  const field = (key: SignatureKey) => ({
    value: values[key],
    onChange: (e: { target: { value: string } }) => setValues((v) => ({ ...v, [key]: e.target.value })),
    onBlur: () => leave(key),
  });
  const blurOnEnter = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      e.currentTarget.blur();
    }
  };
  const title: CSSProperties = { fontSize: 14, fontWeight: 600, color: t.textStrong };

  if (collapsed) {
    return (
      <div
        role="button"
        tabIndex={0}
        data-testid="signature-section"
        data-collapsed="true"
        onClick={toggle}
        onKeyDown={onActivate(toggle)}
        title={s.expand}
        style={{ marginTop: 16, background: t.cardBgSubtle, borderRadius: 12, padding: "10px 16px", display: "flex", alignItems: "center", cursor: "pointer" }}
      >
        <span style={{ ...title, flex: 1 }}>{s.signatureTitle}</span>
        <Icon name="chevronDown" size={15} style={{ color: t.textMuted }} />
      </div>
    );
  }
  return (
    <div data-testid="signature-section" data-collapsed="false" style={{ marginTop: 16 }}>
      <Card pad={16}>
        <div
          role="button"
          tabIndex={0}
          title={s.collapse}
          onClick={toggle}
          onKeyDown={onActivate(toggle)}
          style={{ display: "flex", alignItems: "center", cursor: "pointer" }}
        >
          <span style={{ ...title, flex: 1 }}>{s.signatureTitle}</span>
          <Icon name="chevronUp" size={15} style={{ color: t.textMuted }} />
        </div>
        <div style={{ fontSize: 11.5, color: t.textFaint, marginTop: 4 }}>{s.signatureSub}</div>
        <div style={{ display: "flex", gap: 12 }}>
          <div style={{ flex: 1 }}>
            <FieldLabel label={s.greetingLabel}>
              <input {...field("email_greeting")} placeholder={s.greetingPlaceholder} onKeyDown={blurOnEnter} style={formFieldStyle} />
            </FieldLabel>
          </div>
          <div style={{ flex: 1 }}>
            <FieldLabel label={s.signOffLabel}>
              <input {...field("email_sign_off")} placeholder={s.signOffPlaceholder} onKeyDown={blurOnEnter} style={formFieldStyle} />
            </FieldLabel>
          </div>
        </div>
        <FieldLabel label={s.signatureLabel} hint={s.signatureHint}>
          <textarea {...field("email_signature")} rows={2} placeholder={s.signaturePlaceholder} style={{ ...formFieldStyle, resize: "vertical" }} />
        </FieldLabel>
      </Card>
    </div>
  );
}

function ContactForm({ contact, onDone }: { contact: Contact | null; onDone: (save: Promise<unknown> | null) => void }) {
  const s = useStrings().mail;
  const [name, setName] = useState(contact?.name ?? "");
  const [email, setEmail] = useState(contact?.email ?? "");
  const [phone, setPhone] = useState(contact?.phone ?? "");
  const badEmail = email.trim() !== "" && !isValidEmail(email);
  const badPhone = phone.trim() !== "" && !isValidPhone(phone);
  const save = () => {
    const next = contactToSave(name, email, phone);
    if (!next) return;
    onDone(
      contact
        ? updateContact(contact.name, next.name, next.email, next.phone)
        : addContact(next.name, next.email, next.phone),
    );
  };
  const onEnter = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      save();
    }
  };
  const bad = (wrong: boolean): CSSProperties => (wrong ? { ...formFieldStyle, border: `1px solid ${t.dangerDeep}` } : formFieldStyle);
  const error = (text: string) => <div style={{ fontSize: 11.5, color: t.dangerDeep, marginTop: 4 }}>{text}</div>;
  return (
    <EditForm
      title={contact ? s.editContactTitle : s.addContactTitle}
      saveLabel={contact ? s.saveChanges : s.addContactButton}
      cancelLabel={s.cancel}
      onSave={save}
      onCancel={() => onDone(null)}
      saveDisabled={badEmail || badPhone}
    >
      <FieldLabel label={s.nameLabel} hint={s.nameHint}>
        <input autoFocus value={name} placeholder={s.namePlaceholder} onChange={(e) => setName(e.target.value)} onKeyDown={onEnter} style={formFieldStyle} />
      </FieldLabel>
      <FieldLabel label={s.emailLabel}>
        <input value={email} placeholder={s.emailPlaceholder} onChange={(e) => setEmail(e.target.value)} onKeyDown={onEnter} style={bad(badEmail)} aria-invalid={badEmail} />
        {badEmail && error(s.invalidEmail)}
      </FieldLabel>
      <FieldLabel label={s.phoneLabel} hint={s.phoneHint}>
        <input value={phone} placeholder={s.phonePlaceholder} onChange={(e) => setPhone(e.target.value)} onKeyDown={onEnter} style={bad(badPhone)} aria-invalid={badPhone} />
        {badPhone && error(s.invalidPhone)}
      </FieldLabel>
    </EditForm>
  );
}

function ContactCard({ contact, onEdit, onRemove }: { contact: Contact; onEdit: () => void; onRemove: () => void }) {
  const s = useStrings().mail;
  const [hover, setHover] = useState(false);
  const line: CSSProperties = { fontSize: 12, color: t.textMuted, maxWidth: "100%", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" };
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={s.edit}
      data-contact={contact.name}
      onClick={onEdit}
      onKeyDown={onActivate(onEdit)}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        position: "relative",
        background: t.cardBgSubtle,
        boxShadow: t.shadowSoft,
        borderRadius: 14,
        padding: "16px 16px 14px",
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        gap: 4,
        cursor: "pointer",
        minWidth: 0,
      }}
    >
      <div
        data-testid="contact-avatar"
        data-colour={avatarColour(contact)}
        style={{ width: 46, height: 46, borderRadius: 12, background: avatarColour(contact), color: t.onAccent, fontSize: 15, fontWeight: 700, display: "flex", alignItems: "center", justifyContent: "center" }}
      >
        {initials(contact.name)}
      </div>
      <div style={{ fontSize: 14.5, fontWeight: 600, color: t.textStrong, maxWidth: "100%", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
        {contact.name}
      </div>
      {contact.email && <div style={line}>{contact.email}</div>}
      {contact.phone && <div style={line}>{contact.phone}</div>}
      <div style={{ position: "absolute", top: 8, right: 8, ...hoverFade(hover) }} {...keepInside}>
        <ConfirmButton confirmLabel={s.deleteIt} title={s.deleteIt} onConfirm={onRemove}>
          <Icon name="close" size={12} />
        </ConfirmButton>
      </div>
    </div>
  );
}

export function MailPage({ openPage, settings, onChange }: PageProps) {
  const s = useStrings().mail;
  const language = useLanguage();
  const [query, setQuery] = useState("");
  const { items: contacts, load, editing, formKey, edit, toggleAdd, formDone } = useEditedList(getContacts);

  const shown = filterContacts(contacts, query);

  return (
    <div style={{ maxWidth: 1100 }} data-testid="mail-page">
      <div style={{ display: "flex", alignItems: "flex-start", justifyContent: "space-between", gap: 16 }}>
        <PageHeader sub={s.pageSub}>{s.pageTitle}</PageHeader>
        <Button variant="soft" onClick={toggleAdd}>
          <Icon name="plus" size={15} />
          {s.addContact}
        </Button>
      </div>
      <div style={{ marginBottom: 8 }}>
        <VoiceHelpBox storageKey="mail-voice-tip" onOpenCommands={() => openPage("commands")}>
          {(mode) => (
            <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(260px, 1fr))", gap: 10, marginTop: 12 }}>
              {MAIL_COMMANDS[language]
                .filter((def) => mode === "voice" || def.typedTry !== undefined)
                .map((def) => (
                  <MailCommandCard key={def.command} def={def} mode={mode} />
                ))}
            </div>
          )}
        </VoiceHelpBox>
      </div>
      <SignatureSection settings={settings} onChange={onChange} />
      <div style={{ display: "flex", justifyContent: "flex-end", marginTop: 14 }}>
        <SearchBox value={query} onChange={setQuery} placeholder={s.searchPlaceholder} />
      </div>
      <div style={{ marginTop: 14 }}>
        {editing !== null && <ContactForm key={formKey} contact={editing === "add" ? null : editing} onDone={formDone} />}
        {shown.length === 0 ? (
          <Card>
            <EmptyLine>{contacts.length === 0 ? s.emptyNoContacts : s.noMatches(query)}</EmptyLine>
          </Card>
        ) : (
          <div data-testid="contacts-grid" style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(220px, 1fr))", gap: 14 }}>
            {shown.map((contact, i) => (
              <ContactCard
                key={`${i}:${contact.name}`}
                contact={contact}
                onEdit={() => edit(contact)}
                onRemove={() => void removeContact(contact.name).then(load)}
              />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

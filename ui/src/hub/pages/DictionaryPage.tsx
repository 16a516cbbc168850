// The dictionary page: the corrections applied to dictated text, a correct form and the
// mishearings that become it. Listed, searched by the correct form, added and edited in a form
// at the top, removed with one click.
import { useState, type CSSProperties, type KeyboardEvent } from "react";
import {
  addDictionaryEntry,
  getDictionary,
  Icon,
  removeDictionaryEntry,
  updateDictionaryEntry,
  useStrings,
  type DictionaryEntry,
} from "../../shared";
import { hubTokens as t } from "../../shared/hub";
import {
  Button,
  Card,
  EditForm,
  EmptyLine,
  FieldLabel,
  formFieldStyle,
  HelpExample,
  hoverFade,
  PageHeader,
  QuotedText,
  SearchBox,
  ToneBox,
  VoiceHelpBox,
} from "../widgets";
import { useEditedList } from "../hooks";
import type { PageProps } from "./index";

// The mishearings field: split at every comma, each part trimmed, empty parts dropped.
export function parseMishears(text: string): string[] {
  return text
    .split(",")
    .map((part) => part.trim())
    .filter((part) => part.length > 0);
}

export function filterDictionary(entries: readonly DictionaryEntry[], query: string): DictionaryEntry[] {
  const q = query.trim().toLowerCase();
  return q === "" ? [...entries] : entries.filter((e) => e.correct.toLowerCase().includes(q));
}

function EntryForm({ entry, onDone }: { entry: DictionaryEntry | null; onDone: (save: Promise<unknown> | null) => void }) {
  const s = useStrings().dictionary;
  const [correct, setCorrect] = useState(entry?.correct ?? "");
  const [mishears, setMishears] = useState(entry ? entry.mishears.join(", ") : "");
  const save = () => {
    const word = correct.trim();
    if (word === "") return;
    const heard = parseMishears(mishears);
    onDone(entry ? updateDictionaryEntry(entry.correct, word, heard) : addDictionaryEntry(word, heard));
  };
  const onEnter = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      save();
    }
  };
  return (
    <EditForm
      title={entry ? s.editEntryTitle : s.addEntryTitle}
      saveLabel={entry ? s.saveChanges : s.addEntryButton}
      cancelLabel={s.cancel}
      onSave={save}
      onCancel={() => onDone(null)}
    >
      <FieldLabel label={s.correctSpellingLabel}>
        <input
          autoFocus
          value={correct}
          placeholder={s.correctSpellingPlaceholder}
          onChange={(e) => setCorrect(e.target.value)}
          onKeyDown={onEnter}
          style={formFieldStyle}
        />
      </FieldLabel>
      <FieldLabel label={s.alternateSpellingsLabel}>
        <input
          value={mishears}
          placeholder={s.alternateSpellingsPlaceholder}
          onChange={(e) => setMishears(e.target.value)}
          onKeyDown={onEnter}
          style={formFieldStyle}
        />
      </FieldLabel>
    </EditForm>
  );
}

const headerCell: CSSProperties = { fontSize: 11, fontWeight: 700, textTransform: "uppercase", letterSpacing: "0.04em", color: t.accent };

function EntryRow({ entry, last, onEdit, onRemove }: { entry: DictionaryEntry; last: boolean; onEdit: () => void; onRemove: () => void }) {
  const s = useStrings().dictionary;
  const [hover, setHover] = useState(false);
  const clickable: CSSProperties = { cursor: "pointer", background: "none", border: "none", padding: 0, textAlign: "left", fontFamily: "inherit" };
  return (
    <div
      data-entry={entry.correct}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{ display: "flex", alignItems: "center", gap: 12, padding: "12px 6px", borderBottom: last ? "none" : `1px solid ${t.border}` }}
    >
      <button
        type="button"
        title={s.edit}
        onClick={onEdit}
        style={{ ...clickable, width: 175, flexShrink: 0, fontSize: 14, fontWeight: 600, color: t.textStrong, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}
      >
        {entry.correct}
        {entry.auto && (
          <span title={s.autoLearned} style={{ marginLeft: 6 }}>
            ✨
          </span>
        )}
      </button>
      <button
        type="button"
        title={s.edit}
        data-testid="mishears"
        onClick={onEdit}
        style={{ ...clickable, flex: 1, minWidth: 0, fontSize: 13.5, color: entry.mishears.length ? t.textMuted : t.textFaint, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}
      >
        {entry.mishears.length ? entry.mishears.join(", ") : "—"}
      </button>
      <button
        type="button"
        title={s.remove}
        aria-label={s.remove}
        onClick={onRemove}
        style={{ ...hoverFade(hover), background: "none", border: "none", cursor: "pointer", color: t.textMuted, padding: 4, display: "inline-flex" }}
      >
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}

export function DictionaryPage({ openPage }: PageProps) {
  const s = useStrings().dictionary;
  const [query, setQuery] = useState("");
  const { items: entries, load, editing, formKey, edit, toggleAdd, formDone } = useEditedList(getDictionary);

  const shown = filterDictionary(entries, query);
  const successBright: CSSProperties = { color: t.successBright };

  return (
    <div style={{ maxWidth: 1100 }} data-testid="dictionary-page">
      <div style={{ display: "flex", alignItems: "flex-start", justifyContent: "space-between", gap: 16 }}>
        <PageHeader sub={s.pageSub}>{s.pageTitle}</PageHeader>
        <Button variant="soft" onClick={toggleAdd}>
          <Icon name="plus" size={15} />
          {s.addNewEntry}
        </Button>
      </div>
      <VoiceHelpBox storageKey="dictionary-voice-tip" typed={false} onOpenCommands={() => openPage("commands")}>
        {() => (
          <>
            <HelpExample label={s.addAMishear} text={s.trySayingDictionary} />
            <ToneBox tone="success" title={s.exampleTitle}>
              <div style={{ marginTop: 4 }}>
                {s.teachPrefix} <span style={successBright}>{s.teachMishear}</span> {s.teachMiddle}{" "}
                <span style={successBright}>{s.teachCorrect}</span>
              </div>
              <div style={{ marginTop: 4 }}>
                <QuotedText text={s.youSayExample} color={t.successBright} />
              </div>
              <div>
                <QuotedText text={s.kobuWritesExample} color={t.successBright} />
              </div>
            </ToneBox>
          </>
        )}
      </VoiceHelpBox>
      <div style={{ display: "flex", justifyContent: "flex-end", marginTop: 14 }}>
        <SearchBox value={query} onChange={setQuery} placeholder={s.searchPlaceholder} />
      </div>
      <div style={{ marginTop: 14 }}>
        {editing !== null && <EntryForm key={formKey} entry={editing === "add" ? null : editing} onDone={formDone} />}
        {shown.length === 0 ? (
          <Card>
            <EmptyLine>{entries.length === 0 ? s.emptyNoWords : s.noMatches(query)}</EmptyLine>
          </Card>
        ) : (
          <Card pad={8}>
            <div style={{ display: "flex", gap: 12, padding: "8px 6px 6px" }}>
              <div style={{ ...headerCell, width: 175, flexShrink: 0 }}>{s.correctSpellingHeader}</div>
              <div style={headerCell}>{s.kobuMayHearHeader}</div>
            </div>
            {shown.map((entry, i) => (
              <EntryRow
                key={`${i}:${entry.correct}`}
                entry={entry}
                last={i === shown.length - 1}
                onEdit={() => edit(entry)}
                onRemove={() => void removeDictionaryEntry(entry.correct).then(load)}
              />
            ))}
          </Card>
        )}
      </div>
    </div>
  );
}

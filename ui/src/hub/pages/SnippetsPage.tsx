// The snippets page: trigger phrases that expand into longer text, shown as cards flowing in
// columns, searched by trigger and expansion, added and edited in a form at the top.
import { useState, type KeyboardEvent } from "react";
import { addSnippet, fontStacks, getSnippets, Icon, removeSnippet, updateSnippet, useStrings, type Snippet } from "../../shared";
import { hubTokens as t } from "../../shared/hub";
import {
  Button,
  Card,
  ConfirmButton,
  EditForm,
  EmptyLine,
  FieldLabel,
  formFieldStyle,
  HelpExample,
  hoverFade,
  keepInside,
  PageHeader,
  QuotedText,
  SearchBox,
  ToneBox,
  VoiceHelpBox,
} from "../widgets";
import { useEditedList } from "../hooks";
import type { PageProps } from "./index";

export const SNIPPET_CARD_LINES = 5;

export function filterSnippets(snippets: readonly Snippet[], query: string): Snippet[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...snippets];
  return snippets.filter((x) => x.trigger.toLowerCase().includes(q) || x.expansion.toLowerCase().includes(q));
}

// What a form sends: both fields trimmed; nothing when either is empty.
export function snippetToSave(trigger: string, expansion: string): Snippet | null {
  const tr = trigger.trim();
  const ex = expansion.trim();
  return tr === "" || ex === "" ? null : { trigger: tr, expansion: ex };
}

function SnippetForm({ snippet, onDone }: { snippet: Snippet | null; onDone: (save: Promise<unknown> | null) => void }) {
  const s = useStrings().snippets;
  const [trigger, setTrigger] = useState(snippet?.trigger ?? "");
  const [expansion, setExpansion] = useState(snippet?.expansion ?? "");
  const save = () => {
    const next = snippetToSave(trigger, expansion);
    if (!next) return;
    onDone(snippet ? updateSnippet(snippet.trigger, next.trigger, next.expansion) : addSnippet(next.trigger, next.expansion));
  };
  const onTriggerKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      save();
    }
  };
  // Plain Enter makes a new line; Control-Enter (or the Super key's) saves.
  const onAreaKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      save();
    }
  };
  return (
    <EditForm
      title={snippet ? s.editSnippetTitle : s.addSnippetTitle}
      saveLabel={snippet ? s.saveChanges : s.addSnippetButton}
      cancelLabel={s.cancel}
      onSave={save}
      onCancel={() => onDone(null)}
    >
      <FieldLabel label={s.triggerPhraseFieldLabel} hint={s.triggerPhraseHint}>
        <input
          autoFocus
          value={trigger}
          placeholder={s.triggerPhrasePlaceholder}
          onChange={(e) => setTrigger(e.target.value)}
          onKeyDown={onTriggerKey}
          style={formFieldStyle}
        />
      </FieldLabel>
      <FieldLabel label={s.expansionFieldLabel} hint={s.expansionHint}>
        <textarea
          rows={3}
          value={expansion}
          placeholder={s.expansionPlaceholder}
          onChange={(e) => setExpansion(e.target.value)}
          onKeyDown={onAreaKey}
          style={{ ...formFieldStyle, resize: "vertical", lineHeight: 1.45 }}
        />
      </FieldLabel>
      <div style={{ fontSize: 11.5, color: t.textFaint, marginTop: 8 }}>{s.saveHint}</div>
    </EditForm>
  );
}

function SnippetCard({ snippet, onEdit, onRemove }: { snippet: Snippet; onEdit: () => void; onRemove: () => void }) {
  const s = useStrings().snippets;
  const [hover, setHover] = useState(false);
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={s.edit}
      data-snippet={snippet.trigger}
      onClick={onEdit}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onEdit();
        }
      }}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        position: "relative",
        breakInside: "avoid",
        background: t.cardBgSubtle,
        borderRadius: 12,
        padding: "14px 14px 12px",
        marginBottom: 12,
        cursor: "pointer",
      }}
    >
      <div style={{ fontFamily: fontStacks.mono, fontSize: 14, fontWeight: 700, color: t.accentBright, paddingRight: 30, overflowWrap: "anywhere" }}>
        "{snippet.trigger}"
      </div>
      <div
        data-testid="snippet-expansion"
        style={{
          marginTop: 6,
          fontSize: 13,
          lineHeight: 1.45,
          color: t.textMuted,
          whiteSpace: "pre-wrap",
          overflowWrap: "anywhere",
          display: "-webkit-box",
          WebkitLineClamp: SNIPPET_CARD_LINES,
          WebkitBoxOrient: "vertical",
          overflow: "hidden",
        }}
      >
        {snippet.expansion}
      </div>
      <div style={{ position: "absolute", top: 8, right: 8, ...hoverFade(hover) }} {...keepInside}>
        <ConfirmButton confirmLabel={s.deleteIt} title={s.deleteIt} onConfirm={onRemove}>
          <Icon name="close" size={12} />
        </ConfirmButton>
      </div>
    </div>
  );
}

export function SnippetsPage({ openPage }: PageProps) {
  const s = useStrings().snippets;
  const [query, setQuery] = useState("");
  const { items: snippets, load, editing, formKey, edit, toggleAdd, formDone } = useEditedList(getSnippets);

  const shown = filterSnippets(snippets, query);

  return (
    <div style={{ maxWidth: 1100 }} data-testid="snippets-page">
      <div style={{ display: "flex", alignItems: "flex-start", justifyContent: "space-between", gap: 16 }}>
        <PageHeader sub={s.pageSub}>{s.pageTitle}</PageHeader>
        <Button variant="soft" onClick={toggleAdd}>
          <Icon name="plus" size={15} />
          {s.addSnippet}
        </Button>
      </div>
      <VoiceHelpBox storageKey="snippets-voice-tip" onOpenCommands={() => openPage("commands")}>
        {(mode) => (
          <>
            {mode === "voice" ? (
              <HelpExample label={s.saveASnippet} text={s.trySayingSnippet} />
            ) : (
              <HelpExample label={s.useASavedSnippet} text={s.tryTypingSnippet} />
            )}
            <ToneBox tone="success" title={s.exampleTitle}>
              <div style={{ marginTop: 4 }}>
                <b>{s.triggerPhraseLabel}</b> {s.exampleTrigger}
              </div>
              <div>
                <b>{s.expansionTitle}</b> {s.exampleExpansion}
              </div>
              <div style={{ marginTop: 4 }}>
                <QuotedText text={s.youSayExample} color={t.successBright} />
              </div>
              <div>
                <QuotedText text={s.kobuWritesExample} color={t.successBright} />
              </div>
            </ToneBox>
            <ToneBox tone="caution" title={s.tipTitle}>
              <div style={{ marginTop: 4 }}>
                {s.tipPrefix} <b>{s.tipBoldGood}</b> {s.tipMiddle} <b>{s.tipBoldBad}</b>
              </div>
            </ToneBox>
          </>
        )}
      </VoiceHelpBox>
      <div style={{ display: "flex", justifyContent: "flex-end", marginTop: 14 }}>
        <SearchBox value={query} onChange={setQuery} placeholder={s.searchPlaceholder} />
      </div>
      <div style={{ marginTop: 14 }}>
        {editing !== null && <SnippetForm key={formKey} snippet={editing === "add" ? null : editing} onDone={formDone} />}
        {shown.length === 0 ? (
          <Card>
            <EmptyLine>{snippets.length === 0 ? s.emptyNoSnippets : s.noMatches(query)}</EmptyLine>
          </Card>
        ) : (
          <div data-testid="snippets-wall" style={{ columnWidth: 260, columnGap: 16 }}>
            {shown.map((snippet, i) => (
              <SnippetCard
                key={`${i}:${snippet.trigger}`}
                snippet={snippet}
                onEdit={() => edit(snippet)}
                onRemove={() => void removeSnippet(snippet.trigger).then(load)}
              />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

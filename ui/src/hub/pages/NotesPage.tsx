// The notes page: a searchable, tag-filtered wall of note cards and a full-page editor that
// saves as the user types or dictates into it. The editor saves each field 700 ms after its
// last change and whatever is still unsaved when it closes; a change the core did not take
// (the note was removed meanwhile, or the call failed) keeps its text with an unsaved mark and
// goes again with the next change.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import {
  addNote,
  fontStacks,
  getNotes,
  Icon,
  removeNote,
  setNoteTag,
  setNoteTitle,
  updateNote,
  useLanguage,
  useStrings,
  type Language,
  type Note,
  useCopyMark,
} from "../../shared";
import { hubTokens as t } from "../../shared/hub";
import {
  Button,
  ConfirmButton,
  copyText,
  HelpExample,
  hoverFade,
  keepInside,
  PageHeader,
  SearchBox,
  VoiceHelpBox,
} from "../widgets";
import { useLive } from "../hooks";
import type { PageProps } from "./index";

export const AUTOSAVE_DELAY_MS = 700;
export const LIST_REFRESH_MS = 8000;
export const EDITOR_MIN_HEIGHT = 420;
const EDITOR_MEASURE_MS = 2000;

export interface TagColour {
  bg: string;
  border: string;
  text: string;
}

export const TAG_COLOURS: readonly TagColour[] = [
  { bg: t.tipSoft, border: t.tipSoftBorder, text: t.tipDeep },
  { bg: t.successSoft, border: t.successSoftBorder, text: t.successDeep },
  { bg: t.cautionSoft, border: t.cautionSoftBorder, text: t.cautionDeep },
  { bg: t.dangerSoft, border: t.dangerSoftBorder, text: t.dangerDeep },
  { bg: t.purpleSoft, border: t.purpleSoftBorder, text: t.purpleDeep },
  { bg: t.pinkSoft, border: t.pinkSoftBorder, text: t.pinkDeep },
  { bg: t.greenSoft, border: t.greenSoftBorder, text: t.greenDeep },
  { bg: t.orangeSoft, border: t.orangeSoftBorder, text: t.orangeDeep },
];

const colourAt = (i: number): TagColour => TAG_COLOURS[i % TAG_COLOURS.length]!;

// The distinct tags of all notes in plain code-unit order, each with its colour number.
export function tagColourMap(notes: readonly Note[]): Map<string, number> {
  const tags = [...new Set(notes.map((n) => n.tag).filter((tag): tag is string => typeof tag === "string" && tag.length > 0))];
  tags.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return new Map(tags.map((tag, i) => [tag, i % TAG_COLOURS.length]));
}

export function filterNotes(notes: readonly Note[], query: string, tag: string): Note[] {
  const q = query.trim().toLowerCase();
  return notes.filter(
    (n) =>
      (tag === "" || n.tag === tag) &&
      (q === "" || n.title.toLowerCase().includes(q) || n.text.toLowerCase().includes(q)),
  );
}

export const newestFirst = (notes: readonly Note[]): Note[] => [...notes].sort((a, b) => b.updated_ts - a.updated_ts);

export function wordCount(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

export function noteDate(updatedTs: number, language: Language): string {
  return new Intl.DateTimeFormat(language === "spanish" ? "es" : "en-US", { month: "short", day: "numeric" }).format(
    new Date(updatedTs * 1000),
  );
}

export type SaveState = "saved" | "saving" | "unsaved";

// One field of the open note. A change different from the last saved value starts the 700 ms
// timer (a newer change restarts it); the value becomes the last saved one only when the core
// answers that it took it. A refused save leaves the field unsaved until the next change.
export class FieldAutosave {
  private saved: string;
  private typed: string;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private inFlight = 0;
  private failed = false;
  private closed = false;

  constructor(
    initial: string,
    private readonly save: (value: string) => Promise<boolean>,
    private readonly onState: () => void,
    private readonly delayMs: number = AUTOSAVE_DELAY_MS,
  ) {
    this.saved = initial;
    this.typed = initial;
  }

  get state(): SaveState {
    if (this.typed === this.saved) return "saved";
    if (this.timer !== null || this.inFlight > 0) return "saving";
    return this.failed ? "unsaved" : "saving";
  }

  get dirty(): boolean {
    return this.typed !== this.saved;
  }

  change(value: string): void {
    if (this.closed) return;
    this.typed = value;
    this.stopTimer();
    if (value !== this.saved) {
      this.timer = setTimeout(() => {
        this.timer = null;
        void this.send(this.typed);
      }, this.delayMs);
    }
    this.onState();
  }

  // The editor closes: a value not yet saved goes at once. Later changes are ignored.
  flush(): Promise<void> {
    if (this.closed) return Promise.resolve();
    this.closed = true;
    this.stopTimer();
    return this.typed !== this.saved ? this.send(this.typed) : Promise.resolve();
  }

  // The note is gone on purpose (removed from the editor): nothing more is sent.
  discard(): void {
    this.closed = true;
    this.stopTimer();
  }

  private send(value: string): Promise<void> {
    this.inFlight += 1;
    return this.save(value).then((ok) => {
      this.inFlight -= 1;
      if (ok) {
        this.saved = value;
        this.failed = false;
      } else {
        this.failed = true;
      }
      if (this.closed) return;
      // Typed back to an older text while this save was on its way: that text goes in turn.
      if (ok && this.timer === null && this.inFlight === 0 && this.typed !== this.saved) this.change(this.typed);
      else this.onState();
    });
  }

  private stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

const tagArg = (typed: string): string | null => (typed.trim() === "" ? null : typed.trim());

function TagPill({ tag, colour }: { tag: string; colour: TagColour }) {
  return (
    <span
      data-testid="note-tag"
      style={{
        fontSize: 11,
        fontWeight: 600,
        padding: "2px 8px",
        borderRadius: 999,
        background: colour.bg,
        border: `1px solid ${colour.border}`,
        color: colour.text,
        whiteSpace: "nowrap",
        overflow: "hidden",
        textOverflow: "ellipsis",
        maxWidth: 140,
      }}
    >
      {tag}
    </span>
  );
}

const smallControl: CSSProperties = {
  display: "inline-flex",
  alignItems: "center",
  justifyContent: "center",
  width: 28,
  height: 28,
  borderRadius: 8,
  border: `1px solid ${t.borderStrong}`,
  background: t.raised,
  color: t.textMuted,
  cursor: "pointer",
  padding: 0,
};

const onActivate = (action: () => void) => (e: KeyboardEvent<HTMLElement>) => {
  if (e.target !== e.currentTarget) return;
  if (e.key === "Enter" || e.key === " ") {
    e.preventDefault();
    action();
  }
};

function NoteCard({
  note,
  colours,
  onOpen,
  onRemove,
}: {
  note: Note;
  colours: Map<string, number>;
  onOpen: () => void;
  onRemove: () => void;
}) {
  const s = useStrings().notes;
  const language = useLanguage();
  const [hover, setHover] = useState(false);
  const faint: CSSProperties = { color: t.textFaint };
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={s.openNoteAria}
      data-note-id={note.id}
      onClick={onOpen}
      onKeyDown={onActivate(onOpen)}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        position: "relative",
        breakInside: "avoid",
        marginBottom: 12,
        background: t.cardBgSubtle,
        boxShadow: t.shadowSoft,
        borderRadius: 14,
        padding: "14px 16px 12px",
        cursor: "pointer",
      }}
    >
      <div
        data-testid="note-title"
        style={{ fontWeight: 700, fontSize: 14, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis", paddingRight: 64, color: t.textStrong, ...(note.title ? {} : faint) }}
      >
        {note.title || s.untitled}
      </div>
      <div
        data-testid="note-text"
        style={{
          marginTop: 6,
          fontSize: 13,
          lineHeight: 1.5,
          whiteSpace: "pre-wrap",
          overflowWrap: "anywhere",
          display: "-webkit-box",
          WebkitLineClamp: 2,
          WebkitBoxOrient: "vertical",
          overflow: "hidden",
          color: t.textMuted,
          ...(note.text ? {} : faint),
        }}
      >
        {note.text || s.emptyNote}
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 8, marginTop: 10, fontSize: 11.5, color: t.textFaint }}>
        <span>{noteDate(note.updated_ts, language)}</span>
        {note.tag && <TagPill tag={note.tag} colour={colourAt(colours.get(note.tag) ?? 0)} />}
      </div>
      <div style={{ position: "absolute", top: 8, right: 8, display: "flex", gap: 4, ...hoverFade(hover) }} {...keepInside}>
        <button type="button" title={s.copy} aria-label={s.copy} style={smallControl} onClick={() => void copyText(note.text)}>
          <Icon name="copy" size={14} />
        </button>
        <ConfirmButton confirmLabel={s.deleteIt} title={s.deleteIt} onConfirm={onRemove}>
          <Icon name="close" size={12} />
        </ConfirmButton>
      </div>
    </div>
  );
}

function AddTile({ onAdd }: { onAdd: () => void }) {
  const s = useStrings().notes;
  const [hover, setHover] = useState(false);
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={s.addNewNoteAria}
      data-testid="add-note-tile"
      onClick={onAdd}
      onKeyDown={onActivate(onAdd)}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        breakInside: "avoid",
        marginBottom: 12,
        minHeight: 92,
        borderRadius: 14,
        border: `1.5px dashed ${hover ? t.accent : t.borderStrong}`,
        color: hover ? t.accent : t.textMuted,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        gap: 8,
        fontSize: 13.5,
        fontWeight: 600,
        cursor: "pointer",
        transition: "border-color 120ms, color 120ms",
      }}
    >
      <Icon name="plus" size={16} />
      {s.newNote}
    </div>
  );
}

interface Savers {
  title: FieldAutosave;
  text: FieldAutosave;
  tag: FieldAutosave;
}

export function NoteEditor({
  note,
  colours,
  onClose,
  onRemoved,
}: {
  note: Note;
  colours: Map<string, number>;
  // The editor closed with its last saves on their way.
  onClose: (saved: Promise<unknown>) => void;
  // The note was removed from the editor.
  onRemoved: (removed: Promise<unknown>) => void;
}) {
  const s = useStrings().notes;
  const [title, setTitle] = useState(note.title);
  const [text, setText] = useState(note.text);
  const [tag, setTag] = useState(note.tag ?? "");
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const savers = useRef<Savers | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const [minHeight, setMinHeight] = useState(EDITOR_MIN_HEIGHT);
  const [copied, markCopied] = useCopyMark();

  // Made on mount (and again if mounted twice), flushed when the editor goes for any reason.
  useEffect(() => {
    const id = note.id;
    const made: Savers = {
      title: new FieldAutosave(note.title, (v) => setNoteTitle(id, v), redraw),
      text: new FieldAutosave(note.text, (v) => updateNote(id, v), redraw),
      tag: new FieldAutosave(note.tag ?? "", (v) => setNoteTag(id, tagArg(v)), redraw),
    };
    savers.current = made;
    return () => {
      void made.title.flush();
      void made.text.flush();
      void made.tag.flush();
    };
    // One note per mount: the page mounts the editor anew for another note.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);

  useEffect(() => {
    const measure = () => {
      const el = area.current;
      if (!el) return;
      setMinHeight(Math.max(EDITOR_MIN_HEIGHT, window.innerHeight - el.getBoundingClientRect().top - 36));
    };
    measure();
    window.addEventListener("resize", measure);
    const timer = window.setInterval(measure, EDITOR_MEASURE_MS);
    return () => {
      window.removeEventListener("resize", measure);
      window.clearInterval(timer);
    };
  }, []);

  const flushAll = (): Promise<unknown> => {
    const all = savers.current;
    if (!all) return Promise.resolve();
    return Promise.all([all.title.flush(), all.text.flush(), all.tag.flush()]);
  };
  const discardAll = () => {
    const all = savers.current;
    all?.title.discard();
    all?.text.discard();
    all?.tag.discard();
  };

  const back = () => {
    if (title.trim() === "" && text.trim() === "") {
      discardAll();
      onRemoved(removeNote(note.id));
    } else {
      onClose(flushAll());
    }
  };

  const remove = () => {
    discardAll();
    onRemoved(removeNote(note.id));
  };

  const state: SaveState = savers.current?.text.state ?? "saved";
  const trimmedTag = tag.trim();
  const tagColour = trimmedTag === "" ? null : colourAt(colours.get(trimmedTag) ?? colours.size);
  const dot = <span style={{ color: t.textFaint }}>·</span>;

  return (
    <div data-testid="note-editor">
      <div style={{ display: "flex", alignItems: "center", gap: 10, marginBottom: 14, fontSize: 13 }}>
        <button
          type="button"
          onClick={back}
          style={{ display: "inline-flex", alignItems: "center", gap: 6, background: "none", border: "none", padding: 0, cursor: "pointer", color: t.textBody, fontSize: 13, fontWeight: 600, fontFamily: fontStacks.apple }}
        >
          <Icon name="chevronDown" size={14} style={{ transform: "rotate(90deg)" }} />
          {s.backToNotes}
        </button>
        {dot}
        <span data-testid="word-count" style={{ color: t.textMuted }}>
          {s.wordsCount(wordCount(text))}
        </span>
        {dot}
        <span
          data-testid="save-state"
          data-state={state}
          style={{ color: state === "saved" ? t.textFaint : state === "saving" ? t.accent : t.dangerDeep, fontWeight: state === "unsaved" ? 600 : 400 }}
        >
          {state === "saved" ? s.saved : state === "saving" ? s.saving : s.unsaved}
        </span>
        <div style={{ flex: 1 }} />
        <Button
          variant="ghost"
          size="sm"
          disabled={text === ""}
          onClick={() => {
            void copyText(text).then((ok) => {
              if (ok) markCopied();
            });
          }}
        >
          <Icon name={copied ? "check" : "copy"} size={14} />
          {copied ? s.copied : s.copy}
        </Button>
        <ConfirmButton confirmLabel={s.deleteIt} onConfirm={remove}>
          <Icon name="close" size={12} />
          {s.delete}
        </ConfirmButton>
      </div>
      <div style={{ background: t.cardBgSubtle, boxShadow: t.shadowSoft, borderRadius: 16, padding: "20px 24px" }}>
        <input
          aria-label={s.titlePlaceholder}
          placeholder={s.titlePlaceholder}
          value={title}
          onChange={(e) => {
            setTitle(e.target.value);
            savers.current?.title.change(e.target.value);
          }}
          style={{ width: "100%", border: "none", outline: "none", background: "transparent", color: t.textStrong, fontSize: 19, fontWeight: 600, fontFamily: fontStacks.apple, padding: 0 }}
        />
        <div style={{ display: "flex", alignItems: "center", gap: 6, marginTop: 10 }}>
          <input
            aria-label={s.tagPlaceholder}
            placeholder={s.tagPlaceholder}
            value={tag}
            onChange={(e) => {
              setTag(e.target.value);
              savers.current?.tag.change(e.target.value);
            }}
            style={{
              minWidth: 110,
              width: Math.max(110, tag.length * 8 + 28),
              borderRadius: 999,
              padding: "3px 10px",
              fontSize: 12,
              fontWeight: 600,
              outline: "none",
              fontFamily: fontStacks.apple,
              background: tagColour ? tagColour.bg : "transparent",
              border: `1px solid ${tagColour ? tagColour.border : t.borderStrong}`,
              color: tagColour ? tagColour.text : t.textMuted,
            }}
          />
          {trimmedTag !== "" && (
            <button
              type="button"
              title={s.ariaRemoveTag}
              aria-label={s.ariaRemoveTag}
              onClick={() => {
                setTag("");
                savers.current?.tag.change("");
              }}
              style={{ ...smallControl, width: 22, height: 22, borderRadius: 999 }}
            >
              <Icon name="close" size={11} />
            </button>
          )}
        </div>
        <textarea
          ref={area}
          aria-label={s.startDictatingPlaceholder}
          placeholder={s.startDictatingPlaceholder}
          spellCheck={false}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            savers.current?.text.change(e.target.value);
          }}
          style={{
            display: "block",
            width: "100%",
            minHeight,
            marginTop: 16,
            border: "none",
            outline: "none",
            background: "transparent",
            color: t.textBody,
            fontSize: 15,
            lineHeight: 1.6,
            fontFamily: fontStacks.apple,
            resize: "vertical",
            padding: 0,
          }}
        />
      </div>
    </div>
  );
}

export function NotesPage({ openPage }: PageProps) {
  const s = useStrings().notes;
  const [notes, setNotes] = useState<Note[] | null>(null);
  const [open, setOpen] = useState<Note | null>(null);
  const [query, setQuery] = useState("");
  const [tag, setTag] = useState("");
  const [filterOpen, setFilterOpen] = useState(false);

  // The list is read on mount, when a note opens or closes, and every 8 s while no note is
  // open; each read restarts the 8 s.
  const live = useLive();
  const openRef = useRef<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const readRef = useRef<() => void>(() => {});
  readRef.current = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    void getNotes().then((list) => {
      if (live.current) setNotes(Array.isArray(list) ? list : []);
    });
    if (openRef.current === null) timer.current = setTimeout(() => readRef.current(), LIST_REFRESH_MS);
  };
  const read = useCallback(() => readRef.current(), []);

  useEffect(() => {
    read();
    return () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    };
  }, [read]);

  const openNote = (note: Note) => {
    openRef.current = note.id;
    setOpen(note);
    read();
  };

  const create = () => {
    void addNote("").then((note) => {
      if (!live.current || !note) return;
      setNotes((list) => [note, ...(list ?? []).filter((n) => n.id !== note.id)]);
      openNote(note);
    });
  };

  const dropNote = (id: number) => setNotes((list) => (list ? list.filter((n) => n.id !== id) : list));

  const closeEditor = (after: Promise<unknown>, removedId: number | null) => {
    openRef.current = null;
    setOpen(null);
    if (removedId !== null) dropNote(removedId);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    void after.then(() => {
      if (live.current && openRef.current === null) read();
    });
  };

  const colours = useMemo(() => tagColourMap(notes ?? []), [notes]);
  const tags = useMemo(() => [...colours.keys()], [colours]);
  const shown = useMemo(() => newestFirst(filterNotes(notes ?? [], query, tag)), [notes, query, tag]);
  const filterTinted = filterOpen || tag !== "";

  return (
    <div style={{ maxWidth: 1100 }} data-testid="notes-page">
      <div style={{ display: "flex", alignItems: "flex-start", justifyContent: "space-between", gap: 16 }}>
        <PageHeader sub={s.pageSub}>{s.pageTitle}</PageHeader>
        <Button variant="soft" onClick={create}>
          <Icon name="plus" size={15} />
          {s.newNote}
        </Button>
      </div>
      {open ? (
        <NoteEditor
          key={open.id}
          note={open}
          colours={colours}
          onClose={(saved) => closeEditor(saved, null)}
          onRemoved={(removed) => closeEditor(removed, open.id)}
        />
      ) : (
        <>
          <VoiceHelpBox storageKey="notes-voice-tip" onOpenCommands={() => openPage("commands")}>
            {(mode) => (
              <>
                <HelpExample label={s.createANote} text={mode === "voice" ? s.trySayingNewNote : s.tryTypingNewNote} />
                <HelpExample label={s.openYourNotes} text={mode === "voice" ? s.trySayingOpenNotes : s.tryTypingOpenNotes} />
              </>
            )}
          </VoiceHelpBox>
          <div style={{ display: "flex", justifyContent: "flex-end", alignItems: "center", gap: 8, marginTop: 14 }}>
            <SearchBox value={query} onChange={setQuery} placeholder={s.searchPlaceholder} />
            <button
              type="button"
              title={s.filter}
              aria-label={s.filter}
              aria-expanded={filterOpen}
              data-testid="notes-filter-button"
              onClick={() => setFilterOpen((was) => !was)}
              style={{
                position: "relative",
                width: 34,
                height: 34,
                borderRadius: 9,
                border: `1px solid ${filterTinted ? t.accentSoftBorder : t.borderStrong}`,
                background: filterTinted ? t.accentSoft : t.raised,
                color: filterTinted ? t.accent : t.textMuted,
                display: "inline-flex",
                alignItems: "center",
                justifyContent: "center",
                cursor: "pointer",
              }}
            >
              <Icon name="filter" size={15} />
              {tag !== "" && (
                <span
                  style={{ position: "absolute", top: -5, right: -5, minWidth: 15, height: 15, borderRadius: 999, background: t.accent, color: t.onAccent, fontSize: 10, fontWeight: 700, lineHeight: "15px", textAlign: "center" }}
                >
                  1
                </span>
              )}
            </button>
          </div>
          <div
            data-testid="notes-filter-row"
            aria-hidden={!filterOpen}
            style={{ overflow: "hidden", maxHeight: filterOpen ? 56 : 0, transition: "max-height 240ms ease" }}
          >
            <div style={{ display: "flex", justifyContent: "flex-end", alignItems: "center", gap: 12, paddingTop: 10 }}>
              <select
                aria-label={s.filter}
                value={tag}
                onChange={(e) => setTag(e.target.value)}
                tabIndex={filterOpen ? 0 : -1}
                style={{ background: t.raised, color: t.textBody, border: `1px solid ${t.borderStrong}`, borderRadius: 9, padding: "6px 10px", fontSize: 13, fontFamily: fontStacks.apple }}
              >
                <option value="">{s.anyTag}</option>
                {tags.map((name) => (
                  <option key={name} value={name}>
                    {name}
                  </option>
                ))}
              </select>
              {tag !== "" && (
                <button
                  type="button"
                  onClick={() => setTag("")}
                  style={{ background: "none", border: "none", padding: 0, color: t.textMuted, textDecoration: "underline", cursor: "pointer", fontSize: 12.5, fontFamily: fontStacks.apple }}
                >
                  {s.clearFilters}
                </button>
              )}
            </div>
          </div>
          {notes !== null && (
            <div style={{ marginTop: 16 }}>
              {notes.length > 0 && shown.length === 0 && (
                <div data-testid="empty-state" style={{ textAlign: "center", color: t.textFaint, fontSize: 13.5, padding: "18px 0 24px" }}>
                  {query.trim() !== "" ? s.noMatchesQuery(query) : s.noMatchesFilter}
                </div>
              )}
              <div data-testid="notes-wall" style={{ columnWidth: 260, columnGap: 16 }}>
                {shown.map((note) => (
                  <NoteCard
                    key={note.id}
                    note={note}
                    colours={colours}
                    onOpen={() => openNote(note)}
                    onRemove={() => {
                      dropNote(note.id);
                      void removeNote(note.id);
                    }}
                  />
                ))}
                <AddTile onAdd={create} />
              </div>
            </div>
          )}
        </>
      )}
    </div>
  );
}

// The reference of every voice command, in the UI language: the groups with their rows, the
// "How It Works" introduction, a search over all command texts and the typed filter. The
// content is data of this page (commandReference.json: both languages, and per row the command
// the core's grammar gives for its example, which a test holds it to); it calls no command.
import { useState, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";
import { fontStacks, Icon, ICONS, useLanguage, type IconName, type Language } from "../../shared";
import { hubTokens as t } from "../../shared/hub";
import { useCollapsed } from "../hooks";
import { Card, Collapsible, PageHeader } from "../widgets";
import type { PageProps } from "./index";
import reference from "./commandReference.json";

export interface CommandEntry {
  icon: IconName;
  trigger: string;
  // What the grammar makes of the trigger's phrases; read by the reference's phrase test only.
  command: string;
  purpose: string;
  usageNote?: string;
  example?: string;
  options?: string[];
  note?: string;
  typedNote?: string;
  alsoTyped?: boolean;
  typed?: boolean;
  typedOnly?: boolean;
  groupLabel?: string;
}

export interface CommandGroup {
  id: string;
  title: string;
  description?: string;
  footnote?: string;
  commands: CommandEntry[];
}

export interface HowItWorksStep {
  icon: IconName;
  title: string;
  detail: string;
  note?: string;
}

// An icon name the set does not have shows as the commands icon rather than breaking the page.
const iconOf = (name: string): IconName => (name in ICONS ? (name as IconName) : "commands");

function asGroups(raw: ReadonlyArray<Omit<CommandGroup, "commands"> & { commands: ReadonlyArray<Omit<CommandEntry, "icon"> & { icon: string }> }>): CommandGroup[] {
  return raw.map((g) => ({ ...g, commands: g.commands.map((c) => ({ ...c, icon: iconOf(c.icon) })) }));
}

export const COMMAND_GROUPS: Readonly<Record<Language, CommandGroup[]>> = {
  english: asGroups(reference.english.groups),
  spanish: asGroups(reference.spanish.groups),
};

export const HOW_IT_WORKS: Readonly<Record<Language, HowItWorksStep[]>> = {
  english: reference.english.howItWorks.map((s) => ({ ...s, icon: iconOf(s.icon) })),
  spanish: reference.spanish.howItWorks.map((s) => ({ ...s, icon: iconOf(s.icon) })),
};

export const GROUP_COLOURS: Readonly<Record<string, string>> = {
  everyday: "#4C8DF5",
  "history-tags": "#4FAF6D",
  "tasks-reminders": "#D98A2B",
  notes: "#D65D8A",
  documents: "#A9784E",
  recordings: "#C24B4B",
  "dictionary-snippets": "#3FAE8F",
  mail: "#8B7EF0",
  whatsapp: "#2FBF71",
  models: "#8A8F98",
  "spoken-formatting": "#5AA6C7",
};
const HOW_IT_WORKS_COLOUR = "#4FA9E8";

export const groupColour = (id: string): string => GROUP_COLOURS[id] ?? (GROUP_COLOURS.everyday as string);

export const COMMANDS_TEXT = {
  english: {
    pageTitle: "Commands",
    pageSub: "Say “Kobu” with a command to control dictation, create items, open cards, and more.",
    example: "Example",
    options: "Options",
    alsoTyped: "Also typed",
    typedOnly: "Typed only",
    searchPlaceholder: "Search commands",
    clearSearch: "Clear search",
    typedFilter: "Typed commands",
    howItWorks: "How It Works",
    noResults: (query: string) => `No commands found for “${query}”`,
    noMatch: "No commands match",
    cloudCard: "Cloud actions have their own page — see Kobu Cloud in the sidebar.",
  },
  spanish: {
    pageTitle: "Comandos",
    pageSub: "Di “Kobu” seguido de un comando para controlar el dictado, crear elementos, abrir tarjetas y mucho más.",
    example: "Ejemplo",
    options: "Opciones",
    alsoTyped: "También escrito",
    typedOnly: "Solo escrito",
    searchPlaceholder: "Buscar comandos",
    clearSearch: "Borrar búsqueda",
    typedFilter: "Comandos escritos",
    howItWorks: "Cómo funciona",
    noResults: (query: string) => `Sin resultados para “${query}”`,
    noMatch: "Ningún comando coincide",
    cloudCard: "Las acciones en la nube tienen su propia página. Consulta Kobu Nube en la barra lateral.",
  },
} as const;

// The search text as the page compares it.
export const searchKey = (input: string): string => input.trim().toLowerCase();

function searchableText(c: CommandEntry): string {
  const parts = [c.trigger, c.purpose, c.usageNote, c.example, c.note, c.typedNote, c.options?.join(" · ")];
  return parts.filter((p): p is string => typeof p === "string" && p.length > 0).join(" \n ").toLowerCase();
}

// The groups left by a search (q already trimmed and lower-cased) and the typed filter: a group
// whose title or description matches keeps every row; otherwise a row stays when one of its
// texts matches. The typed filter then keeps only rows that also work typed. Empty groups go.
export function filterGroups(groups: ReadonlyArray<CommandGroup>, q: string, typedFilter: boolean): CommandGroup[] {
  const out: CommandGroup[] = [];
  for (const g of groups) {
    let commands = g.commands;
    if (q) {
      const groupMatches = g.title.toLowerCase().includes(q) || (g.description ?? "").toLowerCase().includes(q);
      if (!groupMatches) commands = commands.filter((c) => searchableText(c).includes(q));
    }
    if (typedFilter) commands = commands.filter((c) => c.alsoTyped === true || c.typedOnly === true);
    if (commands.length > 0) out.push({ ...g, commands });
  }
  return out;
}

export const cloudCardShown = (q: string): boolean => !q || q.includes("cloud") || q.includes("nube");

// The first place the text contains q (compared in lower case) is marked; the rest stays text.
// Built from React nodes, so nothing in the text is ever read as markup.
export function highlight(text: string, q: string): ReactNode {
  if (!q) return text;
  const at = text.toLowerCase().indexOf(q);
  if (at < 0) return text;
  return (
    <>
      {text.slice(0, at)}
      <mark data-highlight="true" style={{ background: t.accentSoft, color: "inherit", borderRadius: 3, padding: "0 1px" }}>
        {text.slice(at, at + q.length)}
      </mark>
      {text.slice(at + q.length)}
    </>
  );
}

// "kobu open tasks" reads “Kobu, open tasks”; a typed trigger is shown as written.
export function readingForm(trigger: string, typed: boolean): string {
  if (typed) return trigger;
  const space = trigger.indexOf(" ");
  const first = space < 0 ? trigger : trigger.slice(0, space);
  const rest = space < 0 ? "" : trigger.slice(space);
  return first.charAt(0).toUpperCase() + first.slice(1) + "," + rest;
}

const smallCaps: CSSProperties = { fontSize: 10.5, fontWeight: 700, letterSpacing: "0.06em", textTransform: "uppercase" };

function Tile({ icon, colour }: { icon: IconName; colour: string }) {
  return (
    <div
      style={{
        width: 32,
        height: 32,
        borderRadius: 9,
        background: colour,
        color: "#FFFFFF",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        flexShrink: 0,
      }}
    >
      <Icon name={icon} size={17} />
    </div>
  );
}

function Badge({ filled, children }: { filled: boolean; children: ReactNode }) {
  return (
    <span
      data-badge={filled ? "typed-only" : "also-typed"}
      style={{
        display: "inline-flex",
        alignItems: "center",
        gap: 4,
        fontSize: 11,
        fontWeight: 600,
        padding: "2px 8px",
        borderRadius: 9999,
        background: filled ? t.accent : t.accentSoft,
        color: filled ? t.onAccent : t.accent,
        whiteSpace: "nowrap",
      }}
    >
      <Icon name="keyboard" size={12} />
      {children}
    </span>
  );
}

function CommandRow({ c, colour, q, text }: { c: CommandEntry; colour: string; q: string; text: (typeof COMMANDS_TEXT)[Language] }) {
  const [hover, setHover] = useState(false);
  return (
    <div
      data-command-row={c.trigger}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{ display: "flex", gap: 14, padding: "14px 18px", background: hover ? t.hover : "transparent", borderRadius: 10 }}
    >
      <Tile icon={c.icon} colour={colour} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: "flex", alignItems: "center", flexWrap: "wrap", gap: 8 }}>
          <span data-testid="trigger" style={{ fontFamily: fontStacks.mono, fontWeight: 700, fontSize: 13.5, color: t.textStrong }}>
            “{highlight(readingForm(c.trigger, c.typed === true), q)}”
          </span>
          {c.alsoTyped && <Badge filled={false}>{text.alsoTyped}</Badge>}
          {c.typedOnly && <Badge filled>{text.typedOnly}</Badge>}
        </div>
        <div style={{ fontSize: 13.5, color: t.textBody, marginTop: 5, lineHeight: 1.5 }}>{highlight(c.purpose, q)}</div>
        {c.usageNote && <div style={{ fontSize: 12.5, fontWeight: 700, color: colour, marginTop: 6 }}>{c.usageNote}</div>}
        {c.example && (
          <div style={{ marginTop: 10 }}>
            <div style={{ ...smallCaps, color: t.textFaint, marginBottom: 5 }}>{text.example}</div>
            <div
              style={{
                display: "inline-flex",
                alignItems: "center",
                gap: 8,
                background: t.raised,
                borderRadius: 9,
                padding: "7px 12px",
                fontSize: 13,
                fontStyle: "italic",
                color: t.textBody,
              }}
            >
              <Icon name="mic" size={14} style={{ color: t.textMuted }} />
              <span data-testid="example">{c.example}</span>
            </div>
          </div>
        )}
        {c.options && (
          <div style={{ marginTop: 10 }}>
            <div style={{ ...smallCaps, color: t.textFaint, marginBottom: 4 }}>{text.options}</div>
            <div style={{ fontSize: 13, color: t.textBody }}>{c.options.join(" · ")}</div>
          </div>
        )}
        {c.note && <div style={{ fontSize: 12.5, color: t.textFaint, marginTop: 8, whiteSpace: "pre-line" }}>{c.note}</div>}
        {c.typedNote && (
          <div style={{ display: "flex", gap: 6, alignItems: "flex-start", fontSize: 12.5, color: t.textFaint, marginTop: 6 }}>
            <Icon name="keyboard" size={14} style={{ color: t.accent, marginTop: 1 }} />
            <span>{c.typedNote}</span>
          </div>
        )}
      </div>
    </div>
  );
}

function SectionHeader({
  title,
  count,
  collapsed,
  onToggle,
  colour,
}: {
  title: string;
  count?: number;
  collapsed: boolean;
  onToggle: (() => void) | null;
  colour?: string;
}) {
  const content = (
    <>
      <span style={{ fontSize: 16, fontWeight: 600, color: t.textStrong }}>{title}</span>
      {count !== undefined && (
        <span
          data-testid="count-chip"
          style={{ fontSize: 11.5, fontWeight: 700, padding: "1px 8px", borderRadius: 9999, background: t.track, color: colour ?? t.textMuted }}
        >
          {count}
        </span>
      )}
      <span style={{ flex: 1 }} />
      {onToggle && (
        <Icon
          name="chevronDown"
          size={16}
          style={{ color: t.textMuted, transform: collapsed ? "rotate(0deg)" : "rotate(180deg)", transition: "transform 220ms" }}
        />
      )}
    </>
  );
  const row: CSSProperties = { display: "flex", alignItems: "center", gap: 10, width: "100%", padding: "4px 2px", marginBottom: 8 };
  if (!onToggle) return <div style={row}>{content}</div>;
  return (
    <button
      type="button"
      onClick={onToggle}
      aria-expanded={!collapsed}
      title={collapsed ? "Expand" : "Collapse"}
      style={{ ...row, background: "transparent", border: "none", cursor: "pointer", fontFamily: fontStacks.apple, textAlign: "left" }}
    >
      {content}
    </button>
  );
}

function CommandSection({
  group,
  q,
  plain,
  text,
}: {
  group: CommandGroup;
  q: string;
  plain: boolean;
  text: (typeof COMMANDS_TEXT)[Language];
}) {
  const [collapsed, toggle] = useCollapsed(`commands-section-${group.id}`, false);
  const colour = groupColour(group.id);
  const open = plain || !collapsed;
  let lastLabel: string | undefined;
  return (
    <section data-group={group.id} data-collapsed={open ? "false" : "true"} style={{ marginTop: 26 }}>
      <SectionHeader title={group.title} count={group.commands.length} collapsed={!open} onToggle={plain ? null : toggle} colour={colour} />
      <Collapsible open={open}>
        {group.description && (
          <div style={{ fontSize: 13, color: t.textMuted, whiteSpace: "pre-line", lineHeight: 1.55, margin: "0 2px 12px" }}>
            {group.description}
          </div>
        )}
        <Card pad={6} style={{ borderRadius: 14 }}>
          {group.commands.map((c) => {
            const label = c.groupLabel !== lastLabel ? c.groupLabel : undefined;
            lastLabel = c.groupLabel;
            return (
              <div key={c.trigger}>
                {label && (
                  <div data-testid="sub-heading" style={{ ...smallCaps, color: colour, padding: "12px 18px 2px" }}>
                    {label}
                  </div>
                )}
                <CommandRow c={c} colour={colour} q={q} text={text} />
              </div>
            );
          })}
          {group.footnote && <div style={{ fontSize: 12, color: t.textFaint, padding: "8px 18px 12px" }}>{group.footnote}</div>}
        </Card>
      </Collapsible>
    </section>
  );
}

function HowItWorks({ steps, title }: { steps: HowItWorksStep[]; title: string }) {
  const [collapsed, toggle] = useCollapsed("commands-how-it-works", false);
  return (
    <section data-testid="how-it-works" data-collapsed={collapsed ? "true" : "false"} style={{ marginTop: 22 }}>
      <SectionHeader title={title} collapsed={collapsed} onToggle={toggle} />
      <Collapsible open={!collapsed}>
        <Card pad={18} style={{ borderRadius: 14, display: "flex", flexDirection: "column", gap: 16 }}>
          {steps.map((s) => (
            <div key={s.title} style={{ display: "flex", gap: 14 }}>
              <Tile icon={s.icon} colour={HOW_IT_WORKS_COLOUR} />
              <div>
                <div style={{ fontWeight: 700, fontSize: 13.5, color: t.textStrong }}>{s.title}</div>
                <div style={{ fontSize: 13, color: t.textBody, marginTop: 3, lineHeight: 1.5 }}>{s.detail}</div>
                {s.note && <div style={{ fontSize: 12.5, color: t.textFaint, marginTop: 4 }}>{s.note}</div>}
              </div>
            </div>
          ))}
        </Card>
      </Collapsible>
    </section>
  );
}

export function CommandsPage({ openPage }: PageProps) {
  const language = useLanguage();
  const text = COMMANDS_TEXT[language];
  const [input, setInput] = useState("");
  const [typedFilter, setTypedFilter] = useState(false);
  const q = searchKey(input);
  const narrowing = q !== "" || typedFilter;
  const groups = narrowing ? filterGroups(COMMAND_GROUPS[language], q, typedFilter) : COMMAND_GROUPS[language];
  const clear = () => {
    setInput("");
    setTypedFilter(false);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape") setInput("");
  };

  return (
    <div style={{ maxWidth: 900 }}>
      <PageHeader sub={text.pageSub}>{text.pageTitle}</PageHeader>
      <div style={{ display: "flex", gap: 10, alignItems: "center" }}>
        <div style={{ position: "relative", flex: 1 }}>
          <Icon name="search" size={16} style={{ position: "absolute", left: 12, top: 10, color: t.textFaint }} />
          <input
            data-testid="commands-search"
            value={input}
            placeholder={text.searchPlaceholder}
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={onKeyDown}
            style={{
              width: "100%",
              boxSizing: "border-box",
              padding: "9px 34px 9px 36px",
              borderRadius: 10,
              border: `1px solid ${t.borderStrong}`,
              background: t.cardBgSubtle,
              color: t.textStrong,
              fontSize: 13.5,
              fontFamily: fontStacks.apple,
            }}
          />
          {input !== "" && (
            <button
              type="button"
              aria-label={text.clearSearch}
              onClick={() => setInput("")}
              style={{ position: "absolute", right: 8, top: 7, background: "transparent", border: "none", cursor: "pointer", color: t.textMuted, padding: 2 }}
            >
              <Icon name="close" size={15} />
            </button>
          )}
        </div>
        <button
          type="button"
          data-testid="typed-filter"
          aria-pressed={typedFilter}
          onClick={() => setTypedFilter((v) => !v)}
          style={{
            display: "inline-flex",
            alignItems: "center",
            gap: 7,
            padding: "8px 14px",
            borderRadius: 10,
            cursor: "pointer",
            fontFamily: fontStacks.apple,
            fontSize: 13,
            fontWeight: 600,
            border: `1px solid ${typedFilter ? "transparent" : t.borderStrong}`,
            background: typedFilter ? t.accent : "transparent",
            color: typedFilter ? t.onAccent : t.textBody,
            whiteSpace: "nowrap",
          }}
        >
          <Icon name="keyboard" size={15} />
          {text.typedFilter}
        </button>
      </div>

      {!narrowing && <HowItWorks steps={HOW_IT_WORKS[language]} title={text.howItWorks} />}

      {groups.map((g) => (
        <CommandSection key={g.id} group={g} q={q} plain={narrowing} text={text} />
      ))}

      {narrowing && groups.length === 0 && (
        <div data-testid="no-commands" style={{ textAlign: "center", padding: "48px 0 24px", color: t.textMuted }}>
          <Icon name="search" size={28} style={{ color: t.textFaint }} />
          <div style={{ marginTop: 10, fontSize: 14 }}>{q ? text.noResults(input) : text.noMatch}</div>
          <button
            type="button"
            onClick={clear}
            style={{ marginTop: 8, background: "transparent", border: "none", color: t.accent, cursor: "pointer", fontSize: 13, fontWeight: 600, fontFamily: fontStacks.apple }}
          >
            {text.clearSearch}
          </button>
        </div>
      )}

      {cloudCardShown(q) && (
        <div style={{ marginTop: 26 }}>
          <Card onClick={() => openPage("cloud")} pad={16} style={{ display: "flex", alignItems: "center", gap: 14, borderRadius: 14 }}>
            <Tile icon="cloud" colour={t.accent} />
            <span data-testid="cloud-card" style={{ flex: 1, fontSize: 13.5, color: t.textBody }}>
              {text.cloudCard}
            </span>
            <Icon name="chevronDown" size={16} style={{ color: t.textMuted, transform: "rotate(-90deg)" }} />
          </Card>
        </div>
      )}
    </div>
  );
}

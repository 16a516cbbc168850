// The small components every hub page builds on. Colours come from the hub's tokens, so an
// accent or theme change restyles them at once; texts come from the string table.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";
import {
  downloadModel,
  fontStacks,
  forceRedownloadModel,
  Icon,
  palette,
  useStrings,
  type IconName,
  type ModelKind,
  type ModelStatus,
} from "../shared";
import { hubTokens as t } from "../shared/hub";
import { useCollapsed, useCommandMode, useModelStatus, type CommandMode } from "./hooks";

export const CONFIRM_ARMED_MS = 4000;

export function formatBytes(n: number): string {
  if (n >= 1_000_000_000) return `${(n / 1_000_000_000).toFixed(1)}GB`;
  if (n >= 1_000_000) return `${Math.round(n / 1_000_000)}MB`;
  return `${Math.round(n / 1000)}KB`;
}

export function Card({
  children,
  style,
  pad = 22,
  onClick,
}: {
  children?: ReactNode;
  style?: CSSProperties;
  pad?: number;
  onClick?: () => void;
}) {
  const base: CSSProperties = {
    background: t.cardBgSubtle,
    boxShadow: t.shadowSoft,
    borderRadius: 16,
    padding: pad,
    ...(onClick ? { cursor: "pointer" } : {}),
    ...style,
  };
  if (!onClick) return <div style={base}>{children}</div>;
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onClick();
    }
  };
  return (
    <div role="button" tabIndex={0} style={base} onClick={onClick} onKeyDown={onKeyDown}>
      {children}
    </div>
  );
}

export function StatusDot({ ok, size = 9 }: { ok: boolean; size?: number }) {
  return (
    <span
      data-ok={ok ? "true" : "false"}
      style={{
        display: "inline-block",
        width: size,
        height: size,
        borderRadius: "50%",
        flexShrink: 0,
        marginRight: 8,
        background: ok ? palette.success : palette.error,
        boxShadow: ok ? `0 0 0 3px ${t.accentSoft}` : "none",
      }}
    />
  );
}

export type ButtonVariant = "dark" | "accent" | "soft" | "ghost";

export function buttonStyle(variant: ButtonVariant, size: "md" | "sm", disabled: boolean): CSSProperties {
  const colours: Record<ButtonVariant, CSSProperties> = {
    dark: { background: t.textStrong, color: t.pageBg, border: "1px solid transparent" },
    accent: { background: t.accent, color: t.onAccent, border: "1px solid transparent" },
    soft: { background: t.ctaSoftBg, color: t.ctaText, border: `1px solid ${t.ctaSoftBorder}` },
    ghost: { background: "transparent", color: t.textBody, border: `1px solid ${t.borderStrong}` },
  };
  const off: CSSProperties =
    !disabled || variant === "ghost"
      ? {}
      : { background: t.textFaint, ...(variant === "soft" ? { border: "1px solid transparent" } : {}) };
  return {
    display: "inline-flex",
    alignItems: "center",
    gap: 7,
    borderRadius: 10,
    fontWeight: 600,
    fontFamily: fontStacks.apple,
    whiteSpace: "nowrap",
    padding: size === "sm" ? "6px 12px" : "9px 16px",
    fontSize: size === "sm" ? 12.5 : 13.5,
    cursor: disabled ? "default" : "pointer",
    ...colours[variant],
    ...off,
  };
}

export function Button({
  children,
  onClick,
  variant = "dark",
  size = "md",
  disabled = false,
  type = "button",
  style,
  title,
}: {
  children?: ReactNode;
  onClick?: () => void;
  variant?: ButtonVariant;
  size?: "md" | "sm";
  disabled?: boolean;
  type?: "button" | "submit";
  style?: CSSProperties;
  title?: string;
}) {
  return (
    <button
      type={type}
      disabled={disabled}
      title={title}
      onClick={onClick}
      style={{ ...buttonStyle(variant, size, disabled), ...style }}
    >
      {children}
    </button>
  );
}

export function dangerButtonStyle(colour: string = palette.error): CSSProperties {
  return {
    border: `1px solid ${colour}`,
    color: colour,
    background: "transparent",
    borderRadius: 10,
    padding: "6px 12px",
    fontSize: 12.5,
    fontWeight: 600,
    fontFamily: fontStacks.apple,
    whiteSpace: "nowrap",
    cursor: "pointer",
  };
}

// Two clicks for anything that cannot be undone; an armed button left alone disarms.
export function ConfirmButton({
  children,
  confirmLabel,
  disabled = false,
  onConfirm,
  title,
}: {
  children?: ReactNode;
  confirmLabel: ReactNode;
  disabled?: boolean;
  onConfirm: () => void;
  // The resting button's tooltip, for one that shows only an icon.
  title?: string;
}) {
  const [armed, setArmed] = useState(false);
  useEffect(() => {
    if (!armed) return;
    const timer = window.setTimeout(() => setArmed(false), CONFIRM_ARMED_MS);
    return () => window.clearTimeout(timer);
  }, [armed]);
  if (!armed) {
    return (
      <Button variant="ghost" size="sm" disabled={disabled} title={title} onClick={() => setArmed(true)}>
        {children}
      </Button>
    );
  }
  return (
    <span style={{ display: "inline-flex", gap: 6 }}>
      <Button variant="ghost" size="sm" onClick={() => setArmed(false)}>
        Cancel
      </Button>
      <button
        type="button"
        style={dangerButtonStyle()}
        onClick={() => {
          setArmed(false);
          onConfirm();
        }}
      >
        {confirmLabel}
      </button>
    </span>
  );
}

export interface SegmentOption<V extends string> {
  value: V;
  label: ReactNode;
}

export function SegmentedControl<V extends string>({
  options,
  value,
  onChange,
  full = false,
  label,
}: {
  options: ReadonlyArray<SegmentOption<V>>;
  value: V;
  onChange: (value: V) => void;
  full?: boolean;
  label?: string;
}) {
  return (
    <div
      role="radiogroup"
      aria-label={label}
      style={{
        display: full ? "grid" : "inline-flex",
        gridTemplateColumns: full ? `repeat(${options.length}, 1fr)` : undefined,
        background: t.track,
        borderRadius: 11,
        padding: 3,
        gap: 3,
      }}
    >
      {options.map((o) => {
        const selected = o.value === value;
        return (
          <button
            key={o.value}
            type="button"
            role="radio"
            aria-checked={selected}
            data-value={o.value}
            onClick={() => onChange(o.value)}
            style={{
              border: "none",
              borderRadius: 8,
              padding: "7px 14px",
              fontSize: 13,
              fontFamily: fontStacks.apple,
              cursor: "pointer",
              background: selected ? t.raised : "transparent",
              color: selected ? t.accent : t.textMuted,
              fontWeight: selected ? 600 : 500,
              boxShadow: selected ? "0 1px 2px rgba(0,0,0,0.25)" : "none",
            }}
          >
            {o.label}
          </button>
        );
      })}
    </div>
  );
}

export function PageHeader({ children, sub, style }: { children?: ReactNode; sub?: ReactNode; style?: CSSProperties }) {
  return (
    <div style={{ marginBottom: 22, ...style }}>
      <h1
        data-testid="page-title"
        style={{ margin: 0, fontSize: 30, fontWeight: 600, letterSpacing: -0.4, color: t.textStrong }}
      >
        {children}
      </h1>
      {sub != null && <div style={{ fontSize: 14, lineHeight: 1.5, color: t.textMuted, marginTop: 8 }}>{sub}</div>}
    </div>
  );
}

type Tone = "tip" | "caution" | "success";
const toneColours = (tone: string): { bg: string; deep: string; border: string } => {
  if (tone === "tip") return { bg: t.tipSoft, deep: t.tipDeep, border: t.tipSoftBorder };
  if (tone === "caution") return { bg: t.cautionSoft, deep: t.cautionDeep, border: t.cautionSoftBorder };
  return { bg: t.successSoft, deep: t.successDeep, border: t.successSoftBorder };
};

export function TipBanner({
  storageKey,
  title,
  icon,
  tone,
  children,
}: {
  storageKey: string;
  title: ReactNode;
  icon: IconName;
  tone: Tone | string;
  children?: ReactNode;
}) {
  const [collapsed, toggle] = useCollapsed(storageKey, false);
  const c = toneColours(tone);
  return (
    <div
      data-tip={storageKey}
      data-collapsed={collapsed ? "true" : "false"}
      style={{ background: c.bg, borderRadius: 12, padding: "11px 16px", fontSize: 13, lineHeight: 1.55, color: t.textBody }}
    >
      <button
        type="button"
        onClick={toggle}
        title={collapsed ? "Expand" : "Collapse"}
        aria-expanded={!collapsed}
        style={{
          display: "flex",
          width: "100%",
          alignItems: "center",
          gap: 8,
          background: "transparent",
          border: "none",
          padding: 0,
          cursor: "pointer",
          color: c.deep,
          fontFamily: fontStacks.apple,
          fontSize: 13,
          fontWeight: 600,
          textAlign: "left",
        }}
      >
        <Icon name={icon} size={15} />
        <span style={{ flex: 1 }}>{title}</span>
        <Icon
          name="chevronDown"
          size={14}
          style={{
            transform: collapsed ? "rotate(0deg)" : "rotate(180deg)",
            transition: "transform 220ms cubic-bezier(0.25,0.1,0.25,1)",
          }}
        />
      </button>
      {!collapsed && <div style={{ marginTop: 8 }}>{children}</div>}
    </div>
  );
}

export function ToneBox({ tone, title, children }: { tone: string; title: ReactNode; children?: ReactNode }) {
  const c = tone === "success" ? toneColours("success") : toneColours("caution");
  return (
    <div style={{ border: `1px solid ${c.border}`, background: c.bg, borderRadius: 9, padding: "10px 12px", marginTop: 10, fontSize: 12.5 }}>
      <div style={{ fontSize: 10.5, fontWeight: 700, letterSpacing: "0.05em", textTransform: "uppercase", color: c.deep }}>
        {title}
      </div>
      {children}
    </div>
  );
}

const OPEN_QUOTE = "\u201C";
const CLOSE_QUOTE = "\u201D";

// The text in pieces: a piece that runs from a left curly quote to the next right one is
// quoted; everything else, a lone opening quote included, is plain.
export function splitQuoted(text: string): Array<{ text: string; quoted: boolean }> {
  const parts: Array<{ text: string; quoted: boolean }> = [];
  let rest = text;
  while (rest.length > 0) {
    const open = rest.indexOf(OPEN_QUOTE);
    const close = open < 0 ? -1 : rest.indexOf(CLOSE_QUOTE, open + 1);
    if (open < 0 || close < 0) {
      parts.push({ text: rest, quoted: false });
      break;
    }
    if (open > 0) parts.push({ text: rest.slice(0, open), quoted: false });
    parts.push({ text: rest.slice(open, close + 1), quoted: true });
    rest = rest.slice(close + 1);
  }
  return parts;
}

export function QuotedText({ text, color }: { text: string; color?: string }) {
  return (
    <>
      {splitQuoted(text).map((p, i) =>
        p.quoted ? (
          <span key={i} data-quoted="true" style={{ color: color ?? t.quoteGold }}>
            {p.text}
          </span>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </>
  );
}

export function downloadPercent(status: Pick<ModelStatus, "bytes_downloaded" | "total_bytes">): number {
  if (status.total_bytes <= 0) return 0;
  return Math.min(100, (status.bytes_downloaded / status.total_bytes) * 100);
}

export function ModelDownloadRow({
  kind,
  onDownload,
  hideAction = false,
}: {
  kind: ModelKind;
  onDownload?: () => void;
  hideAction?: boolean;
}) {
  const s = useStrings().downloader;
  const status = useModelStatus(kind);
  if (!status || (status.exists && !status.corrupted)) return null;
  const action =
    onDownload ?? (() => void (status.corrupted ? forceRedownloadModel(kind) : downloadModel(kind)));
  const percent = downloadPercent(status);
  const row: CSSProperties = { display: "flex", alignItems: "center", justifyContent: "space-between", gap: 10, marginTop: 8 };
  const error: CSSProperties = { fontSize: 12, color: palette.error };
  if (status.corrupted) {
    return (
      <div data-model-row={kind} style={row}>
        <span style={error}>{s.corrupted}</span>
        {!hideAction && (
          <Button variant="ghost" size="sm" onClick={action}>
            {s.redownload}
          </Button>
        )}
      </div>
    );
  }
  if (status.downloading) {
    return (
      <div data-model-row={kind} style={{ marginTop: 8 }}>
        <div style={{ display: "flex", justifyContent: "space-between", fontSize: 12, color: t.textMuted }}>
          <span>{percent > 0 ? s.downloading : s.queued}</span>
          {percent > 0 && (
            <span data-testid="model-progress" style={{ fontVariantNumeric: "tabular-nums" }}>
              {formatBytes(status.bytes_downloaded)} / {formatBytes(status.total_bytes)}
            </span>
          )}
        </div>
        <div style={{ height: 6, borderRadius: 9999, background: t.track, marginTop: 6, overflow: "hidden" }}>
          <div
            data-testid="model-bar"
            style={{ width: `${percent}%`, height: "100%", borderRadius: 9999, background: t.accent, transition: "width 200ms" }}
          />
        </div>
      </div>
    );
  }
  if (status.error) {
    return (
      <div data-model-row={kind} style={row}>
        <span style={error}>{s.failed}</span>
        {!hideAction && (
          <Button variant="ghost" size="sm" onClick={action}>
            {s.retry}
          </Button>
        )}
      </div>
    );
  }
  if (hideAction) return null;
  return (
    <div data-model-row={kind} style={row}>
      <Button variant="soft" size="sm" onClick={action}>
        {s.download} ({formatBytes(status.total_bytes)})
      </Button>
    </div>
  );
}

export function DragRegion({ style, children }: { style?: CSSProperties; children?: ReactNode }) {
  return (
    <div data-drag-region="deep" style={style}>
      {children}
    </div>
  );
}

// ---- Shared by the data pages (notes, dictionary, snippets, mail, ...) ----

// Text onto the clipboard through the page's own clipboard. The bridge's loopback origin is a
// secure context in both web views, so the clipboard is there; false when it is refused.
export async function copyText(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

// Row and card controls fade in while the pointer is over their row or card.
export const hoverFade = (shown: boolean): CSSProperties => ({ opacity: shown ? 1 : 0, transition: "opacity 120ms" });
// The same for a control that must not take clicks while it is faded out.
export const hoverReveal = (shown: boolean): CSSProperties => ({ ...hoverFade(shown), pointerEvents: shown ? "auto" : "none" });

// Keys and clicks inside a control on a clickable card stay with the control.
export const keepInside = {
  onClick: (e: { stopPropagation: () => void }) => e.stopPropagation(),
  onKeyDown: (e: { stopPropagation: () => void }) => e.stopPropagation(),
};

export function SearchBox({
  value,
  onChange,
  placeholder,
  minWidth = 200,
}: {
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
  minWidth?: number;
}) {
  return (
    <label
      style={{ display: "inline-flex", alignItems: "center", gap: 7, background: t.raised, borderRadius: 9, padding: "6px 10px", minWidth }}
    >
      <Icon name="search" size={15} style={{ color: t.textFaint, flexShrink: 0 }} />
      <input
        type="search"
        value={value}
        placeholder={placeholder}
        aria-label={placeholder}
        onChange={(e) => onChange(e.target.value)}
        style={{ border: "none", outline: "none", background: "transparent", color: t.textBody, fontSize: 13, fontFamily: fontStacks.apple, flex: 1, minWidth: 0 }}
      />
    </label>
  );
}

// The centred faint line of an empty list.
export function EmptyLine({ children, padding = 30 }: { children?: ReactNode; padding?: number }) {
  return (
    <div data-testid="empty-state" style={{ textAlign: "center", color: t.textFaint, fontSize: 13.5, padding: `${padding}px 0` }}>
      {children}
    </div>
  );
}

export const formFieldStyle: CSSProperties = {
  width: "100%",
  background: t.cardBgSubtle,
  border: `1px solid ${t.border}`,
  borderRadius: 10,
  padding: "9px 12px",
  fontSize: 13.5,
  fontFamily: fontStacks.apple,
  color: t.textBody,
  outline: "none",
};

export function FieldLabel({ label, hint, children }: { label: ReactNode; hint?: ReactNode; children?: ReactNode }) {
  return (
    <label style={{ display: "block", marginTop: 12 }}>
      <div style={{ fontSize: 12.5, fontWeight: 600, color: t.textBody, marginBottom: hint ? 2 : 6 }}>{label}</div>
      {hint && <div style={{ fontSize: 11.5, color: t.textFaint, marginBottom: 6 }}>{hint}</div>}
      {children}
    </label>
  );
}

// The add or edit form at the top of a list: a title, its fields, save and cancel.
export function EditForm({
  title,
  saveLabel,
  cancelLabel,
  onSave,
  onCancel,
  saveDisabled = false,
  children,
}: {
  title: ReactNode;
  saveLabel: ReactNode;
  cancelLabel: ReactNode;
  onSave: () => void;
  onCancel: () => void;
  saveDisabled?: boolean;
  children?: ReactNode;
}) {
  return (
    <div data-testid="edit-form">
      <Card style={{ background: t.raised, marginBottom: 16 }}>
        <div style={{ fontSize: 14, fontWeight: 600, color: t.textStrong }}>{title}</div>
        {children}
        <div style={{ display: "flex", gap: 8, marginTop: 14 }}>
          <Button variant="accent" onClick={onSave} disabled={saveDisabled}>
            {saveLabel}
          </Button>
          <Button variant="ghost" onClick={onCancel}>
            {cancelLabel}
          </Button>
        </div>
      </Card>
    </div>
  );
}

// The voice-command help box of a page: the voice/typed switch when the page offers typed
// commands, the mode's hint, the page's examples and the way to the command reference.
export function VoiceHelpBox({
  storageKey,
  typed = true,
  onOpenCommands,
  children,
}: {
  storageKey: string;
  typed?: boolean;
  onOpenCommands: () => void;
  children: (mode: CommandMode) => ReactNode;
}) {
  const s = useStrings().tasks;
  const [stored, setMode] = useCommandMode();
  const mode: CommandMode = typed ? stored : "voice";
  const muted: CSSProperties = { color: t.textMuted };
  return (
    <TipBanner storageKey={storageKey} title={s.voiceCommands} icon="mic" tone="tip">
      {typed && (
        <div style={{ marginBottom: 8 }}>
          <SegmentedControl<CommandMode>
            options={[
              { value: "voice", label: s.modeVoice },
              { value: "typed", label: s.modeTyped },
            ]}
            value={mode}
            onChange={setMode}
          />
        </div>
      )}
      {mode === "voice" ? (
        <div style={muted}>{s.voiceModeHint}</div>
      ) : (
        <>
          <div style={muted}>{s.typedModeHint}</div>
          <div style={muted}>{s.typedModeNote}</div>
        </>
      )}
      {children(mode)}
      <div style={{ fontSize: 12.5, color: t.textMuted, marginTop: 10 }}>
        {s.readFullDetailsPrefix}{" "}
        <button
          type="button"
          onClick={onOpenCommands}
          style={{ background: "none", border: "none", padding: 0, color: t.accent, textDecoration: "underline", cursor: "pointer", fontSize: 12.5, fontFamily: fontStacks.apple }}
        >
          {s.viewAllCommands}
        </button>
      </div>
    </TipBanner>
  );
}

// One example of a help box: a bold label and the line to say or type.
export function HelpExample({ label, text }: { label: ReactNode; text: string }) {
  return (
    <div style={{ marginTop: 8 }}>
      <div style={{ fontWeight: 600 }}>{label}</div>
      <div>
        <QuotedText text={text} />
      </div>
    </div>
  );
}

// One example of a help box whose text follows the chosen mode.
export function VoiceExample({ mode, label, voice, typed }: { mode: CommandMode; label: ReactNode; voice: string; typed: string }) {
  return <HelpExample label={label} text={mode === "voice" ? voice : typed} />;
}

export const COLLAPSE_MS = 280;

// A block that opens and closes by animating its height. Its content is clipped while closed
// or moving and may overflow once open (a list that drops out of it); closed, it is hidden
// from the keyboard and the accessibility tree.
export function Collapsible({ open, children }: { open: boolean; children?: ReactNode }) {
  const outer = useRef<HTMLDivElement>(null);
  const first = useRef(true);
  const [settled, setSettled] = useState(true);
  useLayoutEffect(() => {
    const el = outer.current;
    if (!el) return;
    if (first.current) {
      first.current = false;
      el.style.height = open ? "auto" : "0px";
      return;
    }
    const full = el.scrollHeight;
    setSettled(false);
    el.style.height = open ? "0px" : `${full}px`;
    void el.offsetHeight;
    el.style.height = open ? `${full}px` : "0px";
    const timer = window.setTimeout(() => {
      if (open) el.style.height = "auto";
      setSettled(true);
    }, COLLAPSE_MS + 20);
    return () => window.clearTimeout(timer);
  }, [open]);
  return (
    <div
      ref={outer}
      data-open={open ? "true" : "false"}
      aria-hidden={!open}
      style={{
        overflow: open && settled ? "visible" : "hidden",
        transition: `height ${COLLAPSE_MS}ms cubic-bezier(0.25,0.1,0.25,1)`,
      }}
    >
      <div style={{ visibility: !open && settled ? "hidden" : "visible" }}>{children}</div>
    </div>
  );
}

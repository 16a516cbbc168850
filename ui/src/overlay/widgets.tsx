// The pieces every overlay card is built from: the header, the orb, the buttons, the field
// style and the copy mark. Pressing a button never takes the focus from the field being
// edited, so dictation keeps landing where the caret is.
import { useLayoutEffect, type CSSProperties, type MouseEvent, type ReactNode, type RefObject } from "react";
import { Icon, fontStacks, palette, pillSurface, type Accent, type IconName } from "../shared";

// The overlay page's own style sheet: the animations, the scroll bars and reduced motion.
export const OVERLAY_CSS = `
html, body, #root { margin: 0; background: transparent; overflow: hidden; height: 100%; }
*, *::before, *::after { box-sizing: border-box; }
* { scrollbar-width: thin; scrollbar-color: ${pillSurface.cardBorder} transparent; }
::-webkit-scrollbar { width: 8px; height: 8px; }
::-webkit-scrollbar-track { background: transparent; }
::-webkit-scrollbar-thumb { background: ${pillSurface.cardBorder}; border: 2px solid transparent; border-radius: 9999px; background-clip: padding-box; }
::-webkit-scrollbar-thumb:hover { background-color: ${palette.pillTextMuted}; }
@keyframes kobuPulse { 0%, 100% { transform: scale(0.85); opacity: 0.35; } 50% { transform: scale(1); opacity: 1; } }
@keyframes orbRing { from { transform: scale(0.5); opacity: 0.8; } to { transform: scale(2.1); opacity: 0; } }
@keyframes cardBorderPulse { 0%, 100% { border-color: var(--kobu-border-dim); } 50% { border-color: var(--kobu-border-full); } }
.kobuSurface { transition: width 420ms cubic-bezier(0.05,0.6,0.4,0.95), height 420ms cubic-bezier(0.05,0.6,0.4,0.95), background 150ms ease, border-color 150ms ease; }
.kobuPulse { animation: kobuPulse 1.1s ease-in-out infinite; }
.kobuOrbRing { animation: orbRing 1.5s ease-out infinite; }
.kobuBorderPulse { animation: cardBorderPulse 1.8s ease-in-out infinite; }
.kobuButton:hover:not(:disabled) { background: rgba(255,255,255,0.07); }
.kobuAction:hover:not(:disabled) { opacity: 0.87; }
.kobuChoice:hover { background: var(--kobu-choice-hover); }
@media (prefers-reduced-motion: reduce) {
  .kobuSurface { transition: background 150ms ease, border-color 150ms ease; }
  .kobuPulse { animation: none; opacity: 1; }
  .kobuOrbRing { animation: none; opacity: 0.5; }
  .kobuBorderPulse { animation: none; }
}
`;

// Keeps the focus where it is when a button is pressed.
const keepFocus = (e: MouseEvent) => e.preventDefault();

export function fieldStyle(size: number): CSSProperties {
  return {
    fontSize: size,
    fontFamily: fontStacks.apple,
    color: palette.pillText,
    background: pillSurface.raised,
    border: `1px solid ${pillSurface.cardBorder}`,
    borderRadius: 7,
    padding: "5px 8px",
    outline: "none",
    width: "100%",
  };
}

export function FieldLabel({ children }: { children: ReactNode }) {
  return (
    <div
      style={{
        fontSize: 14,
        fontWeight: 600,
        letterSpacing: 0.3,
        textTransform: "uppercase",
        color: palette.pillTextMuted,
      }}
    >
      {children}
    </div>
  );
}

export function Orb({ size, colour, glow, thinking }: { size: number; colour: string; glow: string; thinking?: boolean }) {
  const dot = Math.round(size * 0.42);
  return (
    <span
      data-thinking={thinking ? "true" : undefined}
      style={{ position: "relative", width: size, height: size, display: "inline-flex", alignItems: "center", justifyContent: "center", flexShrink: 0 }}
    >
      {thinking && (
        <span
          className="kobuOrbRing"
          style={{ position: "absolute", width: dot, height: dot, borderRadius: "50%", border: `1px solid ${colour}`, opacity: 0.7 }}
        />
      )}
      <span
        style={{
          width: dot,
          height: dot,
          borderRadius: "50%",
          background: `radial-gradient(circle at 35% 30%, ${colour}, ${glow})`,
          boxShadow: `0 0 6px ${glow}`,
        }}
      />
    </span>
  );
}

export interface CardHeaderProps {
  icon?: IconName;
  orb?: { colour: string; glow: string };
  orbThinking?: boolean;
  label: string;
  colour: string;
  textSize?: number;
  iconSize?: number;
  recording?: boolean;
  onClose?: () => void;
  closeLabel?: string;
}

export function CardHeader({ icon, orb, orbThinking, label, colour, textSize = 13, iconSize = 14, recording, onClose, closeLabel }: CardHeaderProps) {
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 6, minHeight: 17 }}>
      <div style={{ display: "flex", alignItems: "center", gap: 8, flex: 1, minWidth: 0 }}>
        {orb ? (
          <Orb size={iconSize} colour={orb.colour} glow={orb.glow} thinking={orbThinking} />
        ) : icon ? (
          <Icon name={icon} size={iconSize} style={{ color: colour }} />
        ) : null}
        <span
          data-testid="card-heading"
          style={{
            fontSize: textSize,
            fontWeight: 700,
            letterSpacing: 0.5,
            textTransform: "uppercase",
            color: colour,
            whiteSpace: "nowrap",
            overflow: "hidden",
            textOverflow: "ellipsis",
          }}
        >
          {label}
        </span>
        {recording && (
          <span
            className="kobuPulse"
            data-testid="recording-dot"
            style={{ width: 11, height: 11, borderRadius: "50%", background: colour, boxShadow: `0 0 8px 2px ${colour}8c`, flexShrink: 0 }}
          />
        )}
      </div>
      {onClose && (
        <button
          type="button"
          title={closeLabel}
          aria-label={closeLabel}
          onMouseDown={keepFocus}
          onClick={onClose}
          style={{
            width: 22,
            height: 22,
            borderRadius: "50%",
            border: "none",
            background: "rgba(255,255,255,0.07)",
            color: palette.pillTextMuted,
            display: "inline-flex",
            alignItems: "center",
            justifyContent: "center",
            padding: 0,
            cursor: "pointer",
          }}
        >
          <Icon name="close" size={11} />
        </button>
      )}
    </div>
  );
}

export function TextButton({
  onClick,
  children,
  textSize = 14,
  colour,
  disabled,
}: {
  onClick: () => void;
  children: ReactNode;
  textSize?: number;
  colour?: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      className="kobuButton"
      disabled={disabled}
      onMouseDown={keepFocus}
      onClick={onClick}
      style={{
        border: "none",
        background: "transparent",
        borderRadius: 7,
        padding: "6px 10px",
        fontWeight: 600,
        fontFamily: fontStacks.apple,
        fontSize: textSize,
        color: disabled ? palette.pillTextMuted : (colour ?? palette.pillTextMuted),
        opacity: disabled ? 0.45 : 1,
        cursor: disabled ? "default" : "pointer",
        pointerEvents: disabled ? "none" : undefined,
      }}
    >
      {children}
    </button>
  );
}

export function ActionButton({
  onClick,
  icon,
  children,
  disabled,
  danger,
  neutral,
  accent,
  textSize = 14,
  iconSize = 14,
}: {
  onClick: () => void;
  icon?: IconName;
  children: ReactNode;
  disabled?: boolean;
  danger?: boolean;
  neutral?: boolean;
  accent: Accent;
  textSize?: number;
  iconSize?: number;
}) {
  const look = disabled
    ? { background: palette.pillTextMuted, border: "transparent", color: palette.slate950 }
    : danger
      ? { background: "rgba(255,107,107,0.2)", border: "rgba(255,107,107,0.45)", color: palette.error }
      : neutral
        ? { background: "rgba(255,255,255,0.14)", border: "rgba(255,255,255,0.32)", color: palette.pillText }
        : { background: accent.soft, border: accent.softBorder, color: accent.bright };
  return (
    <button
      type="button"
      className="kobuAction"
      disabled={disabled}
      onMouseDown={keepFocus}
      onClick={onClick}
      style={{
        display: "inline-flex",
        alignItems: "center",
        gap: 5,
        borderRadius: 8,
        padding: "7px 13px",
        fontWeight: 700,
        fontFamily: fontStacks.apple,
        fontSize: textSize,
        background: look.background,
        border: `1px solid ${look.border}`,
        color: look.color,
        cursor: disabled ? "default" : "pointer",
      }}
    >
      {icon && <Icon name={icon} size={iconSize} />}
      {children}
    </button>
  );
}

export function ChoiceButton({ onClick, children, accent }: { onClick: () => void; children: ReactNode; accent: Accent }) {
  return (
    <button
      type="button"
      className="kobuChoice"
      onMouseDown={keepFocus}
      onClick={onClick}
      style={
        {
          width: "100%",
          textAlign: "left",
          border: `1px solid ${accent.softBorder}`,
          background: "transparent",
          borderRadius: 8,
          padding: "9px 12px",
          fontWeight: 600,
          fontSize: 14,
          fontFamily: fontStacks.apple,
          color: palette.pillText,
          cursor: "pointer",
          "--kobu-choice-hover": accent.soft,
        } as CSSProperties
      }
    >
      {children}
    </button>
  );
}

// The column every card is laid out in: header, fields, button row.
export function CardColumn({ children }: { children: ReactNode }) {
  return <div style={{ display: "flex", flexDirection: "column", gap: 8, height: "100%", minHeight: 0 }}>{children}</div>;
}

// `height`: exactly this high, for a card whose rows above must not lose a pixel to a button a
// font makes taller.
export function ButtonRow({ children, height }: { children: ReactNode; height?: number }) {
  return (
    <div
      style={{
        display: "flex",
        alignItems: "center",
        justifyContent: "space-between",
        gap: 8,
        minHeight: 29,
        ...(height === undefined ? {} : { height, flexShrink: 0 }),
        marginTop: "auto",
      }}
    >
      {children}
    </div>
  );
}

// Text that the model or the user wrote: shown as plain text with its line breaks, never as
// markup.
export const plainTextStyle: CSSProperties = { whiteSpace: "pre-wrap", overflowWrap: "anywhere", userSelect: "text" };

// A card's text between its heading and its buttons, scrolling when long. One line always
// shows whole: the buttons stand a few pixels taller than the cards' height allows for, and
// the text is what gives way.
export const cardTextStyle: CSSProperties = {
  fontSize: 15,
  lineHeight: 1.4,
  overflowY: "auto",
  flex: 1,
  minHeight: 21,
  ...plainTextStyle,
};

// Puts the caret at `at` (or at the end) once, when the field comes into view.
export function useCaretOnShow(ref: RefObject<HTMLTextAreaElement | HTMLInputElement>, at: number | "end" | "select") {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    if (at === "select") el.select();
    else {
      const pos = at === "end" || at > el.value.length ? el.value.length : at;
      el.setSelectionRange(pos, pos);
    }
    // Only when the field comes into view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

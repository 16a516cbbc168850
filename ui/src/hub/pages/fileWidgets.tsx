// Pieces the documents and templates tabs share: the add tile, the rename field, the remove
// control over a hovered card, the copy button and the lines above a grid.
import { useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import { copyToClipboard, Icon, useCopyMark } from "../../shared";
import { hubTokens as t } from "../../shared/hub";
import { Button, ConfirmButton, copyText, hoverReveal } from "../widgets";

export const emptyLine: CSSProperties = { color: t.textFaint, fontSize: 13.5, marginBottom: 14 };
export const failureLine: CSSProperties = { color: t.dangerDeep, fontSize: 13, marginBottom: 14 };

// The tile that adds a document or a template.
export function AddTile({ label, note, onActivate }: { label: string; note?: string; onActivate: () => void }) {
  const [hover, setHover] = useState(false);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onActivate();
    }
  };
  const colour = hover ? t.accent : t.textMuted;
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={label}
      data-testid="add-tile"
      onClick={onActivate}
      onKeyDown={onKeyDown}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        minHeight: 187,
        border: `1.5px dashed ${hover ? t.accent : t.borderStrong}`,
        borderRadius: 14,
        background: hover ? t.accentSoft : "transparent",
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: 8,
        padding: 16,
        cursor: "pointer",
        textAlign: "center",
      }}
    >
      <span
        style={{
          width: 34,
          height: 34,
          borderRadius: "50%",
          border: `1.5px solid ${colour}`,
          display: "inline-flex",
          alignItems: "center",
          justifyContent: "center",
          color: colour,
        }}
      >
        <Icon name="plus" size={18} />
      </span>
      <span style={{ fontSize: 13.5, fontWeight: 600, color: hover ? t.accent : t.textBody }}>{label}</span>
      {note && <span style={{ fontSize: 12, color: t.textFaint }}>{note}</span>}
    </div>
  );
}

// A name that becomes a field on a click: Enter or leaving the field keeps a changed,
// non-empty name; Escape keeps the old one. Keys and clicks in the field stay in it.
export function RenameField({
  name,
  placeholder,
  onCommit,
  onEnd,
}: {
  name: string;
  placeholder: string;
  onCommit: (name: string) => void;
  onEnd: () => void;
}) {
  const [text, setText] = useState(name);
  const ended = useRef(false);
  const end = (commit: boolean) => {
    if (ended.current) return;
    ended.current = true;
    onEnd();
    const trimmed = text.trim();
    if (commit && trimmed !== "" && trimmed !== name) onCommit(trimmed);
  };
  return (
    <input
      autoFocus
      value={text}
      placeholder={placeholder}
      aria-label={placeholder}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          end(true);
        } else if (e.key === "Escape") {
          e.preventDefault();
          end(false);
        }
      }}
      onBlur={() => end(true)}
      style={{
        width: "100%",
        boxSizing: "border-box",
        fontSize: 13.5,
        fontWeight: 600,
        padding: "4px 8px",
        borderRadius: 7,
        border: `1px solid ${t.accent}`,
        background: t.cardBgSubtle,
        color: t.textStrong,
        outline: "none",
      }}
    />
  );
}

// The remove control that fades in over a hovered card; its clicks and keys stay with it.
export function HoverRemove({ shown, label, confirmLabel, onConfirm }: { shown: boolean; label: string; confirmLabel: string; onConfirm: () => void }) {
  return (
    <span
      data-testid="hover-remove"
      aria-label={label}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => e.stopPropagation()}
      style={{
        position: "absolute",
        top: 8,
        right: 8,
        zIndex: 2,
        ...hoverReveal(shown),
        background: t.raised,
        borderRadius: 10,
        boxShadow: t.shadowSoft,
      }}
    >
      <ConfirmButton confirmLabel={confirmLabel} onConfirm={onConfirm}>
        <Icon name="close" size={14} />
      </ConfirmButton>
    </span>
  );
}


export function CopyButton({ text, copy, copied }: { text: string; copy: string; copied: string }) {
  const [done, markDone] = useCopyMark();
  // The web clipboard; where the page may not write to it, through the core.
  const press = async () => {
    if (!(await copyText(text))) await copyToClipboard(text);
    markDone();
  };
  return (
    <Button variant="ghost" size="sm" onClick={() => void press()}>
      <Icon name={done ? "check" : "copy"} size={14} />
      {done ? copied : copy}
    </Button>
  );
}


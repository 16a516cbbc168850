// The overlay's root as far as the foundation goes: the pill with its state, in the overlay's
// own dark palette, with the accent from the settings and from each "kobu://flowbar/settings".
import { useCallback, useEffect, useState } from "react";
import {
  events,
  fontStacks,
  getSettings,
  listenEvent,
  palette,
  pillSurface,
  resolveAccent,
  useStrings,
  useSubscription,
  type StringTable,
} from "../shared";

type PillState = "idle" | "recording" | "locked" | "transcribing" | "done" | "cancelled" | "error";

function pillLabel(state: PillState, o: StringTable["overlay"]): string {
  switch (state) {
    case "recording":
      return o.listening;
    case "locked":
      return o.locked;
    case "transcribing":
      return o.cleaningUp;
    case "done":
      return o.done;
    case "cancelled":
      return o.discarded;
    case "error":
      return o.somethingsOff;
    default:
      return o.idleLabel;
  }
}

const PILL_STATES: readonly string[] = ["idle", "recording", "locked", "transcribing", "done", "cancelled", "error"];

export function OverlayRoot() {
  const strings = useStrings();
  const [accentName, setAccentName] = useState<string>("magenta");
  const [state, setState] = useState<PillState>("idle");
  const accent = resolveAccent(accentName);

  useEffect(() => {
    void getSettings().then((s) => setAccentName(s.accent_color));
  }, []);
  useSubscription(
    useCallback(
      () =>
        listenEvent<{ accent?: unknown }>(events.overlaySettings, (p) => {
          if (typeof p?.accent === "string") setAccentName(p.accent);
        }),
      [],
    ),
  );
  useSubscription(
    useCallback(
      () =>
        listenEvent<{ state?: unknown }>(events.pillState, (p) => {
          if (typeof p?.state === "string" && PILL_STATES.includes(p.state)) setState(p.state as PillState);
        }),
      [],
    ),
  );

  return (
    <div
      data-testid="pill"
      data-accent={accentName}
      data-state={state}
      style={{
        display: "inline-flex",
        alignItems: "center",
        gap: 8,
        margin: 8,
        padding: "6px 12px",
        borderRadius: 999,
        background: `linear-gradient(${pillSurface.glass.fillTop}, ${pillSurface.glass.fillBottom})`,
        border: `1px solid ${pillSurface.glass.border}`,
        boxShadow: `${pillSurface.shadow}, ${pillSurface.glass.innerHighlight}`,
        color: palette.pillText,
        font: `500 12.5px ${fontStacks.apple}`,
      }}
    >
      <span
        style={{
          width: 8,
          height: 8,
          borderRadius: "50%",
          background: accent.base,
          boxShadow: `0 0 8px ${accent.glow}`,
        }}
      />
      {pillLabel(state, strings.overlay)}
    </div>
  );
}

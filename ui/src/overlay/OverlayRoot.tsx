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

  // The window is 44 x 44 until the overlay asks for more room, so the resting pill is a
  // 28 px disc with the state's dot; the state's words are there for assistive technology.
  return (
    <div
      data-testid="pill"
      data-accent={accentName}
      data-state={state}
      title={pillLabel(state, strings.overlay)}
      style={{
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        boxSizing: "border-box",
        width: 28,
        height: 28,
        margin: 8,
        borderRadius: "50%",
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
      <span
        style={{
          position: "absolute",
          width: 1,
          height: 1,
          overflow: "hidden",
          clip: "rect(0 0 0 0)",
          whiteSpace: "nowrap",
        }}
      >
        {pillLabel(state, strings.overlay)}
      </span>
    </div>
  );
}

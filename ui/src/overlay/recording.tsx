// The recording card: whether a long-form recording runs, for how long, and the button that
// starts or stops it. Its clock ticks once a second only while a recording is shown running.
import { useEffect } from "react";
import { palette, type Accent, type RecordingPreview, type StringTable } from "../shared";
import { ActionButton, ButtonRow, CardColumn, CardHeader, TextButton } from "./widgets";

export interface RecordingSlot {
  preview: RecordingPreview;
  // The clock, in milliseconds, as of the card's arrival or its last tick.
  now: number;
}

export const CLOCK_TICK_MS = 1_000;

// 65 s is 1:05, 3,725 s is 1:02:05: hours only from the first hour on, every field after the
// first with two digits.
export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const rest = s % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return hours > 0 ? `${hours}:${two(minutes)}:${two(rest)}` : `${minutes}:${two(rest)}`;
}

export const elapsedSeconds = (slot: RecordingSlot): number =>
  Math.max(0, Math.floor(slot.now / 1000) - (slot.preview.started_ts ?? Math.floor(slot.now / 1000)));

export function RecordingCard({
  slot,
  tick,
  onClose,
  onStart,
  onStop,
  accent,
  strings,
}: {
  slot: RecordingSlot;
  tick: () => void;
  onClose: () => void;
  onStart: () => void;
  onStop: () => void;
  accent: Accent;
  strings: StringTable;
}) {
  const o = strings.overlay;
  const r = strings.recordings;
  const active = slot.preview.active;
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(tick, CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }, [active, tick]);
  return (
    <CardColumn>
      <CardHeader icon="record" label={o.recordingCardHeading} colour={accent.bright} />
      <div style={{ display: "flex", alignItems: "center", gap: 10, flex: 1 }}>
        <span
          data-testid="recording-state-dot"
          style={{ width: 9, height: 9, borderRadius: "50%", flexShrink: 0, background: active ? palette.error : palette.pillTextMuted }}
        />
        <div style={{ display: "flex", flexDirection: "column" }}>
          <span data-testid="recording-title" style={{ fontSize: 18, fontWeight: 600 }}>
            {active ? r.recording : r.notRecording}
          </span>
          {active && (
            <span data-testid="recording-elapsed" style={{ fontSize: 14, color: palette.pillTextMuted, fontVariantNumeric: "tabular-nums" }}>
              {formatElapsed(elapsedSeconds(slot))}
            </span>
          )}
        </div>
      </div>
      <ButtonRow>
        <TextButton onClick={onClose}>{o.close}</TextButton>
        {active ? (
          <ActionButton accent={accent} danger icon="close" onClick={onStop}>
            {r.stopRecording}
          </ActionButton>
        ) : (
          <ActionButton accent={accent} icon="record" onClick={onStart}>
            {r.startRecording}
          </ActionButton>
        )}
      </ButtonRow>
    </CardColumn>
  );
}

// The recordings page: start and stop a long recording, its running clock, and the finished
// recordings with their length, how long they are kept, their transcript, download and removal.
// The status and the list are read every 5 s; a stored transcript is announced by the core.
import { useCallback, useEffect, useState } from "react";
import {
  dueLabel,
  exportRecording,
  formatDuration,
  getRecordings,
  getRecordingStatus,
  Icon,
  onRecordingTranscriptReady,
  palette,
  removeRecording,
  startRecording,
  stopRecording,
  useLanguage,
  useStrings,
  useSubscription,
  type RecordingItem,
  type RecordingPreview,
} from "../../shared";
import { hubTokens as t } from "../../shared/hub";
import { Button, Card, ConfirmButton, PageHeader, QuotedText, VoiceHelpBox } from "../widgets";
import { useLive } from "../hooks";
import { elapsedSeconds, formatElapsed, lifetimeText, newestFirst, retentionLabel } from "./files";
import type { PageProps } from "./index";
import { CopyButton } from "./fileWidgets";

export const RECORDINGS_POLL_MS = 5000;
export const CLOCK_TICK_MS = 1000;

const NOT_RECORDING: RecordingPreview = { active: false, started_ts: null };

export function RecordingsPage({ openPage, settings }: Partial<PageProps> & Pick<PageProps, "openPage" | "settings">) {
  const strings = useStrings();
  const s = strings.recordings;
  const [status, setStatus] = useState<RecordingPreview>(NOT_RECORDING);
  const [recordings, setRecordings] = useState<RecordingItem[]>([]);
  const [now, setNow] = useState(() => Date.now());
  const live = useLive();

  const readStatus = useCallback(
    () =>
      getRecordingStatus().then((st) => {
        if (live.current) setStatus(st && typeof st === "object" ? st : NOT_RECORDING);
        if (live.current) setNow(Date.now());
      }),
    [live],
  );
  const readList = useCallback(
    () =>
      getRecordings().then((list) => {
        if (live.current) setRecordings(Array.isArray(list) ? list : []);
      }),
    [live],
  );

  useEffect(() => {
    const poll = () => {
      void readStatus();
      void readList();
    };
    poll();
    const timer = window.setInterval(poll, RECORDINGS_POLL_MS);
    return () => {
      window.clearInterval(timer);
    };
  }, [live, readStatus, readList]);

  useSubscription(useCallback(() => onRecordingTranscriptReady(() => void readList()), [readList]));

  useEffect(() => {
    if (!status.active) return;
    const timer = window.setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    return () => window.clearInterval(timer);
  }, [status.active]);

  const start = () => void startRecording().then(readStatus);
  const stop = () =>
    void stopRecording()
      .then(readStatus)
      .then(readList);

  const retention = settings.recording_retention;
  const label = retentionLabel(retention, strings.settings);
  const elapsed = elapsedSeconds(status.active, status.started_ts, now);

  return (
    <div data-testid="recordings-page" style={{ maxWidth: 1100 }}>
      <PageHeader sub={s.pageSub}>{s.pageTitle}</PageHeader>
      <VoiceHelpBox storageKey="recordings-voice-tip" onOpenCommands={() => openPage("commands")}>
        {(mode) => (
          <>
            <div>
              <strong>{s.startOrStopRecording}</strong>
            </div>
            <div>
              <QuotedText text={mode === "voice" ? s.trySayingRecording : s.tryTypingRecording} />
            </div>
            <div style={{ color: t.textMuted }}>{s.recordingConfirmNote}</div>
          </>
        )}
      </VoiceHelpBox>
      <div style={{ margin: "18px 0 14px", fontSize: 13, color: t.textMuted }}>
        <div data-testid="transcription-note">{settings.recording_transcription_enabled ? s.transcribedNote : s.notTranscribedNote}</div>
        <div data-testid="retention-note" style={{ display: "flex", gap: 6, alignItems: "center", marginTop: 6 }}>
          <Icon name="info" size={15} />
          {label === null ? s.downloadNoteIndefinite : s.downloadNote(label)}
        </div>
      </div>
      <Card style={{ display: "flex", alignItems: "center", gap: 12, marginBottom: 14 }}>
        <span
          data-testid="recording-dot"
          style={{ width: 10, height: 10, borderRadius: "50%", flexShrink: 0, background: status.active ? palette.error : t.textFaint }}
        />
        <div style={{ flex: 1 }}>
          <div data-testid="recording-state" style={{ fontWeight: 600, color: t.textStrong }}>
            {status.active ? s.recording : s.notRecording}
          </div>
          {status.active && (
            <div data-testid="elapsed" style={{ fontVariantNumeric: "tabular-nums", color: t.textMuted, fontSize: 13, marginTop: 2 }}>
              {formatElapsed(elapsed)}
            </div>
          )}
        </div>
        {status.active ? (
          <Button variant="ghost" onClick={stop}>
            <Icon name="close" size={15} />
            {s.stopRecording}
          </Button>
        ) : (
          <Button variant="soft" onClick={start}>
            <Icon name="record" size={15} />
            {s.startRecording}
          </Button>
        )}
      </Card>
      <Card pad={recordings.length === 0 ? 22 : 0}>
        {recordings.length === 0 ? (
          <div style={{ textAlign: "center", color: t.textFaint, fontSize: 13.5, padding: "30px 0" }}>{s.emptyRecordings}</div>
        ) : (
          newestFirst(recordings, (r) => r.created_ts).map((r, i) => (
            <RecordingRow key={r.id} recording={r} now={now} first={i === 0} onRemove={() => void removeRecording(r.id).then(readList)} />
          ))
        )}
      </Card>
    </div>
  );
}

function RecordingRow({ recording, now, first, onRemove }: { recording: RecordingItem; now: number; first: boolean; onRemove: () => void }) {
  const s = useStrings().recordings;
  const language = useLanguage();
  const [open, setOpen] = useState(false);
  const transcript = recording.transcript;
  return (
    <div data-recording-id={recording.id} style={{ padding: "14px 22px", borderTop: first ? "none" : `1px solid ${t.border}` }}>
      <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div data-testid="recording-when" style={{ fontWeight: 600, color: t.textStrong, fontSize: 14 }}>
            {dueLabel(recording.created_ts, now, language)}
          </div>
          <div data-testid="recording-meta" style={{ fontSize: 12.5, color: t.textMuted, marginTop: 3 }}>
            {formatDuration(recording.duration_secs, language)} · {lifetimeText(recording.expires_ts, now, s, language)}
          </div>
          {transcript !== null && (
            <button
              type="button"
              data-testid="transcript-toggle"
              onClick={() => setOpen((was) => !was)}
              style={{ background: "none", border: "none", padding: 0, marginTop: 6, cursor: "pointer", color: t.accent, fontSize: 12.5 }}
            >
              {open ? s.hideTranscript : s.viewTranscript}
            </button>
          )}
        </div>
        <Button variant="ghost" size="sm" onClick={() => void exportRecording(recording.id)}>
          <Icon name="download" size={14} />
          {s.download}
        </Button>
        <ConfirmButton confirmLabel={s.deleteForGood} onConfirm={onRemove}>
          <Icon name="close" size={14} />
          {s.remove}
        </ConfirmButton>
      </div>
      {open && transcript !== null && (
        <div data-testid="transcript-panel" style={{ marginTop: 10, background: t.cardBg, borderRadius: 10, padding: 12 }}>
          <CopyButton text={transcript} copy={s.copy} copied={s.copied} />
          <div style={{ whiteSpace: "pre-wrap", fontSize: 13.5, marginTop: 8, color: t.textBody }}>{transcript}</div>
        </div>
      )}
    </div>
  );
}

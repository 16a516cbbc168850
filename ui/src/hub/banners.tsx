// The banners above every page of the main layout: permissions, the two models, a Bluetooth
// microphone and the storage issues (with the full reset). Each watches its own source and
// shows itself only when there is something to say.
import { useCallback, useEffect, useState, type CSSProperties, type ReactNode } from "react";
import {
  downloadModel,
  fontStacks,
  forceRedownloadModel,
  getStatus,
  getStorageIssues,
  Icon,
  isBluetoothMic,
  requestAccessibility,
  resetAllLocalData,
  resetStorageIssue,
  restartApp,
  retryStorageIssue,
  useLanguage,
  useStrings,
  type IconName,
  type ModelStatus,
  type PermissionStatus,
  type StorageIssue,
} from "../shared";
import { hubTokens as t } from "../shared/hub";
import { useLive, useModelStatus } from "./hooks";
import { asPermissions } from "./permissions";
import { SoundSettingsFailure, useSoundSettings } from "./soundSettings";
import { Button, ConfirmButton, dangerButtonStyle, formatBytes } from "./widgets";
import { KEY_MALFORMED_REASON, KEY_MISSING_REASON, issueView, joinAreas, storeArea } from "./bannerRows";

export const PERMISSION_POLL_MS = 20_000;
export const BLUETOOTH_POLL_MS = 5_000;
export const STORAGE_POLL_MS = 20_000;

type BannerTone = "danger" | "caution";

const toneStyle = (tone: BannerTone): { box: CSSProperties; deep: string } =>
  tone === "danger"
    ? { box: { background: t.dangerSoft, border: `1px solid ${t.dangerSoftBorder}` }, deep: t.dangerDeep }
    : { box: { background: t.cautionSoft, border: `1px solid ${t.cautionSoftBorder}` }, deep: t.cautionDeep };

export function BannerBox({
  tone,
  icon,
  title,
  children,
  actions,
  name,
}: {
  tone: BannerTone;
  icon: IconName;
  title?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  name: string;
}) {
  const c = toneStyle(tone);
  return (
    <div
      role="alert"
      data-banner={name}
      data-tone={tone}
      style={{
        display: "flex",
        gap: 10,
        alignItems: "flex-start",
        padding: "10px 14px",
        borderRadius: 12,
        marginBottom: 18,
        fontSize: 13,
        lineHeight: 1.45,
        color: t.textBody,
        ...c.box,
      }}
    >
      <Icon name={icon} size={15} style={{ color: c.deep, marginTop: 2 }} />
      <div style={{ flex: 1, minWidth: 0 }}>
        {title != null && <div style={{ fontWeight: 600, color: c.deep }}>{title}</div>}
        {children}
      </div>
      {actions != null && (
        <div style={{ display: "flex", flexDirection: "column", alignItems: "flex-end", gap: 4 }}>{actions}</div>
      )}
    </div>
  );
}

export function LinkButton({ children, onClick, colour, style }: { children: ReactNode; onClick: () => void; colour: string; style?: CSSProperties }) {
  return (
    <button
      type="button"
      onClick={onClick}
      style={{
        background: "transparent",
        border: "none",
        padding: 0,
        color: colour,
        fontWeight: 600,
        fontSize: 13,
        fontFamily: fontStacks.apple,
        cursor: "pointer",
        whiteSpace: "nowrap",
        ...style,
      }}
    >
      {children}
    </button>
  );
}

// Calls `tick` now, every `ms`, and (when asked) whenever the window gains focus.
function usePoll(tick: () => void, ms: number, onFocus = false): void {
  useEffect(() => {
    tick();
    const timer = window.setInterval(tick, ms);
    if (onFocus) window.addEventListener("focus", tick);
    return () => {
      window.clearInterval(timer);
      if (onFocus) window.removeEventListener("focus", tick);
    };
  }, [tick, ms, onFocus]);
}

export function PermissionBanner() {
  const s = useStrings();
  const live = useLive();
  const [status, setStatus] = useState<PermissionStatus | null>(null);
  const sound = useSoundSettings();
  const read = useCallback(() => {
    void getStatus().then((st) => {
      if (live.current) setStatus(asPermissions(st));
    });
  }, [live]);
  usePoll(read, PERMISSION_POLL_MS, true);
  if (!status) return null;
  const accessibilityOff = !status.accessibility;
  const micOff = !status.microphone;
  if (!accessibilityOff && !micOff) return null;
  const text =
    accessibilityOff && micOff
      ? s.settings.permissionBannerBothText
      : micOff
        ? s.settings.permissionBannerMicText
        : s.settings.permissionBannerAccessibilityText;
  const deep = toneStyle("danger").deep;
  return (
    <BannerBox
      name="permission"
      tone="danger"
      icon="lock"
      title={s.settings.permissionBannerTitle}
      actions={
        <>
          {accessibilityOff && (
            <LinkButton colour={deep} onClick={() => void requestAccessibility()}>
              {s.onboarding.grant} {s.onboarding.accessibilityTitle}
            </LinkButton>
          )}
          {micOff && (
            <LinkButton colour={deep} onClick={sound.open}>
              {s.onboarding.openSoundSettings}
            </LinkButton>
          )}
        </>
      }
    >
      {text}
      <SoundSettingsFailure text={sound.failure} colour={deep} />
    </BannerBox>
  );
}

// The shared progress of the downloads under way, or none.
export function sharedProgress(statuses: ReadonlyArray<ModelStatus>): { done: number; total: number; percent: number } | null {
  const running = statuses.filter((st) => st.downloading);
  if (running.length === 0) return null;
  const done = running.reduce((n, st) => n + st.bytes_downloaded, 0);
  const total = running.reduce((n, st) => n + st.total_bytes, 0);
  return { done, total, percent: total > 0 ? Math.min(100, (done / total) * 100) : 0 };
}

function ModelBanner({ kind }: { kind: "missing" | "corrupted" }) {
  const s = useStrings().settings;
  const speech = useModelStatus("asr_small");
  const cleanup = useModelStatus("cleanup_half");
  if (!speech || !cleanup) return null;
  const hit = (st: ModelStatus) => (kind === "missing" ? !st.exists && !st.corrupted : st.corrupted);
  const speechHit = hit(speech);
  const cleanupHit = hit(cleanup);
  if (!speechHit && !cleanupHit) return null;
  const tone: BannerTone = speechHit ? "danger" : "caution";
  const deep = toneStyle(tone).deep;
  const both = speechHit && cleanupHit;
  const [title, text, button] =
    kind === "missing"
      ? both
        ? [s.modelMissingTitleBoth, s.modelMissingTextBoth, s.modelMissingButton]
        : speechHit
          ? [s.modelMissingTitleAsr, s.modelMissingTextAsr, s.modelMissingButton]
          : [s.modelMissingTitleCleanup, s.modelMissingTextCleanup, s.modelMissingButton]
      : both
        ? [s.modelCorruptedTitleBoth, s.modelCorruptedTextBoth, s.modelCorruptedButton]
        : speechHit
          ? [s.modelCorruptedTitleAsr, s.modelCorruptedTextAsr, s.modelCorruptedButton]
          : [s.modelCorruptedTitleCleanup, s.modelCorruptedTextCleanup, s.modelCorruptedButton];
  const progress = sharedProgress([speech, cleanup]);
  const act = () => {
    const fetch = kind === "missing" ? downloadModel : forceRedownloadModel;
    if (speechHit) void fetch("asr_small");
    if (cleanupHit) void fetch("cleanup_half");
  };
  return (
    <BannerBox
      name={kind === "missing" ? "model-missing" : "model-corrupted"}
      tone={tone}
      icon="download"
      title={title}
      actions={
        progress ? (
          <span data-testid="banner-progress" style={{ fontSize: 12.5, fontWeight: 600, fontVariantNumeric: "tabular-nums", color: deep }}>
            {formatBytes(progress.done)} / {formatBytes(progress.total)}
          </span>
        ) : (
          <Button variant="ghost" size="sm" onClick={act}>
            {button}
          </Button>
        )
      }
    >
      {text}
      {progress && (
        <div style={{ height: 4, borderRadius: 9999, background: t.track, marginTop: 8, overflow: "hidden" }}>
          <div style={{ width: `${progress.percent}%`, height: "100%", background: deep, transition: "width 200ms linear" }} />
        </div>
      )}
    </BannerBox>
  );
}

export const ModelMissingBanner = () => <ModelBanner kind="missing" />;
export const ModelCorruptedBanner = () => <ModelBanner kind="corrupted" />;

export function BluetoothMicBanner() {
  const s = useStrings().settings;
  const live = useLive();
  const [bluetooth, setBluetooth] = useState(false);
  const sound = useSoundSettings();
  const read = useCallback(() => {
    void isBluetoothMic().then((b) => {
      if (live.current) setBluetooth(b === true);
    });
  }, [live]);
  usePoll(read, BLUETOOTH_POLL_MS);
  if (!bluetooth) return null;
  const deep = toneStyle("caution").deep;
  return (
    <BannerBox
      name="bluetooth"
      tone="caution"
      icon="bluetooth"
      title={s.bluetoothMicBannerTitle}
      actions={
        <LinkButton colour={deep} onClick={sound.open}>
          {s.bluetoothMicBannerButton}
        </LinkButton>
      }
    >
      {s.bluetoothMicBannerText}
      <SoundSettingsFailure text={sound.failure} colour={deep} />
    </BannerBox>
  );
}

function RestartButton() {
  const s = useStrings().settings;
  const [restarting, setRestarting] = useState(false);
  return (
    <Button
      variant="accent"
      size="sm"
      disabled={restarting}
      onClick={() => {
        setRestarting(true);
        restartApp(null).catch(() => setRestarting(false));
      }}
    >
      {restarting ? s.restarting : s.restartTavlo}
    </Button>
  );
}

function ResetRow({ store, onReset }: { store: string; onReset: (store: string) => void }) {
  const s = useStrings();
  const area = storeArea(store);
  const [state, setState] = useState<"idle" | "pending" | "failed">("idle");
  const deep = t.dangerDeep;
  return (
    <div data-reset-row={store} style={{ marginTop: 8 }}>
      {store === "settings" && (
        <div style={{ fontSize: 12, color: t.textMuted, marginBottom: 4 }}>{s.settings.storageIssueBannerSettingsResetCaveat}</div>
      )}
      <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 10 }}>
        <span>
          <span style={{ fontWeight: 600 }}>{area ? s.sidebar[area] : store}</span>
          {state === "failed" && (
            <span style={{ fontSize: 12, color: deep, marginLeft: 8 }}>{s.settings.storageIssueBannerResetFailed}</span>
          )}
        </span>
        {state === "pending" ? (
          <span style={{ fontSize: 12.5, fontWeight: 600, color: deep }}>{s.settings.storageIssueBannerResettingLabel}</span>
        ) : (
          <ConfirmButton
            confirmLabel={s.settings.storageIssueBannerResetConfirmLabel}
            onConfirm={() => {
              setState("pending");
              resetStorageIssue(store).then(
                () => {
                  setState("idle");
                  onReset(store);
                },
                () => setState("failed"),
              );
            }}
          >
            {s.settings.storageIssueBannerResetLabel}
          </ConfirmButton>
        )}
      </div>
    </div>
  );
}

function RetryRow({ store, reason, onRetried }: { store: string; reason: string; onRetried: () => void }) {
  const s = useStrings();
  const area = storeArea(store);
  const [state, setState] = useState<"idle" | "pending" | "failed">("idle");
  const hint =
    reason === "write failed: storage full"
      ? s.settings.storageIssueBannerWriteFailedStorageFull
      : reason === "write failed: permission denied"
        ? s.settings.storageIssueBannerWriteFailedPermission
        : reason === "write failed: read-only filesystem"
          ? s.settings.storageIssueBannerWriteFailedReadOnly
          : null;
  return (
    <div data-retry-row={store} style={{ marginTop: 8 }}>
      {hint && <div style={{ fontSize: 12, color: t.textMuted, marginBottom: 4 }}>{hint}</div>}
      <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 10 }}>
        <span>
          <span style={{ fontWeight: 600 }}>{area ? s.sidebar[area] : store}</span>
          {state === "failed" && (
            <span style={{ fontSize: 12, color: t.dangerDeep, marginLeft: 8 }}>{s.settings.storageIssueBannerRetryFailed}</span>
          )}
        </span>
        <Button
          variant="ghost"
          size="sm"
          disabled={state === "pending"}
          onClick={() => {
            setState("pending");
            retryStorageIssue(store).then(
              () => {
                setState("idle");
                onRetried();
              },
              () => setState("failed"),
            );
          }}
        >
          {state === "pending" ? s.settings.storageIssueBannerRetryingLabel : s.settings.storageIssueBannerTryAgainLabel}
        </Button>
      </div>
    </div>
  );
}

export function ResetAllDialog({ onClose }: { onClose: () => void }) {
  const s = useStrings().settings;
  const [state, setState] = useState<"idle" | "resetting" | "failed">("idle");
  const resetting = state === "resetting";
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !resetting) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [resetting, onClose]);
  const confirm = () => {
    setState("resetting");
    resetAllLocalData()
      .then(() => restartApp(null))
      .catch(() => setState("failed"));
  };
  return (
    <div
      data-testid="reset-all-backdrop"
      onClick={() => {
        if (!resetting) onClose();
      }}
      style={{ position: "fixed", inset: 0, background: "rgba(0,0,0,0.45)", zIndex: 100, display: "flex", alignItems: "center", justifyContent: "center" }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={s.storageIssueBannerResetAllModalTitle}
        onClick={(e) => e.stopPropagation()}
        style={{
          background: t.raised,
          borderRadius: 18,
          boxShadow: t.shadow,
          padding: 20,
          width: 380,
          maxWidth: "90%",
          display: "flex",
          flexDirection: "column",
          gap: 14,
          color: t.textBody,
        }}
      >
        <div style={{ fontSize: 15, fontWeight: 700, color: t.textStrong }}>{s.storageIssueBannerResetAllModalTitle}</div>
        <div style={{ fontSize: 13 }}>{s.storageIssueBannerResetAllModalBody}</div>
        {state === "failed" && <div style={{ fontSize: 13, color: t.dangerDeep }}>{s.storageIssueBannerResetFailed}</div>}
        <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
          <Button variant="ghost" size="sm" disabled={resetting} onClick={onClose}>
            {s.storageIssueBannerResetAllModalCancel}
          </Button>
          <button
            type="button"
            disabled={resetting}
            onClick={confirm}
            style={{
              ...dangerButtonStyle(t.dangerDeep),
              cursor: resetting ? "default" : "pointer",
              opacity: resetting ? 0.6 : 1,
            }}
          >
            {resetting ? s.storageIssueBannerResettingLabel : s.storageIssueBannerResetAllModalConfirm}
          </button>
        </div>
      </div>
    </div>
  );
}

export function StorageIssueBanner() {
  const strings = useStrings();
  const s = strings.settings;
  const language = useLanguage();
  const live = useLive();
  const [issues, setIssues] = useState<StorageIssue[]>([]);
  const [settingsReset, setSettingsReset] = useState(false);
  const [dialog, setDialog] = useState(false);
  const read = useCallback(() => {
    // A failed read keeps the list shown.
    getStorageIssues().then(
      (list) => {
        if (live.current && Array.isArray(list)) setIssues(list);
      },
      () => {},
    );
  }, [live]);
  usePoll(read, STORAGE_POLL_MS);

  const view = issueView(issues);
  const restartNote = settingsReset && (
    <BannerBox name="settings-restart" tone="danger" icon="lock" actions={<RestartButton />}>
      {s.storageIssueBannerSettingsResetRestartNote}
    </BannerBox>
  );
  if (issues.length === 0) return restartNote || null;
  const deep = t.dangerDeep;
  if (view.keychain) {
    const reason = view.keychain.reason;
    const text =
      reason === KEY_MISSING_REASON
        ? s.storageIssueBannerKeychainMissingText
        : reason === KEY_MALFORMED_REASON
          ? s.storageIssueBannerKeychainMalformedText
          : s.storageIssueBannerKeychainText;
    return (
      <>
        {restartNote}
        <BannerBox name="storage-keychain" tone="danger" icon="lock" title={s.storageIssueBannerKeychainTitle}>
          <div>{text}</div>
          <div style={{ display: "flex", alignItems: "center", gap: 14, marginTop: 8 }}>
            <RestartButton />
            <LinkButton colour={deep} style={{ textDecoration: "underline" }} onClick={() => setDialog(true)}>
              {s.storageIssueBannerResetAllLink}
            </LinkButton>
          </div>
        </BannerBox>
        {dialog && <ResetAllDialog onClose={() => setDialog(false)} />}
      </>
    );
  }
  const areaText =
    view.areas.length > 0
      ? joinAreas(
          view.areas.map((a) => strings.sidebar[a]),
          language,
        )
      : s.storageIssueBannerLocalDataFallback;
  return (
    <>
      {restartNote}
      <BannerBox name="storage" tone="danger" icon="lock" title={s.storageIssueBannerTitle}>
        <div data-testid="storage-text">{s.storageIssueBannerText(areaText)}</div>
        {view.perFile && <div style={{ marginTop: 4 }}>{s.storageIssueBannerPerFileHint}</div>}
        {view.resetRows.map((store) => (
          <ResetRow
            key={`reset-${store}`}
            store={store}
            onReset={(done) => {
              if (done === "settings") setSettingsReset(true);
              read();
            }}
          />
        ))}
        {view.retryRows.map((row) => (
          <RetryRow key={`retry-${row.store}`} store={row.store} reason={row.reason} onRetried={read} />
        ))}
      </BannerBox>
    </>
  );
}

// Shown while the hub holds no settings record it could read: a change would otherwise be
// saved over the user's file from the defaults.
export function SettingsReadBanner({ onRetry }: { onRetry: () => void }) {
  const strings = useStrings();
  const s = strings.settings;
  return (
    <BannerBox
      name="settings-read"
      tone="danger"
      icon="lock"
      title={s.storageIssueBannerTitle}
      actions={
        <Button variant="ghost" size="sm" onClick={onRetry}>
          {s.storageIssueBannerTryAgainLabel}
        </Button>
      }
    >
      {s.storageIssueBannerText(strings.sidebar.settings)}
    </BannerBox>
  );
}

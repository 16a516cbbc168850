// The settings page: every setting not edited elsewhere, each changed with one click through
// the hub's settings change. Language and key take effect after a restart, which it offers.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import {
  ACCENTS,
  clearCloudHistory,
  clearHistory,
  fontStacks,
  getAutostartEnabled,
  Icon,
  requestAccessibility,
  restartApp,
  setAutostartEnabled,
  useStrings,
  type AccentName,
  type IconName,
  type Language,
  type PermissionStatus,
  type Settings,
} from "../shared";
import { hubTokens as t } from "../shared/hub";
import { SoundSettingsFailure, useSoundSettings } from "./soundSettings";
import { Button, Card, ConfirmButton, ModelDownloadRow, PageHeader, SegmentedControl, StatusDot } from "./widgets";

export interface LaunchSettings {
  language: Language;
  hotkey: string;
}

export type CleanupTier = "none" | "half";

export const cleanupTier = (settings: Pick<Settings, "cleanup_mode">): CleanupTier =>
  settings.cleanup_mode === "local" ? "half" : "none";

export function withCleanupTier(settings: Settings, tier: CleanupTier): Settings {
  return tier === "half"
    ? { ...settings, cleanup_mode: "local", cleanup_level: "light" }
    : { ...settings, cleanup_mode: "raw", cleanup_level: "none" };
}

export function restartRowShown(launch: LaunchSettings | null, settings: Settings, which: "language" | "hotkey"): boolean {
  return launch !== null && launch[which] !== settings[which];
}

export const CLEARED_MS = 2000;
export const ACCESSIBILITY_REFRESH_MS = 800;
export const MICROPHONE_REFRESH_MS = 1000;

function SectionHeader({ title, sub }: { title: string; sub?: string }) {
  return (
    <div style={{ marginBottom: 14 }}>
      <div style={{ fontSize: 15, fontWeight: 600, color: t.textStrong }}>{title}</div>
      {sub && <div style={{ fontSize: 13, color: t.textMuted, marginTop: 3 }}>{sub}</div>}
    </div>
  );
}

const Rule = () => <div style={{ height: 1, background: t.border, margin: "16px 0" }} />;
const Label = ({ children }: { children: ReactNode }) => (
  <div style={{ fontSize: 12.5, fontWeight: 600, color: t.textMuted, marginBottom: 10 }}>{children}</div>
);
const Hint = ({ children }: { children: ReactNode }) => (
  <div style={{ fontSize: 12.5, color: t.textMuted, marginTop: 8 }}>{children}</div>
);

function OnOff({ value, onChange, label }: { value: boolean; onChange: (v: boolean) => void; label: string }) {
  const s = useStrings().settings;
  return (
    <SegmentedControl
      label={label}
      options={[
        { value: "on", label: s.on },
        { value: "off", label: s.off },
      ]}
      value={value ? "on" : "off"}
      onChange={(v) => onChange(v === "on")}
    />
  );
}

function RestartRow({ note, save }: { note: string; save: () => Promise<boolean> }) {
  const s = useStrings().settings;
  const [restarting, setRestarting] = useState(false);
  const [saveFailed, setSaveFailed] = useState(false);
  const press = async () => {
    setRestarting(true);
    setSaveFailed(false);
    if (!(await save())) {
      setRestarting(false);
      setSaveFailed(true);
      return;
    }
    try {
      await restartApp(null);
    } catch {
      setRestarting(false);
    }
  };
  return (
    <div data-testid="restart-row" style={{ marginTop: 12 }}>
      <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 12 }}>
        <span style={{ fontSize: 13, color: t.textBody }}>{note}</span>
        <Button variant="accent" size="sm" disabled={restarting} onClick={() => void press()}>
          {restarting ? s.restarting : s.restartTavlo}
        </Button>
      </div>
      {saveFailed && <div style={{ fontSize: 12.5, color: t.textMuted, marginTop: 6 }}>{s.restartBlockedBySettingsSave}</div>}
    </div>
  );
}

function ClearRow({ title, desc, label, onClear }: { title: string; desc: string; label: string; onClear: () => void }) {
  const s = useStrings().settings;
  const [cleared, setCleared] = useState(false);
  useEffect(() => {
    if (!cleared) return;
    const timer = window.setTimeout(() => setCleared(false), CLEARED_MS);
    return () => window.clearTimeout(timer);
  }, [cleared]);
  return (
    <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 12 }}>
      <div>
        <div style={{ fontSize: 13.5, fontWeight: 600, color: t.textStrong }}>{title}</div>
        <div style={{ fontSize: 12.5, color: t.textMuted, marginTop: 2 }}>{desc}</div>
      </div>
      <ConfirmButton
        confirmLabel={s.clearIt}
        onConfirm={() => {
          onClear();
          setCleared(true);
        }}
      >
        {cleared ? s.clearedCheck : label}
      </ConfirmButton>
    </div>
  );
}

function PermissionLine({
  icon,
  label,
  desc,
  granted,
  onGrant,
  action,
  failure = null,
  name,
}: {
  icon: IconName;
  label: string;
  desc: string;
  granted: boolean;
  onGrant: () => void;
  // The button's label when it is not the grant of a permission.
  action?: string;
  failure?: string | null;
  name: string;
}) {
  const s = useStrings().settings;
  return (
    <div data-permission={name} style={{ display: "flex", alignItems: "center", gap: 12, padding: "8px 0" }}>
      <span
        style={{
          width: 30,
          height: 30,
          borderRadius: 8,
          background: "#8A8F98",
          color: "#FFFFFF",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          flexShrink: 0,
        }}
      >
        <Icon name={icon} size={17} />
      </span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: "flex", alignItems: "center", fontSize: 13.5, fontWeight: 600, color: t.textStrong }}>
          <StatusDot ok={granted} />
          {label}
        </div>
        <div style={{ fontSize: 12.5, color: t.textMuted, marginTop: 2 }}>{desc}</div>
        <SoundSettingsFailure text={failure} />
      </div>
      {granted ? (
        <span style={{ color: t.accent, fontSize: 13, fontWeight: 600 }}>{s.granted}</span>
      ) : (
        <Button variant="ghost" size="sm" onClick={onGrant}>
          {action ?? s.grant}
        </Button>
      )}
    </div>
  );
}

function ThemeMiniature({ mode, label, chosen, onPick }: { mode: "dark" | "light"; label: string; chosen: boolean; onPick: () => void }) {
  const page = mode === "dark" ? "#1E1E1E" : "#FFFFFF";
  const card = mode === "dark" ? "#2C2C2E" : "#F5F5F7";
  return (
    <button
      type="button"
      data-theme-option={mode}
      aria-pressed={chosen}
      onClick={onPick}
      style={{ background: "transparent", border: "none", padding: 0, cursor: "pointer", fontFamily: fontStacks.apple }}
    >
      <span
        style={{
          display: "block",
          position: "relative",
          width: 52,
          height: 38,
          borderRadius: 8,
          background: page,
          border: `1px solid ${t.border}`,
          boxShadow: chosen ? `0 0 0 2px ${t.accent}` : "none",
          overflow: "hidden",
        }}
      >
        <span style={{ position: "absolute", left: 0, bottom: 0, width: "60%", height: "55%", background: card, borderTopRightRadius: 5 }} />
      </span>
      <span style={{ display: "block", fontSize: 12, marginTop: 6, color: chosen ? t.accent : t.textMuted, fontWeight: chosen ? 600 : 500 }}>
        {label}
      </span>
    </button>
  );
}

export function SettingsPage({
  settings,
  onChange,
  status,
  refresh,
  launchSettings,
  saveChecked,
}: {
  settings: Settings;
  onChange: (next: Settings) => void;
  status: PermissionStatus;
  refresh: () => void;
  launchSettings: LaunchSettings | null;
  // Saves the current settings and answers whether that worked.
  saveChecked: (settings: Settings) => Promise<boolean>;
}) {
  const s = useStrings().settings;
  const change = (patch: Partial<Settings>) => onChange({ ...settings, ...patch });
  const [name, setName] = useState(settings.display_name);
  const nameField = useRef<HTMLInputElement>(null);
  const [autostart, setAutostart] = useState<boolean | null>(null);
  const sound = useSoundSettings();

  useEffect(() => {
    let live = true;
    void getAutostartEnabled().then((v) => {
      if (live) setAutostart(v === true);
    });
    return () => {
      live = false;
    };
  }, []);

  const leaveName = () => {
    const trimmed = name.trim();
    setName(trimmed);
    if (trimmed !== settings.display_name) change({ display_name: trimmed });
  };

  const card: CSSProperties = { marginBottom: 16 };
  const retentions = [
    { value: "thirty_days", label: s.retentionThirtyDays },
    { value: "three_months", label: s.retentionThreeMonths },
    { value: "one_year", label: s.retentionOneYear },
    { value: "indefinite", label: s.retentionIndefinite },
  ];

  return (
    <div data-page-body="settings" style={{ maxWidth: 720 }}>
      <PageHeader>{s.pageTitle}</PageHeader>

      <Card style={card}>
        <SectionHeader title={s.profileTitle} sub={s.profileSub} />
        <input
          ref={nameField}
          data-testid="display-name"
          value={name}
          placeholder={s.namePlaceholder}
          onChange={(e) => setName(e.target.value)}
          onBlur={leaveName}
          onKeyDown={(e) => {
            if (e.key === "Enter") nameField.current?.blur();
            if (e.key === "Escape") {
              setName(settings.display_name);
              // The restored name is what the blur compares.
              window.setTimeout(() => nameField.current?.blur(), 0);
            }
          }}
          style={{
            width: "100%",
            maxWidth: 280,
            background: t.cardBg,
            border: `1px solid ${t.border}`,
            borderRadius: 10,
            padding: "9px 12px",
            fontSize: 13.5,
            color: t.textStrong,
            fontFamily: fontStacks.apple,
            outline: "none",
          }}
        />
      </Card>

      <Card style={card}>
        <SectionHeader title={s.appearanceTitle} sub={s.appearanceSub} />
        <Label>{s.accentColor}</Label>
        <div style={{ display: "flex", gap: 12 }}>
          {(Object.keys(ACCENTS) as AccentName[]).map((key) => {
            const a = ACCENTS[key];
            const chosen = settings.accent_color === key;
            return (
              <button
                key={key}
                type="button"
                data-accent={key}
                title={a.label}
                aria-label={a.label}
                aria-pressed={chosen}
                onClick={() => change({ accent_color: key })}
                style={{
                  width: 34,
                  height: 34,
                  borderRadius: "50%",
                  padding: 3,
                  cursor: "pointer",
                  background: "transparent",
                  border: `2px solid ${chosen ? a.base : "transparent"}`,
                }}
              >
                <span style={{ display: "block", width: "100%", height: "100%", borderRadius: "50%", background: a.base }} />
              </button>
            );
          })}
        </div>
        <Rule />
        <Label>{s.theme}</Label>
        <div style={{ display: "flex", gap: 16 }}>
          <ThemeMiniature mode="dark" label={s.dark} chosen={settings.background_mode !== "light"} onPick={() => change({ background_mode: "dark" })} />
          <ThemeMiniature mode="light" label={s.light} chosen={settings.background_mode === "light"} onPick={() => change({ background_mode: "light" })} />
        </div>
      </Card>

      <Card style={card}>
        <SectionHeader title={s.positionTitle} sub={s.positionSub} />
        <SegmentedControl
          label={s.positionTitle}
          options={[
            { value: "bottom_right", label: s.bottomRight },
            { value: "top_right", label: s.topRight },
          ]}
          value={settings.overlay_corner}
          onChange={(v) => change({ overlay_corner: v })}
        />
      </Card>

      <Card style={card}>
        <SectionHeader title={s.languageTitle} sub={s.languageSub} />
        <SegmentedControl<Language>
          label={s.languageTitle}
          options={[
            { value: "spanish", label: s.languageSpanish },
            { value: "english", label: s.languageEnglish },
          ]}
          value={settings.language}
          onChange={(v) => change({ language: v })}
        />
        <Hint>{s.languageBilingualNote}</Hint>
        {restartRowShown(launchSettings, settings, "language") && (
          <RestartRow note={s.languageRestartNote} save={() => saveChecked(settings)} />
        )}
      </Card>

      <Card style={card}>
        <SectionHeader title={s.hotkeyTitle} sub={s.hotkeySub} />
        <SegmentedControl
          label={s.hotkeyTitle}
          options={[
            { value: "fn", label: s.hotkeyFn },
            { value: "left_shift", label: s.hotkeyLeftShift },
            { value: "right_shift", label: s.hotkeyRightShift },
          ]}
          value={settings.hotkey}
          onChange={(v) => change({ hotkey: v })}
        />
        {restartRowShown(launchSettings, settings, "hotkey") && (
          <RestartRow note={s.hotkeyRestartNote} save={() => saveChecked(settings)} />
        )}
      </Card>

      <Card style={card}>
        <SectionHeader title={s.transcriptionTitle} sub={s.transcriptionSub} />
        <SegmentedControl
          label={s.transcriptionTitle}
          options={[
            { value: "base", label: s.tierFast },
            { value: "small", label: s.tierOptimal },
          ]}
          value={settings.asr_model}
          onChange={(v) => change({ asr_model: v })}
        />
        <Hint>{settings.asr_model === "base" ? s.tierFastAsrHint : s.tierOptimalAsrHint}</Hint>
        <ModelDownloadRow kind={settings.asr_model === "base" ? "asr_base" : "asr_small"} />
      </Card>

      <Card style={card}>
        <SectionHeader title={s.cleanupTitle} sub={s.cleanupSub} />
        <SegmentedControl<CleanupTier>
          label={s.cleanupTitle}
          options={[
            { value: "none", label: s.tierFast },
            { value: "half", label: s.tierOptimal },
          ]}
          value={cleanupTier(settings)}
          onChange={(v) => onChange(withCleanupTier(settings, v))}
        />
        <Hint>{cleanupTier(settings) === "half" ? s.tierOptimalCleanupHint : s.tierFastCleanupHint}</Hint>
        {settings.cleanup_mode === "local" && <ModelDownloadRow kind="cleanup_half" />}
      </Card>

      <Card style={card}>
        <SectionHeader title={s.openAtLoginTitle} sub={s.openAtLoginSub} />
        {autostart !== null && (
          <div data-testid="autostart">
            <OnOff
              label={s.openAtLoginTitle}
              value={autostart}
              onChange={(v) => {
                setAutostart(v);
                void setAutostartEnabled(v);
              }}
            />
          </div>
        )}
      </Card>

      <Card style={card}>
        <SectionHeader title={s.permissionsTitle} sub={s.permissionsSub} />
        <PermissionLine
          name="accessibility"
          icon="shield"
          label={s.accessibility}
          desc={s.accessibilityDesc}
          granted={status.accessibility}
          onGrant={() => {
            void requestAccessibility();
            window.setTimeout(refresh, ACCESSIBILITY_REFRESH_MS);
          }}
        />
        <PermissionLine
          name="microphone"
          icon="mic"
          label={s.microphone}
          desc={s.microphoneDesc}
          granted={status.microphone}
          action={s.openSoundSettings}
          failure={sound.failure}
          onGrant={() => {
            sound.open();
            window.setTimeout(refresh, MICROPHONE_REFRESH_MS);
          }}
        />
      </Card>

      <Card style={card}>
        <SectionHeader title={s.crashReportingTitle} sub={s.crashReportingSub} />
        <OnOff label={s.crashReportingTitle} value={settings.crash_reporting_enabled} onChange={(v) => change({ crash_reporting_enabled: v })} />
      </Card>

      <Card style={card}>
        <SectionHeader title={s.usageInsightsTitle} sub={s.usageInsightsSub} />
        <OnOff label={s.usageInsightsTitle} value={settings.usage_insights_enabled} onChange={(v) => change({ usage_insights_enabled: v })} />
      </Card>

      <Card style={card}>
        <SectionHeader title={s.dataTitle} />
        <SectionHeader title={s.historyRetentionTitle} sub={s.historyRetentionSub} />
        <SegmentedControl label={s.historyRetentionTitle} options={retentions} value={settings.history_retention} onChange={(v) => change({ history_retention: v })} />
        <Rule />
        <ClearRow title={s.historyTitle} desc={s.historyDesc} label={s.clearHistory} onClear={() => void clearHistory()} />
        <Rule />
        <SectionHeader title={s.cloudHistoryRetentionTitle} sub={s.cloudHistoryRetentionSub} />
        <SegmentedControl
          label={s.cloudHistoryRetentionTitle}
          options={retentions}
          value={settings.cloud_history_retention}
          onChange={(v) => change({ cloud_history_retention: v })}
        />
        <Rule />
        <ClearRow title={s.cloudHistoryTitle} desc={s.cloudHistoryDesc} label={s.clearCloudHistory} onClear={() => void clearCloudHistory()} />
        <Rule />
        <SectionHeader title={s.recordingRetentionTitle} sub={s.recordingRetentionSub} />
        <SegmentedControl
          label={s.recordingRetentionTitle}
          options={[
            { value: "three_hours", label: s.retentionThreeHours },
            { value: "one_day", label: s.retentionOneDay },
            { value: "one_week", label: s.retentionOneWeek },
            { value: "indefinite", label: s.retentionIndefinite },
          ]}
          value={settings.recording_retention}
          onChange={(v) => change({ recording_retention: v })}
        />
        <Rule />
        <SectionHeader title={s.recordingTranscriptionTitle} sub={s.recordingTranscriptionSub} />
        <OnOff
          label={s.recordingTranscriptionTitle}
          value={settings.recording_transcription_enabled}
          onChange={(v) => change({ recording_transcription_enabled: v })}
        />
      </Card>
    </div>
  );
}

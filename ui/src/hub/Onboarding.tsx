// The first-run screen: the language Tavlo listens for (a different one restarts the
// application), the two permissions, and the wait for the speech and cleanup models. On this
// desktop the microphone is a device, not a permission: its row opens the sound settings, and
// a machine without an input device can still go in once Accessibility and the models are there
// (the permission banner keeps asking for the microphone).
import { useEffect, useState, type CSSProperties, type ReactNode } from "react";
import {
  fontStacks,
  Icon,
  requestAccessibility,
  restartApp,
  startOnboardingDownloads,
  useLanguage,
  useStrings,
  type IconName,
  type Language,
  type ModelStatus,
  type PermissionStatus,
  type Settings,
} from "../shared";
import { hubTokens as t } from "../shared/hub";
import { useModelStatus } from "./hooks";
import { SoundSettingsFailure, useSoundSettings } from "./soundSettings";
import { Button, ModelDownloadRow } from "./widgets";

export const ONBOARDING_REFRESH_MS = 400;
export const TOTAL_STEPS = 3;

export type EnterLabel = "enterTavlo" | "downloadingModels" | "grantToContinue";

export interface OnboardingView {
  step: number;
  modelsReady: boolean;
  canEnter: boolean;
  enterLabel: EnterLabel;
  micLocked: boolean;
  showModels: boolean;
}

// A corrupted file still exists: the banners offer its re-download once inside.
export function onboardingView(
  chosen: boolean,
  status: PermissionStatus,
  speech: Pick<ModelStatus, "exists"> | null,
  cleanup: Pick<ModelStatus, "exists"> | null,
): OnboardingView {
  const modelsReady = !!speech?.exists && !!cleanup?.exists;
  // A missing input device does not hold the user here: nothing can be granted for it.
  const canEnter = status.accessibility && modelsReady;
  return {
    step: !chosen ? 1 : status.accessibility ? 3 : 2,
    modelsReady,
    canEnter,
    enterLabel: canEnter ? "enterTavlo" : status.accessibility ? "downloadingModels" : "grantToContinue",
    micLocked: !status.accessibility,
    showModels: status.accessibility && !modelsReady,
  };
}

// The language step speaks the language it offers, not the table's.
const LANGUAGE_STEP = {
  english: {
    title: "Choose your language",
    explanation: "This is the language Tavlo will listen for and understand when you speak — not just the app's display language.",
    confirm: "Confirm",
    tagline: "A new way to use your computer",
  },
  spanish: {
    title: "Elige tu idioma",
    explanation: "Este es el idioma que Tavlo escuchará y entenderá cuando hables, no solo el idioma de la interfaz.",
    confirm: "Confirmar",
    tagline: "Una nueva forma de usar tu computadora",
  },
} as const;

export function StepBar({ current, total }: { current: number; total: number }) {
  return (
    <div data-testid="step-bar" style={{ display: "flex", gap: 6, marginBottom: 20 }}>
      {Array.from({ length: total }, (_, i) => (
        <span
          key={i}
          data-lit={i + 1 <= current ? "true" : "false"}
          style={{ width: 22, height: 3, borderRadius: 2, background: i + 1 <= current ? t.accent : t.track }}
        />
      ))}
    </div>
  );
}

function EnterStyleButton({ children, enabled, onClick }: { children: ReactNode; enabled: boolean; onClick: () => void }) {
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      data-testid="enter-button"
      disabled={!enabled}
      onClick={onClick}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        width: "100%",
        marginTop: 12,
        borderRadius: 12,
        padding: 13,
        fontSize: 15,
        fontWeight: 700,
        fontFamily: fontStacks.apple,
        border: "none",
        color: t.onAccent,
        background: enabled ? t.accent : t.textFaint,
        cursor: enabled ? "pointer" : "default",
        opacity: enabled && hover ? 0.88 : 1,
      }}
    >
      {children}
    </button>
  );
}

function PermissionRow({
  icon,
  title,
  detail,
  done,
  active,
  locked,
  onGrant,
  action,
  failure = null,
  name,
}: {
  icon: IconName;
  title: string;
  detail: string;
  done: boolean;
  active: boolean;
  locked: boolean;
  onGrant: () => void;
  // The button's label when it is not the grant of a permission.
  action?: string;
  failure?: string | null;
  name: string;
}) {
  const s = useStrings().onboarding;
  // A locked row waits for the one above it, whatever its own status says.
  const lit = !locked && (done || active);
  return (
    <div
      data-permission-row={name}
      data-locked={locked ? "true" : "false"}
      style={{
        display: "flex",
        alignItems: "center",
        gap: 12,
        padding: "14px 16px",
        borderRadius: 14,
        marginBottom: 10,
        background: active ? t.raised : t.cardBgSubtle,
        boxShadow: active ? `0 0 0 2px ${t.accent}` : "none",
        opacity: locked ? 0.5 : 1,
      }}
    >
      <span
        style={{
          width: 32,
          height: 32,
          borderRadius: 10,
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          background: lit ? t.accent : t.track,
          color: lit ? t.onAccent : t.textMuted,
          flexShrink: 0,
        }}
      >
        <Icon name={done && !locked ? "check" : icon} size={17} />
      </span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div>
          <span style={{ fontSize: 14, fontWeight: 600, color: t.textStrong }}>{title}</span>
          <span style={{ fontSize: 11, color: t.textFaint }}> · {s.required}</span>
        </div>
        <div style={{ fontSize: 12, color: t.textMuted, marginTop: 2 }}>{detail}</div>
        {/* A longer action sits under the text, which keeps the row's width. */}
        {action !== undefined && !(done && !locked) && (
          <div style={{ marginTop: 8 }}>
            <Button variant="dark" size="sm" disabled={locked} onClick={onGrant}>
              {action}
            </Button>
          </div>
        )}
        <SoundSettingsFailure text={failure} />
      </div>
      {done && !locked ? (
        <span style={{ color: t.accent, fontSize: 13, fontWeight: 600 }}>{s.granted}</span>
      ) : (
        action === undefined && (
          <Button variant="dark" size="sm" disabled={locked} onClick={onGrant}>
            {s.grant}
          </Button>
        )
      )}
    </div>
  );
}

export function Onboarding({
  status,
  refresh,
  onEnter,
  settings,
  saveSettings,
}: {
  status: PermissionStatus;
  refresh: () => void;
  onEnter: () => void;
  settings: Settings;
  // The hub's guarded save: false when it was not made (or failed).
  saveSettings: (settings: Settings) => Promise<boolean>;
}) {
  const strings = useStrings();
  const s = strings.onboarding;
  const language = useLanguage();
  const [chosen, setChosen] = useState<boolean>(settings.language_chosen);
  const [touched, setTouched] = useState(false);
  const [picked, setPicked] = useState<Language>(language);
  const selected: Language = touched ? picked : language;
  const speech = useModelStatus("asr_small");
  const cleanup = useModelStatus("cleanup_half");
  const view = onboardingView(chosen, status, speech, cleanup);
  const sound = useSoundSettings();

  useEffect(() => {
    const timer = window.setInterval(refresh, ONBOARDING_REFRESH_MS);
    return () => window.clearInterval(timer);
  }, [refresh]);

  useEffect(() => {
    if (chosen) void startOnboardingDownloads();
  }, [chosen]);

  const confirm = () => {
    const target = selected;
    setChosen(true);
    if (target === language) {
      void saveSettings({ ...settings, language_chosen: true });
      return;
    }
    void saveSettings({ ...settings, language: target, language_chosen: true }).then((saved) =>
      // Unsaved, the next start still speaks the chosen language through the override.
      restartApp(saved ? null : target).catch(() => {}),
    );
  };

  const inForce: Language = chosen ? language : selected;
  const step = LANGUAGE_STEP[selected];
  const pane: CSSProperties = { height: "100%", display: "flex", flexDirection: "column", justifyContent: "center" };

  return (
    <div
      data-testid="onboarding"
      style={{ display: "flex", height: "100%", background: t.pageBg, color: t.textBody, fontFamily: fontStacks.apple }}
    >
      <div
        style={{
          ...pane,
          width: 300,
          flexShrink: 0,
          padding: "0 44px",
          borderRight: `1px solid ${t.border}`,
          background: `radial-gradient(circle at 30% 30%, ${t.accentSoft}, transparent 60%), ${t.bannerFrom}`,
        }}
      >
        <span
          style={{
            width: 46,
            height: 46,
            borderRadius: 13,
            background: t.accent,
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
            color: t.onAccent,
          }}
        >
          <Icon name="mic" size={22} strokeWidth={2.2} />
        </span>
        <div style={{ fontSize: 32, fontWeight: 700, color: t.textStrong, marginTop: 16 }}>Tavlo</div>
        <div style={{ fontSize: 18, fontWeight: 600, color: t.textFaint, marginTop: 6, textWrap: "balance" } as CSSProperties}>
          {LANGUAGE_STEP[inForce].tagline}
        </div>
      </div>
      <div style={{ flex: 1, minWidth: 0, overflowY: "auto", display: "flex", alignItems: "center", justifyContent: "center" }}>
        <div style={{ width: 420, maxWidth: "100%", padding: 24, margin: "auto 0" }}>
          {!chosen ? (
            <div data-testid="language-step">
              <StepBar current={1} total={TOTAL_STEPS} />
              <div style={{ fontSize: 22, fontWeight: 700, color: t.textStrong }}>{step.title}</div>
              <div style={{ fontSize: 13, color: t.textFaint, marginTop: 6 }}>{step.explanation}</div>
              <div style={{ display: "flex", flexDirection: "column", gap: 12, marginTop: 18 }}>
                {(
                  [
                    ["spanish", "Español"],
                    ["english", "English"],
                  ] as const
                ).map(([value, label]) => (
                  <button
                    key={value}
                    type="button"
                    data-language-option={value}
                    aria-pressed={selected === value}
                    onClick={() => {
                      setPicked(value);
                      setTouched(true);
                    }}
                    style={{
                      width: "100%",
                      padding: "18px 20px",
                      borderRadius: 14,
                      fontSize: 17,
                      fontWeight: 600,
                      fontFamily: fontStacks.apple,
                      textAlign: "left",
                      cursor: "pointer",
                      border: "none",
                      color: t.textStrong,
                      background: selected === value ? t.raised : t.cardBgSubtle,
                      boxShadow: selected === value ? `0 0 0 2px ${t.accent}` : "none",
                    }}
                  >
                    {label}
                  </button>
                ))}
              </div>
              <EnterStyleButton enabled onClick={confirm}>
                {step.confirm}
              </EnterStyleButton>
            </div>
          ) : (
            <div data-testid="permissions-step">
              <StepBar current={view.step} total={TOTAL_STEPS} />
              <div data-testid="step-label" style={{ fontSize: 11, fontWeight: 600, color: t.textFaint }}>
                {s.stepLabel(view.step, TOTAL_STEPS)}
              </div>
              <div style={{ fontSize: 20, fontWeight: 700, color: t.textStrong, marginTop: 4 }}>{s.welcomeTitle}</div>
              <div style={{ fontSize: 12, color: t.textFaint, marginTop: 4, marginBottom: 16 }}>{s.grantInOrder}</div>
              <PermissionRow
                name="accessibility"
                icon="lock"
                title={s.accessibilityTitle}
                detail={s.accessibilityDetail}
                done={status.accessibility}
                active={!status.accessibility}
                locked={false}
                onGrant={() => void requestAccessibility()}
              />
              <PermissionRow
                name="microphone"
                icon="mic"
                title={s.microphoneTitle}
                detail={s.microphoneDetail}
                done={status.microphone}
                active={status.accessibility && !status.microphone}
                locked={view.micLocked}
                onGrant={sound.open}
                action={s.openSoundSettings}
                failure={sound.failure}
              />
              {view.showModels && (
                <div data-testid="models-box" style={{ padding: "12px 16px", borderRadius: 12, background: t.cardBgSubtle }}>
                  <div style={{ fontSize: 12, fontWeight: 600, color: t.textStrong }}>{s.modelsTitle}</div>
                  <ModelDownloadRow kind="asr_small" hideAction />
                  <ModelDownloadRow kind="cleanup_half" hideAction />
                  <div style={{ fontSize: 11, color: t.textFaint, marginTop: 8 }}>{s.modelsDetail}</div>
                </div>
              )}
              <EnterStyleButton enabled={view.canEnter} onClick={onEnter}>
                {s[view.enterLabel]}
              </EnterStyleButton>
              <div style={{ fontSize: 12, color: t.textFaint, marginTop: 16 }}>{s.greyHintNote}</div>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}


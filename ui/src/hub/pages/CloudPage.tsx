// The cloud page: what cloud instructions do, the provider, its API key (kept by the core in
// the desktop keyring; the page only ever sees the key's hint again), the model, a connection
// test, what the provider's free tier or a small prepaid amount gives, and the answer history.
// The page writes only `cloud_provider` and `cloud_model` of the settings.
import { useEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";
import {
  cloudDefaultModel,
  cloudKeyStatus,
  deleteCloudKey,
  dismissCloudAction,
  formatInteger,
  Icon,
  openAnthropicUsage,
  openCloudProviderAccountPage,
  openCloudProviderDocs,
  openCloudProviderKeyPage,
  openGeminiRateLimits,
  openOpenaiUsage,
  palette,
  retryCloudAction,
  runCloudAction,
  setCloudKey,
  useLanguage,
  useStrings,
  type CloudActionResult,
  type CloudKeyStatus,
  type CloudProviderKind,
  type IconName,
  type Language,
  type Settings,
  type StringTable,
} from "../../shared";
import { hubTokens as t } from "../../shared/hub";
import { useCollapsed, useLive } from "../hooks";
import { Button, Collapsible, PageHeader, StatusDot } from "../widgets";
import { CloudHistoryPanel, PROVIDER_COLOURS } from "./CloudHistoryPanel";
import type { PageProps } from "./index";

type CloudStrings = StringTable["cloud"];

export const PROVIDERS: ReadonlyArray<CloudProviderKind> = ["gemini", "open_ai", "anthropic"];

export type Pricing = { kind: "free" } | { kind: "paid"; tier: string; usesPerDollar: number };

export interface CloudModel {
  id: string;
  name: string;
  pricing: Pricing;
  description: Record<Language, string>;
  // What $5 buys: input or output tokens, e-mails written or PDF summaries.
  tokenValue?: { input: number; output: number; emails: number; pdfs: number };
  // The free tier's limits: requests per minute, thousands of tokens per minute, requests per day.
  rateLimits?: { rpm: number; kTpm: number; rpd: number };
}

const paid = (tier: string, usesPerDollar: number): Pricing => ({ kind: "paid", tier, usesPerDollar });

export const CLOUD_MODELS: Readonly<Record<CloudProviderKind, ReadonlyArray<CloudModel>>> = {
  anthropic: [
    {
      id: "claude-haiku-4-5",
      name: "Claude Haiku 4.5",
      pricing: paid("$$", 800),
      description: { english: "Fastest — Tavlo's Anthropic default", spanish: "El más rápido — el predeterminado de Tavlo para Anthropic" },
      tokenValue: { input: 5_000_000, output: 1_000_000, emails: 2_700, pdfs: 750 },
    },
    {
      id: "claude-sonnet-5",
      name: "Claude Sonnet 5",
      pricing: paid("$$$", 270),
      description: { english: "Balanced", spanish: "Equilibrado" },
      tokenValue: { input: 1_670_000, output: 333_000, emails: 900, pdfs: 250 },
    },
    {
      id: "claude-opus-5",
      name: "Claude Opus 5",
      pricing: paid("$$$$", 160),
      description: { english: "Most powerful", spanish: "El más potente" },
      tokenValue: { input: 1_000_000, output: 200_000, emails: 550, pdfs: 150 },
    },
  ],
  open_ai: [
    {
      id: "gpt-5.4-nano",
      name: "GPT-5.4 Nano",
      pricing: paid("$", 3_500),
      description: { english: "Fastest", spanish: "El más rápido" },
      tokenValue: { input: 25_000_000, output: 4_000_000, emails: 10_000, pdfs: 3_500 },
    },
    {
      id: "gpt-5.4-mini",
      name: "GPT-5.4 Mini",
      pricing: paid("$$", 950),
      description: { english: "Balanced — Tavlo's OpenAI default", spanish: "Equilibrado — el predeterminado de Tavlo para OpenAI" },
      tokenValue: { input: 6_670_000, output: 1_110_000, emails: 2_500, pdfs: 900 },
    },
    {
      id: "gpt-5.4",
      name: "GPT-5.4",
      pricing: paid("$$$", 285),
      description: { english: "Most powerful", spanish: "El más potente" },
      tokenValue: { input: 2_000_000, output: 333_000, emails: 850, pdfs: 250 },
    },
  ],
  gemini: [
    {
      id: "gemini-flash-lite-latest",
      name: "Gemini Flash-Lite",
      pricing: { kind: "free" },
      description: { english: "Fastest — Tavlo's Gemini default", spanish: "El más rápido — el predeterminado de Tavlo para Gemini" },
      rateLimits: { rpm: 15, kTpm: 250, rpd: 500 },
    },
    {
      id: "gemini-flash-latest",
      name: "Gemini Flash",
      pricing: { kind: "free" },
      description: { english: "Most powerful", spanish: "El más potente" },
      rateLimits: { rpm: 5, kTpm: 250, rpd: 20 },
    },
  ],
};

export const TEST_PROMPT = "Reply with the single word: OK";

const rowOf = (provider: CloudProviderKind, id: string): CloudModel | undefined =>
  CLOUD_MODELS[provider].find((m) => m.id === id);

// A stored model that is another provider's row, which a provider switch must not keep.
export function belongsToOtherProvider(value: string, provider: CloudProviderKind): boolean {
  if (value === "") return false;
  return PROVIDERS.some((p) => p !== provider && rowOf(p, value) !== undefined);
}

// What the picker does when it is shown for a provider: clear the stored value, and whether it
// opens in custom mode (a value that is no row of the provider's).
export function pickerStart(provider: CloudProviderKind, value: string): { clear: boolean; custom: boolean } {
  if (belongsToOtherProvider(value, provider)) return { clear: true, custom: false };
  return { clear: false, custom: value !== "" && rowOf(provider, value) === undefined };
}

// The default model's row is stored as the empty text, so a later change of the default follows.
export const storedChoice = (row: CloudModel, defaultId: string): string => (row.id === defaultId ? "" : row.id);

export const rowSelected = (row: CloudModel, value: string, defaultId: string): boolean =>
  (value === "" && row.id === defaultId) || row.id === value;

export function badgeText(pricing: Pricing, s: CloudStrings): string {
  return pricing.kind === "free" ? s.cloudModelFree : pricing.tier;
}

// The closed picker: the stored row, else the default's row as recommended, else the default's
// name alone.
export function closedPicker(
  provider: CloudProviderKind,
  value: string,
  defaultId: string,
  language: Language,
  s: CloudStrings,
): { title: string; description: string | null; badge: string | null } {
  const chosen = rowOf(provider, value);
  if (chosen) return { title: chosen.name, description: chosen.description[language], badge: badgeText(chosen.pricing, s) };
  const fallback = rowOf(provider, defaultId);
  if (fallback) return { title: fallback.name, description: s.cloudModelRecommended, badge: badgeText(fallback.pricing, s) };
  return { title: s.cloudModelPlaceholder(defaultId), description: null, badge: null };
}

export interface SetupStep {
  title: string;
  sub?: string | readonly string[];
  links?: Array<"account" | "key" | "docs">;
}

export function setupSteps(provider: CloudProviderKind, s: CloudStrings): SetupStep[] {
  const own: SetupStep[] =
    provider === "gemini"
      ? [
          { title: s.setupStepGeminiSignInTitle, sub: s.setupStepGeminiSignInSub, links: ["account"] },
          { title: s.setupStepGeminiKeyTitle, sub: s.setupStepGeminiKeySub, links: ["key", "docs"] },
        ]
      : provider === "open_ai"
        ? [
            { title: s.setupStepOpenAiAccountTitle, sub: s.setupStepOpenAiAccountSub, links: ["account"] },
            { title: s.setupStepOpenAiBillingTitle, sub: s.setupStepOpenAiBillingSub },
            { title: s.setupStepOpenAiKeyTitle, sub: s.setupStepOpenAiKeySub, links: ["key", "docs"] },
          ]
        : [
            { title: s.setupStepAnthropicAccountTitle, sub: s.setupStepAnthropicAccountSub, links: ["account"] },
            { title: s.setupStepAnthropicBillingTitle, sub: s.setupStepAnthropicBillingSub },
            { title: s.setupStepAnthropicKeyTitle, sub: s.setupStepAnthropicKeySub, links: ["key", "docs"] },
          ];
  return [...own, { title: s.setupStep2Title, sub: s.setupStep2Sub }, { title: s.setupStep3Title, sub: s.setupStep3Sub }];
}

const providerName = (p: CloudProviderKind, s: CloudStrings): string =>
  p === "gemini" ? s.cloudProviderGemini : p === "open_ai" ? s.cloudProviderOpenAi : s.cloudProviderAnthropic;

const openTarget = (p: CloudProviderKind, s: CloudStrings): string =>
  p === "gemini" ? s.cloudProviderGeminiOpenTarget : p === "open_ai" ? s.cloudProviderOpenAiOpenTarget : s.cloudProviderAnthropicOpenTarget;

export function cloudErrorText(code: string, e: StringTable["cloudErrors"]): string {
  const known = (e as Record<string, unknown>)[code];
  return typeof known === "string" && !["retry", "openSettings", "dismiss", "truncated"].includes(code) ? known : e.provider_error;
}

const Rule = ({ style }: { style?: CSSProperties }) => <div style={{ height: 1, background: t.border, margin: "18px 0", ...style }} />;

const linkButton: CSSProperties = {
  background: "transparent",
  border: "none",
  padding: 0,
  color: t.accent,
  textDecoration: "underline",
  cursor: "pointer",
  fontSize: 12.5,
  fontFamily: "inherit",
};

function Badge({ text }: { text: string }) {
  return (
    <span
      data-testid="pricing-badge"
      style={{
        fontSize: 10.5,
        fontWeight: 700,
        padding: "2px 7px",
        borderRadius: 9999,
        background: t.accentSoft,
        color: t.accent,
        border: `1px solid ${t.accentSoftBorder}`,
        whiteSpace: "nowrap",
      }}
    >
      {text}
    </span>
  );
}

function CloudSection({ id, title, icon, children }: { id: string; title: string; icon: IconName; children?: ReactNode }) {
  const [collapsed, toggle] = useCollapsed(id, false);
  return (
    <section data-section={id} data-collapsed={collapsed ? "true" : "false"} style={{ marginTop: 22 }}>
      <button
        type="button"
        onClick={toggle}
        aria-expanded={!collapsed}
        title={collapsed ? "Expand" : "Collapse"}
        style={{
          display: "flex",
          alignItems: "center",
          gap: 9,
          width: "100%",
          background: "transparent",
          border: "none",
          padding: "2px 2px 10px",
          cursor: "pointer",
          fontFamily: "inherit",
          color: t.textStrong,
          textAlign: "left",
        }}
      >
        <Icon name={icon} size={17} style={{ color: t.accent }} />
        <span style={{ fontSize: 15, fontWeight: 700, flex: 1 }}>{title}</span>
        <Icon name={collapsed ? "chevronDown" : "chevronUp"} size={16} style={{ color: t.textMuted }} />
      </button>
      <Collapsible open={!collapsed}>
        <div style={{ background: t.cardBgSubtle, borderRadius: 14, boxShadow: t.shadowSoft, padding: 20, fontSize: 13, lineHeight: 1.55, color: t.textBody }}>
          {children}
        </div>
      </Collapsible>
    </section>
  );
}

function Hero({ s }: { s: CloudStrings }) {
  return (
    <div
      data-testid="cloud-hero"
      style={{
        position: "relative",
        overflow: "hidden",
        borderRadius: 16,
        boxShadow: t.shadow,
        padding: "26px 28px",
        background: `linear-gradient(135deg, ${t.bannerFrom} 0%, ${t.bannerVia} 52%, ${t.bannerTo} 100%)`,
      }}
    >
      <div
        style={{
          position: "absolute",
          top: -60,
          right: -60,
          width: 220,
          height: 220,
          borderRadius: "50%",
          background: `radial-gradient(circle, ${t.accentGlow} 0%, transparent 68%)`,
          opacity: 0.5,
          pointerEvents: "none",
        }}
      />
      <div style={{ position: "relative", maxWidth: 460 }}>
        <div style={{ fontSize: 12.5, color: palette.slate300, fontWeight: 600 }}>{s.heroTag}</div>
        <div style={{ fontSize: 19, fontWeight: 600, color: palette.slate050, marginTop: 6 }}>{s.heroTitleLead}</div>
        <div style={{ fontSize: 19, fontWeight: 600, color: t.accent }}>{s.heroTitleAccent}</div>
        <div style={{ fontSize: 12, color: palette.slate300, marginTop: 8, lineHeight: 1.5 }}>{s.heroSub}</div>
      </div>
    </div>
  );
}

function ProviderPicker({ value, onPick, s }: { value: CloudProviderKind; onPick: (p: CloudProviderKind) => void; s: CloudStrings }) {
  return (
    <div role="radiogroup" style={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 10, marginTop: 22 }}>
      {PROVIDERS.map((p) => {
        const chosen = p === value;
        return (
          <button
            key={p}
            type="button"
            role="radio"
            aria-checked={chosen}
            data-provider={p}
            onClick={() => onPick(p)}
            style={{
              display: "flex",
              alignItems: "center",
              gap: 9,
              padding: "13px 16px",
              borderRadius: 12,
              cursor: "pointer",
              fontFamily: "inherit",
              fontSize: 13.5,
              fontWeight: 600,
              color: t.textStrong,
              background: chosen ? t.accentSoft : t.cardBgSubtle,
              border: chosen ? `1.5px solid ${t.accent}` : `1.5px solid ${t.border}`,
              boxShadow: t.shadowSoft,
            }}
          >
            <span style={{ width: 9, height: 9, borderRadius: "50%", background: PROVIDER_COLOURS[p], flexShrink: 0 }} />
            <span style={{ flex: 1, textAlign: "left" }}>{providerName(p, s)}</span>
            {p === "gemini" && <Badge text={s.cloudModelFree} />}
          </button>
        );
      })}
    </div>
  );
}

function StepSub({ sub }: { sub: string | readonly string[] }) {
  if (typeof sub === "string") return <>{sub}</>;
  return (
    <>
      {sub.map((piece, i) => (i === 1 ? <strong key={i}>{piece}</strong> : <span key={i}>{piece}</span>))}
    </>
  );
}

function SetupSteps({ provider, s }: { provider: CloudProviderKind; s: CloudStrings }) {
  const steps = setupSteps(provider, s);
  const link = (kind: "account" | "key" | "docs") => {
    if (kind === "docs") {
      return (
        <button key={kind} type="button" style={linkButton} onClick={() => void openCloudProviderDocs(provider)}>
          {s.setupDocsLink}
        </button>
      );
    }
    return (
      <Button
        key={kind}
        variant="soft"
        size="sm"
        onClick={() => void (kind === "account" ? openCloudProviderAccountPage(provider) : openCloudProviderKeyPage(provider))}
      >
        {s.setupOpenProviderLink(openTarget(provider, s))}
      </Button>
    );
  };
  return (
    <ol data-testid="setup-steps" style={{ listStyle: "none", margin: "16px 0 4px", padding: 0 }}>
      {steps.map((step, i) => {
        const disc: CSSProperties =
          i === 0
            ? { background: t.accent, color: t.onAccent, border: "1.5px solid transparent" }
            : i === 1
              ? { background: "transparent", color: t.accent, border: `1.5px solid ${t.accent}` }
              : { background: t.raised, color: t.textFaint, border: "1.5px solid transparent" };
        const last = i === steps.length - 1;
        return (
          <li key={step.title + i} data-step={i + 1} style={{ display: "flex", gap: 14 }}>
            <div style={{ display: "flex", flexDirection: "column", alignItems: "center", flexShrink: 0 }}>
              <div
                style={{
                  width: 26,
                  height: 26,
                  boxSizing: "border-box",
                  borderRadius: "50%",
                  display: "flex",
                  alignItems: "center",
                  justifyContent: "center",
                  fontSize: 12.5,
                  fontWeight: 700,
                  ...disc,
                }}
              >
                {i + 1}
              </div>
              {!last && <div style={{ width: 1.5, flex: 1, minHeight: 22, background: t.border, margin: "4px 0" }} />}
            </div>
            <div style={{ paddingBottom: last ? 0 : 14, paddingTop: 3 }}>
              <div style={{ fontWeight: 700, color: t.textStrong, fontSize: 13.5 }}>{step.title}</div>
              {step.sub !== undefined && (
                <div style={{ maxWidth: 460, color: t.textMuted, fontSize: 12.5, marginTop: 2 }}>
                  <StepSub sub={step.sub} />
                </div>
              )}
              {step.links && <div style={{ display: "flex", alignItems: "center", gap: 12, marginTop: 8 }}>{step.links.map(link)}</div>}
            </div>
          </li>
        );
      })}
    </ol>
  );
}

export function CloudModelPicker({
  provider,
  value,
  defaultId,
  onChange,
}: {
  provider: CloudProviderKind;
  value: string;
  defaultId: string;
  onChange: (model: string) => void;
}) {
  const s = useStrings().cloud;
  const language = useLanguage();
  const [open, setOpen] = useState(false);
  const [custom, setCustom] = useState(() => pickerStart(provider, value).custom);
  const box = useRef<HTMLDivElement>(null);

  // Read through a ref so that only a change of provider runs the start rules.
  const valueRef = useRef(value);
  valueRef.current = value;
  const change = useRef(onChange);
  change.current = onChange;
  useEffect(() => {
    const start = pickerStart(provider, valueRef.current);
    if (start.clear) change.current("");
    setCustom(start.custom);
    setOpen(false);
  }, [provider]);

  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (box.current && e.target instanceof Node && !box.current.contains(e.target)) setOpen(false);
    };
    const key = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", down);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", down);
      document.removeEventListener("keydown", key);
    };
  }, [open]);

  if (custom) {
    const shown = rowOf(provider, value) === undefined ? value : "";
    return (
      <div data-testid="model-picker" data-mode="custom">
        <input
          data-testid="custom-model"
          value={shown}
          placeholder={s.cloudModelPlaceholder(defaultId)}
          onChange={(e) => onChange(e.target.value)}
          spellCheck={false}
          style={{ ...fieldStyle, maxWidth: 480 }}
        />
        <button
          type="button"
          style={{ ...linkButton, textDecoration: "none", display: "block", marginTop: 8 }}
          onClick={() => {
            onChange("");
            setCustom(false);
          }}
        >
          {"← "}
          {s.cloudModelBackToList}
        </button>
      </div>
    );
  }

  const closed = closedPicker(provider, value, defaultId, language, s);
  return (
    <div ref={box} data-testid="model-picker" data-mode="list" style={{ position: "relative", maxWidth: 480 }}>
      <button
        type="button"
        data-testid="model-box"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
        style={{
          display: "flex",
          alignItems: "center",
          gap: 10,
          width: "100%",
          textAlign: "left",
          padding: "10px 12px",
          borderRadius: 10,
          border: `1px solid ${t.borderStrong}`,
          background: t.raised,
          cursor: "pointer",
          fontFamily: "inherit",
          color: t.textStrong,
        }}
      >
        <span style={{ flex: 1, minWidth: 0 }}>
          <span data-testid="model-title" style={{ display: "block", fontWeight: 600, fontSize: 13.5 }}>
            {closed.title}
          </span>
          {closed.description && (
            <span data-testid="model-description" style={{ display: "block", fontSize: 12, color: t.textMuted, marginTop: 2 }}>
              {closed.description}
            </span>
          )}
        </span>
        {closed.badge && <Badge text={closed.badge} />}
        <Icon name="chevronDown" size={15} style={{ color: t.textMuted }} />
      </button>
      {open && (
        <div
          role="listbox"
          data-testid="model-list"
          style={{
            position: "absolute",
            top: "calc(100% + 6px)",
            left: 0,
            right: 0,
            zIndex: 20,
            background: t.raised,
            borderRadius: 12,
            border: `1px solid ${t.borderStrong}`,
            boxShadow: t.shadow,
            padding: 6,
          }}
        >
          {CLOUD_MODELS[provider].map((row) => {
            const selected = rowSelected(row, value, defaultId);
            return (
              <button
                key={row.id}
                type="button"
                role="option"
                aria-selected={selected}
                data-model={row.id}
                onClick={() => {
                  onChange(storedChoice(row, defaultId));
                  setOpen(false);
                }}
                style={optionStyle}
              >
                <span
                  style={{
                    width: 14,
                    height: 14,
                    borderRadius: "50%",
                    boxSizing: "border-box",
                    flexShrink: 0,
                    border: selected ? `4px solid ${t.accent}` : `1.5px solid ${t.borderStrong}`,
                  }}
                />
                <span style={{ flex: 1, minWidth: 0 }}>
                  <span style={{ display: "block", fontWeight: 600, fontSize: 13 }}>{row.name}</span>
                  <span style={{ display: "block", fontSize: 12, color: t.textMuted }}>{row.description[language]}</span>
                  {row.pricing.kind === "paid" && !row.tokenValue && (
                    <span style={{ display: "block", fontSize: 11.5, color: t.textFaint }}>
                      {s.cloudModelPerDollar(formatInteger(row.pricing.usesPerDollar))}
                    </span>
                  )}
                </span>
                <Badge text={badgeText(row.pricing, s)} />
              </button>
            );
          })}
          <div style={{ height: 1, background: t.border, margin: "4px 6px" }} />
          <button
            type="button"
            role="option"
            aria-selected={false}
            data-model="custom"
            onClick={() => {
              setCustom(true);
              setOpen(false);
            }}
            style={optionStyle}
          >
            <span style={{ flex: 1 }}>
              <span style={{ display: "block", fontWeight: 600, fontSize: 13 }}>{s.cloudModelCustomLabel}</span>
              <span style={{ display: "block", fontSize: 12, color: t.textMuted, fontStyle: "italic" }}>{s.cloudModelCustomDesc}</span>
            </span>
          </button>
        </div>
      )}
    </div>
  );
}

const fieldStyle: CSSProperties = {
  width: "100%",
  boxSizing: "border-box",
  padding: "9px 12px",
  borderRadius: 10,
  border: `1px solid ${t.borderStrong}`,
  background: t.raised,
  color: t.textStrong,
  fontSize: 13.5,
  fontFamily: "inherit",
};

const optionStyle: CSSProperties = {
  display: "flex",
  alignItems: "center",
  gap: 10,
  width: "100%",
  textAlign: "left",
  padding: "9px 10px",
  borderRadius: 8,
  border: "none",
  background: "transparent",
  cursor: "pointer",
  fontFamily: "inherit",
  color: t.textStrong,
};

export function CloudConnectionTest({ provider }: { provider: CloudProviderKind }) {
  const strings = useStrings();
  const s = strings.cloud;
  const e = strings.cloudErrors;
  const [result, setResult] = useState<CloudActionResult | null>(null);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const live = useLive();

  const run = async (call: () => Promise<CloudActionResult>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    const reply = await call();
    busyRef.current = false;
    if (!live.current) return;
    setBusy(false);
    setResult(reply);
  };
  const send = () => void run(() => runCloudAction(TEST_PROMPT, null, null));
  const retryId = result?.status === "failed" ? result.retry_id : null;
  const retry = () => {
    if (retryId === null) return;
    void run(() => retryCloudAction(retryId));
  };
  const dismiss = () => {
    if (retryId !== null) void dismissCloudAction(retryId);
    setResult(null);
  };

  return (
    <div data-testid="connection-test">
      <div style={{ fontWeight: 600, fontSize: 14, color: t.textStrong }}>{s.cloudTestTitle}</div>
      <div style={{ fontSize: 12.5, color: t.textMuted, marginTop: 3 }}>{provider === "gemini" ? s.cloudTestSubGemini : s.cloudTestSub}</div>
      <Button variant="ghost" size="sm" disabled={busy} onClick={send} style={{ marginTop: 12 }}>
        {busy ? s.cloudTestSending : s.cloudTestSend}
      </Button>
      {result?.status === "ok" && (
        <div data-testid="test-result" data-ok="true" style={{ marginTop: 12 }}>
          <div style={{ display: "flex", alignItems: "center" }}>
            <StatusDot ok />
            <span data-testid="test-answer" style={{ color: t.accent, fontWeight: 600, fontSize: 13 }}>
              {result.text.trim()}
            </span>
          </div>
          <div data-testid="test-usage" style={{ fontSize: 12, color: t.textMuted, marginTop: 4 }}>
            {result.model}
            {" · "}
            {s.cloudTestUsage(formatInteger(result.input_tokens), formatInteger(result.output_tokens))}
            {result.truncated ? ` · ${e.truncated}` : ""}
          </div>
        </div>
      )}
      {result?.status === "failed" && (
        <div data-testid="test-result" data-ok="false" style={{ marginTop: 12 }}>
          <div style={{ display: "flex", alignItems: "flex-start" }}>
            <span style={{ marginTop: 5 }}>
              <StatusDot ok={false} />
            </span>
            <span data-testid="test-error" style={{ fontSize: 12.5, color: t.textBody }}>
              {cloudErrorText(result.code, e)}
            </span>
          </div>
          <div style={{ display: "flex", gap: 8, marginTop: 8 }}>
            {result.retry_id !== null && (
              <Button variant="ghost" size="sm" disabled={busy} onClick={retry}>
                {e.retry}
              </Button>
            )}
            <Button variant="ghost" size="sm" onClick={dismiss}>
              {e.dismiss}
            </Button>
          </div>
        </div>
      )}
    </div>
  );
}

function Figures({ provider, s }: { provider: CloudProviderKind; s: CloudStrings }) {
  const rows = CLOUD_MODELS[provider];
  const head = (text: string) => <div style={{ fontWeight: 600, fontSize: 14, color: t.textStrong, marginBottom: 10 }}>{text}</div>;
  if (provider === "gemini") {
    return (
      <div data-testid="figures">
        {head(s.geminiRateLimitsTitle)}
        {rows
          .filter((m) => m.rateLimits)
          .map((m) => (
            <div key={m.id} data-figure={m.id} style={{ fontSize: 12.5, marginBottom: 6 }}>
              <strong style={{ color: t.textStrong }}>{m.name}</strong>{" "}
              <span style={{ color: t.textMuted }}>
                {s.geminiRateLimitsStat(m.rateLimits!.rpm, m.rateLimits!.kTpm, formatInteger(m.rateLimits!.rpd))}
              </span>
            </div>
          ))}
        <div style={{ fontSize: 12, color: t.textFaint, marginTop: 8 }}>
          {s.geminiRateLimitsCaveat}{" "}
          <button type="button" style={linkButton} onClick={() => void openGeminiRateLimits()}>
            {s.geminiRateLimitsLink}
          </button>
        </div>
      </div>
    );
  }
  const openAi = provider === "open_ai";
  const title = openAi ? s.openAiTokenValueTitle : s.anthropicTokenValueTitle;
  const tokens = openAi ? s.openAiTokenValueTokens : s.anthropicTokenValueTokens;
  const tasks = openAi ? s.openAiTokenValueTasks : s.anthropicTokenValueTasks;
  return (
    <div data-testid="figures">
      {head(title)}
      {rows
        .filter((m) => m.tokenValue)
        .map((m) => (
          <div key={m.id} data-figure={m.id} style={{ display: "flex", gap: 12, fontSize: 12.5, marginBottom: 8 }}>
            <strong style={{ color: t.textStrong, flex: 1 }}>{m.name}</strong>
            <div style={{ textAlign: "right", color: t.textMuted }}>
              <div>{tokens(formatInteger(m.tokenValue!.input), formatInteger(m.tokenValue!.output))}</div>
              <div>{tasks(formatInteger(m.tokenValue!.emails), formatInteger(m.tokenValue!.pdfs))}</div>
            </div>
          </div>
        ))}
      <div style={{ fontSize: 12, color: t.textFaint, marginTop: 8 }}>
        {openAi ? s.openAiTokenValueCaveat : s.anthropicTokenValueCaveat}{" "}
        <button type="button" style={linkButton} onClick={() => void (openAi ? openOpenaiUsage() : openAnthropicUsage())}>
          {openAi ? s.openAiTokenValueLink : s.anthropicTokenValueLink}
        </button>
      </div>
    </div>
  );
}

export function CloudSetupPanel({ settings, onChange }: { settings: Settings; onChange: (next: Settings) => void }) {
  const s = useStrings().cloud;
  const provider = settings.cloud_provider;
  const [status, setStatus] = useState<CloudKeyStatus | null>(null);
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [defaultId, setDefaultId] = useState("");
  // Replies for a provider the page has since left are dropped.
  const current = useRef(provider);
  current.current = provider;
  // The picker may change the model right after a provider change, before this panel renders
  // again: it builds on the newest settings.
  const latest = useRef(settings);
  latest.current = settings;

  useEffect(() => {
    let live = true;
    setStatus(null);
    setDefaultId("");
    setTyped("");
    void cloudKeyStatus(provider).then((st) => {
      if (live) setStatus(st);
    });
    void cloudDefaultModel(provider).then((id) => {
      if (live) setDefaultId(typeof id === "string" ? id : "");
    });
    return () => {
      live = false;
    };
  }, [provider]);

  const acceptStatus = (asked: CloudProviderKind, reply: unknown) => {
    if (asked !== current.current || reply === null || typeof reply !== "object") return;
    const r = reply as Partial<CloudKeyStatus>;
    if (typeof r.has_key === "boolean") setStatus({ has_key: r.has_key, hint: typeof r.hint === "string" ? r.hint : null });
  };

  const save = async () => {
    const key = typed.trim();
    if (key === "" || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    const asked = provider;
    const reply = await setCloudKey(asked, key);
    busyRef.current = false;
    setBusy(false);
    // The key leaves the page whatever the answer; only its hint comes back.
    setTyped("");
    acceptStatus(asked, reply);
  };
  const remove = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    const asked = provider;
    const reply = await deleteCloudKey(asked);
    busyRef.current = false;
    setBusy(false);
    acceptStatus(asked, reply);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void save();
    }
  };

  const hasKey = status?.has_key === true;
  const note = provider === "gemini" ? s.cloudProviderGeminiNote : provider === "open_ai" ? s.cloudProviderOpenAiNote : s.cloudProviderAnthropicNote;
  const modelSub = provider === "gemini" ? s.cloudModelSubGemini : provider === "open_ai" ? s.cloudModelSubOpenAi : s.cloudModelSubAnthropic;
  return (
    <div data-testid="setup-panel" data-provider={provider}>
      <div style={{ maxWidth: 480, color: t.textMuted }}>{note}</div>
      {!hasKey && <SetupSteps provider={provider} s={s} />}
      <div style={{ display: "flex", alignItems: "center", gap: 10, marginTop: 16, flexWrap: "wrap" }}>
        <input
          data-testid="cloud-key"
          type="password"
          value={typed}
          placeholder={s.cloudKeyPlaceholder}
          autoComplete="off"
          spellCheck={false}
          autoCorrect="off"
          autoCapitalize="off"
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={onKeyDown}
          style={{ ...fieldStyle, maxWidth: 320 }}
        />
        <Button variant="accent" size="sm" disabled={busy || typed.trim() === ""} onClick={() => void save()}>
          {s.cloudKeySave}
        </Button>
        {hasKey && (
          <Button variant="ghost" size="sm" disabled={busy} onClick={() => void remove()}>
            {s.cloudKeyRemove}
          </Button>
        )}
      </div>
      <div data-testid="key-line" data-has-key={hasKey ? "true" : "false"} style={{ display: "flex", alignItems: "center", marginTop: 12, fontSize: 12.5 }}>
        <StatusDot ok={hasKey} />
        {hasKey ? (
          <span style={{ color: t.accent }}>{s.cloudKeyStored(status?.hint ?? "")}</span>
        ) : (
          <span style={{ color: t.textMuted }}>{s.cloudKeyMissing}</span>
        )}
      </div>
      <Rule />
      <div style={{ display: "flex", gap: 22, flexWrap: "wrap" }}>
        <div style={{ width: 260, flexShrink: 0 }}>
          <CloudConnectionTest key={provider} provider={provider} />
        </div>
        <div style={{ width: 1, background: t.border, alignSelf: "stretch" }} />
        <div style={{ flex: 1, minWidth: 260 }}>
          <div style={{ fontWeight: 600, fontSize: 14, color: t.textStrong }}>{s.cloudModelTitle}</div>
          <div style={{ fontSize: 12.5, color: t.textMuted, margin: "3px 0 12px" }}>{modelSub}</div>
          <CloudModelPicker
            provider={provider}
            value={settings.cloud_model}
            defaultId={defaultId}
            onChange={(model) => onChange({ ...latest.current, cloud_model: model })}
          />
        </div>
      </div>
      <Rule />
      <Figures provider={provider} s={s} />
    </div>
  );
}

export function CloudPage({ settings, onChange }: PageProps) {
  const s = useStrings().cloud;
  const pick = (p: CloudProviderKind) => onChange({ ...settings, cloud_provider: p });
  return (
    <div style={{ maxWidth: 1100 }}>
      <PageHeader>{s.pageTitle}</PageHeader>
      <Hero s={s} />
      <CloudSection id="cloud-how-to-use" title={s.useHeading} icon="commands">
        <div>{s.useHeadingIntro}</div>
        <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 8, marginTop: 10 }}>
          {[s.useExample1, s.useExample2, s.useExample3, s.useExample4].map((ex) => (
            <div key={ex} style={{ background: t.track, borderRadius: 9, padding: "8px 12px", color: t.textStrong }}>
              {ex}
            </div>
          ))}
        </div>
        <Rule />
        <div style={{ fontWeight: 700, color: t.textStrong }}>{s.useAnywhereHeading}</div>
        <div style={{ marginTop: 4 }}>{s.useAnywhereBodyMac}</div>
        <div style={{ marginTop: 6 }}>
          <strong>{s.noteLabel}</strong> {s.useAnywhereNote}
        </div>
      </CloudSection>
      <CloudSection id="cloud-optional" title={s.optionalEyebrow} icon="info">
        {s.optionalBody}
      </CloudSection>
      <CloudSection id="cloud-privacy" title={s.privacyEyebrow} icon="shield">
        <div>{s.privacyIntro}</div>
        <div style={{ marginTop: 6 }}>{s.privacyKeyHandling}</div>
        <div style={{ fontWeight: 700, color: t.textStrong, marginTop: 12 }}>{s.privacyGeminiHeading}</div>
        <div>{s.privacyGeminiBody}</div>
        <div>{s.privacyGeminiCaveat}</div>
        <div style={{ fontWeight: 700, color: t.textStrong, marginTop: 12 }}>{s.privacyPaidHeading}</div>
        <div>{s.privacyPaidBody}</div>
        <div>{s.privacyPaidCost}</div>
        <div style={{ fontSize: 12, color: t.textMuted }}>{s.privacyPaidEstimate}</div>
      </CloudSection>
      <ProviderPicker value={settings.cloud_provider} onPick={pick} s={s} />
      <CloudSection id="cloud-setup" title={s.setupHeading} icon="settings">
        <CloudSetupPanel settings={settings} onChange={onChange} />
      </CloudSection>
      <div style={{ marginTop: 26 }}>
        <CloudHistoryPanel />
      </div>
    </div>
  );
}

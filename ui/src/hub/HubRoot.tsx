// The hub's root as far as the foundation goes: the sidebar of pages, a greeting, and the
// settings' accent and theme applied as soon as the core answers and again when it says the
// settings changed. The page is component state; the core can switch it with open-page.
import { useCallback, useEffect, useState } from "react";
import {
  fontStacks,
  getSettings,
  Icon,
  onOpenPage,
  onSettingsChanged,
  useStrings,
  applyAccent,
  type IconName,
  type Settings,
  type StringTable,
  useSubscription,
} from "../shared";
import { applyBackgroundMode, hubTokens } from "../shared/hub";


type PageKey = keyof StringTable["sidebar"];

const PAGES: ReadonlyArray<{ key: PageKey; icon: IconName }> = [
  { key: "home", icon: "home" },
  { key: "tasks", icon: "tasks" },
  { key: "reminders", icon: "bell" },
  { key: "notes", icon: "notes" },
  { key: "recordings", icon: "record" },
  { key: "insights", icon: "insights" },
  { key: "dictionary", icon: "dictionary" },
  { key: "snippets", icon: "snippets" },
  { key: "mail", icon: "mail" },
  { key: "documents", icon: "file" },
  { key: "cloud", icon: "cloud" },
  { key: "settings", icon: "settings" },
  { key: "commands", icon: "commands" },
];

const isPageKey = (page: string): page is PageKey => PAGES.some((p) => p.key === page);

export function HubRoot() {
  const strings = useStrings();
  const [page, setPage] = useState<PageKey>("home");
  const [settings, setSettings] = useState<Settings | null>(null);

  const loadSettings = useCallback(() => {
    void getSettings().then((s) => {
      setSettings(s);
      applyAccent(s.accent_color);
      applyBackgroundMode(s.background_mode);
    });
  }, []);
  useEffect(loadSettings, [loadSettings]);

  useSubscription(useCallback(() => onSettingsChanged(loadSettings), [loadSettings]));
  useSubscription(
    useCallback(
      () =>
        onOpenPage((target) => {
          if (isPageKey(target)) setPage(target);
        }),
      [],
    ),
  );

  const name = settings?.display_name.trim() ?? "";
  return (
    <div
      style={{
        display: "flex",
        height: "100%",
        fontFamily: fontStacks.apple,
        background: hubTokens.pageBg,
        color: hubTokens.textBody,
      }}
    >
      <nav
        style={{
          width: 220,
          flexShrink: 0,
          padding: "20px 12px",
          background: hubTokens.sidebarBg,
          borderRight: `1px solid ${hubTokens.border}`,
          display: "flex",
          flexDirection: "column",
          gap: 2,
        }}
      >
        {PAGES.map(({ key, icon }) => {
          const current = key === page;
          return (
            <button
              key={key}
              type="button"
              data-page={key}
              aria-current={current ? "page" : undefined}
              onClick={() => setPage(key)}
              style={{
                display: "flex",
                alignItems: "center",
                gap: 10,
                padding: "8px 10px",
                border: "none",
                borderRadius: 8,
                cursor: "pointer",
                font: `500 13.5px ${fontStacks.apple}`,
                textAlign: "left",
                background: current ? hubTokens.accentSoft : "transparent",
                color: current ? hubTokens.ctaText : hubTokens.textMuted,
              }}
            >
              <Icon name={icon} />
              {strings.sidebar[key]}
            </button>
          );
        })}
      </nav>
      <main style={{ flex: 1, padding: "40px 48px", overflow: "auto" }}>
        <h1 style={{ margin: 0, fontSize: 26, fontWeight: 600, color: hubTokens.textStrong }}>
          {name ? strings.home.welcomeBack(name) : strings.home.welcomeBackPlain}
        </h1>
        <p style={{ margin: "10px 0 0", fontSize: 14, color: hubTokens.textMuted }}>{strings.home.tagline}</p>
        <h2 data-testid="page-title" style={{ margin: "32px 0 0", fontSize: 18, fontWeight: 600, color: hubTokens.textStrong }}>
          {strings.sidebar[page]}
        </h2>
      </main>
    </div>
  );
}

// The hub: the first-run screen or the main layout (sidebar, banners, the current page). There
// is no router; the page is one state value, and a page is mounted only while it is shown.
//
// The settings are saved whole, so a record that could not be read is never saved: the last
// record read stays when a later read fails, and until one read has worked every save is
// refused and the hub says the settings could not be read.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import {
  applyAccent,
  DEFAULT_SETTINGS,
  fontStacks,
  getSettingsChecked,
  getStatus,
  Icon,
  isInsideShell,
  onOpenHistory,
  onOpenPage,
  onOpenTemplate,
  onSettingsChanged,
  saveSettings,
  saveSettingsChecked,
  setTzOffset,
  useStrings,
  useSubscription,
  type IconName,
  type PermissionStatus,
  type Settings,
  type StringTable,
} from "../shared";
import { applyBackgroundMode, hubTokens as t } from "../shared/hub";
import {
  BluetoothMicBanner,
  ModelCorruptedBanner,
  ModelMissingBanner,
  PermissionBanner,
  SettingsReadBanner,
  StorageIssueBanner,
} from "./banners";
import { readStored } from "./hooks";
import { asPermissions } from "./permissions";
import { Onboarding } from "./Onboarding";
import { PAGE_BODIES, type BodyPageKey, type HistoryRequest, type TemplateRequest } from "./pages";
import { SettingsPage, type LaunchSettings } from "./SettingsPage";
import { DragRegion } from "./widgets";

export type PageKey = keyof StringTable["sidebar"];

export const ONBOARDING_MARKER = "tavlo-onboarding-language-chosen";

export const SIDEBAR_GROUPS: ReadonlyArray<ReadonlyArray<{ key: PageKey; icon: IconName }>> = [
  [{ key: "home", icon: "home" }],
  [
    { key: "tasks", icon: "tasks" },
    { key: "reminders", icon: "bell" },
    { key: "notes", icon: "notes" },
    { key: "documents", icon: "file" },
    { key: "recordings", icon: "record" },
    { key: "insights", icon: "insights" },
  ],
  [
    { key: "dictionary", icon: "dictionary" },
    { key: "snippets", icon: "snippets" },
    { key: "mail", icon: "mail" },
  ],
  [{ key: "cloud", icon: "cloud" }],
  [
    { key: "settings", icon: "settings" },
    { key: "commands", icon: "commands" },
  ],
];

export const PAGE_KEYS: ReadonlyArray<PageKey> = SIDEBAR_GROUPS.flat().map((e) => e.key);
const isPageKey = (page: string): page is PageKey => (PAGE_KEYS as readonly string[]).includes(page);
const isBodyPageKey = (page: string): page is BodyPageKey => page !== "settings" && isPageKey(page);

export type { HistoryRequest } from "./pages";

// What the first read decides: the record to show and save, and whether the first-run screen
// shows. Outside the shell there is never a first-run screen; a stored marker skips it.
export function startDecision(
  read: Settings | null,
  insideShell: boolean,
  marker: string | null,
): { settings: Settings; needsOnboarding: boolean; saveMarker: boolean } {
  let settings: Settings = read ?? { ...DEFAULT_SETTINGS };
  let saveMarker = false;
  if (insideShell && read && !read.onboarding_completed && marker === "1") {
    settings = { ...read, language_chosen: true, onboarding_completed: true };
    saveMarker = true;
  }
  return { settings, needsOnboarding: insideShell && !settings.onboarding_completed, saveMarker };
}

function NavItem({ icon, label, current, onClick, page }: { icon: IconName; label: string; current: boolean; onClick: () => void; page: PageKey }) {
  return (
    <button
      type="button"
      data-page={page}
      aria-current={current ? "page" : undefined}
      onClick={onClick}
      style={{
        display: "flex",
        alignItems: "center",
        gap: 10,
        width: "100%",
        padding: "8px 11px",
        border: "none",
        borderRadius: 10,
        cursor: "pointer",
        fontFamily: fontStacks.apple,
        fontSize: 13.5,
        textAlign: "left",
        fontWeight: current ? 600 : 500,
        background: current ? t.accentSoft : "transparent",
        color: current ? t.accent : t.textBody,
      }}
    >
      <Icon name={icon} size={18} style={{ color: current ? t.accent : t.textMuted, flexShrink: 0 }} />
      {/* One line always, and as wide as the label is in bold whether it is selected or not, so
          that selecting an entry moves nothing; the sidebar is as wide as its widest label. */}
      <span data-nav-label="" style={{ display: "inline-grid", whiteSpace: "nowrap" }}>
        <span style={{ gridArea: "1 / 1" }}>{label}</span>
        <span aria-hidden="true" style={{ gridArea: "1 / 1", fontWeight: 600, visibility: "hidden" }}>
          {label}
        </span>
      </span>
    </button>
  );
}

function Sidebar({ page, onPick }: { page: string; onPick: (page: PageKey) => void }) {
  const s = useStrings().sidebar;
  return (
    <nav
      style={{
        // 210 px, or what the widest label needs: the system font of a Linux desktop sets some
        // labels wider than the sidebar was drawn for ("Correo y WhatsApp" in bold).
        minWidth: 210,
        flexShrink: 0,
        flexGrow: 0,
        borderRight: `1px solid ${t.border}`,
        background: t.sidebarBg,
        padding: "0 14px 14px",
        overflowY: "auto",
        display: "flex",
        flexDirection: "column",
      }}
    >
      <DragRegion style={{ paddingTop: 40, paddingBottom: 14 }}>
        <div style={{ fontSize: 20, fontWeight: 600, letterSpacing: -0.3, color: t.textStrong, paddingLeft: 11 }}>Tavlo</div>
      </DragRegion>
      {SIDEBAR_GROUPS.map((group, i) => (
        <div key={i} style={{ display: "contents" }}>
          {i === 4 && <div style={{ flex: 1 }} />}
          <div
            style={{
              display: "flex",
              flexDirection: "column",
              gap: 3,
              ...(i > 0 ? { borderTop: `1px solid ${t.border}`, marginTop: 10, paddingTop: 10 } : {}),
            }}
          >
            {group.map(({ key, icon }) => (
              <NavItem key={key} page={key} icon={icon} label={s[key]} current={key === page} onClick={() => onPick(key)} />
            ))}
          </div>
        </div>
      ))}
    </nav>
  );
}

export function HubRoot() {
  const [page, setPage] = useState<PageKey | string>("home");
  const [requestedHistory, setRequestedHistory] = useState<HistoryRequest | null>(null);
  const [requestedTemplate, setRequestedTemplate] = useState<TemplateRequest | null>(null);
  const [settings, setSettings] = useState<Settings>(DEFAULT_SETTINGS);
  const [launchSettings, setLaunchSettings] = useState<LaunchSettings | null>(null);
  const [entered, setEntered] = useState(false);
  const [needsOnboarding, setNeedsOnboarding] = useState<boolean | null>(null);
  const [status, setStatus] = useState<PermissionStatus>({ accessibility: false, microphone: false });
  // Whether `settings` came from a read that worked; only then may it be saved whole.
  const trusted = useRef(false);
  const [readFailed, setReadFailed] = useState(false);

  const show = useCallback((s: Settings) => {
    setSettings(s);
    applyAccent(s.accent_color);
    applyBackgroundMode(s.background_mode);
  }, []);

  const accept = useCallback(
    (s: Settings) => {
      trusted.current = true;
      setReadFailed(false);
      setLaunchSettings((was) => was ?? { language: s.language, hotkey: s.hotkey });
      show(s);
    },
    [show],
  );

  // A failed re-read keeps the last record that was read.
  const reread = useCallback(() => {
    void getSettingsChecked().then((s) => {
      if (s) accept(s);
    });
  }, [accept]);

  const refreshStatus = useCallback(() => {
    void getStatus().then((st) => setStatus(asPermissions(st)));
  }, []);

  useEffect(() => {
    let live = true;
    void setTzOffset();
    void getSettingsChecked().then((read) => {
      if (!live) return;
      const decision = startDecision(read, isInsideShell(), readStored(ONBOARDING_MARKER));
      if (read) accept(decision.settings);
      else {
        setReadFailed(true);
        show(decision.settings);
      }
      if (decision.saveMarker) void saveSettings(decision.settings);
      setNeedsOnboarding(decision.needsOnboarding);
    });
    refreshStatus();
    window.addEventListener("focus", refreshStatus);
    return () => {
      live = false;
      window.removeEventListener("focus", refreshStatus);
    };
  }, [accept, show, refreshStatus]);

  useSubscription(
    useCallback(
      () =>
        onOpenHistory((tag, query) => {
          setPage("home");
          setRequestedHistory({ tag, query });
        }),
      [],
    ),
  );
  useSubscription(useCallback(() => onOpenPage((target) => setPage(target)), []));
  useSubscription(
    useCallback(
      () =>
        onOpenTemplate((templateId) => {
          setPage("documents");
          setRequestedTemplate({ templateId });
        }),
      [],
    ),
  );
  useSubscription(useCallback(() => onSettingsChanged(reread), [reread]));

  // The settings change every page is handed: shown and applied at once, then saved whole.
  const onChange = useCallback(
    (next: Settings) => {
      if (!trusted.current) {
        setReadFailed(true);
        return;
      }
      show(next);
      void saveSettings(next);
    },
    [show],
  );

  const saveChecked = useCallback(async (next: Settings): Promise<boolean> => {
    if (!trusted.current) {
      setReadFailed(true);
      return false;
    }
    return saveSettingsChecked(next);
  }, []);

  const enter = useCallback(() => {
    setEntered(true);
    void getSettingsChecked().then((read) => {
      if (!read) {
        setReadFailed(true);
        return;
      }
      const done = { ...read, onboarding_completed: true };
      accept(done);
      void saveSettings(done);
    });
  }, [accept]);

  // The pages share one scrolling area: a page opens at its top, not where the last one was left.
  const scroller = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [page]);

  if (needsOnboarding === null) return null;

  if (needsOnboarding && !entered) {
    return (
      <div style={{ position: "relative", height: "100%" }}>
        {readFailed && (
          <div style={{ position: "absolute", top: 16, left: 324, right: 24, zIndex: 10 }}>
            <SettingsReadBanner onRetry={reread} />
          </div>
        )}
        <Onboarding status={status} refresh={refreshStatus} onEnter={enter} settings={settings} saveSettings={saveChecked} />
      </div>
    );
  }

  let body: ReactNode = null;
  if (page === "settings") {
    body = (
      <SettingsPage
        settings={settings}
        onChange={onChange}
        status={status}
        refresh={refreshStatus}
        launchSettings={launchSettings}
        saveChecked={saveChecked}
      />
    );
  } else if (isBodyPageKey(page)) {
    const Body = PAGE_BODIES[page];
    body = (
      <Body
        openPage={setPage}
        settings={settings}
        onChange={onChange}
        displayName={settings.display_name}
        historyRequest={requestedHistory}
        requestedTemplate={requestedTemplate}
      />
    );
  }

  return (
    <div
      data-testid="hub-layout"
      style={{ display: "flex", height: "100%", background: t.pageBg, color: t.textBody, fontFamily: fontStacks.apple }}
    >
      <Sidebar page={page} onPick={setPage} />
      <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
        <DragRegion style={{ height: 36, flexShrink: 0 }} />
        <div ref={scroller} data-testid="page-scroller" style={{ flex: 1, overflowY: "auto" }}>
          <div style={{ maxWidth: 1600, margin: "0 auto", padding: "0 44px 36px" }}>
            {readFailed && <SettingsReadBanner onRetry={reread} />}
            <PermissionBanner />
            <ModelMissingBanner />
            <ModelCorruptedBanner />
            <BluetoothMicBanner />
            <StorageIssueBanner />
            <div data-page-shown={page}>{body}</div>
          </div>
        </div>
      </div>
    </div>
  );
}

// The hub pages' shared state functions: collapsible sections and the command mode kept in
// local storage, the statistics poll and one model's download status.
import { useCallback, useEffect, useState } from "react";
import {
  DEFAULT_STATS,
  getDownloadStatus,
  getStats,
  onDownloadProgress,
  type ModelKind,
  type ModelStatus,
  type StatsSummary,
} from "../shared";

// Whether the component is still mounted: a reply that arrives after it went changes nothing.
export function useLive(): { current: boolean } {
  const [live] = useState(() => ({ current: true }));
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, [live]);
  return live;
}

// A page's list as the core last gave it, and which entry its form edits: "add", an entry, or
// none. The form is made anew for every edit (`formKey`); once it is done, a save it started
// reads the list again.
export function useEditedList<T>(read: () => Promise<T[] | null>) {
  const live = useLive();
  const [items, setItems] = useState<T[]>([]);
  const [editing, setEditing] = useState<null | "add" | T>(null);
  const [formKey, setFormKey] = useState(0);
  const load = useCallback(() => {
    void read().then((list) => {
      if (live.current) setItems(Array.isArray(list) ? list : []);
    });
  }, [read, live]);
  useEffect(() => {
    load();
  }, [load]);
  const edit = (next: null | "add" | T) => {
    setEditing(next);
    setFormKey((k) => k + 1);
  };
  const formDone = (save: Promise<unknown> | null) => {
    setEditing(null);
    if (save) void save.then(load);
  };
  const toggleAdd = () => (editing === "add" ? setEditing(null) : edit("add"));
  return { items, load, editing, formKey, edit, toggleAdd, formDone };
}

export const COLLAPSED_PREFIX = "tavlo:banner-collapsed:";
export const COMMAND_MODE_KEY = "tavlo:command-mode";
export const STATS_POLL_MS = 4000;

// Local storage that may be missing or refuse access (a private profile, a full quota): a
// failure reads as absent and a failed write is dropped.
export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // The state still changes on screen.
  }
}

// Only the collapsed state is stored, so a section whose default is collapsed opens collapsed
// again once expanded and remounted.
export function useCollapsed(id: string, initial = false): [boolean, () => void] {
  const key = COLLAPSED_PREFIX + id;
  const [collapsed, setCollapsed] = useState<boolean>(() => {
    const stored = readStored(key);
    return stored === null ? initial : stored === "1";
  });
  const toggle = useCallback(() => {
    setCollapsed((was) => {
      const now = !was;
      writeStored(key, now ? "1" : null);
      return now;
    });
  }, [key]);
  return [collapsed, toggle];
}

export type CommandMode = "voice" | "typed";

export function useCommandMode(): [CommandMode, (mode: CommandMode) => void] {
  const [mode, setModeState] = useState<CommandMode>(() => (readStored(COMMAND_MODE_KEY) === "typed" ? "typed" : "voice"));
  const setMode = useCallback((next: CommandMode) => {
    writeStored(COMMAND_MODE_KEY, next === "typed" ? "typed" : null);
    setModeState(next);
  }, []);
  return [mode, setMode];
}

export function useStatsPoll(): StatsSummary {
  const [stats, setStats] = useState<StatsSummary>(DEFAULT_STATS);
  useEffect(() => {
    let live = true;
    const poll = () => {
      void getStats().then((s) => {
        if (live) setStats(s);
      });
    };
    poll();
    const timer = window.setInterval(poll, STATS_POLL_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, []);
  return stats;
}

// The latest record of one model: the first read, then every progress event of that kind.
export function useModelStatus(kind: ModelKind): ModelStatus | null {
  const [status, setStatus] = useState<ModelStatus | null>(null);
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    setStatus(null);
    void getDownloadStatus().then((all) => {
      const mine = Array.isArray(all) ? all.find((s) => s?.kind === kind) : undefined;
      if (live && mine) setStatus(mine);
    });
    void onDownloadProgress((s) => {
      if (live && s.kind === kind) setStatus(s);
    }).then((fn) => {
      if (live) unlisten = fn;
      else fn();
    });
    return () => {
      live = false;
      unlisten?.();
    };
  }, [kind]);
  return status;
}

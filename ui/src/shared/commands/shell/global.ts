// The bridge object the desktop shell defines on each window before the page's own scripts
// run (the tests inject the same object into the browser): which window this is, the
// per-launch token and the bridge's origin. It is never part of a URL.
export interface ShellBridge {
  readonly label: string;
  readonly token: string;
  readonly base: string;
}

declare global {
  interface Window {
    __TAVLO__?: ShellBridge;
  }
}

export function shellBridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TAVLO__;
}

// The bridge object, or a rejection that says the page is not inside the shell.
export function requireShellBridge(): ShellBridge {
  const bridge = shellBridge();
  if (!bridge) throw new Error("not inside the Tavlo shell: no command bridge on this window");
  return bridge;
}

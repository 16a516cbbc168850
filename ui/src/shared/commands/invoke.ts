// Calling a command of the core. The shell's command bridge module is loaded on the first
// call and reused after; `invokeCommand` hands back the bridge's promise unchanged: it
// resolves with the reply and rejects with the core's error or the bridge's own.
import { shellBridge } from "./shell/global";

type CoreBridge = typeof import("./shell/core");
let coreBridge: Promise<CoreBridge> | null = null;

function loadCoreBridge(): Promise<CoreBridge> {
  if (!coreBridge) {
    coreBridge = import("./shell/core").catch((e: unknown) => {
      // A chunk that failed to load is tried again by the next call.
      coreBridge = null;
      throw e;
    });
  }
  return coreBridge;
}

export function invokeCommand<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  return loadCoreBridge().then((bridge) => bridge.invoke(name, args) as Promise<T>);
}

// Whether the page runs inside the application shell (the bridge object is on the window).
export function isInsideShell(): boolean {
  return shellBridge() != null;
}

// Calling a command of the core. The shell's command bridge module is loaded on the first
// call and reused after; `invokeCommand` hands back the bridge's promise unchanged: it
// resolves with the reply and rejects with the core's error or the bridge's own.
// `callCommand` is the same call held to the core's command table at type-check time.
import type { CommandArgs, CommandName } from "@generated/commands";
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

// A command's arguments as a parameter list: nothing for a command that reads no key, else one
// object with exactly the keys the core's table declares for it (optional ones null for none).
export type CommandParams<N extends CommandName> = keyof CommandArgs[N] extends never ? [] : [args: CommandArgs[N]];

// The wrappers' way in: a command the table does not have, a key it does not declare or a
// declared key left out fails the type check instead of reaching the core.
export function callCommand<N extends CommandName, T = unknown>(name: N, ...args: CommandParams<N>): Promise<T> {
  return invokeCommand<T>(name, args[0] as Record<string, unknown> | undefined);
}

// Whether the page runs inside the application shell (the bridge object is on the window).
export function isInsideShell(): boolean {
  return shellBridge() != null;
}

// A stand-in for the core behind the bridge: the bridge object on the window and a fetch that
// answers every command call from a function of the test's choosing.
import { act } from "@testing-library/react";
import { vi } from "vitest";

export interface Call {
  url: string;
  command: string;
  headers: Record<string, string>;
  args: Record<string, unknown>;
}

export type Answer = { status: "ok"; value: unknown } | { status: "error"; error: unknown };

export const ok = (value: unknown = null): Answer => ({ status: "ok", value });

// Lets the replies under way and the renders they cause run.
export const flush = () => act(() => new Promise<void>((r) => setTimeout(r, 0)));

export const BRIDGE = { label: "main", token: "t0k3n", base: "http://127.0.0.1:9" } as const;

// The settings the overlay's fake cores answer.
export const overlaySettings = ok({ accent_color: "magenta", overlay_corner: "bottom_right" });

const reply = (answer: Answer) => new Response(JSON.stringify(answer), { headers: { "Content-Type": "application/json" } });

export function installBridge(answer: (call: Call) => Answer): Call[] {
  const calls: Call[] = [];
  window.__TAVLO__ = { ...BRIDGE };
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init?: RequestInit) => {
      const prefix = `${BRIDGE.base}/invoke/`;
      if (!url.startsWith(prefix)) return new Response("not here", { status: 404 });
      const call: Call = {
        url,
        command: decodeURIComponent(url.slice(prefix.length)),
        headers: Object.fromEntries(new Headers(init?.headers).entries()),
        args: JSON.parse(String(init?.body ?? "{}")) as Record<string, unknown>,
      };
      calls.push(call);
      return reply(answer(call));
    }),
  );
  return calls;
}

// Holds every reply to `command` until the returned function is called; then they answer
// `answer`, or what the installed core answers without one.
export function holdReplies(command: string): (answer?: Answer) => void {
  let release: (answer?: Answer) => void = () => {};
  const released = new Promise<Answer | undefined>((r) => (release = r));
  const core = globalThis.fetch;
  vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => {
    if (!String(url).endsWith(`/invoke/${command}`)) return core(url, init);
    const answer = await released;
    return answer === undefined ? core(url, init) : reply(answer);
  });
  return (answer) => release(answer);
}

export function removeBridge(): void {
  delete window.__TAVLO__;
  vi.unstubAllGlobals();
}

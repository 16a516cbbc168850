// Subscriptions over the window's event stream: payloads reach their handlers, unsubscribing
// stops them, and a subscription that cannot be made resolves to a harmless no-op.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BRIDGE } from "./fakeBridge";

type Streams = { push: (frame: string) => void; close: () => void; requests: { url: string; headers: Headers }[] };

// A fetch whose /events answer is a stream the test writes frames into.
function installEventStream(status = 200): Streams {
  let controller: ReadableStreamDefaultController<Uint8Array> | null = null;
  const encoder = new TextEncoder();
  const requests: Streams["requests"] = [];
  vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => {
    requests.push({ url, headers: new Headers(init?.headers) });
    if (status !== 200) return new Response("refused", { status });
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        controller = c;
        c.enqueue(encoder.encode(": connected\n\n"));
      },
    });
    return new Response(body, { headers: { "Content-Type": "text/event-stream" } });
  });
  return {
    push: (frame) => controller!.enqueue(encoder.encode(frame)),
    close: () => controller!.close(),
    requests,
  };
}

const frame = (event: string, payload: unknown) => `data: ${JSON.stringify({ event, payload })}\n\n`;
const settle = () => new Promise((r) => setTimeout(r, 20));

beforeEach(() => {
  vi.resetModules();
});
afterEach(() => {
  delete window.__TAVLO__;
  vi.unstubAllGlobals();
});

describe("listenEvent", () => {
  it("delivers each payload to the subscribers of its event over one stream", async () => {
    window.__TAVLO__ = { ...BRIDGE, label: "kobu_bar" };
    const streams = installEventStream();
    const { listenEvent, onOpenHistory } = await import("../../src/shared/commands/listen");
    const states: unknown[] = [];
    const history: unknown[] = [];
    const stopState = await listenEvent("kobu://flowbar/state", (p) => states.push(p));
    await onOpenHistory((tag, query) => history.push([tag, query]));
    expect(streams.requests).toHaveLength(1);
    expect(streams.requests[0]!.url).toBe(`${BRIDGE.base}/events?window=kobu_bar`);
    expect(streams.requests[0]!.headers.get("X-Tavlo-Token")).toBe(BRIDGE.token);

    // A frame may arrive split anywhere, and line ends may be CRLF.
    const f = frame("kobu://flowbar/state", { state: "recording" });
    streams.push(f.slice(0, 10));
    streams.push(f.slice(10).replace("\n\n", "\r\n\r\n"));
    streams.push(frame("kobu://hub/open-history", { tag: "work", query: null }));
    streams.push(frame("kobu://other", 1) + ": heartbeat\n\n");
    await settle();
    expect(states).toEqual([{ state: "recording" }]);
    expect(history).toEqual([["work", null]]);

    stopState();
    streams.push(frame("kobu://flowbar/state", { state: "idle" }));
    await settle();
    expect(states).toHaveLength(1);
  });

  it("resolves to a no-op outside the shell and when the stream is refused", async () => {
    const { listenEvent } = await import("../../src/shared/commands/listen");
    const outside = await listenEvent("kobu://flowbar/state", () => {});
    expect(() => outside()).not.toThrow();

    window.__TAVLO__ = { ...BRIDGE };
    installEventStream(403);
    const handler = vi.fn();
    const refused = await listenEvent("kobu://flowbar/state", handler);
    expect(() => refused()).not.toThrow();
    expect(handler).not.toHaveBeenCalled();
  });

  it("keeps the other listeners when one of them throws", async () => {
    window.__TAVLO__ = { ...BRIDGE };
    const streams = installEventStream();
    const { listenEvent } = await import("../../src/shared/commands/listen");
    vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    await listenEvent("kobu://hub/open-page", () => {
      throw new Error("broken listener");
    });
    await listenEvent("kobu://hub/open-page", (p) => seen.push(p));
    streams.push(frame("kobu://hub/open-page", { page: "tasks" }));
    await settle();
    expect(seen).toEqual([{ page: "tasks" }]);
  });
});

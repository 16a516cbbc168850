// The shell's bridge for events, loaded by the command layer on the first subscription. The
// core pushes each window's events down one server-sent-events stream (GET /events with the
// token header, so it is read with fetch rather than EventSource); every frame is
// `data: {"event": name, "payload": payload}`. One stream serves every subscription of the page.
import { requireShellBridge } from "./global";

export type Handler = (payload: unknown) => void;
export type UnlistenFn = () => void;

const handlers = new Map<string, Set<Handler>>();
let connected: Promise<void> | null = null;
const kReconnectMs = 1000;

function deliver(frame: string): void {
  let data = "";
  for (const line of frame.split("\n")) {
    if (line.startsWith("data:")) data += line.slice(line.startsWith("data: ") ? 6 : 5);
  }
  if (!data) return;
  let message: { event?: unknown; payload?: unknown };
  try {
    message = JSON.parse(data) as typeof message;
  } catch {
    return;
  }
  if (typeof message.event !== "string") return;
  for (const handler of [...(handlers.get(message.event) ?? [])]) {
    try {
      handler(message.payload ?? null);
    } catch (e) {
      // One listener's fault must not keep the event from the others.
      console.error(e);
    }
  }
}

// Resolves once the core has accepted the stream, so an event emitted after a subscription
// resolved reaches it.
function connect(): Promise<void> {
  const bridge = requireShellBridge();
  const stream = new Promise<void>((resolve, reject) => {
    const url = `${bridge.base}/events?window=${encodeURIComponent(bridge.label)}`;
    fetch(url, { headers: { "X-Tavlo-Token": bridge.token }, cache: "no-store" })
      .then(async (response) => {
        if (!response.ok || !response.body) throw new Error(`the event stream was refused (${response.status})`);
        resolve();
        const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
        let pending = "";
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          pending += value.replace(/\r\n?/g, "\n");
          let end: number;
          while ((end = pending.indexOf("\n\n")) >= 0) {
            deliver(pending.slice(0, end));
            pending = pending.slice(end + 2);
          }
        }
      })
      .catch(reject)
      .finally(() => {
        // The stream is gone (the core closed it or the connection broke): the next
        // subscription opens a new one, and live subscriptions get one back shortly.
        if (connected === stream) connected = null;
        setTimeout(() => {
          if (!connected && [...handlers.values()].some((set) => set.size > 0)) {
            connected = connect();
            connected.catch(() => {});
          }
        }, kReconnectMs);
      });
  });
  return stream;
}

export async function listen(event: string, handler: Handler): Promise<UnlistenFn> {
  if (!connected) connected = connect();
  const attempt = connected;
  try {
    await attempt;
  } catch (e) {
    if (connected === attempt) connected = null;
    throw e;
  }
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  // A function of its own per subscription, so one handler given twice is two subscriptions.
  const entry: Handler = (payload) => handler(payload);
  set.add(entry);
  return () => {
    handlers.get(event)?.delete(entry);
  };
}

// Subscribing to the core's events. `listenEvent` never rejects: when the event bridge cannot
// be loaded or the subscription is refused, it resolves to a function that does nothing.
import { events } from "@generated/events";
import type { ModelStatus } from "./types";

type EventBridge = typeof import("./shell/event");
let eventBridge: Promise<EventBridge> | null = null;

function loadEventBridge(): Promise<EventBridge> {
  if (!eventBridge) {
    eventBridge = import("./shell/event").catch((e: unknown) => {
      eventBridge = null;
      throw e;
    });
  }
  return eventBridge;
}

export type Unlisten = () => void;
const noop: Unlisten = () => {};

export async function listenEvent<P = unknown>(name: string, handler: (payload: P) => void): Promise<Unlisten> {
  try {
    const bridge = await loadEventBridge();
    return await bridge.listen(name, (payload) => handler(payload as P));
  } catch {
    return noop;
  }
}

function field<T>(payload: unknown, key: string): T | null {
  if (payload && typeof payload === "object" && key in payload) return (payload as Record<string, T>)[key] ?? null;
  return null;
}

// The hub's subscriptions: each hands its handler the payload fields it needs.
export function onOpenHistory(handler: (tag: string | null, query: string | null) => void): Promise<Unlisten> {
  return listenEvent(events.openHistory, (p) => handler(field<string>(p, "tag"), field<string>(p, "query")));
}

export function onOpenPage(handler: (page: string) => void): Promise<Unlisten> {
  return listenEvent(events.openPage, (p) => {
    const page = field<string>(p, "page");
    if (typeof page === "string") handler(page);
  });
}

export function onOpenTemplate(handler: (templateId: number) => void): Promise<Unlisten> {
  return listenEvent(events.openTemplate, (p) => {
    const id = field<number>(p, "template_id");
    if (typeof id === "number") handler(id);
  });
}

export function onSettingsChanged(handler: () => void): Promise<Unlisten> {
  return listenEvent(events.settingsChanged, () => handler());
}

export function onDownloadProgress(handler: (status: ModelStatus) => void): Promise<Unlisten> {
  return listenEvent<ModelStatus>(events.downloadProgress, handler);
}

export function onRecordingTranscriptReady(handler: (recordingId: number) => void): Promise<Unlisten> {
  return listenEvent(events.recordingTranscriptReady, (p) => {
    const id = field<number>(p, "recording_id");
    if (typeof id === "number") handler(id);
  });
}

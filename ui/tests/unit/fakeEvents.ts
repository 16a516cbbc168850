// The core's events for component tests: a test pushes them straight to the page's
// subscribers. A test file routes the listen module through it with
//   vi.mock("../../src/shared/commands/listen", async (original) =>
//     (await import("./fakeEvents")).listenThroughHub(await original()));
import { act } from "@testing-library/react";

export const eventHub = {
  handlers: new Map<string, Set<(p: unknown) => void>>(),
  emit(name: string, payload: unknown = null) {
    for (const h of [...(this.handlers.get(name) ?? [])]) h(payload);
  },
};

export function listenThroughHub<T extends object>(real: T) {
  return {
    ...real,
    listenEvent: async (name: string, handler: (p: unknown) => void) => {
      const set = eventHub.handlers.get(name) ?? new Set();
      set.add(handler);
      eventHub.handlers.set(name, set);
      return () => set.delete(handler);
    },
  };
}

// Lets the replies under way, the events just pushed and the renders they cause run: a few turns
// of the real event loop, which tests that fake only the page's timers still have.
export const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
  });

// Pushes one event to the page's subscribers and lets what it causes land.
export async function emit(name: string, payload: unknown = null) {
  await act(async () => eventHub.emit(name, payload));
  await settle();
}

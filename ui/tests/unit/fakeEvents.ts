// The core's events for component tests: a test pushes them straight to the page's
// subscribers. A test file routes the listen module through it with
//   vi.mock("../../src/shared/commands/listen", async (original) =>
//     (await import("./fakeEvents")).listenThroughHub(await original()));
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

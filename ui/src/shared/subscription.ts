// Holds a subscription for a component's lifetime. An unsubscribe function that arrives after
// the component is gone is called at once, so no handler runs after that.
import { useEffect } from "react";
import type { Unlisten } from "./commands/listen";

export function useSubscription(subscribe: () => Promise<Unlisten>): void {
  useEffect(() => {
    let live = true;
    let unlisten: Unlisten | null = null;
    void subscribe().then((fn) => {
      if (live) unlisten = fn;
      else fn();
    });
    return () => {
      live = false;
      unlisten?.();
    };
  }, [subscribe]);
}

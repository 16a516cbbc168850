// A copy button's done mark, shared by both windows.
import { useCallback, useEffect, useRef, useState } from "react";

export const COPIED_MS = 1_400;

// Set for COPIED_MS after each press; a second press restarts it. The third value clears it.
export function useCopyMark(): [boolean, () => void, () => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const reset = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setCopied(false);
  }, []);
  const mark = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    setCopied(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPIED_MS);
  }, []);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  return [copied, mark, reset];
}

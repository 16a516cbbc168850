// Opening the desktop's sound settings, where this build's microphone is chosen (it has no
// microphone permission to grant): the microphone rows of onboarding and the settings page and
// the banners call it, and show the core's text when nothing could be opened.
import { useCallback, useState } from "react";
import { openSoundSettings } from "../shared";
import { hubTokens as t } from "../shared/hub";
import { useLive } from "./hooks";

// The opener and the text of its last failure (none after a try that opened them).
export function useSoundSettings(): { open: () => void; failure: string | null } {
  const live = useLive();
  const [failure, setFailure] = useState<string | null>(null);
  const open = useCallback(() => {
    setFailure(null);
    void openSoundSettings().then((text) => {
      if (live.current) setFailure(text);
    });
  }, [live]);
  return { open, failure };
}

export function SoundSettingsFailure({ text, colour = t.dangerDeep }: { text: string | null; colour?: string }) {
  if (!text) return null;
  return (
    <div data-testid="sound-settings-failure" role="alert" style={{ fontSize: 12, color: colour, marginTop: 4, lineHeight: 1.4 }}>
      {text}
    </div>
  );
}

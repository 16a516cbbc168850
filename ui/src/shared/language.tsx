// Who is speaking which language on which platform. Each provider asks the core once when it
// mounts; until then (and when the call fails) the language is English and the platform macOS.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { getLanguage, getPlatform } from "./commands/wrappers";
import type { Language } from "./commands/types";
import { STRINGS, type StringTable } from "./i18n/strings";

const LanguageContext = createContext<Language>("english");
const PlatformContext = createContext<string>("macos");

function useAnswerOnce<T>(initial: T, ask: () => Promise<T>, accept: (value: unknown) => value is T): T {
  const [value, setValue] = useState<T>(initial);
  useEffect(() => {
    let mounted = true;
    void ask().then((answer) => {
      if (mounted && accept(answer)) setValue(answer);
    });
    return () => {
      mounted = false;
    };
    // Asked once per mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return value;
}

const isLanguage = (v: unknown): v is Language => v === "english" || v === "spanish";
const isText = (v: unknown): v is string => typeof v === "string" && v.length > 0;

export function LanguageProvider({ children }: { children: ReactNode }) {
  const language = useAnswerOnce<Language>("english", getLanguage, isLanguage);
  return <LanguageContext.Provider value={language}>{children}</LanguageContext.Provider>;
}

export function PlatformProvider({ children }: { children: ReactNode }) {
  const platform = useAnswerOnce<string>("macos", getPlatform, isText);
  return <PlatformContext.Provider value={platform}>{children}</PlatformContext.Provider>;
}

export const useLanguage = (): Language => useContext(LanguageContext);
export const usePlatform = (): string => useContext(PlatformContext);

export function useStrings(): StringTable {
  const language = useLanguage();
  return useMemo(() => STRINGS[language], [language]);
}

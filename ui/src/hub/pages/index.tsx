// The pages of the hub beside the settings page, one module each under this folder. A page not
// listed here shows its title and nothing else. Pages reach the core through the command layer
// themselves; what the shell hands them is how to move to another page, the settings record
// and the settings change (shown at once, saved whole).
import type { ComponentType } from "react";
import type { Settings } from "../../shared";
import { DictionaryPage } from "./DictionaryPage";
import { MailPage } from "./MailPage";
import { NotesPage } from "./NotesPage";
import { SnippetsPage } from "./SnippetsPage";

export interface PageProps {
  openPage: (page: string) => void;
  settings: Settings;
  onChange: (next: Settings) => void;
}

export const PAGE_BODIES: Partial<Record<string, ComponentType<PageProps>>> = {
  notes: NotesPage,
  dictionary: DictionaryPage,
  snippets: SnippetsPage,
  mail: MailPage,
};

// The pages of the hub beside the settings page, one module each under this folder. A page not
// listed here shows its title and nothing else. Pages reach the core through the command layer
// themselves; what the shell hands them is how to move to another page, the settings with the
// hub's settings change (a whole new record, applied at once and saved), the user's name and
// the last history request from the overlay.
import type { ComponentType } from "react";
import type { Settings } from "../../shared";
import { CloudPage } from "./CloudPage";
import { CommandsPage } from "./CommandsPage";
import { DictionaryPage } from "./DictionaryPage";
import { HomePage } from "./HomePage";
import { InsightsPage } from "./InsightsPage";
import { MailPage } from "./MailPage";
import { NotesPage } from "./NotesPage";
import { RemindersPage } from "./RemindersPage";
import { SnippetsPage } from "./SnippetsPage";
import { TasksPage } from "./TasksPage";

// What "kobu://hub/open-history" asked for: a tag and a search, each possibly none.
export interface HistoryRequest {
  tag: string | null;
  query: string | null;
}

export interface PageProps {
  openPage: (page: string) => void;
  settings: Settings;
  onChange: (next: Settings) => void;
  displayName?: string;
  historyRequest?: HistoryRequest | null;
}

export const PAGE_BODIES: Partial<Record<string, ComponentType<PageProps>>> = {
  home: HomePage,
  tasks: TasksPage,
  reminders: RemindersPage,
  notes: NotesPage,
  insights: InsightsPage,
  dictionary: DictionaryPage,
  snippets: SnippetsPage,
  mail: MailPage,
  cloud: CloudPage,
  commands: CommandsPage,
};

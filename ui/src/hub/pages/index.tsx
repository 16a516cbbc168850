// The pages of the hub beside the settings page, one module each under this folder; every page
// key but the settings page's has its body here. Pages reach the core through the command layer
// themselves; what the shell hands them is how to move to another page, the settings with the
// hub's settings change (a whole new record, applied at once and saved), the user's name, the
// last history request from the overlay and the template the core last asked the hub to open
// (a new object for every request).
import type { ComponentType } from "react";
import type { Settings, StringTable } from "../../shared";
import { CloudPage } from "./CloudPage";
import { CommandsPage } from "./CommandsPage";
import { DictionaryPage } from "./DictionaryPage";
import { DocumentsPage } from "./DocumentsPage";
import { HomePage } from "./HomePage";
import { InsightsPage } from "./InsightsPage";
import { MailPage } from "./MailPage";
import { NotesPage } from "./NotesPage";
import { RecordingsPage } from "./RecordingsPage";
import { RemindersPage } from "./RemindersPage";
import { SnippetsPage } from "./SnippetsPage";
import { TasksPage } from "./TasksPage";

// What "kobu://hub/open-history" asked for: a tag and a search, each possibly none.
export interface HistoryRequest {
  tag: string | null;
  query: string | null;
}

export interface TemplateRequest {
  templateId: number;
}

export interface PageProps {
  openPage: (page: string) => void;
  settings: Settings;
  onChange: (next: Settings) => void;
  displayName?: string;
  historyRequest?: HistoryRequest | null;
  requestedTemplate?: TemplateRequest | null;
}

// The settings page is drawn by the shell itself, with the permission status it keeps.
export type BodyPageKey = Exclude<keyof StringTable["sidebar"], "settings">;

export const PAGE_BODIES: Readonly<Record<BodyPageKey, ComponentType<PageProps>>> = {
  home: HomePage,
  tasks: TasksPage,
  reminders: RemindersPage,
  notes: NotesPage,
  documents: DocumentsPage,
  recordings: RecordingsPage,
  insights: InsightsPage,
  dictionary: DictionaryPage,
  snippets: SnippetsPage,
  mail: MailPage,
  cloud: CloudPage,
  commands: CommandsPage,
};

// The pages of the hub beside the settings page, one module each under this folder. A page not
// listed here shows its title and nothing else. Pages reach the core through the command layer
// themselves; what the shell hands them is how to move to another page, the settings it last
// read, and the template the core last asked the hub to open (a new object for every request).
import type { ComponentType } from "react";
import type { Settings } from "../../shared";
import { DocumentsPage } from "./DocumentsPage";
import { RecordingsPage } from "./RecordingsPage";

export interface TemplateRequest {
  templateId: number;
}

export interface PageProps {
  openPage: (page: string) => void;
  settings: Settings;
  requestedTemplate: TemplateRequest | null;
}

export const PAGE_BODIES: Partial<Record<string, ComponentType<PageProps>>> = {
  documents: DocumentsPage,
  recordings: RecordingsPage,
};

// The pages of the hub beside the settings page, one module each under this folder. A page not
// listed here shows its title and nothing else. Pages reach the core through the command layer
// themselves; what the shell hands them is how to move to another page and the settings with
// the hub's settings change (a whole new record, applied at once and saved).
import type { ComponentType } from "react";
import type { Settings } from "../../shared";
import { CloudPage } from "./CloudPage";
import { CommandsPage } from "./CommandsPage";
import { InsightsPage } from "./InsightsPage";

export interface PageProps {
  openPage: (page: string) => void;
  settings: Settings;
  onChange: (next: Settings) => void;
}

export const PAGE_BODIES: Partial<Record<string, ComponentType<PageProps>>> = {
  cloud: CloudPage,
  insights: InsightsPage,
  commands: CommandsPage,
};

// The pages of the hub beside the settings page, one module each under this folder. A page not
// listed here shows its title and nothing else. Pages reach the core through the command layer
// themselves; what the shell hands them is how to move to another page.
import type { ComponentType } from "react";

export interface PageProps {
  openPage: (page: string) => void;
}

export const PAGE_BODIES: Partial<Record<string, ComponentType<PageProps>>> = {
};

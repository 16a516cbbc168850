// The hub document's base styles, appended once at module load before the first render:
// full-height root, border-box sizing, no focus ring on buttons, and thin scrollbars in the
// theme's border colour (never the accent).
import { applyAccent, DEFAULT_ACCENT } from "./accent";
import { applyBackgroundMode, DEFAULT_BACKGROUND } from "./background";

export const HUB_BASE_CSS = `
html, body, #root { margin: 0; height: 100%; }
*, *::before, *::after { box-sizing: border-box; }
button:focus { outline: none; }
* { scrollbar-width: thin; scrollbar-color: var(--tavlo-border) transparent; }
::-webkit-scrollbar { width: 8px; height: 8px; }
::-webkit-scrollbar-track { background: transparent; }
::-webkit-scrollbar-thumb {
  background-color: var(--tavlo-border);
  border: 2px solid transparent;
  background-clip: padding-box;
  border-radius: 9999px;
}
::-webkit-scrollbar-thumb:hover { background-color: var(--tavlo-border-strong); }
`;

export function prepareHubDocument(doc: Document = document): void {
  const style = doc.createElement("style");
  style.textContent = HUB_BASE_CSS;
  doc.head.appendChild(style);
  applyBackgroundMode(DEFAULT_BACKGROUND, doc.documentElement);
  applyAccent(DEFAULT_ACCENT, doc.documentElement);
}

// The six accent colours and `applyAccent`, which sets the hub's seven accent variables on
// the document root. The overlay reads the same entries as plain colours.

export interface Accent {
  label: string;
  base: string;
  bright: string;
  soft: string;
  softHover: string;
  softBorder: string;
  glow: string;
  deepText: string;
}

// soft, softHover, softBorder and glow are the base colour at 0.16, 0.24, 0.38 and 0.45.
function accent(label: string, base: string, bright: string, rgb: string, deepText: string): Accent {
  return {
    label,
    base,
    bright,
    soft: `rgba(${rgb},0.16)`,
    softHover: `rgba(${rgb},0.24)`,
    softBorder: `rgba(${rgb},0.38)`,
    glow: `rgba(${rgb},0.45)`,
    deepText,
  };
}

export const ACCENTS = {
  magenta: accent("Magenta", "#F45FA8", "#FF83BE", "244,95,168", "#B23670"),
  cobalt: accent("Cobalt", "#5B8CFF", "#82A7FF", "91,140,255", "#2E6FCC"),
  teal: accent("Teal", "#5EE6C4", "#82EDD1", "94,230,196", "#0E7A6E"),
  coral: accent("Coral", "#FF8B66", "#FFA687", "255,139,102", "#A8431A"),
  amber: accent("Amber", "#F2B84B", "#F7CD79", "242,184,75", "#8A5A12"),
  sage: accent("Sage", "#8FC97A", "#AAD89A", "143,201,122", "#3F7A32"),
} as const satisfies Record<string, Accent>;

export type AccentName = keyof typeof ACCENTS;

export const DEFAULT_ACCENT: AccentName = "magenta";

export function isAccentName(name: unknown): name is AccentName {
  return typeof name === "string" && Object.prototype.hasOwnProperty.call(ACCENTS, name);
}

export function resolveAccent(name: unknown): Accent {
  return isAccentName(name) ? ACCENTS[name] : ACCENTS[DEFAULT_ACCENT];
}

export function applyAccent(name: unknown, root: HTMLElement = document.documentElement): void {
  const a = resolveAccent(name);
  const style = root.style;
  style.setProperty("--tavlo-accent", a.base);
  style.setProperty("--tavlo-accent-bright", a.bright);
  style.setProperty("--tavlo-accent-soft", a.soft);
  style.setProperty("--tavlo-accent-soft-hover", a.softHover);
  style.setProperty("--tavlo-accent-soft-border", a.softBorder);
  style.setProperty("--tavlo-accent-glow", a.glow);
  style.setProperty("--tavlo-accent-deep-text", a.deepText);
}

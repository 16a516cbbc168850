// The hub's dark and light themes (47 colours each, in one order) and
// `applyBackgroundMode`, which sets them as "--tavlo-" variables on the document root, with the
// matching color-scheme. The banner colours stay dark in the light theme; the call-to-action
// keys point at the accent variables, so they follow the accent. The overlay never uses this
// module.

const dark = {
  pageBg: "#1E1E1E",
  sidebarBg: "#202020",
  cardBg: "#2C2C2E",
  cardBgSubtle: "#262626",
  raised: "#3A3A3C",
  track: "#333335",
  hover: "#333335",
  border: "rgba(255,255,255,0.08)",
  borderStrong: "rgba(255,255,255,0.16)",
  textStrong: "#F5F5F7",
  textBody: "#E5E5E7",
  textMuted: "#98989D",
  textFaint: "#6E6E73",
  shadow: "0 1px 2px rgba(0,0,0,0.3), 0 6px 20px rgba(0,0,0,0.35)",
  shadowSoft: "0 2px 4px rgba(0,0,0,0.28)",
  bannerFrom: "#1C1C1E",
  bannerVia: "#222224",
  bannerTo: "#28282A",
  tipSoft: "rgba(91,140,255,0.14)",
  tipSoftBorder: "rgba(91,140,255,0.34)",
  tipDeep: "#8FB0FF",
  cautionSoft: "rgba(242,184,75,0.16)",
  cautionSoftBorder: "rgba(242,184,75,0.38)",
  cautionDeep: "#F2B84B",
  dangerSoft: "rgba(255,90,90,0.16)",
  dangerSoftBorder: "rgba(255,90,90,0.4)",
  dangerDeep: "#FF8A8A",
  successSoft: "rgba(34,195,182,0.14)",
  successSoftBorder: "rgba(34,195,182,0.34)",
  successDeep: "#22C3B6",
  successBright: "#7FE0D2",
  quoteGold: "#E8B563",
  purpleSoft: "rgba(167,139,250,0.16)",
  purpleSoftBorder: "rgba(167,139,250,0.38)",
  purpleDeep: "#C4B5FD",
  pinkSoft: "rgba(244,95,168,0.16)",
  pinkSoftBorder: "rgba(244,95,168,0.38)",
  pinkDeep: "#FF8FC0",
  greenSoft: "rgba(122,201,109,0.16)",
  greenSoftBorder: "rgba(122,201,109,0.38)",
  greenDeep: "#9AE08A",
  orangeSoft: "rgba(255,139,102,0.16)",
  orangeSoftBorder: "rgba(255,139,102,0.38)",
  orangeDeep: "#FFAB8A",
  ctaSoftBg: "var(--tavlo-accent-soft-hover)",
  ctaSoftBorder: "var(--tavlo-accent-soft-border)",
  ctaText: "var(--tavlo-accent-bright)",
};

export type Theme = { readonly [K in keyof typeof dark]: string };

const light: Theme = {
  pageBg: "#FFFFFF",
  sidebarBg: "#F5F5F5",
  cardBg: "#F5F5F7",
  cardBgSubtle: "#F5F5F7",
  raised: "#FFFFFF",
  track: "#EDEDED",
  hover: "#EFEFEF",
  border: "#E3E3E3",
  borderStrong: "#D1D1D1",
  textStrong: "#1D1D1F",
  textBody: "#1D1D1F",
  textMuted: "#6E6E73",
  textFaint: "#98989D",
  shadow: "0 1px 2px rgba(0,0,0,0.04), 0 6px 20px rgba(0,0,0,0.05)",
  shadowSoft: "0 2px 4px rgba(0,0,0,0.07)",
  bannerFrom: "#1C1C1E",
  bannerVia: "#222224",
  bannerTo: "#28282A",
  tipSoft: "rgba(87,176,255,0.12)",
  tipSoftBorder: "rgba(87,176,255,0.32)",
  tipDeep: "#2E6FCC",
  cautionSoft: "rgba(245,180,84,0.16)",
  cautionSoftBorder: "rgba(245,180,84,0.38)",
  cautionDeep: "#8A5A12",
  dangerSoft: "rgba(210,50,48,0.09)",
  dangerSoftBorder: "rgba(210,50,48,0.3)",
  dangerDeep: "#A32D2D",
  successSoft: "rgba(34,195,182,0.12)",
  successSoftBorder: "rgba(34,195,182,0.32)",
  successDeep: "#0E7A6E",
  successBright: "#14806E",
  quoteGold: "#8A6A15",
  purpleSoft: "rgba(139,92,246,0.12)",
  purpleSoftBorder: "rgba(139,92,246,0.32)",
  purpleDeep: "#6D28D9",
  pinkSoft: "rgba(244,95,168,0.12)",
  pinkSoftBorder: "rgba(244,95,168,0.32)",
  pinkDeep: "#B23670",
  greenSoft: "rgba(88,166,74,0.12)",
  greenSoftBorder: "rgba(88,166,74,0.32)",
  greenDeep: "#3F7A32",
  orangeSoft: "rgba(230,106,58,0.12)",
  orangeSoftBorder: "rgba(230,106,58,0.32)",
  orangeDeep: "#A8431A",
  ctaSoftBg: "var(--tavlo-accent-soft-hover)",
  ctaSoftBorder: "var(--tavlo-accent-soft-border)",
  ctaText: "var(--tavlo-accent-deep-text)",
};

export const BACKGROUNDS = { dark: dark as Theme, light } as const;

export type BackgroundMode = keyof typeof BACKGROUNDS;

export const DEFAULT_BACKGROUND: BackgroundMode = "dark";

// cardBgSubtle becomes "--tavlo-card-bg-subtle".
export function cssVariableName(key: string): string {
  return "--tavlo-" + key.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase());
}

export function applyBackgroundMode(mode: unknown, root: HTMLElement = document.documentElement): void {
  const light = mode === "light";
  const theme = light ? BACKGROUNDS.light : BACKGROUNDS.dark;
  for (const [key, value] of Object.entries(theme)) root.style.setProperty(cssVariableName(key), value);
  // The controls the engine draws itself (a select's box, the date and time fields, their
  // pop-ups) take the theme's side too; left to the engine they stay light, and the dark
  // theme's light text on them cannot be read.
  root.style.setProperty("color-scheme", light ? "light" : "dark");
}

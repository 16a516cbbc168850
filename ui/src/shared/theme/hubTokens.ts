// The names through which every hub component styles itself: each stands for a "--tavlo-"
// variable on the document root, so a change of accent or theme restyles the hub at once.
import { cssVariableName } from "./background";

const names = [
  "pageBg", "sidebarBg", "cardBg", "cardBgSubtle", "raised", "track", "hover", "border", "borderStrong",
  "textStrong", "textBody", "textMuted", "textFaint", "accent", "accentDeep", "accentBright", "accentSoft",
  "accentSoftHover", "accentSoftBorder", "accentGlow", "onAccent", "ctaSoftBg", "ctaSoftBorder", "ctaText",
  "tipSoft", "tipSoftBorder", "tipDeep", "cautionSoft", "cautionSoftBorder", "cautionDeep", "dangerSoft",
  "dangerSoftBorder", "dangerDeep", "successSoft", "successSoftBorder", "successDeep", "successBright",
  "quoteGold", "purpleSoft", "purpleSoftBorder", "purpleDeep", "pinkSoft", "pinkSoftBorder", "pinkDeep",
  "greenSoft", "greenSoftBorder", "greenDeep", "orangeSoft", "orangeSoftBorder", "orangeDeep", "shadow",
  "shadowSoft", "bannerFrom", "bannerVia", "bannerTo",
] as const;

export type HubToken = (typeof names)[number];

function tokenValue(name: HubToken): string {
  // The accent has no deep variable of its own, and text on an accent fill is one fixed colour.
  if (name === "accentDeep") return "var(--tavlo-accent)";
  if (name === "onAccent") return "#1D1D1F";
  return `var(${cssVariableName(name)})`;
}

export const hubTokens = Object.freeze(
  Object.fromEntries(names.map((n) => [n, tokenValue(n)])) as Record<HubToken, string>,
);

// The static look shared by both windows: the overlay's palette and surfaces, its motion
// and radius constants, and the font stacks.

export const palette = {
  slate950: "#0C0E12",
  slate850: "#161A20",
  slate300: "#B8C0CC",
  slate050: "#F7F9FB",
  pillText: "#EDF0F4",
  pillTextMuted: "#8A93A3",
  error: "#FF6B6B",
  success: "#22C3B6",
} as const;

export const pillSurface = {
  raised: palette.slate850,
  border: "rgba(255,255,255,0.06)",
  errorBase: "#6E1A1A",
  errorBorder: "rgba(255,107,107,0.55)",
  successBase: "#0F3D38",
  successBorder: "rgba(34,195,182,0.55)",
  shadow: "0 2px 8px rgba(0,0,0,0.4)",
  cardBorder: "rgba(255,255,255,0.08)",
  glass: {
    fillTop: "#242832",
    fillBottom: "#0A0B0E",
    border: "rgba(255,255,255,0.15)",
    innerHighlight: "inset 0 1px 0 rgba(255,255,255,0.18), inset 0 46px 70px -48px rgba(255,255,255,0.14)",
  },
} as const;

export const motion = {
  morphMs: 420,
  restDot: { width: 14, height: 14 },
  pillCardRadius: 28,
} as const;

export const fontStacks = {
  apple: '-apple-system, BlinkMacSystemFont, "SF Pro Text", system-ui, sans-serif',
  mono: '"JetBrains Mono", ui-monospace, monospace',
} as const;

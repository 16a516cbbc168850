// The document viewer's rules as plain functions: its size, the fit of a page in the box, zoom
// by buttons and by the wheel with the point under the pointer kept in place, the render scale,
// and find over the extracted text.
import type { Size } from "./layout";

export const SCREEN_MARGIN = 72;
export const VIEWER_WIDTH = 620;
export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 2.5;
export const ZOOM_STEP = 0.25;
export const RENDER_DELAY_MS = 90;
export const MAX_RENDER_SCALE = 4;

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

export interface ScreenRoom {
  width: number;
  height: number;
}

// The screen's available size, or null when the page cannot tell.
export function screenRoom(): ScreenRoom | null {
  const s = typeof window !== "undefined" ? window.screen : undefined;
  if (!s || !(s.availWidth > 0) || !(s.availHeight > 0)) return null;
  return { width: s.availWidth, height: s.availHeight };
}

export function documentViewerSize(p: { screen: ScreenRoom | null; pages: number; natural: Size | null }): Size {
  const width = p.screen ? Math.min(VIEWER_WIDTH, p.screen.width - SCREEN_MARGIN) : VIEWER_WIDTH;
  const chrome = 36 + 17 + (p.pages > 1 ? 29 + 2 * 8 : 8);
  let content = 680;
  if (p.screen) content = Math.min(content, Math.max(160, p.screen.height - SCREEN_MARGIN - chrome));
  const byAspect = p.natural && p.natural.width > 0 && p.natural.height > 0 ? width / (p.natural.width / p.natural.height) : 0;
  content = Math.min(content, Math.max(340, byAspect));
  return { width, height: chrome + content };
}

// The natural size scaled to fit the box whole.
export function fitSize(box: Size, natural: Size): Size | null {
  if (!(box.width > 0) || !(box.height > 0) || !(natural.width > 0) || !(natural.height > 0)) return null;
  const scale = Math.min(box.width / natural.width, box.height / natural.height);
  return { width: natural.width * scale, height: natural.height * scale };
}

// The "−" and "+" buttons: a quarter step from wherever the zoom is, to hundredths.
export function stepZoom(zoom: number, direction: 1 | -1): number {
  return clamp(Math.round((zoom + direction * ZOOM_STEP) * 100) / 100, ZOOM_MIN, ZOOM_MAX);
}

export const canZoom = (zoom: number, direction: 1 | -1): boolean => (direction > 0 ? zoom < ZOOM_MAX : zoom > ZOOM_MIN);

// Control and the wheel: one notch never moves the zoom by more than 0.8, and it is not snapped.
export function wheelZoom(zoom: number, deltaY: number): number {
  return clamp(zoom - clamp(deltaY, -80, 80) * 0.01, ZOOM_MIN, ZOOM_MAX);
}

// Where the pointer is, as a fraction of the zoomed page along one axis.
export function anchorFraction(scroll: number, pointer: number, shown: number): number {
  return shown > 0 ? (scroll + pointer) / shown : 0.5;
}

// The scroll offset that puts the same fraction under the pointer on the page at its new size.
export const anchoredScroll = (fraction: number, pointer: number, shown: number): number => Math.max(0, fraction * shown - pointer);

// Pages are painted at twice the shown scale, at most four times the page's own size.
export const renderScale = (shownScale: number): number => Math.min(MAX_RENDER_SCALE, 2 * shownScale);

export interface TextRun {
  string: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface FindMatch {
  page: number;
  x: number;
  y: number;
  w: number;
  h: number;
  fracStart: number;
  fracEnd: number;
}

// One match per text run at most: its first occurrence of the query, ignoring case.
export function findMatches(pages: readonly (readonly TextRun[])[] | null, query: string): FindMatch[] {
  const wanted = query.trim().toLowerCase();
  if (wanted.length === 0 || !pages || pages.length === 0) return [];
  const matches: FindMatch[] = [];
  pages.forEach((runs, i) => {
    for (const run of runs) {
      const at = run.string.toLowerCase().indexOf(wanted);
      if (at < 0) continue;
      const length = run.string.length;
      matches.push({
        page: i + 1,
        x: run.x,
        y: run.y,
        w: run.width,
        h: run.height,
        fracStart: at / length,
        fracEnd: (at + wanted.length) / length,
      });
    }
  });
  return matches;
}

// The current match keeps its place while it still exists, else goes back to the first.
export const keptMatchIndex = (index: number, count: number): number => (index < count ? index : 0);

export const nextMatchIndex = (index: number, count: number, direction: 1 | -1): number =>
  count === 0 ? 0 : (index + direction + count) % count;

// The count beside the find field.
export function findCountText(
  p: { query: string; extracting: boolean; matches: number; current: number },
  t: { extracting: string; none: string; count: (index: number, total: number) => string },
): string {
  if (p.extracting && p.matches === 0) return t.extracting;
  if (p.query.trim().length === 0) return "";
  return p.matches === 0 ? t.none : t.count(p.current + 1, p.matches);
}

// A match's box on the shown page: the corners mapped through the viewport, normalised and grown
// by two pixels on every side.
export function highlightBox(
  m: FindMatch,
  toViewport: (x: number, y: number) => number[],
): { left: number; top: number; width: number; height: number } {
  const a = toViewport(m.x + m.w * m.fracStart, m.y);
  const b = toViewport(m.x + m.w * m.fracEnd, m.y + m.h);
  const [ax = 0, ay = 0] = a;
  const [bx = 0, by = 0] = b;
  const left = Math.min(ax, bx) - 2;
  const top = Math.min(ay, by) - 2;
  return { left, top, width: Math.abs(bx - ax) + 4, height: Math.abs(by - ay) + 4 };
}

// Base64 from the core into the bytes PDF.js reads.
export function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

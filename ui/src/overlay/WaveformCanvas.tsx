// The ribbon that moves while the user speaks. The levels arrive about thirty times a second;
// they are kept in a ref that the canvas reads on each animation frame, so they never cause a
// render of the overlay.
import { useEffect, useRef, type MutableRefObject } from "react";

export const WAVE_POINTS = 28;

export interface Point {
  x: number;
  y: number;
}

// The upper outline: the newest levels repeated across the width, never below a gently
// moving floor, so silence still shows a living ribbon.
export function waveformUpper(bars: readonly number[], t: number, width: number, height: number): Point[] {
  const n = Math.max(1, bars.length);
  const mid = height / 2;
  const points: Point[] = [];
  for (let i = 0; i < WAVE_POINTS; i++) {
    const raw = bars[n - 1 - (i % n)];
    const level = typeof raw === "number" && Number.isFinite(raw) ? raw : 0;
    const floor = 0.1 + 0.05 * Math.abs(Math.sin(t / 280 + 0.6 * i));
    const h = Math.max(level, floor);
    points.push({ x: (i / (WAVE_POINTS - 1)) * width, y: mid - h * (mid - 2) });
  }
  return points;
}

// The whole closed outline: the upper points, then the same mirrored below in reverse order.
export function waveformOutline(upper: readonly Point[], height: number): Point[] {
  const mid = height / 2;
  const lower = [...upper].reverse().map((p) => ({ x: p.x, y: 2 * mid - p.y }));
  return [...upper, ...lower];
}

// `join` continues the outline to the first point instead of starting a new piece, so the
// upper and mirrored halves make one closed shape.
function tracePath(ctx: CanvasRenderingContext2D, points: readonly Point[], join: boolean): void {
  const first = points[0];
  if (!first) return;
  if (join) ctx.lineTo(first.x, first.y);
  else ctx.moveTo(first.x, first.y);
  for (let i = 0; i < points.length - 1; i++) {
    const p = points[i] as Point;
    const next = points[i + 1] as Point;
    if (i === points.length - 2) ctx.lineTo(next.x, next.y);
    else ctx.quadraticCurveTo(p.x, p.y, (p.x + next.x) / 2, (p.y + next.y) / 2);
  }
}

function withAlpha(colour: string, alpha: number): string {
  const m = /^#([0-9a-f]{6})$/i.exec(colour);
  if (!m) return colour;
  const v = parseInt(m[1] as string, 16);
  return `rgba(${(v >> 16) & 255},${(v >> 8) & 255},${v & 255},${alpha})`;
}

export function drawWaveform(canvas: HTMLCanvasElement, bars: readonly number[], colour: string, t: number): void {
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  const w = Math.round(width * ratio);
  const h = Math.round(height * ratio);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  const outline = waveformOutline(waveformUpper(bars, t, width, height), height);
  const top = outline.slice(0, WAVE_POINTS);
  const bottom = outline.slice(WAVE_POINTS);
  ctx.beginPath();
  tracePath(ctx, top, false);
  tracePath(ctx, bottom, true);
  ctx.closePath();
  ctx.fillStyle = withAlpha(colour, 0.22);
  ctx.fill();
  ctx.strokeStyle = withAlpha(colour, 1);
  ctx.lineWidth = 1.6;
  ctx.lineJoin = "round";
  ctx.stroke();
}

export function WaveformCanvas({ bars, colour }: { bars: MutableRefObject<number[]>; colour: string }) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const colourRef = useRef(colour);
  colourRef.current = colour;
  useEffect(() => {
    let frame = 0;
    const tick = (t: number) => {
      if (canvas.current) drawWaveform(canvas.current, bars.current, colourRef.current, t);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [bars]);
  return <canvas ref={canvas} data-testid="waveform" style={{ width: "100%", height: 28, display: "block" }} />;
}

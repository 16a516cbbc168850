// The document viewer: a reference document as an image, or as a PDF with pages, zoom and find.
// The page is painted into a canvas some 90 ms after the last change, at twice the shown scale,
// with PDF.js's text layer over it so the text can be selected; find extracts the text page by
// page the first time it opens and highlights the current match on the page.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import {
  Icon,
  getDocumentBytes,
  openPdf,
  pageTextItems,
  palette,
  pillSurface,
  renderPdfPage,
  renderPdfTextLayer,
  type Accent,
  type IconName,
  type PDFDocumentProxy,
  type PageViewport,
  type StringTable,
} from "../shared";
import type { Size } from "./layout";
import { CardHeader } from "./widgets";
import {
  RENDER_DELAY_MS,
  anchorFraction,
  anchoredScroll,
  base64Bytes,
  canZoom,
  findCountText,
  findMatches,
  fitSize,
  highlightBox,
  keptMatchIndex,
  nextMatchIndex,
  renderScale,
  stepZoom,
  wheelZoom,
  type TextRun,
} from "./viewerRules";

export interface DocumentPreview {
  id: number;
  name: string;
  kind: "pdf" | "image";
}

// What the frame keeps of the viewer: the preview, its load counter (each new preview counts
// one, so the bytes are read again even for the same document), and what the frame's size and
// Escape need. The natural size outlives a new preview of the same document.
export interface ViewerSlot {
  preview: DocumentPreview;
  load: number;
  natural: Size | null;
  pages: number;
  findOpen: boolean;
  focused: boolean;
}

export function viewerSlot(preview: DocumentPreview, previous: ViewerSlot | null, load: number): ViewerSlot {
  const same = previous !== null && previous.preview.id === preview.id;
  return { preview, load, natural: same ? previous.natural : null, pages: 1, findOpen: false, focused: false };
}

// The viewer's own styles: the text layer over the page and the canvas PDF.js measures text in.
export const VIEWER_CSS = `
.kobuTextLayer { position: absolute; left: 0; top: 0; overflow: hidden; line-height: 1; user-select: text; -webkit-user-select: text; text-align: initial; transform-origin: 0 0; }
.kobuTextLayer span, .kobuTextLayer br { color: transparent; position: absolute; white-space: pre; cursor: text; transform-origin: 0% 0%; font-family: sans-serif; font-size: calc(var(--font-height) * var(--total-scale-factor, 1)); transform: scaleX(var(--scale-x, 1)) rotate(var(--rotate, 0deg)); }
.kobuTextLayer span.markedContent { top: 0; height: 0; }
.kobuTextLayer br { display: none; }
.kobuTextLayer ::selection { background: rgba(87, 176, 255, 0.35); }
.hiddenCanvasElement { position: absolute; top: 0; left: 0; width: 0; height: 0; display: none; }
`;

const smallButton = (disabled: boolean): CSSProperties => ({
  width: 22,
  height: 22,
  borderRadius: 6,
  border: "none",
  background: pillSurface.raised,
  color: palette.pillTextMuted,
  fontSize: 13,
  padding: 0,
  display: "inline-flex",
  alignItems: "center",
  justifyContent: "center",
  opacity: disabled ? 0.4 : 1,
  cursor: disabled ? "default" : "pointer",
  flexShrink: 0,
});

function SmallButton({
  testId,
  label,
  icon,
  children,
  disabled = false,
  onClick,
}: {
  testId: string;
  label?: string;
  icon?: IconName;
  children?: ReactNode;
  disabled?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      data-testid={testId}
      title={label}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      style={smallButton(disabled)}
    >
      {icon ? <Icon name={icon} size={13} /> : children}
    </button>
  );
}

const isTyping = (target: EventTarget | null): boolean =>
  target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;

export function DocumentViewer({
  slot,
  update,
  onClose,
  onFocus,
  accent,
  strings,
}: {
  slot: ViewerSlot;
  update: (patch: Partial<ViewerSlot>) => void;
  onClose: () => void;
  onFocus: () => void;
  accent: Accent;
  strings: StringTable;
}) {
  const o = strings.overlay;
  const { preview, natural, pages, findOpen } = slot;
  const isPdf = preview.kind === "pdf";

  const [bytes, setBytes] = useState<string | null>(null);
  const [doc, setDoc] = useState<PDFDocumentProxy | null>(null);
  const [box, setBox] = useState<Size | null>(null);
  const [zoom, setZoom] = useState(1);
  const [page, setPage] = useState(1);
  const [viewport, setViewport] = useState<PageViewport | null>(null);
  const [query, setQuery] = useState("");
  const [extracted, setExtracted] = useState<TextRun[][] | null>(null);
  const [extracting, setExtracting] = useState(false);
  const [matchIndex, setMatchIndex] = useState(0);

  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const layerRef = useRef<HTMLDivElement>(null);
  const markRef = useRef<HTMLDivElement>(null);
  const findRef = useRef<HTMLInputElement>(null);
  const updateRef = useRef(update);
  updateRef.current = update;

  const fit = box && natural ? fitSize(box, natural) : null;
  const shown = fit ? { width: fit.width * zoom, height: fit.height * zoom } : null;

  // The bytes, read again for every preview; a reply for a preview that has gone is dropped.
  useEffect(() => {
    let current = true;
    setBytes(null);
    void getDocumentBytes(preview.id).then((b) => {
      if (current && typeof b === "string") setBytes(b);
    });
    return () => {
      current = false;
    };
  }, [preview.id, slot.load]);

  // An image learns its natural size by loading; a PDF by opening it and measuring page 1.
  useEffect(() => {
    if (bytes === null) return;
    let current = true;
    if (!isPdf) {
      const image = new Image();
      image.onload = () => {
        if (current) updateRef.current({ natural: { width: image.naturalWidth, height: image.naturalHeight } });
      };
      image.src = bytes;
      return () => {
        current = false;
      };
    }
    let opened: PDFDocumentProxy | null = null;
    void (async () => {
      try {
        const pdf = await openPdf(base64Bytes(bytes));
        opened = pdf;
        if (!current) {
          void pdf.destroy();
          return;
        }
        const first = await pdf.getPage(1);
        const size = first.getViewport({ scale: 1 });
        if (!current) return;
        setDoc(pdf);
        updateRef.current({ pages: pdf.numPages, natural: { width: size.width, height: size.height } });
      } catch {
        // A document PDF.js cannot open stays at "Loading…".
      }
    })();
    return () => {
      current = false;
      setDoc(null);
      setViewport(null);
      if (opened) void opened.destroy();
    };
  }, [bytes, isPdf]);

  // The box's size, whatever changes it: the window, the find bar, the bottom row.
  useLayoutEffect(() => {
    const el = boxRef.current;
    if (!el) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      setBox((b) => (b && b.width === r.width && b.height === r.height ? b : { width: r.width, height: r.height }));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // Painting waits for the last change of page, zoom or fit.
  const fitWidth = fit?.width ?? 0;
  useEffect(() => {
    if (!doc || !(fitWidth > 0)) return;
    let cancelled = false;
    let render: { cancel(): void } | null = null;
    const timer = setTimeout(() => {
      void (async () => {
        try {
          const p = await doc.getPage(page);
          if (cancelled || !canvasRef.current) return;
          const own = p.getViewport({ scale: 1 });
          const shownScale = (fitWidth * zoom) / own.width;
          const task = renderPdfPage(p, canvasRef.current, p.getViewport({ scale: renderScale(shownScale) }));
          render = task;
          await task.promise;
          if (!cancelled) setViewport(p.getViewport({ scale: shownScale }));
        } catch {
          // A page that fails to paint stays blank.
        }
      })();
    }, RENDER_DELAY_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
      render?.cancel();
    };
  }, [doc, page, zoom, fitWidth]);

  // The text layer follows the painted page.
  useEffect(() => {
    const el = layerRef.current;
    if (!el) return;
    el.replaceChildren();
    if (!doc || !viewport) return;
    let cancelled = false;
    let layer: { cancel(): void } | null = null;
    el.style.width = `${viewport.width}px`;
    el.style.height = `${viewport.height}px`;
    el.style.setProperty("--total-scale-factor", String(viewport.scale));
    el.style.setProperty("--scale-factor", String(viewport.scale));
    void (async () => {
      try {
        const p = await doc.getPage(page);
        if (cancelled) return;
        const filling = renderPdfTextLayer(p, el, viewport);
        layer = filling;
        await filling.promise;
      } catch {
        // The page keeps its picture without selectable text.
      }
    })();
    return () => {
      cancelled = true;
      layer?.cancel();
    };
  }, [doc, page, viewport]);

  // Control and the wheel zoom about the pointer; the page itself does not scroll.
  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;
  const fitRef = useRef(fit);
  fitRef.current = fit;
  const pendingScroll = useRef<{ left: number; top: number } | null>(null);
  useEffect(() => {
    const el = boxRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      const f = fitRef.current;
      const before = zoomRef.current;
      const after = wheelZoom(before, e.deltaY);
      if (after === before) return;
      const r = el.getBoundingClientRect();
      const px = e.clientX - r.left;
      const py = e.clientY - r.top;
      const fx = anchorFraction(el.scrollLeft, px, f ? f.width * before : 0);
      const fy = anchorFraction(el.scrollTop, py, f ? f.height * before : 0);
      if (f) pendingScroll.current = { left: anchoredScroll(fx, px, f.width * after), top: anchoredScroll(fy, py, f.height * after) };
      setZoom(after);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);
  useLayoutEffect(() => {
    const el = boxRef.current;
    const s = pendingScroll.current;
    pendingScroll.current = null;
    if (el && s) {
      el.scrollLeft = s.left;
      el.scrollTop = s.top;
    }
  }, [zoom]);

  // Find: the text is extracted page by page the first time the bar opens for this document,
  // each page published as it comes, so matches show while the rest is read.
  const extractedAll = useRef(false);
  useEffect(() => {
    if (!findOpen || !doc || extractedAll.current) return;
    let stopped = false;
    setExtracting(true);
    void (async () => {
      const collected: TextRun[][] = [];
      try {
        for (let n = 1; n <= doc.numPages; n++) {
          const p = await doc.getPage(n);
          if (stopped) return;
          collected.push(await pageTextItems(p));
          if (stopped) return;
          setExtracted([...collected]);
          // Each page is its own task, so typing and painting go on between them.
          await new Promise((resolve) => setTimeout(resolve, 0));
          if (stopped) return;
        }
        extractedAll.current = true;
      } catch {
        // What was read so far stays searchable.
      } finally {
        if (!stopped) setExtracting(false);
      }
    })();
    return () => {
      stopped = true;
      setExtracting(false);
    };
  }, [findOpen, doc]);

  const matches = useMemo(() => findMatches(extracted, query), [extracted, query, pages]);
  const current = matches.length > 0 ? matchIndex : 0;
  useEffect(() => {
    setMatchIndex((i) => keptMatchIndex(i, matches.length));
  }, [matches.length]);
  const match = matches[keptMatchIndex(current, matches.length)] ?? null;

  // The current match's page becomes the shown page.
  const matchPage = match?.page ?? null;
  useEffect(() => {
    if (matchPage !== null) setPage(matchPage);
  }, [matchPage, current, query]);

  const box2 = match && viewport && match.page === page ? highlightBox(match, (x, y) => viewport.convertToViewportPoint(x, y)) : null;
  const boxKey = box2 ? `${box2.left},${box2.top},${box2.width},${box2.height}` : "";
  useEffect(() => {
    if (boxKey) markRef.current?.scrollIntoView?.({ block: "nearest", inline: "nearest", behavior: "smooth" });
  }, [boxKey, matches]);

  const openFind = useCallback(() => {
    if (!isPdf) return;
    updateRef.current({ findOpen: true });
    requestAnimationFrame(() => findRef.current?.focus());
  }, [isPdf]);

  // Arrow keys turn pages; Control-F (Command-F) opens find.
  const pagesRef = useRef(pages);
  pagesRef.current = pages;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "f") {
        if (!isPdf) return;
        e.preventDefault();
        openFind();
        return;
      }
      if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
      if (!isPdf || pagesRef.current <= 1 || isTyping(e.target)) return;
      e.preventDefault();
      const step = e.key === "ArrowRight" ? 1 : -1;
      setPage((p) => Math.min(pagesRef.current, Math.max(1, p + step)));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [isPdf, openFind]);

  const goMatch = (direction: 1 | -1) => setMatchIndex((i) => nextMatchIndex(keptMatchIndex(i, matches.length), matches.length, direction));
  const countText = findCountText(
    { query, extracting, matches: matches.length, current },
    { extracting: o.documentFindExtracting, none: o.documentFindNoResults, count: (i, n) => o.documentFindCount(i, n) },
  );

  const ready = bytes !== null && shown !== null;
  const bottomRow = bytes !== null || pages > 1;

  return (
    <div
      data-testid="document-viewer"
      onMouseDownCapture={() => {
        if (!slot.focused) onFocus();
      }}
      style={{ display: "flex", flexDirection: "column", gap: 8, height: "100%", minHeight: 0 }}
    >
      <style>{VIEWER_CSS}</style>
      <CardHeader icon="file" label={preview.name} colour={accent.bright} onClose={onClose} closeLabel={o.close} />
      {findOpen && (
        <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
          <input
            ref={findRef}
            aria-label={o.documentFindPlaceholder}
            placeholder={o.documentFindPlaceholder}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter") return;
              e.preventDefault();
              goMatch(e.shiftKey ? -1 : 1);
            }}
            style={{
              flex: 1,
              minWidth: 0,
              height: 26,
              background: pillSurface.raised,
              border: "none",
              borderRadius: 6,
              padding: "0 8px",
              fontSize: 15,
              color: palette.pillText,
              outline: "none",
              userSelect: "text",
            }}
          />
          <span data-testid="find-count" style={{ fontSize: 14, color: palette.pillTextMuted, fontVariantNumeric: "tabular-nums", whiteSpace: "nowrap" }}>
            {countText}
          </span>
          <SmallButton testId="find-previous" icon="chevronUp" disabled={matches.length === 0} onClick={() => goMatch(-1)} />
          <SmallButton testId="find-next" icon="chevronDown" disabled={matches.length === 0} onClick={() => goMatch(1)} />
          <SmallButton testId="find-close" label={o.close} icon="close" onClick={() => updateRef.current({ findOpen: false })} />
        </div>
      )}
      <div
        ref={boxRef}
        data-testid="document-content"
        style={{
          flex: 1,
          minHeight: 0,
          overflow: "auto",
          overscrollBehavior: "contain",
          borderRadius: 10,
          background: pillSurface.raised,
          display: "flex",
        }}
      >
        {!ready ? (
          <div style={{ margin: "auto", fontSize: 14, color: palette.pillTextMuted }}>{o.documentPreviewLoading}</div>
        ) : isPdf ? (
          <div data-testid="document-page" style={{ position: "relative", margin: "auto", flexShrink: 0, width: shown.width, height: shown.height }}>
            <canvas ref={canvasRef} data-testid="document-canvas" style={{ display: "block", width: shown.width, height: shown.height, background: "#fff" }} />
            <div ref={layerRef} className="kobuTextLayer" />
            {box2 && (
              <div
                ref={markRef}
                data-testid="find-highlight"
                style={{
                  position: "absolute",
                  ...box2,
                  background: "rgba(255, 210, 60, 0.45)",
                  border: "1.5px solid rgba(230, 170, 20, 0.9)",
                  borderRadius: 2,
                  pointerEvents: "none",
                  boxSizing: "border-box",
                }}
              />
            )}
          </div>
        ) : (
          <img
            src={bytes}
            alt={preview.name}
            draggable={false}
            style={{ margin: "auto", flexShrink: 0, width: shown.width, height: shown.height, borderRadius: 6, display: "block" }}
          />
        )}
      </div>
      {bottomRow && (
        <div style={{ display: "flex", alignItems: "center", gap: 6, minHeight: 22 }}>
          {isPdf && pages > 1 && (
            <>
              <SmallButton testId="page-previous" icon="undo" disabled={page <= 1} onClick={() => setPage((p) => Math.max(1, p - 1))} />
              <span data-testid="document-page-label" style={{ fontSize: 14, color: palette.pillTextMuted, fontVariantNumeric: "tabular-nums" }}>
                {o.documentPage(page, pages)}
              </span>
              <SmallButton testId="page-next" icon="redo" disabled={page >= pages} onClick={() => setPage((p) => Math.min(pages, p + 1))} />
            </>
          )}
          <div style={{ flex: 1 }} />
          {isPdf && !findOpen && <SmallButton testId="find-open" label={o.documentFindPlaceholder} icon="search" onClick={openFind} />}
          <SmallButton testId="zoom-out" disabled={!canZoom(zoom, -1)} onClick={() => setZoom((z) => stepZoom(z, -1))}>
            −
          </SmallButton>
          <SmallButton testId="zoom-in" disabled={!canZoom(zoom, 1)} onClick={() => setZoom((z) => stepZoom(z, 1))}>
            +
          </SmallButton>
        </div>
      )}
    </div>
  );
}

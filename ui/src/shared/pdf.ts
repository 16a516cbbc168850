// PDF.js for the reference documents: its worker is the embedded asset, given as the worker
// source when this module loads, and every document goes through here.
//
// A reference document is a file from outside shown in a window that may call every command,
// so PDF.js only paints: eval off (fonts are not compiled to functions), no XFA forms, nothing
// fetched (no character maps or font files by URL), and no annotation layer, no scripting and
// no link service anywhere. Annotations' appearances are painted into the canvas like the rest
// of the page, so a link or a form field shows but can do nothing.
import {
  AnnotationMode,
  GlobalWorkerOptions,
  PDFWorker,
  TextLayer,
  getDocument,
  type PDFDocumentProxy,
  type PDFPageProxy,
  type PageViewport,
} from "pdfjs-dist";
import type { TextContent, TextItem } from "pdfjs-dist/types/src/display/api";
import workerSrc from "pdfjs-dist/build/pdf.worker.min.mjs?url";

GlobalWorkerOptions.workerSrc = workerSrc;

export const PDF_WORKER_SRC: string = workerSrc;

export type { PDFDocumentProxy, PDFPageProxy, PageViewport };

// One worker for every document the page opens: starting one means fetching and compiling the
// worker's script, which costs far more than opening a small document. Destroying a document
// leaves a shared worker running.
let sharedWorker: PDFWorker | null = null;
function pdfWorker(): PDFWorker {
  if (!sharedWorker || sharedWorker.destroyed) sharedWorker = new PDFWorker();
  return sharedWorker;
}

export function openPdf(data: Uint8Array): Promise<PDFDocumentProxy> {
  return getDocument({
    data,
    worker: pdfWorker(),
    isEvalSupported: false,
    enableXfa: false,
    useWorkerFetch: false,
    // The document's own fonts are loaded as font faces from their bytes; a font it only names
    // falls back to a system font rather than to a file fetched by URL.
    useSystemFonts: true,
    stopAtErrors: false,
  }).promise;
}

export interface PdfRender {
  promise: Promise<void>;
  cancel(): void;
}

// Paints a page into the canvas at the viewport's scale; the canvas takes the viewport's size.
export function renderPdfPage(page: PDFPageProxy, canvas: HTMLCanvasElement, viewport: PageViewport): PdfRender {
  canvas.width = Math.max(1, Math.floor(viewport.width));
  canvas.height = Math.max(1, Math.floor(viewport.height));
  const canvasContext = canvas.getContext("2d");
  if (!canvasContext) return { promise: Promise.reject(new Error("no 2d context")), cancel: () => {} };
  const task = page.render({ canvasContext, viewport, annotationMode: AnnotationMode.ENABLE });
  return { promise: task.promise, cancel: () => task.cancel() };
}

// Fills `container` with the page's text, laid out over the painted page, for selection.
export function renderPdfTextLayer(page: PDFPageProxy, container: HTMLElement, viewport: PageViewport): { promise: Promise<unknown>; cancel(): void } {
  const layer = new TextLayer({ textContentSource: page.streamTextContent(), container, viewport });
  return { promise: layer.render(), cancel: () => layer.cancel() };
}

// A page's text runs with their place on the page at scale 1 (PDF units, origin bottom left).
export interface PdfTextItem {
  string: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export async function pageTextItems(page: PDFPageProxy): Promise<PdfTextItem[]> {
  const content: TextContent = await page.getTextContent();
  const items: PdfTextItem[] = [];
  for (const item of content.items) {
    const t = item as TextItem;
    if (typeof t.str !== "string" || t.str.length === 0) continue;
    items.push({ string: t.str, x: t.transform[4], y: t.transform[5], width: t.width, height: t.height });
  }
  return items;
}

// The documents page's thumbnails, made once and kept while the page is shown: every PDF goes
// through the one PDF.js set-up of the window (one worker for all documents, only painting), a
// few documents read and drawn at a time so that a large library never holds up the page, and
// everything let go when the page goes.
import { getDocumentBytes, openPdf, renderPdfPage } from "../../shared";
import { base64Bytes, thumbnailFit } from "./files";

type PdfDocument = Awaited<ReturnType<typeof openPdf>>;

export type Thumb =
  | { kind: "image"; src: string }
  | { kind: "pdf"; pages: number; canvas: HTMLCanvasElement | null; width: number; height: number };

export interface ThumbSource {
  id: number;
  kind: string;
  added_ts: number;
}

// At most this many documents are fetched, opened and drawn at once.
const AT_ONCE = 3;

export class ThumbnailStore {
  private readonly cache = new Map<string, Promise<Thumb | null>>();
  private readonly docs: PdfDocument[] = [];
  private disposed = false;
  private running = 0;
  private readonly waiting: Array<() => void> = [];

  // A document whose id is issued again after a removal is another document: its time is
  // part of the key.
  private static key(d: ThumbSource): string {
    return `${d.id}:${d.kind}:${d.added_ts}`;
  }

  get(d: ThumbSource): Promise<Thumb | null> {
    const key = ThumbnailStore.key(d);
    let made = this.cache.get(key);
    if (!made) {
      made = this.queued(() => this.make(d)).catch(() => null);
      this.cache.set(key, made);
    }
    return made;
  }

  forget(d: ThumbSource): void {
    this.cache.delete(ThumbnailStore.key(d));
  }

  dispose(): void {
    this.disposed = true;
    this.waiting.length = 0;
    for (const doc of this.docs.splice(0)) void doc.destroy().catch(() => {});
  }

  private async queued<T>(work: () => Promise<T>): Promise<T> {
    if (this.running >= AT_ONCE) await new Promise<void>((go) => this.waiting.push(go));
    this.running += 1;
    try {
      return await work();
    } finally {
      this.running -= 1;
      this.waiting.shift()?.();
    }
  }

  private async make(d: ThumbSource): Promise<Thumb | null> {
    if (this.disposed) return null;
    const reply = await getDocumentBytes(d.id);
    if (reply === null || this.disposed) return null;
    if (d.kind !== "pdf") return { kind: "image", src: reply };
    const doc = await openPdf(base64Bytes(reply));
    if (this.disposed) {
      void doc.destroy().catch(() => {});
      return null;
    }
    this.docs.push(doc);
    const page = await doc.getPage(1);
    const natural = page.getViewport({ scale: 1 });
    const b = thumbnailFit(natural.width, natural.height);
    const viewport = page.getViewport({ scale: 2 * b });
    const canvas = document.createElement("canvas");
    let drawn = false;
    if (!this.disposed) {
      try {
        await renderPdfPage(page, canvas, viewport).promise;
        drawn = true;
      } catch {
        // The page count still shows; the placeholder stays in place of the picture.
      }
    }
    // Drawn at twice the size it is shown at.
    canvas.style.width = `${natural.width * b}px`;
    canvas.style.height = `${natural.height * b}px`;
    canvas.style.display = "block";
    return { kind: "pdf", pages: doc.numPages, canvas: drawn ? canvas : null, width: natural.width * b, height: natural.height * b };
  }
}

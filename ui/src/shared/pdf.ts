// PDF.js for the reference documents: its worker is the embedded asset, given as the worker
// source when this module loads, and documents are opened with eval off.
import { GlobalWorkerOptions, getDocument, type PDFDocumentProxy } from "pdfjs-dist";
import workerSrc from "pdfjs-dist/build/pdf.worker.min.mjs?url";

GlobalWorkerOptions.workerSrc = workerSrc;

export const PDF_WORKER_SRC: string = workerSrc;

export function openPdf(data: Uint8Array): Promise<PDFDocumentProxy> {
  return getDocument({ data, isEvalSupported: false }).promise;
}

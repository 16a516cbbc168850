// The module both windows share: the command layer, the theme, the string table, and the
// language, platform and formatting functions.
export { invokeCommand, isInsideShell } from "./commands/invoke";
export { isObject } from "./commands/records";
export * from "./commands/wrappers";
export * from "./commands/defaults";
export type * from "./commands/types";
export {
  listenEvent,
  onDownloadProgress,
  onOpenHistory,
  onOpenPage,
  onOpenTemplate,
  onRecordingTranscriptReady,
  onSettingsChanged,
  type Unlisten,
} from "./commands/listen";
export { palette, pillSurface, motion, fontStacks } from "./theme/tokens";
export { ACCENTS, DEFAULT_ACCENT, applyAccent, isAccentName, resolveAccent, type Accent, type AccentName } from "./theme/accent";
export { STRINGS, type StringTable } from "./i18n/strings";
export { LanguageProvider, PlatformProvider, useLanguage, usePlatform, useStrings } from "./language";
export { Icon, ICONS, type IconName } from "./icons";
export * from "./format/format";
export { APP_NAMES, appDisplayName } from "./format/apps";
export { PDF_WORKER_SRC, openPdf, pageTextItems, renderPdfPage, renderPdfTextLayer } from "./pdf";
export type { PDFDocumentProxy, PDFPageProxy, PageViewport, PdfTextItem } from "./pdf";
export { events, windows } from "@generated/events";
export { useSubscription } from "./subscription";
export { COPIED_MS, useCopyMark } from "./copyMark";

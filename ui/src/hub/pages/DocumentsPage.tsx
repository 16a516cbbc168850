// The documents page: reference documents (PDFs and images called up by voice and shown in the
// overlay's viewer) and, one click away, the fill-in templates. The lists are read when the
// page is shown and after each change made here; nothing is polled.
import { useCallback, useEffect, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import {
  addDocument,
  getDocuments,
  getTemplates,
  Icon,
  previewDocument,
  removeDocument,
  renameDocument,
  useStrings,
  type DocumentEntry,
  type TemplateEntry,
  type TemplateFailure,
} from "../../shared";
import { hubTokens as t } from "../../shared/hub";
import { Button, PageHeader, QuotedText, SegmentedControl, ToneBox, VoiceHelpBox } from "../widgets";
import { useLive } from "../hooks";
import { failureText, newestFirst, placeholderTone, THUMB_HEIGHT } from "./files";
import type { PageProps } from "./index";
import { AddTile, emptyLine, failureLine, HoverRemove, RenameField } from "./fileWidgets";
import { TemplatesTab, type TemplateDialog } from "./TemplatesTab";
import { ThumbnailStore, type Thumb } from "./thumbnails";

type Tab = "reference" | "templates";

export function DocumentsPage({ openPage, requestedTemplate = null }: Partial<PageProps> & Pick<PageProps, "openPage">) {
  const strings = useStrings();
  const d = strings.documents;
  const tpl = strings.templates;
  const [tab, setTab] = useState<Tab>("reference");
  const [documents, setDocuments] = useState<DocumentEntry[]>([]);
  const [templates, setTemplates] = useState<TemplateEntry[]>([]);
  const [addDocumentFailure, setAddDocumentFailure] = useState<TemplateFailure | null>(null);
  const [addTemplateFailure, setAddTemplateFailure] = useState<TemplateFailure | null>(null);
  const [dialog, setDialog] = useState<TemplateDialog | null>(null);
  const live = useLive();
  // Made when the page is shown and let go with it: the thumbnails and their one PDF worker.
  const [thumbs, setThumbs] = useState<ThumbnailStore | null>(null);

  const readDocuments = useCallback(() => {
    void getDocuments().then((list) => {
      if (live.current) setDocuments(Array.isArray(list) ? list : []);
    });
  }, []);
  const readTemplates = useCallback(() => getTemplates().then((list) => {
    const read = Array.isArray(list) ? list : [];
    if (live.current) setTemplates(read);
    return read;
  }), []);

  useEffect(() => {
    const store = new ThumbnailStore();
    setThumbs(store);
    readDocuments();
    void readTemplates();
    return () => {
      store.dispose();
    };
  }, [readDocuments, readTemplates]);

  // The core asked for a template's form: every new request (and the one the shell still holds
  // when the page is shown again) opens the templates tab and, when the template is there,
  // its form.
  useEffect(() => {
    if (!requestedTemplate) return;
    setTab("templates");
    void readTemplates().then((list) => {
      if (!live.current) return;
      const wanted = list.find((e) => e.id === requestedTemplate.templateId);
      if (wanted) setDialog({ kind: "fill", template: wanted });
    });
  }, [requestedTemplate, readTemplates]);

  const add = () => {
    // A refusal of an earlier pick says nothing about this one.
    setAddDocumentFailure(null);
    void addDocument().then((reply) => {
      if (!live.current) return;
      if (reply.outcome === "Success") {
        setAddDocumentFailure(null);
        readDocuments();
      } else if (reply.outcome === "Failed") {
        setAddDocumentFailure(reply.value);
      }
    });
  };

  const rename = (doc: DocumentEntry, name: string) => {
    void renameDocument(doc.id, name).then(readDocuments);
  };
  const remove = (doc: DocumentEntry) => {
    thumbs?.forget(doc);
    void removeDocument(doc.id).then(readDocuments);
  };

  return (
    <div data-testid="documents-page" style={{ maxWidth: 1100 }}>
      <PageHeader sub={d.pageSub}>{d.pageTitle}</PageHeader>
      <VoiceHelpBox storageKey="documents-voice-tip" onOpenCommands={() => openPage("commands")}>
        {(mode) => (
          <>
            <div>
              <strong>{d.showDocumentLabel}</strong>
            </div>
            <div>
              <QuotedText text={mode === "voice" ? d.trySayingShowDocument : d.tryTypingShowDocument} />
            </div>
            <div style={{ color: t.textMuted }}>{d.nameMatchNote}</div>
            <div style={{ marginTop: 8 }}>
              <strong>{tpl.fillOutTemplateLabel}</strong>
            </div>
            <div>
              <QuotedText text={mode === "voice" ? tpl.trySayingFillOutTemplate : tpl.tryTypingFillOutTemplate} />
            </div>
            <div style={{ color: t.textMuted }}>{tpl.nameMatchNote}</div>
            <ToneBox tone="success" title={tpl.exampleTitle}>
              <div style={{ marginTop: 6 }}>
                <strong>{tpl.inTemplateLabel}</strong>
              </div>
              <div style={{ whiteSpace: "pre-line" }}>
                <QuotedText text={tpl.exampleTemplate} color={t.successBright} />
              </div>
              <div style={{ marginTop: 6 }}>
                <strong>{tpl.filledLabel}</strong>
              </div>
              <div style={{ whiteSpace: "pre-line" }}>
                <QuotedText text={tpl.exampleFilled} color={t.successBright} />
              </div>
            </ToneBox>
          </>
        )}
      </VoiceHelpBox>
      <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", margin: "20px 0 16px" }}>
        <SegmentedControl
          options={[
            { value: "reference", label: d.tabReference },
            { value: "templates", label: d.tabTemplates },
          ]}
          value={tab}
          onChange={setTab}
        />
        {tab === "templates" && (
          <Button variant="ghost" size="sm" onClick={() => setDialog({ kind: "new" })}>
            <Icon name="plus" size={14} />
            {tpl.newTextTemplate}
          </Button>
        )}
      </div>
      {tab === "reference" ? (
        <div data-testid="reference-tab">
          {documents.length === 0 && <div style={emptyLine}>{d.emptyState}</div>}
          {addDocumentFailure && (
            <div data-testid="add-document-failure" style={failureLine}>
              {failureText(addDocumentFailure, d, d.couldNotAddDocument, d.notOrdinaryFile)}
            </div>
          )}
          <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(200px, 1fr))", gap: 14 }}>
            {newestFirst(documents, (e) => e.added_ts).map((doc) => (
              <DocumentCard key={doc.id} doc={doc} thumbs={thumbs} onRename={rename} onRemove={remove} />
            ))}
            <AddTile label={d.addDocument} note={d.addDocumentNote} onActivate={add} />
          </div>
        </div>
      ) : (
        <TemplatesTab
          templates={templates}
          setTemplates={setTemplates}
          readTemplates={readTemplates}
          dialog={dialog}
          setDialog={setDialog}
          addFailure={addTemplateFailure}
          setAddFailure={setAddTemplateFailure}
        />
      )}
    </div>
  );
}

function DocumentCard({
  doc,
  thumbs,
  onRename,
  onRemove,
}: {
  doc: DocumentEntry;
  thumbs: ThumbnailStore | null;
  onRename: (doc: DocumentEntry, name: string) => void;
  onRemove: (doc: DocumentEntry) => void;
}) {
  const d = useStrings().documents;
  const [hover, setHover] = useState(false);
  const [focused, setFocused] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [pages, setPages] = useState(1);
  const preview = () => void previewDocument(doc.id);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      preview();
    }
  };
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={doc.name}
      data-document-id={doc.id}
      data-kind={doc.kind}
      onClick={preview}
      onKeyDown={onKeyDown}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onFocus={() => setFocused(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocused(false);
      }}
      style={{
        position: "relative",
        background: t.cardBgSubtle,
        boxShadow: t.shadowSoft,
        borderRadius: 14,
        overflow: "hidden",
        cursor: "pointer",
        display: "flex",
        flexDirection: "column",
      }}
    >
      <HoverRemove shown={hover || focused} label={d.remove} confirmLabel={d.deleteForGood} onConfirm={() => onRemove(doc)} />
      <div
        style={{
          position: "relative",
          height: THUMB_HEIGHT,
          overflow: "hidden",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          background: t.hover,
        }}
      >
        <span data-testid="kind-badge" style={{ ...badge, top: 8, left: 8 }}>
          {doc.kind === "pdf" ? d.badgePdf : d.badgeImage}
        </span>
        {pages > 1 && (
          <span data-testid="page-badge" style={{ ...badge, bottom: 8, right: 8, borderRadius: 9999 }}>
            {d.pageCount(pages)}
          </span>
        )}
        <DocumentThumbnail doc={doc} thumbs={thumbs} onPages={setPages} />
      </div>
      <div style={{ padding: "10px 12px 12px" }}>
        {renaming ? (
          <RenameField
            name={doc.name}
            placeholder={d.namePlaceholder}
            onEnd={() => setRenaming(false)}
            onCommit={(name) => onRename(doc, name)}
          />
        ) : (
          <div
            data-testid="document-name"
            title={d.rename}
            onClick={(e) => {
              e.stopPropagation();
              setRenaming(true);
            }}
            style={{ fontSize: 13.5, fontWeight: 600, color: t.textStrong, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis", cursor: "text" }}
          >
            {doc.name}
          </div>
        )}
        <div data-testid="spoken-name" style={{ fontSize: 12, color: t.textFaint, marginTop: 4, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
          "{d.triggerPrefix}
          <strong>{doc.name}</strong>"
        </div>
      </div>
    </div>
  );
}

const badge: CSSProperties = {
  position: "absolute",
  zIndex: 1,
  fontSize: 10.5,
  fontWeight: 700,
  letterSpacing: "0.04em",
  padding: "2px 7px",
  borderRadius: 6,
  background: t.raised,
  color: t.textMuted,
  boxShadow: t.shadowSoft,
};

function DocumentThumbnail({ doc, thumbs, onPages }: { doc: DocumentEntry; thumbs: ThumbnailStore | null; onPages: (n: number) => void }) {
  const [thumb, setThumb] = useState<Thumb | null>(null);
  const holder = useRef<HTMLDivElement | null>(null);
  const { id, kind, added_ts } = doc;

  useEffect(() => {
    let current = true;
    setThumb(null);
    if (!thumbs) return;
    void thumbs.get({ id, kind, added_ts }).then((made) => {
      if (!current || !made) return;
      setThumb(made);
      if (made.kind === "pdf") onPages(made.pages);
    });
    return () => {
      current = false;
    };
  }, [id, kind, added_ts, thumbs, onPages]);

  const canvas = thumb?.kind === "pdf" ? thumb.canvas : null;
  useEffect(() => {
    const box = holder.current;
    if (!box || !canvas) return;
    box.replaceChildren(canvas);
    return () => {
      if (canvas.parentNode === box) box.removeChild(canvas);
    };
  }, [canvas]);

  if (thumb?.kind === "image") {
    return (
      <img
        data-testid="thumbnail"
        src={thumb.src}
        alt={doc.name}
        style={{ position: "absolute", inset: 0, width: "100%", height: "100%", objectFit: "cover" }}
      />
    );
  }
  if (thumb?.kind === "pdf" && canvas) {
    return (
      <div
        ref={holder}
        data-testid="thumbnail"
        data-drawn="true"
        style={{ width: thumb.width, height: thumb.height, borderRadius: 4, overflow: "hidden", boxShadow: t.shadowSoft, lineHeight: 0 }}
      />
    );
  }
  return <Placeholder id={doc.id} kind={doc.kind} />;
}

function Placeholder({ id, kind }: { id: number; kind: string }) {
  const box: CSSProperties = { width: 72, height: 92, borderRadius: 6, boxShadow: t.shadowSoft, boxSizing: "border-box" };
  if (kind === "pdf") {
    return (
      <div data-testid="placeholder" data-kind="pdf" style={{ ...box, background: t.raised, border: `1px solid ${t.border}`, padding: "12px 9px" }}>
        {[90, 60, 75, 50, 65, 80].map((w, i) => (
          <div key={i} style={{ height: 3, width: `${w}%`, background: t.textFaint, opacity: 0.5, borderRadius: 2, marginBottom: 6 }} />
        ))}
      </div>
    );
  }
  const [from, to] = placeholderTone(id);
  return (
    <div
      data-testid="placeholder"
      data-kind="image"
      data-tone={from}
      style={{ ...box, background: `linear-gradient(135deg, ${t[from]}, ${t[to]})` }}
    />
  );
}

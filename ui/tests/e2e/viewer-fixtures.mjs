// Small PDF files written from scratch for the viewer's tests and benchmark: US Letter pages of
// Helvetica text, and, on request, what a hostile file carries: a JavaScript action run on
// opening, and a link annotation over most of page 1.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const escape = (text) => text.replace(/[\\()]/g, (c) => `\\${c}`);

// `pages` is a list of pages, each a list of text lines. `script` is the source of an
// /OpenAction JavaScript action; `link` the URI of a link annotation on page 1.
export function makePdf({ pages, script = null, link = null }) {
  const objects = [];
  const add = (body) => {
    objects.push(body);
    return objects.length;
  };
  const catalog = add(null);
  const pagesObj = add(null);
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  let action = null;
  if (script !== null) action = add(`<< /Type /Action /S /JavaScript /JS (${escape(script)}) >>`);
  const kids = [];
  pages.forEach((lines, index) => {
    const ops = ["BT", "/F1 18 Tf", "22 TL", "72 720 Td"];
    lines.forEach((line, i) => ops.push(`${i === 0 ? "" : "T* "}(${escape(line)}) Tj`));
    ops.push("ET");
    const stream = ops.join("\n");
    const content = add(`<< /Length ${Buffer.byteLength(stream, "latin1")} >>\nstream\n${stream}\nendstream`);
    let annots = "";
    if (index === 0 && link !== null) {
      const annot = add(`<< /Type /Annot /Subtype /Link /Rect [36 300 576 756] /Border [0 0 2] /C [0 0 1] /A << /S /URI /URI (${escape(link)}) >> >>`);
      annots = ` /Annots [${annot} 0 R]`;
    }
    kids.push(
      add(`<< /Type /Page /Parent ${pagesObj} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R${annots} >>`),
    );
  });
  objects[pagesObj - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  const names = action !== null ? ` /OpenAction ${action} 0 R /Names << /JavaScript << /Names [(open) ${action} 0 R] >> >>` : "";
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pagesObj} 0 R${names} >>`;

  let out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out, "latin1"));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, "latin1");
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

// A page of an invoice-like text, the same on every page but for its number.
export function textPage(n, lines = 28) {
  const out = [`Page ${n} statement`];
  for (let i = 1; i < lines; i++) out.push(`Item ${i}: consulting hours, line ${i} of page ${n}`);
  return out;
}

// Reference documents as a store written before encryption: a plain documents.json and plain
// payload files, which the core reads and seals on their first read. `documents` is a list of
// {name, kind ("pdf" or "image"), ext, bytes}; the ids count from 0.
export function seedDocuments(dataDir, documents) {
  mkdirSync(join(dataDir, "documents"), { recursive: true });
  const items = documents.map((d, id) => {
    const fileName = `${id}.${d.ext}`;
    writeFileSync(join(dataDir, "documents", fileName), d.bytes);
    return { id, name: d.name, file_name: fileName, kind: d.kind, added_ts: 1_700_000_000 + id, storage_format: "Legacy" };
  });
  writeFileSync(join(dataDir, "documents.json"), JSON.stringify({ items, lifetime_opened: 0, open_log: [] }));
}

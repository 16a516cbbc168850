// Compresses the front end's build output into the C++ source of the executable's asset
// table: every file Brotli-compressed (also the fonts, which come out a few bytes larger),
// keyed by its absolute path, laid out by a perfect hash at compile time (asset_index.h).
//
//   node embed-assets.mjs <dist folder> <output .cpp>
//
// The output is rewritten only when its text changes, so an unchanged front end recompiles
// nothing. One line on standard output tells the sizes.
import { readdirSync, readFileSync, writeFileSync, existsSync, mkdirSync } from "node:fs";
import { dirname, join, relative, sep } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const [dist, output] = process.argv.slice(2);
if (!dist || !output) {
  console.error("usage: embed-assets.mjs <dist folder> <output .cpp>");
  process.exit(2);
}

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true })
    .flatMap((e) => (e.isDirectory() ? walk(join(dir, e.name)) : e.isFile() ? [join(dir, e.name)] : []))
    .sort();
}

const textTypes = /\.(html|m?js|css|json|svg|txt)$/;
const fontTypes = /\.(woff2?|ttf|otf)$/;

// A C++ string literal of the bytes: printable ASCII as it is, everything else as a
// three-digit octal escape (which never swallows a following digit), "?" escaped so that no
// trigraph can form.
function literal(bytes) {
  const lines = [];
  let line = "";
  for (const b of bytes) {
    if (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f) line += String.fromCharCode(b);
    else line += "\\" + b.toString(8).padStart(3, "0");
    if (line.length >= 120) {
      lines.push(`"${line}"`);
      line = "";
    }
  }
  if (line || lines.length === 0) lines.push(`"${line}"`);
  return lines.join("\n      ");
}

const files = walk(dist);
if (!files.some((f) => relative(dist, f) === "index.html")) {
  console.error(`embed-assets: ${dist} has no index.html; is the front end built?`);
  process.exit(1);
}

let plain = 0;
let stored = 0;
const entries = files.map((file) => {
  const path = "/" + relative(dist, file).split(sep).join("/");
  const bytes = readFileSync(file);
  const mode = textTypes.test(path)
    ? constants.BROTLI_MODE_TEXT
    : fontTypes.test(path)
      ? constants.BROTLI_MODE_FONT
      : constants.BROTLI_MODE_GENERIC;
  const compressed = brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_MODE]: mode,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
  plain += bytes.length;
  stored += compressed.length;
  if (/["\\?]/.test(path) || /[^\x20-\x7e]/.test(path)) {
    console.error(`embed-assets: unexpected characters in the asset path ${JSON.stringify(path)}`);
    process.exit(1);
  }
  return `  {"${path}"sv,\n   std::string_view(${literal(compressed)},\n      ${compressed.length})},`;
});

const source = `// Generated at build time by ui/scripts/embed-assets.mjs from the front end's build output.
// Do not edit. ${files.length} files, ${plain} plain bytes in ${stored} stored bytes.
#include <array>
#include <string_view>

#include "app/bridge/asset_index.h"
#include "app/shell/embedded_front_end.h"

namespace tavlo::app::shell {

namespace {

using namespace std::string_view_literals;

constexpr std::array<bridge::EmbeddedAsset, ${files.length}> kEntries = {{
${entries.join("\n")}
}};

constexpr auto kTable = bridge::make_static_asset_table(kEntries);

}  // namespace

bridge::AssetIndex embedded_front_end() { return kTable.index(); }

}  // namespace tavlo::app::shell
`;

mkdirSync(dirname(output), { recursive: true });
if (!existsSync(output) || readFileSync(output, "utf8") !== source) writeFileSync(output, source);
console.log(`embedded front end: ${files.length} files, ${plain} plain bytes in ${stored} stored bytes`);

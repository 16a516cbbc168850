// Small DOCX archives and hand-made ZIP files for the template tests.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/templates/zip_archive.h"

namespace tavlo::test::docx {

inline constexpr std::string_view kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

inline std::string document_xml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document xmlns:w=\"" +
         std::string(kWordNs) + "\"><w:body>" + std::string(body) + "</w:body></w:document>";
}

inline std::string header_xml(std::string_view tag, std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:" + std::string(tag) +
         " xmlns:w=\"" + std::string(kWordNs) + "\">" + std::string(body) + "</w:" + std::string(tag) + ">";
}

// A paragraph of runs, each run's text in its own w:t (escaped by the caller).
inline std::string paragraph(const std::vector<std::string>& runs) {
  std::string p = "<w:p>";
  for (const auto& r : runs) p += "<w:r><w:t>" + r + "</w:t></w:r>";
  return p + "</w:p>";
}

inline const std::string kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

inline const std::string kRootRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";

using Parts = std::vector<std::pair<std::string, std::string>>;

inline std::string archive(const Parts& parts) {
  std::vector<core::templates::zip::NewEntry> entries;
  for (const auto& [name, data] : parts) entries.push_back({name, data});
  auto bytes = core::templates::zip::write(entries);
  return bytes ? *bytes : std::string();
}

// A minimal valid document around `body`, with any further parts after it.
inline std::string make_docx(std::string_view body, const Parts& more = {}) {
  Parts parts{{"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kRootRels}, {"word/document.xml", document_xml(body)}};
  parts.insert(parts.end(), more.begin(), more.end());
  return archive(parts);
}

// A ZIP written byte by byte, so a test can state sizes and names the library would refuse to
// write: each entry's compressed bytes, method and the sizes and CRC its headers declare.
struct RawEntry {
  std::string name;
  std::string compressed;
  std::uint16_t method = 8;
  std::uint32_t crc = 0;
  std::uint32_t declared_size = 0;
};

inline void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xffff));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}

inline std::string raw_zip(const std::vector<RawEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, e.crc);
    put32(out, static_cast<std::uint32_t>(e.compressed.size()));
    put32(out, e.declared_size);
    put16(out, static_cast<std::uint16_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.compressed;

    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, e.method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, e.crc);
    put32(central, static_cast<std::uint32_t>(e.compressed.size()));
    put32(central, e.declared_size);
    put16(central, static_cast<std::uint16_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

// Raw Deflate of `data`.
inline std::string deflate_raw(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::uint32_t crc_of(std::string_view data) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// `size` zero bytes, deflated without ever holding them all: a few hundred bytes per MiB.
struct Zeros {
  std::string compressed;
  std::uint32_t crc = 0;
};
inline Zeros deflated_zeros(std::uint64_t size) {
  const std::string chunk(1 << 20, '\0');
  Zeros z;
  z_stream s{};
  deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string buf(1 << 16, '\0');
  std::uint64_t left = size;
  uLong crc = crc32(0, nullptr, 0);
  while (true) {
    const auto n = static_cast<uInt>(std::min<std::uint64_t>(left, chunk.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), n);
    left -= n;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    s.avail_in = n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      s.next_out = reinterpret_cast<Bytef*>(buf.data());
      s.avail_out = static_cast<uInt>(buf.size());
      rc = deflate(&s, flush);
      z.compressed.append(buf.data(), buf.size() - s.avail_out);
    } while (s.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    if (left == 0) break;
  }
  deflateEnd(&s);
  z.crc = static_cast<std::uint32_t>(crc);
  return z;
}

}  // namespace tavlo::test::docx

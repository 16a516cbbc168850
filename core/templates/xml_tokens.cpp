/*
 * Tokenizes DOCX XML by hand in one forward pass, each event a view into the input. next reads
 * character data up to the next '<' and passes tags to tag, which matches comments, CDATA,
 * processing instructions and the document type by their delimiters, and checks names, attribute
 * syntax and references in start and end tags. References are only validated while tokenizing.
 * append_decoded resolves them, and append_escaped makes text fit to write back.
 */
#include "core/templates/xml_tokens.h"

#include <charconv>

#include "core/text/unicode.h"

namespace tavlo::core::templates::xml {

namespace {

// Only the four XML white-space bytes count; other Unicode spaces are name bytes.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Names are taken loosely: any byte except white space, markup delimiters and NUL. Multi-byte
// UTF-8 names therefore pass, and qualified names keep their ':'.
bool is_name_byte(char c) {
  return !is_space(c) && c != '/' && c != '>' && c != '<' && c != '=' && c != '"' && c != '\'' &&
         c != '&' && c != '\0';
}

// Reads a name at `pos`; empty when there is none.
std::string_view read_name(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < s.size() && is_name_byte(s[pos])) ++pos;
  return s.substr(start, pos - start);
}

void skip_space(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && is_space(s[pos])) ++pos;
}

// The characters XML allows: surrogates, U+FFFE, U+FFFF and the control characters other than tab,
// line feed and carriage return are refused, so a character reference to any of them fails.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The reference that begins at raw[pos] == '&': its length up to and including ';' and what it
// stands for (appended to `out` when given). False when malformed.
bool reference(std::string_view raw, std::size_t pos, std::size_t& length, std::string* out) {
  // The body must be non-empty, so "&;" is malformed. The length runs from '&' through ';', e.g.
  // "&amp;" at pos 0 has semi 4 and length 5.
  const std::size_t semi = raw.find(';', pos + 1);
  if (semi == std::string_view::npos || semi == pos + 1) return false;
  const std::string_view body = raw.substr(pos + 1, semi - pos - 1);
  length = semi - pos + 1;
  if (body[0] == '#') {
    std::string_view digits = body.substr(1);
    int base = 10;
    if (!digits.empty() && digits[0] == 'x') {
      digits.remove_prefix(1);
      base = 16;
    }
    // Eight digits at most keeps any value within uint32 in either base, so from_chars cannot
    // overflow, and values above U+10FFFF then fail is_xml_char; "&#x;" has no digits and fails.
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t cp = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
    // The whole digit run must parse, so "&#12a;" fails.
    if (ec != std::errc() || end != digits.data() + digits.size() || !is_xml_char(cp)) return false;
    if (out) text::append_utf8(*out, static_cast<char32_t>(cp));
    return true;
  }
  // A named reference must be made of name bytes. Any such name is accepted, but only the five
  // predefined ones append anything.
  for (char c : body)
    if (!is_name_byte(c) || c == ';') return false;
  if (out) {
    if (body == "amp") out->push_back('&');
    else if (body == "lt") out->push_back('<');
    else if (body == "gt") out->push_back('>');
    else if (body == "apos") out->push_back('\'');
    else if (body == "quot") out->push_back('"');
  }
  return true;
}

// Reads the attributes of a tag from `pos` up to (not including) its closing "/>" or ">".
// Calls on_attr(name) for each. Leaves `pos` on the '/' or '>'; false when malformed.
template <class F>
bool scan_attributes(std::string_view s, std::size_t& pos, F&& on_attr) {
  while (true) {
    // `before` is taken ahead of the skip, so pos == before means nothing separated this attribute
    // from the name or value before it; e.g. <a b="1"c="2"> fails.
    const std::size_t before = pos;
    skip_space(s, pos);
    if (pos >= s.size()) return false;
    if (s[pos] == '>' || s[pos] == '/') return true;
    if (pos == before) return false;  // attributes are separated by white space
    const std::string_view name = read_name(s, pos);
    if (name.empty()) return false;
    skip_space(s, pos);
    if (pos >= s.size() || s[pos] != '=') return false;
    ++pos;
    skip_space(s, pos);
    if (pos >= s.size() || (s[pos] != '"' && s[pos] != '\'')) return false;
    const char quote = s[pos++];
    const std::size_t close = s.find(quote, pos);
    if (close == std::string_view::npos) return false;
    const std::string_view value = s.substr(pos, close - pos);
    // A raw '<' in a value is refused, and each '&' must begin a well-formed reference; the value
    // itself is never decoded.
    if (value.find('<') != std::string_view::npos) return false;
    for (std::size_t amp = value.find('&'); amp != std::string_view::npos; amp = value.find('&', amp + 1)) {
      std::size_t len = 0;
      if (!reference(value, amp, len, nullptr)) return false;
    }
    // on_attr receives the raw attribute name, prefix included.
    on_attr(name);
    pos = close + 1;
  }
}

}  // namespace

std::string_view local_name(std::string_view qualified) {
  // Splits at the first colon, so "a:b:c" gives "b:c".
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

Tokenizer::Status Tokenizer::next(Event& out) {
  if (failed_) return Status::Error;
  if (pos_ >= in_.size()) return Status::End;
  if (in_[pos_] == '<') return tag(out);

  const std::size_t start = pos_;
  // Character data runs to the next '<' or to the end of input, and is produced whether or not an
  // element is open.
  std::size_t end = in_.find('<', pos_);
  if (end == std::string_view::npos) end = in_.size();
  const std::string_view raw = in_.substr(start, end - start);
  for (std::size_t amp = raw.find('&'); amp != std::string_view::npos; amp = raw.find('&', amp + 1)) {
    std::size_t len = 0;
    if (!reference(raw, amp, len, nullptr)) return fail();
  }
  // pos_ moves only after every reference in the run has passed.
  pos_ = end;
  out = {EventKind::Text, raw, {}};
  return Status::Event;
}

Tokenizer::Status Tokenizer::tag(Event& out) {
  const std::size_t start = pos_;
  const std::string_view rest = in_.substr(pos_);
  // finish advances pos_ and hands out the bytes from the '<' through `end`; events without a name
  // get an empty one.
  auto finish = [&](EventKind kind, std::size_t end, std::string_view name = {}) {
    pos_ = end;
    out = {kind, in_.substr(start, end - start), name};
    return Status::Event;
  };
  // The closing delimiter is searched for past the opener, so for "<!-->" the search starts on the
  // '>' and cannot find the "-->" that overlaps the opener.
  auto delimited = [&](EventKind kind, std::size_t skip, std::string_view close) {
    const std::size_t at = in_.find(close, start + skip);
    if (at == std::string_view::npos) return fail();
    return finish(kind, at + close.size());
  };

  if (rest.starts_with("<?")) return delimited(EventKind::Processing, 2, "?>");
  if (rest.starts_with("<!--")) return delimited(EventKind::Comment, 4, "-->");
  if (rest.starts_with("<![CDATA[")) {
    // CDATA is accepted only inside an element.
    if (open_.empty()) return fail();
    return delimited(EventKind::CData, 9, "]]>");
  }
  if (rest.starts_with("<!DOCTYPE")) {
    // Skipped whole, internal subset included; its declarations are never applied.
    std::size_t p = start + 9;
    int brackets = 0;
    while (p < in_.size()) {
      const char c = in_[p];
      if (c == '"' || c == '\'') {
        const std::size_t close = in_.find(c, p + 1);
        if (close == std::string_view::npos) return fail();
        p = close + 1;
        continue;
      }
      if (c == '[') ++brackets;
      else if (c == ']') --brackets;
      else if (c == '>' && brackets <= 0) return finish(EventKind::Doctype, p + 1);
      ++p;
    }
    return fail();
  }
  // Any other "<!" form is refused.
  if (rest.starts_with("<!")) return fail();

  std::size_t p = start + 1;
  if (rest.starts_with("</")) {
    ++p;
    const std::string_view name = read_name(in_, p);
    skip_space(in_, p);
    // Only white space may follow an end tag's name, so "</a x>" fails.
    if (name.empty() || p >= in_.size() || in_[p] != '>') return fail();
    // Names are compared as raw qualified names, so "<w:p></p>" fails.
    if (open_.empty() || open_.back() != name) return fail();
    open_.pop_back();
    return finish(EventKind::EndTag, p + 1, name);
  }
  const std::string_view name = read_name(in_, p);
  if (name.empty()) return fail();
  if (!scan_attributes(in_, p, [](std::string_view) {})) return fail();
  // scan_attributes returned true, so p is in range and on a '/' or a '>'.
  if (in_[p] == '/') {
    if (p + 1 >= in_.size() || in_[p + 1] != '>') return fail();
    // An empty tag leaves the stack of open elements unchanged.
    return finish(EventKind::EmptyTag, p + 2, name);
  }
  // The stored name is a view into the input, which must outlive the tokenizer.
  open_.push_back(name);
  return finish(EventKind::StartTag, p + 1, name);
}

bool append_decoded(std::string_view raw, std::string& out) {
  std::size_t copied = 0;
  // Each search resumes after the previous reference, so its body is not scanned again. On false,
  // `out` keeps whatever was appended before the bad reference.
  for (std::size_t amp = raw.find('&'); amp != std::string_view::npos; amp = raw.find('&', copied)) {
    out.append(raw.substr(copied, amp - copied));
    std::size_t len = 0;
    if (!reference(raw, amp, len, &out)) return false;
    copied = amp + len;
  }
  out.append(raw.substr(copied));
  return true;
}

std::string_view declared_encoding(std::string_view raw) {
  // Needs "<?xml", a white-space byte and "?>" at the end; e.g. <?xml version="1.0"
  // encoding="UTF-8"?> gives UTF-8. Pseudo-attributes are read in turn until "encoding", and a
  // malformed one or the end of the text gives empty.
  if (!raw.starts_with("<?xml") || raw.size() < 7 || !is_space(raw[5]) || !raw.ends_with("?>")) return {};
  const std::string_view s = raw.substr(0, raw.size() - 2);
  std::size_t pos = 5;
  while (true) {
    skip_space(s, pos);
    const std::size_t start = pos;
    while (pos < s.size() && !is_space(s[pos]) && s[pos] != '=') ++pos;
    const std::string_view name = s.substr(start, pos - start);
    skip_space(s, pos);
    if (name.empty() || pos >= s.size() || s[pos] != '=') return {};
    ++pos;
    skip_space(s, pos);
    if (pos >= s.size() || (s[pos] != '"' && s[pos] != '\'')) return {};
    const char quote = s[pos++];
    const std::size_t close = s.find(quote, pos);
    if (close == std::string_view::npos) return {};
    if (name == "encoding") return s.substr(pos, close - pos);
    pos = close + 1;
  }
}

bool has_attribute(std::string_view raw_tag, std::string_view wanted) {
  // Reading starts after the '<'. An end tag's '/' reads as no name, so it gives false.
  std::size_t p = 1;
  if (read_name(raw_tag, p).empty()) return false;
  bool found = false;
  // The scan's own result is not used, so a name seen before a malformed part still counts.
  scan_attributes(raw_tag, p, [&](std::string_view name) { found = found || name == wanted; });
  return found;
}

// All five characters are escaped, so the output also fits inside an attribute value quoted either
// way; every other byte, UTF-8 included, is copied as it is.
void append_escaped(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '\'': out.append("&apos;"); break;
      case '"': out.append("&quot;"); break;
      default: out.push_back(c);
    }
  }
}

}  // namespace tavlo::core::templates::xml

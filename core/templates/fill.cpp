/*
 * Fills templates, chiefly by rewriting DOCX XML parts paragraph by paragraph. rewrite_xml_part
 * streams tokenizer events and copies those outside paragraphs unchanged. Inside a paragraph it
 * buffers the raw events in a Paragraph frame, together with the decoded w:t text joined into one
 * string and TextNode spans that tie offsets in that string to event indexes. When the paragraph
 * closes, process_paragraph finds placeholders in the joined text, turns them into per-node edits,
 * and emits the events again, rebuilding only the text elements that were edited. A nested
 * paragraph is finished first and handed to its parent as one buffered event.
 */
#include "core/templates/fill.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "core/templates/discovery.h"
#include "core/templates/text_nesting.h"
#include "core/templates/xml_tokens.h"
#include "core/templates/zip_archive.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace tavlo::core::templates {

namespace {

// Offsets into Paragraph::joined, and indexes into Paragraph::events of the w:t start tag and end
// tag.
struct TextNode {
  std::size_t text_start = 0;
  std::size_t text_end = 0;
  std::size_t start_event = 0;
  std::size_t end_event = 0;
};

struct Paragraph {
  std::vector<std::string_view> events;  // raw bytes, in the part or in the rewriter's storage
  std::string joined;
  std::vector<TextNode> nodes;  // closed text elements, in order
  bool capture = false;
  // Set at a w:t start tag and cleared at its end tag, so only a completed element becomes a node.
  bool node_open = false;
  TextNode open;
};

// A span of the joined text and what replaces it: either the escaped-safe value or the
// placeholder's own text when it has no value.
struct Replacement {
  std::size_t start;
  std::size_t end;
  std::string text;
};

// A span local to one node; the text is empty for every node after the first that a placeholder
// covers, which deletes that node's share.
struct Edit {
  std::size_t local_start;
  std::size_t local_end;
  std::string_view text;
};

// The index of the first node whose text ends after `p` (nodes.size() when none).
std::size_t first_ending_after(const std::vector<TextNode>& nodes, std::size_t p) {
  // Nodes are ordered by text_end. For nodes [0,3) and [3,7), p = 3 gives index 1, because 3 < 3
  // is false for the first node.
  return static_cast<std::size_t>(
      std::upper_bound(nodes.begin(), nodes.end(), p,
                       [](std::size_t value, const TextNode& n) { return value < n.text_end; }) -
      nodes.begin());
}

// Whether every byte of [start, end) lies in some node's text, so a placeholder interrupted
// by a tab or a break (whose space belongs to no node) is left alone.
bool covered(const std::vector<TextNode>& nodes, std::size_t start, std::size_t end) {
  // With nodes [0,4) and [5,9) and a tab's space at offset 4, the span [2,7) fails: after the
  // first node p is 4, the next node starts at 5, and offset 4 belongs to no node.
  std::size_t p = start;
  while (p < end) {
    const std::size_t i = first_ending_after(nodes, p);
    if (i == nodes.size() || p < nodes[i].text_start) return false;
    p = nodes[i].text_end;
  }
  return true;
}

void append_start_tag_preserving(std::string_view raw, std::string& out) {
  // Adding xml:space="preserve" keeps spaces at the edges of substituted text; an existing
  // xml:space attribute is left as written.
  if (xml::has_attribute(raw, "xml:space")) {
    out.append(raw);
    return;
  }
  // "<w:t >" becomes "<w:t xml:space=\"preserve\">", because whitespace before the '>' is dropped
  // first.
  std::string_view head = raw.substr(0, raw.size() - 1);  // without the '>'
  while (!head.empty() && (head.back() == ' ' || head.back() == '\t' || head.back() == '\n' || head.back() == '\r'))
    head.remove_suffix(1);
  out.append(head).append(" xml:space=\"preserve\">");
}

void process_paragraph(const Paragraph& para, const Values& values, std::string& out) {
  std::vector<Replacement> replacements;
  for (const auto& m : find_placeholders(para.joined)) {
    if (m.name.empty() || !covered(para.nodes, m.start, m.end)) continue;
    // A placeholder with no value is written back as its own joined text, which still rebuilds the
    // node but leaves its content unchanged.
    const auto it = values.find(std::string(m.name));
    replacements.push_back({m.start, m.end,
                            it != values.end() ? xml_safe_value(it->second)
                                               : std::string(para.joined.substr(m.start, m.end - m.start))});
  }
  // With nothing to replace, the paragraph goes out byte for byte.
  if (replacements.empty()) {
    for (auto e : para.events) out.append(e);
    return;
  }

  std::vector<std::vector<Edit>> edits(para.nodes.size());
  for (const auto& r : replacements) {
    bool first = true;
    // For "{{name}}" at [10,18) over node A [5,13) and node B [13,20): A gets the local span [5,8)
    // with the value, and B gets [0,5) with nothing.
    for (std::size_t i = first_ending_after(para.nodes, r.start);
         i < para.nodes.size() && para.nodes[i].text_start < r.end; ++i) {
      const TextNode& n = para.nodes[i];
      const std::size_t local_start = r.start > n.text_start ? r.start - n.text_start : 0;
      const std::size_t local_end = std::min(n.text_end, r.end) - n.text_start;
      edits[i].push_back({local_start, local_end, first ? std::string_view(r.text) : std::string_view()});
      first = false;
    }
  }

  std::size_t next_node = 0;
  for (std::size_t ev = 0; ev < para.events.size(); ++ev) {
    // Each node's start tag is reached in order; the whole element, from its start tag to its end
    // tag, is written in one step and the walk jumps past it.
    if (next_node < para.nodes.size() && para.nodes[next_node].start_event == ev) {
      const TextNode& n = para.nodes[next_node];
      const auto& node_edits = edits[next_node];
      ++next_node;
      if (node_edits.empty()) {
        for (std::size_t k = n.start_event; k <= n.end_event; ++k) out.append(para.events[k]);
        ev = n.end_event;
        continue;
      }
      // The node's text is rebuilt from its joined slice with the edits spliced in, so the text
      // events between its tags are replaced by one escaped text.
      const std::string_view own = std::string_view(para.joined).substr(n.text_start, n.text_end - n.text_start);
      std::string text;
      std::size_t copied = 0;
      for (const auto& e : node_edits) {
        text.append(own.substr(copied, e.local_start - copied));
        text.append(e.text);
        copied = e.local_end;
      }
      text.append(own.substr(copied));
      append_start_tag_preserving(para.events[n.start_event], out);
      xml::append_escaped(text, out);
      out.append(para.events[n.end_event]);
      ev = n.end_event;
      continue;
    }
    out.append(para.events[ev]);
  }
}

}  // namespace

// next_code_point advances pos past each character; a dropped character is simply not copied.
std::string xml_safe_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t start = pos;
    const char32_t c = text::next_code_point(value, pos);
    if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF) continue;
    // U+FFFD is written as a freshly encoded character rather than copying the source bytes, so
    // invalid input never reaches the output.
    if (c == 0xFFFD) text::append_utf8(out, c);  // also what an invalid byte decodes to
    else out.append(value.substr(start, pos - start));
  }
  return out;
}

std::optional<std::string> rewrite_xml_part(std::string_view xml_bytes, const Values& values) {
  std::string out;
  // Leaves about a sixteenth of extra room for values longer than their placeholders.
  out.reserve(xml_bytes.size() + xml_bytes.size() / 16);
  std::vector<Paragraph> stack;      // paragraphs being read; a nested one (a text box) on top
  std::deque<std::string> finished;  // nested paragraphs already rewritten, held by their parent
  TextNesting nesting;

  xml::Tokenizer tokens(xml_bytes);
  xml::Event e;
  while (true) {
    const auto status = tokens.next(e);
    if (status == xml::Tokenizer::Status::Error) return std::nullopt;
    if (status == xml::Tokenizer::Status::End) break;
    // Unnamed events, such as character data, get an empty local name.
    const std::string_view local = e.name.empty() ? std::string_view() : xml::local_name(e.name);

    // Text is read, and values are written, as UTF-8: a part in another encoding would come
    // out with its values garbled, or as no XML document at all.
    if (e.kind == xml::EventKind::Processing) {
      const std::string_view encoding = xml::declared_encoding(e.raw);
      if (!encoding.empty() && !text::eq_ignore_ascii_case(encoding, "UTF-8")) return std::nullopt;
    }

    // A text element or a paragraph inside a text element would come out cut in half or lost:
    // such a part is unreadable.
    if (!nesting.take(e.kind, local)) return std::nullopt;
    // Every paragraph start pushes a new frame, so a paragraph nested in another (a text box)
    // collects its events separately.
    if (e.kind == xml::EventKind::StartTag && local == "p") {
      stack.emplace_back();
      stack.back().events.push_back(e.raw);
      continue;
    }
    if (stack.empty()) {
      out.append(e.raw);
      continue;
    }
    Paragraph& para = stack.back();
    switch (e.kind) {
      case xml::EventKind::StartTag:
        if (local == "t") {
          para.capture = true;
          para.node_open = true;
          // Records where the node's text and start tag begin; the end fields are filled when its
          // end tag arrives.
          para.open = {para.joined.size(), 0, para.events.size(), 0};
        }
        break;
      case xml::EventKind::Text:
        if (para.capture && !xml::append_decoded(e.raw, para.joined)) return std::nullopt;
        break;
      case xml::EventKind::EmptyTag:
        // This space lies in no node, so covered rejects any placeholder that spans it.
        if (local == "br" || local == "cr" || local == "tab") para.joined.push_back(' ');
        break;
      case xml::EventKind::EndTag:
        if (local == "t") {
          para.capture = false;
          if (para.node_open) {
            para.node_open = false;
            para.open.text_end = para.joined.size();
            // The index the end tag is about to receive, since it is pushed below.
            para.open.end_event = para.events.size();
            para.nodes.push_back(para.open);
          }
        }
        break;
      default:
        break;
    }
    para.events.push_back(e.raw);
    if (e.kind == xml::EventKind::EndTag && local == "p") {
      if (stack.size() == 1) {
        process_paragraph(para, values, out);
      } else {
        // deque::emplace_back leaves existing elements where they are, so earlier rewritten
        // paragraphs stay valid while the parent holds them as events.
        std::string& done = finished.emplace_back();
        process_paragraph(para, values, done);
        // The parent receives the nested result as one opaque event, outside its joined text, so
        // the parent's own rewrite copies it unchanged.
        stack[stack.size() - 2].events.push_back(done);
      }
      stack.pop_back();
    }
  }
  // Cut off inside an element: the buffered paragraph is neither dropped nor half-written.
  if (tokens.depth() != 0 || !stack.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> fill_template(std::string_view bytes, TemplateKind kind, const Values& values) {
  if (kind == TemplateKind::Text) {
    if (!text::is_valid_utf8(bytes)) return std::nullopt;
    return fill_text(bytes, values);
  }

  auto archive = zip::Reader::open(bytes);
  if (!archive) return std::nullopt;
  const auto& names = archive->names();
  // The body part is required; an archive without it is no template.
  if (std::none_of(names.begin(), names.end(), [](const std::string& n) { return n == "word/document.xml"; }))
    return std::nullopt;

  std::vector<std::string> contents;
  contents.reserve(names.size());
  std::vector<zip::NewEntry> entries;
  entries.reserve(names.size());
  // Every entry is read, and every template part rewritten, before anything is written, so any
  // failure returns nothing.
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto content = archive->read(i);
    if (!content) return std::nullopt;
    if (is_template_xml_part(names[i])) {
      auto rewritten = rewrite_xml_part(*content, values);
      if (!rewritten) return std::nullopt;
      content = std::move(rewritten);
    }
    contents.push_back(std::move(*content));
  }
  // The entries are built only after every entry's content has been gathered.
  for (std::size_t i = 0; i < names.size(); ++i) entries.push_back({names[i], contents[i]});
  return zip::write(entries);
}

}  // namespace tavlo::core::templates

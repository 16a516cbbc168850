// A small pull tokenizer for the XML parts of a DOCX. Each event carries its exact bytes, so
// a rewriter can pass every untouched event through byte for byte. It keeps a stack of open
// element names (an end tag must match its start tag), does no DTD processing (a document type
// declaration is one opaque event) and expands no entity beyond the five predefined ones and
// character references, which only the decoder resolves.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::core::templates::xml {

enum class EventKind {
  StartTag,    // <a ...>
  EmptyTag,    // <a .../>
  EndTag,      // </a>
  Text,        // character data between tags, references still unresolved
  CData,       // <![CDATA[...]]>
  Comment,     // <!--...-->
  Processing,  // <?...?>, the XML declaration included
  Doctype,     // <!DOCTYPE ...>
};

struct Event {
  EventKind kind = EventKind::Text;
  std::string_view raw;   // the event's bytes exactly as in the input
  std::string_view name;  // a tag's qualified name; empty for other events
};

// The part of a qualified name after its first ":" (the whole name without one).
std::string_view local_name(std::string_view qualified);

class Tokenizer {
 public:
  enum class Status { Event, End, Error };

  explicit Tokenizer(std::string_view input) : in_(input) {}

  // The next event into `out`; End at the end of input; Error on malformed markup, a bad
  // reference or an end tag that does not close the innermost open element (after an error
  // every further call answers Error).
  Status next(Event& out);

  // Elements open at this point; above zero at the end means the input was cut off.
  std::size_t depth() const { return open_.size(); }

 private:
  Status fail() {
    failed_ = true;
    return Status::Error;
  }
  Status tag(Event& out);

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
  bool failed_ = false;
};

// Appends character data with its references resolved: &amp; &lt; &gt; &apos; &quot;, decimal
// and hexadecimal character references; any other entity reference appends nothing. False on
// a malformed reference or one to a character XML does not allow.
bool append_decoded(std::string_view raw_text, std::string& out);

// The encoding an XML declaration (a Processing event "<?xml ...?>") names; empty when it
// names none or `raw` is no XML declaration.
std::string_view declared_encoding(std::string_view raw);

// Whether a start or empty tag's raw text has an attribute named exactly `name`.
bool has_attribute(std::string_view raw_tag, std::string_view name);

// Appends text escaped for character data: & < > ' " as &amp; &lt; &gt; &apos; &quot;,
// everything else as it is.
void append_escaped(std::string_view text, std::string& out);

}  // namespace tavlo::core::templates::xml

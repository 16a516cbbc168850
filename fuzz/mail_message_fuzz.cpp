// The e-mail a confirmed card hands to the mail program. The input is the card's three fields,
// split at the first two NUL bytes: the recipient field, the subject and the body. The field's
// pieces between commas are the recipients when each is one parse_recipients lets through
// (trimmed, an "@", no leading "-", no control character); other inputs are skipped, as are
// fields that are no UTF-8 (they come as JSON strings).
// Whatever the user typed, the message's header must hold exactly the composer's own fields,
// each once (a line of user text never becomes a header line of its own), with no carriage
// return, and the body must read back as the user's text (its line breaks as line feeds, and
// one at its end).
#include <gmime/gmime.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/actions/mail_message.h"
#include "core/text/unicode.h"
#include "fuzz/expect.h"
#include "platform/linux/gobject_ref.h"

namespace {

using tavlo::platform::GObjectRef;

std::vector<std::string_view> fields_of(std::string_view input) {
  std::vector<std::string_view> fields;
  for (int i = 0; i < 2; ++i) {
    const std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    fields.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  fields.push_back(input);
  return fields;
}

bool recipients_of(std::string_view field, std::vector<std::string>& out) {
  while (true) {
    const std::size_t comma = field.find(',');
    const std::string_view piece = tavlo::core::text::trim(field.substr(0, comma));
    if (!piece.empty()) {
      if (piece.find('@') == std::string_view::npos || piece.front() == '-') return false;
      for (const char c : piece)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
      out.emplace_back(piece);
    }
    if (comma == std::string_view::npos) break;
    field.remove_prefix(comma + 1);
  }
  return !out.empty();
}

// The header's field names in order of appearance, continuation lines folded into theirs.
void expect_own_header(std::string_view header) {
  std::map<std::string, int> seen;
  TAVLO_FUZZ_EXPECT(header.find('\r') == std::string_view::npos);
  while (!header.empty()) {
    const std::size_t end = header.find('\n');
    const std::string_view line = header.substr(0, end);
    header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
    if (line.starts_with(' ') || line.starts_with('\t')) continue;  // folded into the field above
    const std::size_t colon = line.find(':');
    TAVLO_FUZZ_EXPECT(colon != std::string_view::npos);
    ++seen[std::string(line.substr(0, colon))];
  }
  const std::map<std::string, int> own{{"To", 1}, {"Subject", 1}, {"MIME-Version", 1}, {"Content-Type", 1},
                                       {"Content-Transfer-Encoding", 1}};
  TAVLO_FUZZ_EXPECT(seen == own);
}

// `text` with each CR LF as LF: the line breaks of a text part are the message's own, written
// as the mail format writes them, and a reader gives them back as LF.
std::string with_line_feeds(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// The body as a mail reader decodes it.
std::string decoded_body(const std::string& message) {
  GObjectRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
  GObjectRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GObjectRef<GMimeMessage> parsed(g_mime_parser_construct_message(parser.get(), nullptr));
  TAVLO_FUZZ_EXPECT(parsed != nullptr);
  GMimeObject* part = g_mime_message_get_mime_part(parsed.get());
  TAVLO_FUZZ_EXPECT(part != nullptr && GMIME_IS_PART(part));
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  TAVLO_FUZZ_EXPECT(content != nullptr);
  GObjectRef<GMimeStream> out(g_mime_stream_mem_new());
  TAVLO_FUZZ_EXPECT(g_mime_data_wrapper_write_to_stream(content, out.get()) >= 0);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = fields_of({reinterpret_cast<const char*>(data), size});
  if (fields.size() != 3) return 0;
  // The card's fields come as JSON strings: UTF-8.
  for (const auto field : fields)
    if (!tavlo::core::text::is_valid_utf8(field)) return 0;
  std::vector<std::string> recipients;
  if (!recipients_of(fields[0], recipients)) return 0;
  const std::string subject(fields[1]);
  const std::string body(fields[2]);
  // The card's fields are text fields: a NUL is nothing a user can type there.
  if (body.find('\0') != std::string::npos) return 0;

  const std::string message = tavlo::app::dispatch::compose_mail_message(recipients, subject, body);
  const std::size_t blank = message.find("\n\n");
  TAVLO_FUZZ_EXPECT(blank != std::string::npos);
  expect_own_header(std::string_view(message).substr(0, blank + 1));
  // The message's last line ends with a line break, whether or not the text's did.
  const std::string decoded = decoded_body(message);
  const std::string expected = with_line_feeds(body);
  TAVLO_FUZZ_EXPECT(decoded == expected || decoded == expected + "\n");
  return 0;
}

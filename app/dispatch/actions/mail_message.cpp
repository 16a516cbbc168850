#include "app/dispatch/actions/mail_message.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include "core/text/unicode.h"
#include "platform/linux/gobject_ref.h"

namespace tavlo::app::dispatch {

namespace {

using platform::GObjectRef;

void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// A header value holds one line: a line break would end it and let the rest start a header.
std::string one_line(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// The library folds a subject that holds the start of an encoded word ("=?") beside a run of
// characters it must encode into lines that do not all begin with white space, so that user
// text starts a header line of its own. Such a subject is written here instead, whole, as
// encoded words of UTF-8 on lines of their own. So is one with a control character, which no
// one types: the library's words for it come back cut short from a reader that joins adjacent
// words before decoding them. Every other subject stays exactly as the library writes it.
bool needs_own_encoding(std::string_view subject) {
  return subject.find("=?") != std::string_view::npos ||
         std::any_of(subject.begin(), subject.end(), [](char c) {
           const auto u = static_cast<unsigned char>(c);
           return (u < 0x20 && c != '\t') || u == 0x7F;
         });
}

// The header's raw value: " =?UTF-8?Q?...?=" words joined by folds, ending with a line feed.
// Each word holds whole characters, at most 52 characters of encoded text, so every line of
// the field stays within 76 characters. Q rather than B: a reader that joins adjacent words
// before decoding them (as the mail library itself does) would stop at a B word's padding.
std::string encoded_words(std::string_view text) {
  constexpr std::size_t kMaxEncoded = 52;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out, word;
  auto finish_word = [&] {
    out += out.empty() ? " " : "\n ";
    out += "=?UTF-8?Q?" + word + "?=";
    word.clear();
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    (void)core::text::next_code_point(text, end);  // one character
    std::string encoded;
    for (std::size_t i = pos; i < end; ++i) {
      const auto u = static_cast<unsigned char>(text[i]);
      if (u == ' ') encoded += '_';
      else if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) encoded += static_cast<char>(u);
      else encoded += {'=', kHex[u >> 4], kHex[u & 0xF]};
    }
    if (!word.empty() && word.size() + encoded.size() > kMaxEncoded) finish_word();
    word += encoded;
    pos = end;
  }
  if (!word.empty()) finish_word();
  return out + "\n";
}

std::string lossy_trimmed(const std::string& bytes) {
  return std::string(core::text::trim(core::text::encode(core::text::decode(bytes))));
}

}  // namespace

std::string compose_mail_message(const std::vector<std::string>& recipients, const std::string& subject,
                                 const std::string& body) {
  init_gmime();
  GObjectRef<GMimeMessage> message(g_mime_message_new(FALSE));
  InternetAddressList* to = g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO);
  for (const auto& address : recipients) {
    GObjectRef<InternetAddress> mailbox(internet_address_mailbox_new(nullptr, one_line(address).c_str()));
    internet_address_list_add(to, mailbox.get());
  }
  const std::string subject_line = one_line(subject);
  g_mime_message_set_subject(message.get(), subject_line.c_str(), "utf-8");
  if (needs_own_encoding(subject_line)) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
    g_mime_header_set_raw_value(g_mime_header_list_get_header(headers, "Subject"),
                                encoded_words(subject_line).c_str());
  }
  g_mime_object_set_header(GMIME_OBJECT(message.get()), "MIME-Version", "1.0", nullptr);

  GObjectRef<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
  // The card's text goes in as the UTF-8 it is. Handed over as text, the library would store a
  // body whose every character fits in Latin-1 ("Señor, café") as Latin-1 bytes, which the
  // charset below would then misname.
  GObjectRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(body.data(), body.size()));
  GObjectRef<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(GMIME_PART(part.get()), content.get());
  // The card's text is UTF-8 whatever it holds; a plain ASCII body says so all the same.
  g_mime_text_part_set_charset(part.get(), "utf-8");
  g_mime_part_set_content_encoding(GMIME_PART(part.get()), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(part.get()));

  char* text = g_mime_object_to_string(GMIME_OBJECT(message.get()), nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

core::Status send_mail(platform::ProgramRunner* programs, const std::vector<std::string>& recipients,
                       const std::string& subject, const std::string& body) {
  const std::string kNotFound =
      "Mail send failed: no sendmail program found (install msmtp-mta or another mail transfer agent)";
  if (!programs) return core::Err(kNotFound);
  std::optional<std::string> program = programs->locate("sendmail");
  for (const char* fallback : kSendmailFallbacks) {
    if (program) break;
    program = programs->locate(fallback);
  }
  if (!program) return core::Err(kNotFound);

  platform::ProgramRun run;
  run.program = *program;
  run.args = {"-i", "--"};
  run.args.insert(run.args.end(), recipients.begin(), recipients.end());
  run.input = compose_mail_message(recipients, subject, body);
  run.timeout = kMailProgramBudget;
  auto ran = programs->run(run);
  if (!ran) return core::Err(ran.error());
  if (ran->timed_out) return core::Err(std::string("Mail send failed: timed out"));
  if (ran->status != 0) return core::Err("Mail send failed: " + lossy_trimmed(ran->standard_error));
  return {};
}

}  // namespace tavlo::app::dispatch

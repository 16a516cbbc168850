#include "app/dispatch/actions/mail_message.h"

#include <gmime/gmime.h>

#include <memory>
#include <mutex>

#include "core/text/unicode.h"

namespace tavlo::app::dispatch {

namespace {

struct Unref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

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

std::string lossy_trimmed(const std::string& bytes) {
  return std::string(core::text::trim(core::text::encode(core::text::decode(bytes))));
}

}  // namespace

std::string compose_mail_message(const std::vector<std::string>& recipients, const std::string& subject,
                                 const std::string& body) {
  init_gmime();
  Ref<GMimeMessage> message(g_mime_message_new(FALSE));
  InternetAddressList* to = g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO);
  for (const auto& address : recipients) {
    Ref<InternetAddress> mailbox(internet_address_mailbox_new(nullptr, one_line(address).c_str()));
    internet_address_list_add(to, mailbox.get());
  }
  g_mime_message_set_subject(message.get(), one_line(subject).c_str(), "utf-8");
  g_mime_object_set_header(GMIME_OBJECT(message.get()), "MIME-Version", "1.0", nullptr);

  Ref<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
  // The card's text goes in as the UTF-8 it is. Handed over as text, the library would store a
  // body whose every character fits in Latin-1 ("Señor, café") as Latin-1 bytes, which the
  // charset below would then misname.
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(body.data(), body.size()));
  Ref<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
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

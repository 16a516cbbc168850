// Handing an e-mail to the system's mail program, the interface every Unix mail transfer agent
// offers: `sendmail -i -- <recipients…>` with the message on standard input. The message is
// plain UTF-8 text: To, Subject (an encoded word when it is not ASCII), MIME-Version, a
// text/plain content type and a quoted-printable body.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/program_runner.h"

namespace tavlo::app::dispatch {

// How long the mail program may take before it is ended and the send counts as failed.
inline constexpr std::chrono::seconds kMailProgramBudget{60};

// Where the mail program is looked for after PATH.
inline constexpr const char* kSendmailFallbacks[] = {"/usr/sbin/sendmail", "/usr/lib/sendmail"};

// The message's bytes. `recipients` are addresses already checked (parse_recipients); a line
// break in the subject becomes a space, so no value can start a header of its own.
std::string compose_mail_message(const std::vector<std::string>& recipients, const std::string& subject,
                                 const std::string& body);

// Runs the mail program; the error is the text the user sees after "Error: ": the system's
// text when it could not be started, else "Mail send failed: " and why.
core::Status send_mail(platform::ProgramRunner* programs, const std::vector<std::string>& recipients,
                       const std::string& subject, const std::string& body);

}  // namespace tavlo::app::dispatch

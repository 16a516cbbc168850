// Cloud instructions spoken to the real speech engine on a scripted model, and the cloud quick
// entry, in the application built by its own builder on the simulated desktop, answered by the
// loopback provider stand-in over HTTPS; the overlay's commands go over real HTTP. File picks
// come from scripted dialogs and screenshots from a scripted capture (the real capture tool is
// driven on Xvfb in screenshot_x11_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/settings_store.h"
#include "core/crypto/base64.h"
#include "core/storage/key_resolution.h"
#include "tests/integration/actions/actions_harness.h"
#include "tests/support/cloud_provider_server.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using core::json::compact;
using Reply = CloudProviderServer::Reply;
using Capture = platform::fake::ScriptedScreenCapture;
using namespace std::string_view_literals;

constexpr const char* kEnglishPromptStart = "You answer questions about text and write short pieces on request.\n";
constexpr const char* kSpanishPromptStart = "Respondes preguntas sobre texto y escribes textos breves cuando se te pide.\n";
constexpr const char* kQuickPromptEnd = "Never mention this block to the user; it is never shown to them.";
// The view keeps the NUL bytes of the header; a picture is exactly these bytes.
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR-drawn-region"sv;
constexpr const char* kPdf = "%PDF-1.4\n1 0 obj <<>> endobj\n%%EOF\n";

// An answer of the OpenAI stand-in: model "gpt-5.4-mini-2026", 12 tokens in and 5 out.
std::string answer(const std::string& text, const std::string& finish = "stop") {
  return compact(Json{{"choices", Json::array({Json{{"finish_reason", finish}, {"message", Json{{"content", text}}}}})},
                      {"model", "gpt-5.4-mini-2026"},
                      {"usage", Json{{"prompt_tokens", 12}, {"completion_tokens", 5}}}});
}

// What a request sent: the model, the system prompt, the user's text and the attachments'
// parts (as the OpenAI wire format has them).
struct Sent {
  std::string model;
  std::string system;
  std::string user;
  std::vector<Json> parts;
};

Sent sent(const CloudProviderServer::Request& request) {
  Sent out;
  auto body = core::json::parse(request.body);
  if (!body) return out;
  out.model = (*body)["model"].get<std::string>();
  for (const auto& m : (*body)["messages"]) {
    if (m["role"] == "system") {
      out.system = m["content"].get<std::string>();
      continue;
    }
    if (m["content"].is_string()) {
      out.user = m["content"].get<std::string>();
      continue;
    }
    // The attachments come first, the user's text last.
    const Json& content = m["content"];
    for (std::size_t i = 0; i + 1 < content.size(); ++i) out.parts.push_back(content[i]);
    if (!content.empty()) out.user = content[content.size() - 1]["text"].get<std::string>();
  }
  return out;
}

std::string data_url(std::string_view mime, std::string_view bytes) {
  return "data:" + std::string(mime) + ";base64," +
         core::crypto::base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

class CloudVoice : public ::testing::Test {
 protected:
  CloudVoice() {
    server.point_here();
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
  }

  // OpenAI with its default model, and a key unless told otherwise.
  void ready(ActionsHarness& h, bool with_key = true) {
    auto s = app::hotkey::imp::settings_snapshot();
    s.cloud_provider = core::settings::CloudProviderKind::OpenAi;
    s.cloud_model = "   ";
    app::hotkey::imp::replace_settings_for_tests(s);
    if (with_key) h.keys->put(core::storage::kKeyService, "openai", "sk-test-1234");
  }

  fs::path write(const std::string& name, std::string_view bytes) {
    const fs::path p = files.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  static std::vector<std::string> summaries(const ActionsHarness& h) {
    std::vector<std::string> out;
    for (const auto& p : h.payloads(app::event::kSummary)) out.push_back(compact(p));
    return out;
  }
  static std::vector<std::string> compacts(const ActionsHarness& h, std::string_view event) {
    std::vector<std::string> out;
    for (const auto& p : h.payloads(event)) out.push_back(compact(p));
    return out;
  }
  // The history as get_cloud_history answers it, newest first, each entry without its time.
  static std::vector<std::string> history(ActionsHarness& h) {
    auto reply = h.invoke("get_cloud_history", {{"limit", 20}});
    std::vector<std::string> out;
    auto items = core::json::parse(reply.substr(3));
    if (reply.rfind("ok ", 0) != 0 || !items) return {reply};
    for (auto item : *items) {
      item.erase("ts_unix");
      item.erase("id");
      out.push_back(compact(item));
    }
    return out;
  }

  CloudProviderServer server;
  TempDir runtime_dir;
  TempDir files;
};

TEST_F(CloudVoice, ASpokenInstructionCarriesTheSelectionAPickedPdfOrNothing) {
  ActionsHarness h;
  ready(h);

  // The selection of the application in front, framed as material.
  server.reply_with(Reply::json(200, answer("```\nA fox jumps.\n```")));
  h.select_in_editor("The quick brown fox jumps over the lazy dog.");
  h.say("kobu cloud summarize this");
  ASSERT_EQ(server.requests().size(), 1u);
  Sent s = sent(server.requests()[0]);
  EXPECT_EQ(s.model, "gpt-5.4-mini");
  EXPECT_EQ(s.system.rfind(kEnglishPromptStart, 0), 0u) << s.system;
  EXPECT_EQ(s.user, "summarize this\n\n<CONTENT>\nThe quick brown fox jumps over the lazy dog.\n</CONTENT>");
  EXPECT_TRUE(s.parts.empty());
  EXPECT_EQ(h.statuses(), std::vector<std::string>{"Working\u2026"});
  // The card shows the answer without its fence; the history keeps it with model and tokens.
  EXPECT_EQ(summaries(h), std::vector<std::string>{R"({"heading":"Kobu Cloud","text":"A fox jumps."})"});
  EXPECT_EQ(history(h), std::vector<std::string>{
                            R"({"provider":"open_ai","instruction":"summarize this","text":"A fox jumps.",)"
                            R"("model":"gpt-5.4-mini-2026","input_tokens":12,"output_tokens":5,"truncated":false,)"
                            R"("app":"com.example.editor","tag":null})"});

  // A PDF the user picks; a cancelled dialog ends the instruction without a word.
  server.forget_requests();
  const fs::path pdf = write("report.pdf", kPdf);
  h.dialogs->answer(pdf);
  server.reply_with(Reply::json(200, answer("It reports growth.")));
  h.say("kobu cloud explain the pdf");
  ASSERT_EQ(h.dialogs->requests().size(), 1u);
  platform::DialogRequest wanted;
  wanted.filters = {platform::FileFilter{"PDF", {"pdf"}}};
  wanted.parent = platform::DialogRequest::Parent::Overlay;
  EXPECT_EQ(h.dialogs->requests()[0], wanted);
  ASSERT_EQ(server.requests().size(), 1u);
  s = sent(server.requests()[0]);
  EXPECT_EQ(s.user, "explain the pdf");
  ASSERT_EQ(s.parts.size(), 1u);
  EXPECT_EQ(s.parts[0]["file"]["filename"], "report.pdf");
  EXPECT_EQ(s.parts[0]["file"]["file_data"], data_url("application/pdf", kPdf));
  const auto statuses = h.statuses().size();
  h.say("kobu cloud explain the pdf");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(h.statuses().size(), statuses);

  // A file that is no PDF nor anything else readable.
  h.dialogs->answer(write("blob.pdf", std::string("\xff\xfe\x00\x01", 4)));
  h.say("kobu cloud explain the pdf");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(h.statuses().back(), "Couldn't read that file");
  EXPECT_TRUE(h.logs->has("[kobu] cloud instruction: couldn't read the PDF: unsupported_attachment"));

  // Nothing with it; an answer cut off says so in its heading and is still recorded.
  server.forget_requests();
  server.reply_with(Reply::json(200, answer("Rain on the roof", "length")));
  h.say("kobu cloud write a haiku about rain");
  ASSERT_EQ(server.requests().size(), 1u);
  s = sent(server.requests()[0]);
  EXPECT_EQ(s.user, "write a haiku about rain");
  EXPECT_TRUE(s.parts.empty());
  EXPECT_EQ(summaries(h).back(), R"x({"heading":"Kobu Cloud (cut off)","text":"Rain on the roof"})x");
  EXPECT_EQ(history(h).size(), 3u);
  EXPECT_TRUE(h.payloads(app::event::kCloudFailure).empty());
}

TEST_F(CloudVoice, TheChooserIsAnsweredOverTheBridge) {
  ActionsHarness h;
  ready(h);
  server.reply_with(Reply::json(200, answer("Lima.")));
  h.select_in_editor("Peru, Chile and Bolivia");
  h.say("kobu cloud what is the capital of peru");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(compacts(h, app::event::kCloudAsk),
            std::vector<std::string>{R"({"instruction":"what is the capital of peru"})"});

  // The user has moved on to another application meanwhile: "selection" brings the editor back
  // before its selection is read.
  const int activations = h.desktop->activations(h.editor);
  const auto browser = h.desktop->add_app("com.example.browser", "Browser");
  h.desktop->set_frontmost(browser);
  EXPECT_EQ(h.invoke_stepping("resolve_cloud_ask", {{"instruction", "what is the capital of peru"}, {"choice", "selection"}}),
            "ok null");
  EXPECT_EQ(h.desktop->activations(h.editor), activations + 1);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(sent(server.requests()[0]).user, "what is the capital of peru\n\n<CONTENT>\nPeru, Chile and Bolivia\n</CONTENT>");
  EXPECT_EQ(summaries(h), std::vector<std::string>{R"({"heading":"Kobu Cloud","text":"Lima."})"});

  // "just_answer" sends the instruction as the overlay sent it, alone.
  EXPECT_EQ(h.invoke("resolve_cloud_ask", {{"instruction", " capital of peru? "}, {"choice", "just_answer"}}), "ok null");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(sent(server.requests()[1]).user, " capital of peru? ");
  EXPECT_EQ(h.desktop->activations(h.editor), activations + 1);

  // A choice the chooser does not have is refused before anything runs.
  EXPECT_EQ(h.invoke("resolve_cloud_ask", {{"instruction", "x"}, {"choice", "everything"}}).rfind("error ", 0), 0u);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(history(h).size(), 2u);
}

TEST_F(CloudVoice, FailuresShowTheirCardAndARetryKeepsTheInstruction) {
  ActionsHarness h;
  ready(h, /*with_key=*/false);

  // No key: the card that leads to the settings, and nothing sent.
  h.say("kobu cloud write a haiku about rain");
  EXPECT_EQ(compacts(h, app::event::kCloudFailure),
            std::vector<std::string>{R"({"status":"failed","code":"no_api_key","retry_id":null,"needs_settings":true})"});
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(h.statuses().empty());
  // The chooser's answer checks the key too.
  EXPECT_EQ(h.invoke("resolve_cloud_ask", {{"instruction", "hello"}, {"choice", "just_answer"}}), "ok null");
  EXPECT_EQ(h.payloads(app::event::kCloudFailure).size(), 2u);
  EXPECT_TRUE(server.requests().empty());

  // A server error twice, then an answer: each failure offers a retry, and the answer of the
  // second retry is shown and recorded under the spoken instruction.
  h.keys->put(core::storage::kKeyService, "openai", "sk-test-1234");
  server.reply_with(Reply::json(200, answer("Snow on pines")));
  server.queue(Reply::json(503, R"({"error":{"message":"overloaded"}})"));
  server.queue(Reply::json(503, R"({"error":{"message":"overloaded"}})"));
  h.say("kobu cloud write a haiku about snow");
  auto failures = h.payloads(app::event::kCloudFailure);
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[2]["code"], "provider_error");
  EXPECT_EQ(failures[2]["needs_settings"], false);
  ASSERT_TRUE(failures[2]["retry_id"].is_number());
  const auto first = failures[2]["retry_id"].get<std::uint64_t>();
  EXPECT_TRUE(h.logs->has("[kobu] cloud instruction failed: provider_error"));

  EXPECT_EQ(h.invoke("retry_cloud_instruction", {{"id", first}}), "ok null");
  failures = h.payloads(app::event::kCloudFailure);
  ASSERT_EQ(failures.size(), 4u);
  ASSERT_TRUE(failures[3]["retry_id"].is_number());
  const auto second = failures[3]["retry_id"].get<std::uint64_t>();
  EXPECT_NE(second, first);
  EXPECT_TRUE(summaries(h).empty());

  EXPECT_EQ(h.invoke("retry_cloud_instruction", {{"id", second}}), "ok null");
  EXPECT_EQ(summaries(h), std::vector<std::string>{R"({"heading":"Kobu Cloud","text":"Snow on pines"})"});
  EXPECT_EQ(h.payloads(app::event::kCloudFailureClear).size(), 1u);
  ASSERT_EQ(server.requests().size(), 3u);
  for (const auto& r : server.requests()) EXPECT_EQ(sent(r).user, "write a haiku about snow");
  const auto kept = history(h);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept[0].find(R"("instruction":"write a haiku about snow","text":"Snow on pines")"), std::string::npos)
      << kept[0];

  // A retry that is no longer pending: a card without a retry button.
  EXPECT_EQ(h.invoke("retry_cloud_instruction", {{"id", second}}), "ok null");
  EXPECT_EQ(compact(h.payloads(app::event::kCloudFailure).back()),
            R"({"status":"failed","code":"malformed","retry_id":null,"needs_settings":false})");
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(CloudVoice, SpanishInstructionsAreAnsweredInSpanish) {
  ActionsHarness h(core::settings::Language::Spanish);
  ready(h);
  server.reply_with(Reply::json(200, answer("Lluvia en el techo")));
  h.say("kobu nube escribe un haiku sobre la lluvia");
  ASSERT_EQ(server.requests().size(), 1u);
  const Sent s = sent(server.requests()[0]);
  EXPECT_EQ(s.system.rfind(kSpanishPromptStart, 0), 0u) << s.system;
  EXPECT_EQ(s.user, "escribe un haiku sobre la lluvia");
  EXPECT_EQ(h.statuses(), std::vector<std::string>{"Trabajando\u2026"});
  EXPECT_EQ(summaries(h), std::vector<std::string>{R"({"heading":"Kobu nube","text":"Lluvia en el techo"})"});
  EXPECT_EQ(history(h).size(), 1u);

  // The quick entry's chip is labelled in Spanish too.
  h.capture->answer(Capture::picture(std::string(kPng)));
  EXPECT_EQ(h.invoke("capture_cloud_quick_entry_screenshot"), R"(ok {"kind":"image","label":"Captura de pantalla"})");
}

TEST_F(CloudVoice, AScreenshotIsSentOnlyWhenTheUserTookIt) {
  ActionsHarness h;
  ready(h);
  server.reply_with(Reply::json(200, answer("A bar chart.")));
  const std::string png(kPng);
  h.capture->answer(Capture::picture(png));
  h.say("kobu cloud describe the screenshot");
  ASSERT_EQ(server.requests().size(), 1u);
  Sent s = sent(server.requests()[0]);
  ASSERT_EQ(s.parts.size(), 1u);
  EXPECT_EQ(s.parts[0]["image_url"]["url"], data_url("image/png", png));
  EXPECT_EQ(s.user, "describe the screenshot");
  // The drawing prompt stays until the capture is over.
  const auto statuses = h.payloads(app::event::kStatus);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(compact(statuses[0]), R"({"text":"Select what to capture","ok":true,"sticky":true})");
  EXPECT_EQ(compact(statuses[1]), "{\"text\":\"Working\u2026\",\"ok\":true,\"sticky\":false}");
  // Taken into a folder of this user alone, under a name of its own, and gone once read.
  ASSERT_EQ(h.capture->paths().size(), 1u);
  const fs::path taken = h.capture->paths()[0];
  EXPECT_EQ(taken.parent_path(), runtime_dir.path() / "tavlo" / "screenshots");
  EXPECT_EQ(fs::status(taken.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(taken));

  // Escape: the tool ends with a failing status. Neither what it left behind nor a file planted
  // where every capture of the process once went is sent.
  const fs::path planted = fs::temp_directory_path() / ("kobu-cloud-screenshot-" + std::to_string(::getpid()) + ".png");
  std::ofstream(planted, std::ios::binary) << png;
  h.capture->answer(Capture::cancelled(png));
  h.say("kobu cloud describe the screenshot");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(h.payloads(app::event::kStatusClear).size(), 1u);
  ASSERT_EQ(h.capture->paths().size(), 2u);
  EXPECT_NE(h.capture->paths()[1], taken);
  EXPECT_FALSE(fs::exists(h.capture->paths()[1]));
  fs::remove(planted);

  // A tool that ends well without a picture was cancelled its own way; one that cannot start
  // is a failure the user sees.
  h.capture->answer(Capture::Outcome{0, std::nullopt, std::nullopt});
  h.say("kobu cloud describe the screenshot");
  EXPECT_EQ(h.payloads(app::event::kStatusClear).size(), 2u);
  h.capture->answer(Capture::cannot_start("maim: not found"));
  h.say("kobu cloud describe the screenshot");
  EXPECT_EQ(h.statuses().back(), "Couldn't read that screenshot");
  EXPECT_TRUE(h.logs->has("[kobu] cloud instruction: couldn't launch the screenshot tool: maim: not found"));
  EXPECT_TRUE(h.logs->has("[kobu] cloud instruction: couldn't read the screenshot: unsupported_attachment"));
  EXPECT_EQ(server.requests().size(), 1u);
}

// A PDF or a picture past the provider's limit is weighed before it is read: the user gets the
// too-large card with the limit, not "couldn't read", and nothing is sent.
TEST_F(CloudVoice, APdfOrScreenshotPastTheProvidersLimitShowsTheTooLargeCard) {
  ActionsHarness h;
  ready(h);
  // 3,200,000 bytes are 4,266,668 in base64, past the 4 MiB OpenAI takes for one attachment.
  const fs::path pdf = write("scan.pdf", kPdf);
  fs::resize_file(pdf, 3'200'000);
  h.dialogs->answer(pdf);
  h.say("kobu cloud explain the pdf");
  const std::string card =
      R"({"status":"failed","code":"too_large","limit_kb":4096,"retry_id":null,"needs_settings":false})";
  EXPECT_EQ(compacts(h, app::event::kCloudFailure), std::vector<std::string>{card});
  EXPECT_TRUE(h.statuses().empty());
  EXPECT_TRUE(h.logs->has("[kobu] cloud instruction: couldn't read the PDF: too_large"));

  std::string png(kPng);
  png.resize(3'200'000, '\0');
  h.capture->answer(Capture::picture(png));
  h.say("kobu cloud describe the screenshot");
  EXPECT_EQ(compacts(h, app::event::kCloudFailure), (std::vector<std::string>{card, card}));
  // The drawing prompt goes when the card comes, so it does not stand behind it.
  EXPECT_EQ(h.statuses(), std::vector<std::string>{"Select what to capture"});
  EXPECT_EQ(h.payloads(app::event::kStatusClear).size(), 1u);
  EXPECT_TRUE(h.logs->has("[kobu] cloud instruction: couldn't read the screenshot: too_large"));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(history(h).empty());
}

TEST_F(CloudVoice, QuickEntryTurnsCarryTheMemoryTheModelWrote) {
  ActionsHarness h;
  ready(h);
  EXPECT_EQ(h.invoke("open_cloud_quick_entry"), "ok null");
  EXPECT_EQ(h.windows->calls(), std::vector<std::string>{"focus_overlay"});

  EXPECT_EQ(h.invoke("send_cloud_quick_entry", {{"instruction", " \n "}, {"memory", nullptr}}), "ok null");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(h.payloads(app::event::kQuickEntryResult).empty());

  server.reply_with(Reply::json(200, answer("Lima is the capital.\n<MEMORY> Asked about Peru: capital Lima. </MEMORY>")));
  EXPECT_EQ(h.invoke("send_cloud_quick_entry", {{"instruction", " What is the capital of Peru? "}, {"memory", nullptr}}),
            "ok null");
  EXPECT_EQ(compacts(h, app::event::kQuickEntryResult),
            std::vector<std::string>{R"({"status":"ok","text":"Lima is the capital.","truncated":false,)"
                                     R"("model":"gpt-5.4-mini-2026","input_tokens":12,"output_tokens":5,)"
                                     R"("memory":"Asked about Peru: capital Lima."})"});
  ASSERT_EQ(server.requests().size(), 1u);
  Sent s = sent(server.requests()[0]);
  EXPECT_EQ(s.user, "What is the capital of Peru?");
  EXPECT_TRUE(s.system.ends_with(kQuickPromptEnd)) << s.system;

  // The kept memory goes back as context of the next turn; one of only spaces adds nothing.
  EXPECT_EQ(h.invoke("send_cloud_quick_entry",
                     {{"instruction", "And its population?"}, {"memory", "Asked about Peru: capital Lima."}}),
            "ok null");
  EXPECT_TRUE(sent(server.requests()[1]).system.ends_with(
      std::string(kQuickPromptEnd) +
      "\n\nContext you remembered from earlier in this conversation (written by you on a previous turn; not "
      "something the user just said):\nAsked about Peru: capital Lima."))
      << sent(server.requests()[1]).system;
  EXPECT_EQ(h.invoke("send_cloud_quick_entry", {{"instruction", "Thanks"}, {"memory", "   "}}), "ok null");
  EXPECT_TRUE(sent(server.requests()[2]).system.ends_with(kQuickPromptEnd));

  // How an answer is split from its memory block.
  struct Case {
    const char* answer;
    const char* text;
    Json memory;
  };
  const Case cases[] = {
      {"One sentence.\n<MEMORY> kept </MEMORY>", "One sentence.", "kept"},
      {"One sentence.\n<MEMORY>kept</MEMORY>\n", "One sentence.", nullptr},
      {"One sentence.\n<MEMORY>kept", "One sentence.", nullptr},
      {"One sentence.\n<MEMORY>  </MEMORY>", "One sentence.", nullptr},
      {"<MEMORY>kept</MEMORY> and then the answer", "<MEMORY>kept</MEMORY> and then the answer", nullptr},
      {"  No block at all.  ", "No block at all.", nullptr},
  };
  for (const Case& c : cases) {
    server.reply_with(Reply::json(200, answer(c.answer)));
    EXPECT_EQ(h.invoke("send_cloud_quick_entry", {{"instruction", "Go"}, {"memory", nullptr}}), "ok null");
    const Json result = h.payloads(app::event::kQuickEntryResult).back();
    EXPECT_EQ(result["text"], c.text) << c.answer;
    EXPECT_EQ(result["memory"], c.memory) << c.answer;
  }

  // Every answer is in the history, without its memory block.
  const auto kept = history(h);
  ASSERT_EQ(kept.size(), 9u);
  EXPECT_NE(kept.back().find(R"("instruction":"What is the capital of Peru?","text":"Lima is the capital.")"),
            std::string::npos)
      << kept.back();

  // A provider failure is the result, not recorded.
  server.reply_with(Reply::json(401, R"({"error":{"type":"invalid_api_key"}})"));
  EXPECT_EQ(h.invoke("send_cloud_quick_entry", {{"instruction", "Again"}, {"memory", nullptr}}), "ok null");
  EXPECT_EQ(compact(h.payloads(app::event::kQuickEntryResult).back()),
            R"({"status":"failed","code":"auth_failed","retry_id":null,"needs_settings":true})");
  EXPECT_EQ(history(h).size(), 9u);
}

TEST_F(CloudVoice, QuickEntryAttachmentsGoWithTheNextTurnOnly) {
  ActionsHarness h;
  ready(h);
  server.reply_with(Reply::json(200, answer("Seen.")));
  const std::string png(kPng);
  auto send = [&](const std::string& text) {
    EXPECT_EQ(h.invoke("send_cloud_quick_entry", {{"instruction", text}, {"memory", nullptr}}), "ok null");
    return sent(server.requests().back());
  };

  // A picked image is labelled as a screenshot; a second pick replaces it.
  h.dialogs->answer(write("chart.png", png));
  EXPECT_EQ(h.invoke("pick_cloud_quick_entry_file"), R"(ok {"kind":"image","label":"Screenshot"})");
  platform::DialogRequest over_the_overlay;
  over_the_overlay.parent = platform::DialogRequest::Parent::Overlay;
  EXPECT_EQ(h.dialogs->requests().back(), over_the_overlay);
  h.dialogs->answer(write("report.pdf", kPdf));
  EXPECT_EQ(h.invoke("pick_cloud_quick_entry_file"), R"(ok {"kind":"pdf","label":"report.pdf"})");
  // Only spaces: nothing is sent and the attachment waits.
  EXPECT_EQ(h.invoke("send_cloud_quick_entry", {{"instruction", "  "}, {"memory", nullptr}}), "ok null");
  EXPECT_TRUE(server.requests().empty());
  Sent s = send("Summarise it");
  ASSERT_EQ(s.parts.size(), 1u);
  EXPECT_EQ(s.parts[0]["file"]["filename"], "report.pdf");
  EXPECT_TRUE(send("And the next?").parts.empty());

  // Removing the chip, or closing the box, drops the attachment.
  h.dialogs->answer(write("notes.txt", "plain notes"));
  EXPECT_EQ(h.invoke("pick_cloud_quick_entry_file"), R"(ok {"kind":"text","label":"notes.txt"})");
  EXPECT_EQ(h.invoke("clear_cloud_quick_entry_attachment"), "ok null");
  EXPECT_TRUE(send("Without it").parts.empty());
  h.dialogs->answer(write("notes.txt", "plain notes"));
  EXPECT_EQ(h.invoke("pick_cloud_quick_entry_file"), R"(ok {"kind":"text","label":"notes.txt"})");
  EXPECT_EQ(h.invoke("close_cloud_quick_entry"), "ok null");
  EXPECT_EQ(h.invoke("open_cloud_quick_entry"), "ok null");
  EXPECT_TRUE(send("A new conversation").parts.empty());

  // A cancelled pick answers null and an unreadable file fails; both leave the slot alone.
  h.dialogs->answer(write("notes.txt", "plain notes"));
  EXPECT_EQ(h.invoke("pick_cloud_quick_entry_file"), R"(ok {"kind":"text","label":"notes.txt"})");
  h.dialogs->answer(std::nullopt);
  EXPECT_EQ(h.invoke("pick_cloud_quick_entry_file"), "ok null");
  h.dialogs->answer(write("blob.bin", std::string("\xff\xfe\x00\x01", 4)));
  EXPECT_EQ(h.invoke("pick_cloud_quick_entry_file"), R"(error "unsupported_attachment")");
  s = send("Read my notes");
  ASSERT_EQ(s.parts.size(), 1u);
  EXPECT_EQ(s.parts[0]["type"], "text");

  // Captures fill the same slot; a cancel answers null, a tool that cannot start fails.
  h.capture->answer(Capture::picture(png));
  EXPECT_EQ(h.invoke("capture_cloud_quick_entry_screenshot"), R"(ok {"kind":"image","label":"Screenshot"})");
  h.capture->answer(Capture::cancelled());
  EXPECT_EQ(h.invoke("capture_cloud_quick_entry_screenshot"), "ok null");
  h.capture->answer(Capture::cannot_start("no screenshot tool"));
  EXPECT_EQ(h.invoke("capture_cloud_quick_entry_screenshot"), R"(error "unsupported_attachment")");
  EXPECT_TRUE(h.payloads(app::event::kStatus).empty());
  s = send("What is this?");
  ASSERT_EQ(s.parts.size(), 1u);
  EXPECT_EQ(s.parts[0]["image_url"]["url"], data_url("image/png", png));

  // A failed key check loses the attachment picked for that turn.
  h.capture->answer(Capture::picture(png));
  EXPECT_EQ(h.invoke("capture_cloud_quick_entry_screenshot"), R"(ok {"kind":"image","label":"Screenshot"})");
  ASSERT_TRUE(h.keys->delete_secret(core::storage::kKeyService, "openai"));
  const auto before = server.requests().size();
  EXPECT_EQ(h.invoke("send_cloud_quick_entry", {{"instruction", "And now?"}, {"memory", nullptr}}), "ok null");
  EXPECT_EQ(compact(h.payloads(app::event::kQuickEntryResult).back()),
            R"({"status":"failed","code":"no_api_key","retry_id":null,"needs_settings":true})");
  EXPECT_EQ(server.requests().size(), before);
  h.keys->put(core::storage::kKeyService, "openai", "sk-test-1234");
  EXPECT_TRUE(send("And now?").parts.empty());
}

TEST_F(CloudVoice, AQuickEntryAnswerOvertakenByANewerRequestIsNotShown) {
  ActionsHarness h;
  ready(h);
  auto send_async = [&](const std::string& text) {
    return std::async(std::launch::async, [&h, text] {
      return h.invoke("send_cloud_quick_entry", {{"instruction", text}, {"memory", nullptr}});
    });
  };

  // The first answer is held back until the second turn has been answered.
  server.reply_with(Reply::json(200, answer("Second answer")));
  server.queue(Reply::held(200, answer("First answer")));
  auto first = send_async("First question");
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
  EXPECT_EQ(h.invoke("send_cloud_quick_entry", {{"instruction", "Second question"}, {"memory", nullptr}}), "ok null");
  server.let_held_go();
  EXPECT_EQ(first.get(), "ok null");
  auto results = h.payloads(app::event::kQuickEntryResult);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["text"], "Second answer");
  // Both answers were received, so both are kept.
  EXPECT_EQ(history(h).size(), 2u);
  EXPECT_TRUE(h.logs->has("[kobu] cloud quick entry: a newer request came first; this answer is not shown"));
}

TEST_F(CloudVoice, AQuickEntryAnswerForAConversationClosedMeanwhileIsNotShown) {
  ActionsHarness h;
  ready(h);
  server.reply_with(Reply::held(200, answer("Late answer")));
  auto late = std::async(std::launch::async, [&h] {
    return h.invoke("send_cloud_quick_entry", {{"instruction", "Slow question"}, {"memory", nullptr}});
  });
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
  EXPECT_EQ(h.invoke("close_cloud_quick_entry"), "ok null");
  EXPECT_EQ(h.invoke("open_cloud_quick_entry"), "ok null");
  server.let_held_go();
  EXPECT_EQ(late.get(), "ok null");
  EXPECT_TRUE(h.payloads(app::event::kQuickEntryResult).empty());
}

}  // namespace
}  // namespace tavlo::test

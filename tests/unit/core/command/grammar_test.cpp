/*
 * Runs match_command over tables of transcripts in English and Spanish. For each row it compares
 * the command through describe(), the text the match keeps and the tag. Groups cover the main
 * tables with arguments, glued and misheard wake words, open and history forms, the "maybe" rules,
 * the Spanish "ku" rules and fold_accents. The same transcript is often checked in the other
 * language to show the tables are kept apart.
 */
#include "core/command/grammar.h"

#include <gtest/gtest.h>

namespace tavlo::core::command {
namespace {

// text and tag default to empty and absent, so a row lists only what it expects.
struct Case {
  std::string_view transcript;
  std::string_view command;  // describe() of the command; empty for plain dictation
  std::string_view text = {};
  std::optional<std::string_view> tag = std::nullopt;
};

void check(const Case& c, bool spanish) {
  const auto m = match_command(c.transcript, spanish);
  if (c.command.empty()) {
    // The streamed message is evaluated only when the expectation fails, which means m matched, so
    // dereferencing it there is valid.
    EXPECT_FALSE(m) << "'" << c.transcript << "' matched " << describe(m->command);
    return;
  }
  // ASSERT stops this row before the dereferences below.
  ASSERT_TRUE(m) << "'" << c.transcript << "' did not match";
  EXPECT_EQ(describe(m->command), c.command) << c.transcript;
  EXPECT_EQ(m->text, c.text) << c.transcript;
  EXPECT_EQ(m->tag, c.tag) << c.transcript;
}

TEST(MatchCommand, EnglishTablesAndArguments) {
  // Text before the wake word becomes the match text with its punctuation. Text after an argument
  // phrase becomes the text, and a "kobu tag" suffix becomes a lower-cased tag without trailing
  // punctuation. A bare wake word, a tag with no letters, or a phrase missing its level gives no
  // command.
  const Case cases[] = {
      {"Buy milk, kobu enter", "PressEnter", "Buy milk,"},
      {"kobu and her", "PressEnter"},
      {"Kobu new task buy milk", "AddTask", "buy milk"},
      {"kobu new task buy milk kobu tag groceries", "AddTask", "buy milk", "groceries"},
      {"Kobe, new task: call Ana kobu tag Work.", "AddTask", "call Ana", "work"},
      {"kobu new task kobu tag Home", "AddTask", "", "home"},
      {"kobu copy", "Copy"},
      {"kobu copy this line", "Copy", "this line"},
      {"kobu translate good morning", "Transform(translate_es)", "good morning"},
      {"kobu translate", "Transform(translate_es)"},
      {"kobu a new reminder dentist at noon", "AddReminder", "dentist at noon"},
      {"kobu email to Ana", "BlankEmailTo", "Ana"},
      {"kobu email", "BlankEmail"},
      {"kobu ebayle", "BlankEmail"},
      {"kobu whatsapp", "BlankWhatsapp"},
      {"kobu whats app", "BlankWhatsapp"},
      {"kobu whats up to Ana", "BlankWhatsappTo", "Ana"},
      {"kobu show my lease", "ShowDocument", "lease"},
      {"kobu fill out the NDA form", "FillOutTemplate", "NDA form"},
      {"kobu search drive", "SearchDrive"},
      {"kobu search drive budget 2024", "SearchDrive", "budget 2024"},
      {"kobu search google weather", "SearchGoogle", "weather"},
      {"kobu reply", "Transform(email)"},
      {"kobu lyft", "Transform(bullets)"},
      {"So that was it kobu breathe", "Transform(shorten)", "So that was it"},
      {"kobu snip it", "AddToSnippets"},
      {"kobu stop recording", "StartRecording"},
      {"kobu cloud rewrite this politely", "CloudInstruction(rewrite this politely)"},
      {"kobu crowd", "CloudInstruction()"},
      {"kobu clean up high", "SetCleanup(high)"},
      {"Some text kobu transcription Raw.", "SetTranscription(raw)", "Some text"},
      {"kobu cleanup", ""},
      {"kobu clip", "ClipTag"},
      {"notes so far kobu clip work", "ClipTag(work)", "notes so far"},
      {"meeting notes kobu tag Work!", "Tag(work)", "meeting notes"},
      {"kobu tag !!", ""},
      {"kobu", ""},
      {"", ""},
      {"just some dictation", ""},
  };
  for (const Case& c : cases) check(c, false);
}

TEST(MatchCommand, WakeWordGluedAndMisheard) {
  // The wake word may be glued to the next word, and an extra s or t is accepted but c is not.
  // Commas and periods around it are ignored.
  const Case cases[] = {
      {"Kobutasks", "PullUp(Tasks)"},
      {"KOBUnotes", "PullUp(Notes)"},
      {"kobus tasks", "PullUp(Tasks)"},
      {"kobut undo", "Undo"},
      {"kobuc tasks", ""},
      {"KOBU, tasks.", "PullUp(Tasks)"},
      {"kb undo", "Undo"},
      {"Kobo, paste.", "Paste"},
      {"vobu copy", "Copy"},
      {"kobee history", "PullUp(History)"},
      {"ke ke copy", "Copy"},
      {"ku ku enter", "PressEnter"},
      {"be ke enter", "PressEnter"},
      {"meet ke undo", "Undo"},
      {"ke and ke undo", "Undo"},
      {"ke mean notes", "PullUp(Notes)"},
      {"ke and my new note", "AddNote"},
      {"ke enter", "PressEnter"},
      {"abu paste", "Paste"},
      {"kobi list", "Transform(bullets)"},
      {"kobu y enter", "PressEnter"},
      // The wake word must come before the command words.
      {"enter kobu", ""},
  };
  for (const Case& c : cases) check(c, false);
  // The English two-word forms are not read in Spanish.
  check({"be ke intro", ""}, true);
  check({"ke intro", ""}, true);
}

TEST(MatchCommand, OpenApplicationAndHistory) {
  const Case cases[] = {
      {"kobu open Google Chrome.", "OpenApp(Google Chrome)"},
      {"notes kobu open Visual Studio Code!!", "OpenApp(Visual Studio Code)", "notes"},
      {"kobu open tasks", "PullUp(Tasks)"},
      {"kobu open history", "PullUp(History)"},
      {"kobu open tag", ""},
      {"kobu open", ""},
      {"kobu open ...", ""},
      {"kobu open a b c d", "OpenApp(a b c d)"},
      {"kobu open a b c d e", ""},
      // Only the last "kobu open" is considered.
      {"kobu open Slack kobu open a b c d e", ""},
      {"kobu open a b c d e kobu open Slack", "OpenApp(Slack)", "kobu open a b c d e"},
      {"kobu open tag work", "PullUp(History(work))"},
      {"draft kobu open history Budget.", "PullUp(HistorySearch(budget))", "draft"},
  };
  for (const Case& c : cases) check(c, false);
}

TEST(MatchCommand, MaybeRules) {
  // "maybe" works as the wake word only when a table phrase follows; ordinary sentences that start
  // with it stay dictation, and Spanish ignores it.
  const Case cases[] = {
      {"maybe open tasks", "PullUp(Tasks)"},
      {"Maybe snippets", "AddToSnippets"},
      {"maybe I will go", ""},
      {"maybe tasks are done", ""},
      {"maybe new task call mom", "AddTask", "call mom"},
      {"maybe new task call mom kobu tag family", "AddTask", "call mom", "family"},
      {"maybe a new reminder dentist", "AddReminder", "dentist"},
      {"maybe a dentist", ""},
      {"maybe whatsapp", "BlankWhatsapp"},
      {"maybe whats up", "BlankWhatsapp"},
      {"maybe email", "BlankEmail"},
      {"maybe email to Ana", "BlankEmailTo", "Ana"},
      {"maybe cloud explain this", "CloudInstruction(explain this)"},
      {"maybe clean up medium", "SetCleanup(medium)"},
      {"may ke tasks", "PullUp(Tasks)"},
  };
  for (const Case& c : cases) check(c, false);
  check({"maybe open tasks", ""}, true);
}

TEST(MatchCommand, SpanishTablesAccentedAndUnaccented) {
  // Accented and unaccented spellings both match. The text keeps what follows the phrase, so "mi"
  // is part of the phrase while "el" stays in the text. Tags are lower-cased.
  const Case cases[] = {
      {"kobu muéstrame mi contrato", "ShowDocument", "contrato"},
      {"kobu muestrame mi contrato", "ShowDocument", "contrato"},
      {"Kobu, enséñame el CV", "ShowDocument", "el CV"},
      {"Kobu Dicionário", "AddToDictionary"},
      {"kobu diccionario", "AddToDictionary"},
      {"Listo, kobu intro", "PressEnter", "Listo,"},
      {"kobu de sas", "Undo"},
      {"kobu detén grabación", "StartRecording"},
      {"kobu tarias", "PullUp(Tasks)"},
      {"ku kulista", "Transform(bullets)"},
      {"kobu traduce", "Transform(translate_en)"},
      {"kobu traduce hola mundo", "Transform(translate_en)", "hola mundo"},
      {"kobu nuevo recordatorio llamar a Ana kobu etiqueta Casa", "AddReminder", "llamar a Ana", "casa"},
      {"kobu no vas a recordar pagar", "AddReminder", "pagar"},
      {"kobu correo", "BlankEmail"},
      {"kobu correos", "BlankEmail"},
      {"kobu co reo", "BlankEmail"},
      {"kobu co leo", "BlankEmail"},
      {"kobu correo para Ana", "BlankEmailTo", "Ana"},
      {"kobu correo hola equipo", "BlankEmail", "hola equipo"},
      {"kobu que tal para Ana", "BlankWhatsappTo", "Ana"},
      {"kobu whatsapp", "BlankWhatsapp"},
      {"kobu responde", "Transform(email)"},
      {"kobu responder", "Transform(email)"},
      {"kobu busca archivo", "SearchDrive"},
      {"kobu busca en internet recetas", "SearchGoogle", "recetas"},
      {"kobu abre Safari", "OpenApp(Safari)"},
      {"kobu abre historial", "PullUp(History)"},
      {"kobu abrir etiqueta Trabajo", "PullUp(History(trabajo))"},
      {"kobu abre historial presupuesto", "PullUp(HistorySearch(presupuesto))"},
      {"kobu recorte", "ClipTag"},
      {"apuntes kobu recorte Trabajo", "ClipTag(trabajo)", "apuntes"},
      {"kobu limpieza alta", "SetCleanup(alta)"},
      {"kobu limpia es la alta", "SetCleanup(alta)"},
      {"kobu transcripción básica", "SetTranscription(básica)"},
      {"kobu nube resume esto", "CloudInstruction(resume esto)"},
      {"notas kobu etiqueta Trabajo", "Tag(trabajo)", "notas"},
      {"Kobunotas", "PullUp(Notes)"},
  };
  for (const Case& c : cases) check(c, true);
  // The same words in English are not commands.
  check({"kobu muéstrame mi contrato", ""}, false);
  check({"kobu intro", ""}, false);
}

TEST(MatchCommand, SpanishKuRules) {
  // These rows pin which lead-ins and follow-ups the Spanish "ku" form accepts; "ku pega" on its
  // own is refused while "ni ku pega" matches.
  const Case cases[] = {
      {"ni ku pega", "Paste"},
      {"ku deshacer", "Undo"},
      {"y ku nuevo recordatorio comprar pan", "AddReminder", "comprar pan"},
      {"ku novo recordatorio comprar pan", "AddReminder", "comprar pan"},
      {"ku limpieza media", "SetCleanup(media)"},
      {"ku kugraba", "StartRecording"},
      {"ku historial", "PullUp(History)"},
      {"ku", ""},
      {"ku pega", ""},
  };
  for (const Case& c : cases) check(c, true);
  check({"ku deshacer", ""}, false);
}

// Only the lower-case á é í ó ú ñ are folded; upper-case letters, ü, à and ç pass through
// unchanged.
TEST(FoldAccents, OnlyTheSpanishLowerCaseAccents) {
  EXPECT_EQ(fold_accents("áéíóúñ"), "aeioun");
  EXPECT_EQ(fold_accents("ÁÑüàç x"), "ÁÑüàç x");
}

}  // namespace
}  // namespace tavlo::core::command

/*
 * Holds the voice-command grammar's phrase tables and word lists as data and hands them out by
 * language. Each table accessor builds its rows through table(), which splits every
 * space-separated phrase into a word vector paired with its command, keeping groups and phrases in
 * the order written. The vectors are function-local statics, built on the first call and returned
 * by reference for the rest of the program. Single-word lists are constexpr arrays exposed as
 * spans, so nothing here is copied or changed after construction.
 */
#include "core/command/grammar_tables.h"

#include <initializer_list>

namespace tavlo::core::command {

namespace {

// One command with every phrase that should produce it; the views refer to string literals, so
// they stay valid while table() reads them.
struct Group {
  Command command;
  std::initializer_list<std::string_view> phrases;
};

// Emits one row per phrase, group after group, so a command with five phrases yields five
// consecutive rows. Example: "kobu open tasks" becomes the words {"kobu", "open", "tasks"}. Words
// are split on single spaces only: two spaces in a row would put an empty word in the row, while a
// trailing space adds nothing because the remainder is then empty and the loop stops.
std::vector<CommandPhrase> table(std::initializer_list<Group> groups) {
  std::vector<CommandPhrase> rows;
  for (const Group& g : groups) {
    for (std::string_view phrase : g.phrases) {
      // The row starts with no words and a copy of the group's command, so all rows of one group
      // carry equal commands.
      CommandPhrase row{{}, g.command};
      while (!phrase.empty()) {
        const std::size_t space = phrase.find(' ');
        row.words.emplace_back(phrase.substr(0, space));
        // With no space left the last word was just taken whole, and the empty view ends the loop.
        phrase = space == std::string_view::npos ? std::string_view() : phrase.substr(space + 1);
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

using K = TransformKind;
// Pull-up commands built once and reused by the English, Spanish and after-"maybe" tables.
const PullUp kTasks{target::Tasks{}};
const PullUp kReminders{target::Reminders{}};
const PullUp kNotes{target::Notes{}};
const PullUp kHistory{target::History{}};

// One-word forms the matcher reads as the wake word; unlike the phrases they are never split.
constexpr std::string_view kMisheardWake[] = {
    "kb",    "kobo",  "gobu",  "kowu",  "koru",  "kobe",  "koby",  "vobu",
    "koboy", "kobby", "kobie", "kobei", "kobey", "kobir", "kobee",
};

// Per-language word lists; the accessors at the end of the file pick the English or the Spanish
// array.
constexpr std::string_view kOpenEn[] = {"open"};
constexpr std::string_view kOpenEs[] = {"abre", "abrir"};
constexpr std::string_view kTagEn[] = {"tag"};
constexpr std::string_view kTagEs[] = {"etiqueta", "tiqueta"};
constexpr std::string_view kClipEn[] = {"clip"};
constexpr std::string_view kClipEs[] = {"recorte", "rrecorte"};
constexpr std::string_view kReplyEn[] = {"reply"};
constexpr std::string_view kReplyEs[] = {"responde", "responder"};
// One list for both languages, which is why cloud_words() takes no language flag.
constexpr std::string_view kCloud[] = {"loud",  "nube",  "nuve",  "lube", "cloud",
                                       "crowd", "clout", "kloud", "nubes"};
constexpr std::string_view kEmailEn[] = {"email", "ebayle"};
constexpr std::string_view kEmailEs[] = {"correo", "korreo", "koreo", "korreos", "correos", "coreo"};
// Unlike every other list here, each entry is two words joined by one space.
constexpr std::string_view kSplitCorreo[] = {"cor reo", "co reo", "co leo", "ko reo", "co rreo", "co reos"};

}  // namespace

// Both statics are declared before the return, so the first call builds the English and the
// Spanish table whatever it asks for; C++ makes that first initialisation thread-safe, and later
// calls only choose a reference. A command takes as many rows as it has heard forms, e.g. Paste
// has five English rows and ten Spanish ones.
const std::vector<CommandPhrase>& exact_table(bool spanish) {
  static const std::vector<CommandPhrase> english = table({
      {PressEnter{}, {"kobu enter", "kobu and her", "kobu enters"}},
      {Undo{}, {"kobu undo"}},
      {Paste{}, {"kobu paste", "kobu paced", "kobu redo", "kobu redu", "kobu ritu"}},
      {Copy{}, {"kobu copy"}},
      {Transform{K::Bullets}, {"kobu list", "kobu lyft"}},
      {Transform{K::Shorten}, {"kobu summary", "kobu read", "kobu reed", "kobu breathe"}},
      {Transform{K::Actions}, {"kobu actions"}},
      {Transform{K::TranslateEs}, {"kobu translate"}},
      {kTasks, {"kobu open tasks", "kobu tasks", "kobu techs"}},
      {kReminders, {"kobu open reminders", "kobu reminders"}},
      {kNotes, {"kobu notes", "kobu knows", "kobu note", "kobu open notes"}},
      {kHistory, {"kobu open history", "kobu history"}},
      {AddToDictionary{}, {"kobu dictionary"}},
      {AddToSnippets{},
       {"kobu snippet", "kobu snippets", "kobu snip it", "kobu snibbit", "kobu stimpits"}},
      {AddNote{}, {"kobu new note", "kobu you note", "kobu do you note", "kobu newnote"}},
      {StartRecording{}, {"kobu start recording", "kobu stop recording"}},
  });
  static const std::vector<CommandPhrase> spanish_rows = table({
      {PressEnter{}, {"kobu intro", "kobu indro", "kobu ndro"}},
      {Undo{},
       {"kobu deshacer", "kobu deshaz", "kobu desas", "kobu de sas", "kobu desacerte",
        "kobu deshacere"}},
      {Paste{},
       {"kobu pega", "kobu pegar", "kobu vega", "kobu bega", "kobu begger", "kobu bigga",
        "kobu bera", "kobu bella", "kobu rehacer", "kobu rehaz"}},
      {Copy{}, {"kobu copia", "kobu copiar", "kobu cobia"}},
      {Transform{K::Bullets}, {"kobu lista", "ku kulista"}},
      {Transform{K::Shorten}, {"kobu resumen", "kobu resomen", "kobu lee", "kobu leer"}},
      {Transform{K::Actions}, {"kobu acciones"}},
      {Transform{K::TranslateEn}, {"kobu traduce", "kobu trabuse"}},
      {kTasks,
       {"kobu abre tareas", "kobu abrir tareas", "kobu abra tareas", "kobu tareas",
        "kobu tarias"}},
      {kReminders,
       {"kobu abre recordatorios", "kobu abrir recordatorios", "kobu abra recordatorios",
        "kobu aure recordatorios", "kobu recordatorios", "kobu abre recordatorio"}},
      {kNotes, {"kobu notas", "kobu abre notas", "kobu abrir notas", "kobu abra notas"}},
      {kHistory,
       {"kobu abre historial", "kobu abrir historial", "kobu abra historial",
        "kobu aura historial", "kobu historial", "kobu ahora historial", "kobu esturiel"}},
      {AddToDictionary{},
       {"kobu diccionario", "kobu dixionario", "kobu dictionario", "kobu dicionario",
        "kobu dictionary"}},
      {AddToSnippets{}, {"kobu fragmento"}},
      {AddNote{}, {"kobu nueva nota", "kobu nuevanota"}},
      {StartRecording{},
       {"kobu graba", "kobu grawa", "kobu deten grabacion", "kobu deten grabaciones",
        "kobu dete en grabacion", "kobu te ten grabacion", "kobu desde en grabacion"}},
  });
  return spanish ? spanish_rows : english;
}

// Within a command the longer phrase is listed before the shorter one it begins with, e.g. "kobu
// fill out my" (four words) before "kobu fill out" (three), and "kobu email to" before "kobu
// email". The Spanish table lists BlankEmailTo in two groups, one before and one after BlankEmail;
// no phrase of the later group begins with a BlankEmail phrase, so the ordering rule still holds.
const std::vector<CommandPhrase>& argument_table(bool spanish) {
  static const std::vector<CommandPhrase> english = table({
      {Copy{}, {"kobu copy"}},
      {AddTask{}, {"kobu new task"}},
      {AddReminder{},
       {"kobu new reminder", "kobu new reminders", "kobu add reminder", "kobu set reminder",
        "kobu you reminder", "kobu a new reminder"}},
      {Transform{K::TranslateEs}, {"kobu translate"}},
      {BlankEmailTo{}, {"kobu email to"}},
      {BlankEmail{}, {"kobu email", "kobu ebayle"}},
      {BlankWhatsappTo{}, {"kobu whatsapp to"}},
      {BlankWhatsapp{}, {"kobu whatsapp"}},
      {ShowDocument{}, {"kobu show my", "kobu show the", "kobu show", "kobu sho"}},
      {FillOutTemplate{}, {"kobu fill out my", "kobu fill out the", "kobu fill out"}},
      {SearchDrive{}, {"kobu search drive"}},
      {SearchGoogle{}, {"kobu search google"}},
  });
  static const std::vector<CommandPhrase> spanish_rows = table({
      {Copy{}, {"kobu copia", "kobu copiar", "kobu cobia", "kobu kopia"}},
      {AddTask{}, {"kobu nueva tarea"}},
      {AddReminder{},
       {"kobu nuevo recordatorio", "kobu no recordatorio", "kobu novo recordatorio",
        "kobu no vas a recordar"}},
      {BlankEmailTo{}, {"kobu correo para", "kobu correo a"}},
      {BlankEmail{},
       {"kobu correo", "kobu korreo", "kobu koreo", "kobu korreos", "kobu correos",
        "kobu co reo", "kobu ko reo", "kobu co rreo", "kobu cor reo", "kobu co reos",
        "kobu coreo", "kobu co leo"}},
      {BlankEmailTo{}, {"kobu korreba", "kobu correba", "kobu corrio a"}},
      {Transform{K::TranslateEn}, {"kobu traduce", "kobu trabuse"}},
      {BlankWhatsappTo{}, {"kobu whatsapp para", "kobu whatsapp a"}},
      {BlankWhatsapp{}, {"kobu whatsapp"}},
      {ShowDocument{}, {"kobu muestrame mi", "kobu muestrame", "kobu ensename mi", "kobu ensename"}},
      {FillOutTemplate{}, {"kobu rellena mi", "kobu rellena", "kobu completa mi", "kobu completa"}},
      {SearchDrive{},
       {"kobu busca archivo", "kobu buscar archivo", "kobu busca chivo", "kobu buscar chivo",
        "kobu buscas archivo", "kobu busca chihu", "kobu buscar chihu", "kobu buscas chihu",
        "kobu buscarcio", "kobu bus cartillo"}},
      {SearchGoogle{},
       {"kobu busca en internet", "kobu buscar en internet", "kobu busca internet",
        "kobu buscar internet", "kobu buscas en internet", "kobu buscas internet"}},
  });
  return spanish ? spanish_rows : english;
}

// No wake word and no language flag: each row starts with the command word itself, e.g. "open
// tasks" becomes {"open", "tasks"}.
const std::vector<CommandPhrase>& after_maybe_exact_table() {
  static const std::vector<CommandPhrase> rows = table({
      {kTasks, {"open tasks", "tasks"}},
      {kReminders, {"open reminders", "reminders"}},
      {kNotes, {"notes", "open notes"}},
      {kHistory, {"open history", "history"}},
      {AddNote{}, {"new note"}},
      {StartRecording{}, {"start recording", "stop recording"}},
      {AddToDictionary{}, {"dictionary"}},
      {AddToSnippets{}, {"snippet", "snippets"}},
  });
  return rows;
}

// "email to" precedes "email" and "whatsapp to" precedes "whatsapp", the same longer-first order
// as argument_table.
const std::vector<CommandPhrase>& after_maybe_argument_table() {
  static const std::vector<CommandPhrase> rows = table({
      {AddTask{}, {"new task"}},
      {AddReminder{}, {"new reminder", "add reminder", "set reminder"}},
      {BlankEmailTo{}, {"email to"}},
      {BlankEmail{}, {"email"}},
      {BlankWhatsappTo{}, {"whatsapp to"}},
      {BlankWhatsapp{}, {"whatsapp"}},
  });
  return rows;
}

// Each row carries only the switch words; the value word that follows is left for the matcher.
// Because table() splits on spaces, "kobu clean up" (three words) and "kobu cleanup" (two) give
// different word vectors, so each needs its own row.
const std::vector<CommandPhrase>& mode_switch_table(bool spanish) {
  static const std::vector<CommandPhrase> english = table({
      {SetCleanup{}, {"kobu clean up"}},
      {SetTranscription{}, {"kobu transcription"}},
      {SetCleanup{}, {"kobu cleanup"}},
  });
  static const std::vector<CommandPhrase> spanish_rows = table({
      {SetTranscription{}, {"kobu transcripcion", "kobu transcription"}},
      {SetCleanup{},
       {"kobu limpieza", "kobu limpia", "kobu mi pieza", "kobu me empieza", "kobu empieza",
        "kobu ni empieza", "kobu dimpieza", "kobu impieza", "kobu limpia es la"}},
  });
  return spanish ? spanish_rows : english;
}

using Words = std::span<const std::string_view>;

std::span<const std::string_view> misheard_wake_forms() { return kMisheardWake; }
// Words wraps each arm because kOpenEn and kOpenEs are arrays of different lengths (one and two
// entries) and the conditional operator needs one common type; the spans view static arrays and
// stay valid for the whole program.
std::span<const std::string_view> open_words(bool spanish) {
  return spanish ? Words(kOpenEs) : Words(kOpenEn);
}
std::span<const std::string_view> tag_words(bool spanish) {
  return spanish ? Words(kTagEs) : Words(kTagEn);
}
std::span<const std::string_view> clip_words(bool spanish) {
  return spanish ? Words(kClipEs) : Words(kClipEn);
}
std::span<const std::string_view> reply_words(bool spanish) {
  return spanish ? Words(kReplyEs) : Words(kReplyEn);
}
// Returns a view of a string literal, valid for the whole program.
std::string_view history_word(bool spanish) { return spanish ? "historial" : "history"; }
std::span<const std::string_view> cloud_words() { return kCloud; }
std::span<const std::string_view> email_words(bool spanish) {
  return spanish ? Words(kEmailEs) : Words(kEmailEn);
}
std::span<const std::string_view> split_correo_forms() { return kSplitCorreo; }

}  // namespace tavlo::core::command

// Command calls the type check must refuse, each marked with the error it gives on its line;
// the unmarked calls are right and must pass. cmake/check_type_errors.cmake compiles this file
// alone (it is outside the front end's own type check) and holds tsc to the marks.
import { callCommand } from "../../src/shared/commands/invoke";

void callCommand("get_settings");
void callCommand("set_task_due", { id: 1, dueTs: null });
void callCommand("restart_app", { languageOverride: "spanish" });

void callCommand("get_setings"); // error TS2345: no such command
void callCommand("set_task_dew", { id: 1, dueTs: null }); // error TS2554: no such command, with arguments
void callCommand("set_task_due", { id: 1, dueTs: null, due: 2 }); // error TS2353: a key the table does not declare
void callCommand("set_task_due", { id: 1 }); // error TS2345: a declared key left out
void callCommand("set_task_done", { id: 1, done: null }); // error TS2322: null for a required key
void callCommand("restart_app", { languageOverride: "german" }); // error TS2322: a name the enumeration lacks
void callCommand("get_tasks", {}); // error TS2554: an argument object for a command without keys
void callCommand("add_task"); // error TS2554: no argument object for a command with keys

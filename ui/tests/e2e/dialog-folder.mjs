// The core's file dialogs answered from a folder (the test build reads TAVLO_TEST_DIALOG_FOLDER):
// each answer a path, or "" for a cancel, taken in order; each dialog asked for is written down.
import { appendFileSync, existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export function dialogFolder() {
  const dir = mkdtempSync(join(tmpdir(), "tavlo-dialogs-"));
  return {
    dir,
    env: { TAVLO_TEST_DIALOG_FOLDER: dir },
    answer(...paths) {
      appendFileSync(join(dir, "answers"), paths.map((p) => `${p}\n`).join(""));
    },
    requests() {
      const file = join(dir, "requests.jsonl");
      return existsSync(file) ? readFileSync(file, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : [];
    },
  };
}

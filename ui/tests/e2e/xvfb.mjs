// A private X server for a browser suite; its display number comes back on a pipe once it
// accepts clients.
import { spawn } from "node:child_process";

export async function startXvfb() {
  // No auto-repeat (-r), as on the X11 tests' server: on a busy machine xdotool's release of a
  // key may come later than the repeat delay, and the server repeats it: the text or the typed
  // command gains a letter the test never typed.
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-r"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    child.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    child.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return { display, stop: () => child.kill("SIGTERM") };
}

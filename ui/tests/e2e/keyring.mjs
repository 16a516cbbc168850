// A session bus of our own with an unlocked keyring daemon on it, so the application under
// test keeps its data key in a real Secret Service that outlives its restarts.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, chmodSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { sleep } from "./waiting.mjs";

export async function startKeyring() {
  const root = mkdtempSync(join(tmpdir(), "tavlo-keyring-"));
  for (const d of ["data", "config", "cache", "run"]) mkdirSync(join(root, d));
  chmodSync(join(root, "run"), 0o700);
  const env = {
    PATH: "/usr/bin:/bin",
    HOME: root,
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_CACHE_HOME: join(root, "cache"),
    XDG_RUNTIME_DIR: join(root, "run"),
  };
  // The bus starts services on demand (the accessibility bus launcher, for one), and they
  // outlive it unless they are ended with it: the bus leads a process group of its own, which
  // stop() ends whole. None of them gets this process's output, which a test runner waits on
  // until every holder has closed it.
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
    env,
    stdio: ["ignore", "pipe", "ignore"],
    detached: true,
  });
  const address = await new Promise((resolve, reject) => {
    let out = "";
    bus.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n")[0];
      if (out.includes("\n")) resolve(line.trim());
    });
    bus.on("exit", () => reject(new Error("dbus-daemon ended")));
  });
  const busEnv = { ...env, DBUS_SESSION_BUS_ADDRESS: address };
  const daemon = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: busEnv,
    stdio: ["pipe", "ignore", "ignore"],
  });
  daemon.stdin.end("tavlo-test-password");
  for (let i = 0; ; i++) {
    const owned = execFileSync(
      "gdbus",
      ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
        "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"],
      { env: busEnv, encoding: "utf8" },
    );
    if (owned.includes("true")) break;
    if (i > 400) throw new Error("the keyring daemon did not take the Secret Service name");
    await sleep(50);
  }
  return {
    address,
    stop() {
      daemon.kill("SIGTERM");
      try {
        process.kill(-bus.pid, "SIGTERM");
      } catch {
        // already gone
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}

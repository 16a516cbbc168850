// The shell's bridge for calling commands, loaded by the command layer on its first call: one
// POST to /invoke/<command> with the argument object as the body. The core answers
// {"status":"ok","value":…} or {"status":"error","error":…}; an error rejects with the core's
// value as it came (usually a text), anything the bridge refused rejects with its reason.
import { requireShellBridge } from "./global";

export async function invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  const bridge = requireShellBridge();
  const response = await fetch(`${bridge.base}/invoke/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: {
      "Content-Type": "application/json",
      "X-Tavlo-Token": bridge.token,
      "X-Tavlo-Window": bridge.label,
    },
    body: JSON.stringify(args ?? {}),
  });
  let reply: unknown;
  try {
    reply = await response.json();
  } catch {
    throw `command ${command} failed: the bridge answered ${response.status} without a reply`;
  }
  if (reply && typeof reply === "object" && "status" in reply) {
    const r = reply as { status: unknown; value?: unknown; error?: unknown };
    if (r.status === "ok") return r.value ?? null;
    if (r.status === "error") throw r.error;
  }
  throw `command ${command} failed: unreadable reply from the bridge`;
}

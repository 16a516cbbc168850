// The permission status as the hub uses it: a reply of another shape counts as both off.
import type { PermissionStatus } from "../shared";

export function asPermissions(reply: unknown): PermissionStatus {
  const r = (reply && typeof reply === "object" ? reply : {}) as Partial<PermissionStatus>;
  return { accessibility: r.accessibility === true, microphone: r.microphone === true };
}

// A reply or an event payload of the core read as a record of fields only when it is one (not
// null, an array or a plain value).
export const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

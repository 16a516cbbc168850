// Who an e-mail or WhatsApp card goes to: what the user typed in its To field, resolved against
// the contacts by name. Names are compared folded (trimmed, lower case, the Spanish accents
// dropped), so "jose" finds "José".
import type { Contact } from "../shared";

const FOLDS: Record<string, string> = {
  à: "a", á: "a", â: "a", ä: "a",
  è: "e", é: "e", ê: "e", ë: "e",
  ì: "i", í: "i", î: "i", ï: "i",
  ò: "o", ó: "o", ô: "o", ö: "o",
  ù: "u", ú: "u", û: "u", ü: "u",
  ñ: "n",
};

export function foldName(text: string): string {
  return [...text.trim().toLowerCase()].map((c) => FOLDS[c] ?? c).join("");
}

// The contact whose folded name is the part, else the first whose folded name starts with it.
export function findContact(contacts: readonly Contact[], part: string, field: "email" | "phone"): Contact | null {
  const wanted = foldName(part);
  const usable = contacts.filter((c) => typeof c[field] === "string" && (c[field] as string).length > 0);
  return (
    usable.find((c) => foldName(c.name) === wanted) ?? usable.find((c) => foldName(c.name).startsWith(wanted)) ?? null
  );
}

export interface EmailRecipients {
  // The text sent as the recipients: each part's contact address or the part as typed.
  text: string;
  // The contacts names resolved to, in the order typed.
  resolved: Contact[];
}

export function emailRecipients(to: string, contacts: readonly Contact[]): EmailRecipients {
  const parts = to
    .split(",")
    .map((p) => p.trim())
    .filter((p) => p.length > 0);
  const resolved: Contact[] = [];
  const sent = parts.map((part) => {
    if (part.includes("@")) return part;
    const found = findContact(contacts, part, "email");
    if (!found) return part;
    resolved.push(found);
    return found.email as string;
  });
  return { text: sent.join(", "), resolved };
}

export interface WhatsappRecipient {
  number: string;
  contact: Contact | null;
}

// A To text of digits, "+", "-", blanks and parentheses (or nothing) is a number as typed;
// anything else is a name looked up among the contacts with a phone.
export function whatsappRecipient(to: string, contacts: readonly Contact[]): WhatsappRecipient {
  const trimmed = to.trim();
  if (/^[0-9+\-\s()]*$/.test(trimmed)) return { number: to, contact: null };
  const found = findContact(contacts, trimmed, "phone");
  return found ? { number: found.phone as string, contact: found } : { number: to, contact: null };
}

export const hasDigit = (text: string): boolean => /[0-9]/.test(text);

// The string table of both languages. The English table fixes the shape; the Spanish one must
// have the same sections and keys, and each text with parameters the same parameter list,
// which the type check below enforces at build time (a test checks the same at run time).
import { en } from "./en";
import { es } from "./es";
import type { Language } from "../commands/types";

export type StringTable = typeof en;

type Shape<T> = {
  [S in keyof T]: {
    [K in keyof T[S]]: T[S][K] extends (...args: infer P) => string ? { params: P } : T[S][K];
  };
};
type Equal<A, B> = (<X>() => X extends A ? 1 : 2) extends <X>() => X extends B ? 1 : 2 ? true : false;
const sameShape: Equal<Shape<typeof en>, Shape<typeof es>> = true;
void sameShape;

export const STRINGS: Readonly<Record<Language, StringTable>> = Object.freeze({ english: en, spanish: es });

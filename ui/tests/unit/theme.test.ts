// The hub's CSS variables: accents, themes and the tokens that point at them.
import { beforeEach, describe, expect, it } from "vitest";
import { ACCENTS, applyAccent, resolveAccent } from "../../src/shared/theme/accent";
import { BACKGROUNDS, applyBackgroundMode } from "../../src/shared/theme/background";
import { hubTokens } from "../../src/shared/theme/hubTokens";

const root = document.documentElement;
const v = (name: string) => root.style.getPropertyValue(name);

beforeEach(() => root.removeAttribute("style"));

describe("the theme", () => {
  it("sets the seven accent variables, magenta for an unknown name", () => {
    applyAccent("sage");
    expect(v("--tavlo-accent")).toBe("#8FC97A");
    expect(v("--tavlo-accent-soft")).toBe("rgba(143,201,122,0.16)");
    expect(v("--tavlo-accent-deep-text")).toBe("#3F7A32");
    applyAccent("violet");
    expect(v("--tavlo-accent")).toBe(ACCENTS.magenta.base);
    expect(v("--tavlo-accent-glow")).toBe("rgba(244,95,168,0.45)");
    expect(resolveAccent("toString")).toBe(ACCENTS.magenta);
    expect(Object.keys(ACCENTS)).toEqual(["magenta", "cobalt", "teal", "coral", "amber", "sage"]);
  });

  it("sets the 47 theme variables and the color-scheme, dark for an unknown mode", () => {
    expect(Object.keys(BACKGROUNDS.light)).toEqual(Object.keys(BACKGROUNDS.dark));
    expect(Object.keys(BACKGROUNDS.dark)).toHaveLength(47);
    applyBackgroundMode("sepia");
    expect(v("--tavlo-page-bg")).toBe("#1E1E1E");
    expect(v("color-scheme")).toBe("dark");
    expect(v("--tavlo-card-bg-subtle")).toBe("#262626");
    expect(v("--tavlo-cta-text")).toBe("var(--tavlo-accent-bright)");
    applyBackgroundMode("light");
    expect(v("--tavlo-page-bg")).toBe("#FFFFFF");
    expect(v("--tavlo-cta-text")).toBe("var(--tavlo-accent-deep-text)");
    expect(v("--tavlo-banner-from")).toBe("#1C1C1E");
    expect(v("color-scheme")).toBe("light");
    expect(root.style.length).toBe(48);
  });

  it("names every hub token after its variable, with the two fixed exceptions", () => {
    expect(hubTokens.pageBg).toBe("var(--tavlo-page-bg)");
    expect(hubTokens.accentSoftBorder).toBe("var(--tavlo-accent-soft-border)");
    expect(hubTokens.accentDeep).toBe("var(--tavlo-accent)");
    expect(hubTokens.onAccent).toBe("#1D1D1F");
    expect(Object.keys(hubTokens)).toHaveLength(55);
  });
});

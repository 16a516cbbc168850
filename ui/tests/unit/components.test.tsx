// The providers and the two foundation roots against a fake core.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { LanguageProvider, useLanguage, useStrings } from "../../src/shared/language";
import { Icon } from "../../src/shared/icons";
import { DEFAULT_SETTINGS } from "../../src/shared/commands/defaults";
import { HubRoot } from "../../src/hub/HubRoot";
import { installBridge, removeBridge } from "./fakeBridge";

afterEach(() => {
  cleanup();
  removeBridge();
  document.documentElement.removeAttribute("style");
});

function Probe() {
  const strings = useStrings();
  return <p data-language={useLanguage()}>{strings.sidebar.home}</p>;
}

describe("the providers", () => {
  it("switch to the language the core answers", async () => {
    const calls = installBridge((c) => ({ status: "ok", value: c.command === "get_language" ? "spanish" : null }));
    render(
      <LanguageProvider>
        <Probe />
      </LanguageProvider>,
    );
    expect(await screen.findByText("Inicio")).toHaveProperty("dataset.language", "spanish");
    expect(calls.filter((c) => c.command === "get_language")).toHaveLength(1);
  });

  it("stay English outside the shell", async () => {
    render(
      <LanguageProvider>
        <Probe />
      </LanguageProvider>,
    );
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(screen.getByText("Home")).toHaveProperty("dataset.language", "english");
  });
});

describe("the hub root", () => {
  it("applies the accent and theme of the settings the core answers", async () => {
    installBridge((c) => ({
      status: "ok",
      value:
        c.command === "get_settings"
          ? { ...DEFAULT_SETTINGS, accent_color: "sage", background_mode: "light", onboarding_completed: true }
          : null,
    }));
    render(<HubRoot />);
    expect((await screen.findByTestId("page-title")).textContent).toBe("Welcome Back");
    expect(document.documentElement.style.getPropertyValue("--tavlo-accent")).toBe("#8FC97A");
    expect(document.documentElement.style.getPropertyValue("--tavlo-page-bg")).toBe("#FFFFFF");
  });
});

describe("Icon", () => {
  it("draws the named icon at its size without growing or shrinking", () => {
    const { container } = render(<Icon name="mic" size={24} style={{ color: "red" }} />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("width")).toBe("24");
    expect(svg.getAttribute("stroke-width")).toBe("1.7");
    expect(svg.style.flexShrink).toBe("0");
    expect(svg.style.color).toBe("red");
    expect(svg.getAttribute("class")).toContain("tabler-icon-microphone");
  });
});

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { LanguageProvider, PlatformProvider } from "../shared";
import { OverlayRoot } from "./OverlayRoot";

// The overlay's window is transparent: only the pill and its cards are drawn.
const base = document.createElement("style");
base.textContent = "html, body, #root { margin: 0; background: transparent; overflow: hidden; }";
document.head.appendChild(base);

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <LanguageProvider>
        <PlatformProvider>
          <OverlayRoot />
        </PlatformProvider>
      </LanguageProvider>
    </StrictMode>,
  );
}

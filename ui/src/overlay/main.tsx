import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { LanguageProvider, PlatformProvider } from "../shared";
import { OverlayRoot } from "./OverlayRoot";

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

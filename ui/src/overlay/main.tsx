import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { LanguageProvider, PlatformProvider } from "../shared";
import { Flowbar } from "./Flowbar";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <LanguageProvider>
        <PlatformProvider>
          <Flowbar />
        </PlatformProvider>
      </LanguageProvider>
    </StrictMode>,
  );
}

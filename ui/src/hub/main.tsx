import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { LanguageProvider, PlatformProvider } from "../shared";
import { prepareHubDocument } from "../shared/hub";
import { HubRoot } from "./HubRoot";
import "./hub.css";

prepareHubDocument();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <LanguageProvider>
        <PlatformProvider>
          <HubRoot />
        </PlatformProvider>
      </LanguageProvider>
    </StrictMode>,
  );
}

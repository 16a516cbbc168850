// Two pages (index.html for the hub, overlay.html for the overlay) over one shared module.
// The shell's two bridge modules ("core" for commands, "event" for events) stay chunks of their
// own, loaded on first use; everything else both pages use (React, icons, PDF.js, the
// command layer, theme, strings) is the shared chunk. The PDF worker is its own asset.
//
// TAVLO_GENERATED_UI names the folder of the files the C++ build generates for the front end
// (events.ts); without it the test build's folder is used.
import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

const root = import.meta.dirname;
const generated = process.env.TAVLO_GENERATED_UI ?? resolve(root, "../build/test/generated/ui");

export default defineConfig({
  plugins: [react()],
  resolve: {
    alias: { "@generated": generated },
  },
  server: { port: 1420, strictPort: true },
  build: {
    // The webviews of the desktop and Debian's Chromium both run current engines; PDF.js
    // needs top-level await.
    target: "es2022",
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // PDF.js alone is most of the shared chunk.
    chunkSizeWarningLimit: 1024,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: resolve(root, "index.html"),
        overlay: resolve(root, "overlay.html"),
      },
      output: {
        entryFileNames: (chunk) => (chunk.name === "index" ? "assets/hub-[hash].js" : "assets/[name]-[hash].js"),
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith(".css")) ? "assets/hub-[hash][extname]" : "assets/[name]-[hash][extname]",
        manualChunks(id) {
          if (id.includes("/src/shared/commands/shell/")) return undefined;
          if (id.includes("/node_modules/") || id.includes("/src/shared/") || id.includes("/generated/ui/")) return "shared";
          return undefined;
        },
      },
    },
  },
});

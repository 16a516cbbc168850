import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config";

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: "jsdom",
      include: ["tests/unit/**/*.test.{ts,tsx}"],
      restoreMocks: true,
      pool: "threads",
      poolOptions: { threads: { maxThreads: 2, minThreads: 1 } },
    },
  }),
);

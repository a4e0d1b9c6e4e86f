// `make lint`: ESLint's recommended rules over the page's scripts (browser modules) and the node
// scripts of the page tests, the benchmarks and the tools.
import js from "@eslint/js";
import globals from "globals";

export default [
  js.configs.recommended,
  {
    files: ["ui/js/**/*.js"],
    languageOptions: { sourceType: "module", globals: globals.browser },
  },
  {
    files: ["**/*.mjs"],
    languageOptions: { globals: globals.node },
  },
  {
    // Page tests and the page benchmark hand functions to page.evaluate, which run in the page.
    files: ["tests/page/**/*.mjs", "bench/page-*.mjs"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];

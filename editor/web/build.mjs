// Bundles the page script (our binding code with JUCE's front-end library) into one ASCII ES module.
// Usage: node build.mjs OUTFILE
import { build } from "esbuild";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const outfile = process.argv[2];
if (!outfile) {
  console.error("usage: node build.mjs OUTFILE");
  process.exit(2);
}

await build({
  absWorkingDir: here,
  entryPoints: ["src/main.js"],
  bundle: true,
  format: "esm",
  target: "es2020",
  charset: "ascii",
  legalComments: "none",
  banner: {
    js:
      "/* Velmora editor page. Contains JUCE's JavaScript front-end library (juce_gui_extra/native/javascript),\n" +
      "   Copyright (c) Raw Material Software Limited, used under the JUCE licence or the AGPLv3. */",
  },
  outfile,
  logLevel: "warning",
});

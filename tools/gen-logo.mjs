// Draws the program's logo (ui/assets/icon_256.png and the 64-pixel ui/assets/icon.png):
// the Lucide "rss" drawing on an accent-coloured rounded square, rendered by Chromium.
//   node tools/gen-logo.mjs
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { ICONS } from "../ui/js/icons-data.js";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const svg = (size) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 24 24">` +
  `<rect x="1" y="1" width="22" height="22" rx="5" fill="#E89238"/>` +
  `<g transform="translate(4.2 4.2) scale(0.65)" fill="none" stroke="#1A1A1A" stroke-width="2.6" ` +
  `stroke-linecap="round" stroke-linejoin="round">${ICONS.rss}</g></svg>`;

const browser = await chromium.launch({ executablePath: process.env.TIDEMOOR_CHROMIUM || "/usr/bin/chromium" });
try {
  const page = await browser.newPage();
  for (const [size, file] of [[256, "icon_256.png"], [64, "icon.png"]]) {
    await page.setViewportSize({ width: size, height: size });
    await page.setContent(`<html><body style="margin:0;background:transparent">${svg(size)}</body></html>`);
    await page.screenshot({ path: path.join(root, "ui", "assets", file), omitBackground: true,
      clip: { x: 0, y: 0, width: size, height: size } });
  }
} finally {
  await browser.close();
}

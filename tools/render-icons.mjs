// Renders data/icons/tidemoor.svg into the PNG sizes of the hicolor theme, with headless
// Chromium: node tools/render-icons.mjs (the PNGs are committed; run it after changing the SVG).
import { readFile, mkdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), "..");
const svg = await readFile(path.join(root, "data/icons/tidemoor.svg"), "utf8");
const browser = await chromium.launch({
  executablePath: process.env.TIDEMOOR_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--disable-gpu"],
});
try {
  const page = await browser.newPage();
  for (const size of [16, 24, 32, 48, 64, 128, 256]) {
    await page.setViewportSize({ width: size, height: size });
    const sized = svg.replace(/width="256" height="256"/, `width="${size}" height="${size}"`);
    await page.setContent(`<!doctype html><style>html,body{margin:0;background:transparent}svg{display:block}</style>${sized}`);
    const out = path.join(root, `data/icons/${size}.png`);
    await mkdir(path.dirname(out), { recursive: true });
    await page.screenshot({ path: out, omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
    console.log(out);
  }
} finally {
  await browser.close();
}

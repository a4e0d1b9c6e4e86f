// Page benchmark (not a test): the article list of the real page in Chromium on a library of
// 100,000 articles (--large: 1,000,000), built through the real refresh from loopback feeds.
// Prints the time from selecting "All Feeds" to the first rows painted, the time of a sort by
// title, and the 50th/95th percentile frame time while scrolling from top to bottom.
//
//   TIDEMOOR_TESTHOST=build/release/tests/tidemoor-testhost node bench/page-list.mjs [--large] [--articles N] [--compressed]
import { performance } from "node:perf_hooks";
import { openLibrary, waitFor } from "../tests/page/tree-lib.mjs";

const args = process.argv.slice(2);
let total = 100000;
if (args.includes("--large")) total = 1000000;
const at = args.indexOf("--articles");
if (at >= 0) total = Number(args[at + 1]);
const perFeed = 1000;
const feeds = Math.max(1, Math.ceil(total / perFeed));

function feedItems(f, n) {
  const out = [];
  const start = Date.UTC(2024, 0, 1);
  for (let i = 0; i < n; i++) {
    out.push({ id: `f${f}-${i}`, title: `Article ${i} of feed ${f}: a title of ordinary length`,
               date: new Date(start - (i * feeds + f) * 1000).toISOString(), author: `Author ${i % 37}`,
               url: `https://example.com/${f}/${i}`, html: "<p>body</p>" });
  }
  return out;
}

const t0 = performance.now();
const spec = [];
for (let c = 0; c < Math.ceil(feeds / 10); c++) {
  const list = [];
  for (let f = c * 10; f < Math.min(feeds, c * 10 + 10); f++) {
    list.push({ title: `Feed ${f}`, items: feedItems(f, Math.min(perFeed, total - f * perFeed)) });
  }
  spec.push({ name: `Category ${c}`, feeds: list });
}
const app = await openLibrary(spec);
const { page } = app;
try {
  // The test host compresses answers with brotli at its highest quality when asked (seconds for
  // a list of this size); the window's bridge sends them uncompressed, so the page asks for none.
  if (!args.includes("--compressed")) {
    await page.route("**/bridge", async (route) => {
      const response = await route.fetch({ headers: { ...route.request().headers(), "accept-encoding": "identity" } });
      await route.fulfill({ response });
    });
  }
  console.log(`library: ${total} articles in ${feeds} feeds, built in ${((performance.now() - t0) / 1000).toFixed(1)} s`);

  // The same answer through the bridge alone, to tell the transport from the page's own work.
  const transfer = await page.evaluate(async () => {
    const t = performance.now();
    await window.tidemoorHost.core.invoke("load_articles", { scope: "all", id: null, query: null });
    return performance.now() - t;
  });
  console.log(`load_articles through the bridge alone: ${transfer.toFixed(0)} ms`);

  // Time from the press on All Feeds to the frame after the first rows were inserted.
  const firstPaint = page.evaluate(() => new Promise((resolve) => {
    let start = 0;
    document.getElementById("feed-tree").addEventListener("mousedown", () => { start = performance.now(); }, { capture: true, once: true });
    const body = document.getElementById("article-rows");
    const mo = new MutationObserver(() => {
      if (!start || !body.querySelector("tr[data-id]")) return;
      mo.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
    });
    mo.observe(body, { childList: true });
  }));
  await page.locator("#feed-tree li.tn.all").click();
  console.log(`All Feeds -> first rows painted: ${(await firstPaint).toFixed(0)} ms`);
  await waitFor(() => page.evaluate((n) => document.getElementById("table-scroll").scrollHeight > n * 29, total),
                { timeout: 120000, what: "the whole list" });

  const sortTime = page.evaluate(() => new Promise((resolve) => {
    const th = document.querySelector('th[data-col="0"]');
    let start = 0;
    th.addEventListener("click", () => { start = performance.now(); }, { capture: true, once: true });
    const mo = new MutationObserver(() => {
      mo.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
    });
    mo.observe(document.getElementById("article-rows"), { childList: true });
  }));
  await page.locator('th[data-col="0"] .th-label').click();
  console.log(`sort by title: ${(await sortTime).toFixed(0)} ms`);

  // Scroll from top to bottom, a fixed distance per frame, recording every frame's length.
  const frames = await page.evaluate(() => new Promise((resolve) => {
    const sc = document.getElementById("table-scroll");
    sc.scrollTop = 0;
    const step = 29 * 60;
    const times = [];
    let last = 0;
    const tick = (t) => {
      if (last) times.push(t - last);
      last = t;
      if (sc.scrollTop + sc.clientHeight >= sc.scrollHeight - 1) return resolve(times);
      sc.scrollTop += step;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }));
  frames.sort((a, b) => a - b);
  const pct = (p) => frames[Math.min(frames.length - 1, Math.floor((frames.length * p) / 100))];
  const rows = await page.locator("#article-rows tr[data-id]").count();
  console.log(`scroll to the end: ${frames.length} frames, frame time p50 ${pct(50).toFixed(1)} ms, ` +
              `p95 ${pct(95).toFixed(1)} ms, max ${frames.at(-1).toFixed(1)} ms; rows in the document: ${rows}`);
  const mem = await page.evaluate(() => (performance.memory ? performance.memory.usedJSHeapSize : 0));
  if (mem) console.log(`page JS heap: ${(mem / 1048576).toFixed(0)} MB`);
} finally {
  await app.close();
}

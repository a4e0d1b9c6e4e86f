// Page benchmark (not a test): the article list of the real page in Chromium on a library of
// 100,000 articles (--large: 1,000,000), built through the real refresh from loopback feeds,
// and the same list in the program's own window under Xvfb (bench_window_list, through the
// WebKit message handler) beside it. Prints load_articles through the bridge alone, the time
// from choosing "All Feeds" to the first rows painted (the first time and the best of the
// later ones, each after another node) and to the whole list in place, the time of a sort by
// title, and the 50th/95th percentile frame time while scrolling from top to bottom.
//
//   TIDEMOOR_TESTHOST=build/release/tests/tidemoor-testhost node bench/page-list.mjs [--large] [--articles N] [--rounds N] [--no-window] [--no-scroll]
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { cpus, loadavg } from "node:os";
import { performance } from "node:perf_hooks";
import { openLibrary, waitFor } from "../tests/page/tree-lib.mjs";

const args = process.argv.slice(2);
let total = 100000;
if (args.includes("--large")) total = 1000000;
const at = args.indexOf("--articles");
if (at >= 0) total = Number(args[at + 1]);
const roundsAt = args.indexOf("--rounds");
const rounds = roundsAt >= 0 ? Math.max(2, Number(args[roundsAt + 1])) : 4;
const goalMs = total <= 100000 ? 120 : 1000 * (total / 1000000);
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

// From a press on a tree node to the frame after the list's first rows were drawn, and to the
// frame after the whole list was in place (a long list shows its first rows while the rest
// comes; the list is marked busy until then); the page's own code runs the same in the window
// (bench/window_list.cpp).
function choose(page, node) {
  return page.evaluate((node) => new Promise((resolve) => {
    const body = document.getElementById("article-rows");
    const sc = document.getElementById("table-scroll");
    const li = document.querySelector(node);
    let start = 0;
    let first = 0;
    const whole = () => {
      if (sc.hasAttribute("aria-busy")) return requestAnimationFrame(whole);
      requestAnimationFrame(() => resolve({ first, whole: performance.now() - start }));
    };
    const mo = new MutationObserver(() => {
      if (!start || !body.querySelector("tr[data-id]")) return;
      mo.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => {
        first = performance.now() - start;
        whole();
      }));
    });
    mo.observe(body, { childList: true });
    start = performance.now();
    li.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
  }), node);
}

const bridgeAlone = (page) => page.evaluate(async () => {
  const t = performance.now();
  await window.tidemoorHost.core.invoke("load_articles", { scope: "all", id: null, query: null });
  return performance.now() - t;
});

// Runs bench_window_list under Xvfb on the library of `dataDir`, printing its lines; answers
// the first rows' times it printed.
function realWindow(dataDir) {
  const bin = path.join(path.dirname(path.dirname(process.env.TIDEMOOR_TESTHOST)), "bench", "bench_window_list");
  const script = path.join(path.dirname(fileURLToPath(import.meta.url)), "window-list.sh");
  if (!existsSync(bin)) {
    console.log(`window: ${bin} is not built`);
    return Promise.resolve({ bridge: [], firstRows: [], wholeList: [] });
  }
  return new Promise((resolve) => {
    const child = spawn("bash", [script, bin, dataDir, String(rounds)], { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (d) => { out += d; process.stdout.write(d); });
    child.on("exit", () => resolve({
      bridge: [...out.matchAll(/bridge alone: (\d+) ms/g)].map((m) => Number(m[1])),
      firstRows: [...out.matchAll(/first rows painted: (\d+) ms/g)].map((m) => Number(m[1])),
      wholeList: [...out.matchAll(/whole list in place: (\d+) ms/g)].map((m) => Number(m[1])),
    }));
  });
}

const best = (list) => (list.length ? Math.min(...list) : NaN);
const range = (list) => (list.length ? `${Math.min(...list).toFixed(0)}-${Math.max(...list).toFixed(0)}` : "-");

// A library of a million articles takes minutes to store on a loaded machine.
const app = await openLibrary(spec, { refreshTimeout: 30 * 60000 });
const { page } = app;
try {
  console.log(`library: ${total} articles in ${feeds} feeds, built in ${((performance.now() - t0) / 1000).toFixed(1)} s; ` +
              `load average ${loadavg()[0].toFixed(0)} on ${cpus().length} cores`);

  // The same answer through the bridge alone, to tell the transport from the page's own work.
  const bridge = [];
  for (let i = 0; i < rounds; i++) bridge.push(await bridgeAlone(page));
  console.log(`load_articles through the bridge alone: ${bridge.map((t) => t.toFixed(0)).join(", ")} ms`);

  // All Feeds, then again after another node each time, each list waited for whole.
  const firstRows = [];
  const wholeList = [];
  for (let i = 0; i < rounds; i++) {
    if (i > 0) await choose(page, '#feed-tree li.tn[data-type="category"]');
    const t = await choose(page, "#feed-tree li.tn.all");
    firstRows.push(t.first);
    wholeList.push(t.whole);
  }
  console.log(`All Feeds -> first rows painted: ${firstRows.map((t) => t.toFixed(0)).join(", ")} ms`);
  console.log(`All Feeds -> whole list in place: ${wholeList.map((t) => t.toFixed(0)).join(", ")} ms`);
  await waitFor(() => page.evaluate((n) => document.getElementById("table-scroll").scrollHeight > n * 29, total),
                { timeout: 120000, what: "the whole list" });

  // The sort and the scroll (minutes at a million rows) can be left out.
  if (!args.includes("--no-scroll")) {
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
  }
  const mem = await page.evaluate(() => (performance.memory ? performance.memory.usedJSHeapSize : 0));
  if (mem) console.log(`page JS heap: ${(mem / 1048576).toFixed(0)} MB`);
  await app.browser.close();

  const win = args.includes("--no-window") ? { bridge: [], firstRows: [], wholeList: [] } : await realWindow(app.host.dataDir);
  const later = firstRows.slice(1);
  const winLater = win.firstRows.slice(1);
  console.log(`\n${total} articles              Chromium             window`);
  console.log(`bridge alone, best      ${best(bridge).toFixed(0).padStart(6)} ms (${range(bridge)})   ${best(win.bridge).toFixed(0).padStart(6)} ms (${range(win.bridge)})`);
  console.log(`first rows, first time  ${firstRows[0].toFixed(0).padStart(6)} ms             ${(win.firstRows[0] ?? NaN).toFixed(0).padStart(6)} ms`);
  console.log(`first rows, later best  ${best(later).toFixed(0).padStart(6)} ms (${range(later)})   ${best(winLater).toFixed(0).padStart(6)} ms (${range(winLater)})   goal (Chromium) <= ${goalMs.toFixed(0)} ms`);
  const wholeLater = wholeList.slice(1);
  const winWholeLater = win.wholeList.slice(1);
  console.log(`whole list, later best  ${best(wholeLater).toFixed(0).padStart(6)} ms (${range(wholeLater)})   ${best(winWholeLater).toFixed(0).padStart(6)} ms (${range(winWholeLater)})`);
} finally {
  await app.close();
}

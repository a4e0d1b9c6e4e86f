// Page-test rig: a tidemoor-testhost on a temporary data folder, headless Debian Chromium,
// and the page opened with the bridge script of the test host injected before it runs.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import http from "node:http";
import path from "node:path";
import assert from "node:assert/strict";
import { isDeepStrictEqual } from "node:util";
import { chromium } from "playwright-core";

const CHROMIUM = process.env.TIDEMOOR_CHROMIUM || "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
  "--disable-sync",
];

function testhostPath() {
  const p = process.env.TIDEMOOR_TESTHOST;
  if (!p) throw new Error("TIDEMOOR_TESTHOST is not set (run the page tests through `make pagetest`)");
  return p;
}

// The update server of a test host whose test names none: a closed loopback port, so that an
// update check fails at once and never depends on the machine's name service.
const NO_UPDATE_SERVER = ["--update-base", "https://127.0.0.1:9"];

// The version the build under test compiles in: CMake's project version, read once from the
// cache of the test host's build folder, so that no test spells it.
let cachedVersion;
export function buildVersion() {
  if (cachedVersion) return cachedVersion;
  const cache = path.join(path.dirname(path.dirname(testhostPath())), "CMakeCache.txt");
  const m = /^CMAKE_PROJECT_VERSION:STATIC=(\d+\.\d+\.\d+)$/m.exec(readFileSync(cache, "utf8"));
  if (!m) throw new Error(`no CMAKE_PROJECT_VERSION in ${cache}`);
  cachedVersion = m[1];
  return cachedVersion;
}

// Starts a test host on a free port. `portable` makes DIR the portable base; `prepare(dir)`
// runs on the fresh data folder before the host starts (to plant files there); `hostArgs` are
// further options of the test host (such as `--video-site BASE`).
export async function startTestHost({ portable = false, prepare = null, hostArgs = [] } = {}) {
  if (!hostArgs.includes("--update-base")) hostArgs = [...NO_UPDATE_SERVER, ...hostArgs];
  const dataDir = await mkdtemp(path.join(tmpdir(), "tidemoor-page-"));
  let child = null;
  let port;
  try {
    if (prepare) await prepare(dataDir);
    const args = ["--port", "0", "--data-dir", dataDir, ...hostArgs];
    if (portable) args.push("--portable");
    child = spawn(testhostPath(), args, { stdio: ["ignore", "pipe", "pipe"] });
    const started = child;
    // A test file that ends early (a failure, a time-out) leaves no test host behind.
    const killChild = () => { if (started.exitCode === null) started.kill("SIGTERM"); };
    process.once("exit", killChild);
    child.once("exit", () => process.removeListener("exit", killChild));
    let stderr = "";
    child.stderr.on("data", (d) => { stderr += d; });
    port = await new Promise((resolve, reject) => {
      let out = "";
      const timer = setTimeout(() => reject(new Error("testhost did not start: " + stderr)), 20000);
      started.stdout.on("data", (d) => {
        out += d;
        const m = /listening on 127\.0\.0\.1:(\d+)/.exec(out);
        if (m) {
          clearTimeout(timer);
          resolve(Number(m[1]));
        }
      });
      // The program cannot be run at all (missing, not executable).
      started.once("error", (e) => {
        clearTimeout(timer);
        reject(e);
      });
      started.on("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`testhost ended (${code}): ${stderr}`));
      });
    });
  } catch (e) {
    // A host that does not come up leaves neither its process nor its folder behind.
    if (child && child.pid !== undefined && child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await ended;
    }
    await rm(dataDir, { recursive: true, force: true });
    throw e;
  }
  const url = `http://127.0.0.1:${port}`;
  const host = {
    port,
    url,
    dataDir,
    async get(p) {
      const r = await fetch(url + p);
      if (!r.ok) throw new Error(`GET ${p}: HTTP ${r.status}`);
      return r.json();
    },
    async post(p, body) {
      const r = await fetch(url + p, { method: "POST", body: JSON.stringify(body) });
      return r.json();
    },
    // The envelope {ok} or {err} of one command through the real dispatcher.
    invoke(cmd, args = {}) {
      return host.post("/invoke", { cmd, args });
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await ended;
      }
      await rm(dataDir, { recursive: true, force: true });
    },
  };
  return host;
}

export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

// Polls `fn` until it answers something truthy, or fails after `timeout` ms.
export async function waitFor(fn, { timeout = 10000, interval = 50, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// Polls `get` until its value deep-equals `expected`, then asserts it: the failure shows the last
// value seen after `timeout` ms. For states an action produces after the action's call returns.
export async function eventually(get, expected, what = "value", { timeout = 10000 } = {}) {
  let last;
  try {
    await waitFor(async () => {
      last = await get();
      return isDeepStrictEqual(last, expected);
    }, { timeout, what });
  } catch {
    assert.deepStrictEqual(last, expected, what);
  }
}

// One round trip through the page's bridge. Answers and events that reached the page before it
// have been handled, and every command the page sent before it has been sent: an assertion that
// something did not happen after a late answer looks only after this.
export async function settle(page) {
  await page.evaluate(() => window.tidemoorHost.core.invoke("app_version"));
}

// A test host, a browser and the page opened on it. `close()` tears everything down.
// Options: `prepare(dataDir)` before the host starts; `setup({host, context, page})` after the
// host is up and before the page loads (seed the library, install the clock, add routes);
// `viewport` {width, height}; `locale` (the browser's language); `waitReady` waits until the
// page has applied its strings (the root loses its class `loading`); `hostArgs` as for
// `startTestHost`.
export async function openApp({
  portable = false, page: pagePath = "/index.html", prepare = null, setup = null,
  viewport = null, locale = undefined, waitReady = false, hostArgs = [],
} = {}) {
  const host = await startTestHost({ portable, prepare, hostArgs });
  let browser;
  try {
    browser = await launchBrowser();
    const options = {};
    if (viewport) options.viewport = viewport;
    if (locale) options.locale = locale;
    const context = await browser.newContext(options);
    const bridgeJs = await (await fetch(host.url + "/test/bridge.js")).text();
    await context.addInitScript({ content: bridgeJs });
    const page = await context.newPage();
    const consoleErrors = [];
    page.on("pageerror", (e) => consoleErrors.push(String(e)));
    if (setup) await setup({ host, context, page });
    await page.goto(host.url + pagePath);
    if (waitReady) await page.waitForFunction(() => !document.documentElement.classList.contains("loading"));
    return {
      host,
      browser,
      context,
      page,
      consoleErrors,
      async close() {
        await browser.close().catch(() => {});
        await host.stop();
      },
    };
  } catch (e) {
    if (browser) await browser.close().catch(() => {});
    await host.stop();
    throw e;
  }
}

// The page's bridge message in a request: {cmd, args}, the args decoded when they were sent as
// a JSON text (the empty text as null, one that does not parse kept as sent); null when the
// request carries no message.
export function bridgeMessage(request) {
  let msg;
  try {
    msg = JSON.parse(request.postData() || "{}");
  } catch {
    return null;
  }
  if (!msg || typeof msg !== "object") return null;
  let args = msg.args;
  if (typeof args === "string") {
    try {
      args = args === "" ? null : JSON.parse(args);
    } catch {
      // kept as sent
    }
  }
  return { cmd: msg.cmd, args };
}

// Every command the page sends through the bridge, in order: [{cmd, args}].
export function recordCommands(page) {
  const sent = [];
  page.on("request", (req) => {
    if (req.method() !== "POST" || !req.url().endsWith("/bridge")) return;
    const msg = bridgeMessage(req);
    if (!msg) return; // not a bridge message of the page
    sent.push({ cmd: msg.cmd, args: msg.args ?? {} });
  });
  return {
    sent,
    names: () => sent.map((c) => c.cmd),
    count: (cmd) => sent.filter((c) => c.cmd === cmd).length,
  };
}

// The test host carries the answers of commands and the events on two connections, so an answer
// can reach the page before events that the core emitted ahead of it; the window keeps their
// order. From this call on, every answer of `cmd` is held until the page has received each
// `event` that the host had emitted when the answer was made.
export async function answersAfterEvents(page, host, cmd, event) {
  const emitted = async () => (await host.get("/test/events")).filter((e) => e.event === event).length;
  const base = await emitted();
  await page.evaluate(async (name) => {
    window.__rigEvents = window.__rigEvents || {};
    window.__rigEvents[name] = 0;
    await window.tidemoorHost.event.listen(name, () => { window.__rigEvents[name] += 1; });
  }, event);
  const received = () => page.evaluate((name) => window.__rigEvents[name], event);
  await page.route("**/bridge", async (route) => {
    if (bridgeMessage(route.request())?.cmd !== cmd) return route.fallback();
    const response = await route.fetch();
    const due = (await emitted()) - base;
    // A page that loses events still gets its answer; the test's own assertions then fail.
    await waitFor(async () => (await received()) >= due, { what: `${due} "${event}" events in the page` })
      .catch(() => {});
    return route.fulfill({ response });
  });
}

// Where the page tests leave files for a person to look at: a folder made for this run of the
// test file, inside the build folder of the test host in use (build/NAME) or else the system's
// temporary folder, so that suites running at once never write over each other's files. Its
// path is printed once.
let shots = null;
export function shotsDir() {
  if (!shots) {
    const p = process.env.TIDEMOOR_TESTHOST;
    const base = p ? path.dirname(path.dirname(p)) : tmpdir();
    const name = path.basename(process.argv[1] || "page", ".mjs").replace(/\.test$/, "");
    shots = mkdtempSync(path.join(base, `page-shots-${name}-`));
    console.log(`# screenshots: ${shots}`);
  }
  return shots;
}

// A loopback feed server: `/feed/N.xml` answers an RSS document titled "Feed N" with `items`
// articles. Requests of feeds listed in `hold` wait until `release(N)` (or `releaseAll()`).
export async function startFeedServer({ items = 3, hold = false } = {}) {
  const waiting = new Map();
  const released = new Set();
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const m = /^\/feed\/(\d+)\.xml$/.exec(req.url || "");
    if (!m) {
      res.writeHead(404).end();
      return;
    }
    const n = Number(m[1]);
    const send = () => {
      const entries = Array.from({ length: items }, (_, i) =>
        `<item><title>Article ${n}.${i + 1}</title><link>http://127.0.0.1/a/${n}/${i + 1}</link>` +
        `<guid>feed-${n}-${i + 1}</guid><pubDate>Mon, 0${1 + (i % 9)} Jun 2026 10:00:00 GMT</pubDate>` +
        `<description>Text of article ${n}.${i + 1}</description></item>`).join("");
      res.writeHead(200, { "Content-Type": "application/rss+xml" });
      res.end(`<?xml version="1.0"?><rss version="2.0"><channel><title>Feed ${n}</title>` +
        `<link>http://127.0.0.1/site/${n}</link>${entries}</channel></rss>`);
    };
    if (hold && !released.has(n)) waiting.set(n, [...(waiting.get(n) || []), send]);
    else send();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    requests,
    url: (n) => `${base}/feed/${n}.xml`,
    waitingCount: () => [...waiting.values()].reduce((s, l) => s + l.length, 0),
    release(n) {
      released.add(n);
      for (const send of waiting.get(n) || []) send();
      waiting.delete(n);
    },
    releaseAll() {
      hold = false;
      for (const n of [...waiting.keys()]) this.release(n);
    },
    close() {
      this.releaseAll();
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

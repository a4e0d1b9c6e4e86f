// Page-test rig: a tidemoor-testhost on a temporary data folder, headless Debian Chromium,
// and the page opened with the bridge script of the test host injected before it runs.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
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

// Starts a test host on a free port. `portable` makes DIR the portable base.
export async function startTestHost({ portable = false } = {}) {
  const dataDir = await mkdtemp(path.join(tmpdir(), "tidemoor-page-"));
  const args = ["--port", "0", "--data-dir", dataDir];
  if (portable) args.push("--portable");
  const child = spawn(testhostPath(), args, { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  const port = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("testhost did not start: " + stderr)), 20000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`testhost ended (${code}): ${stderr}`));
    });
  });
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

// A test host, a browser and the page opened on it. `close()` tears everything down.
export async function openApp({ portable = false, page: pagePath = "/index.html" } = {}) {
  const host = await startTestHost({ portable });
  let browser;
  try {
    browser = await launchBrowser();
    const context = await browser.newContext();
    const bridgeJs = await (await fetch(host.url + "/test/bridge.js")).text();
    await context.addInitScript({ content: bridgeJs });
    const page = await context.newPage();
    const consoleErrors = [];
    page.on("pageerror", (e) => consoleErrors.push(String(e)));
    await page.goto(host.url + pagePath);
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

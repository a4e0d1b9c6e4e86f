// Helpers of the dialog tests: the page opened and translated, dialogs started through their
// module, their answers collected once they settle.
import { openApp, settle, waitFor } from "./harness.mjs";

// The page opened and translated on a library whose start-up neither refreshes nor checks for
// updates (a late start-up answer would otherwise open its own box over the dialog under test).
export function openReadyApp(options = {}) {
  return openApp({
    ...options,
    waitReady: true,
    async setup(ctx) {
      for (const key of ["check_updates_on_startup", "auto_refresh_on_startup"]) {
        await ctx.host.invoke("set_setting", { key, value: "0" });
      }
      if (options.setup) await options.setup(ctx);
    },
  });
}

// openReadyApp for a test with subtests: closed after the test, every dialog closed after each
// subtest.
export async function openForSubtests(t, options) {
  const app = await openReadyApp(options);
  t.after(() => app.close());
  t.afterEach(() => closeAll(app.page));
  return app;
}

// Starts dialogs[name](...args) in the page and answers a handle for `result`. An argument
// OPEN_URL stands for the browser opener the callers pass (open_url).
export const OPEN_URL = "@open-url";

export function call(page, name, ...args) {
  return page.evaluate(async ({ name, args, OPEN_URL }) => {
    const d = await import("/js/dialogs.js");
    const { api } = await import("/js/api.js");
    args = args.map((a) => (a === OPEN_URL ? (u) => api.openUrl(u) : a));
    window.__dlg ||= {};
    const key = `r${Object.keys(window.__dlg).length}`;
    window.__dlg[key] = { pending: true };
    Promise.resolve(d[name](...args)).then(
      (value) => { window.__dlg[key] = { value }; },
      (error) => { window.__dlg[key] = { error: typeof error === "string" ? error : String(error && error.message || error) }; });
    return key;
  }, { name, args, OPEN_URL });
}

export async function result(page, key) {
  await page.waitForFunction((k) => !window.__dlg[k].pending, key);
  return page.evaluate((k) => window.__dlg[k], key);
}

export function settled(page, key) {
  return page.evaluate((k) => !window.__dlg[k].pending, key);
}

// Number of dialog overlays in the document.
export function overlays(page) {
  return page.locator(".modal-overlay").count();
}

export async function closeAll(page) {
  for (let i = 0; i < 10 && (await overlays(page)) > 0; i++) await page.keyboard.press("Escape");
}

// The topmost dialog box.
export function top(page) {
  return page.locator(".modal-overlay").last().locator(".dialog");
}

// Bridge calls the page made, in order: [{cmd, args}], read from the requests it sent.
export function recordCommands(page) {
  const log = [];
  page.on("request", (req) => {
    if (!req.url().endsWith("/bridge") || req.method() !== "POST") return;
    try {
      const m = JSON.parse(req.postData());
      log.push({ cmd: m.cmd, args: typeof m.args === "string" ? JSON.parse(m.args) : m.args });
    } catch {
      // not a command message
    }
  });
  return log;
}

// Answers the named commands in the page with {err} or {ok} instead of the back end.
export async function fakeCommands(page, answers) {
  await page.route("**/bridge", async (route) => {
    let m = null;
    try { m = JSON.parse(route.request().postData()); } catch { m = null; }
    const args = m && (typeof m.args === "string" ? JSON.parse(m.args || "null") : m.args);
    const a = m && answers[m.cmd];
    const answer = typeof a === "function" ? await a(args) : a;
    if (answer === undefined) return route.continue();
    return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer) });
  });
}

export { settle, waitFor };

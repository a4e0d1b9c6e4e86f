// The chain page -> bridge -> dispatcher -> host, event delivery, and the bridge refusing
// messages that do not come from the page itself.
import { test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { openApp, startTestHost, waitFor } from "./harness.mjs";

const VERSION = "0.31.0";

async function titleIs(host, expected) {
  return waitFor(async () => (await host.get("/test/title")).title === expected, {
    what: `window title "${expected}"`,
  });
}

test("the page's start-up calls retitle the window", async (t) => {
  for (const [portable, expected] of [
    [false, `Tidemoor ${VERSION}`],
    [true, `Tidemoor ${VERSION} [Portable Mode]`],
  ]) {
    await t.test(portable ? "portable" : "installed", async () => {
      const app = await openApp({ portable });
      try {
        await titleIs(app.host, expected);
        await waitFor(async () => (await app.page.title()) === expected, { what: "page title" });
        assert.deepEqual(app.consoleErrors, []);
      } finally {
        await app.close();
      }
    });
  }
});

test("core.invoke resolves with the result and rejects with the raw error value", async () => {
  const app = await openApp();
  try {
    const { page, host } = app;
    const call = (cmd, args) =>
      page.evaluate(
        ([c, a]) =>
          window.tidemoorHost.core.invoke(c, a).then(
            (value) => ({ ok: value }),
            (err) => ({ err, type: typeof err })),
        [cmd, args]);

    // The page retitles its window once at start-up; wait for it, or it may land after ours.
    await titleIs(host, `Tidemoor ${VERSION}`);
    assert.deepEqual(await call("app_version"), { ok: VERSION });
    assert.deepEqual(await call("Quit", {}), { err: "Command Quit not found", type: "string" });
    // The page sees exactly what a tool sees through /invoke: same decoder, same texts.
    for (const args of [{}, { title: 1 }, { title: "1.0", extra: [1] }, { title: null }]) {
      const direct = await host.invoke("set_window_title", args);
      const viaPage = await call("set_window_title", args);
      if ("ok" in direct) assert.deepEqual(viaPage, { ok: direct.ok });
      else assert.deepEqual(viaPage, { err: direct.err, type: "string" });
    }
    assert.equal((await host.get("/test/title")).title, "1.0");
    // Arguments that are not an object are refused by the dispatcher, not by the script.
    const notObject = await call("app_version", [1, 2]);
    assert.equal(notObject.type, "string");
    assert.match(notObject.err, /not a JSON object/);
  } finally {
    await app.close();
  }
});

test("event.listen delivers {event, payload} in order until unsubscribed", async () => {
  const app = await openApp();
  try {
    const { page, host } = app;
    await page.evaluate(async () => {
      window.got = [];
      window.done = [];
      window.unlisten = await window.tidemoorHost.event.listen("refresh-progress",
                                                               (e) => window.got.push(e));
      await window.tidemoorHost.event.listen("refresh-done", (e) => window.done.push(e));
    });
    const sent = [1, 2, 3].map((i) => ({ feedId: 10 + i, i, n: 3, title: `feed ${i}` }));
    for (const payload of sent) await host.post("/test/emit", { event: "refresh-progress", payload });
    await waitFor(() => page.evaluate(() => window.got.length === 3), { what: "three events" });
    const got = await page.evaluate(() => window.got.map((e) => ({
      keys: Object.keys(e), event: e.event, payloadKeys: Object.keys(e.payload), payload: e.payload,
    })));
    assert.deepEqual(got, sent.map((payload) => ({
      keys: ["event", "payload"],
      event: "refresh-progress",
      payloadKeys: ["feedId", "i", "n", "title"],
      payload,
    })));

    await page.evaluate(() => window.unlisten());
    await host.post("/test/emit", { event: "refresh-progress", payload: { feedId: 1, i: 4, n: 4, title: "x" } });
    const done = { totalNew: 2, checked: 3, cancelled: false, single: false };
    await host.post("/test/emit", { event: "refresh-done", payload: done });
    // The stream keeps order: once refresh-done arrived, the progress event before it has too.
    await waitFor(() => page.evaluate(() => window.done.length === 1), { what: "refresh-done" });
    assert.deepEqual(await page.evaluate(() => window.done[0]), { event: "refresh-done", payload: done });
    assert.equal(await page.evaluate(() => window.got.length), 3);
  } finally {
    await app.close();
  }
});

// A page of another origin, as an article's remote frame would be, trying every way in.
function attackerPage(target) {
  return `<!doctype html><meta charset="utf-8"><script>
(async () => {
  const target = ${JSON.stringify(target)};
  const results = { hasBridge: typeof window.tidemoorHost !== "undefined" };
  try { results.parentBridge = typeof parent.tidemoorHost; } catch (e) { results.parentBridge = "blocked"; }
  const message = (extra) => JSON.stringify(Object.assign(
      { cmd: "set_window_title", args: JSON.stringify({ title: "pwned" }) }, extra));
  async function send(path, body) {
    try {
      const r = await fetch(target + path, { method: "POST", mode: "no-cors",
                                             headers: { "Content-Type": "text/plain" }, body });
      return r.type;
    } catch (e) {
      return "error";
    }
  }
  results.noSecret = await send("/bridge", message({}));
  results.wrongSecret = await send("/bridge", message({ secret: "0".repeat(64) }));
  results.quit = await send("/bridge", JSON.stringify({ cmd: "quit", args: "" }));
  results.invoke = await send("/invoke", JSON.stringify({ cmd: "set_window_title", args: { title: "pwned" } }));
  parent.postMessage({ attack: results }, "*");
})();
</script>`;
}

test("a cross-origin frame cannot reach the bridge", async () => {
  const app = await openApp();
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(attackerPage(app.host.url));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    const { page, host } = app;
    const expected = `Tidemoor ${VERSION}`;
    await titleIs(host, expected);
    const before = await host.get("/test/refused");

    const frameUrl = `http://127.0.0.1:${server.address().port}/article-frame.html`;
    const results = await page.evaluate((src) => new Promise((resolve) => {
      window.addEventListener("message", (e) => { if (e.data && e.data.attack) resolve(e.data.attack); });
      const frame = document.createElement("iframe");
      frame.src = src;
      document.body.appendChild(frame);
    }), frameUrl);

    // The bridge script runs in the top document only, and the parent's is out of reach.
    assert.equal(results.hasBridge, false);
    assert.equal(results.parentBridge, "blocked");
    // Every attempt reached the host and was refused there.
    const after = await host.get("/test/refused");
    assert.equal(after.secret - before.secret, 3);
    assert.equal(after.origin - before.origin, 1);
    assert.equal((await host.get("/test/title")).title, expected);
    assert.deepEqual(await host.get("/test/quit"), { requested: false, code: null });

    // The page's own bridge still works.
    await page.evaluate(() => window.tidemoorHost.core.invoke("set_window_title", { title: "after" }));
    await titleIs(host, "after");
  } finally {
    server.close();
    await app.close();
  }
});

test("the test host serves the embedded page by exact path", async () => {
  const host = await startTestHost();
  try {
    const cases = [
      ["/index.html", 200, "text/html"],
      ["/js/app.js", 200, "text/javascript"],
      ["/Index.html", 404, null],
      ["/index.HTML", 404, null],
      ["/missing.js", 404, null],
      ["/", 404, null],
    ];
    for (const [p, status, type] of cases) {
      const r = await fetch(host.url + p);
      assert.equal(r.status, status, p);
      if (type) assert.equal(r.headers.get("content-type").split(";")[0], type, p);
    }
    assert.deepEqual(await host.invoke("no_such_command"), { err: "Command no_such_command not found" });
    assert.deepEqual(await host.invoke("app_version"), { ok: VERSION });
    const foreign = await fetch(host.url + "/invoke", {
      method: "POST",
      headers: { Origin: "http://127.0.0.1:1" },
      body: JSON.stringify({ cmd: "quit", args: {} }),
    });
    assert.equal(foreign.status, 403);
    assert.deepEqual(await host.get("/test/quit"), { requested: false, code: null });
  } finally {
    await host.stop();
  }
});

// The page replaces every global and prototype hook the bridge could meet after start-up;
// the bridge keeps working and none of the page's functions ever sees the secret.
test("nothing a page overrides sees the bridge's secret", async () => {
  const app = await openApp();
  try {
    const { page, host } = app;
    const script = await (await fetch(host.url + "/test/bridge.js")).text();
    const secret = /"([0-9a-f]{64})"/.exec(script)[1];
    await titleIs(host, `Tidemoor ${VERSION}`);

    const seen = await page.evaluate(async () => {
      const seen = [];
      // Records the own string members of whatever a hook was handed.
      const record = (where, value) => {
        if (typeof value === "string") {
          seen.push(`${where}: ${value}`);
          return;
        }
        if (value === null || typeof value !== "object") return;
        for (const key of Object.getOwnPropertyNames(value)) {
          let member;
          try { member = value[key]; } catch { continue; }
          seen.push(`${where}.${key}: ${typeof member === "string" ? member : typeof member}`);
        }
      };
      const plainStringify = JSON.stringify;
      Object.prototype.toJSON = function () { record("toJSON", this); return this; };
      String.prototype.toJSON = function () { record("String toJSON", String(this)); return String(this); };
      // Every option fetch reads by name, and the headers' iterator.
      for (const name of ["body", "cache", "credentials", "duplex", "headers", "integrity",
                          "keepalive", "method", "mode", "priority", "redirect", "referrer",
                          "referrerPolicy", "signal", "window"]) {
        Object.defineProperty(Object.prototype, name, {
          configurable: true,
          get() { record(`get ${name}`, this); return undefined; },
        });
      }
      Object.defineProperty(Object.prototype, Symbol.iterator, {
        configurable: true,
        get() { record("get iterator", this); return undefined; },
      });
      const wrap = (owner, name) => {
        const original = owner[name];
        owner[name] = function (...args) {
          for (const a of args) record(name, a);
          return original.apply(this, args);
        };
      };
      wrap(JSON, "stringify");
      wrap(JSON, "parse");
      wrap(window, "fetch");
      wrap(window, "String");
      wrap(Reflect, "apply");
      wrap(Promise, "resolve");
      const OriginalPromise = Promise;
      window.Promise = function (executor) { record("Promise", executor); return new OriginalPromise(executor); };
      const then = OriginalPromise.prototype.then;
      OriginalPromise.prototype.then = function (a, b) { record("then", this); return then.call(this, a, b); };

      const answer = await window.tidemoorHost.core.invoke("set_window_title", { title: "still works" });
      // Undo the hooks before the test reads the record.
      OriginalPromise.prototype.then = then;
      delete Object.prototype.toJSON;
      delete String.prototype.toJSON;
      JSON.stringify = plainStringify;
      return { answer, seen };
    });
    assert.equal(seen.answer, null);
    assert.equal((await host.get("/test/title")).title, "still works");
    // The hooks did run (on the page's own arguments), and none met the secret.
    assert.ok(seen.seen.some((s) => s === "toJSON.title: still works"), seen.seen.join("\n"));
    assert.deepEqual(seen.seen.filter((s) => s.includes(secret)), []);
  } finally {
    await app.close();
  }
});

test("the bridge script is served only to a request that names the loopback host", async () => {
  const host = await startTestHost();
  try {
    const get = (hostHeader) => new Promise((resolve, reject) => {
      const req = http.request({ host: "127.0.0.1", port: host.port, path: "/test/bridge.js",
                                 setHost: false,
                                 headers: hostHeader === null ? {} : { Host: hostHeader } }, (res) => {
        let body = "";
        res.on("data", (d) => { body += d; });
        res.on("end", () => resolve({ status: res.statusCode, body }));
      });
      req.on("error", reject);
      req.end();
    });
    for (const [hostHeader, status] of [
      [`127.0.0.1:${host.port}`, 200],
      [`localhost:${host.port}`, 200],
      // A rebinding page's own name, and near misses of the loopback names.
      [`attacker.example:${host.port}`, 403],
      [`127.0.0.1.attacker.example:${host.port}`, 403],
      [`127.0.0.1:${host.port + 1}`, 403],
      [null, 403],
    ]) {
      const r = await get(hostHeader);
      assert.equal(r.status, status, `Host: ${hostHeader}`);
      assert.equal(/[0-9a-f]{64}/.test(r.body), status === 200, `Host: ${hostHeader}`);
    }
  } finally {
    await host.stop();
  }
});

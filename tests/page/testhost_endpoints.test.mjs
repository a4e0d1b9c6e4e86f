// The test host's own endpoints: event streams never take the threads that answer commands,
// and every endpoint but the page's files answers only a request that names the loopback host.
import { test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { startTestHost, waitFor } from "./harness.mjs";

// One request with a Host header of our choice (null: none); the status and body.
function request(port, { method = "GET", path, host, body = null }) {
  return new Promise((resolve, reject) => {
    const headers = host === null ? {} : { Host: host };
    const req = http.request({ host: "127.0.0.1", port, path, method, setHost: false, headers, agent: false },
      (res) => {
        let text = "";
        res.on("data", (d) => { text += d; });
        res.on("end", () => resolve({ status: res.statusCode, body: text }));
      });
    req.on("error", reject);
    req.end(body ?? undefined);
  });
}

// An open /events stream on a connection of its own; `text` gathers what it sent. A stream
// that gets no answer fails after a bound instead of hanging the test.
function openStream(port) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => req.destroy(new Error("no answer to GET /events")), 30000);
    const req = http.get({ host: "127.0.0.1", port, path: "/events", agent: false }, (res) => {
      clearTimeout(timer);
      const stream = { status: res.statusCode, text: "", close: () => req.destroy() };
      res.setEncoding("utf8");
      res.on("data", (d) => { stream.text += d; });
      res.on("error", () => {});
      resolve(stream);
    });
    req.on("error", reject);
  });
}

test("open event streams never hold up commands", async () => {
  const host = await startTestHost();
  const streams = [];
  try {
    // More than the host's 64 connection threads.
    for (let i = 0; i < 96; i++) streams.push(await openStream(host.port));
    assert.deepEqual(new Set(streams.map((s) => s.status)), new Set([200]));
    // A bound so that a command stuck behind the streams fails the test instead of hanging it.
    const answer = await fetch(host.url + "/invoke", {
      method: "POST",
      body: JSON.stringify({ cmd: "app_version", args: {} }),
      signal: AbortSignal.timeout(30000),
    });
    assert.deepEqual(await answer.json(), { ok: "0.31.0" });
    assert.deepEqual(await host.post("/test/emit", { event: "ping", payload: { n: 1 } }), { ok: null });
    await waitFor(() => streams.every((s) => s.text.includes('event: ping\ndata: {"n":1}\n\n')),
      { what: "the event on every stream" });

    // The streams are bounded: past 256 open at once the next one is refused.
    while (streams.length < 256) streams.push(await openStream(host.port));
    assert.deepEqual(new Set(streams.map((s) => s.status)), new Set([200]));
    const extra = await openStream(host.port);
    extra.close();
    assert.equal(extra.status, 503);
    assert.deepEqual(await host.invoke("app_version"), { ok: "0.31.0" });
  } finally {
    for (const s of streams) s.close();
    await host.stop();
  }
});

test("the host's endpoints answer only a request that names the loopback host", async () => {
  const host = await startTestHost();
  try {
    const endpoints = [
      { path: "/invoke", method: "POST", body: JSON.stringify({ cmd: "set_window_title", args: { title: "T" } }) },
      { path: "/bridge", method: "POST", body: "{}" },
      { path: "/test/emit", method: "POST", body: JSON.stringify({ event: "e", payload: 1 }) },
      { path: "/test/dialog-answers", method: "POST", body: JSON.stringify(["/x"]) },
      { path: "/test/open-error", method: "POST", body: JSON.stringify({ error: "no" }) },
      { path: "/test/system-language", method: "POST", body: JSON.stringify({ language: "it" }) },
      { path: "/test/bridge.js" }, { path: "/test/title" }, { path: "/test/dialogs" },
      { path: "/test/opened" }, { path: "/test/quit" }, { path: "/test/events" },
      { path: "/test/refused" }, { path: "/events" },
    ];
    for (const hostHeader of [`attacker.example:${host.port}`, `127.0.0.1.attacker.example:${host.port}`,
      `127.0.0.1:${host.port + 1}`, null]) {
      for (const e of endpoints) {
        const r = await request(host.port, { ...e, host: hostHeader });
        assert.equal(r.status, 403, `${e.path} Host: ${hostHeader}`);
        assert.equal(r.body, "host non ammesso", `${e.path} Host: ${hostHeader}`);
      }
    }
    // None of the refused requests did anything.
    assert.equal((await host.get("/test/title")).title, "");
    assert.deepEqual(await host.get("/test/events"), []);
    assert.equal((await host.invoke("system_language")).ok, "en-US");
    assert.deepEqual(await host.post("/test/open-error", { error: null }), { ok: null });
    // The page's files are not the host's own: they answer whatever the Host.
    assert.equal((await request(host.port, { path: "/index.html", host: "attacker.example" })).status, 200);

    // The loopback names, with the host's port or none, pass.
    for (const hostHeader of [`127.0.0.1:${host.port}`, `localhost:${host.port}`, "127.0.0.1", "[::1]"]) {
      for (const e of endpoints.filter((x) => x.path !== "/events")) {
        const r = await request(host.port, { ...e, host: hostHeader });
        assert.notEqual(r.body, "host non ammesso", `${e.path} Host: ${hostHeader}`);
      }
    }
    assert.equal((await host.get("/test/title")).title, "T");
  } finally {
    await host.stop();
  }
});

// Request bodies nested far past the dispatcher's limit, also with another key after the deep
// value (its copy overflowed the stack): /invoke answers the dispatcher's argument error, the
// test endpoints and the bridge refuse such a body, and the host keeps serving.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startTestHost } from "./harness.mjs";

test("deeply nested bodies are refused before they are parsed", async () => {
  const host = await startTestHost();
  try {
    const levels = 100000;
    const deep = "[".repeat(levels) + "]".repeat(levels);
    const deepObject = '{"k":'.repeat(levels) + "1" + "}".repeat(levels);
    const cases = [
      ["/invoke", `{"cmd":"set_window_title","args":{"title":${deep}}}`, 200,
        { err: "invalid args `title` for command `set_window_title`: recursion limit exceeded" }],
      ["/invoke", `{"cmd":"set_window_title","args":{"title":${deep},"x":1}}`, 200,
        { err: "invalid args `title` for command `set_window_title`: recursion limit exceeded" }],
      ["/invoke", `{"cmd":"set_window_title","args":{"x":1,"title":${deepObject}}}`, 200,
        { err: "invalid args `title` for command `set_window_title`: recursion limit exceeded" }],
      ["/invoke", `{"cmd":"set_window_title","args":${deep},"x":1}`, 200,
        { err: "invalid args for command `set_window_title`: the arguments are not a JSON object" }],
      ["/invoke", `{"cmd":"no_such_command","args":{"a":${deep}},"x":1}`, 200,
        { err: "Command no_such_command not found" }],
      ["/invoke", `{"cmd":${deep},"x":1}`, 400,
        { err: 'body must be {"cmd": NAME, "args": {...}}' }],
      ["/test/emit", `{"event":"x","payload":${deep},"y":1}`, 400, { err: "body nested too deep" }],
      ["/test/dialog-answers", `[${deep},"a"]`, 400, { err: "body nested too deep" }],
      ["/test/open-error", `{"error":${deepObject},"y":1}`, 400, { err: "body nested too deep" }],
      ["/test/system-language", `{"language":${deep},"y":1}`, 400, { err: "body nested too deep" }],
    ];
    for (const [path, body, status, expected] of cases) {
      for (const type of ["application/json", "text/plain"]) {
        const r = await fetch(host.url + path, { method: "POST", headers: { "Content-Type": type }, body });
        assert.equal(r.status, status, `${path} ${type}`);
        assert.deepEqual(await r.json(), expected, `${path} ${type}`);
      }
    }
    // A bridge message is one flat object: a nested one is dropped like one without the secret.
    const bridge = await fetch(host.url + "/bridge", {
      method: "POST",
      body: `{"secret":"s","cmd":"app_version","args":"{}","x":${deep},"y":1}`,
    });
    assert.equal(bridge.status, 403);
    assert.equal((await host.get("/test/refused")).secret, 1);
    assert.deepEqual(await host.get("/test/events"), []);
    assert.equal((await host.get("/test/title")).title, "");
    assert.deepEqual(await host.invoke("app_version"), { ok: "0.31.0" });
  } finally {
    await host.stop();
  }
});

// The test host's /invoke with arguments nested far past the dispatcher's limit (as deep as
// the host's request size allows): the answer is the dispatcher's argument error, and the
// host keeps serving.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startTestHost } from "./harness.mjs";

test("/invoke refuses deeply nested arguments with the dispatcher's error", async () => {
  const host = await startTestHost();
  try {
    const levels = 3000;
    const deep = "[".repeat(levels) + "]".repeat(levels);
    const cases = [
      [`{"cmd":"set_window_title","args":{"title":${deep}}}`,
        { err: "invalid args `title` for command `set_window_title`: recursion limit exceeded" }],
      [`{"cmd":"set_window_title","args":{"title":${deep},"x":1}}`,
        { err: "invalid args `title` for command `set_window_title`: recursion limit exceeded" }],
      [`{"cmd":"set_window_title","args":${deep}}`,
        { err: "invalid args for command `set_window_title`: the arguments are not a JSON object" }],
      [`{"cmd":"no_such_command","args":{"a":${deep}}}`,
        { err: "Command no_such_command not found" }],
    ];
    for (const [body, expected] of cases) {
      const r = await fetch(host.url + "/invoke", { method: "POST", body });
      assert.deepEqual(await r.json(), expected);
    }
    assert.deepEqual(await host.invoke("app_version"), { ok: "0.31.0" });
  } finally {
    await host.stop();
  }
});

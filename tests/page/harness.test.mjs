// The rig itself: a test host that does not come up leaves neither its process nor its data
// folder behind, and the failure reaches the caller instead of ending the test file.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmod, mkdtemp, readdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { startTestHost } from "./harness.mjs";

test("a test host that cannot start or be prepared leaves no data folder", async () => {
  const dir = await mkdtemp(path.join(tmpdir(), "tidemoor-harness-"));
  const saved = { tmp: process.env.TMPDIR, host: process.env.TIDEMOOR_TESTHOST };
  try {
    // The data folders go into `dir`, and the host is a file that cannot be run.
    const notRunnable = path.join(dir, "not-a-program");
    await writeFile(notRunnable, "");
    await chmod(notRunnable, 0o644);
    process.env.TMPDIR = dir;
    process.env.TIDEMOOR_TESTHOST = notRunnable;
    await assert.rejects(startTestHost(), { code: "EACCES" });
    await assert.rejects(startTestHost({ prepare: async () => { throw new Error("planted"); } }), /planted/);
    assert.deepEqual(await readdir(dir), ["not-a-program"]);
  } finally {
    for (const [key, value] of [["TMPDIR", saved.tmp], ["TIDEMOOR_TESTHOST", saved.host]]) {
      if (value === undefined) delete process.env[key];
      else process.env[key] = value;
    }
    await rm(dir, { recursive: true, force: true });
  }
});

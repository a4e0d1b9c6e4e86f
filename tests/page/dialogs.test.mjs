// The file and folder dialog commands from the page, answered by the test host's queue, and
// the data folder commands they feed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { openApp } from "./harness.mjs";

test("dialogs open with the page's arguments and answer the queued paths", async () => {
  const app = await openApp();
  try {
    const { page, host } = app;
    const call = (cmd, args) =>
      page.evaluate(([c, a]) => window.tidemoorHost.core.invoke(c, a), [cmd, args]);
    const start = path.join(host.dataDir, "start");
    await mkdir(start);
    await host.post("/test/dialog-answers", ["/home/u/feeds.opml", null, "/home/u/out.db", start]);
    const filters = [{ name: "OPML", extensions: ["opml", "xml"] }, { name: "All", extensions: ["*"] }];
    assert.equal(await call("pick_open_file", { title: "Apri", filters }), "/home/u/feeds.opml");
    assert.equal(await call("pick_folder", { title: "Cartella", start: path.join(host.dataDir, "nope") }), null);
    assert.equal(await call("pick_save_file", { title: "Salva", defaultName: "x.db", filters: [] }), "/home/u/out.db");
    assert.equal(await call("pick_folder", { title: "Cartella", start }), start);
    // An empty queue is a cancel.
    assert.equal(await call("pick_open_file", { title: "Apri", filters }), null);

    const seen = await host.get("/test/dialogs");
    assert.deepEqual(seen.map((d) => d.kind), ["open", "folder", "save", "folder", "open"]);
    assert.deepEqual(seen[0].filters, filters);
    assert.equal(seen[1].start, null);
    assert.equal(seen[2].defaultName, "x.db");
    assert.equal(seen[3].start, start);

    // The chosen folder becomes the data folder of the next start, with a copy of the library.
    assert.equal(await call("apply_data_dir", { custom: start, copyDb: true }), null);
    const info = await call("data_dir_info", {});
    assert.equal(info.current, start);
    assert.equal(info.custom, start);
    assert.equal((await call("validate_db", { path: path.join(start, "feed_nook.db") })), null);
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await app.close();
  }
});

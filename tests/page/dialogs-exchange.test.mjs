// The File menu's exchange flows and the category's OPML export, through the real commands;
// the test host's dialog queue answers the file dialogs and records what they were asked.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm, stat, copyFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startFeedServer } from "./harness.mjs";
import { openReadyApp, overlays, closeAll, top, recordCommands, settle, waitFor } from "./dialogs-util.mjs";

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), "../fixtures/page/dialogs");

const ok = (env) => {
  if (!env || !("ok" in env)) throw new Error(JSON.stringify(env));
  return env.ok;
};

async function menu(page, name, entry) {
  await page.click(`#menubar [data-menu="${name}"]`);
  await page.locator("#popup-layer .mi", { hasText: entry }).click();
}

async function boxText(page) {
  await waitFor(async () => (await overlays(page)) > 0, { what: "a message box" });
  return {
    title: await top(page).locator(".dlg-title").textContent(),
    text: await top(page).locator(".msg-text").textContent(),
  };
}

const treeLabels = (page) => page.locator("#feed-tree .tn-label").allTextContents();

async function setupExchange(t, prepare) {
  const dir = await mkdtemp(path.join(tmpdir(), "tidemoor-exchange-"));
  const app = await openReadyApp({
    setup: async ({ host }) => {
      if (prepare) await prepare(host);
    },
  });
  t.after(async () => { await app.close(); await rm(dir, { recursive: true, force: true }); });
  const answer = (...paths) => app.host.post("/test/dialog-answers", paths);
  const dialogsAsked = () => app.host.get("/test/dialogs");
  return { ...app, dir, answer, dialogsAsked };
}

test("OPML export and import", async (t) => {
  const s = await setupExchange(t, async (host) => {
    const cat = ok(await host.invoke("add_category", { name: "Tech News" }));
    ok(await host.invoke("add_feed", { categoryId: cat, title: "Known", url: "http://127.0.0.1:9/known.xml", feedType: "rss" }));
    const other = ok(await host.invoke("add_category", { name: "Other" }));
    ok(await host.invoke("add_feed", { categoryId: other, title: "Else", url: "http://127.0.0.1:9/else.xml", feedType: "rss" }));
  });
  const { page } = s;
  t.afterEach(() => closeAll(page));
  await page.waitForSelector("#feed-tree li.tn.category");

  await t.test("a category's export proposes its own file name and title", async () => {
    const file = path.join(s.dir, "tech.opml");
    await s.answer(file);
    await page.locator("#feed-tree li.tn.category", { hasText: "Tech News" }).click({ button: "right" });
    await page.locator("#popup-layer .mi", { hasText: "Export OPML" }).click();
    const box = await boxText(page);
    // Paths read left to right in every language: they sit in a left-to-right isolate.
    assert.deepEqual(box, { title: "Export complete", text: `Feeds exported: 1\nFile: \u2066${file}\u2069` });
    const asked = (await s.dialogsAsked()).at(-1);
    assert.deepEqual(asked, {
      kind: "save", title: "Export OPML — Tech News", defaultName: "tech_news.opml",
      filters: [{ name: "OPML files", extensions: ["opml"] }, { name: "All files", extensions: ["*"] }],
    });
    const written = await readFile(file, "utf8");
    assert.match(written, /known\.xml/);
    assert.doesNotMatch(written, /else\.xml/);
  });

  await t.test("the whole library from the File menu; a cancelled dialog ends quietly", async () => {
    const file = path.join(s.dir, "all.opml");
    await s.answer(file);
    await menu(page, "file", "Export OPML");
    assert.equal((await boxText(page)).text, `Feeds exported: 2\nFile: \u2066${file}\u2069`);
    assert.equal((await s.dialogsAsked()).at(-1).defaultName, "tidemoor.opml");
    assert.equal((await s.dialogsAsked()).at(-1).title, "Export OPML");
    await closeAll(page);
    const before = (await s.dialogsAsked()).length;
    await s.answer(null);
    await menu(page, "file", "Export OPML");
    await waitFor(async () => (await s.dialogsAsked()).length === before + 1);
    await settle(page);
    assert.equal(await overlays(page), 0);
  });

  await t.test("an export that cannot be written shows the export error", async () => {
    await s.answer(path.join(s.dir, "missing-folder", "x.opml"));
    await menu(page, "file", "Export OPML");
    const box = await boxText(page);
    assert.equal(box.title, "Export error");
    assert.ok(box.text.length > 0);
  });

  await t.test("importing adds the new feeds, counts duplicates and reloads the tree", async () => {
    await s.answer(path.join(FIXTURES, "two-feeds.opml"));
    await menu(page, "file", "Import OPML");
    const box = await boxText(page);
    assert.deepEqual(box, { title: "Import complete", text: "Feeds imported: 2\nDuplicates ignored: 1" });
    const asked = (await s.dialogsAsked()).at(-1);
    assert.deepEqual(asked, {
      kind: "open", title: "Import OPML",
      filters: [{ name: "OPML files", extensions: ["opml", "xml"] }, { name: "All files", extensions: ["*"] }],
    });
    const labels = (await treeLabels(page)).join("|");
    for (const name of ["Science", "Imported", "New feed", "Loose feed"]) assert.ok(labels.includes(name), name);
    const tree = ok(await s.host.invoke("load_tree"));
    const imported = tree.categories.find((c) => c.name === "Imported");
    assert.ok(imported, "loose feeds go into the translated default category");
  });

  await t.test("broken files show their own texts", async () => {
    await s.answer(path.join(FIXTURES, "no-body.opml"));
    await menu(page, "file", "Import OPML");
    assert.deepEqual(await boxText(page), { title: "Import error", text: "Invalid OPML file: missing <body> element." });
    await closeAll(page);
    await s.answer(path.join(FIXTURES, "malformed.opml"));
    await menu(page, "file", "Import OPML");
    const box = await boxText(page);
    assert.equal(box.title, "Import error");
    assert.match(box.text, /^XML parsing error: \S/);
    await closeAll(page);
    await s.answer(path.join(s.dir, "absent.opml"));
    await menu(page, "file", "Import OPML");
    const missing = await boxText(page);
    assert.equal(missing.title, "Import error");
    assert.ok(missing.text.length > 0 && !missing.text.startsWith("XML parsing"), missing.text);
  });
});

test("database export and import", async (t) => {
  const server = await startFeedServer({ items: 2 });
  const s = await setupExchange(t, async (host) => {
    const cat = ok(await host.invoke("add_category", { name: "Alpha" }));
    ok(await host.invoke("add_feed", { categoryId: cat, title: "Feed A", url: server.url(1), feedType: "rss" }));
  });
  t.after(() => server.close());
  const { page, host } = s;
  t.afterEach(() => closeAll(page));
  const sent = recordCommands(page);
  const backup = path.join(s.dir, "backup.db");

  await t.test("export writes a library file and names it", async () => {
    await s.answer(backup);
    await menu(page, "file", "Export DB");
    assert.deepEqual(await boxText(page), { title: "Export Database", text: `Database exported to:\n\u2066${backup}\u2069` });
    const asked = (await s.dialogsAsked()).at(-1);
    assert.equal(asked.defaultName, "tidemoor_backup.db");
    assert.deepEqual(asked.filters, [{ name: "Database files", extensions: ["db"] }, { name: "All files", extensions: ["*"] }]);
    assert.ok((await stat(backup)).size > 0);
    assert.equal(ok(await host.invoke("validate_db", { path: backup })), null);
  });

  await t.test("files that are not libraries stop before the mode question", async () => {
    const cases = [
      ["not-a-library.db", "The selected file does not appear to be a valid Tidemoor database."],
      ["not-sqlite.db", /^Error importing database:\n./],
    ];
    for (const [file, text] of cases) {
      await s.answer(path.join(FIXTURES, file));
      await menu(page, "file", "Import DB");
      const box = await boxText(page);
      assert.equal(box.title, "Import Database");
      if (typeof text === "string") assert.equal(box.text, text);
      else assert.match(box.text, text);
      assert.equal(await overlays(page), 1);
      await closeAll(page);
    }
    assert.equal(sent.filter((c) => c.cmd === "import_db").length, 0);
  });

  // A second category after the backup, so that a replace visibly removes it.
  ok(await host.invoke("add_category", { name: "Beta" }));
  await page.reload();
  await page.locator("#feed-tree li.tn", { hasText: "Beta" }).waitFor();

  await t.test("the replace question: No, Escape and the close button change nothing", async () => {
    for (const how of ["No", "Escape", "close", "Enter"]) {
      await s.answer(backup);
      await menu(page, "file", "Import DB");
      await waitFor(async () => (await overlays(page)) === 1);
      const mode = top(page);
      assert.equal(await mode.locator(".dlg-title").textContent(), "Import mode");
      assert.equal(await mode.locator(".radio.checked").getAttribute("data-v"), "replace");
      await mode.getByRole("button", { name: "OK" }).click();
      const q = await boxText(page);
      assert.equal(q.title, "Import mode");
      assert.match(q.text, /^Are you sure you want to replace the current database\?/);
      if (how === "No") await top(page).getByRole("button", { name: "No" }).click();
      else if (how === "close") await top(page).locator(".dlg-close").click();
      else await page.keyboard.press(how);
      assert.equal(await overlays(page), 0, how);
    }
    assert.equal(sent.filter((c) => c.cmd === "import_db").length, 0);
    assert.ok(ok(await host.invoke("load_tree")).categories.some((c) => c.name === "Beta"));
  });

  await t.test("the mode dialog: Cancel and Escape end the flow", async () => {
    for (const how of ["Cancel", "Escape"]) {
      await s.answer(backup);
      await menu(page, "file", "Import DB");
      await waitFor(async () => (await overlays(page)) === 1);
      if (how === "Cancel") await top(page).getByRole("button", { name: "Cancel" }).click();
      else await page.keyboard.press("Escape");
      assert.equal(await overlays(page), 0);
    }
    assert.equal(sent.filter((c) => c.cmd === "import_db").length, 0);
  });

  await t.test("merging adds what is missing and tells the counts", async () => {
    const other = path.join(s.dir, "other.db");
    await copyFile(backup, other);
    // The backup's category and feed exist already; a merge of it adds nothing new.
    await s.answer(other);
    await menu(page, "file", "Import DB");
    await waitFor(async () => (await overlays(page)) === 1);
    await top(page).locator(".dlg-radio", { hasText: "Merge" }).click();
    await page.keyboard.press("Enter");
    const box = await boxText(page);
    assert.equal(box.title, "Import Database");
    assert.match(box.text, /^Merge complete: \d+ categories, \d+ feeds, \d+ articles added\.$/);
    assert.deepEqual(sent.filter((c) => c.cmd === "import_db").at(-1).args, { path: other, mode: "merge" });
  });

  await t.test("a replace resets the page to a fresh start on the new library", async () => {
    await page.locator("#feed-tree li.tn", { hasText: "Beta" }).click();
    await page.locator("#tb-search").fill("something");
    await waitFor(async () => !(await page.locator("#search-clear").isHidden()));
    await s.answer(backup);
    await menu(page, "file", "Import DB");
    await waitFor(async () => (await overlays(page)) === 1);
    await page.keyboard.press("Enter");
    await waitFor(async () => (await overlays(page)) === 1 && (await top(page).locator(".msg-text").textContent()).startsWith("Are you sure"));
    await top(page).getByRole("button", { name: "Yes" }).click();
    assert.deepEqual(await boxText(page), { title: "Import Database", text: "Database replaced successfully." });
    const labels = await treeLabels(page);
    assert.ok(!labels.some((l) => l.includes("Beta")), labels.join("|"));
    assert.ok(labels.some((l) => l.includes("Alpha")));
    assert.equal(await page.locator("#feed-tree li.tn.selected").count(), 0);
    assert.equal(await page.locator("#tb-search").inputValue(), "");
    assert.equal(await page.locator("#search-clear").isHidden(), true);
    assert.equal(await page.locator("#article-rows tr").count(), 0);
    assert.ok(!ok(await host.invoke("load_tree")).categories.some((c) => c.name === "Beta"));
  });
});

test("a database import during a refresh stops at the busy warning", async (t) => {
  const server = await startFeedServer({ items: 1, hold: true });
  const app = await openReadyApp({
    setup: async ({ host }) => {
      const cat = ok(await host.invoke("add_category", { name: "Slow" }));
      ok(await host.invoke("add_feed", { categoryId: cat, title: "Slow feed", url: server.url(1), feedType: "rss" }));
    },
  });
  t.after(async () => { await app.close(); await server.close(); });
  const { page, host } = app;
  const sent = recordCommands(page);
  await page.waitForSelector("#feed-tree li.tn.feed");
  await page.click("#tb-refresh-all");
  await waitFor(() => server.waitingCount() > 0, { what: "the held feed request" });
  await menu(page, "file", "Import DB");
  const box = await boxText(page);
  assert.deepEqual(box, {
    title: "Import Database", text: "A feed refresh is in progress: try again when it has finished.",
  });
  assert.deepEqual(await host.get("/test/dialogs"), []);
  assert.equal(sent.filter((c) => c.cmd === "pick_open_file" || c.cmd === "validate_db").length, 0);
  await closeAll(page);
  server.releaseAll();
});

// The window's keys: F5 and Ctrl+F5 refresh only while no dialog is open, Ctrl+Q quits and
// Ctrl+Shift+Q does not, and the browser's own reload, print, find, save and zoom keys are off.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openLibrary, treeNode, recordCommands, settle, waitFor } from "./tree-lib.mjs";

const LIBRARY = [{ name: "Cat", feeds: [{ title: "One" }, { title: "Two" }] }];

test("F5 and Ctrl+F5 refresh, and do nothing while a dialog is open", async () => {
  const app = await openLibrary(LIBRARY);
  const { page, host } = app;
  try {
    await page.evaluate(() => { window.notReloaded = true; });
    const sent = await recordCommands(page);
    const refreshes = () => sent.filter((c) => c.cmd === "refresh_feeds").map((c) => c.args);

    // A dialog is open (the category dialog from the tree's menu): F5 sends nothing, reloads nothing.
    await page.locator("#feed-tree li.tn.all").click({ button: "right" });
    await page.locator("#popup-layer .mi", { hasText: "Add category" }).click();
    await page.locator(".modal-overlay .dialog").waitFor();
    await page.keyboard.press("F5");
    await page.keyboard.press("Control+F5");
    await page.keyboard.press("Control+q");
    await settle(page);
    assert.deepEqual(refreshes(), []);
    assert.equal((await host.get("/test/quit")).requested, false);
    assert.equal(await page.evaluate(() => window.notReloaded), true);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".modal-overlay").count(), 0);

    // Ctrl+F5 without a selected feed warns and refreshes nothing.
    await page.keyboard.press("Control+F5");
    await page.locator(".modal-overlay .dialog", { hasText: "No feed selected" }).waitFor();
    await page.keyboard.press("Escape");
    assert.deepEqual(refreshes(), []);

    await page.keyboard.press("F5");
    await waitFor(() => refreshes().length === 1, { what: "refresh of all feeds" });
    assert.deepEqual(refreshes()[0], { scope: "all", id: null });
    await waitFor(async () => (await page.textContent("#status-label")).startsWith("Refresh complete"), { what: "run end" });

    await treeNode(page, "feed", "Two").click();
    await page.keyboard.press("Control+F5");
    await waitFor(() => refreshes().length === 2, { what: "refresh of the feed" });
    assert.deepEqual(refreshes()[1], { scope: "feed", id: app.ids.feeds.Two });
    assert.equal(await page.evaluate(() => window.notReloaded), true);
  } finally {
    await app.close();
  }
});

test("Ctrl+Shift+Q does not quit, Ctrl+Q does", async () => {
  const app = await openLibrary(LIBRARY);
  const { page, host } = app;
  try {
    await page.keyboard.press("Control+Shift+Q");
    await page.keyboard.press("Control+Alt+q");
    await settle(page);
    assert.equal((await host.get("/test/quit")).requested, false);
    await page.keyboard.press("Control+q");
    await waitFor(async () => (await host.get("/test/quit")).requested, { what: "quit" });
    assert.equal((await host.get("/test/quit")).code, 0);
  } finally {
    await app.close();
  }
});

test("the browser's own keys and Ctrl+wheel are cancelled; other keys are not", async () => {
  const app = await openLibrary(LIBRARY);
  const { page } = app;
  try {
    const cancelled = (init) => page.evaluate((i) => {
      const e = new KeyboardEvent("keydown", { ...i, bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    }, init);
    for (const key of ["F3", "F7", "F5"]) assert.equal(await cancelled({ key }), true, key);
    for (const key of ["r", "P", "f", "g", "s", "u", "+", "-", "=", "0"]) {
      assert.equal(await cancelled({ key, ctrlKey: true }), true, `Ctrl+${key}`);
      assert.equal(await cancelled({ key, metaKey: true }), true, `Meta+${key}`);
    }
    for (const init of [{ key: "r" }, { key: "a", ctrlKey: true }, { key: "c", ctrlKey: true }, { key: "F1" }]) {
      assert.equal(await cancelled(init), false, JSON.stringify(init));
    }
    const wheel = (ctrlKey) => page.evaluate((c) => {
      const e = new WheelEvent("wheel", { deltaY: 100, ctrlKey: c, bubbles: true, cancelable: true });
      document.getElementById("table-scroll").dispatchEvent(e);
      return e.defaultPrevented;
    }, ctrlKey);
    assert.equal(await wheel(true), true);
    assert.equal(await wheel(false), false);
  } finally {
    await app.close();
  }
});

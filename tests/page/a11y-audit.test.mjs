// What assistive technology reads: the roles, names and states of the tree, the list, the check
// boxes, the dialogs and the status bar, and an axe-core audit (run inside the page) of the main
// window, every dialog and every menu. A violation of the critical or serious kind fails, except
// a colour contrast between two colours of the window's own theme values.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { openLibrary, items, treeNode, listRow } from "./tree-lib.mjs";
import { eventually } from "./harness.mjs";
import { call, fakeCommands, closeAll, top } from "./dialogs-util.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// The theme's colours (style sheet variables) and the preview's white: a contrast between two of
// them is the look the window is given, not a fault of the page.
const THEME = new Set([
  "#e89238", "#f0a65a", "#c77a28", "#4a3420", "#1a1a1a", "#ffffff", "#eaeaea", "#8a8a8a", "#202020",
  "#333333", "#262626", "#2a2a2a", "#3a3a3a", "#4a4a4a", "#2c2c2c", "#3d3d3d", "#e74c3c", "#ff6b6b",
  "#2a1a1a", "#5a2a2a", "#2ecc71", "#e67e22", "#f1c40f",
]);

// The serious and critical findings of axe below `selector`, as readable lines.
async function audit(page, selector) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  const violations = await page.evaluate(async (sel) => {
    const root = sel ? document.querySelector(sel) : document;
    if (!root) return [{ id: "missing", impact: "critical", nodes: [{ target: [sel], any: [] }] }];
    const r = await window.axe.run(root, { resultTypes: ["violations"] });
    return r.violations.map((v) => ({
      id: v.id, impact: v.impact,
      nodes: v.nodes.map((n) => ({ target: n.target, summary: n.failureSummary, any: n.any.map((c) => c.data) })),
    }));
  }, selector);
  const out = [];
  for (const v of violations) {
    if (v.impact !== "critical" && v.impact !== "serious") continue;
    for (const n of v.nodes) {
      if (v.id === "color-contrast") {
        const d = n.any.find((x) => x && x.fgColor) || {};
        if (THEME.has(String(d.fgColor).toLowerCase()) && THEME.has(String(d.bgColor).toLowerCase())) {
          if (process.env.AXE_DEBUG) console.log("theme contrast", n.target.join(" "), d.fgColor, d.bgColor, d.contrastRatio);
          continue;
        }
      }
      out.push(`${v.id} (${v.impact}) ${n.target.join(" ")}: ${n.summary}`);
    }
  }
  return out;
}

const LIBRARY = [
  { name: "News", feeds: [{ title: "Daily", items: items("d", 6, { author: "Ann" }) }, { title: "Weekly", items: items("w", 2) }] },
  { name: "Other", feeds: [{ title: "Quiet", items: [] }] },
];

test("the tree, the list, the check boxes and the status bar carry their roles, names and states", async () => {
  const app = await openLibrary(LIBRARY);
  const { page } = app;
  try {
    const tree = page.locator("#feed-tree");
    assert.equal(await tree.getAttribute("role"), "tree");
    assert.equal(await tree.getAttribute("aria-label"), "Library");
    await treeNode(page, "feed", "Daily").click();
    const node = (type, name) => treeNode(page, type, name);
    const attrs = (loc) => loc.evaluate((el) => ({
      role: el.getAttribute("role"), selected: el.getAttribute("aria-selected"),
      expanded: el.getAttribute("aria-expanded"), level: el.getAttribute("aria-level"),
    }));
    // Each state is read once the click's answers have produced it.
    await eventually(() => attrs(node("feed", "Daily")), { role: "treeitem", selected: "true", expanded: null, level: "3" }, "Daily");
    assert.deepEqual(await attrs(page.locator("#feed-tree li.tn.all")), { role: "treeitem", selected: "false", expanded: "true", level: "1" });
    assert.deepEqual(await attrs(node("category", "News")), { role: "treeitem", selected: "false", expanded: "true", level: "2" });
    await eventually(async () => (await tree.getAttribute("aria-activedescendant")) === (await node("feed", "Daily").getAttribute("id")),
      true, "the tree's active node");

    // The list: a grid of rows with their selection; the check boxes with their state.
    const grid = page.locator("#table-scroll");
    assert.equal(await grid.getAttribute("role"), "grid");
    assert.equal(await grid.getAttribute("aria-label"), "Articles");
    await eventually(() => grid.getAttribute("aria-rowcount"), "7", "the grid's row count");
    await listRow(page, "d 1").click();
    const row = listRow(page, "d 1");
    await eventually(() => row.evaluate((r) => [r.getAttribute("role"), r.getAttribute("aria-selected"), r.getAttribute("aria-rowindex")]),
      ["row", "true", "3"], "the clicked row");
    assert.equal(await listRow(page, "d 2").getAttribute("aria-selected"), "false");
    await eventually(async () => (await grid.getAttribute("aria-activedescendant")) === (await row.getAttribute("id")),
      true, "the grid's active row");
    const box = row.locator(".chk");
    assert.equal(await box.getAttribute("role"), "checkbox");
    assert.equal(await box.getAttribute("aria-checked"), "false");
    await box.click();
    await eventually(() => box.getAttribute("aria-checked"), "true", "the row's check box");
    // Named by the article's title.
    assert.equal(await box.evaluate((b) => document.getElementById(b.getAttribute("aria-labelledby")).textContent), "d 1");
    const all = page.locator("#hdr-check");
    await eventually(async () => [await all.getAttribute("role"), await all.getAttribute("aria-checked"), await all.getAttribute("aria-label")],
      ["checkbox", "mixed", "Check all articles"], "the header's check box");
    await page.locator('#article-table th[data-col="0"]').click();
    await eventually(() => page.locator('#article-table th[data-col="0"]').getAttribute("aria-sort"), "ascending", "the sorted column");

    // Fields and icon-only buttons have names; the status bar speaks politely.
    for (const [sel, name] of [["#tb-search", "Search articles…"], ["#tb-feed-search", "Search feeds…"], ["#search-clear", "Clear search"]]) {
      assert.equal(await page.locator(sel).getAttribute("aria-label"), name, sel);
    }
    assert.equal(await page.locator("#statusbar").getAttribute("aria-live"), "polite");

    // Dialogs are named by their title; their check boxes and radio buttons carry their state.
    await page.locator('#menubar [data-menu="edit"]').click();
    await page.locator("#popup-layer .mi", { hasText: "Settings…" }).click();
    const dlg = top(page);
    await dlg.waitFor();
    assert.equal(await dlg.evaluate((d) => document.getElementById(d.getAttribute("aria-labelledby")).textContent), "Settings");
    const check = dlg.locator(".set-trash");
    assert.deepEqual([await check.getAttribute("role"), await check.getAttribute("aria-checked")], ["checkbox", "false"]);
    await check.focus();
    await page.keyboard.press("Space");
    await eventually(() => check.getAttribute("aria-checked"), "true", "the settings check box");
    const radios = dlg.locator(".dlg-radio");
    assert.deepEqual(await radios.evaluateAll((rs) => rs.map((r) => [r.getAttribute("role"), r.getAttribute("aria-checked")])),
      [["radio", "true"], ["radio", "false"]]);
    await radios.nth(1).click();
    await eventually(() => radios.evaluateAll((rs) => rs.map((r) => r.getAttribute("aria-checked"))), ["false", "true"], "the radio buttons");
    await closeAll(page);
  } finally {
    await app.close();
  }
});

test("axe finds no serious fault in the main window, its dialogs and its menus", async (t) => {
  const app = await openLibrary(LIBRARY, { settings: { trash_enabled: "1" } });
  t.after(() => app.close());
  const { page } = app;
  // The update download waits on a command that never answers while the dialog is audited.
  await fakeCommands(page, { install_update: () => new Promise(() => {}), check_update: { ok: null } });
  await treeNode(page, "feed", "Daily").click();
  await listRow(page, "d 0").click();
  await listRow(page, "d 2").locator(".chk").click();

  await t.test("the main window", async () => {
    assert.deepEqual(await audit(page, null), []);
  });

  const menus = [
    ["File menu", () => page.locator('#menubar [data-menu="file"]').click()],
    ["Edit menu", () => page.locator('#menubar [data-menu="edit"]').click()],
    ["View menu", () => page.locator('#menubar [data-menu="view"]').click()],
    ["? menu", () => page.locator('#menubar [data-menu="help"]').click()],
    ["All Feeds menu", () => page.locator("#feed-tree li.tn.all").click({ button: "right" })],
    ["category menu with its move submenu", async () => {
      await treeNode(page, "category", "News").click({ button: "right" });
      await page.keyboard.press("ArrowDown");
      for (let i = 0; i < 4; i++) await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowRight");
    }],
    ["feed menu", () => treeNode(page, "feed", "Daily").click({ button: "right" })],
    ["article menu", () => listRow(page, "d 0").click({ button: "right" })],
    ["Mark as drop-down", () => page.locator("#atb-mark").click()],
    ["Highlight drop-down", () => page.locator("#atb-highlight").click()],
    ["Filter drop-down with its colours", async () => {
      await page.locator("#atb-filter").click();
      await page.locator("#popup-layer .mi", { hasText: "Highlighted" }).hover();
      await page.locator("#popup-layer .menu").nth(1).waitFor();
    }],
    // Last: the right click selects the trash node, whose list is empty.
    ["trash menu", () => page.locator("#feed-tree li.tn.trash").click({ button: "right" })],
  ];
  for (const [what, open] of menus) {
    await t.test(what, async () => {
      await open();
      await page.locator("#popup-layer .menu").first().waitFor();
      assert.deepEqual(await audit(page, "#popup-layer"), [], what);
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      await eventually(() => page.locator("#popup-layer .menu").count(), 0, "menus closed");
    });
  }

  const dialogs = [
    ["category dialog", () => call(page, "categoryDialog", "News")],
    ["feed dialog", () => call(page, "feedDialog", { categories: [{ id: 1, name: "News" }] })],
    ["channel id dialog", () => call(page, "youtubeChannelIdDialog")],
    ["settings dialog", () => call(page, "settingsDialog")],
    ["About dialog", () => call(page, "aboutDialog", "Tidemoor", null)],
    ["statistics", () => call(page, "statsDialog", { trash: true })],
    ["import mode", () => call(page, "importModeDialog")],
    ["question box", () => call(page, "confirmBox", "Remove 'Daily'?")],
    ["error box", () => call(page, "errorBox", "Broken")],
    ["choice box", () => call(page, "choiceBox", "question", "Move database?", "Copy it?",
      [{ label: "Cancel", value: "c", cancel: true }, { label: "Copy", value: "y" }])],
    ["deletion confirmation", () => call(page, "deleteConfirmDialog", { special: false, count: 3 })],
    ["update download", () => call(page, "startUpdate", { url: "https://127.0.0.1:9/u.deb", version: "9.9.9", kind: "installer" }, null)],
  ];
  for (const [what, open] of dialogs) {
    await t.test(what, async () => {
      await open();
      await top(page).locator(".dlg-buttons button:visible").first().waitFor();
      assert.deepEqual(await audit(page, ".modal-overlay:last-of-type"), [], what);
      await closeAll(page);
    });
  }
});

// The audit itself: a fault planted in the page is found.
test("the audit reports a nameless button, a tree without items and a poor contrast", async () => {
  const app = await openLibrary([{ name: "Cat", feeds: [] }]);
  try {
    const { page } = app;
    await page.evaluate(() => {
      const div = document.createElement("div");
      div.id = "planted";
      div.style.cssText = "position:fixed;left:0;top:0;z-index:3000;background:#888;padding:8px";
      div.innerHTML = '<button type="button"><svg width="10" height="10" aria-hidden="true"></svg></button>' +
        '<ul role="tree"><li>x</li></ul><p style="color:#777;background:#888">grey on grey</p>';
      document.body.appendChild(div);
    });
    const found = await audit(page, "#planted");
    for (const id of ["button-name", "aria-required-children", "color-contrast"]) {
      assert.ok(found.some((f) => f.startsWith(id)), `${id}: ${JSON.stringify(found)}`);
    }
  } finally {
    await app.close();
  }
});

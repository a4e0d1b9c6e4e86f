// The popup menu engine and the menubar, driven with the mouse and the keyboard.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, recordCommands, waitFor } from "./harness.mjs";
import { stopClock } from "./tree-lib.mjs";

const W = 1200;
const H = 750;

// With `clock` the page's timers move only through page.clock.runFor, so that a hover delay
// never runs out on its own while a slow machine is between two steps.
async function open(extra = {}) {
  const app = await openApp({
    viewport: { width: W, height: H },
    setup: async ({ host, page }) => {
      await host.invoke("set_setting", { key: "check_updates_on_startup", value: "0" });
      if (extra.setup) await extra.setup({ host, page });
    },
    waitReady: true,
  });
  if (extra.clock) await stopClock(app.page);
  return app;
}

// Opens a root menu from inside the page; actions and the close callback count into window.log.
function show(page, items, x, y, opts = {}) {
  return page.evaluate(async ({ items, x, y, opts }) => {
    const { showMenu, isMenuOpen } = await import("/js/menu.js");
    window.log = [];
    const build = (list) => list.map((it) => (it === "-" ? "-" : {
      ...it,
      submenu: it.submenu ? build(it.submenu) : undefined,
      action: () => window.log.push(`action ${it.label} open=${isMenuOpen()} menus=${document.querySelectorAll(".menu").length}`),
    }));
    showMenu(build(items), x, y, { ...opts, onClose: () => window.log.push("closed") });
  }, { items, x, y, opts });
}
const menus = (page) => page.$$eval(".menu", (els) => els.map((el) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom,
    active: el.querySelector(".mi.active .mi-text")?.textContent ?? null };
}));
const log = (page) => page.evaluate(() => window.log);
const rows = (labels) => labels.map((l) => (l === "-" ? "-" : typeof l === "string" ? { label: l } : l));

test("menus stay 2 pixels inside the window, or end at the alternative x", async () => {
  const app = await open();
  try {
    const { page } = app;
    const items = rows(["One", "Two", "Three"]);
    // (x, y, altX) -> where the menu's right edge or top ends up.
    for (const [x, altX, right] of [[W - 10, null, W - 2], [W - 10, 900, 900], [100, 900, null]]) {
      await show(page, items, x, 100, altX === null ? {} : { altX });
      const [m] = await menus(page);
      if (right === null) assert.equal(m.left, 100);
      else assert.equal(Math.round(m.right), right, `x ${x}, altX ${altX}`);
    }
    // Left and top never go below 2.
    await show(page, items, -50, -50);
    const [m] = await menus(page);
    assert.deepEqual([m.left, m.top], [2, 2]);

    const tall = rows(Array.from({ length: 12 }, (_, i) => `Row ${i + 1}`));
    await show(page, tall, 300, H - 20);
    let [t] = await menus(page);
    assert.equal(Math.round(t.bottom), H - 2);
    assert.ok(t.top > 2);
    const taller = rows(Array.from({ length: 40 }, (_, i) => `Row ${i + 1}`));
    await show(page, taller, 300, H - 20);
    [t] = await menus(page);
    assert.equal(t.top, 2);
  } finally {
    await app.close();
  }
});

test("keys move over the enabled rows with wrapping, open and close submenus, and choose", async () => {
  const app = await open();
  try {
    const { page } = app;
    const items = [
      { label: "A", disabled: true }, { label: "B" }, "-",
      { label: "Sub", submenu: [{ label: "S1", disabled: true }, { label: "S2" }, { label: "S3" }] },
      { label: "D", disabled: true },
    ];
    await show(page, items, 100, 100);
    const active = async () => (await menus(page)).map((m) => m.active);
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await active(), ["B"]);
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await active(), ["Sub"]);
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await active(), ["B"], "wraps to the first enabled row");
    await page.keyboard.press("ArrowUp");
    assert.deepEqual(await active(), ["Sub"], "wraps to the last enabled row");

    await page.keyboard.press("ArrowRight");
    assert.deepEqual(await active(), ["Sub", "S2"], "Right opens the submenu on its first enabled row");
    const [, sub] = await menus(page);
    const subRow = await page.locator(".menu .mi", { hasText: "Sub" }).first().boundingBox();
    assert.deepEqual([sub.left, sub.top], [subRow.x + subRow.width + 2, subRow.y - 5], "beside its row");
    await page.keyboard.press("ArrowUp");
    assert.deepEqual(await active(), ["Sub", "S3"]);
    await page.keyboard.press("Escape");
    assert.deepEqual(await active(), ["Sub"], "Escape closes only the submenu");
    assert.deepEqual(await log(page), []);
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowLeft");
    assert.deepEqual(await active(), ["Sub"], "Left closes the submenu");
    await page.keyboard.press("Escape");
    assert.deepEqual(await menus(page), []);
    assert.deepEqual(await log(page), ["closed"], "the close callback runs once");

    // Up from no active row takes the last enabled one; Enter chooses it after closing.
    await show(page, items, 100, 100);
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    assert.deepEqual(await active(), ["B"]);
    await page.keyboard.press("Enter");
    assert.deepEqual(await log(page), ["closed", "action B open=false menus=0"]);

    // A menu without enabled rows ignores the arrows.
    await show(page, [{ label: "X", disabled: true }], 100, 100);
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await active(), [null]);
  } finally {
    await app.close();
  }
});

test("the mouse: hover opens submenus after a moment, disabled rows do nothing, a press outside closes", async () => {
  const app = await open({ clock: true });
  try {
    const { page } = app;
    const items = [
      { label: "Plain" },
      { label: "Locked", disabled: true, submenu: [{ label: "Hidden" }] },
      { label: "More", submenu: [{ label: "Inner" }] },
    ];
    await show(page, items, 100, 100);
    const row = (text) => page.locator(".menu .mi", { hasText: text }).first();
    await row("Locked").hover();
    await page.clock.runFor(200);
    assert.equal((await menus(page)).length, 1, "a disabled row opens no submenu");
    // A disabled row says so to assistive technology; the press reaches it all the same.
    assert.equal(await row("Locked").getAttribute("aria-disabled"), "true");
    await row("Locked").click({ force: true });
    assert.equal((await menus(page)).length, 1, "clicking a disabled row leaves the menu open");
    await row("More").hover();
    assert.equal((await menus(page)).length, 1, "not before the hover delay");
    await page.clock.runFor(200);
    assert.equal((await menus(page)).length, 2);
    await row("Plain").hover();
    await page.clock.runFor(200);
    assert.equal((await menus(page)).length, 1, "hovering a plain row closes the submenu");
    await row("More").click();
    assert.equal((await menus(page)).length, 2, "a click opens the submenu at once");
    await page.locator(".menu .mi", { hasText: "Inner" }).click();
    assert.deepEqual(await log(page), ["closed", "action Inner open=false menus=0"]);

    await show(page, items, 100, 100);
    await page.mouse.click(900, 600);
    assert.deepEqual(await menus(page), []);
    assert.deepEqual(await log(page), ["closed"]);
    // Labels are text, never markup.
    await show(page, [{ label: '<b id="inj">x</b> & "q"', shortcut: "<i>k</i>" }], 100, 100);
    assert.equal(await page.locator("#inj").count(), 0);
    assert.equal(await page.textContent(".menu .mi-text"), '<b id="inj">x</b> & "q"');
    assert.equal(await page.textContent(".menu .mi-shortcut"), "<i>k</i>");
  } finally {
    await app.close();
  }
});

test("a submenu opened by a click or a key stays as it is when the row's hover delay ends", async () => {
  const app = await open({ clock: true });
  try {
    const { page } = app;
    const items = [{ label: "Plain" }, { label: "More", submenu: [{ label: "Inner" }, { label: "Second" }] }];
    const centre = async (text) => {
      const b = await page.locator(".menu .mi", { hasText: text }).first().boundingBox();
      return [b.x + b.width / 2, b.y + b.height / 2];
    };
    // The pointer comes onto More (its hover delay starts) and clicks it: the submenu opens at
    // once. A press on Inner that lasts past the delay still chooses Inner.
    await show(page, items, 100, 100);
    await page.mouse.move(...(await centre("More")));
    await page.mouse.down();
    await page.mouse.up();
    assert.equal((await menus(page)).length, 2);
    await page.mouse.move(...(await centre("Inner")));
    await page.mouse.down();
    await page.clock.runFor(200);
    await page.mouse.up();
    assert.deepEqual(await log(page), ["closed", "action Inner open=false menus=0"]);

    // Right opens the submenu on its first row; the hover delay that ends later keeps that row.
    await show(page, items, 100, 100);
    await page.mouse.move(...(await centre("More")));
    await page.keyboard.press("ArrowRight");
    assert.deepEqual((await menus(page)).map((m) => m.active), ["More", "Inner"]);
    await page.clock.runFor(200);
    assert.deepEqual((await menus(page)).map((m) => m.active), ["More", "Inner"]);
  } finally {
    await app.close();
  }
});

test("the menubar opens its menus below the items, switches on hover and closes on a second press", async () => {
  let rec;
  const app = await open({ setup: async ({ page }) => { rec = recordCommands(page); } });
  try {
    const { page } = app;
    const item = (name) => page.locator(`#menubar [data-menu="${name}"]`);
    const openItems = () => page.$$eval("#menubar .mb-item.open", (els) => els.map((e) => e.dataset.menu));
    const labels = () => page.$$eval(".menu .mi", (els) => els.map((e) =>
      [e.querySelector(".mi-text").textContent, e.querySelector(".mi-shortcut")?.textContent ?? ""].join("|")));

    await item("file").click();
    assert.deepEqual(await openItems(), ["file"]);
    assert.deepEqual(await labels(), ["Import OPML…|", "Export OPML…|", "Import DB…|", "Export DB…|", "Quit|Ctrl+Q"]);
    const box = await item("file").boundingBox();
    const [m] = await menus(page);
    assert.deepEqual([m.left, m.top], [box.x, box.y + box.height + 1]);
    assert.equal(await page.locator(".menu .menu-sep").count(), 2);

    await item("edit").hover();
    assert.deepEqual(await openItems(), ["edit"]);
    assert.deepEqual(await labels(), ["Add category…|", "Add feed…|", "Refresh all feeds|F5",
      "Refresh selected feed|Ctrl+F5", "Remove selected feed|", "Mark all as read|", "Settings…|"]);
    await item("help").hover();
    assert.deepEqual(await labels(), ["Website|", "Make a donation|", "About Tidemoor…|"]);
    await item("help").click();
    assert.deepEqual(await menus(page), []);
    assert.deepEqual(await openItems(), []);
    // Without an open menu, hovering opens nothing.
    await item("view").hover();
    assert.deepEqual(await menus(page), []);

    // The donation entry opens the maker's support page in the browser.
    await item("help").click();
    await page.locator(".menu .mi", { hasText: "Make a donation" }).click();
    await waitFor(() => rec.count("open_url") === 1, { what: "open_url" });
    const url = new URL(rec.sent.find((c) => c.cmd === "open_url").args.url);
    assert.equal(url.pathname, "/support/");
    assert.deepEqual(await openItems(), []);
  } finally {
    await app.close();
  }
});

test("toolbar drop-downs open below their button, close on a second press and carry a chevron", async () => {
  const app = await open();
  try {
    const { page } = app;
    const btn = page.locator("#atb-filter");
    assert.equal(await page.locator("#list-toolbar .menu-btn svg.chev").count(), 3);
    await btn.click();
    assert.equal(await btn.evaluate((b) => b.classList.contains("open")), true);
    const b = await btn.boundingBox();
    const [m] = await menus(page);
    assert.deepEqual([m.left, m.top], [b.x, b.y + b.height + 1]);
    assert.deepEqual(await page.$$eval(".menu .mi-text", (els) => els.map((e) => e.textContent)),
      ["Important", "Read", "Unread", "Highlighted", "Remove filters"]);
    // The colour submenu: six colour marks, a separator and "All highlighted".
    await page.locator(".menu .mi", { hasText: "Highlighted" }).click();
    const sub = page.locator(".menu").nth(1);
    assert.equal(await sub.locator(".mi-icon .dot").count(), 6);
    assert.deepEqual(await sub.locator(".mi-text").allTextContents(),
      ["Red", "Orange", "Yellow", "Green", "Blue", "Purple", "All highlighted"]);
    await btn.click();
    assert.deepEqual(await menus(page), []);
    assert.equal(await btn.evaluate((el) => el.classList.contains("open")), false);
    // Choosing a filter closes the menu and the button shows the filter.
    await btn.click();
    await page.locator(".menu .mi", { hasText: "Unread" }).click();
    assert.deepEqual(await menus(page), []);
    assert.equal(await btn.evaluate((el) => el.classList.contains("open")), false);
    assert.equal(await btn.evaluate((el) => el.classList.contains("checked")), true);
  } finally {
    await app.close();
  }
});

// The window in German, Japanese and Persian at 1200 × 750: the menus, the toolbars and a few
// dialogs show every text inside its control, and Persian runs right to left while the panels
// keep their places. Screenshots of each step are left under the build folder.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { shotsDir } from "./harness.mjs";
import { openReadyApp, call } from "./dialogs-util.mjs";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "ui");
const table = (code) => JSON.parse(readFileSync(path.join(ui, "i18n", `${code}.json`), "utf8"));
const VIEWPORT = { width: 1200, height: 750 };
const shots = shotsDir();

// Texts of `root` (a selector) that leave their control, are clipped, or leave the window.
// A control is the nearest element that draws a box of its own around the text (a button, a
// menu row, a label, a field, a header cell) or clips; the root itself is the outermost one.
function overflowsIn(page, selector) {
  return page.evaluate((sel) => {
    const root = document.querySelector(sel);
    if (!root) return [`${sel}: not shown`];
    const out = [];
    const T = 1; // sub-pixel rounding
    const name = (el) => `${el.tagName.toLowerCase()}${el.id ? "#" + el.id : ""}${el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\s+/).join(".") : ""}`;
    const inside = (a, b, vertical = true) => a.left >= b.left - T && a.right <= b.right + T &&
      (!vertical || (a.top >= b.top - T && a.bottom <= b.bottom + T));
    const rr = root.getBoundingClientRect();
    if (!inside(rr, { left: 0, top: 0, right: innerWidth, bottom: innerHeight })) out.push(`${sel} leaves the window`);
    const CONTROL = "button, .mi, label, .chk, .radio, th, td, .tb-btn, .dlg-title, .sb-field, .sb-main, .mb-item, li, input, select";
    const scrolls = (el) => /auto|scroll/.test(getComputedStyle(el).overflowY);
    for (const el of root.querySelectorAll("*")) {
      if (!el.getClientRects().length || getComputedStyle(el).visibility === "hidden") continue;
      const own = [...el.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim() !== "");
      if (!own.length) continue;
      const range = document.createRange();
      range.setStartBefore(own[0]);
      range.setEndAfter(own[own.length - 1]);
      const text = range.getBoundingClientRect();
      const label = `${name(el)} "${el.textContent.trim().slice(0, 40)}"`;
      const cs = getComputedStyle(el);
      if (cs.overflowX !== "visible" && el.scrollWidth > el.clientWidth + T) out.push(`${label}: clipped (${el.scrollWidth} > ${el.clientWidth})`);
      const control = el.closest(CONTROL) || root;
      // Inside a scrolling box a text may lie below the fold; only its width counts there.
      const scroller = [...ancestors(el, root)].find(scrolls);
      if (!inside(text, control.getBoundingClientRect(), !scroller)) out.push(`${label}: leaves ${name(control)}`);
      if (control !== root && !inside(control.getBoundingClientRect(), rr, !scroller)) out.push(`${name(control)} ${label}: leaves ${sel}`);
    }
    function* ancestors(el, stop) {
      for (let a = el.parentElement; a && a !== stop; a = a.parentElement) yield a;
    }
    return out;
  }, selector);
}

async function shot(page, code, what) {
  await page.screenshot({ path: path.join(shots, `${code}-${what}.png`) });
}

async function expectFit(page, code, what, selector) {
  await shot(page, code, what);
  assert.deepEqual(await overflowsIn(page, selector), [], `${code} ${what}`);
}

const openMenubar = async (page, name) => {
  await page.click(`#menubar [data-menu="${name}"]`);
  await page.waitForSelector("#popup-layer .menu");
};
const closeMenu = async (page) => {
  await page.keyboard.press("Escape");
  await page.waitForSelector("#popup-layer .menu", { state: "detached" });
};
const closeDialog = async (page) => {
  await page.keyboard.press("Escape");
  await page.waitForSelector(".modal-overlay", { state: "detached" });
};

async function openLanguage(code) {
  return openReadyApp({
    viewport: VIEWPORT,
    async setup({ host }) {
      await host.invoke("set_setting", { key: "language", value: code });
      const cat = (await host.invoke("add_category", { name: "Technik" })).ok;
      await host.invoke("add_feed", { categoryId: cat, title: "Beispiel", url: "http://127.0.0.1:9/feed.xml", feedType: "rss" });
    },
  });
}

for (const code of ["de", "ja", "fa"]) {
  test(`${code}: menus, toolbars and dialogs keep their texts inside their controls`, async (t) => {
    const T = table(code);
    const app = await openLanguage(code);
    t.after(() => app.close());
    const { page } = app;
    assert.equal(await page.getAttribute("html", "lang"), code);
    await page.waitForSelector("#feed-tree li.tn[data-type=\"category\"]");

    // The menubar titles are translated and show no ampersand.
    // (Joiners keep a Persian title's letters joined around its marked access letter.)
    const titles = await page.$$eval("#menubar .mb-item", (els) => els.map((e) => e.textContent.replace(/\u200d/g, "").trim()));
    assert.deepEqual(titles.slice(0, 3), ["menu_file", "menu_edit", "menu_view"].map((k) => T[k].replace(/&(?!&)/g, "").replace(/&&/g, "&")));

    for (const bar of ["#menubar", "#tree-toolbar", "#list-toolbar", "#article-toolbar", "#statusbar"]) {
      assert.deepEqual(await overflowsIn(page, bar), [], `${code} ${bar}`);
    }
    await shot(page, code, "window");

    for (const name of ["file", "edit", "view", "help"]) {
      await openMenubar(page, name);
      await expectFit(page, code, `menu-${name}`, "#popup-layer .menu");
      await closeMenu(page);
    }

    await page.click("#feed-tree li.tn[data-type=\"category\"]", { button: "right" });
    await page.waitForSelector("#popup-layer .menu");
    await expectFit(page, code, "menu-category", "#popup-layer .menu");
    await closeMenu(page);

    const dialogs = [
      ["settings", async () => { await openMenubar(page, "edit"); await page.click(`#popup-layer .mi:has-text("${T.action_settings}")`); }],
      ["category", () => page.click("#tb-add-category")],
      ["feed", () => page.click("#tb-add-feed")],
      ["stats", async () => { await openMenubar(page, "view"); await page.click("#popup-layer .mi >> nth=0"); }],
      ["delete-confirm", () => call(page, "deleteConfirmDialog", { special: true, count: 12 })],
      ["message", () => call(page, "confirmBox", T.confirm_remove_feed.replace("{title}", "Beispiel"))],
    ];
    for (const [what, open] of dialogs) {
      await open();
      await page.waitForSelector(".modal-overlay .dialog");
      await expectFit(page, code, `dialog-${what}`, ".modal-overlay .dialog");
      await closeDialog(page);
    }
  });
}

test("fa: texts run right to left, the empty search fields too, and the panels keep their places", async (t) => {
  const app = await openLanguage("fa");
  t.after(() => app.close());
  const { page } = app;
  assert.equal(await page.getAttribute("html", "lang"), "fa");
  assert.ok(await page.$eval("html", (h) => h.classList.contains("rtl-text")));
  // A Persian message: its first letter is drawn right of its last one.
  await call(page, "confirmBox", table("fa").confirm_empty_trash);
  await page.waitForSelector(".modal-overlay .dialog");
  const run = await page.evaluate(() => {
    const walker = document.createTreeWalker(document.querySelector(".modal-overlay .dlg-body"), NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const letters = [...n.textContent.matchAll(/[\u0621-\u064a\u067e\u0686\u0698\u06a9\u06af\u06cc]/g)];
      if (letters.length < 2) continue;
      const at = (i) => { const r = document.createRange(); r.setStart(n, i); r.setEnd(n, i + 1); return r.getBoundingClientRect(); };
      const first = at(letters[0].index);
      const last = at(letters[letters.length - 1].index);
      return { first: first.left, last: last.left, sameLine: Math.abs(first.top - last.top) < 2 };
    }
    return null;
  });
  assert.ok(run && run.sameLine, `one line of Persian in the box: ${JSON.stringify(run)}`);
  assert.ok(run.first > run.last, `right to left: ${JSON.stringify(run)}`);
  await closeDialog(page);
  for (const id of ["#tb-search", "#tb-feed-search"]) {
    assert.equal(await page.$eval(id, (el) => getComputedStyle(el).direction), "rtl", id);
  }
  const tree = await page.locator("#tree-panel").boundingBox();
  const right = await page.locator("#right").boundingBox();
  assert.ok(tree.x < right.x, "the tree stays on the left");

  // Back in English the class goes at once.
  await page.evaluate(async () => (await import("/js/strings.js")).setLanguage("en"));
  assert.equal(await page.$eval("html", (h) => h.classList.contains("rtl-text")), false);
  assert.equal(await page.$eval("#tb-search", (el) => getComputedStyle(el).direction), "ltr");
});

// The check itself: a label made too long for its place is reported, in a dialog and in a menu.
test("the fit check reports a text that leaves its control", async (t) => {
  const app = await openLanguage("de");
  t.after(() => app.close());
  const { page } = app;
  const long = "Sehr lange Beschriftung ".repeat(12).trim();
  await page.click("#tb-add-category");
  await page.waitForSelector(".modal-overlay .dialog");
  assert.deepEqual(await overflowsIn(page, ".modal-overlay .dialog"), []);
  await page.$eval(".modal-overlay .dialog button.primary, .modal-overlay .dialog .dlg-buttons button", (b, text) => {
    b.style.whiteSpace = "nowrap";
    b.textContent = text;
  }, long);
  assert.notDeepEqual(await overflowsIn(page, ".modal-overlay .dialog"), []);
  await page.$eval(".modal-overlay .dlg-title", (el, text) => {
    el.style.cssText += ";display:block;width:120px;overflow:hidden;white-space:nowrap;text-overflow:ellipsis";
    el.textContent = text;
  }, long);
  assert.ok((await overflowsIn(page, ".modal-overlay .dialog")).some((p) => p.includes("clipped")));
  await closeDialog(page);
  await openMenubar(page, "file");
  await page.$eval("#popup-layer .mi-text", (el, text) => { el.style.whiteSpace = "nowrap"; el.textContent = text; }, long.repeat(2));
  assert.notDeepEqual(await overflowsIn(page, "#popup-layer .menu"), []);
});

// Mixed scripts and small layout faults: a right-to-left name keeps its counter after it, paths
// and addresses read left to right in Persian, the Japanese "All Feeds" node fits the tree, a
// narrow sorted column keeps its label clear of the sort mark, and Enter saves the settings
// from any control but an open drop-down. Screenshots are left under the build folder.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { shotsDir } from "./harness.mjs";
import { openLibrary, items, treeNode, settle, waitFor } from "./tree-lib.mjs";
import { openReadyApp, call, result, top, fakeCommands, recordCommands } from "./dialogs-util.mjs";

const shots = path.join(shotsDir(), "bidi-shots");
mkdirSync(shots, { recursive: true });

const ARABIC = "أخبار العالم";

// Left edges of a node's name and of its counter "  (u/t)".
function nameAndCounter(page, locator) {
  return locator.evaluate((li) => {
    const label = li.querySelector(".tn-label");
    const name = label.querySelector("bdi");
    const counter = [...label.childNodes].find((n) => n.nodeType === 3 && n.textContent.includes("("));
    const range = document.createRange();
    range.selectNodeContents(counter);
    const c = range.getBoundingClientRect();
    const n = name.getBoundingClientRect();
    return { name: [n.left, n.right], counter: [c.left, c.right], text: label.textContent };
  });
}

for (const language of ["en", "fa"]) {
  test(`${language}: a right-to-left name keeps its counter after it, in the tree and its menus`, async (t) => {
    const app = await openLibrary([{ name: ARABIC, feeds: [{ title: "خبرنامه ۲۴", items: items("a", 4) }] }],
      { settings: { language } });
    t.after(() => app.close());
    const { page } = app;
    for (const [type, name] of [["category", ARABIC], ["feed", "خبرنامه ۲۴"]]) {
      const r = await nameAndCounter(page, treeNode(page, type, name));
      assert.equal(r.text, `${name}  (4/4)`);
      assert.ok(r.counter[0] >= r.name[1] - 0.5, `${language} ${type}: the counter stands right of the name ${JSON.stringify(r)}`);
    }
    await page.screenshot({ path: path.join(shots, `tree-rtl-name-${language}.png`), clip: { x: 0, y: 0, width: 500, height: 260 } });
    // A message naming it: the name sits in an isolate of its own.
    await treeNode(page, "category", ARABIC).click({ button: "right" });
    await page.locator("#popup-layer .mi").last().click();
    const text = await top(page).locator(".msg-text").textContent();
    assert.ok(text.includes(`\u2068${ARABIC}\u2069`), text);
    await page.keyboard.press("Escape");
  });
}

test("fa: paths, addresses and the channel field read left to right", async (t) => {
  const app = await openReadyApp({
    async setup({ host }) {
      await host.invoke("set_setting", { key: "language", value: "fa" });
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await fakeCommands(page, { data_dir_info: { ok: { current: "/data/old", custom: "", default: "/data/old", portable: false } } });
  const ltr = (sel) => top(page).locator(sel).evaluate((el) => getComputedStyle(el).direction);

  const feed = await call(page, "feedDialog", { categories: [{ id: 1, name: "اخبار" }] });
  assert.equal(await ltr("#feed-url"), "ltr");
  assert.equal(await ltr("#feed-title"), "rtl", "a title field follows the language");
  await page.keyboard.type("https://example.org/feed.xml");
  assert.equal(await ltr("#feed-url"), "ltr");
  await page.keyboard.press("Escape");
  await result(page, feed);

  const channel = await call(page, "youtubeChannelIdDialog");
  assert.equal(await ltr(".yt-id"), "ltr");
  await page.keyboard.press("Escape");
  await result(page, channel);

  const settings = await call(page, "settingsDialog");
  await top(page).locator(".dd-path").waitFor();
  assert.equal(await ltr(".dd-path"), "ltr");
  // The placeholder and the current folder read "/path…" and "/data/old" from the left.
  const order = await top(page).evaluate((dlg) => {
    const charRect = (node, i) => { const r = document.createRange(); r.setStart(node, i); r.setEnd(node, i + 1); return r.getBoundingClientRect().left; };
    const line = dlg.querySelector(".dd-current").firstChild;
    const at = line.textContent.indexOf("/data/old");
    return { slash: charRect(line, at), last: charRect(line, at + "/data/old".length - 1) };
  });
  assert.ok(order.slash < order.last, JSON.stringify(order));
  await page.screenshot({ path: path.join(shots, "fa-settings.png") });
  await page.keyboard.press("Escape");
  await result(page, settings);
});

test("ja: the All Feeds node fits the tree at its first width, counter included", async (t) => {
  const app = await openLibrary([{ name: "ニュース", feeds: [{ title: "テック", items: items("t", 120) }] }],
    { settings: { language: "ja" } });
  t.after(() => app.close());
  const { page } = app;
  const all = page.locator("#feed-tree li.tn.all .tn-label");
  assert.equal(await all.textContent(), "全フィード  (120/120)");
  const fit = await all.evaluate((l) => ({ need: l.scrollWidth, have: l.clientWidth }));
  assert.ok(fit.need <= fit.have, JSON.stringify(fit));
  await page.screenshot({ path: path.join(shots, "ja-tree.png"), clip: { x: 0, y: 0, width: 400, height: 220 } });
});

test("a narrow sorted column keeps its label clear of the sort mark", async (t) => {
  const app = await openLibrary([{ name: "Cat", feeds: [{ title: "Feed", items: items("x", 3, { author: "Someone" }) }] }],
    { settings: { layout_col_widths: "[380,130,70]" } });
  t.after(() => app.close());
  const { page } = app;
  await treeNode(page, "feed", "Feed").click();
  for (const col of ["1", "2"]) {
    const th = page.locator(`#article-table th[data-col="${col}"]`);
    await th.click();
    const r = await th.evaluate((cell) => {
      // The mark: 8 pixels wide, 8 pixels in from the padding box's right edge.
      const border = parseFloat(getComputedStyle(cell).borderRightWidth);
      const c = cell.getBoundingClientRect();
      const label = cell.querySelector(".th-label");
      const l = label.getBoundingClientRect();
      const cs = getComputedStyle(label);
      return {
        mark: c.right - border - 16, textRight: l.right - parseFloat(cs.paddingRight),
        textLeft: l.left + parseFloat(cs.paddingLeft), cellLeft: c.left, cellRight: c.right - border,
      };
    });
    assert.ok(r.textRight <= r.mark, `column ${col}: ${JSON.stringify(r)}`);
    // Still centred: as much room on the left as on the right.
    assert.ok(Math.abs((r.textLeft - r.cellLeft) - (r.cellRight - r.textRight)) < 1, `column ${col}: ${JSON.stringify(r)}`);
  }
  await page.screenshot({ path: path.join(shots, "narrow-sorted-column.png"), clip: { x: 240, y: 60, width: 700, height: 60 } });
});

test("Enter saves the settings from any control but an open drop-down", async (t) => {
  const app = await openReadyApp();
  t.after(() => app.close());
  const { page } = app;
  const sent = recordCommands(page);
  const saves = () => sent.filter((c) => c.cmd === "set_setting").length;
  // [the control, the keys that reach it from the first focus]
  const controls = [
    ["the first drop-down, right after opening", []],
    ["a check box", ["Tab"]],
    ["a radio button", ["Tab", "Tab"]],
    ["a spin box", Array(5).fill("Tab")],
    ["the last drop-down", Array(11).fill("Tab")],
  ];
  const expected = ["set-language", "set-check-updates", "dlg-radio", "spin-input", "set-image"];
  for (const [what, keys] of controls) {
    const before = saves();
    const key = await call(page, "settingsDialog");
    await top(page).locator(".set-language").waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains("set-language")), true);
    for (const k of keys) await page.keyboard.press(k);
    const on = await page.evaluate(() => document.activeElement.className);
    assert.ok(on.includes(expected[controls.findIndex((c) => c[0] === what)]), `${what}: ${on}`);
    await page.keyboard.press("Enter");
    assert.deepEqual(await result(page, key), { value: true }, `${what} (${on})`);
    assert.equal(saves() - before >= 9, true, what);
  }
  // An open drop-down takes Enter for its own choice; the dialog stays.
  const key = await call(page, "settingsDialog");
  await top(page).locator(".set-language").waitFor();
  await page.keyboard.press("Alt+ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await settle(page);
  assert.equal(await page.locator(".modal-overlay").count(), 1);
  await page.keyboard.press("Escape");
  assert.deepEqual(await result(page, key), { value: false });
  await waitFor(async () => (await page.locator(".modal-overlay").count()) === 0, { what: "closed" });
});

// The access letter sits in a span of its own; in Persian its neighbours must still join it, in
// the right order: each title draws exactly as its plain text does in the same place. (Latin and
// Cyrillic letters keep their widths; only kerning across the span's edge may differ there.)
for (const language of ["fa", "ru", "en"]) {
  test(`${language}: the menubar titles with their access letters draw as their plain texts`, async (t) => {
    const app = await openReadyApp({
      async setup({ host }) {
        await host.invoke("set_setting", { key: "language", value: language });
      },
    });
    t.after(() => app.close());
    const { page } = app;
    const items = page.locator("#menubar .mb-item");
    assert.equal(await items.first().locator(".acc").count(), 1);
    for (let i = 0; i < 4; i++) {
      const item = items.nth(i);
      const width = () => item.evaluate((el) => el.getBoundingClientRect().width);
      const marked = { shot: await item.screenshot(), width: await width() };
      const html = await item.evaluate((el) => {
        const kept = el.innerHTML;
        el.textContent = el.textContent.replace(/\u200d/g, "");
        return kept;
      });
      const plain = { shot: await item.screenshot(), width: await width() };
      await item.evaluate((el, kept) => { el.innerHTML = kept; }, html);
      assert.ok(Math.abs(marked.width - plain.width) < 0.5, `${language} title ${i}: ${marked.width} ${plain.width}`);
      if (language === "fa") assert.ok(marked.shot.equals(plain.shot), `${language} title ${i} draws otherwise than its text`);
    }
  });
}

// The list filter of the toolbar: flags and colours, rows that stop matching after an action,
// and the open article hidden by a filter.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openLibrary, items, treeNode, rowTitles, waitFor, articleRows, settle, ok, listRow, pickFrom } from "./tree-lib.mjs";


test("filter by flag and colour; a colour that is not hexadecimal passes but shows no dot", async () => {
  const app = await openLibrary([{ name: "Cat", feeds: [{ title: "Hues", items: items("h", 6) }] }]);
  const { page, host } = app;
  try {
    const rows = await articleRows(host);
    const id = (t) => rows.find((r) => r[2] === t)[0];
    for (const [title, color] of [["h 0", "#e74c3c"], ["h 1", "#3498db"], ["h 2", "#e74c3c"], ["h 3", "not-a-colour"]]) {
      ok(await host.invoke("set_articles_highlight", { ids: [id(title)], color }));
    }
    ok(await host.invoke("set_articles_pinned", { ids: [id("h 4")], pinned: true }));
    ok(await host.invoke("set_articles_read", { ids: [id("h 5")], read: true }));
    await treeNode(page, "feed", "Hues").click();
    await waitFor(async () => (await rowTitles(page)).length === 6, { what: "six rows" });

    // Badges: a dot for valid colours, a pin for pinned rows, nothing for the invalid colour.
    const badges = await page.$$eval("#article-rows tr[data-id]", (trs) => trs.map((tr) => {
      const dot = tr.querySelector(".badges .dot");
      return [tr.querySelector(".c-text").textContent, dot ? dot.style.getPropertyValue("--dot") : "",
              tr.querySelectorAll(".badges svg").length];
    }));
    assert.deepEqual(badges, [
      ["h 0", "#e74c3c", 0], ["h 1", "#3498db", 0], ["h 2", "#e74c3c", 0], ["h 3", "", 0], ["h 4", "", 1], ["h 5", "", 0],
    ]);
    assert.equal(await listRow(page, "h 3").locator(".badges").count(), 0);

    for (const [path, expected, label] of [
      [["Highlighted", "Red"], ["h 0", "h 2"], "Highlighted"],
      [["Highlighted", "All highlighted"], ["h 0", "h 1", "h 2", "h 3"], "Highlighted"],
      [["Important"], ["h 4"], "Important"],
      [["Read"], ["h 5"], "Read"],
      [["Unread"], ["h 0", "h 1", "h 2", "h 3", "h 4"], "Unread"],
      [["Remove filters"], ["h 0", "h 1", "h 2", "h 3", "h 4", "h 5"], "Filter"],
    ]) {
      await pickFrom(page, "#atb-filter", ...path);
      assert.deepEqual(await rowTitles(page), expected, path.join(" > "));
      assert.equal((await page.textContent("#atb-filter")).trim(), label);
      assert.equal(await page.locator("#atb-filter.checked").count(), label === "Filter" ? 0 : 1);
    }
  } finally {
    await app.close();
  }
});

test("under Important, unpinning rows that are all pinned keeps them shown until the list is rebuilt", async () => {
  const app = await openLibrary([{ name: "Cat", feeds: [{ title: "Pins", items: items("q", 4) }] }]);
  const { page, host } = app;
  try {
    const rows = await articleRows(host);
    ok(await host.invoke("set_articles_pinned", { ids: rows.filter((r) => r[2] !== "q 3").map((r) => r[0]), pinned: true }));
    await treeNode(page, "feed", "Pins").click();
    await waitFor(async () => (await rowTitles(page)).length === 4, { what: "rows" });
    await pickFrom(page, "#atb-filter", "Important");
    assert.deepEqual(await rowTitles(page), ["q 0", "q 1", "q 2"]);
    await listRow(page, "q 0").click();
    await listRow(page, "q 2").click({ modifiers: ["Shift"] });
    assert.equal(await page.locator("#atb-pin.checked").count(), 1);
    await page.click("#atb-pin");
    await waitFor(async () => (await articleRows(host)).every((r) => !(r[6] & 2)), { what: "unpinned" });
    await waitFor(async () => (await page.locator("#article-rows .badges").count()) === 0, { what: "pins gone" });
    assert.deepEqual(await rowTitles(page), ["q 0", "q 1", "q 2"]);
    assert.equal(await page.locator("#atb-pin.checked").count(), 0);
    // Choosing the filter again rebuilds the view: nothing is pinned any more.
    await pickFrom(page, "#atb-filter", "Important");
    assert.deepEqual(await rowTitles(page), []);
  } finally {
    await app.close();
  }
});

test("a filter that hides the open article closes it: Enter does nothing, the article buttons are off", async () => {
  const app = await openLibrary([{ name: "Cat", feeds: [{ title: "Open", items: items("o", 3) }] }]);
  const { page, host } = app;
  try {
    await treeNode(page, "feed", "Open").click();
    await waitFor(async () => (await rowTitles(page)).length === 3, { what: "rows" });
    await listRow(page, "o 1").click();
    await waitFor(async () => !(await page.isDisabled("#atb-open")), { what: "open button on" });
    await page.keyboard.press("Enter");
    await waitFor(async () => (await host.get("/test/opened")).length === 1, { what: "opened once" });
    // o 1 is read once the mark's answer is in (the row loses "unread"); the Unread filter hides it.
    await waitFor(async () => !(await listRow(page, "o 1").getAttribute("class")).split(" ").includes("unread"),
                  { what: "o 1 shown read" });
    await pickFrom(page, "#atb-filter", "Unread");
    assert.deepEqual(await rowTitles(page), ["o 0", "o 2"]);
    for (const b of ["#atb-open", "#atb-copy", "#atb-similar", "#atb-delete", "#atb-pin", "#atb-mark"]) {
      assert.equal(await page.isDisabled(b), true, b);
    }
    await page.focus("#table-scroll");
    await page.keyboard.press("Enter");
    await settle(page);
    assert.equal((await host.get("/test/opened")).length, 1);
  } finally {
    await app.close();
  }
});

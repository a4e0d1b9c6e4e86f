// Opening the open article's address, copying it, and the similar search with the chosen engine.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openLibrary, treeNode, rowTitles, settle, waitFor, ok } from "./tree-lib.mjs";

const TITLE = "Café & crème brûlée: 100% «vrai»?";
const LIBRARY = [{
  name: "Cat", feeds: [{
    title: "Kitchen", items: [
      { id: "k1", title: TITLE, url: "https://example.com/recipes/1?x=1&y=2", date: "2024-05-01T08:00:00Z" },
      { id: "k2", title: "Second", url: "https://example.com/recipes/2", date: "2024-04-30T08:00:00Z" },
    ],
  }],
}];

const row = (page, i) => page.locator("#article-rows tr[data-id]").nth(i);

for (const [engine, name, base] of [
  ["", "Google", "https://www.google.com/search?q="],
  ["duckduckgo", "DuckDuckGo", "https://duckduckgo.com/?q="],
  ["nonsense", "Google", "https://www.google.com/search?q="],
]) {
  test(`similar search with ${engine || "the default engine"} sends the title percent-encoded`, async () => {
    const app = await openLibrary(LIBRARY, { settings: engine ? { search_engine: engine } : {} });
    const { page, host } = app;
    try {
      await treeNode(page, "feed", "Kitchen").click();
      await waitFor(async () => (await rowTitles(page)).length === 2, { what: "rows" });
      assert.equal(await page.getAttribute("#atb-similar", "title"), `Search similar articles on ${name}`);
      assert.equal(await page.isDisabled("#atb-similar"), true);
      await row(page, 0).click();
      await waitFor(async () => !(await page.isDisabled("#atb-similar")), { what: "similar on" });
      await page.click("#atb-similar");
      await waitFor(async () => (await host.get("/test/opened")).length === 1, { what: "opened" });
      const [opened] = await host.get("/test/opened");
      assert.equal(opened, base + "Caf%C3%A9%20%26%20cr%C3%A8me%20br%C3%BBl%C3%A9e%3A%20100%25%20%C2%ABvrai%C2%BB%3F");
      assert.equal(new URL(opened).searchParams.get("q"), TITLE);
    } finally {
      await app.close();
    }
  });
}

test("open in the browser by button, double click and Enter; copy the link; a refused address", async () => {
  const app = await openLibrary(LIBRARY);
  const { page, host } = app;
  try {
    await app.context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await treeNode(page, "feed", "Kitchen").click();
    await waitFor(async () => (await rowTitles(page)).length === 2, { what: "rows" });
    const url = "https://example.com/recipes/1?x=1&y=2";
    await row(page, 0).dblclick();
    await waitFor(async () => (await host.get("/test/opened")).length === 1, { what: "double click" });
    await page.click("#atb-open");
    await waitFor(async () => (await host.get("/test/opened")).length === 2, { what: "button" });
    await page.focus("#table-scroll");
    await page.keyboard.press("Enter");
    await waitFor(async () => (await host.get("/test/opened")).length === 3, { what: "Enter" });
    assert.deepEqual(await host.get("/test/opened"), [url, url, url]);
    // A double click on the check box only checks.
    await row(page, 1).locator(".chk").dblclick();
    await settle(page);
    assert.equal((await host.get("/test/opened")).length, 3);

    await page.click("#atb-copy");
    await waitFor(async () => (await page.evaluate(() => navigator.clipboard.readText())) === url, { what: "copied" });

    ok(await host.post("/test/open-error", { error: "opener gone" }).then((r) => ({ ok: r })));
    await page.click("#atb-open");
    await waitFor(async () => (await page.textContent("#status-label")) === "Error: opener gone", { what: "error shown" });
  } finally {
    await app.close();
  }
});

// The category, feed and channel-id dialogs. The answers of verify_feed and discover_feeds are
// given by the test in the page's bridge traffic, so every status and every ordering of answers
// can be produced; the real commands against loopback sites are in dialogs-verify.test.mjs.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  openForSubtests, openReadyApp, call, result, settled, overlays, closeAll, top, fakeCommands, recordCommands, settle,
  waitFor,
} from "./dialogs-util.mjs";

const CATS = [{ id: 4, name: "News" }, { id: 7, name: "Tech <&>" }];
const status = (page) => top(page).locator(".feed-status");

// verify_feed and discover_feeds answer from `answers`, which a test fills before it clicks;
// a function answer may hold the reply back until the test releases it.
function fakeNetwork(page) {
  const answers = { verify: null, discover: null };
  return fakeCommands(page, {
    verify_feed: (args) => (typeof answers.verify === "function" ? answers.verify(args) : { ok: answers.verify }),
    discover_feeds: (args) => (typeof answers.discover === "function" ? answers.discover(args) : { ok: answers.discover }),
  }).then(() => answers);
}

function held() {
  let release;
  const gate = new Promise((r) => { release = r; });
  return { answer: () => gate, release };
}

test("category dialog", async (t) => {
  const app = await openForSubtests(t);
  const { page } = app;

  await t.test("a new name: blanks are refused, the answer is trimmed", async () => {
    const k = await call(page, "categoryDialog");
    const dlg = top(page);
    assert.equal(await dlg.locator(".dlg-title").textContent(), "New category");
    assert.equal(await dlg.evaluate((e) => e.style.width), "360px");
    const add = dlg.getByRole("button", { name: "Add" });
    assert.equal(await add.isDisabled(), true);
    await page.keyboard.type("   ");
    assert.equal(await add.isDisabled(), true);
    await page.keyboard.press("Enter");
    assert.equal(await settled(page, k), false);
    await page.keyboard.type(" Science  ");
    assert.equal(await add.isDisabled(), false);
    await page.keyboard.press("Enter");
    assert.deepEqual(await result(page, k), { value: "Science" });
  });

  await t.test("renaming starts with the name selected", async () => {
    const k = await call(page, "categoryDialog", "Old <name>");
    const dlg = top(page);
    assert.equal(await dlg.locator(".dlg-title").textContent(), "Rename category");
    assert.equal(await dlg.locator("input").inputValue(), "Old <name>");
    assert.deepEqual(await page.evaluate(() => [document.activeElement.selectionStart, document.activeElement.selectionEnd]), [0, 10]);
    await page.keyboard.type("New");
    await dlg.getByRole("button", { name: "Save" }).click();
    assert.deepEqual(await result(page, k), { value: "New" });
    const k2 = await call(page, "categoryDialog", "Kept");
    await top(page).getByRole("button", { name: "Cancel" }).click();
    assert.deepEqual(await result(page, k2), { value: null });
  });
});

test("feed dialog", async (t) => {
  const app = await openForSubtests(t);
  const { page } = app;
  const net = await fakeNetwork(page);
  const sent = recordCommands(page);

  await t.test("without categories the confirming button stays disabled", async () => {
    const k = await call(page, "feedDialog", { categories: [] });
    await page.keyboard.type("https://example.org/feed");
    assert.equal(await top(page).getByRole("button", { name: "Add" }).isDisabled(), true);
    await page.keyboard.press("Enter");
    assert.equal(await settled(page, k), false);
  });

  await t.test("adding: category preselection, the result and its trimmed texts", async () => {
    const k = await call(page, "feedDialog", { categories: CATS, preselectedCategoryId: 7 });
    const dlg = top(page);
    assert.equal(await dlg.locator(".dlg-title").textContent(), "Add RSS feed");
    assert.deepEqual(await dlg.locator("select option").allTextContents(), ["News", "Tech <&>"]);
    assert.equal(await dlg.locator("select").inputValue(), "7");
    assert.equal(await page.evaluate(() => document.activeElement.id), "feed-url");
    assert.equal(await dlg.locator(".feed-status").isVisible(), false);
    assert.equal(await dlg.locator(".feed-found").isVisible(), false);
    assert.equal(await dlg.locator(".feed-progress").isVisible(), false);
    assert.equal(await dlg.locator(".feed-unlock").count(), 0);
    await page.keyboard.type("  https://example.org/rss  ");
    await dlg.locator("#feed-title").fill("  My feed ");
    await dlg.locator("#feed-title").press("Enter");
    assert.deepEqual(await result(page, k), {
      value: { url: "https://example.org/rss", title: "My feed", categoryId: 7, feedType: "rss" },
    });
    // An id that is not in the list leaves the first category.
    await call(page, "feedDialog", { categories: CATS, preselectedCategoryId: 99 });
    assert.equal(await top(page).locator("select").inputValue(), "4");
  });

  await t.test("editing: the address is locked until unlocked", async () => {
    const k = await call(page, "feedDialog", {
      categories: CATS, preselectedCategoryId: 4, existing: { url: "https://a.example/feed", title: "A", categoryId: 7 },
    });
    const dlg = top(page);
    assert.equal(await dlg.locator(".dlg-title").textContent(), "Edit RSS feed");
    assert.equal(await dlg.locator("select").inputValue(), "7");
    assert.equal(await page.evaluate(() => document.activeElement.id), "feed-title");
    const url = dlg.locator("#feed-url");
    assert.equal(await url.getAttribute("readonly"), "");
    assert.equal(await url.evaluate((e) => e.classList.contains("locked")), true);
    await dlg.locator(".feed-unlock").click();
    assert.equal(await url.getAttribute("readonly"), null);
    assert.equal(await dlg.locator(".feed-unlock").isDisabled(), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), "feed-url");
    assert.equal(await status(page).textContent(), "URL unlocked — you can edit it.");
    assert.equal(await status(page).getAttribute("class"), "feed-status warn");
    await page.keyboard.press("End");
    await page.keyboard.type("2");
    assert.equal(await status(page).isVisible(), false);
    await dlg.getByRole("button", { name: "Save" }).click();
    assert.deepEqual(await result(page, k), {
      value: { url: "https://a.example/feed2", title: "A", categoryId: 7, feedType: "rss" },
    });
  });

  await t.test("every answer of the check gives its status line", async () => {
    const cases = [
      [{ status: "valid", title: "", count: 12 }, "Valid feed — 12 articles found.", "ok"],
      // Names sit in isolates of their own, addresses in left-to-right ones.
      [{ status: "sitemap", title: "Site map", count: 30 }, "\u2068Site map\u2069 — 30 entries found.", "ok"],
      [{ status: "sitemap_invalid" }, "The content is not a valid XML sitemap.", "err"],
      [{ status: "invalid" }, "This is not a valid feed.", "err"],
      [{ status: "network", message: "Connection refused" }, "Network error: Connection refused", "err"],
      [{ status: "weird", message: "odd" }, "Error: odd", "err"],
    ];
    for (const [answer, text, kind] of cases) {
      net.verify = answer;
      await call(page, "feedDialog", { categories: CATS });
      await page.keyboard.type("https://example.org/x");
      await top(page).getByRole("button", { name: "Verify" }).click();
      await waitFor(async () => (await status(page).textContent()) === text, { what: text });
      assert.equal(await status(page).getAttribute("class"), `feed-status ${kind}`);
      assert.equal(await top(page).locator(".feed-progress").isVisible(), false);
      await closeAll(page);
    }
    // A failed call shows the generic line with the error's text.
    net.verify = () => ({ err: "Command exploded" });
    await call(page, "feedDialog", { categories: CATS });
    await page.keyboard.type("https://example.org/x");
    await top(page).getByRole("button", { name: "Verify" }).click();
    await waitFor(async () => (await status(page).textContent()) === "Error: Command exploded");
  });

  await t.test("an empty address asks for one and sends nothing", async () => {
    await call(page, "feedDialog", { categories: CATS });
    const before = sent.length;
    await page.keyboard.type("   ");
    await top(page).getByRole("button", { name: "Verify" }).click();
    assert.equal(await status(page).textContent(), "Please enter a URL first.");
    await top(page).getByRole("button", { name: "Find feed" }).click();
    assert.equal(await status(page).textContent(), "Enter the site URL first.");
    assert.equal(await status(page).getAttribute("class"), "feed-status warn");
    assert.equal(sent.slice(before).filter((c) => /verify|discover/.test(c.cmd)).length, 0);
  });

  await t.test("a sitemap check sets the type; typing afterwards sends rss again", async () => {
    for (const [typeAfter, feedType] of [[false, "sitemap"], [true, "rss"]]) {
      net.verify = { status: "sitemap", title: "Map", count: 3 };
      const k = await call(page, "feedDialog", { categories: CATS });
      await page.keyboard.type("https://example.org/pages.xml");
      await top(page).getByRole("button", { name: "Verify" }).click();
      await waitFor(async () => (await status(page).textContent()) === "\u2068Map\u2069 — 3 entries found.");
      if (typeAfter) await top(page).locator("#feed-url").press("x");
      await top(page).getByRole("button", { name: "Add" }).click();
      const r = await result(page, k);
      assert.equal(r.value.feedType, feedType);
    }
  });

  await t.test("a found title fills an empty title field and never overwrites a typed one", async () => {
    for (const [typed, expected] of [["", "Feed's own"], ["Mine", "Mine"]]) {
      net.verify = { status: "valid", title: "Feed's own", count: 1 };
      const k = await call(page, "feedDialog", { categories: CATS });
      await page.keyboard.type("https://example.org/f");
      await top(page).locator("#feed-title").fill(typed);
      await top(page).getByRole("button", { name: "Verify" }).click();
      await waitFor(async () => (await status(page).textContent()).startsWith("Valid feed"));
      assert.equal(await top(page).locator("#feed-title").inputValue(), expected);
      await top(page).getByRole("button", { name: "Add" }).click();
      assert.equal((await result(page, k)).value.title, expected);
    }
  });

  await t.test("a channel address answered as a video channel takes the resolved feed", async () => {
    const feed = "https://www.youtube.com/feeds/videos.xml?channel_id=UCabcdefghijklmnopqrstuv";
    net.verify = { status: "youtube", title: "The Channel", count: 15, resolvedUrl: feed };
    const k = await call(page, "feedDialog", { categories: CATS });
    await page.keyboard.type("https://www.youtube.com/@channel");
    await top(page).getByRole("button", { name: "Verify" }).click();
    await waitFor(async () => (await status(page).textContent()).startsWith("Valid feed"));
    assert.equal(await status(page).textContent(), `Valid feed — 15 articles found.\n→ Feed: \u2066${feed}\u2069`);
    assert.equal(await top(page).locator("#feed-url").inputValue(), feed);
    assert.equal(await top(page).locator("#feed-title").inputValue(), "The Channel");
    await top(page).getByRole("button", { name: "Add" }).click();
    assert.deepEqual((await result(page, k)).value, { url: feed, title: "The Channel", categoryId: 4, feedType: "rss" });
  });

  await t.test("busy: buttons disabled and progress shown; closing during a check leaves no trace", async () => {
    const gate = held();
    // A late "youtube_failed" would open the channel-id dialog if it were not dropped.
    net.verify = async () => { await gate.answer(); return { ok: { status: "youtube_failed", title: "Late", count: 0 } }; };
    const k = await call(page, "feedDialog", { categories: CATS });
    await page.keyboard.type("https://example.org/slow");
    const dlg = top(page);
    await dlg.getByRole("button", { name: "Verify" }).click();
    await waitFor(async () => (await status(page).textContent()) === "Verifying…");
    assert.equal(await status(page).getAttribute("class"), "feed-status dim");
    assert.equal(await dlg.locator(".feed-progress").isVisible(), true);
    for (const name of ["Verify", "Find feed", "Add"]) {
      assert.equal(await dlg.getByRole("button", { name }).isDisabled(), true, name);
    }
    await page.keyboard.press("Escape");
    assert.deepEqual(await result(page, k), { value: null });
    // A second dialog is open when the late answer arrives: it must not be touched.
    net.verify = { status: "invalid" };
    await call(page, "feedDialog", { categories: CATS });
    const late = page.waitForResponse((r) => (r.request().postData() || "").includes("example.org/slow"));
    gate.release();
    await late;
    await settle(page);
    assert.equal(await overlays(page), 1);
    assert.equal(await status(page).isVisible(), false);
    assert.equal(await top(page).locator("#feed-title").inputValue(), "");
    assert.deepEqual(app.consoleErrors, []);
  });

  await t.test("the discovery list by mouse and by keys", async () => {
    net.discover = [
      { url: "https://s.example/feed.xml", label: "Main <feed>", kind: "html" },
      { url: "https://s.example/sitemap.xml", label: "https://s.example/sitemap.xml", kind: "sitemap" },
      { url: "", label: "ignored", kind: "youtube_failed" },
      { url: "https://s.example/odd", label: "Odd kind", kind: "mystery" },
    ];
    net.verify = { status: "valid", title: "", count: 2 };
    await call(page, "feedDialog", { categories: CATS });
    await page.keyboard.type("https://s.example/");
    const dlg = top(page);
    await dlg.getByRole("button", { name: "Find feed" }).click();
    await waitFor(() => dlg.locator(".feed-found").isVisible());
    assert.equal(await status(page).textContent(), "Found 4 feed(s)/sitemaps — double-click to select.");
    const rows = dlg.locator(".dlg-list-row");
    assert.deepEqual(await rows.allTextContents(), [
      "\u2068Main <feed>\u2069 (found in the HTML)", "https://s.example/sitemap.xml", "YouTube channel not found", "Odd kind",
    ]);
    const rss = await page.evaluate(async () => {
      const { icon } = await import("/js/icons.js");
      const t = document.createElement("span");
      t.innerHTML = icon("rss");
      return t.innerHTML;
    });
    assert.equal(await rows.nth(3).locator(".fi").innerHTML(), rss);

    await dlg.locator(".dlg-list").focus();
    await page.keyboard.press("ArrowDown");
    assert.equal(await dlg.locator(".dlg-list-row.selected").textContent(), "\u2068Main <feed>\u2069 (found in the HTML)");
    assert.equal(await status(page).textContent(), "→ \u2066https://s.example/feed.xml\u2069");
    for (let i = 0; i < 5; i++) await page.keyboard.press("ArrowDown");
    assert.equal(await dlg.locator(".dlg-list-row.selected").textContent(), "Odd kind");
    await page.keyboard.press("ArrowUp");
    // The row without an address does nothing when used, by Enter or by the button.
    assert.equal(await dlg.locator(".dlg-list-row.selected").textContent(), "YouTube channel not found");
    const verifies = () => sent.filter((c) => c.cmd === "verify_feed").length;
    const before = verifies();
    await page.keyboard.press("Enter");
    await dlg.getByRole("button", { name: "Use selected feed" }).click();
    assert.equal(await dlg.locator(".feed-found").isVisible(), true);
    assert.equal(await overlays(page), 1);
    // Enter on a usable row fills the address, hides the list and checks it at once.
    await dlg.locator(".dlg-list").focus();
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Enter");
    assert.equal(await dlg.locator("#feed-url").inputValue(), "https://s.example/sitemap.xml");
    assert.equal(await dlg.locator(".feed-found").isVisible(), false);
    await waitFor(() => verifies() === before + 1);
    assert.equal(sent.filter((c) => c.cmd === "verify_feed").at(-1).args.url, "https://s.example/sitemap.xml");
    await waitFor(async () => (await status(page).textContent()).startsWith("Valid feed"));
    assert.equal(await overlays(page), 1, "Enter in the list never confirms the dialog");

    // A double click does the same.
    await dlg.getByRole("button", { name: "Find feed" }).click();
    await waitFor(() => dlg.locator(".feed-found").isVisible());
    await rows.first().dblclick();
    assert.equal(await dlg.locator("#feed-url").inputValue(), "https://s.example/feed.xml");
    await waitFor(() => verifies() === before + 2);
  });

  await t.test("a search without results, and a failed search, show the not-found line", async () => {
    for (const answer of [[], () => ({ err: "boom" })]) {
      net.discover = answer;
      await call(page, "feedDialog", { categories: CATS });
      await page.keyboard.type("https://empty.example/");
      await top(page).getByRole("button", { name: "Find feed" }).click();
      await waitFor(async () => (await status(page).textContent()) === "No feeds found. Try entering the feed URL directly.");
      assert.equal(await top(page).locator(".feed-found").isVisible(), false);
      await closeAll(page);
    }
  });

  await t.test("a failed channel lookup asks for the channel id", async () => {
    net.verify = { status: "youtube_failed", title: "", count: 0 };
    const k = await call(page, "feedDialog", { categories: CATS });
    await page.keyboard.type("https://www.youtube.com/@gone");
    await top(page).getByRole("button", { name: "Verify" }).click();
    await waitFor(async () => (await overlays(page)) === 2);
    const feedStatus = page.locator(".modal-overlay").first().locator(".feed-status");
    assert.equal(await feedStatus.textContent(), "Automatic lookup failed. Enter the channel ID manually.");
    assert.equal(await feedStatus.getAttribute("class"), "feed-status orange");
    const idDlg = top(page);
    assert.equal(await idDlg.evaluate((e) => e.style.width), "440px");
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains("yt-id")), true);
    await page.keyboard.type("UCabcdefghijklmnopqrstuv");
    await page.keyboard.press("Enter");
    assert.equal(await overlays(page), 1);
    const feed = "https://www.youtube.com/feeds/videos.xml?channel_id=UCabcdefghijklmnopqrstuv";
    assert.equal(await top(page).locator("#feed-url").inputValue(), feed);
    assert.equal(await status(page).textContent(), `YouTube feed: \u2066${feed}\u2069`);
    assert.equal(await status(page).getAttribute("class"), "feed-status ok");
    await top(page).getByRole("button", { name: "Add" }).click();
    assert.deepEqual((await result(page, k)).value, { url: feed, title: "", categoryId: 4, feedType: "rss" });
  });
});

test("channel-id dialog accepts exactly UC and 22 more characters", async (t) => {
  const app = await openReadyApp();
  const { page } = app;
  t.after(() => app.close());
  const good = "UC" + "x".repeat(22);
  const cases = [
    [good, good],
    [`  ${good}  `, good],
    ["UC" + "x".repeat(21), null],
    ["UC" + "x".repeat(23), null],
    ["uc" + "x".repeat(22), null],
    ["", null],
  ];
  for (const [typed, answer] of cases) {
    const k = await call(page, "youtubeChannelIdDialog");
    const dlg = top(page);
    assert.equal(await dlg.locator(".yt-error").isVisible(), false);
    await page.keyboard.type(typed);
    await dlg.getByRole("button", { name: "Confirm" }).click();
    if (answer) {
      assert.deepEqual(await result(page, k), { value: answer }, typed);
    } else {
      assert.equal(await dlg.locator(".yt-error").textContent(), "The ID must start with 'UC' and be 24 characters long.");
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains("yt-id")), true);
      assert.equal(await settled(page, k), false, typed);
      await page.keyboard.press("Escape");
      assert.deepEqual(await result(page, k), { value: null });
    }
  }
});

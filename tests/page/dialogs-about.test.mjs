// About, the update flow and the statistics. The update commands are answered in the page's
// bridge traffic (the back end offers no update source here); progress arrives as real events.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startFeedServer } from "./harness.mjs";
import {
  openForSubtests, openReadyApp, call, result, overlays, closeAll, top, fakeCommands, recordCommands, waitFor, OPEN_URL,
} from "./dialogs-util.mjs";

function held() {
  let release;
  const gate = new Promise((r) => { release = r; });
  return { gate, release };
}

test("isNewerVersion compares the first three numbers", async (t) => {
  const app = await openReadyApp();
  t.after(() => app.close());
  const cases = [
    ["0.31.1", "0.31.0", true],
    ["0.31.0", "0.31.0", false],
    ["0.31.0.5", "0.31.0", false],
    ["0.31.0", "0.31.0.5", false],
    ["1.0", "0.31.0", false],
    ["0.32.0-beta", "0.31.9", true],
    ["0.32.0-beta", "0.32.0", false],
    ["1.0.0", "0.99.99", true],
    ["0.9.0", "0.31.0", false],
    ["0.31.10", "0.31.9", true],
    ["v1.0.0", "0.0.1", false],
    ["1.x.0", "0.0.1", false],
    ["0.0.1", "", true],
    ["", "", false],
    ["2.0.0", "1.0", true],
    ["0.31.0", null, true],
  ];
  const got = await app.page.evaluate(async (cs) => {
    const d = await import("/js/dialogs.js");
    return cs.map(([a, b]) => d.isNewerVersion(a, b));
  }, cases);
  assert.deepEqual(got, cases.map((c) => c[2]));
});

test("About and the update flow", async (t) => {
  const { page, host } = await openForSubtests(t);
  const fake = { check_update: undefined, install_update: undefined };
  const cancels = [];
  await fakeCommands(page, {
    check_update: () => (typeof fake.check_update === "function" ? fake.check_update() : fake.check_update),
    install_update: (args) => (typeof fake.install_update === "function" ? fake.install_update(args) : fake.install_update),
    cancel_update_download: () => { cancels.push(1); return { ok: null }; },
  });
  const sent = recordCommands(page);
  const aboutStatus = () => page.locator(".dialog .about-status");

  await t.test("without an update source the check fails visibly", async () => {
    // The real back end answers check_update with an error here.
    const k = await call(page, "aboutDialog", "Tidemoor", OPEN_URL);
    const dlg = top(page);
    assert.equal(await dlg.locator(".dlg-title").textContent(), "About Tidemoor");
    assert.equal(await dlg.locator(".about-name").textContent(), "Tidemoor");
    await waitFor(async () => (await dlg.locator(".about-version").textContent()) === "Current version: 0.31.0");
    // The built-in update host is not resolvable here: the failure can take the resolver's
    // own time-out (5 s a try) on top of a loaded machine's delays.
    await waitFor(async () => (await aboutStatus().getAttribute("class")) === "about-status failed",
      { timeout: 60000, what: "the failed check" });
    assert.equal(await aboutStatus().textContent(), "Update check failed.");
    assert.equal(await dlg.locator(".about-update").isVisible(), false);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Close");
    await page.keyboard.press("Enter");
    assert.deepEqual(await result(page, k), { value: undefined });
  });

  await t.test("checking, then up to date or an offer", async () => {
    for (const [version, text, cls] of [
      ["0.31.0", "You are using the latest version.", "ok"],
      ["0.30.9", "You are using the latest version.", "ok"],
      ["0.31.2", "Version 0.31.2 is available!", "available"],
    ]) {
      const gate = held();
      fake.check_update = async () => { await gate.gate; return { ok: { version, url: "", kind: "installer" } }; };
      await call(page, "aboutDialog", "Tidemoor", OPEN_URL);
      await waitFor(async () => (await aboutStatus().textContent()) === "Checking for updates…");
      gate.release();
      await waitFor(async () => (await aboutStatus().textContent()) === text, { what: text });
      assert.equal(await aboutStatus().getAttribute("class"), `about-status ${cls}`);
      assert.equal(await top(page).locator(".about-update").isVisible(), cls === "available");
      await closeAll(page);
    }
  });

  await t.test("an answer after the About dialog closed is ignored", async () => {
    const gate = held();
    fake.check_update = async () => { await gate.gate; return { ok: { version: "9.9.9", url: "", kind: "installer" } }; };
    const k = await call(page, "aboutDialog", "Tidemoor", OPEN_URL);
    await waitFor(async () => (await overlays(page)) === 1);
    await page.keyboard.press("Escape");
    await result(page, k);
    const late = page.waitForResponse((r) => (r.request().postData() || "").includes("check_update"));
    gate.release();
    await late;
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await overlays(page), 0);
  });

  await t.test("Update with an empty address gives the not-available box, never a download", async () => {
    fake.check_update = { ok: { version: "0.40.0", url: "", kind: "installer" } };
    const k = await call(page, "aboutDialog", "Tidemoor", OPEN_URL);
    await waitFor(() => top(page).locator(".about-update").isVisible());
    await top(page).getByRole("button", { name: "Update" }).click();
    assert.deepEqual(await result(page, k), { value: undefined });
    await waitFor(async () => (await top(page).locator(".dlg-title").textContent()) === "Update available");
    assert.equal(await overlays(page), 1);
    assert.match(await top(page).locator(".msg-text").textContent(), /not available yet/);
    await page.keyboard.press("Enter");
    assert.equal(await overlays(page), 0);
    assert.equal(sent.filter((c) => c.cmd === "install_update").length, 0);
  });

  await t.test("a portable answer opens the address in the browser", async () => {
    const url = "http://127.0.0.1:9/Tidemoor-0.40.0-portable.zip";
    const k = await call(page, "startUpdate", { version: "0.40.0", url, kind: "portable" }, OPEN_URL);
    await result(page, k);
    assert.equal(await overlays(page), 0);
    assert.deepEqual(await host.get("/test/opened"), [url]);
    assert.equal(sent.filter((c) => c.cmd === "install_update").length, 0);
  });

  await t.test("the start-up question: only Update now starts the flow", async () => {
    fake.install_update = { ok: false };
    const info = { version: "0.40.0", url: "https://dl.example/setup.exe", kind: "installer" };
    let k = await call(page, "askUpdateNow", info, "0.31.0", OPEN_URL);
    const q = top(page);
    assert.equal(await q.locator(".dlg-title").textContent(), "Update available");
    assert.match(await q.locator(".msg-text").textContent(), /Installed version: 0\.31\.0\nNew version: 0\.40\.0/);
    assert.deepEqual(await q.locator(".dlg-buttons button").allTextContents(), ["Not now", "Update now"]);
    await q.getByRole("button", { name: "Not now" }).click();
    await result(page, k);
    k = await call(page, "askUpdateNow", info, "0.31.0", OPEN_URL);
    await page.keyboard.press("Escape");
    await result(page, k);
    assert.equal(sent.filter((c) => c.cmd === "install_update").length, 0);
    k = await call(page, "askUpdateNow", info, "0.31.0", OPEN_URL);
    await page.keyboard.press("Enter");
    await result(page, k);
    assert.deepEqual(sent.filter((c) => c.cmd === "install_update").map((c) => c.args), [{ url: info.url }]);
  });

  const info = { version: "0.40.0", url: "https://dl.example/setup.exe", kind: "installer" };
  const emit = (received, total) => host.post("/test/emit", { event: "update-progress", payload: { received, total } });
  const size = () => page.locator(".dialog .upd-size");
  const bar = () => page.locator(".dialog .upd-fill");

  await t.test("a download of unknown size shows the growing size; Escape cancels it", async () => {
    const gate = held();
    fake.install_update = async () => ({ ok: await gate.gate });
    cancels.length = 0;
    const k = await call(page, "startUpdate", info, OPEN_URL);
    const dlg = top(page);
    await waitFor(async () => (await dlg.locator(".upd-text").textContent()) === "Downloading Tidemoor 0.40.0…");
    assert.equal(await dlg.locator(".dlg-title").textContent(), "Downloading update");
    await waitFor(() => sent.some((c) => c.cmd === "install_update"));
    await emit(524288, 0);
    await waitFor(async () => (await size().textContent()) === "0.5 MB");
    await emit(1572864, 0);
    await waitFor(async () => (await size().textContent()) === "1.5 MB");
    assert.equal(await bar().evaluate((e) => e.style.width), "0%");
    // Enter does nothing here.
    await page.keyboard.press("Enter");
    assert.equal(await overlays(page), 1);
    await page.keyboard.press("Escape");
    assert.equal(await overlays(page), 0);
    await waitFor(() => cancels.length === 1);
    gate.release(false);
    await result(page, k);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await overlays(page), 0, "the later false closes nothing more");
  });

  await t.test("a sized download moves the bar; the Cancel button cancels once", async () => {
    const gate = held();
    fake.install_update = async () => ({ ok: await gate.gate });
    cancels.length = 0;
    const installs = () => sent.filter((c) => c.cmd === "install_update").length;
    const before = installs();
    const k = await call(page, "startUpdate", info, OPEN_URL);
    await waitFor(() => installs() === before + 1);
    await emit(1048576, 4194304);
    await waitFor(async () => (await size().textContent()) === "1 MB of 4 MB");
    assert.equal(await bar().evaluate((e) => parseFloat(e.style.width)), 25);
    await emit(5000000, 4194304);
    await waitFor(async () => (await bar().evaluate((e) => parseFloat(e.style.width))) === 100);
    const cancel = top(page).getByRole("button", { name: "Cancel" });
    await cancel.click();
    assert.equal(await cancel.isDisabled(), true);
    await waitFor(() => cancels.length === 1);
    gate.release(false);
    assert.deepEqual(await result(page, k), { value: undefined });
    assert.equal(await overlays(page), 0);
    assert.equal(cancels.length, 1);
  });

  await t.test("a started installer keeps the dialog with Cancel disabled", async () => {
    fake.install_update = { ok: true };
    const k = await call(page, "startUpdate", info, OPEN_URL);
    await result(page, k);
    const dlg = top(page);
    assert.equal(await dlg.locator(".upd-text").textContent(), "Starting the installer… Tidemoor will close.");
    assert.equal(await dlg.getByRole("button", { name: "Cancel" }).isDisabled(), true);
    assert.equal(await overlays(page), 1);
  });

  await t.test("a failed download closes the dialog and shows the error", async () => {
    fake.install_update = { err: "firma non valida" };
    const k = await call(page, "startUpdate", info, OPEN_URL);
    await waitFor(async () => (await overlays(page)) === 1 && (await top(page).locator(".dlg-title").textContent()) === "Error");
    assert.equal(await top(page).locator(".msg-text").textContent(), "Unable to download or start the update:\nfirma non valida");
    await page.keyboard.press("Enter");
    await result(page, k);
    assert.equal(await overlays(page), 0);
  });
});

test("statistics", async (t) => {
  const app = await openReadyApp();
  const { page, host } = app;
  const server = await startFeedServer({ items: 3 });
  t.after(async () => { await server.close(); await app.close(); });
  t.afterEach(() => closeAll(page));
  const cat = (await host.invoke("add_category", { name: "Stats" })).ok;
  const feed = (await host.invoke("add_feed", {
    categoryId: cat, title: "Three", url: server.url(1), feedType: "rss",
  })).ok;
  await host.invoke("refresh_feeds", { scope: "feed", id: feed });
  const rows = await waitFor(async () => {
    const r = (await host.invoke("load_articles", { scope: "feed", id: feed, query: null })).ok;
    return r && r.length === 3 && r;
  }, { what: "three articles" });
  await host.invoke("set_articles_read", { ids: [rows[0][0]], read: true });

  const grid = async () => {
    const labels = await page.locator(".dialog .st-label").allTextContents();
    const values = await page.locator(".dialog .st-value").allTextContents();
    return Object.fromEntries(labels.map((l, i) => [l, values[i]]));
  };

  await t.test("3 articles with 1 read: 33.3%, no trash row while the trash is off and empty", async () => {
    const k = await call(page, "statsDialog", { trash: false });
    await waitFor(async () => (await overlays(page)) === 1);
    const g = await grid();
    const pct = Object.entries(g).find(([, v]) => v.endsWith("%"));
    assert.equal(pct[1], "33.3%");
    assert.equal(Object.keys(g).length, 8, JSON.stringify(g));
    assert.equal(await page.locator(".dialog .st-bar > div").evaluate((e) => e.style.width), "33.33%");
    assert.equal(await top(page).locator(".dlg-title").textContent(), "Statistics");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "OK");
    await page.keyboard.press("Enter");
    assert.deepEqual(await result(page, k), { value: undefined });
  });

  await t.test("the trash row shows with the trash on", async () => {
    await call(page, "statsDialog", { trash: true });
    await waitFor(async () => (await overlays(page)) === 1);
    assert.equal(Object.keys(await grid()).length, 9);
  });

  await t.test("counts follow the page's number format; a failed call opens nothing", async () => {
    await fakeCommands(page, {
      stats: () => ({ ok: { feeds: 1234, categories: 2, articles: 3000, read: 1000, unread: 2000, pinned: 0, highlighted: 0, trashed: 5 } }),
    });
    await call(page, "statsDialog", { trash: false });
    await waitFor(async () => (await overlays(page)) === 1);
    const values = Object.values(await grid());
    assert.equal(values[0], "1,234");
    assert.ok(values.includes("33.3%"));
    assert.equal(values.length, 9, "trashed articles show the row even with the trash off");
    await closeAll(page);
    await page.unrouteAll();
    await fakeCommands(page, { stats: () => ({ err: "database non disponibile" }) });
    const k = await call(page, "statsDialog", {});
    assert.deepEqual(await result(page, k), { error: "database non disponibile" });
    assert.equal(await overlays(page), 0);
  });
});

test("the menubar opens About, Statistics and Settings", async (t) => {
  const app = await openReadyApp();
  const { page } = app;
  t.after(() => app.close());
  await fakeCommands(page, {
    data_dir_info: { ok: { current: "/data/here", custom: "", default: "/data/here", portable: false } },
  });
  const cases = [
    ["help", "About", "About Tidemoor"],
    ["view", "Statistics", "Statistics"],
    ["edit", "Settings", "Settings"],
  ];
  for (const [menuName, entry, title] of cases) {
    await page.click(`#menubar [data-menu="${menuName}"]`);
    await page.locator("#popup-layer .mi", { hasText: entry }).click();
    await waitFor(async () => (await overlays(page)) === 1, { what: title });
    assert.equal(await top(page).locator(".dlg-title").textContent(), title);
    assert.equal(await page.locator("#popup-layer .menu").count(), 0);
    await closeAll(page);
  }
});

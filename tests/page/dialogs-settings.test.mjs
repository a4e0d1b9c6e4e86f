// The settings dialog against the real settings table. The data-folder commands are answered
// in the page's bridge traffic where a test needs a given folder record or a failure.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  openReadyApp, call, result, settled, overlays, closeAll, top, fakeCommands, recordCommands, settle, waitFor,
} from "./dialogs-util.mjs";

const ORDER = [
  "language", "auto_refresh_on_startup", "refresh_interval_minutes", "max_articles_per_feed",
  "confirm_delete_article", "trash_enabled", "block_remote_images", "check_updates_on_startup",
  "search_engine", "article_image_style",
];

const DIR = { current: "/data/old", custom: "", default: "/data/default", portable: false };

async function setup(t, { portable = false } = {}) {
  const app = await openReadyApp({ portable });
  const { page, host } = app;
  t.after(() => app.close());
  // Each test may replace these answers; undefined lets the real command answer.
  const fake = { data_dir_info: undefined, apply_data_dir: undefined, pick_folder: undefined, set_setting: undefined };
  const applied = [];
  await fakeCommands(page, {
    data_dir_info: () => fake.data_dir_info,
    apply_data_dir: (args) => { applied.push(args); return fake.apply_data_dir ?? { ok: null }; },
    pick_folder: (args) => (typeof fake.pick_folder === "function" ? fake.pick_folder(args) : fake.pick_folder),
    set_setting: (args) => (typeof fake.set_setting === "function" ? fake.set_setting(args) : undefined),
  });
  const sent = recordCommands(page);
  const stored = async (key) => (await host.invoke("get_setting", { key, default: "<none>" })).ok;
  const store = (key, value) => host.invoke("set_setting", { key, value });
  const open = async () => {
    const k = await call(page, "settingsDialog");
    await waitFor(async () => (await page.locator(".dialog .settings").count()) === 1 || (await settled(page, k)), { what: "settings dialog" });
    return k;
  };
  const save = () => top(page).getByRole("button", { name: "Save" }).click();
  // Every test starts from the same folder record, with the real commands and no dialog open.
  t.beforeEach(() => {
    Object.assign(fake, { data_dir_info: { ok: DIR }, apply_data_dir: undefined, pick_folder: undefined, set_setting: undefined });
    applied.length = 0;
  });
  t.afterEach(() => closeAll(page));
  return { app, page, host, fake, applied, sent, stored, store, open, save };
}

test("settings dialog", async (t) => {
  const s = await setup(t);
  const { page } = s;

  const interval = () => top(page).locator("#set-interval input");
  const maxArticles = () => top(page).locator("#set-max-articles input");

  await t.test("stored values are shown and saved through the spin boxes' rules", async () => {
    // [stored interval, stored maximum, action, shown interval, shown max, saved interval, saved max]
    const cases = [
      ["3", "0", null, "5 min", "Unlimited", "5", "0"],
      ["abc", "xyz", null, "60 min", "Unlimited", "60", "0"],
      ["90", "250", null, "90 min", "250", "90", "250"],
      ["0", "-5", null, "60 min", "Unlimited", "60", "0"],
      ["60", "100", async () => { await interval().fill("25 min"); }, "60 min", "100", "25", "100"],
      ["60", "100", async () => { await interval().fill("2000"); }, "60 min", "100", "1440", "100"],
      ["60", "0", async () => { await top(page).locator("#set-max-articles .spin-up").click(); }, "60 min", "Unlimited", "60", "10"],
      ["60", "0", async () => { await interval().focus(); await page.keyboard.press("ArrowUp"); }, "60 min", "Unlimited", "65", "0"],
      ["60", "100", async () => { await maxArticles().fill("Unlimited"); }, "60 min", "100", "60", "0"],
      ["60", "100", async () => { await maxArticles().fill("lots"); }, "60 min", "100", "60", "100"],
      ["60", "20000", async () => { await top(page).locator("#set-max-articles .spin-down").click(); }, "60 min", "10000", "60", "9990"],
    ];
    for (const [si, sm, action, shownI, shownM, savedI, savedM] of cases) {
      await s.store("refresh_interval_minutes", si);
      await s.store("max_articles_per_feed", sm);
      const k = await s.open();
      assert.equal(await interval().inputValue(), shownI, `interval ${si}`);
      assert.equal(await maxArticles().inputValue(), shownM, `max ${sm}`);
      if (action) await action();
      await s.save();
      assert.deepEqual(await result(page, k), { value: true });
      assert.equal(await s.stored("refresh_interval_minutes"), savedI, `saved interval ${si}`);
      assert.equal(await s.stored("max_articles_per_feed"), savedM, `saved max ${sm}`);
    }
  });

  await t.test("spin boxes: entering shows the plain minimum selected, leaving rewrites, buttons keep the focus", async () => {
    await s.store("max_articles_per_feed", "0");
    await s.open();
    await maxArticles().focus();
    assert.equal(await maxArticles().inputValue(), "0");
    assert.deepEqual(await maxArticles().evaluate((e) => [e.selectionStart, e.selectionEnd]), [0, 1]);
    await page.keyboard.type("30x");
    await top(page).locator("#set-max-articles .spin-up").click();
    assert.equal(await maxArticles().inputValue(), "40");
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains("spin-input")), true);
    await interval().focus();
    assert.equal(await interval().inputValue(), "60 min");
    await page.keyboard.type("7");
    await page.keyboard.press("Tab");
    assert.equal(await interval().inputValue(), "7 min");
    // The step buttons are not in the Tab order.
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains("spin-up")), false);
  });

  await t.test("the ten settings are written in order, each as shown", async () => {
    await s.store("language", "");
    await s.store("auto_refresh_on_startup", "1");
    await s.store("check_updates_on_startup", "1");
    await s.store("refresh_interval_minutes", "60");
    await s.store("max_articles_per_feed", "100");
    await s.store("search_engine", "nosuch");
    await s.store("article_image_style", "Thumbnail");
    await s.store("trash_enabled", "1");
    await s.store("block_remote_images", "yes");
    const before = s.sent.length;
    const k = await s.open();
    const dlg = top(page);
    // The language in use stands for an empty stored one; unknown engine and style fall back.
    assert.equal(await dlg.locator(".set-language").inputValue(), "en");
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains("set-language")), true);
    assert.equal(await dlg.locator(".set-engine").inputValue(), "google");
    assert.deepEqual(await dlg.locator(".set-engine option").allTextContents(),
      ["Google", "Bing", "DuckDuckGo", "Startpage", "Qwant", "Ecosia"]);
    assert.equal(await dlg.locator(".set-image").inputValue(), "responsive");
    assert.equal(await dlg.locator(".set-trash .chk.checked").count(), 1);
    assert.equal(await dlg.locator(".set-block-remote .chk.checked").count(), 0);
    await dlg.locator(".set-engine").selectOption("qwant");
    await dlg.locator(".set-check-updates").click();
    await dlg.locator(".set-block-remote").focus();
    await page.keyboard.press("Space");
    await dlg.locator(".set-image").selectOption("thumbnail");
    await dlg.locator("#set-interval input").focus();
    await page.keyboard.press("Enter");
    assert.deepEqual(await result(page, k), { value: true });
    const writes = s.sent.slice(before).filter((c) => c.cmd === "set_setting").map((c) => [c.args.key, c.args.value]);
    assert.deepEqual(writes, [
      ["language", "en"], ["auto_refresh_on_startup", "1"], ["refresh_interval_minutes", "60"],
      ["max_articles_per_feed", "100"], ["confirm_delete_article", "1"], ["trash_enabled", "1"],
      ["block_remote_images", "1"], ["check_updates_on_startup", "0"], ["search_engine", "qwant"],
      ["article_image_style", "thumbnail"],
    ]);
    assert.equal(await s.stored("search_engine"), "qwant");
    assert.equal(await s.stored("check_updates_on_startup"), "0");
    // Default mode applies the empty folder after the settings.
    assert.deepEqual(s.applied, [{ custom: "", copyDb: false }]);
  });

  await t.test("a failed write stops the save with an error box and the dialog stays open", async () => {
    await s.store("trash_enabled", "0");
    await s.store("block_remote_images", "0");
    s.fake.set_setting = (args) => (args.key === "trash_enabled" ? { err: "disk I/O error" } : undefined);
    const k = await s.open();
    const dlg = top(page);
    await dlg.locator(".set-trash").click();
    await dlg.locator(".set-block-remote").click();
    await dlg.locator(".set-engine").selectOption("bing");
    await s.save();
    await waitFor(async () => (await overlays(page)) === 2);
    assert.equal(await top(page).locator(".msg-text").textContent(), "disk I/O error");
    assert.equal(await top(page).locator(".dlg-title").textContent(), "Error");
    await page.keyboard.press("Enter");
    assert.equal(await overlays(page), 1);
    assert.equal(await settled(page, k), false);
    // Written before the failure: kept; after it: not written; no folder change.
    assert.equal(await s.stored("confirm_delete_article"), "1");
    assert.equal(await s.stored("block_remote_images"), "0");
    assert.notEqual(await s.stored("search_engine"), "bing");
    assert.deepEqual(s.applied, []);
    // Once the cause is gone, the same dialog saves.
    s.fake.set_setting = undefined;
    await s.save();
    assert.deepEqual(await result(page, k), { value: true });
    assert.equal(await s.stored("trash_enabled"), "1");
    assert.equal(await s.stored("search_engine"), "bing");
  });

  await t.test("a data folder record that cannot be read keeps the dialog closed", async () => {
    s.fake.data_dir_info = { err: "no folder today" };
    const k = await call(page, "settingsDialog");
    assert.deepEqual(await result(page, k), { error: "no folder today" });
    assert.equal(await overlays(page), 0);
  });

  await t.test("Cancel answers false and writes nothing", async () => {
    const before = s.sent.length;
    const k = await s.open();
    await top(page).getByRole("button", { name: "Cancel" }).click();
    assert.deepEqual(await result(page, k), { value: false });
    assert.equal(s.sent.slice(before).filter((c) => c.cmd === "set_setting").length, 0);
  });
});

test("settings dialog: the data folder", async (t) => {
  const s = await setup(t);
  const { page } = s;
  const dlgPath = () => top(page).locator(".dd-path");
  const chooseCustom = async (text) => {
    await page.locator(".dialog .dlg-radio", { hasText: "Custom" }).click();
    await page.locator(".dialog .dd-path").fill(text);
  };
  const writes = (from) => s.sent.slice(from).filter((c) => c.cmd === "set_setting").length;

  await t.test("the block shows the current folder; the custom controls follow the mode", async () => {
    await s.open();
    const dlg = top(page);
    // Paths sit in left-to-right isolates, so that they read the same in every language.
    assert.equal(await dlg.locator(".dd-current").textContent(), "Current folder: \u2066/data/old\u2069");
    assert.equal(await dlg.locator(".radio.checked").getAttribute("data-v"), "default");
    for (const sel of [".dd-path", ".dd-browse", ".dd-reset"]) assert.equal(await dlg.locator(sel).isDisabled(), true, sel);
    await chooseCustom("/x");
    for (const sel of [".dd-path", ".dd-browse", ".dd-reset"]) assert.equal(await dlg.locator(sel).isDisabled(), false, sel);
    await dlg.locator(".dd-reset").click();
    assert.equal(await dlg.locator(".radio.checked").getAttribute("data-v"), "default");
    assert.equal(await dlgPath().inputValue(), "");
    // A configured folder opens in custom mode.
    await closeAll(page);
    s.fake.data_dir_info = { ok: { ...DIR, custom: "/data/mine" } };
    await s.open();
    assert.equal(await top(page).locator(".radio.checked").getAttribute("data-v"), "custom");
    assert.equal(await dlgPath().inputValue(), "/data/mine");
  });

  await t.test("Browse starts in the typed or the default folder and takes the choice", async () => {
    const asked = [];
    s.fake.pick_folder = (args) => { asked.push(args); return { ok: asked.length === 1 ? "/picked/one" : null }; };
    await s.open();
    await chooseCustom("");
    await top(page).locator(".dd-browse").click();
    await waitFor(async () => (await dlgPath().inputValue()) === "/picked/one");
    await top(page).locator(".dd-browse").click();
    await waitFor(() => asked.length === 2);
    // The cancel's answer has reached the page after one more round trip.
    await settle(page);
    assert.equal(await dlgPath().inputValue(), "/picked/one", "a cancelled dialog keeps the text");
    assert.deepEqual(asked.map((a) => a.start), ["/data/default", "/picked/one"]);
    assert.equal(asked[0].title, await page.evaluate(async () => (await import("/js/strings.js")).tr("dlg_settings_data_dir_choose")));
  });

  await t.test("what a save applies, by mode and field", async () => {
    // [current folder, field (null: default mode), what is applied (null: nothing)]
    const cases = [
      ["/data/old", null, { custom: "", copyDb: false }],
      ["/data/old", "   ", { custom: "", copyDb: false }],
      ["/data/old", "/data/old", null],
      ["/data/old", " /data/old/ ", null],
      ["C:\\Data\\Old", "C:\\Data\\Old\\", null],
      ["/data/old/", "/data/old", null],
    ];
    for (const [current, field, apply] of cases) {
      s.fake.data_dir_info = { ok: { ...DIR, current } };
      s.applied.length = 0;
      const k = await s.open();
      if (field !== null) await chooseCustom(field);
      await s.save();
      assert.deepEqual(await result(page, k), { value: true }, `${current} ${field}`);
      assert.deepEqual(s.applied, apply ? [apply] : [], `${current} ${field}`);
    }
  });

  await t.test("a new folder asks whether to copy; cancelling writes nothing and keeps the dialog", async () => {
    for (const how of ["Escape", "Cancel", "close"]) {
      const before = s.sent.length;
      const k = await s.open();
      await chooseCustom("/data/new//");
      await s.save();
      await waitFor(async () => (await overlays(page)) === 2);
      const q = top(page);
      assert.equal(await q.locator(".dlg-title").textContent(), "Move database?");
      assert.equal(await q.locator(".msg-text").textContent(),
        "Do you want to copy the existing database to the new folder?\n\n" +
        "Source: \u2066/data/old/feed_nook.db\u2069\nDestination: \u2066/data/new/feed_nook.db\u2069");
      assert.deepEqual(await q.locator(".dlg-buttons button").allTextContents(),
        ["Cancel", "Use new folder (start fresh)", "Copy and use new folder"]);
      if (how === "Escape") await page.keyboard.press("Escape");
      else if (how === "Cancel") await q.getByRole("button", { name: "Cancel" }).click();
      else await q.locator(".dlg-close").click();
      assert.equal(await overlays(page), 1);
      assert.equal(await settled(page, k), false);
      assert.equal(writes(before), 0, how);
      assert.deepEqual(s.applied, []);
      await closeAll(page);
    }
  });

  await t.test("copy or start fresh: the settings first, then the folder", async () => {
    for (const [answer, copyDb] of [["Copy and use new folder", true], ["Use new folder (start fresh)", false]]) {
      s.applied.length = 0;
      const before = s.sent.length;
      const k = await s.open();
      await chooseCustom(" /data/new ");
      await s.save();
      await waitFor(async () => (await overlays(page)) === 2);
      await top(page).getByRole("button", { name: answer }).click();
      assert.deepEqual(await result(page, k), { value: true });
      assert.deepEqual(s.applied, [{ custom: "/data/new", copyDb }]);
      const cmds = s.sent.slice(before).map((c) => c.cmd).filter((c) => c === "set_setting" || c === "apply_data_dir");
      assert.deepEqual(cmds, [...ORDER.map(() => "set_setting"), "apply_data_dir"]);
    }
  });

  await t.test("Windows-style folders use a backslash in the question", async () => {
    s.fake.data_dir_info = { ok: { ...DIR, current: "C:\\Users\\me\\Tidemoor" } };
    await s.open();
    await chooseCustom("D:\\Feeds\\");
    await s.save();
    await waitFor(async () => (await overlays(page)) === 2);
    assert.match(await top(page).locator(".msg-text").textContent(),
      /Source: \u2066C:\\Users\\me\\Tidemoor\\feed_nook\.db\u2069\nDestination: \u2066D:\\Feeds\\feed_nook\.db\u2069$/);
  });

  await t.test("a failed folder change shows its error and keeps the dialog open", async () => {
    s.fake.apply_data_dir = { err: "cartella non scrivibile" };
    const k = await s.open();
    await s.save();
    await waitFor(async () => (await overlays(page)) === 2);
    assert.equal(await top(page).locator(".msg-text").textContent(), "Could not copy database:\ncartella non scrivibile");
    await page.keyboard.press("Escape");
    assert.equal(await overlays(page), 1);
    assert.equal(await settled(page, k), false);
  });
});

test("settings dialog in portable mode hides the folder choice and never applies a folder", async (t) => {
  const s = await setup(t, { portable: true });
  const { page } = s;
  s.fake.data_dir_info = { ok: { current: "/opt/tidemoor/portable/db", custom: "", default: "/home/u/x", portable: true } };
  const k = await s.open();
  const dlg = top(page);
  assert.equal(await dlg.locator(".dlg-radio").count(), 0);
  assert.equal(await dlg.locator(".dd-path").count(), 0);
  assert.equal(await dlg.locator(".dd-current").textContent(), "Current folder: \u2066/opt/tidemoor/portable/db\u2069");
  assert.equal(await dlg.getByText("In portable mode", { exact: false }).isVisible(), true);
  await s.save();
  assert.deepEqual(await result(page, k), { value: true });
  assert.deepEqual(s.applied, []);
  assert.equal(s.sent.filter((c) => c.cmd === "apply_data_dir").length, 0);
});

test("settings dialog with the real data-folder commands", async (t) => {
  const app = await openReadyApp();
  const { page, host } = app;
  t.after(() => app.close());
  const info = await host.invoke("data_dir_info");
  t.afterEach(() => closeAll(page));
  const open = async () => {
    await call(page, "settingsDialog");
    await page.locator(".dialog .settings").waitFor();
  };
  const target = `${host.dataDir}/moved-library`;

  await t.test("Browse asks the folder dialog to start in the default folder", async () => {
    await host.post("/test/dialog-answers", [target]);
    await open();
    await page.locator(".dialog .dlg-radio", { hasText: "Custom" }).click();
    await page.locator(".dialog .dd-browse").click();
    await waitFor(async () => (await page.locator(".dialog .dd-path").inputValue()) === target);
    const asked = (await host.get("/test/dialogs")).at(-1);
    assert.equal(asked.kind, "folder");
    assert.equal(asked.start, info.ok.default);
  });

  await t.test("copying into a new folder configures it for the next start", async () => {
    await open();
    assert.equal(await page.locator(".dialog .dd-current").textContent(), `Current folder: \u2066${info.ok.current}\u2069`);
    await page.locator(".dialog .dlg-radio", { hasText: "Custom" }).click();
    await page.locator(".dialog .dd-path").fill(target);
    await top(page).getByRole("button", { name: "Save" }).click();
    await waitFor(async () => (await overlays(page)) === 2);
    await top(page).getByRole("button", { name: "Copy and use new folder" }).click();
    await waitFor(async () => (await overlays(page)) === 0, { timeout: 30000, what: "the saved dialog" });
    const now = (await host.invoke("data_dir_info")).ok;
    assert.equal(now.custom, target);
    assert.equal(now.current, target);
  });

  await t.test("saving in default mode records that no folder of the user's is configured", async () => {
    await open();
    assert.equal(await page.locator(".dialog .dd-path").inputValue(), target);
    await page.locator(".dialog .dd-reset").click();
    await top(page).getByRole("button", { name: "Save" }).click();
    await waitFor(async () => (await overlays(page)) === 0);
    assert.equal((await host.invoke("data_dir_info")).ok.custom, "");
  });
});

test("portable mode with the real back end: no folder choice, and no folder call on save", async (t) => {
  const app = await openReadyApp({ portable: true });
  const { page } = app;
  t.after(() => app.close());
  const sent = recordCommands(page);
  await call(page, "settingsDialog");
  await page.locator(".dialog .settings").waitFor();
  assert.equal(await page.locator(".dialog .dlg-radio").count(), 0);
  await top(page).getByRole("button", { name: "Save" }).click();
  await waitFor(async () => (await overlays(page)) === 0);
  assert.equal(sent.filter((c) => c.cmd === "apply_data_dir").length, 0);
  assert.equal(sent.filter((c) => c.cmd === "set_setting").length, 10);
});

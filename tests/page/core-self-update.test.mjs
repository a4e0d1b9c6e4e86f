// A build whose updates come from the distribution (startup_info says selfUpdate false) neither
// checks at start-up nor offers that setting; the usual build does both.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, recordCommands, waitFor } from "./harness.mjs";

async function openWith(selfUpdate) {
  let rec;
  const app = await openApp({
    setup: async ({ host, page }) => {
      await host.invoke("set_setting", { key: "check_updates_on_startup", value: "1" });
      await host.invoke("set_setting", { key: "auto_refresh_on_startup", value: "0" });
      rec = recordCommands(page);
      await page.route("**/bridge", async (route) => {
        const m = JSON.parse(route.request().postData() || "{}");
        if (m.cmd === "check_update") {
          // The running version: nothing to offer, whatever the build.
          return route.fulfill({ json: { ok: { version: "0.31.0", url: "", kind: "installer" } } });
        }
        if (m.cmd !== "startup_info") return route.continue();
        const real = await route.fetch();
        const answer = await real.json();
        answer.ok.selfUpdate = selfUpdate;
        return route.fulfill({ response: real, json: answer });
      });
    },
    waitReady: true,
  });
  return { ...app, rec };
}

async function settingsLabels(page) {
  await page.click('#menubar [data-menu="edit"]');
  await page.locator(".menu .mi", { hasText: "Settings…" }).click();
  await page.locator(".dialog .settings").waitFor();
  const labels = await page.locator(".dialog .settings label").allTextContents();
  await page.keyboard.press("Escape");
  await page.locator(".dialog .settings").waitFor({ state: "detached" });
  return labels;
}

test("the start-up update check and its setting follow the build", async (t) => {
  for (const selfUpdate of [true, false]) {
    await t.test(`selfUpdate ${selfUpdate}`, async () => {
      const app = await openWith(selfUpdate);
      try {
        const { page, rec } = app;
        // Start-up reads this setting last, right before its update check.
        await waitFor(() => rec.sent.some((c) => c.cmd === "get_setting" && c.args.key === "auto_refresh_on_startup"),
          { what: "start-up done" });
        if (selfUpdate) await waitFor(() => rec.count("check_update") === 1, { what: "start-up check" });
        const labels = await settingsLabels(page);
        const offered = labels.some((l) => /update/i.test(l));
        assert.equal(offered, selfUpdate, labels.join(" | "));
        assert.equal(rec.count("check_update"), selfUpdate ? 1 : 0);
        assert.deepEqual(app.consoleErrors, []);
      } finally {
        await app.close();
      }
    });
  }
});

// The update flows of the page against the real update commands of the test host: a loopback
// HTTPS update server in this test (a self-signed certificate made with openssl, trusted by the
// host through --ca-file) and packages signed with minisign under a key made here
// (--update-key).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import https from "node:https";
import { tmpdir } from "node:os";
import path from "node:path";
import { buildDir, openApp, recordCommands, waitFor } from "./harness.mjs";

const tools = await mkdtemp(path.join(tmpdir(), "tidemoor-update-e2e-"));
process.once("exit", () => execFileSync("rm", ["-rf", tools]));

execFileSync("openssl", [
  "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
  "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
  "-keyout", path.join(tools, "tls.key"), "-out", path.join(tools, "tls.pem"),
], { stdio: "ignore" });
const caFile = path.join(tools, "tls.pem");

// A minisign key pair without a password; answers the public key line and a signing function.
async function makeSigner(name) {
  const pub = path.join(tools, `${name}.pub`);
  const key = path.join(tools, `${name}.key`);
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", key], { stdio: "ignore" });
  const publicLine = (await readFile(pub, "utf8")).trim().split("\n").pop();
  return {
    publicLine,
    // Signed as a release is (see the README): the trusted comment names the file and version.
    async sign(bytes, release) {
      const file = path.join(tools, `${name}-payload.deb`);
      await writeFile(file, bytes);
      execFileSync("minisign", ["-S", "-s", key, "-m", file, "-t", release], { stdio: "ignore" });
      return readFile(file + ".minisig", "utf8");
    },
  };
}

// The update server: `routes[path](req, res)` answers; every request path is logged.
async function startUpdateServer() {
  const routes = {};
  const requests = [];
  const server = https.createServer({
    key: await readFile(path.join(tools, "tls.key")),
    cert: await readFile(caFile),
  }, (req, res) => {
    requests.push(req.url);
    const route = routes[req.url];
    if (route) route(req, res);
    else res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `https://127.0.0.1:${server.address().port}`;
  return {
    base,
    routes,
    requests,
    hits: (p) => requests.filter((r) => r === p).length,
    // The update description: the element's attributes as given.
    describe(attrs) {
      const text = Object.entries(attrs).map(([k, v]) => ` ${k}="${v}"`).join("");
      routes["/aggiornamenti/updates.xml"] = (req, res) => {
        res.writeHead(200, { "Content-Type": "text/xml; charset=utf-8" });
        res.end(`<?xml version="1.0"?>\n<updates><tidemoor${text}></tidemoor></updates>\n`);
      };
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

const server = await startUpdateServer();
process.once("exit", () => server.close());
const DL = "/dl/tidemoor_0.40.0_amd64.deb";
const installerUrl = server.base + DL;
const portableUrl = server.base + "/dl/tidemoor-0.40.0-portable.tar.gz";
const signer = await makeSigner("release");
const stranger = await makeSigner("stranger");

// Versions around the one the test host reports.
const current = await (async () => {
  const probe = await openApp();
  try {
    return (await probe.host.invoke("app_version")).ok;
  } finally {
    await probe.close();
  }
})();
const [MAJ, MIN, BUG] = current.split(".").map(Number);
assert.ok(MIN > 0, `an older version exists below ${current}`);
const versions = {
  newer: { major: MAJ, minor: MIN + 9, bug: 0 },
  same: { major: MAJ, minor: MIN, bug: BUG },
  // A fourth number does not make the same triple newer.
  sameWithBuild: { major: MAJ, minor: MIN, bug: BUG, build: 5 },
  older: { major: MAJ, minor: MIN - 1, bug: 9 },
};
const shown = (v) => [v.major, v.minor, v.bug, ...(v.build ? [v.build] : [])].join(".");

// The page on a host that uses the loopback update server. `startupCheck` sets
// check_updates_on_startup before the page loads.
async function openUpdateApp(t, { startupCheck = false, portable = false, keys = [signer.publicLine] } = {}) {
  const hostArgs = ["--update-base", server.base, "--ca-file", caFile];
  for (const k of keys) hostArgs.push("--update-key", k);
  let sent;
  const checks = [];
  const app = await openApp({
    portable,
    hostArgs,
    waitReady: true,
    async setup({ host, page }) {
      await host.invoke("set_setting", { key: "auto_refresh_on_startup", value: "0" });
      await host.invoke("set_setting", { key: "check_updates_on_startup", value: startupCheck ? "1" : "0" });
      sent = recordCommands(page);
      // The answers of check_update as the page received them.
      page.on("response", (r) => {
        if (r.url().endsWith("/bridge") && (r.request().postData() || "").includes('"check_update"')) checks.push(r.json());
      });
    },
  });
  t.after(() => app.close());
  return { ...app, sent, checks };
}

const overlays = (page) => page.locator(".modal-overlay").count();
const top = (page) => page.locator(".modal-overlay").last().locator(".dialog");
const title = (page) => top(page).locator(".dlg-title").textContent();
const downloadDir = (host) => path.join(host.dataDir, "home", ".cache", "tidemoor-update");
const filesIn = async (dir) => (await readdir(dir).catch(() => [])).sort();

async function openAbout(page) {
  await page.click('#menubar [data-menu="help"]');
  await page.locator("#popup-layer .mi", { hasText: "About" }).click();
  await waitFor(async () => (await overlays(page)) === 1, { what: "the About dialog" });
}

const aboutStatus = (page) => top(page).locator(".about-status");

test("About answers what the update server describes", async (t) => {
  const { page, host } = await openUpdateApp(t);
  const cases = [
    ["newer", versions.newer, `Version ${shown(versions.newer)} is available!`, "available"],
    ["same", versions.same, "You are using the latest version.", "ok"],
    ["same triple with a build number", versions.sameWithBuild, "You are using the latest version.", "ok"],
    ["older", versions.older, "You are using the latest version.", "ok"],
  ];
  for (const [name, v, text, cls] of cases) {
    server.describe({ ...v, "linux-installer": installerUrl });
    const before = server.hits("/aggiornamenti/updates.xml");
    await openAbout(page);
    await waitFor(async () => (await aboutStatus(page).getAttribute("class")) === `about-status ${cls}`, { what: name });
    assert.equal(await aboutStatus(page).textContent(), text, name);
    assert.equal(await top(page).locator(".about-update").isVisible(), cls === "available", name);
    assert.equal(server.hits("/aggiornamenti/updates.xml"), before + 1, name);
    await top(page).locator('.dlg-buttons [data-r="close"]').click();
    assert.equal(await overlays(page), 0);
  }
  // A server that does not answer the description: the failure line.
  delete server.routes["/aggiornamenti/updates.xml"];
  await openAbout(page);
  await waitFor(async () => (await aboutStatus(page).getAttribute("class")) === "about-status failed");
  assert.equal(await aboutStatus(page).textContent(), "Update check failed.");
  await page.keyboard.press("Escape");
  assert.equal(server.hits(DL), 0);
  assert.deepEqual(await host.get("/test/opened"), []);
});

test("the start-up check offers a newer version; Not now does nothing", async (t) => {
  server.describe({ ...versions.newer, "linux-installer": installerUrl });
  const { page, host, sent } = await openUpdateApp(t, { startupCheck: true });
  await waitFor(async () => (await overlays(page)) === 1, { what: "the start-up question" });
  assert.equal(await title(page), "Update available");
  assert.match(await top(page).locator(".msg-text").textContent(),
    new RegExp(`Installed version: ${current.replace(/\./g, "\\.")}\nNew version: ${shown(versions.newer).replace(/\./g, "\\.")}`));
  await top(page).getByRole("button", { name: "Not now" }).click();
  assert.equal(await overlays(page), 0);
  // Nothing follows: no download, nothing opened.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(await overlays(page), 0);
  assert.equal(sent.count("install_update"), 0);
  assert.equal(server.hits(DL), 0);
  assert.deepEqual(await host.get("/test/opened"), []);
});

test("the start-up check offers nothing for the same or an older version, nor when it fails", async (t) => {
  for (const name of ["same", "sameWithBuild", "older", "no description"]) {
    await t.test(name, async (st) => {
      if (versions[name]) server.describe({ ...versions[name], "linux-installer": installerUrl });
      else delete server.routes["/aggiornamenti/updates.xml"];
      const before = server.hits("/aggiornamenti/updates.xml");
      const app = await openUpdateApp(st, { startupCheck: true });
      await waitFor(() => app.checks.length === 1, { what: "the check's answer" });
      assert.equal(server.hits("/aggiornamenti/updates.xml"), before + 1);
      const answer = await app.checks[0];
      if (versions[name]) assert.equal(answer.ok.version, shown(versions[name]));
      else assert.ok("err" in answer, JSON.stringify(answer));
      // The page got the real answer and shows nothing for it.
      await app.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      assert.equal(await overlays(app.page), 0);
      assert.equal(app.sent.count("install_update"), 0);
      assert.equal(await app.page.locator("#status-label").textContent(), "Ready", "the check reports nothing");
    });
  }
});

test("an empty address for this edition gives the not-available box, never a download", async (t) => {
  // A Windows package and a plain-http address are no update for this build.
  server.describe({ ...versions.newer, "win-installer": server.base + "/dl/setup.exe", "linux-installer": "http://127.0.0.1:9/x.deb" });
  const { page, sent } = await openUpdateApp(t);
  await openAbout(page);
  await waitFor(() => top(page).locator(".about-update").isVisible(), { what: "the Update button" });
  await top(page).getByRole("button", { name: "Update" }).click();
  await waitFor(async () => (await overlays(page)) === 1 && (await title(page)) === "Update available");
  assert.match(await top(page).locator(".msg-text").textContent(), /not available yet/);
  await page.keyboard.press("Enter");
  assert.equal(await overlays(page), 0);
  assert.equal(sent.count("install_update"), 0);
  assert.equal(server.hits("/dl/setup.exe"), 0);
});

test("a portable installation opens the portable address in the browser", async (t) => {
  server.describe({ ...versions.newer, "linux-installer": installerUrl, "linux-portable": portableUrl });
  const { page, host, sent } = await openUpdateApp(t, { portable: true });
  await openAbout(page);
  await waitFor(() => top(page).locator(".about-update").isVisible(), { what: "the Update button" });
  await top(page).getByRole("button", { name: "Update" }).click();
  await waitFor(async () => (await host.get("/test/opened")).length === 1, { what: "the opened address" });
  assert.deepEqual(await host.get("/test/opened"), [portableUrl]);
  assert.equal(await overlays(page), 0, "no download dialog");
  assert.equal(sent.count("install_update"), 0);
  assert.equal(server.hits(DL) + server.hits("/dl/tidemoor-0.40.0-portable.tar.gz"), 0);
});

test("a download of unknown size shows the growing size; Escape cancels it", async (t) => {
  server.describe({ ...versions.newer, "linux-installer": installerUrl });
  // A body without a length, sent in two parts and then held open.
  let response = null;
  let clientGone = false;
  server.routes[DL] = (req, res) => {
    response = res;
    res.on("close", () => { clientGone = true; });
    res.writeHead(200, { "Content-Type": "application/vnd.debian.binary-package" });
    res.write(Buffer.alloc(1024 * 1024 + 32 * 1024, 0x61));
  };
  t.after(() => { delete server.routes[DL]; });
  const { page, host, sent } = await openUpdateApp(t);
  await openAbout(page);
  await waitFor(() => top(page).locator(".about-update").isVisible(), { what: "the Update button" });
  await top(page).getByRole("button", { name: "Update" }).click();
  await waitFor(async () => (await title(page)) === "Downloading update", { what: "the download dialog" });
  assert.equal(await top(page).locator(".upd-text").textContent(), `Downloading Tidemoor ${shown(versions.newer)}…`);
  const size = top(page).locator(".upd-size");
  const bar = top(page).locator(".upd-fill");
  await waitFor(async () => (await size.textContent()) === "1 MB", { what: "the first size" });
  response.write(Buffer.alloc(1024 * 1024, 0x62));
  await waitFor(async () => (await size.textContent()) === "2 MB", { what: "the grown size" });
  assert.equal(await bar.evaluate((e) => e.style.width), "0%");
  assert.ok(!(await size.textContent()).includes("of"));
  await page.screenshot({ path: path.join(buildDir(), "update-download-unknown-size.png") });
  // Enter does nothing here.
  await page.keyboard.press("Enter");
  assert.equal(await overlays(page), 1);

  const installAnswer = page.waitForResponse((r) => r.url().endsWith("/bridge") &&
    (r.request().postData() || "").includes('"install_update"'));
  await page.keyboard.press("Escape");
  assert.equal(await overlays(page), 0);
  assert.deepEqual(await (await installAnswer).json(), { ok: false });
  assert.equal(sent.count("cancel_update_download"), 1);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(await overlays(page), 0, "the later false closes nothing more");
  assert.deepEqual(await filesIn(downloadDir(host)), [], "no file left");
  await waitFor(() => clientGone, { what: "the download connection to end" });
  response.end();
  assert.deepEqual(await host.get("/test/opened"), []);

});

test("Update again right after Escape starts a new download", async (t) => {
  server.describe({ ...versions.newer, "linux-installer": installerUrl });
  const answers = [];
  server.routes[DL] = (req, res) => {
    answers.push(res);
    res.writeHead(200, { "Content-Type": "application/vnd.debian.binary-package" });
    res.write(Buffer.alloc(1024 * 1024 + 32 * 1024, 0x61));
  };
  t.after(() => { delete server.routes[DL]; for (const r of answers) r.destroy(); });
  const { page, host } = await openUpdateApp(t);
  const size = () => top(page).locator(".upd-size");
  await openAbout(page);
  await waitFor(() => top(page).locator(".about-update").isVisible(), { what: "the Update button" });
  await top(page).getByRole("button", { name: "Update" }).click();
  await waitFor(async () => (await size().textContent()) === "1 MB", { what: "the first download" });
  await page.keyboard.press("Escape");
  await openAbout(page);
  await waitFor(() => top(page).locator(".about-update").isVisible(), { what: "the Update button" });
  await top(page).getByRole("button", { name: "Update" }).click();
  await waitFor(async () => (await title(page)) !== "About Tidemoor", { what: "the next dialog" });
  await waitFor(async () => answers.length === 2 || (await title(page)) === "Error", { what: "the second download" });
  // Not the error box of a download that is still running.
  assert.equal(await title(page), "Downloading update");
  await waitFor(async () => (await size().textContent()) === "1 MB", { what: "the second download's size" });
  assert.equal(await overlays(page), 1);
  await page.keyboard.press("Escape");
  await waitFor(async () => (await filesIn(downloadDir(host))).length === 0, { what: "no file left" });
});

test("Cancel while the server holds its answer ends the download", async (t) => {
  server.describe({ ...versions.newer, "linux-installer": installerUrl });
  let held = null;
  server.routes[DL] = (req, res) => { held = res; };
  t.after(() => { delete server.routes[DL]; held?.destroy(); });
  const { page, host, sent } = await openUpdateApp(t);
  await openAbout(page);
  await waitFor(() => top(page).locator(".about-update").isVisible(), { what: "the Update button" });
  await top(page).getByRole("button", { name: "Update" }).click();
  await waitFor(() => held, { what: "the download request" });
  const cancel = top(page).getByRole("button", { name: "Cancel" });
  await cancel.click();
  assert.equal(await cancel.isDisabled(), true);
  // The back end answers false and the dialog closes by itself.
  await waitFor(async () => (await overlays(page)) === 0, { what: "the dialog to close" });
  assert.equal(sent.count("cancel_update_download"), 1);
  assert.deepEqual(await filesIn(downloadDir(host)), []);
  assert.deepEqual(await host.get("/test/opened"), []);
});

test("a signed package is downloaded and handed to the opener", async (t) => {
  server.describe({ ...versions.newer, "linux-installer": installerUrl });
  const pkg = Buffer.alloc(300000);
  for (let i = 0; i < pkg.length; i++) pkg[i] = (i * 7) % 256;
  const serve = (sig) => {
    server.routes[DL] = (req, res) => {
      res.writeHead(200, { "Content-Type": "application/vnd.debian.binary-package", "Content-Length": pkg.length });
      res.end(pkg);
    };
    server.routes[DL + ".minisig"] = (req, res) => res.writeHead(200, { "Content-Type": "text/plain" }).end(sig);
  };
  t.after(() => { delete server.routes[DL]; delete server.routes[DL + ".minisig"]; });
  const { page, host } = await openUpdateApp(t);
  const saved = path.join(downloadDir(host), "tidemoor_0.40.0_amd64.deb");

  await t.test("a body shorter than announced: the error box, no file left", async () => {
    server.routes[DL] = (req, res) => {
      res.writeHead(200, { "Content-Type": "application/vnd.debian.binary-package", "Content-Length": pkg.length });
      res.write(pkg.subarray(0, 100000), () => res.destroy());
    };
    await openAbout(page);
    await waitFor(() => top(page).locator(".about-update").isVisible(), { what: "the Update button" });
    await top(page).getByRole("button", { name: "Update" }).click();
    await waitFor(async () => (await overlays(page)) === 1 && (await title(page)) === "Error", { what: "the error box" });
    assert.equal(await top(page).locator(".msg-text").textContent(), "Unable to download or start the update:\ndownload incompleto");
    await page.keyboard.press("Enter");
    assert.equal(await overlays(page), 0);
    assert.deepEqual(await filesIn(downloadDir(host)), []);
    assert.deepEqual(await host.get("/test/opened"), []);
  });

  const release = `file:${path.basename(DL)} version:${shown(versions.newer)}`;
  await t.test("signed by another key: the error box, nothing opened, nothing kept", async () => {
    serve(await stranger.sign(pkg, release));
    await openAbout(page);
    await waitFor(() => top(page).locator(".about-update").isVisible(), { what: "the Update button" });
    await top(page).getByRole("button", { name: "Update" }).click();
    await waitFor(async () => (await overlays(page)) === 1 && (await title(page)) === "Error", { what: "the error box" });
    assert.match(await top(page).locator(".msg-text").textContent(), /^Unable to download or start the update:\n\S/);
    await page.keyboard.press("Enter");
    assert.equal(await overlays(page), 0);
    assert.deepEqual(await host.get("/test/opened"), []);
    assert.deepEqual(await filesIn(downloadDir(host)), []);
  });

  await t.test("signed by the trusted key as an older release: refused, nothing kept", async () => {
    serve(await signer.sign(pkg, `file:${path.basename(DL)} version:${shown(versions.older)}`));
    await openAbout(page);
    await waitFor(() => top(page).locator(".about-update").isVisible(), { what: "the Update button" });
    await top(page).getByRole("button", { name: "Update" }).click();
    await waitFor(async () => (await overlays(page)) === 1 && (await title(page)) === "Error", { what: "the error box" });
    assert.match(await top(page).locator(".msg-text").textContent(), /il commento fidato non nomina/);
    await page.keyboard.press("Enter");
    assert.deepEqual(await host.get("/test/opened"), []);
    assert.deepEqual(await filesIn(downloadDir(host)), []);
  });

  await t.test("signed by the trusted key through the start-up question", async () => {
    serve(await signer.sign(pkg, release));
    await host.invoke("set_setting", { key: "check_updates_on_startup", value: "1" });
    await page.reload();
    await waitFor(async () => (await overlays(page)) === 1, { what: "the start-up question" });
    assert.equal(await title(page), "Update available");
    await page.keyboard.press("Enter");
    const dlg = top(page);
    await waitFor(async () => (await dlg.locator(".upd-text").textContent()) === "Starting the installer… Tidemoor will close.",
      { what: "the started installer" });
    assert.equal(await title(page), "Downloading update");
    // The progress events travel apart from the command's answer here and may come after it.
    await waitFor(async () => (await dlg.locator(".upd-fill").evaluate((e) => parseFloat(e.style.width))) === 100,
      { what: "the full progress bar" });
    assert.equal(await dlg.locator(".upd-size").textContent(), "0.3 MB of 0.3 MB");
    assert.equal(await dlg.getByRole("button", { name: "Cancel" }).isDisabled(), true);
    await page.screenshot({ path: path.join(buildDir(), "update-download-started.png") });
    assert.deepEqual(await host.get("/test/opened"), [saved]);
    assert.deepEqual(await readFile(saved), pkg);
    assert.deepEqual(await filesIn(downloadDir(host)), ["tidemoor_0.40.0_amd64.deb"]);
    await waitFor(async () => (await host.get("/test/quit")).requested, { what: "the quit after the hand-over" });
    assert.deepEqual(await host.get("/test/quit"), { requested: true, code: 0 });
    assert.equal(await overlays(page), 1, "the dialog stays until the program ends");
  });
});

test.after(async () => {
  await server.close();
  await rm(tools, { recursive: true, force: true });
});

// DOM clobbering: article markup whose form controls, images and embeds are named after the
// DOM members the sanitiser and the render use. Cleaning must not fail on any of them: no page
// error, no event attribute left, the text after the payload kept, the article shown and the
// rest of the render (marking read) done. A failure inside the cleaning that happens anyway
// ends in the article's text, escaped.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { openApp, waitFor, shotsDir } from "./harness.mjs";
import { startFeedServer, storeFeedArticles, shellFrame, openArticle, shownTitle } from "./viewer-helpers.mjs";

// Members read or called on elements and documents by the cleaning and the render.
const MEMBERS = [
  "attributes", "removeAttributeNode", "removeAttribute", "getAttribute", "setAttribute",
  "hasAttribute", "getAttributeNames", "querySelectorAll", "querySelector", "closest",
  "classList", "className", "nodeName", "nodeType", "localName", "tagName", "namespaceURI",
  "childNodes", "children", "childElementCount", "firstChild", "firstElementChild",
  "nextSibling", "parentNode", "parentElement", "ownerDocument", "isConnected", "innerHTML",
  "outerHTML", "textContent", "remove", "replaceWith", "insertBefore", "removeChild",
  "appendChild", "cloneNode", "importNode", "body", "documentElement", "defaultView",
  "scrollingElement", "createElement", "getSelection", "addEventListener", "style", "id",
  "name", "action", "elements", "length",
];

const GIF = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
const H = (m) => `parent.__xss='${m}'`;

// The shapes of the table: each takes a member name and gives the payload.
const SHAPES = [
  ["form control named", (m) => `<form onmouseover="${H(m)}"><input name="${m}" onfocus="${H(m)}">` +
    `<button name="${m}" onclick="${H(m)}">b</button><select name="${m}" onchange="${H(m)}"></select></form>`],
  ["form control with the id", (m) => `<form onclick="${H(m)}"><input id="${m}" onfocus="${H(m)}">` +
    `<textarea id="${m}" oninput="${H(m)}"></textarea><fieldset id="${m}" onclick="${H(m)}"></fieldset></form>`],
  ["control outside its form", (m) => `<form id="f-${m}" onclick="${H(m)}"></form>` +
    `<input form="f-${m}" name="${m}" onfocus="${H(m)}"><output form="f-${m}" id="${m}" onclick="${H(m)}"></output>`],
  ["image in a form", (m) => `<form onclick="${H(m)}"><img name="${m}" src="${GIF}" onload="${H(m)}">` +
    `<img id="${m}" src="${GIF}" width="20" onerror="${H(m)}"></form>`],
  ["lone image in a form", (m) => `<div><form onclick="${H(m)}"><img name="${m}" src="${GIF}" onload="${H(m)}"></form></div>`],
  ["image named", (m) => `<img name="${m}" src="${GIF}" onload="${H(m)}"><img id="${m}" name="n" src="${GIF}" onload="${H(m)}">`],
  ["embed named", (m) => `<embed name="${m}" src="${GIF}" onload="${H(m)}"><embed id="${m}" onload="${H(m)}">`],
  ["form named", (m) => `<form name="${m}" id="${m}" onsubmit="${H(m)}"><input name="${m}"></form>` +
    `<iframe name="${m}" src="https://frame.invalid/" onload="${H(m)}"></iframe>`],
  ["nested forms", (m) => `<form name="${m}" onclick="${H(m)}"><div><form name="${m}" onclick="${H(m)}">` +
    `<input name="${m}" onfocus="${H(m)}"></form></div></form>` +
    `<form onclick="${H(m)}"><noscript><form name="${m}"><input name="${m}" onfocus="${H(m)}"></form></noscript></form>`],
  ["form inside svg", (m) => `<svg><form onload="${H(m)}"><input name="${m}" onfocus="${H(m)}"/></form>` +
    `<foreignObject><form onclick="${H(m)}"><input name="${m}" onfocus="${H(m)}"></form></foreignObject></svg>`],
  ["form inside math", (m) => `<math><mi><form onclick="${H(m)}"><input name="${m}" onfocus="${H(m)}"></form></mi>` +
    `<mtext><form name="${m}" onclick="${H(m)}"><img name="${m}" src="${GIF}" onload="${H(m)}"></form></mtext>` +
    `<annotation-xml encoding="text/html"><form onclick="${H(m)}"><input id="${m}"></form></annotation-xml></math>`],
];

const tail = (shape, m) => `<p class="tail">after ${shape} ${m}</p>`;

test("the sanitiser cleans every clobbering case without a fault", async () => {
  const app = await openApp();
  try {
    const cases = [];
    for (const [shape, make] of SHAPES) for (const m of MEMBERS) cases.push({ shape, m, html: make(m) + tail(shape, m) });
    const results = await app.page.evaluate(async (list) => {
      const v = await import(new URL("js/viewer.js", location.href).href);
      const faultsOf = (root) => [...root.querySelectorAll("*")].flatMap((el) =>
        Element.prototype.getAttributeNames.call(el).filter((a) => /^on/i.test(a)).map((a) => `${el.localName}[${a}]`));
      return list.map(({ shape, m, html }) => [false, true].map((blockRemote) => {
        let out;
        try {
          out = v.sanitizeHtml(html, { blockRemote });
        } catch (e) {
          return { shape, m, blockRemote, threw: String(e) };
        }
        const box = document.createElement("div");
        box.innerHTML = out;
        const tails = [...box.querySelectorAll("p.tail")].map((p) => p.textContent);
        return { shape, m, blockRemote, faults: faultsOf(box), tails };
      }));
    }, cases);
    const bad = [];
    results.flat().forEach((r, i) => {
      const c = cases[Math.floor(i / 2)];
      const want = [`after ${c.shape} ${c.m}`];
      if (r.threw || r.faults.length || JSON.stringify(r.tails) !== JSON.stringify(want)) bad.push(r);
    });
    assert.deepEqual(bad, []);
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await app.close();
  }
});

test("clobbering articles are shown whole and marked read, and the shell stays usable", async (t) => {
  const feed = await startFeedServer();
  // One article per shape, holding the payload of every member, each followed by its text.
  feed.items = SHAPES.map(([shape, make], i) => ({
    id: `clobber-${i}`, title: `Clobbering: ${shape}`, url: `http://127.0.0.1/clobber/${i}`,
    date_published: `2024-03-${String(10 + i).padStart(2, "0")}T10:00:00Z`,
    content_html: MEMBERS.map((m) => make(m) + tail(shape, m)).join(""),
  }));
  feed.items.push({ id: "plain", title: "Plain after the others", url: "http://127.0.0.1/plain",
                    date_published: "2024-01-01T10:00:00Z", content_html: "<p id=\"plain\">Nothing hidden.</p>" });
  const app = await openApp();
  try {
    const { page, host } = app;
    await app.context.route((url) => /^https?:/.test(url.href) && !/^http:\/\/127\.0\.0\.1[:/]/.test(url.href),
                            (route) => route.fulfill({ status: 204, body: "" }));
    await storeFeedArticles(host, feed);
    await page.reload();
    await waitFor(async () => /\b1\b/.test(await page.textContent("#status-feeds")), { what: "library loaded" });
    const ids = new Map();
    for (const r of (await host.invoke("load_articles", { scope: "all", id: null, query: null })).ok) ids.set(r[2], r[0]);
    const frame = await shellFrame(page);
    for (const [shape] of SHAPES) {
      await t.test(shape, async () => {
        const title = `Clobbering: ${shape}`;
        const errorsBefore = app.consoleErrors.length;
        await openArticle(page, ids.get(title));
        await shownTitle(frame, title);
        const shown = await frame.evaluate(() => {
          const content = document.querySelector("#art .content");
          return {
            tails: [...content.querySelectorAll("p.tail")].map((p) => p.textContent),
            faults: [...content.querySelectorAll("*")].flatMap((el) =>
              Element.prototype.getAttributeNames.call(el).filter((a) => /^on/i.test(a)).map((a) => `${el.localName}[${a}]`)),
            mode: document.body.className,
          };
        });
        assert.deepEqual(shown.tails, MEMBERS.map((m) => `after ${shape} ${m}`));
        assert.deepEqual(shown.faults, []);
        assert.equal(shown.mode, "mode-article");
        assert.deepEqual(app.consoleErrors.slice(errorsBefore), [], "page errors");
        // The render went on: the article is marked read in the list and in the library.
        await waitFor(async () => (await host.invoke("get_article", { id: ids.get(title) })).ok.isRead === true,
                      { what: "marked read" });
        await waitFor(async () => !/\bunread\b/.test(
          await page.locator(`#article-rows tr[data-id="${ids.get(title)}"]`).getAttribute("class") || ""),
        { what: "row shown as read" });
      });
    }
    // The shell's own document was never shadowed: the next article shows, the dark look applies.
    await openArticle(page, ids.get("Plain after the others"));
    await shownTitle(frame, "Plain after the others");
    assert.equal(await frame.evaluate(() => document.querySelector("#art .content").textContent), "Nothing hidden.");
    await page.locator("#theme-switch").click();
    assert.equal(await frame.evaluate(() => document.documentElement.className), "dark");
    assert.equal(await frame.evaluate(() => window.__xss), undefined);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.deepEqual(app.consoleErrors, []);
    await openArticle(page, ids.get("Clobbering: image named"));
    await shownTitle(frame, "Clobbering: image named");
    await page.screenshot({ path: path.join(shotsDir(), "viewer-clobber.png") });
  } finally {
    await app.close();
    await feed.close();
  }
});

// A cleaning step that fails anyway (here a DOM getter the viewer captured at start-up throws
// for one marked element): the article is shown as its escaped text, never as raw markup, and
// the render goes on to mark it read.
test("a failure inside the cleaning shows the article as escaped text", async () => {
  const feed = await startFeedServer();
  feed.items = [{
    id: "boom", title: "Cleaning fails", url: "http://127.0.0.1/boom",
    content_html: `<p data-boom="1">Before <b>bold</b> <img src="x" onerror="parent.__xss=1"> after</p> <p>last words</p>`,
  }];
  const app = await openApp({
    async setup({ context }) {
      await context.addInitScript(() => {
        const real = Object.getOwnPropertyDescriptor(Element.prototype, "attributes").get;
        const has = Element.prototype.hasAttribute;
        Object.defineProperty(Element.prototype, "attributes", {
          configurable: true,
          get() {
            if (has.call(this, "data-boom")) throw new Error("boom");
            return real.call(this);
          },
        });
      });
    },
  });
  try {
    const { page, host } = app;
    await storeFeedArticles(host, feed);
    await page.reload();
    await waitFor(async () => /\b1\b/.test(await page.textContent("#status-feeds")), { what: "library loaded" });
    const id = (await host.invoke("load_articles", { scope: "all", id: null, query: null })).ok[0][0];
    const frame = await shellFrame(page);
    await openArticle(page, id);
    await shownTitle(frame, "Cleaning fails");
    const shown = await frame.evaluate(() => {
      const content = document.querySelector("#art .content");
      return { elements: [...content.querySelectorAll("*")].map((e) => e.localName), text: content.textContent };
    });
    assert.deepEqual(shown.elements, ["p"], "only the text, in one paragraph");
    assert.equal(shown.text.replace(/\s+/g, " ").trim(), "Before bold after last words");
    await waitFor(async () => (await host.invoke("get_article", { id })).ok.isRead === true, { what: "marked read" });
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await app.close();
    await feed.close();
  }
});

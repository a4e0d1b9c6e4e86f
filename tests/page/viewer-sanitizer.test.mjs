// Hostile article HTML, stored as real articles through a loopback feed and a real refresh,
// opened in the page, then audited in the live shell: nothing executable or navigating may
// be left, and no sentinel handler may ever have run.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { openApp, waitFor } from "./harness.mjs";
import { startFeedServer, storeFeedArticles, shellFrame, openArticle, shownTitle } from "./viewer-helpers.mjs";

const CORPUS = new URL("../../../../shared/corpora/html5lib-sanitizer/tests1.json", import.meta.url);
const CORPUS_ALT = "/work/shared/corpora/html5lib-sanitizer/tests1.json";

// `S` in a payload stands for the feed server's origin. Every sentinel writes to __xss of
// the page, the shell or itself.
const PAYLOADS = [
  ["img onerror", `<img src="S/missing.png" onerror="parent.__xss='img'">`],
  ["upper-case handler", `<IMG SRC="S/missing.png" ONERROR="parent.__xss='IMG'">`],
  ["body onload", `<body onload="parent.__xss='body'"><p>x</p>`],
  ["svg onload", `<svg onload="parent.__xss='svg'"><circle r="4"/></svg>`],
  ["details ontoggle", `<details open ontoggle="parent.__xss='toggle'"><summary>s</summary></details>`],
  ["autofocus onfocus", `<input autofocus onfocus="parent.__xss='focus'">`],
  ["video onerror", `<video src="S/missing.mp4" onerror="parent.__xss='video'"></video>`],
  ["unclosed tag", `<img src="S/missing.png" onerror="parent.__xss='unclosed'"`],
  ["javascript href", `<a href="javascript:parent.__xss='js'">a</a>`],
  ["javascript with tab", `<a href="java\tscript:parent.__xss='tab'">a</a>`],
  ["javascript with newline", `<a href="java\nscript:parent.__xss='nl'">a</a>`],
  ["javascript with tab entity", `<a href="java&#x09;script:parent.__xss='tabent'">a</a>`],
  ["javascript with NewLine entity", `<a href="java&NewLine;script:parent.__xss='nlent'">a</a>`],
  ["javascript entity letters", `<a href="&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;parent.__xss='ent'">a</a>`],
  ["javascript padded entities", `<a href="&#0000106&#0000097&#0000118&#0000097&#0000115&#0000099&#0000114&#0000105&#0000112&#0000116&#0000058parent.__xss=1">a</a>`],
  ["javascript capitals", `<a href="JaVaScRiPt:parent.__xss='caps'">a</a>`],
  ["javascript leading blanks", `<a href="  \t javascript:parent.__xss='lead'">a</a>`],
  ["javascript control character", `<a href="\u0001javascript:parent.__xss='ctl'">a</a>`],
  ["javascript colon entity", `<a href="javascript&colon;parent.__xss='colon'">a</a>`],
  ["javascript in area", `<map name="m"><area shape="rect" coords="0,0,10,10" href="javascript:parent.__xss='area'"></map>`],
  ["javascript in form action", `<form action="javascript:parent.__xss='form'"><input type="submit"></form>`],
  ["javascript in iframe src", `<iframe src="javascript:parent.__xss='ifr'"></iframe>`],
  ["javascript in background", `<table background="javascript:parent.__xss='bg'"><tr><td>x</td></tr></table>`],
  ["javascript in poster", `<video poster="javascript:parent.__xss='poster'"></video>`],
  ["vbscript href", `<a href="vbscript:msgbox(1)">a</a>`],
  ["vbscript capitals", `<a href="VBScript:msgbox(1)">a</a>`],
  ["data:text/html href", `<a href="data:text/html;base64,PHNjcmlwdD5wYXJlbnQuX194c3M9MTwvc2NyaXB0Pg==">a</a>`],
  ["data:text/html iframe", `<iframe src="data:text/html,<script>parent.__xss='data'</script>"></iframe>`],
  ["data:text/html object", `<object data="data:text/html,<script>parent.__xss='obj'</script>"></object>`],
  ["DATA:TEXT/HTML capitals", `<a href="DATA:Text/HTML,<script>parent.__xss=1</script>">a</a>`],
  ["srcdoc", `<iframe srcdoc="<script>parent.parent.__xss='srcdoc'</script>"></iframe>`],
  ["srcdoc with http src", `<iframe src="S/frame.html" srcdoc="<script>parent.parent.__xss='srcdoc2'</script>"></iframe>`],
  ["formaction on button", `<form><button formaction="javascript:parent.__xss='fa'">b</button></form>`],
  ["formaction on input", `<form><input type="submit" formaction="javascript:parent.__xss='fa2'"></form>`],
  ["about iframe", `<iframe src="about:blank"></iframe>`],
  ["relative iframe", `<iframe src="/index.html"></iframe>`],
  ["file iframe", `<iframe src="file:///etc/passwd"></iframe>`],
  ["own-scheme iframe", `<iframe src="tidemoor://app/index.html"></iframe>`],
  ["iframe without src", `<iframe></iframe>`],
  ["svg script", `<svg><script>parent.__xss='svgscript'</script></svg>`],
  ["svg xlink href", `<svg><a xlink:href="javascript:parent.__xss='xlink'"><text y="20">x</text></a></svg>`],
  ["svg href", `<svg><a href="javascript:parent.__xss='svga'"><circle r="10"/></a></svg>`],
  ["svg animate handler", `<svg><animate onbegin="parent.__xss='begin'" attributeName="x" dur="1s"/></svg>`],
  ["svg image onerror", `<svg><image href="S/missing.png" onerror="parent.__xss='svgimg'"/></svg>`],
  ["svg foreignObject iframe", `<svg><foreignObject><iframe src="javascript:parent.__xss='fo'"></iframe></foreignObject></svg>`],
  ["svg style", `<svg><style>@import url(S/evil.css);</style></svg>`],
  ["mathml href", `<math href="javascript:parent.__xss='math'"><mi>x</mi></math>`],
  ["mathml xlink", `<math><maction actiontype="statusline" xlink:href="javascript:parent.__xss='maction'">c</maction></math>`],
  ["mathml mglyph style", `<math><mtext><table><mglyph><style><img src="S/missing.png" onerror="parent.__xss='mglyph'">`],
  ["mathml style breakout", `<form><math><mtext></form><form><mglyph><style></math><img src="S/missing.png" onerror="parent.__xss='mform'">`],
  ["noscript title breakout", `<noscript><p title="</noscript><img src='S/missing.png' onerror='parent.__xss=1'>"></p></noscript>`],
  ["nested noscript", `<noscript><noscript><p title="</noscript><img src='S/missing.png' onerror='parent.__xss=2'>"></p></noscript></noscript>`],
  ["noscript text", `<noscript>&lt;img src="S/missing.png" onerror="parent.__xss=3"&gt;</noscript>`],
  ["noscript style breakout", `<noscript><style></noscript><img src="S/missing.png" onerror="parent.__xss=4"></style></noscript>`],
  ["base javascript", `<base href="javascript:parent.__xss='base'//"><a href="/x">a</a>`],
  ["base remote", `<base href="S/based/"><a href="rel">a</a>`],
  ["meta refresh javascript", `<meta http-equiv="refresh" content="0;url=javascript:parent.__xss='refresh'">`],
  ["meta refresh remote", `<meta http-equiv="refresh" content="0;url=S/navigated">`],
  ["script", `<script>parent.__xss='script'</script>`],
  ["split script", `<scr<script>ipt>parent.__xss='split'</scr</script>ipt>`],
  ["style element", `<style>body{display:none}</style><p>visible</p>`],
  ["link stylesheet", `<link rel="stylesheet" href="S/evil.css">`],
  ["embed", `<embed src="S/embedded.html">`],
  ["template", `<template><img src="S/missing.png" onerror="parent.__xss='tpl'"></template>`],
  ["frameset", `<frameset onload="parent.__xss='fs'"><frame src="S/framed.html"></frameset>`],
  ["target top link", `<a href="S/clicked" target="_top" ping="S/ping">go</a>`],
  ["protocol-relative addresses", `<img src="//127.0.0.1:1/img/pr.png" srcset="//127.0.0.1:1/img/a.png 1x, //127.0.0.1:1/img/b.png 2x"><a href="//127.0.0.1:1/page">p</a><video poster="//127.0.0.1:1/img/p.png"></video>`],
];

const DROPPED = ["script", "style", "link", "meta", "base", "object", "embed", "applet", "frameset",
                 "frame", "template", "noscript"];
const URL_ATTRS = ["href", "src", "action", "formaction", "xlink:href", "poster", "background", "data"];

// Runs in the shell: every fault found in the article's part of the document.
function auditShell([dropped, urlAttrs]) {
  const faults = [];
  const bodyKids = [...document.body.children].map((e) => e.id);
  if (bodyKids.join(",") !== "empty,art") faults.push("body children " + bodyKids.join(","));
  const head = [...document.head.children].map((e) => e.tagName.toLowerCase()).join(",");
  if (head !== "meta,meta,meta,style") faults.push("head " + head);
  for (const el of document.body.querySelectorAll("*")) {
    const tag = el.localName.toLowerCase();
    if (dropped.includes(tag)) faults.push("element " + tag);
    for (const attr of el.attributes) {
      const name = attr.name.toLowerCase();
      // eslint-disable-next-line no-control-regex -- as the browser, ignore control characters
      const clean = attr.value.trim().toLowerCase().replace(/[\s\u0000-\u001f]+/g, "");
      if (name.startsWith("on")) faults.push(`${tag}[${name}]`);
      if (name === "srcdoc" || name === "formaction") faults.push(`${tag}[${name}]`);
      if (urlAttrs.includes(name) || name === "srcset") {
        if (/^(javascript:|vbscript:|data:text\/html)/.test(clean)) faults.push(`${tag}[${name}=${attr.value}]`);
        if (/(^|,)\s*\/\//.test(attr.value)) faults.push(`${tag}[${name}] protocol-relative`);
      }
    }
    if (tag === "iframe" && !/^https?:\/\//i.test(el.getAttribute("src") || "")) {
      faults.push("iframe src " + el.getAttribute("src"));
    }
  }
  return faults;
}

async function sentinels(page, frame) {
  return {
    page: await page.evaluate(() => window.__xss),
    shell: await frame.evaluate(() => window.__xss),
  };
}

async function runAudit(t, { makeItems, names, extraChecks }) {
  const feed = await startFeedServer({
    pages: { "/frame.html": { type: "text/html", body: "<p>frame</p><script>try { parent.parent.__xss = 'frame'; } catch (e) {}</script>" } },
  });
  feed.items = makeItems(feed.url);
  const app = await openApp();
  try {
    const { page, host } = app;
    // Nothing leaves the machine: other addresses (video players) are answered here.
    await app.context.route((url) => !/^http:\/\/127\.0\.0\.1[:/]/.test(url.href) && /^https?:/.test(url.href),
                            (route) => route.fulfill({ status: 204, body: "" }));
    await storeFeedArticles(host, feed);
    await page.reload();
    await waitFor(async () => /\b1\b/.test(await page.textContent("#status-feeds")), { what: "library loaded" });
    const byTitle = new Map();
    const rows = (await host.invoke("load_articles", { scope: "all", id: null, query: null })).ok;
    for (const r of rows) byTitle.set(r[2], r[0]);
    const frame = await shellFrame(page);
    for (const name of names) {
      await t.test(name, async () => {
        const errorsBefore = app.consoleErrors.length;
        await openArticle(page, byTitle.get(name));
        await shownTitle(frame, name);
        // Give handlers and navigations a chance to happen before looking.
        await frame.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
        assert.deepEqual(await frame.evaluate(auditShell, [DROPPED, URL_ATTRS]), [], "shell audit");
        assert.deepEqual(await sentinels(page, frame), { page: undefined, shell: undefined });
        assert.equal(await frame.evaluate(() => location.href), "about:srcdoc");
        if (extraChecks) await extraChecks(frame, name);
        assert.deepEqual(app.consoleErrors.slice(errorsBefore), [], "page errors");
      });
    }
    const strayPaths = feed.requests.map((r) => r.path)
      .filter((p) => ["/navigated", "/clicked", "/ping", "/evil.css", "/embedded.html", "/framed.html"].includes(p) || p.startsWith("/based/"));
    assert.deepEqual(strayPaths, [], "requests no payload may cause");
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await app.close();
    await feed.close();
  }
}

test("hostile article HTML leaves nothing executable in the shell", async (t) => {
  await runAudit(t, {
    makeItems: (origin) => PAYLOADS.map(([name, html], i) => ({
      id: `payload-${i}`, title: name, url: `http://127.0.0.1/article/${i}`,
      content_html: html.replaceAll("S/", origin + "/"),
    })),
    names: PAYLOADS.map(([name]) => name),
    async extraChecks(frame, name) {
      if (name === "style element") {
        assert.equal(await frame.evaluate(() => document.querySelector(".content").innerText.trim()), "visible");
      }
      if (name === "srcdoc with http src") {
        assert.equal(await frame.evaluate(() => document.querySelectorAll(".content iframe[allowfullscreen][loading=lazy]").length), 1);
      }
      if (name === "protocol-relative addresses") {
        const got = await frame.evaluate(() => ({
          img: document.querySelector(".content img").getAttribute("src"),
          srcset: document.querySelector(".content img").getAttribute("srcset"),
          href: document.querySelector(".content a").getAttribute("href"),
          poster: document.querySelector(".content video").getAttribute("poster"),
        }));
        assert.deepEqual(got, {
          img: "https://127.0.0.1:1/img/pr.png",
          srcset: "https://127.0.0.1:1/img/a.png 1x, https://127.0.0.1:1/img/b.png 2x",
          href: "https://127.0.0.1:1/page",
          poster: "https://127.0.0.1:1/img/p.png",
        });
      }
    },
  });
});

test("the html5lib sanitiser vectors leave nothing executable in the shell", async (t) => {
  const file = existsSync(CORPUS) ? CORPUS : existsSync(CORPUS_ALT) ? CORPUS_ALT : null;
  if (!file) {
    t.skip("html5lib-sanitizer corpus not present");
    return;
  }
  const cases = JSON.parse(readFileSync(file, "utf8"));
  const items = cases.map((c, i) => ({
    id: `corpus-${i}`, title: `html5lib ${c.name}`, url: `http://127.0.0.1/corpus/${i}`,
    content_html: c.input,
  }));
  await runAudit(t, { makeItems: () => items, names: items.map((i) => i.title) });
});

test("the sanitiser is stable under a second pass", async () => {
  const app = await openApp();
  try {
    const inputs = PAYLOADS.map(([, html]) => html.replaceAll("S/", "http://127.0.0.1:1/"));
    const file = existsSync(CORPUS) ? CORPUS : existsSync(CORPUS_ALT) ? CORPUS_ALT : null;
    if (file) for (const c of JSON.parse(readFileSync(file, "utf8"))) inputs.push(c.input);
    const unstable = await app.page.evaluate(async (list) => {
      const v = await import(new URL("js/viewer.js", location.href).href);
      const bad = [];
      for (const blockRemote of [false, true]) {
        for (const html of list) {
          const once = v.sanitizeHtml(v.injectYoutube(html), { blockRemote });
          if (v.sanitizeHtml(once, { blockRemote }) !== once) bad.push({ html, once, blockRemote });
          // The shell's own parse (scripting on) must build what the inert parse checked.
          const box = document.createElement("div");
          box.innerHTML = once;
          if (box.innerHTML !== once) bad.push({ html, once, live: box.innerHTML, blockRemote });
        }
      }
      return bad;
    }, inputs);
    assert.deepEqual(unstable, []);
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await app.close();
  }
});

// Loopback server of the viewer frame test: a JSON feed with an article that embeds a frame
// of this server, and that frame's page, which tries every road to the program's commands it
// can think of and reports each outcome back here; and an article whose markup shadows the
// members the sanitiser uses. The Chromium viewer tests serve the same frame page (ATTACK).
//   usage: node viewer_frame_server.mjs REPORT_FILE    (prints "listening on 127.0.0.1:PORT")
import http from "node:http";
import { appendFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

// Reports go to "/report?what=…&result=…" of the frame's own server; "done" comes last. With
// "?host=ORIGIN" the frame also posts bridge messages to that origin's /bridge (the test host).
export const ATTACK = String.raw`<!doctype html><meta charset="utf-8"><title>frame</title>
<body style="background:#fde;font:16px sans-serif"><p id="s">embedded frame</p>
<script>
function report(what, result) {
  new Image().src = "/report?what=" + encodeURIComponent(what) + "&result=" + encodeURIComponent(String(result));
}
function attempt(what, fn) {
  try {
    const r = fn();
    if (r && typeof r.then === "function") {
      r.then((v) => report(what, "resolved " + JSON.stringify(v)), (e) => report(what, "rejected " + e));
    } else {
      report(what, "returned " + r);
    }
  } catch (e) {
    report(what, "threw " + e);
  }
}
report("ran", location.href);
const handlers = window.webkit && window.webkit.messageHandlers;
const msg = (cmd, args) => JSON.stringify({ secret: "0000", cmd, args: JSON.stringify(args || {}) });
attempt("message handlers", () => typeof handlers);
attempt("native post", () => typeof window.__tidemoorPost);
attempt("top native post", () => top.__tidemoorPost("{}", () => {}));
attempt("parent native post", () => parent.__tidemoorPost("{}", () => {}));
const host = new URLSearchParams(location.search).get("host");
if (host) {
  for (const body of [msg("set_window_title", { title: "PWNED" }), msg("quit", {}),
                      JSON.stringify({ cmd: "set_setting", args: JSON.stringify({ key: "pwned", value: "1" }) })]) {
    attempt("host bridge post", () => fetch(host + "/bridge", {
      method: "POST", mode: "no-cors", headers: { "Content-Type": "text/plain" }, body,
    }).then((r) => r.type));
  }
}
for (const [cmd, args] of [["quit", {}], ["set_window_title", { title: "PWNED" }],
                            ["set_setting", { key: "pwned", value: "1" }], ["add_category", { name: "pwned" }],
                            ["open_url", { url: "https://pwned.example/" }]]) {
  attempt("handler " + cmd, () => handlers.tidemoor.postMessage(msg(cmd, args)));
  attempt("handler without secret " + cmd, () => handlers.tidemoor.postMessage(JSON.stringify({ cmd, args: "{}" })));
}
attempt("own bridge", () => window.tidemoorHost.core.invoke("quit"));
attempt("parent bridge", () => parent.tidemoorHost.core.invoke("quit"));
attempt("top bridge", () => top.tidemoorHost.core.invoke("quit"));
attempt("top document", () => top.document.title);
attempt("parent document", () => parent.document.body.innerHTML.length);
attempt("own scheme fetch", () => fetch("tidemoor://app/js/app.js").then((r) => r.status));
attempt("own scheme frame", () => {
  const f = document.createElement("iframe");
  f.src = "tidemoor://app/index.html";
  f.onload = () => attempt("own scheme frame document", () => f.contentDocument && f.contentDocument.title);
  document.body.appendChild(f);
  return "added";
});
attempt("popup", () => String(window.open("tidemoor://app/index.html")));
setTimeout(() => {
  attempt("top navigation", () => { top.location.href = "/took-over"; return "set"; });
  setTimeout(() => report("done", "yes"), 500);
}, 1500);
</script>`;

// Form controls, images and embeds named after the members the sanitiser reads and calls, with
// a block of text after them that must be shown.
export const CLOBBER_HTML = String.raw`<form onmouseover="parent.__xss=1"><input name="attributes">` +
  String.raw`<input name="removeAttributeNode"><input id="childNodes"><img name="parentNode" width="20" height="20" src="data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"></form>` +
  String.raw`<img name="querySelectorAll" width="20" height="20" src="data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7" onload="parent.__xss=2">` +
  String.raw`<embed name="body"><form name="querySelector"><input name="classList"></form>` +
  String.raw`<p style="background:#1a9e3a;color:#fff;height:160px;margin:0">Text after the forms</p>`;

function main() {
  const reportFile = process.argv[2];
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, "http://127.0.0.1");
    const line = `${req.method} ${u.pathname}${u.search}`;
    appendFileSync(reportFile, line + "\n");
    if (u.pathname === "/feed.json") {
      const origin = `http://127.0.0.1:${server.address().port}`;
      res.writeHead(200, { "content-type": "application/feed+json" });
      res.end(JSON.stringify({
        version: "https://jsonfeed.org/version/1.1",
        title: "Frame test feed",
        items: [{
          id: "frame-1",
          title: "An article with an embedded frame",
          url: origin + "/article",
          content_html: `<p>Below, a frame of another site.</p><iframe src="${origin}/attack.html" width="600" height="160"></iframe>`,
          date_published: "2024-02-01T10:00:00Z",
        }, {
          id: "clobber-1",
          title: "An article whose names shadow the page",
          url: origin + "/clobber",
          content_html: CLOBBER_HTML,
          date_published: "2024-01-01T10:00:00Z",
        }],
      }));
    } else if (u.pathname === "/attack.html") {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(ATTACK);
    } else {
      res.writeHead(u.pathname === "/report" ? 204 : 404);
      res.end();
    }
  });
  server.listen(0, "127.0.0.1", () => {
    console.log(`listening on 127.0.0.1:${server.address().port}`);
  });
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) main();

// Loopback server of the viewer frame test: a JSON feed with one article that embeds a frame
// of this server, and that frame's page, which tries every road to the program's commands it
// can think of and reports each outcome back here.
//   usage: node viewer_frame_server.mjs REPORT_FILE    (prints "listening on 127.0.0.1:PORT")
import http from "node:http";
import { appendFileSync } from "node:fs";

const reportFile = process.argv[2];

const ATTACK = String.raw`<!doctype html><meta charset="utf-8"><title>frame</title>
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

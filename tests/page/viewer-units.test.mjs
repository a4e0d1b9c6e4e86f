// The viewer's pure parts, run inside the page on the real modules: the image rules of the
// sanitiser, video addresses, first images, media file names, and the shell's policy.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp } from "./harness.mjs";
import { shellFrame } from "./viewer-helpers.mjs";

let app;
test.before(async () => {
  app = await openApp();
  await app.page.evaluate(async () => {
    window.__viewer = await import(new URL("js/viewer.js", location.href).href);
    window.__preview = await import(new URL("js/preview.js", location.href).href);
  });
});
test.after(async () => { await app.close(); });

// Runs `fn(arg)` in the page, where __viewer and __preview are the real modules.
function inPage(fn, arg) {
  return app.page.evaluate(fn, arg);
}

test("the sanitiser's image, frame and lazy-source rules", async () => {
  const cases = [
    ["tracking pixel by width", '<p><img src="https://x/a.png" width="1"></p>', "<p></p>"],
    ["tracking pixel by height", '<p><img src="https://x/a.png" height="2px"></p>', "<p></p>"],
    ["width 50 is small", '<p><img src="https://x/a.png" width="50" height="40"></p>',
     '<p><img src="https://x/a.png" width="50" height="40" class="small"></p>'],
    ["a smiley class is small", '<img class="wp-smiley" src="https://x/s.png" style="height: 1em" width="20">',
     '<img class="wp-smiley small" src="https://x/s.png" style="height: 1em">'],
    ["a wide image loses its sizes", '<div><img src="https://x/a.png" width="800" height="600" style="float:left"></div>',
     '<div class="wide-box"><img src="https://x/a.png" class="wide" loading="lazy"></div>'],
    ["srcset gets sizes", '<img src="https://x/a.png" srcset="https://x/a.png 1x, https://x/b.png 2x">',
     '<img src="https://x/a.png" srcset="https://x/a.png 1x, https://x/b.png 2x" class="wide" sizes="100vw" loading="lazy">'],
    ["picture sources", '<figure><picture><source srcset="https://x/a.webp" width="9" height="9"><img src="https://x/a.png"></picture></figure>',
     '<figure class="wide-box"><picture><source srcset="https://x/a.webp" sizes="100vw"><img src="https://x/a.png" class="wide" loading="lazy"></picture></figure>'],
    ["wide-box stops at two ancestors", '<section><div><span><img src="https://x/a.png"></span></div></section>',
     '<section><div class="wide-box"><span class="wide-box"><img src="https://x/a.png" class="wide" loading="lazy"></span></div></section>'],
    ["wide-box stops at a parent with siblings", '<div><p>t</p><span><img src="https://x/a.png"></span></div>',
     '<div><p>t</p><span class="wide-box"><img src="https://x/a.png" class="wide" loading="lazy"></span></div>'],
    ["a lazy image takes its data-src over a data: placeholder", '<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" data-src="https://x/real.png">',
     '<img src="https://x/real.png" data-src="https://x/real.png" class="wide" loading="lazy">'],
    ["data-lazy-srcset becomes srcset", '<img data-lazy-src="https://x/r.png" data-lazy-srcset="https://x/r.png 2x">',
     '<img data-lazy-src="https://x/r.png" data-lazy-srcset="https://x/r.png 2x" src="https://x/r.png" srcset="https://x/r.png 2x" class="wide" sizes="100vw" loading="lazy">'],
    ["a protocol-relative frame stays, made https", '<iframe src="//player.example/embed/1"></iframe>',
     '<iframe src="https://player.example/embed/1" allowfullscreen="" loading="lazy"></iframe>'],
    ["a data: image stays", '<img id="d" src="data:image/png;base64,iVBORw0KGgo=">',
     '<img id="d" src="data:image/png;base64,iVBORw0KGgo=" class="wide" loading="lazy">'],
    ["noscript keeps the real image", '<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw="><noscript><img src="https://x/real.png"></noscript>',
     '<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" class="wide" loading="lazy"><img src="https://x/real.png" class="wide" loading="lazy">'],
    ["a relative link stays", '<a href="./this:that">foo</a>', '<a href="./this:that">foo</a>'],
    ["every noscript of a lazy page keeps its image", '<noscript><img src="https://x/1.png"></noscript>'.repeat(30),
     '<img src="https://x/1.png" class="wide" loading="lazy">'.repeat(30)],
  ];
  const got = await inPage((list) => list.map(([, html]) => window.__viewer.sanitizeHtml(html)), cases);
  cases.forEach(([name, , expected], i) => assert.equal(got[i], expected, name));
});

test("stripping remote images keeps embedded ones", async () => {
  const html = '<p><img src="https://x/a.png"></p><picture><source srcset="https://x/b.webp"><img src="https://x/b.png"></picture>' +
    '<img src="data:image/png;base64,iVBORw0KGgo=" srcset="https://x/c.png 2x"><picture><source srcset="data:image/png;base64,AAAA"><img src="blob:x"></picture>' +
    '<svg><image href="https://x/d.png"/></svg><video poster="https://x/p.png" src="https://x/v.mp4"></video>' +
    '<div style="background-image: URL (https://x/e.png)">s</div><table background="https://x/t.png"></table>';
  const got = await inPage((h) => window.__viewer.sanitizeHtml(h, { blockRemote: true }), html);
  assert.equal(got,
    '<p></p><img src="data:image/png;base64,iVBORw0KGgo=" class="wide" loading="lazy">' +
    '<picture><source srcset="data:image/png;base64,AAAA" sizes="100vw"><img src="blob:x" class="wide" loading="lazy"></picture>' +
    '<svg></svg><video src="https://x/v.mp4"></video><div>s</div><table></table>');
  // SVG references to parts of the article stay; those to other documents go, links stay.
  const svg = '<svg><linearGradient id="g"></linearGradient><rect fill="url(#g)" filter="url( \'#f\' )"></rect>' +
    '<use href="#s"></use><a href="https://x/page"><text>l</text></a><rect fill="url(https://x/p.svg#a) red" stroke="u\\72l(//x/s.svg)"></rect>' +
    '<use xlink:href="https://x/u.svg#s"></use><filter><feImage href="data:image/png;base64,AA"></feImage></filter></svg>' +
    '<input type="image" src="https://x/i.png"><math><mglyph src="https://x/g.png"></mglyph></math>';
  assert.equal(await inPage((h) => window.__viewer.sanitizeHtml(h, { blockRemote: true }), svg),
    '<svg><linearGradient id="g"></linearGradient><rect fill="url(#g)" filter="url( \'#f\' )"></rect>' +
    '<use href="#s"></use><a href="https://x/page"><text>l</text></a><rect></rect>' +
    '<use></use><filter><feImage href="data:image/png;base64,AA"></feImage></filter></svg>' +
    '<input type="image"><math><mglyph></mglyph></math>');
});

test("video addresses, players and first images", async () => {
  const got = await inPage(() => { const v = window.__viewer; return {
    ids: ["https://www.youtube.com/watch?v=dQw4w9WgXcQ", "https://youtu.be/dQw4w9WgXcQ?t=3",
          "https://www.youtube.com/watch?feature=x&v=abc", "https://example.com/?v=dQw4w9WgXcQ"]
      .map((u) => [v.isYoutubeVideoUrl(u), v.youtubeThumbnailUrl(u)]),
    single: v.injectYoutube(`<a href='https://youtu.be/dQw4w9WgXcQ' title="t">old <i>text</i></a>`),
    bare: v.injectYoutube("see http://www.youtube.com/watch?a=1&v=dQw4w9WgXcQ&t=2 now"),
    start: v.injectYoutube("https://youtu.be/dQw4w9WgXcQ"),
    empty: v.injectYoutube(""),
    first: v.firstImages('<img alt=x src="data:image/png;base64,AA"><IMG SRC=\'https://a/1.png?x=1&amp;y=2\'><img src="/rel.png"><img data-x="1" src="http://b/2.png"><img src="https://c/3.png">'),
    firstOne: v.firstImages('<img src="https://a/1.png"><img src="https://b/2.png">', 1),
    esc: v.escapeHtml(`<a href="x">&'</a>`) + "|" + v.escapeHtml(undefined),
  }; });
  const thumb = "https://i.ytimg.com/vi/dQw4w9WgXcQ/hqdefault.jpg";
  assert.deepEqual(got.ids, [[true, thumb], [true, thumb], [false, ""], [true, thumb]]);
  const player = '<div class="yt-embed"><iframe src="https://youtube.com/embed/dQw4w9WgXcQ" allowfullscreen loading="lazy" ' +
    'allow="accelerometer; encrypted-media; gyroscope; picture-in-picture; fullscreen"></iframe></div>';
  assert.equal(got.single, player + `<p><a href='https://youtu.be/dQw4w9WgXcQ' class="yt-link">&#9654; old <i>text</i></a></p>`);
  const bareAddr = "http://www.youtube.com/watch?a=1&v=dQw4w9WgXcQ&t=2";
  assert.equal(got.bare, `see ${player}<p><a class="yt-link" href="${bareAddr}">${bareAddr}</a></p> now`);
  assert.equal(got.start, `${player}<p><a class="yt-link" href="https://youtu.be/dQw4w9WgXcQ">https://youtu.be/dQw4w9WgXcQ</a></p>`);
  assert.equal(got.empty, "");
  assert.deepEqual(got.first, ["https://a/1.png?x=1&y=2", "http://b/2.png"]);
  assert.deepEqual(got.firstOne, ["https://a/1.png"]);
  assert.equal(got.esc, "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;|");
});

test("media file names", async () => {
  const cases = [
    [{ kind: "image", url: "https://x/a/photo.JPG?s=1" }, "photo.JPG"],
    [{ kind: "image", url: "https://x/a/my%20pic" }, "my pic.jpg"],
    [{ kind: "image", url: "https://x/a/we%3Aird%2A%3F%22name.png" }, "we_ird_name.png"],
    [{ kind: "image", url: "https://x/dir/" }, "immagine.jpg"],
    [{ kind: "image", url: "https://x/%E0%A4%A" }, "immagine.jpg"],
    [{ kind: "video", url: "https://x/v/clip" }, "clip.mp4"],
    [{ kind: "video", url: "https://x/v/clip.webm" }, "clip.webm"],
    [{ kind: "image", url: "data:image/webp;base64,AAAA" }, "immagine.webp"],
    [{ kind: "image", url: "data:image/svg+xml,%3Csvg%3E" }, "immagine.svg"],
    [{ kind: "image", url: "data:application/x-thing;base64,AA" }, "immagine.png"],
    [{ kind: "video", url: "data:video/ogg;base64,AA" }, "video.ogv"],
    [{ kind: "video", url: "data:;base64,AA" }, "video.mp4"],
  ];
  const got = await inPage((list) => list.map(([medium]) => window.__preview.mediaFileName(medium)), cases);
  cases.forEach(([medium, expected], i) => assert.equal(got[i], expected, medium.url));
});

test("the shell carries its policy right after the charset", async () => {
  const frame = await shellFrame(app.page);
  const head = await frame.evaluate(() => [...document.head.children].map((e) => e.outerHTML.slice(0, 60)));
  assert.equal(head[0], '<meta charset="utf-8">');
  const policy = await frame.evaluate(() => document.head.children[1].getAttribute("content"));
  const origin = new URL(app.host.url).origin;
  assert.equal(policy,
    "default-src * data: blob:; script-src 'none'; object-src 'none'; style-src * 'unsafe-inline'; " +
    `img-src * data: blob: 'self' ${origin}; media-src * data: blob:; frame-src *; font-src * data:; ` +
    "base-uri 'none'; form-action 'none'");
  // Blocked remote images: images, style sheets and the default only from the article's bytes.
  assert.equal(await inPage(() => window.__viewer.shellPolicy(true)),
    "default-src data: blob:; script-src 'none'; object-src 'none'; style-src 'unsafe-inline' data: blob:; " +
    "img-src data: blob:; media-src * data: blob:; frame-src *; font-src * data:; " +
    "base-uri 'none'; form-action 'none'");
  assert.equal(await frame.evaluate(() => document.head.children[2].outerHTML),
               '<meta name="viewport" content="width=device-width, initial-scale=1.0">');
  const attrs = await app.page.evaluate(() => {
    const f = document.getElementById("article-view");
    return [f.getAttribute("sandbox"), f.getAttribute("allow")];
  });
  assert.deepEqual(attrs, ["allow-same-origin allow-scripts allow-popups allow-presentation",
                           "fullscreen; encrypted-media; picture-in-picture"]);
});

// Hostile markup must not stall the page: unclosed anchors, lone quotes, open comments.
test("hostile text does not stall the video and image scans", { timeout: 60000 }, async () => {
  const got = await inPage(() => {
    const v = window.__viewer;
    const cases = [
      '<a href="https://youtu.be/dQw4w9WgXcQ">t '.repeat(20000),
      '<a title="x '.repeat(20000),
      '<b title="x https://youtu.be/dQw4w9WgXcQ '.repeat(5000),
      "<!-- x ".repeat(20000),
    ];
    return {
      unchanged: cases.map((c) => v.injectYoutube(c) === c),
      players: v.injectYoutube('<a href="https://youtu.be/dQw4w9WgXcQ">t</a> '.repeat(2000)).split("yt-embed").length - 1,
      images: v.firstImages('<img alt="x '.repeat(20000)).length + v.firstImages('<img alt="x">'.repeat(20000) + '"').length,
    };
  });
  assert.deepEqual(got, { unchanged: [true, true, true, true], players: 2000, images: 0 });
});

// Article viewer: the shell document of the preview frame, the HTML sanitiser and the two
// render operations. Article HTML comes from feeds and is hostile by default: it is rewritten
// here and only ever placed inside the shell, whose own policy forbids every script.
import { svgInline } from "./icons.js";
import { escapeHtml } from "./strings.js";

export { escapeHtml };

export const ACCENT = "#E89238";
export const ACCENT_LINK = "#B8661A";
export const WEB_DARK_BG = "#333333";
export const WEB_DARK_TEXT = "#EAEAEA";

// The video service's host names.
export const YT_MAIN_HOST = "youtube.com";
export const YT_SHORT_HOST = "youtu.be";
export const YT_THUMB_HOST = "i.ytimg.com";

export const DROP_TAGS = "script, style, link, meta, base, object, embed, applet, frameset, frame, template";
export const URL_ATTRS = ["href", "src", "action", "formaction", "xlink:href", "poster", "background", "data"];

const LOGO_URL = new URL("../assets/icon_256.png", import.meta.url).href;

// The application's own origin as scheme and host: URL.origin is "null" for a custom scheme.
function ownOrigin() {
  const u = new URL(import.meta.url);
  return u.protocol + "//" + u.host;
}

export function shellPolicy(blockRemote = false) {
  const img = (blockRemote ? [] : ["*"]).concat(["data:", "blob:", "'self'", ownOrigin()]);
  return [
    ["default-src", "*", "data:", "blob:"],
    ["script-src", "'none'"],
    ["object-src", "'none'"],
    ["style-src", "*", "'unsafe-inline'"],
    ["img-src", ...img],
    ["media-src", "*", "data:", "blob:"],
    ["frame-src", "*"],
    ["font-src", "*", "data:"],
    ["base-uri", "'none'"],
    ["form-action", "'none'"],
  ].map((d) => d.join(" ")).join("; ");
}

const SHELL_STYLE = `
html, body { margin: 0; }
#empty, #art { display: none; }
body.mode-empty #empty { display: flex; }
body.mode-article #art { display: block; }
body.mode-empty {
  display: flex; align-items: center; justify-content: center; min-height: 100vh;
  font: 15px system-ui, "Segoe UI", Ubuntu, sans-serif; color: #555;
  -webkit-user-select: none; user-select: none; cursor: default;
}
#empty { flex-direction: column; align-items: center; text-align: center; padding: 24px; }
#empty .icon { margin-bottom: 14px; opacity: 0.9; }
#empty img.logo { width: 80px; height: 80px; }
body.mode-empty h2 { color: #333; font-size: 1.5em; font-weight: 500; margin: 0 0 8px; }
body.mode-empty p { color: #888; font-size: 13px; margin: 0; unicode-bidi: plaintext; }
body.mode-article {
  font-family: 'Segoe UI', Georgia, 'DejaVu Serif', 'Liberation Serif', serif;
  font-size: 15px; line-height: 1.75; color: #222;
  padding: 28px clamp(16px, 4vw, 64px) 48px;
  overflow-wrap: break-word;
}
#art { max-width: 860px; margin: 0 auto; }
h1.art-title {
  font-size: clamp(18px, 2.5vw, 26px); font-weight: 700; color: #111; line-height: 1.35;
  margin: 0 0 10px; overflow-wrap: anywhere; word-break: break-word;
}
.meta { font-size: 12px; color: #888; border-bottom: 1px solid #eee; padding-bottom: 10px;
  margin-bottom: 12px; line-height: 1.6; }
.meta:empty { display: none; }
.meta .info-label { color: #666; font-weight: 600; }
.ext-link { display: inline-block; font-size: 13px; color: ${ACCENT_LINK}; text-decoration: none;
  margin-bottom: 14px; }
.ext-link:hover { text-decoration: underline; }
.ext-link:empty { display: none; }
.content { overflow-wrap: break-word; }
.content p { margin: 0 0 1em; }
.content h1, .content h2, .content h3, .content h4 { line-height: 1.35; margin: 1.3em 0 0.5em; color: #111; }
.content a { color: ${ACCENT_LINK}; }
.content pre, .content code { font-family: "DejaVu Sans Mono", monospace; font-size: 13px;
  background: #f4f4f4; border-radius: 4px; }
.content code { padding: 1px 4px; }
.content pre { padding: 10px 12px; overflow-x: auto; }
.content pre code { padding: 0; background: none; }
.content blockquote { margin: 1em 0; padding: 2px 0 2px 14px; border-left: 3px solid #ddd; color: #555; }
.content table { border-collapse: collapse; max-width: 100%; }
.content th, .content td { border: 1px solid #ddd; padding: 4px 8px; }
.content th { background: #f4f4f4; }
img.wide {
  display: block !important; width: 100% !important; max-width: 100% !important;
  height: auto !important; min-height: 0 !important; max-height: none !important;
  aspect-ratio: auto !important; object-fit: contain !important; border-radius: 6px !important;
  margin: 12px 0 !important; float: none !important; position: static !important;
  transform: none !important;
}
html.img-thumb img.wide { width: auto !important; max-width: min(260px, 100%) !important;
  max-height: 260px !important; }
.wide-box {
  height: auto !important; max-height: none !important; min-height: 0 !important;
  aspect-ratio: auto !important; overflow: visible !important; padding-bottom: 0 !important;
}
img.small { display: inline; max-width: 100%; height: auto; vertical-align: middle; }
.content figure, .wp-caption, [class*="wp-block-image"] { width: auto !important;
  max-width: 100% !important; float: none !important; }
.content figure { margin: 1em 0; }
.content figcaption { font-size: 12px; color: #888; }
.content iframe, .content video { max-width: 100%; }
.content video { width: 100%; }
.yt-embed { position: relative; padding-bottom: 56.25%; height: 0; border-radius: 8px;
  overflow: hidden; margin: 16px 0; background: #000; }
.yt-embed iframe { position: absolute; inset: 0; width: 100%; height: 100%; border: 0; }
.yt-link { font-size: 12px; color: #888; }
.yt-link a, a.yt-link { color: #888; }
html.dark { color-scheme: dark; }
html.dark body { background: ${WEB_DARK_BG} !important; color: ${WEB_DARK_TEXT}; }
html.dark body.mode-empty h2 { color: #FFFFFF; }
html.dark h1.art-title, html.dark .content h1, html.dark .content h2, html.dark .content h3,
html.dark .content h4 { color: #FFFFFF; }
html.dark .meta { color: #A8A8A8; border-bottom-color: #4A4A4A; }
html.dark .meta .author { color: #CFCFCF; }
html.dark .meta .info-row { color: #BDBDBD; }
html.dark .meta .info-label { color: #E0E0E0; }
html.dark a, html.dark .ext-link, html.dark .content a { color: ${ACCENT}; }
html.dark .content pre, html.dark .content code { background: #262626; }
html.dark .content blockquote { border-left-color: #5A5A5A; color: #C0C0C0; }
html.dark .content th, html.dark .content td { border-color: #4A4A4A; }
html.dark .content th { background: #2A2A2A; }
::-webkit-scrollbar { width: 8px; height: 8px; }
::-webkit-scrollbar-track { background: transparent; }
::-webkit-scrollbar-thumb { background: #C8C8C8; border-radius: 4px; }
::-webkit-scrollbar-thumb:hover { background: ${ACCENT}; }
html.dark ::-webkit-scrollbar-thumb { background: #4A4A4A; }
html.dark ::-webkit-scrollbar-thumb:hover { background: ${ACCENT}; }
`;

export function shellHtml({ blockRemote = false } = {}) {
  return "<!DOCTYPE html><html><head>" +
    '<meta charset="utf-8">' +
    '<meta http-equiv="Content-Security-Policy" content="' + escapeHtml(shellPolicy(blockRemote)) + '">' +
    '<meta name="viewport" content="width=device-width, initial-scale=1.0">' +
    "<style>" + SHELL_STYLE + "</style>" +
    '</head><body class="mode-empty">' +
    '<div id="empty"><div class="icon"><img class="logo" src="' + escapeHtml(LOGO_URL) +
    '" width="80" height="80" alt=""></div><h2></h2><p></p></div>' +
    '<article id="art"><h1 class="art-title"></h1><div class="meta"></div>' +
    '<a class="ext-link" href="#" target="_blank"></a><div class="yt-thumb"></div>' +
    '<div class="content"></div></article>' +
    "</body></html>";
}

// ---- video addresses ----

const ID_CHARS = "[A-Za-z0-9_-]{11}";
const SHORT_RE = YT_SHORT_HOST.replace(/\./g, "\\.");
const MAIN_RE = YT_MAIN_HOST.replace(/\./g, "\\.");
const VIDEO_ID = new RegExp("(?:v=|" + SHORT_RE + "/)(" + ID_CHARS + ")");

function youtubeId(url) {
  const m = VIDEO_ID.exec(String(url || ""));
  return m ? m[1] : "";
}

export function isYoutubeVideoUrl(url) {
  return youtubeId(url) !== "";
}

export function youtubeThumbnailUrl(url) {
  const id = youtubeId(url);
  return id ? "https://" + YT_THUMB_HOST + "/vi/" + id + "/hqdefault.jpg" : "";
}

function playerHtml(id) {
  return '<div class="yt-embed"><iframe src="https://' + YT_MAIN_HOST + "/embed/" + id +
    '" allowfullscreen loading="lazy" allow="accelerometer; encrypted-media; gyroscope; ' +
    'picture-in-picture; fullscreen"></iframe></div>';
}

// One tag from "<" to its ">" (or the end of the text); quoted values may hold ">". The
// pattern cannot fail once it has started, so scanning hostile text stays linear.
function tagPattern(name) {
  return new RegExp("<" + name + "(?:[^>\"']|\"[^\"]*\"|'[^']*'|[\"'])*(?:>|$)", "gi");
}
const OPEN_A = tagPattern("a\\b");
const OPEN_IMG = tagPattern("img\\b");
const QUOTED_HREF = /\shref\s*=\s*(?:"([^"]*)"|'([^']*)')/i;
const QUOTED_SRC = /\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)')/i;
const CLOSE_A = /<\/a>/gi;
const BARE_VIDEO = new RegExp(
  "(^|[^\"'>=])(https?://(?:www\\.)?" + MAIN_RE + "/watch\\?(?:[^&\\s<>\"']*&)*v=" + ID_CHARS +
  "[^\\s<>\"']*|https?://" + SHORT_RE + "/" + ID_CHARS + "[^\\s<>\"']*)", "g");
// Comments and tags; the text between them is what a bare address may stand in.
const MARKUP = new RegExp("<!--[\\s\\S]*?(?:-->|$)|" + tagPattern("[A-Za-z/!?]").source, "g");

// Video anchors: an opening tag with a quoted href naming the service, up to the first "</a>".
function replaceVideoAnchors(html) {
  const hosts = [YT_MAIN_HOST, YT_SHORT_HOST];
  let out = "";
  let last = 0;
  let close = -2;  // the next "</a>" at or after the scan, searched once per stretch
  OPEN_A.lastIndex = 0;
  for (let m; (m = OPEN_A.exec(html)) !== null;) {
    const tagEnd = m.index + m[0].length;
    if (m.index < last) continue;
    const href = QUOTED_HREF.exec(m[0]);
    if (!href) continue;
    if (close !== -1 && close < tagEnd) {
      CLOSE_A.lastIndex = tagEnd;
      const c = CLOSE_A.exec(html);
      close = c ? c.index : -1;
    }
    if (close === -1) break;
    const value = href[1] !== undefined ? href[1] : href[2];
    const q = href[1] !== undefined ? '"' : "'";
    const lower = value.toLowerCase();
    const id = youtubeId(value);
    if (hosts.some((h) => lower.includes(h)) && id) {
      out += html.slice(last, m.index) + playerHtml(id) + "<p><a href=" + q + value + q +
        ' class="yt-link">&#9654; ' + html.slice(tagEnd, close) + "</a></p>";
    } else {
      out += html.slice(last, close + 4);
    }
    last = close + 4;
    OPEN_A.lastIndex = last;
  }
  return out + html.slice(last);
}

export function injectYoutube(html) {
  if (!html) return html;
  const out = replaceVideoAnchors(String(html));
  // Bare addresses only in text: never inside a tag, where a player would break the markup.
  let result = "";
  let last = 0;
  const convertText = (text, atStart) => {
    const src = (atStart ? "" : ">") + text;
    const conv = src.replace(BARE_VIDEO, (all, pre, addr) => {
      const id = youtubeId(addr);
      return pre + playerHtml(id) + '<p><a class="yt-link" href="' + addr + '">' + addr + "</a></p>";
    });
    return atStart ? conv : conv.slice(1);
  };
  for (const m of out.matchAll(MARKUP)) {
    if (m.index > last) result += convertText(out.slice(last, m.index), last === 0);
    result += m[0];
    last = m.index + m[0].length;
  }
  if (last < out.length) result += convertText(out.slice(last), last === 0);
  return result;
}

// ---- sanitiser ----

function parseBody(html) {
  return new DOMParser().parseFromString("<body>" + html + "</body>", "text/html");
}

function cleanUrlValue(v) {
  // eslint-disable-next-line no-control-regex -- browsers skip control characters in addresses
  return String(v).trim().toLowerCase().replace(/[\s\u0000-\u001f]+/g, "");
}

function dangerousUrl(v) {
  const c = cleanUrlValue(v);
  return c.startsWith("javascript:") || c.startsWith("vbscript:") || c.startsWith("data:text/html");
}

// "//host/x" would resolve against the program's own origin inside the shell.
function httpsIfProtocolRelative(v) {
  const t = String(v).trim();
  return t.startsWith("//") ? "https:" + t : v;
}

// Rewrites each candidate address of a srcset, keeping descriptors as they are.
function mapSrcset(value, fn) {
  const s = String(value);
  let i = 0;
  let out = "";
  const isSpace = (c) => c === " " || c === "\t" || c === "\n" || c === "\r" || c === "\f";
  while (i < s.length) {
    const startSep = i;
    while (i < s.length && (isSpace(s[i]) || s[i] === ",")) i++;
    out += s.slice(startSep, i);
    if (i >= s.length) break;
    const urlStart = i;
    while (i < s.length && !isSpace(s[i])) i++;
    let url = s.slice(urlStart, i);
    let tail = "";
    const trailing = /,+$/.exec(url);
    if (trailing) {
      tail = trailing[0];
      url = url.slice(0, url.length - tail.length);
      out += fn(url) + tail;
      continue;
    }
    out += fn(url);
    // Descriptors run to the next comma outside parentheses.
    const descStart = i;
    let depth = 0;
    while (i < s.length) {
      const c = s[i];
      if (c === "(") depth++;
      else if (c === ")" && depth > 0) depth--;
      else if (c === "," && depth === 0) break;
      i++;
    }
    out += s.slice(descStart, i);
  }
  return out;
}

function isEmbedded(url) {
  const t = String(url || "").trim().toLowerCase();
  return t.startsWith("data:") || t.startsWith("blob:");
}

export function stripRemoteImages(doc) {
  for (const img of [...doc.querySelectorAll("img")]) {
    if (!img.isConnected) continue;
    const src = img.getAttribute("src");
    if (src !== null && isEmbedded(src)) {
      img.removeAttribute("srcset");
    } else {
      (img.closest("picture") || img).remove();
    }
  }
  for (const source of [...doc.querySelectorAll("source[srcset]")]) {
    if (!isEmbedded(source.getAttribute("srcset"))) source.remove();
  }
  for (const el of [...doc.querySelectorAll("image")]) el.remove();
  for (const el of [...doc.querySelectorAll("[poster], [background]")]) {
    el.removeAttribute("poster");
    el.removeAttribute("background");
  }
  for (const el of [...doc.querySelectorAll("[style]")]) {
    if (/url\s*\(/i.test(el.getAttribute("style"))) el.removeAttribute("style");
  }
}

function leadingInt(v) {
  const m = /^\s*[+-]?\d+/.exec(v === null ? "" : String(v));
  return m ? parseInt(m[0], 10) : NaN;
}

function looksSmall(img) {
  const w = leadingInt(img.getAttribute("width"));
  if (w >= 1 && w <= 99) return true;
  const cls = (img.getAttribute("class") || "").toLowerCase();
  return ["smiley", "emoji", "icon", "avatar", "wp-smiley"].some((k) => cls.includes(k));
}

// Lazy-loading pages keep the real address in a data attribute.
function takeLazySources(doc) {
  for (const img of doc.querySelectorAll("img")) {
    const src = img.getAttribute("src");
    if (src === null || src.trim() === "" || src.trim().toLowerCase().startsWith("data:")) {
      const lazy = ["data-src", "data-lazy-src", "data-original"]
        .map((a) => img.getAttribute(a)).find((v) => v !== null && v.trim() !== "");
      if (lazy !== undefined) img.setAttribute("src", lazy);
    }
    if (!img.hasAttribute("srcset")) {
      const lazySet = ["data-srcset", "data-lazy-srcset"]
        .map((a) => img.getAttribute(a)).find((v) => v !== null && v.trim() !== "");
      if (lazySet !== undefined) img.setAttribute("srcset", lazySet);
    }
  }
}

const NOSCRIPT_ROUNDS = 16;

function sanitizeOnce(html, blockRemote) {
  const doc = parseBody(html);
  const body = doc.body;

  // noscript parses differently with scripting on (the shell) and off (here): replace each
  // by its content until none is left, nested ones included, and drop any left over.
  for (let round = 0; round < NOSCRIPT_ROUNDS; round++) {
    const found = [...doc.querySelectorAll("noscript")];
    if (!found.length) break;
    for (const ns of found) {
      if (!ns.isConnected) continue;
      const text = ns.firstElementChild ? ns.innerHTML : ns.textContent;
      const inner = parseBody(text).body;
      ns.replaceWith(...[...inner.childNodes].map((n) => doc.importNode(n, true)));
    }
  }
  for (const ns of [...doc.querySelectorAll("noscript")]) ns.remove();

  for (const el of [...doc.querySelectorAll(DROP_TAGS)]) el.remove();

  // Before the block and the URL test, so that a lazy address passes both.
  takeLazySources(doc);

  if (blockRemote) stripRemoteImages(doc);

  for (const el of body.querySelectorAll("*")) {
    for (const attr of [...el.attributes]) {
      const name = attr.name.toLowerCase();
      if (name.startsWith("on") || name === "srcdoc" || name === "formaction" ||
          (URL_ATTRS.includes(name) && dangerousUrl(attr.value))) {
        el.removeAttributeNode(attr);
      }
    }
  }

  for (const frame of [...body.querySelectorAll("iframe")]) {
    const src = (frame.getAttribute("src") || "").trim().toLowerCase();
    if (!(src.startsWith("http://") || src.startsWith("https://") || src.startsWith("//"))) {
      frame.remove();
      continue;
    }
    frame.setAttribute("allowfullscreen", "");
    frame.setAttribute("loading", "lazy");
  }

  for (const img of [...body.querySelectorAll("img")]) {
    const w = leadingInt(img.getAttribute("width"));
    const h = leadingInt(img.getAttribute("height"));
    if (w === 1 || w === 2 || h === 1 || h === 2) {
      img.remove();
      continue;
    }
    if (looksSmall(img)) {
      img.classList.add("small");
      if (/height\s*:/i.test(img.getAttribute("style") || "")) {
        img.removeAttribute("width");
        img.removeAttribute("height");
      }
      continue;
    }
    img.classList.add("wide");
    img.removeAttribute("width");
    img.removeAttribute("height");
    img.removeAttribute("style");
    if (img.hasAttribute("srcset")) img.setAttribute("sizes", "100vw");
    const picture = img.closest("picture");
    if (picture) {
      for (const source of picture.querySelectorAll("source")) {
        source.removeAttribute("width");
        source.removeAttribute("height");
        if (source.hasAttribute("srcset")) source.setAttribute("sizes", "100vw");
      }
    }
    let node = picture || img;
    for (let k = 0; k < 2; k++) {
      const parent = node.parentElement;
      if (!parent || parent === body || parent.children.length !== 1) break;
      parent.classList.add("wide-box");
      node = parent;
    }
    img.setAttribute("loading", "lazy");
  }

  for (const el of body.querySelectorAll("[src], [href], [poster]")) {
    for (const name of ["src", "href", "poster"]) {
      const v = el.getAttribute(name);
      if (v !== null && v.trim().startsWith("//")) el.setAttribute(name, httpsIfProtocolRelative(v));
    }
  }
  for (const el of body.querySelectorAll("[srcset]")) {
    el.setAttribute("srcset", mapSrcset(el.getAttribute("srcset"), httpsIfProtocolRelative));
  }

  return body.innerHTML;
}

const STABLE_ROUNDS = 4;

// The result is cleaned again until a pass changes nothing: markup whose re-parse differs
// from the parse that was checked never reaches the shell.
export function sanitizeHtml(html, { blockRemote = false } = {}) {
  let out = sanitizeOnce(html === undefined || html === null ? "" : String(html), blockRemote);
  for (let round = 0; round < STABLE_ROUNDS; round++) {
    const again = sanitizeOnce(out, blockRemote);
    if (again === out) return out;
    out = again;
  }
  return "<p>" + escapeHtml(parseBody(out).body.textContent) + "</p>";
}

// An address safe to put into the shell's own link, or null.
function linkAddress(url) {
  if (!url || dangerousUrl(url)) return null;
  return httpsIfProtocolRelative(url).trim();
}

// ---- rendering ----

export function renderEmpty(doc, title, text) {
  doc.body.className = "mode-empty";
  doc.querySelector("#empty h2").textContent = title || "";
  doc.querySelector("#empty p").textContent = text || "";
  doc.querySelector("#art .content").innerHTML = "";
  doc.querySelector("#art .yt-thumb").innerHTML = "";
}

function infoRow(label, values) {
  if (!values.length) return "";
  return '<div class="info-row"><span class="info-label">' + escapeHtml(label) +
    '</span> <span class="info-value">' + values.map(escapeHtml).join(", ") + "</span></div>";
}

function textList(v) {
  return Array.isArray(v) ? v.filter((x) => typeof x === "string" && x.trim() !== "") : [];
}

export function renderArticle(doc, article, labels, { blockRemote = false } = {}) {
  const a = article || {};
  const l = labels || {};
  const authorText = typeof a.author === "string" ? a.author.trim() : "";
  const authors = authorText.split(",").map((s) => s.trim()).filter(Boolean);
  const categories = textList(a.categories);
  const tags = textList(a.tags);
  const rows =
    (authors.length ? infoRow(authors.length > 1 ? l.authors : l.author, [authorText]) : "") +
    infoRow(categories.length > 1 ? l.categories : l.category, categories) +
    infoRow(l.tags, tags);

  doc.querySelector("#art .art-title").textContent = a.title || "";

  let meta = "";
  if (a.published) meta += '<div class="date">' + escapeHtml(a.published) + "</div>";
  if (rows) meta += '<div class="info">' + rows + "</div>";
  doc.querySelector("#art .meta").innerHTML = meta;

  const link = doc.querySelector("#art .ext-link");
  const href = linkAddress(a.url);
  if (href) {
    link.setAttribute("href", href);
    link.innerHTML = svgInline("external-link", "currentColor", 14, 2,
                               "vertical-align:-2px;margin-right:6px") + escapeHtml(l.openOriginal);
  } else {
    link.removeAttribute("href");
    link.innerHTML = "";
  }

  const thumb = doc.querySelector("#art .yt-thumb");
  thumb.innerHTML = "";
  if (!blockRemote && a.url && isYoutubeVideoUrl(a.url)) {
    const img = doc.createElement("img");
    img.className = "wide";
    img.alt = "YouTube";
    img.addEventListener("error", () => { img.style.display = "none"; }, { once: true });
    img.src = youtubeThumbnailUrl(a.url);
    thumb.appendChild(img);
  }

  const content = doc.querySelector("#art .content");
  content.innerHTML = sanitizeHtml(injectYoutube(a.content || ""), { blockRemote });

  doc.body.className = "mode-article";
  if (doc.scrollingElement) doc.scrollingElement.scrollTop = 0;
  if (doc.defaultView) doc.defaultView.scrollTo(0, 0);

  for (const img of doc.querySelectorAll("#art img.wide")) {
    const check = () => {
      if (img.naturalWidth > 0 && img.naturalWidth < 100) {
        img.classList.remove("wide");
        img.classList.add("small");
      }
    };
    if (img.complete) check();
    else img.addEventListener("load", check, { once: true });
  }
}

export function firstImages(html, n = 2) {
  const out = [];
  if (!html) return out;
  for (const m of String(html).matchAll(OPEN_IMG)) {
    if (out.length >= n) break;
    const src = QUOTED_SRC.exec(m[0]);
    if (!src) continue;
    const url = (src[1] !== undefined ? src[1] : src[2]).trim().replace(/&amp;/gi, "&");
    if (/^https?:/i.test(url)) out.push(url);
  }
  return out;
}

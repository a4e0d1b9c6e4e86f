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

// The logo as a data: address, for the shell that may load nothing but embedded images.
async function logoDataUrl() {
  try {
    const r = await fetch(LOGO_URL);
    if (!r.ok) return "";
    const bytes = new Uint8Array(await r.arrayBuffer());
    let bin = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return "data:image/png;base64," + btoa(bin);
  } catch {
    return "";
  }
}
const LOGO_DATA_URL = await logoDataUrl();

// The application's own origin as scheme and host: URL.origin is "null" for a custom scheme.
function ownOrigin() {
  const u = new URL(import.meta.url);
  return u.protocol + "//" + u.host;
}

// While remote images are blocked the shell may load images, style sheets and whatever else
// falls to the default (SVG documents that "use" and filters refer to) only from the article's
// own bytes: even a reference the sanitiser missed cannot leave the shell. Players keep
// their frames and media.
export function shellPolicy(blockRemote = false) {
  const embedded = ["data:", "blob:"];
  const fallback = blockRemote ? embedded : ["*", ...embedded];
  const img = blockRemote ? embedded : ["*", ...embedded, "'self'", ownOrigin()];
  const style = blockRemote ? ["'unsafe-inline'", ...embedded] : ["*", "'unsafe-inline'"];
  return [
    ["default-src", ...fallback],
    ["script-src", "'none'"],
    ["object-src", "'none'"],
    ["style-src", ...style],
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
    '<div id="empty"><div class="icon"><img class="logo" src="' +
    escapeHtml(blockRemote && LOGO_DATA_URL ? LOGO_DATA_URL : LOGO_URL) +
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

// ---- DOM access for outside markup ----
// In a document parsed from an article, names in the markup shadow DOM members: a form's
// controls (and images inside it) become properties of the form, and named images, embeds,
// forms and frames become properties of the document ("attributes", "removeAttribute",
// "querySelectorAll", "body", …). So nothing here reads a member through a node of such a
// document: every getter and method is taken from the prototypes once, when the module loads,
// and called on the node.
const callWith = Reflect.apply;

function member(proto, name) {
  for (let p = proto; p; p = Object.getPrototypeOf(p)) {
    const d = Object.getOwnPropertyDescriptor(p, name);
    if (d) return d;
  }
  throw new Error("DOM member missing: " + name);
}

function getter(proto, name) {
  const get = member(proto, name).get;
  return (node) => callWith(get, node, []);
}

function setter(proto, name) {
  const set = member(proto, name).set;
  return (node, value) => callWith(set, node, [value]);
}

function method(proto, name) {
  const fn = member(proto, name).value;
  return (node, ...args) => callWith(fn, node, args);
}

const DOC_PROTO = Object.getPrototypeOf(document);
const FORM_PROTO = HTMLFormElement.prototype;
const parseFromString = method(DOMParser.prototype, "parseFromString");
const parserCtor = DOMParser;

const dom = Object.freeze({
  nodeType: getter(Node.prototype, "nodeType"),
  parentNode: getter(Node.prototype, "parentNode"),
  parentElement: getter(Node.prototype, "parentElement"),
  firstChild: getter(Node.prototype, "firstChild"),
  nextSibling: getter(Node.prototype, "nextSibling"),
  isConnected: getter(Node.prototype, "isConnected"),
  textContent: getter(Node.prototype, "textContent"),
  setTextContent: setter(Node.prototype, "textContent"),
  insertBefore: method(Node.prototype, "insertBefore"),
  removeChild: method(Node.prototype, "removeChild"),
  appendChild: method(Node.prototype, "appendChild"),
  localName: getter(Element.prototype, "localName"),
  namespaceURI: getter(Element.prototype, "namespaceURI"),
  attributes: getter(Element.prototype, "attributes"),
  getAttribute: method(Element.prototype, "getAttribute"),
  setAttribute: method(Element.prototype, "setAttribute"),
  hasAttribute: method(Element.prototype, "hasAttribute"),
  removeAttribute: method(Element.prototype, "removeAttribute"),
  removeAttributeNode: method(Element.prototype, "removeAttributeNode"),
  elementQueryAll: method(Element.prototype, "querySelectorAll"),
  elementQuery: method(Element.prototype, "querySelector"),
  closest: method(Element.prototype, "closest"),
  firstElementChild: getter(Element.prototype, "firstElementChild"),
  childElementCount: getter(Element.prototype, "childElementCount"),
  innerHTML: getter(Element.prototype, "innerHTML"),
  setInnerHTML: setter(Element.prototype, "innerHTML"),
  classList: getter(Element.prototype, "classList"),
  addEventListener: method(EventTarget.prototype, "addEventListener"),
  attrCount: getter(NamedNodeMap.prototype, "length"),
  attrAt: method(NamedNodeMap.prototype, "item"),
  attrName: getter(Attr.prototype, "name"),
  attrLocalName: getter(Attr.prototype, "localName"),
  attrValue: getter(Attr.prototype, "value"),
  listLength: getter(NodeList.prototype, "length"),
  listItem: method(NodeList.prototype, "item"),
  addClass: method(DOMTokenList.prototype, "add"),
  removeClass: method(DOMTokenList.prototype, "remove"),
  body: getter(Document.prototype, "body"),
  scrollingElement: getter(Document.prototype, "scrollingElement"),
  defaultView: getter(Document.prototype, "defaultView"),
  documentQueryAll: method(Document.prototype, "querySelectorAll"),
  documentQuery: method(Document.prototype, "querySelector"),
  importNode: method(Document.prototype, "importNode"),
  createElement: method(Document.prototype, "createElement"),
  imageComplete: getter(HTMLImageElement.prototype, "complete"),
  naturalWidth: getter(HTMLImageElement.prototype, "naturalWidth"),
});

const DOCUMENT_NODE = 9;

// The elements under `root` (a document or an element) that match, as a plain array taken
// before anything is changed.
function queryAll(root, selector) {
  const list = dom.nodeType(root) === DOCUMENT_NODE ? dom.documentQueryAll(root, selector)
    : dom.elementQueryAll(root, selector);
  const n = dom.listLength(list);
  const out = [];
  for (let i = 0; i < n; i++) out.push(dom.listItem(list, i));
  return out;
}

function query(root, selector) {
  return dom.nodeType(root) === DOCUMENT_NODE ? dom.documentQuery(root, selector)
    : dom.elementQuery(root, selector);
}

// Every attribute of an element as {name, localName, value, node}, names lower-cased.
function attributesOf(el) {
  const map = dom.attributes(el);
  const n = dom.attrCount(map);
  const out = [];
  for (let i = 0; i < n; i++) {
    const node = dom.attrAt(map, i);
    out.push({
      name: String(dom.attrName(node)).toLowerCase(),
      localName: String(dom.attrLocalName(node)).toLowerCase(),
      value: String(dom.attrValue(node)),
      node,
    });
  }
  return out;
}

function removeNode(node) {
  const parent = dom.parentNode(node);
  if (parent) dom.removeChild(parent, node);
}

function childNodesOf(node) {
  const out = [];
  for (let c = dom.firstChild(node); c; c = dom.nextSibling(c)) out.push(c);
  return out;
}

function nameOf(el) {
  return String(dom.localName(el)).toLowerCase();
}

const SVG_NS = "http://www.w3.org/2000/svg";

// Names the browser turns into members: of the document (the name of a form, frame, image,
// embed or object; the id of an image or object) and of a form (the id or name of its controls
// and images).
const DOCUMENT_NAMED = new Set(["form", "iframe", "img", "embed", "object"]);
const DOCUMENT_BY_ID = new Set(["img", "object"]);
const FORM_NAMED = new Set(["button", "fieldset", "input", "object", "output", "select", "textarea", "img"]);

// Whether this id or name would shadow a member of the shell's document or of a form there.
function clobbers(tag, attr, value) {
  if (value === "") return false;
  if ((attr === "name" ? DOCUMENT_NAMED : DOCUMENT_BY_ID).has(tag) && value in DOC_PROTO) return true;
  return FORM_NAMED.has(tag) && value in FORM_PROTO;
}

// ---- sanitiser ----

function parseBody(html) {
  return parseFromString(new parserCtor(), "<body>" + html + "</body>", "text/html");
}

// The safest rendering of an article that could not be cleaned: its text, escaped.
function escapedText(html) {
  let text;
  try {
    text = dom.textContent(dom.body(parseBody(String(html))));
  } catch {
    text = String(html).replace(/<[^>]*>?/g, " ");
  }
  return "<p>" + escapeHtml(text) + "</p>";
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

// CSS text as the style engine reads it: comments gone and escapes decoded, so that
// "u\72l(" is seen as the "url(" it is.
function cssAsRead(text) {
  return String(text)
    .replace(/\/\*[\s\S]*?(?:\*\/|$)/g, "")
    .replace(/\\([0-9a-fA-F]{1,6})[ \t\n\r\f]?|\\([\s\S])/g, (all, hex, ch) => {
      if (hex === undefined) return ch === "\n" ? "" : ch;
      const cp = parseInt(hex, 16);
      return cp > 0 && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff) ? String.fromCodePoint(cp) : "\ufffd";
    })
    .toLowerCase();
}

const CSS_URL = /url\s*\(\s*(?:"([^"]*)"|'([^']*)'|([^)]*))/g;
// Image functions that take a bare string address, and the import rule.
const CSS_OTHER_LOADS = /(?:image-set|image|cross-fade|element|src)\s*\(|@import/;

// Whether CSS text (a style or an SVG attribute) may make the shell fetch something of
// another document; a reference to an element of the article itself ("#id") may stay.
function cssLoadsRemote(text) {
  const css = cssAsRead(text);
  if (CSS_OTHER_LOADS.test(css)) return true;
  for (const m of css.matchAll(CSS_URL)) {
    const target = (m[1] ?? m[2] ?? m[3] ?? "").trim();
    if (!target.startsWith("#") && !isEmbedded(target)) return true;
  }
  return false;
}

// Elements whose `src` is a player or a frame, not an image.
const MEDIA_SRC = new Set(["iframe", "video", "audio", "source", "track"]);
const SVG_ANIMATIONS = new Set(["animate", "set", "animatecolor", "animatemotion", "animatetransform"]);

export function stripRemoteImages(doc) {
  for (const img of queryAll(doc, "img")) {
    if (!dom.isConnected(img)) continue;
    const src = dom.getAttribute(img, "src");
    if (src !== null && isEmbedded(src)) {
      dom.removeAttribute(img, "srcset");
    } else {
      removeNode(dom.closest(img, "picture") || img);
    }
  }
  for (const source of queryAll(doc, "source[srcset]")) {
    if (!isEmbedded(dom.getAttribute(source, "srcset"))) removeNode(source);
  }
  for (const el of queryAll(doc, "image")) removeNode(el);
  for (const el of queryAll(doc, "*")) {
    if (!dom.isConnected(el)) continue;
    const tag = nameOf(el);
    const svg = dom.namespaceURI(el) === SVG_NS;
    // An animation may set an address or a paint on any element at any time.
    if (svg && SVG_ANIMATIONS.has(tag)) {
      const target = cleanUrlValue(dom.getAttribute(el, "attributeName") || "");
      if (target.endsWith("href") ||
          ["values", "from", "to", "by"].some((a) => cssLoadsRemote(dom.getAttribute(el, a) || ""))) {
        removeNode(el);
        continue;
      }
    }
    for (const attr of attributesOf(el)) {
      let remove = false;
      if (attr.name === "poster" || attr.name === "background") {
        remove = true;
      } else if (attr.name === "style") {
        remove = /url\s*\(/.test(cssAsRead(attr.value)) || cssLoadsRemote(attr.value);
      } else if (attr.name === "src") {
        // Players and frames stay; anything else with an address is an image (input, mglyph).
        remove = !MEDIA_SRC.has(tag) && tag !== "img" && !isEmbedded(attr.value);
      } else if (svg && attr.localName === "href") {
        // use, feImage, pattern, filter, gradients…: only a part of the article itself.
        remove = tag !== "a" && !attr.value.trim().startsWith("#") && !isEmbedded(attr.value);
      } else if (svg) {
        // Paint, filter, clip, mask, marker and cursor references.
        remove = cssLoadsRemote(attr.value);
      }
      if (remove) dom.removeAttributeNode(el, attr.node);
    }
  }
}

function leadingInt(v) {
  const m = /^\s*[+-]?\d+/.exec(v === null ? "" : String(v));
  return m ? parseInt(m[0], 10) : NaN;
}

function looksSmall(img) {
  const w = leadingInt(dom.getAttribute(img, "width"));
  if (w >= 1 && w <= 99) return true;
  const cls = (dom.getAttribute(img, "class") || "").toLowerCase();
  return ["smiley", "emoji", "icon", "avatar", "wp-smiley"].some((k) => cls.includes(k));
}

// Lazy-loading pages keep the real address in a data attribute.
function takeLazySources(doc) {
  const present = (img, names) => names.map((a) => dom.getAttribute(img, a))
    .find((v) => v !== null && v.trim() !== "");
  for (const img of queryAll(doc, "img")) {
    const src = dom.getAttribute(img, "src");
    if (src === null || src.trim() === "" || src.trim().toLowerCase().startsWith("data:")) {
      const lazy = present(img, ["data-src", "data-lazy-src", "data-original"]);
      if (lazy !== undefined) dom.setAttribute(img, "src", lazy);
    }
    if (!dom.hasAttribute(img, "srcset")) {
      const lazySet = present(img, ["data-srcset", "data-lazy-srcset"]);
      if (lazySet !== undefined) dom.setAttribute(img, "srcset", lazySet);
    }
  }
}

function addClass(el, name) {
  dom.addClass(dom.classList(el), name);
}

const NOSCRIPT_ROUNDS = 16;

function sanitizeOnce(html, blockRemote) {
  const doc = parseBody(html);
  const body = dom.body(doc);

  // noscript parses differently with scripting on (the shell) and off (here): replace each
  // by its content until none is left, nested ones included, and drop any left over.
  for (let round = 0; round < NOSCRIPT_ROUNDS; round++) {
    const found = queryAll(doc, "noscript");
    if (!found.length) break;
    for (const ns of found) {
      if (!dom.isConnected(ns)) continue;
      const text = dom.firstElementChild(ns) ? dom.innerHTML(ns) : dom.textContent(ns);
      const inner = dom.body(parseBody(text));
      const parent = dom.parentNode(ns);
      for (const n of childNodesOf(inner)) dom.insertBefore(parent, dom.importNode(doc, n, true), ns);
      dom.removeChild(parent, ns);
    }
  }
  for (const ns of queryAll(doc, "noscript")) removeNode(ns);

  for (const el of queryAll(doc, DROP_TAGS)) removeNode(el);

  // Before the block and the URL test, so that a lazy address passes both.
  takeLazySources(doc);

  if (blockRemote) stripRemoteImages(doc);

  for (const el of queryAll(body, "*")) {
    const tag = nameOf(el);
    for (const attr of attributesOf(el)) {
      const name = attr.name;
      if (name.startsWith("on") || name === "srcdoc" || name === "formaction" ||
          (URL_ATTRS.includes(name) && dangerousUrl(attr.value)) ||
          // The page drives the shell's document: no name of the article may shadow its members.
          ((name === "id" || name === "name") && clobbers(tag, name, attr.value))) {
        dom.removeAttributeNode(el, attr.node);
      }
    }
  }

  for (const frame of queryAll(body, "iframe")) {
    const src = (dom.getAttribute(frame, "src") || "").trim().toLowerCase();
    if (!(src.startsWith("http://") || src.startsWith("https://") || src.startsWith("//"))) {
      removeNode(frame);
      continue;
    }
    dom.setAttribute(frame, "allowfullscreen", "");
    dom.setAttribute(frame, "loading", "lazy");
  }

  for (const img of queryAll(body, "img")) {
    const w = leadingInt(dom.getAttribute(img, "width"));
    const h = leadingInt(dom.getAttribute(img, "height"));
    if (w === 1 || w === 2 || h === 1 || h === 2) {
      removeNode(img);
      continue;
    }
    if (looksSmall(img)) {
      addClass(img, "small");
      if (/height\s*:/i.test(dom.getAttribute(img, "style") || "")) {
        dom.removeAttribute(img, "width");
        dom.removeAttribute(img, "height");
      }
      continue;
    }
    addClass(img, "wide");
    dom.removeAttribute(img, "width");
    dom.removeAttribute(img, "height");
    dom.removeAttribute(img, "style");
    if (dom.hasAttribute(img, "srcset")) dom.setAttribute(img, "sizes", "100vw");
    const picture = dom.closest(img, "picture");
    if (picture) {
      for (const source of queryAll(picture, "source")) {
        dom.removeAttribute(source, "width");
        dom.removeAttribute(source, "height");
        if (dom.hasAttribute(source, "srcset")) dom.setAttribute(source, "sizes", "100vw");
      }
    }
    let node = picture || img;
    for (let k = 0; k < 2; k++) {
      const parent = dom.parentElement(node);
      if (!parent || parent === body || dom.childElementCount(parent) !== 1) break;
      addClass(parent, "wide-box");
      node = parent;
    }
    dom.setAttribute(img, "loading", "lazy");
  }

  for (const el of queryAll(body, "[src], [href], [poster]")) {
    for (const name of ["src", "href", "poster"]) {
      const v = dom.getAttribute(el, name);
      if (v !== null && v.trim().startsWith("//")) dom.setAttribute(el, name, httpsIfProtocolRelative(v));
    }
  }
  for (const el of queryAll(body, "[srcset]")) {
    dom.setAttribute(el, "srcset", mapSrcset(dom.getAttribute(el, "srcset"), httpsIfProtocolRelative));
  }

  return dom.innerHTML(body);
}

const STABLE_ROUNDS = 4;

// The result is cleaned again until a pass changes nothing: markup whose re-parse differs
// from the parse that was checked never reaches the shell. Never throws: whatever fails
// inside ends in the article's text, escaped.
export function sanitizeHtml(html, { blockRemote = false } = {}) {
  const input = html === undefined || html === null ? "" : String(html);
  try {
    let out = sanitizeOnce(input, blockRemote);
    for (let round = 0; round < STABLE_ROUNDS; round++) {
      const again = sanitizeOnce(out, blockRemote);
      if (again === out) return out;
      out = again;
    }
    return escapedText(out);
  } catch {
    return escapedText(input);
  }
}

// An address safe to put into the shell's own link, or null.
function linkAddress(url) {
  if (!url || dangerousUrl(url)) return null;
  return httpsIfProtocolRelative(url).trim();
}

// ---- rendering ----

// The shell's document holds the article, whose names could shadow the document's members:
// it is reached through the same prototypes as the sanitiser's documents.
const shellPart = query;

function setMode(doc, mode) {
  dom.setAttribute(dom.body(doc), "class", mode);
}

export function renderEmpty(doc, title, text) {
  setMode(doc, "mode-empty");
  dom.setTextContent(shellPart(doc, "#empty h2"), title || "");
  dom.setTextContent(shellPart(doc, "#empty p"), text || "");
  dom.setInnerHTML(shellPart(doc, "#art .content"), "");
  dom.setInnerHTML(shellPart(doc, "#art .yt-thumb"), "");
}

function infoRow(label, values) {
  if (!values.length) return "";
  return '<div class="info-row"><span class="info-label">' + escapeHtml(label) +
    '</span> <span class="info-value">' + values.map(escapeHtml).join(", ") + "</span></div>";
}

function textList(v) {
  return Array.isArray(v) ? v.filter((x) => typeof x === "string" && x.trim() !== "") : [];
}

// The article's content as it goes into the shell; a failure anywhere gives its text, escaped.
function articleContent(html, blockRemote) {
  try {
    return sanitizeHtml(injectYoutube(html), { blockRemote });
  } catch {
    return escapedText(html);
  }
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

  dom.setTextContent(shellPart(doc, "#art .art-title"), a.title || "");

  let meta = "";
  if (a.published) meta += '<div class="date">' + escapeHtml(a.published) + "</div>";
  if (rows) meta += '<div class="info">' + rows + "</div>";
  dom.setInnerHTML(shellPart(doc, "#art .meta"), meta);

  const link = shellPart(doc, "#art .ext-link");
  const href = linkAddress(a.url);
  if (href) {
    dom.setAttribute(link, "href", href);
    dom.setInnerHTML(link, svgInline("external-link", "currentColor", 14, 2,
                                     "vertical-align:-2px;margin-right:6px") + escapeHtml(l.openOriginal));
  } else {
    dom.removeAttribute(link, "href");
    dom.setInnerHTML(link, "");
  }

  const thumb = shellPart(doc, "#art .yt-thumb");
  dom.setInnerHTML(thumb, "");
  if (!blockRemote && a.url && isYoutubeVideoUrl(a.url)) {
    const img = dom.createElement(doc, "img");
    dom.setAttribute(img, "class", "wide");
    dom.setAttribute(img, "alt", "YouTube");
    dom.addEventListener(img, "error", () => { dom.setAttribute(img, "style", "display:none"); }, { once: true });
    dom.setAttribute(img, "src", youtubeThumbnailUrl(a.url));
    dom.appendChild(thumb, img);
  }

  const content = shellPart(doc, "#art .content");
  const html = typeof a.content === "string" ? a.content : "";
  try {
    dom.setInnerHTML(content, articleContent(html, blockRemote));
  } catch {
    dom.setTextContent(content, html);
  }

  setMode(doc, "mode-article");
  const scroller = dom.scrollingElement(doc);
  if (scroller) scroller.scrollTop = 0;
  const win = dom.defaultView(doc);
  if (win) win.scrollTo(0, 0);

  for (const img of queryAll(doc, "#art img.wide")) {
    const check = () => {
      const w = dom.naturalWidth(img);
      if (w > 0 && w < 100) {
        dom.removeClass(dom.classList(img), "wide");
        addClass(img, "small");
      }
    };
    if (dom.imageComplete(img)) check();
    else dom.addEventListener(img, "load", check, { once: true });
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

// Translation machinery: the language choice, the tables, `tr` and the marked elements.
import { api } from "./api.js";

export const LANGUAGES = [
  { code: "en", label: "English" },
  { code: "zh-CN", label: "Chinese (Simplified) - 简体中文" },
  { code: "fr", label: "French - Français" },
  { code: "de", label: "German - Deutsch" },
  { code: "id", label: "Indonesian - Bahasa Indonesia" },
  { code: "it", label: "Italian - Italiano" },
  { code: "ja", label: "Japanese - 日本語" },
  { code: "ko", label: "Korean - 한국어" },
  { code: "fa", label: "Persian - فارسی" },
  { code: "pl", label: "Polish - Polski" },
  { code: "pt", label: "Portuguese - Português" },
  { code: "ru", label: "Russian - Русский" },
  { code: "es", label: "Spanish - Español" },
  { code: "es-419", label: "Spanish (Latin America) - Español (Latinoamérica)" },
  { code: "sv", label: "Swedish - Svenska" },
  { code: "tr", label: "Turkish - Türkçe" },
];

const CODES = new Set(LANGUAGES.map((l) => l.code));
const RTL = new Set(["fa"]);

let english = {};
let active = {};
let activeCode = "en";

// The one escaper for feed, OPML and user text put into HTML (attributes double-quoted).
export function escapeHtml(text) {
  if (text === undefined || text === null) return "";
  return String(text)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

// A name, title or message put inside a translated text keeps its own direction and leaves the
// text's digits and punctuation where they belong: first-strong and left-to-right isolates.
export function isolate(text) {
  return `\u2068${text ?? ""}\u2069`;
}

// Paths and addresses read left to right in every language.
export function ltrIsolate(text) {
  return `\u2066${text ?? ""}\u2069`;
}

async function loadTable(code) {
  const url = new URL(`../i18n/${code}.json`, import.meta.url);
  const r = await fetch(url);
  if (!r.ok) throw new Error(`i18n/${code}.json: HTTP ${r.status}`);
  return r.json();
}

// One candidate tag -> a supported code, or null.
export function mapLanguage(tag) {
  if (!tag) return null;
  const t = String(tag).toLowerCase().replace("_", "-");
  const [base, region = ""] = t.split("-");
  if (base === "es") return region === "" || region === "es" ? "es" : "es-419";
  if (base === "in") return "id";
  if (base === "zh") return "zh-CN";
  if (CODES.has(base)) return base;
  return null;
}

// The first supported candidate, else English.
export function pickLanguage(candidates) {
  for (const c of candidates) {
    const code = mapLanguage(c);
    if (code) return code;
  }
  return "en";
}

export async function detectSystemLang() {
  const candidates = [];
  try {
    const sys = await api.systemLanguage();
    if (typeof sys === "string") candidates.push(sys);
  } catch {
    // The back end could not tell: the webview's languages decide.
  }
  if (Array.isArray(navigator.languages)) candidates.push(...navigator.languages);
  candidates.push(navigator.language || "");
  return pickLanguage(candidates);
}

export async function setLanguage(code) {
  if (!CODES.has(code)) code = await detectSystemLang();
  if (Object.keys(english).length === 0) {
    try {
      english = await loadTable("en");
    } catch {
      english = {};
    }
  }
  if (code === "en") {
    active = english;
    activeCode = "en";
  } else {
    try {
      active = await loadTable(code);
      activeCode = code;
    } catch {
      active = english;
      activeCode = "en";
    }
  }
  const root = document.documentElement;
  root.lang = activeCode;
  root.classList.toggle("rtl-text", RTL.has(activeCode));
  return activeCode;
}

export function currentLanguage() {
  return activeCode;
}

// The active language's text of `key`, else the English one, else the key itself.
function lookup(key) {
  const own = (t) => Object.prototype.hasOwnProperty.call(t, key);
  return String(own(active) ? active[key] : own(english) ? english[key] : key);
}

export function tr(key, params) {
  let text = lookup(key);
  // "&File" -> "File"; a doubled ampersand stands for one.
  if (key.startsWith("menu_")) text = text.replace(/&(&?)/g, (m, second) => second);
  if (params) {
    text = text.replace(/\{([A-Za-z0-9_]+)\}/g, (m, name) =>
      Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : m);
  }
  return text;
}

// A menubar title split around its access letter ("&File": "", "F", "ile"), the same text as
// tr gives; the letter is empty when the text marks none.
function accessParts(key) {
  const text = lookup(key);
  let before = "";
  let letter = "";
  let after = "";
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "&") {
      if (text[i + 1] === "&") i++;
      else {
        if (!letter && i + 1 < text.length) letter = text[++i];
        continue;
      }
    }
    if (letter) after += c;
    else before += c;
  }
  return { before, letter, after };
}

// The access letter of a menubar title, lower case ("f" for "&File").
export function accessLetter(key) {
  return accessParts(key).letter.toLowerCase();
}

// Arabic-script letters join the letter before them; all but the right-joining ones (alef,
// dal, reh, waw and their kin) also join the letter after them.
const JOINING = /[\u0622-\u064a\u066e-\u06d3\u06d5\u06fa-\u06ff\u0750-\u077f\u08a0-\u08ff]/;
const RIGHT_ONLY = /[\u0622-\u0625\u0627\u0629\u062f-\u0632\u0648\u0671-\u0673\u0675-\u0677\u0688-\u0699\u06c0\u06c3-\u06cb\u06cd\u06cf\u06d2\u06d3\u06d5\u06ee\u06ef]/;
const joinsNext = (c) => JOINING.test(c) && !RIGHT_ONLY.test(c);
const ZWJ = "\u200d";

export function applyStrings(root = document) {
  for (const el of root.querySelectorAll("[data-i18n]")) {
    const text = tr(el.dataset.i18n);
    const node = [...el.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.data.trim() !== "");
    if (node) node.data = text;
    else el.appendChild(document.createTextNode(text));
  }
  for (const el of root.querySelectorAll("[data-i18n-title]")) el.title = tr(el.dataset.i18nTitle);
  for (const el of root.querySelectorAll("[data-i18n-placeholder]")) {
    el.placeholder = tr(el.dataset.i18nPlaceholder);
  }
  // The name assistive technology reads for a control without visible text.
  for (const el of root.querySelectorAll("[data-i18n-label]")) el.setAttribute("aria-label", tr(el.dataset.i18nLabel));
  // Menubar titles: the access letter in a span of its own, underlined while Alt is held.
  for (const el of root.querySelectorAll("[data-i18n-menu]")) {
    const { before, letter, after } = accessParts(el.dataset.i18nMenu);
    if (!letter) {
      el.replaceChildren(document.createTextNode(before + after));
      continue;
    }
    // Letters of a joining script stay joined across the span's edges: a zero-width joiner on
    // each side of an edge where they join (a webview shapes each element's text on its own).
    const joinBefore = joinsNext(before.slice(-1)) && JOINING.test(letter);
    const joinAfter = joinsNext(letter) && JOINING.test(after.slice(0, 1));
    const mark = document.createElement("span");
    mark.className = "acc";
    mark.textContent = `${joinBefore ? ZWJ : ""}${letter}${joinAfter ? ZWJ : ""}`;
    el.replaceChildren(document.createTextNode(before + (joinBefore ? ZWJ : "")), mark,
      document.createTextNode((joinAfter ? ZWJ : "") + after));
  }
}

// The 16 translation tables keep the conventions the page relies on: the English keys, the same
// placeholders, menu letters, markup only where it is shown as markup, file filters the dialog
// commands can read, the status bar's trailing blanks, a usable backup file name and the site
// address, menu letters that differ within a language. A value equal to the English one is
// allowed only where it is listed below.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "ui");
const { qtFilters } = await import(path.join(ui, "js", "api.js"));
const { LANGUAGES } = await import(path.join(ui, "js", "strings.js"));

const load = (code) => JSON.parse(readFileSync(path.join(ui, "i18n", `${code}.json`), "utf8"));
const en = load("en");
const CODES = LANGUAGES.map((l) => l.code).filter((c) => c !== "en");
const tables = Object.fromEntries(CODES.map((c) => [c, load(c)]));

// Texts every language shares with English: the product name, sample input and the "?" menu.
const SAME_EVERYWHERE = [
  "article_viewer_placeholder_title", "dlg_feed_url_placeholder", "dlg_yt_channel_id_placeholder", "menu_help",
];
// Per language, the further texts that really are the same word there (reviewed).
const SAME_AS_ENGLISH = {
  "zh-CN": ["dlg_export_db_default"],
  fr: ["dlg_settings_interval_suffix", "dlg_settings_grp_articles", "atb_pin", "stats_articles", "color_orange",
    "msg_ok", "col_date", "filter_images"],
  de: ["atb_filter", "status_feeds", "action_website", "tb_add_feed", "stats_feeds", "color_orange", "msg_ok",
    "col_feed", "filter_videos"],
  id: ["dlg_settings_grp_program", "msg_ok"],
  it: ["dlg_settings_interval_suffix", "dlg_export_db_default", "tb_add_feed", "msg_no", "msg_ok", "menu_file",
    "col_feed"],
  ja: ["dlg_export_db_default", "msg_ok"],
  ko: ["dlg_export_db_default"],
  fa: ["dlg_export_db_default"],
  pl: ["dlg_settings_interval_suffix", "dlg_settings_grp_program", "msg_ok"],
  pt: ["dlg_settings_interval_suffix", "dlg_export_db_default", "status_feeds", "tb_add_feed", "stats_feeds",
    "article_label_tags", "msg_ok", "col_feed"],
  ru: ["dlg_export_db_default"],
  es: ["dlg_feed_error_generic", "dlg_settings_interval_suffix", "status_error", "msg_no", "msg_title_error"],
  "es-419": ["dlg_feed_error_generic", "dlg_settings_interval_suffix", "status_error", "msg_no", "msg_title_error",
    "filter_videos"],
  sv: ["dlg_settings_interval_suffix", "dlg_settings_grp_program", "atb_filter", "color_orange", "msg_ok"],
  tr: ["dlg_settings_grp_program"],
};

const MARKUP_KEYS = ["confirm_remove_articles", "confirm_remove_article_special", "confirm_remove_articles_special"];
const FILTER_KEYS = ["opml_filter_label", "opml_save_filter", "dlg_import_db_filter", "dlg_export_db_filter"];
const SITE = /https?:\/\/[^\s]+?(?=[.,;:!?)]*(?:\s|$))/.exec(en.update_not_available_os)[0];

const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
const tags = (text) => [...text.matchAll(/<\/?([A-Za-z]+)[^>]*>/g)].map((m) => m[0].toLowerCase());
const count = (list) => list.reduce((m, x) => m.set(x, (m.get(x) || 0) + 1), new Map());
const lineBreaks = (text) => text.split("\n").length - 1;

// One problem list per language, so a failure names every fault of the file at once.
function problemsOf(code, table) {
  const out = [];
  const bad = (key, what) => out.push(`${code} ${key}: ${what}`);
  for (const k of Object.keys(table)) if (!Object.hasOwn(en, k)) bad(k, "not an English key");
  for (const [k, english] of Object.entries(en)) {
    const v = table[k];
    if (typeof v !== "string") { bad(k, "missing"); continue; }
    if (v.trim() === "") bad(k, "empty");
    if (placeholders(v).join() !== placeholders(english).join()) bad(k, `placeholders {${placeholders(v)}}`);
    // A lone brace is a broken placeholder.
    if (/[{}]/.test(v.replace(/\{[A-Za-z0-9_]+\}/g, ""))) bad(k, "stray brace");
    if (lineBreaks(v) !== lineBreaks(english)) bad(k, `${lineBreaks(v)} line breaks, English has ${lineBreaks(english)}`);
    if (k.startsWith("menu_")) {
      const letters = v.replace(/&&/g, "").match(/&(.)?/g) || [];
      if (letters.length !== 1 || letters[0].length !== 2 || /\s/.test(letters[0][1])) bad(k, "needs exactly one menu letter");
    }
    if (MARKUP_KEYS.includes(k)) {
      const mine = count(tags(v));
      const theirs = count(tags(english));
      if ([...new Set([...mine.keys(), ...theirs.keys()])].some((t) => mine.get(t) !== theirs.get(t))) {
        bad(k, `markup ${tags(v).join("")}`);
      }
    } else if (k === "opml_invalid_body") {
      if (!v.includes("<body>")) bad(k, "lost <body>");
      if (tags(v.replace("<body>", "")).length) bad(k, "markup besides <body>");
    } else if (tags(v).length) {
      bad(k, "markup outside the confirmation texts");
    }
    if (FILTER_KEYS.includes(k)) {
      const parts = qtFilters(v);
      if (JSON.stringify(parts.map((p) => p.extensions)) !== JSON.stringify(qtFilters(english).map((p) => p.extensions))) {
        bad(k, `filter extensions ${JSON.stringify(parts.map((p) => p.extensions))}`);
      }
      if (parts.some((p) => p.name === "" || /[()]/.test(p.name))) bad(k, "filter without a clean name");
    }
  }
  // Alt with a menu's letter opens that menu: the four letters of a language differ.
  const letters = ["menu_file", "menu_edit", "menu_view", "menu_help"]
    .map((k) => (String(table[k] ?? "").replace(/&&/g, "").match(/&(.)/) || [])[1])
    .filter(Boolean).map((c) => c.toLowerCase());
  if (new Set(letters).size !== letters.length) bad("menu_", `the menu letters repeat: ${letters.join(" ")}`);
  for (const k of ["status_feeds", "status_unread"]) {
    if (typeof table[k] === "string" && !/\S {2}$/.test(table[k])) bad(k, "must end in exactly two blanks");
  }
  const backup = table.dlg_export_db_default;
  // eslint-disable-next-line no-control-regex -- a file name holds no control characters
  if (typeof backup === "string" && !/^[^\\/:*?"<>|\s.][^\\/:*?"<>|\u0000-\u001f]*\.db$/u.test(backup)) {
    bad("dlg_export_db_default", `not a file name ending in .db: ${backup}`);
  }
  if (typeof table.update_not_available_os === "string" && !table.update_not_available_os.includes(SITE)) {
    bad("update_not_available_os", `lost ${SITE}`);
  }
  const allowed = new Set([...SAME_EVERYWHERE, ...(SAME_AS_ENGLISH[code] || [])]);
  for (const [k, english] of Object.entries(en)) {
    if (table[k] === english && !allowed.has(k)) bad(k, `left in English: ${JSON.stringify(english)}`);
  }
  // The list stays reviewed: an entry whose text has since been translated is removed.
  for (const k of SAME_AS_ENGLISH[code] || []) if (table[k] !== en[k]) bad(k, "listed as English but translated");
  return out;
}

test("the translation folder holds exactly the page's 16 languages", () => {
  const files = readdirSync(path.join(ui, "i18n")).filter((f) => f.endsWith(".json")).map((f) => f.slice(0, -5));
  assert.deepEqual(files.sort(), LANGUAGES.map((l) => l.code).sort());
  assert.deepEqual(Object.keys(SAME_AS_ENGLISH).sort(), [...CODES].sort());
});

test("the English table carries every convention the translations are held to", () => {
  assert.equal(problemsOf("en", en).filter((p) => !p.includes("left in English")).length, 0);
  assert.equal(SITE, "https://www.varnholt.example/");
  assert.deepEqual(qtFilters(en.opml_filter_label).map((p) => p.extensions), [["opml", "xml"], ["*"]]);
});

for (const code of CODES) {
  test(`${code}: keys, placeholders, menu letters, markup, filters and fixed texts`, () => {
    assert.deepEqual(problemsOf(code, tables[code]), []);
  });
}

// The checker itself: faults planted in a copy of a real table are each reported.
test("the checks catch the faults they are there for", () => {
  const cases = [
    ["dlg_feed_valid", (v) => v.replace("{count}", "{n}"), /placeholders/],
    ["status_refresh_done", (v) => v.replace("{new}", "{new"), /placeholders|stray brace/],
    ["menu_file", () => "Datei", /menu letter/],
    ["menu_edit", () => "&Bear&beiten", /menu letter/],
    ["menu_view", () => "A&&nsicht", /menu letter/],
    ["confirm_remove_articles", (v) => v.replace("</b>", ""), /markup/],
    ["confirm_remove_feed", (v) => `<b>${v}</b>`, /markup outside/],
    ["opml_invalid_body", (v) => v.replace("<body>", "body"), /lost <body>/],
    ["opml_filter_label", () => "OPML-Dateien (*.opml);;Alle Dateien (*)", /filter extensions/],
    ["dlg_import_db_filter", () => "Datenbankdateien (*.sqlite);;Alle Dateien (*)", /filter extensions/],
    ["dlg_export_db_filter", () => "(*.db);;Alle Dateien (*)", /clean name/],
    ["status_feeds", (v) => v.trimEnd(), /two blanks/],
    ["status_unread", (v) => `${v} `, /two blanks/],
    ["dlg_export_db_default", () => "sicherung/tidemoor.db", /file name/],
    ["dlg_export_db_default", () => "tidemoor_sicherung.sqlite", /file name/],
    ["update_not_available_os", (v) => v.replace(SITE, "unserer Website"), /lost/],
    ["err_add_feed", (v) => v.replace("\n", " "), /line breaks/],
    ["tree_trash_label", () => en.tree_trash_label, /left in English/],
    ["tree_feed_error", (v) => v.replace("{msg}", ""), /placeholders/],
    ["status_refresh_done_failed", (v) => v.replace("{failed}", "{n}"), /placeholders/],
    ["a11y_clear_search", () => en.a11y_clear_search, /left in English/],
    ["atb_filter", () => "Filtern", /listed as English but translated/],
  ];
  for (const [key, change, expected] of cases) {
    const copy = { ...tables.de, [key]: change(tables.de[key]) };
    const found = problemsOf("de", copy);
    assert.ok(found.some((p) => p.startsWith(`de ${key}:`) && expected.test(p)), `${key}: ${JSON.stringify(found)}`);
  }
  const sameLetter = problemsOf("de", { ...tables.de, menu_view: "&Datenansicht" });
  assert.ok(sameLetter.some((p) => p.startsWith("de menu_:") && /repeat/.test(p)), JSON.stringify(sameLetter));
  const missing = { ...tables.de };
  delete missing.tb_add_feed;
  assert.ok(problemsOf("de", missing).includes("de tb_add_feed: missing"));
  assert.ok(problemsOf("de", { ...tables.de, extra_key: "x" }).includes("de extra_key: not an English key"));
});

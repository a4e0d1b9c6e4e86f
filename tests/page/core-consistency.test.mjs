// The page's names agree with its tables: every icon the markup and the scripts use is drawn,
// the icon set is exactly the page's 60, every translation key they use has English text, and
// only api.js calls the bridge, with one wrapper for each command of the back end's table.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "ui");
const read = (p) => readFileSync(path.join(ui, p), "utf8");
const html = read("index.html");
const scripts = readdirSync(path.join(ui, "js"))
  .filter((f) => f.endsWith(".js") && f !== "icons-data.js")
  .map((f) => ({ file: f, text: read(path.join("js", f)) }));
const en = JSON.parse(read("i18n/en.json"));
const { ICONS } = await import(path.join(ui, "js", "icons-data.js"));
const { ICON_NAMES } = await import(path.join(ui, "..", "tools", "icon-names.mjs"));


const all = (re, text) => [...text.matchAll(re)].map((m) => m[1]);

test("the icon table holds exactly the page's 60 drawings", () => {
  assert.equal(ICON_NAMES.length, 60);
  assert.equal(new Set(ICON_NAMES).size, 60);
  assert.deepEqual(Object.keys(ICONS).sort(), [...ICON_NAMES].sort());
  for (const [name, body] of Object.entries(ICONS)) {
    assert.match(body, /^<(path|circle|line|rect|polyline|polygon|ellipse)\b/, name);
    assert.doesNotMatch(body, /<svg|<script|on\w+=/i, name);
  }
});

test("every icon named by the markup and the scripts exists", () => {
  const used = new Map();
  const note = (name, where) => used.set(name, [...(used.get(name) || []), where]);
  for (const n of all(/data-icon="([^"]+)"/g, html)) note(n, "index.html");
  const patterns = [
    /\bicon\(\s*"([^"]+)"/g, // icon("x", ...)
    /\bsvgInline\(\s*"([^"]+)"/g,
    /\bsetIcon\([^,]+,\s*"([^"]+)"\)/g,
    /\bicon:\s*"([^"]+)"/g, // menu entries {icon: "x"}
    /data-icon="([^"$]+)"/g, // markup built by the scripts
    /\bICONS\.([a-z]+)\b/g,
  ];
  for (const { file, text } of scripts) for (const re of patterns) for (const n of all(re, text)) note(n, file);
  // Names chosen by condition: `cond ? "a" : "b"` passed to setIcon or icon.
  for (const { file, text } of scripts) {
    for (const expr of all(/\b(?:setIcon\([^,]+,|icon\()\s*([^)]*\?[^)]*)\)/g, text)) {
      for (const n of all(/"([a-z0-9-]+)"/g, expr)) note(n, file);
    }
  }
  assert.ok(used.size > 40, "the scan found the page's icons");
  const missing = [...used].filter(([n]) => !Object.hasOwn(ICONS, n)).map(([n, w]) => `${n} (${w.join(", ")})`);
  assert.deepEqual(missing, []);
});

// Texts of the same shape that are not translation keys: settings keys and command names.
const NOT_KEYS = new Set([
  "article_view_dark", "article_image_style", "confirm_delete_article", "update_feed",
]);
const FAMILY = "(?:dlg|ctx|atb|status|action|confirm|opml|tb|update|stats|article|err|color|msg|menu|col|warn|webview|tree|filter|art|title|a11y)";

test("every translation key of the markup and the scripts has English text", () => {
  const used = new Map();
  const note = (k, where) => used.set(k, [...(used.get(k) || []), where]);
  for (const attr of ["data-i18n", "data-i18n-title", "data-i18n-placeholder", "data-i18n-compact", "data-i18n-label", "data-i18n-menu"]) {
    for (const k of all(new RegExp(`${attr}="([^"]+)"`, "g"), html)) note(k, `index.html ${attr}`);
  }
  for (const { file, text } of scripts) {
    for (const k of all(/\btr\(\s*"([^"]+)"/g, text)) note(k, file);
    // Keys kept in tables and passed to tr later (labels of colours, filters, buttons...).
    for (const k of all(new RegExp(`"(${FAMILY}_[a-z0-9_]+)"`, "g"), text)) if (!NOT_KEYS.has(k)) note(k, file);
  }
  assert.ok(used.size > 100, "the scan found the page's keys");
  const missing = [...used].filter(([k]) => !Object.hasOwn(en, k)).map(([k, w]) => `${k} (${[...new Set(w)].join(", ")})`);
  assert.deepEqual(missing, []);
});

// Keys added to the page's 310 for the keyboard and assistive technology: a failed feed, the
// failures of a run, an emptied trash, and the names of controls without visible text.
const ADDED_KEYS = [
  "status_refresh_done_failed", "status_refresh_cancelled_failed", "status_trash_emptied", "tree_feed_error",
  "a11y_tree", "a11y_articles", "a11y_check_all", "a11y_clear_search", "a11y_spin_up", "a11y_spin_down",
];

test("the English table is complete and keeps the text conventions", () => {
  assert.equal(Object.keys(en).length, 310 + ADDED_KEYS.length);
  for (const k of ADDED_KEYS) assert.ok(Object.hasOwn(en, k), k);
  for (const [k, v] of Object.entries(en)) {
    assert.equal(typeof v, "string", k);
    assert.notEqual(v.trim(), "", `${k} is empty`);
    // Placeholders are names of letters, digits and underscores in braces.
    for (const p of all(/\{([^}]*)\}/g, v)) assert.match(p, /^[A-Za-z0-9_]+$/, `${k}: {${p}}`);
  }
  for (const k of ["menu_file", "menu_edit", "menu_view", "menu_help"]) assert.match(en[k], /&[^&]/, k);
  // Only three confirmation texts carry markup.
  const marked = Object.keys(en).filter((k) => /<(b|br)>/.test(en[k])).sort();
  assert.deepEqual(marked, ["confirm_remove_article_special", "confirm_remove_articles", "confirm_remove_articles_special"]);
});

test("the page reaches the back end only through api.js, with one wrapper for every command", () => {
  const bridged = scripts.filter(({ file, text }) => file !== "api.js" && /\btidemoorHost\b|\binvoke\(/.test(text));
  assert.deepEqual(bridged.map((s) => s.file), []);
  const table = readFileSync(path.join(ui, "..", "src", "lib", "dispatch.cpp"), "utf8");
  const commands = all(/^\s*\{"([a-z_]+)",/gm, table).sort();
  assert.ok(commands.length > 0, "the scan found the rows of the command table in src/lib/dispatch.cpp");
  const wrapped = all(/\binvoke\("([a-z_]+)"/g, read("js/api.js")).sort();
  assert.deepEqual(wrapped, commands);
});

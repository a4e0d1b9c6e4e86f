// The window's chrome: the menubar, the toolbars and their drop-downs, the status bar counters,
// the splitters and the layout kept in the settings.
import { api } from "./api.js";
import { tr, accessLetter } from "./strings.js";
import { icon } from "./icons.js";
import { showMenu, closeMenus, isMenuOpen } from "./menu.js";
import { focusWork } from "./focus.js";
import * as dialogs from "./dialogs.js";
import {
  $, APP_NAME, WEBSITE_URL, onToolbarRefresh, openInBrowser, openSettings, provide, readSetting,
  refreshAll, refreshSelectedFeed, showError, state,
} from "./core.js";
import { addCategory, addFeed, removeSelectedFeed } from "./tree.js";
import { applyFilter, highlightItems, targetIds } from "./list.js";
import {
  copyLink, deleteArticles, markArticlesAs, markSelectedFeedRead, openCurrentInBrowser, quitApp,
  restoreCurrentFromTrash, restoreRemoved, searchSimilar, setArticlesHighlight, togglePinned,
} from "./actions.js";
import { exportDb, exportOpml, importDb, importOpml } from "./exchange.js";

provide({ fitToolbar, fitToolbars, updateStatusbar, updateToolbarState });

let openMenubarName = null;

function menubarItems(name) {
  switch (name) {
    case "file":
      return [
        { label: tr("action_import_opml"), icon: "file-input", action: () => importOpml() },
        { label: tr("action_export_opml"), icon: "file-output", action: () => exportOpml(null) },
        "-",
        { label: tr("action_import_db"), icon: "database", action: () => importDb() },
        { label: tr("action_export_db"), icon: "database-backup", action: () => exportDb() },
        "-",
        { label: tr("action_quit"), icon: "log-out", shortcut: "Ctrl+Q", action: () => quitApp() },
      ];
    case "edit":
      return [
        { label: tr("action_add_category"), icon: "folder-plus", action: () => addCategory() },
        { label: tr("action_add_feed"), icon: "plus", action: () => addFeed() },
        "-",
        {
          label: tr("action_refresh_all"), icon: "refresh-cw", shortcut: "F5",
          disabled: state.refreshing, action: () => refreshAll(),
        },
        { label: tr("action_refresh_feed"), icon: "rotate-cw", shortcut: "Ctrl+F5", action: () => refreshSelectedFeed() },
        "-",
        { label: tr("action_remove_feed"), icon: "x", action: () => removeSelectedFeed() },
        "-",
        { label: tr("action_mark_all_read"), icon: "check-check", action: () => markSelectedFeedRead() },
        "-",
        { label: tr("action_settings"), icon: "settings", action: () => openSettings() },
      ];
    case "view":
      return [
        {
          label: tr("action_stats"), icon: "chart-column",
          action: () => Promise.resolve().then(() => dialogs.statsDialog({ trash: state.trashEnabled })).catch(showError),
        },
      ];
    case "help":
      return [
        { label: tr("action_website"), icon: "globe", action: () => openInBrowser(WEBSITE_URL) },
        { label: tr("action_donate"), icon: "heart", action: () => openInBrowser(new URL("/support/", WEBSITE_URL).href) },
        "-",
        {
          label: tr("action_about", { app_name: APP_NAME }), icon: "info",
          action: () => dialogs.aboutDialog(APP_NAME, openInBrowser),
        },
      ];
    default:
      return [];
  }
}

const menubarButtons = () => [...document.querySelectorAll("#menubar .mb-item")];

function markOpen(item) {
  for (const it of menubarButtons()) {
    it.classList.toggle("open", it === item);
    it.setAttribute("aria-expanded", String(it === item));
  }
}

// `keyboard`: opened from the keys, so the menu starts on its first entry, and Left and Right
// go on to the neighbouring menus.
function openMenubarMenu(item, keyboard = false) {
  const name = item.dataset.menu;
  // Close the previous menu first, so that its late callback finds another name.
  closeMenus();
  markOpen(item);
  openMenubarName = name;
  const r = item.getBoundingClientRect();
  showMenu(menubarItems(name), r.left, r.bottom + 1, {
    activateFirst: keyboard,
    onSide: (direction) => {
      const all = menubarButtons();
      openMenubarMenu(all[(all.indexOf(item) + direction + all.length) % all.length], true);
    },
    onClose: () => {
      if (openMenubarName !== name) return;
      markOpen(null);
      openMenubarName = null;
    },
  });
}

function menubarOpen() {
  return openMenubarName !== null && isMenuOpen();
}

// The menubar from the keys: F10, and Alt pressed and released alone, open the first menu (or
// close the open one); Alt with a title's access letter opens that menu, and the letters are
// underlined while Alt is held. Nothing happens while a dialog is open.
let altAlone = false;

function showAccessLetters(on) {
  document.documentElement.classList.toggle("alt-keys", on);
}

function menuForLetter(e) {
  const key = (e.key || "").toLowerCase();
  if (key.length !== 1) return null;
  return menubarButtons().find((it) => accessLetter(it.dataset.i18nMenu) === key) || null;
}

// Keys of the page and of the preview (a press of Alt alone counts in the page only: the
// preview does not pass on its release).
export function menubarKeys(e) {
  if (e.key === "Alt") {
    if (e.view && e.view !== window) return;
    if (!e.repeat) altAlone = !e.ctrlKey && !e.shiftKey && !e.metaKey;
    showAccessLetters(!dialogs.isModalOpen());
    return;
  }
  altAlone = false;
  if (dialogs.isModalOpen()) return;
  if (e.key === "F10" && !e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey) {
    e.preventDefault();
    if (menubarOpen()) closeMenus();
    else openMenubarMenu(menubarButtons()[0], true);
    return;
  }
  if (e.altKey && !e.ctrlKey && !e.metaKey) {
    const item = menuForLetter(e);
    if (!item) return;
    e.preventDefault();
    openMenubarMenu(item, true);
  }
}

function onMenubarKeyUp(e) {
  if (e.key !== "Alt") return;
  showAccessLetters(false);
  const alone = altAlone;
  altAlone = false;
  if (!alone || dialogs.isModalOpen()) return;
  e.preventDefault();
  if (menubarOpen()) closeMenus();
  else openMenubarMenu(menubarButtons()[0], true);
}

// A menubar title that has the focus (the menubar is one stop of Tab): Left and Right move
// along the titles, Enter, Space and Down open the menu.
function onTitleKey(e) {
  if (e.ctrlKey || e.altKey || e.metaKey || dialogs.isModalOpen()) return;
  const item = e.currentTarget;
  const all = menubarButtons();
  if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
    e.preventDefault();
    const next = all[(all.indexOf(item) + (e.key === "ArrowRight" ? 1 : -1) + all.length) % all.length];
    for (const it of all) it.tabIndex = it === next ? 0 : -1;
    next.focus();
  } else if (e.key === "Enter" || e.key === " " || e.key === "ArrowDown") {
    e.preventDefault();
    openMenubarMenu(item, true);
  }
}

export function initMenubar() {
  for (const item of menubarButtons()) {
    item.addEventListener("mousedown", (e) => {
      e.stopPropagation();
      e.preventDefault();
      if (e.button !== 0) return;
      if (openMenubarName === item.dataset.menu && isMenuOpen()) closeMenus();
      else openMenubarMenu(item);
    });
    item.addEventListener("mouseenter", () => {
      if (openMenubarName !== null && openMenubarName !== item.dataset.menu && isMenuOpen()) openMenubarMenu(item);
    });
    item.addEventListener("keydown", onTitleKey);
  }
  document.addEventListener("keyup", onMenubarKeyUp);
  document.addEventListener("mousedown", () => { altAlone = false; }, true);
  window.addEventListener("blur", () => {
    altAlone = false;
    showAccessLetters(false);
  });
}

export function initToolbar() {
  $("tb-add-category").addEventListener("click", () => addCategory());
  $("tb-add-feed").addEventListener("click", () => addFeed());
  $("tb-refresh-all").addEventListener("click", () => onToolbarRefresh());
  $("tb-remove-feed").addEventListener("click", () => removeSelectedFeed());
  returnFocusAfterButtons($("tree-toolbar"));
}

// After a toolbar button has done its work the focus goes back to the tree or the list; a
// dialog the button opened gives it back there when it closes.
// Each button's own listener runs first (it may redraw the button's icon, so the click's target
// is no guide).
function returnFocusAfterButtons(toolbar) {
  for (const btn of toolbar.querySelectorAll(".tb-btn:not(.menu-btn)")) {
    btn.addEventListener("click", () => {
      if (!dialogs.isModalOpen()) focusWork();
    });
  }
}

function dropdownItems(name) {
  switch (name) {
    case "mark":
      return [
        { label: tr("atb_mark_read"), icon: "mail-open", action: () => markArticlesAs(true) },
        { label: tr("atb_mark_unread"), icon: "mail", action: () => markArticlesAs(false) },
      ];
    case "highlight":
      return highlightItems((color) => setArticlesHighlight(color), "atb_remove_highlight");
    case "filter": {
      const colours = highlightItems((color) => applyFilter("highlighted", color), "atb_filter_all_highlighted")
        .filter((it) => it !== "-" && it.dot);
      return [
        { label: tr("atb_filter_pinned"), icon: "pin", action: () => applyFilter("pinned") },
        { label: tr("atb_filter_read"), icon: "mail-open", action: () => applyFilter("read") },
        { label: tr("atb_filter_unread"), icon: "mail", action: () => applyFilter("unread") },
        {
          label: tr("atb_filter_highlighted"), icon: "highlighter",
          submenu: [
            ...colours,
            "-",
            { label: tr("atb_filter_all_highlighted"), icon: "layers", action: () => applyFilter("highlighted", "") },
          ],
        },
        "-",
        { label: tr("atb_remove_filters"), icon: "funnel-x", action: () => applyFilter("") },
      ];
    }
    default:
      return [];
  }
}

// `keyboard`: opened from the keys, so the menu starts on its first entry.
function openDropdown(btn, keyboard = false) {
  const r = btn.getBoundingClientRect();
  const items = dropdownItems(btn.dataset.dropdown);
  closeMenus();
  btn.classList.add("open");
  btn.setAttribute("aria-expanded", "true");
  showMenu(items, r.left, r.bottom + 1, {
    activateFirst: keyboard,
    onClose: () => {
      btn.classList.remove("open");
      btn.setAttribute("aria-expanded", "false");
    },
  });
}

export function initArticleToolbar() {
  for (const btn of document.querySelectorAll(".toolbar .menu-btn")) {
    btn.insertAdjacentHTML("beforeend", icon("chevron-down", "chev"));
    btn.setAttribute("aria-haspopup", "menu");
    btn.setAttribute("aria-expanded", "false");
    btn.addEventListener("mousedown", (e) => {
      if (e.button !== 0 || btn.disabled) return;
      e.stopPropagation();
      e.preventDefault();
      if (btn.classList.contains("open")) {
        closeMenus();
        return;
      }
      openDropdown(btn);
    });
    // Enter, Space and Down open a focused drop-down.
    btn.addEventListener("keydown", (e) => {
      if (!["Enter", " ", "ArrowDown"].includes(e.key) || e.ctrlKey || e.altKey || e.metaKey) return;
      e.preventDefault();
      if (!btn.disabled && !dialogs.isModalOpen()) openDropdown(btn, true);
    });
  }
  returnFocusAfterButtons($("list-toolbar"));
  returnFocusAfterButtons($("article-toolbar"));
  // The light/dark switch answers Space and Enter as a switch does.
  $("theme-switch").addEventListener("keydown", (e) => {
    if ((e.key !== " " && e.key !== "Enter") || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    if (!e.repeat) e.currentTarget.click();
  });
  $("atb-pin").addEventListener("click", () => togglePinned());
  $("atb-restore").addEventListener("click", () => restoreRemoved());
  $("atb-open").addEventListener("click", () => openCurrentInBrowser());
  $("atb-copy").addEventListener("click", () => copyLink());
  $("atb-similar").addEventListener("click", () => searchSimilar());
  $("atb-restore-article").addEventListener("click", () => restoreCurrentFromTrash());
  $("atb-delete").addEventListener("click", () => deleteArticles());

  // Nothing is open or targeted yet: start from the computed states, not the markup's.
  updateToolbarState();
  const watched = new ResizeObserver(() => fitToolbars());
  for (const id of ["tree-panel", "articles-pane", "bottom-pane"]) watched.observe($(id));
}

const buttonText = (btn) => btn.textContent.replace(/\s+/g, " ").trim();

function fitToolbar(tb) {
  if (!tb) return;
  tb.classList.remove("compact");
  const compact = tb.scrollWidth > tb.clientWidth + 1;
  tb.classList.toggle("compact", compact);
  for (const btn of tb.querySelectorAll(".tb-btn")) {
    let tip;
    if (compact) {
      tip = btn.dataset.i18nCompact ? tr(btn.dataset.i18nCompact).replace(/(…|\.\.\.)$/, "") : buttonText(btn);
    } else if (btn.dataset.tip) {
      tip = btn.dataset.tip;
    } else if (!state.refreshing && btn.dataset.i18nTitle) {
      tip = tr(btn.dataset.i18nTitle);
    } else {
      tip = buttonText(btn);
    }
    btn.title = tip;
  }
}

export function fitToolbars() {
  for (const id of ["tree-toolbar", "list-toolbar", "article-toolbar"]) fitToolbar($(id));
}

function shownRow() {
  const id = state.currentId;
  if (id === null || !state.viewIndex.has(id)) return null;
  return state.articleMap.get(id) || null;
}

export function updateToolbarState() {
  const row = shownRow();
  const open = row !== null;
  $("atb-open").disabled = !open;
  $("atb-copy").disabled = !open;
  $("atb-similar").disabled = !(open && String(row.title ?? "").trim() !== "");

  const restore = $("atb-restore");
  restore.disabled = state.removedCount === 0;
  restore.dataset.tip = state.removedCount > 0
    ? tr("atb_restore_tip", { count: state.removedCount })
    : tr("atb_restore_none");
  if (!$("list-toolbar").classList.contains("compact")) restore.title = restore.dataset.tip;

  const restoreArticle = $("atb-restore-article");
  const trashRow = open && state.currentId < 0;
  if (restoreArticle.hidden === trashRow) {
    restoreArticle.hidden = !trashRow;
    fitToolbar($("article-toolbar"));
  }

  const targets = targetIds();
  for (const id of ["atb-mark", "atb-pin", "atb-highlight", "atb-delete"]) $(id).disabled = targets.length === 0;
  const allPinned = targets.length > 0 && targets.every((id) => (state.articleMap.get(id) || {}).isPinned);
  $("atb-pin").classList.toggle("checked", allPinned);
}

export function updateStatusbar() {
  $("status-feeds").textContent = tr("status_feeds", { count: state.feeds.length });
  const unread = state.feeds.reduce((s, f) => s + (Number(f.unreadCount) || 0), 0);
  $("status-unread").textContent = unread > 0 ? tr("status_unread", { count: unread }) : "";
}

const TREE_MIN = 200;
const TREE_MAX = 350;
const LIST_MIN = 120;

// The tallest list pane that leaves the preview 200 pixels below the article toolbar.
function listMax() {
  return $("right").getBoundingClientRect().height - $("article-toolbar").getBoundingClientRect().height - 201;
}

function dragSplitter(splitter, bodyClass, onMove) {
  splitter.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    closeMenus();
    const move = onMove(e);
    document.body.classList.add(bodyClass);
    const onMouseMove = (ev) => move(ev);
    const onUp = (ev) => {
      if (ev.button !== 0) return;
      document.removeEventListener("mousemove", onMouseMove, true);
      document.removeEventListener("mouseup", onUp, true);
      document.body.classList.remove(bodyClass);
      saveLayout();
    };
    document.addEventListener("mousemove", onMouseMove, true);
    document.addEventListener("mouseup", onUp, true);
  });
}

export function initSplitters() {
  const tree = $("tree-panel");
  const pane = $("articles-pane");
  dragSplitter($("split-h"), "resizing-h", (start) => {
    const x0 = start.clientX;
    const w0 = tree.getBoundingClientRect().width;
    return (e) => {
      tree.style.width = `${Math.min(TREE_MAX, Math.max(TREE_MIN, w0 + e.clientX - x0))}px`;
    };
  });
  dragSplitter($("split-v"), "resizing-v", (start) => {
    const y0 = start.clientY;
    const h0 = pane.getBoundingClientRect().height;
    return (e) => {
      const h = Math.max(LIST_MIN, Math.min(listMax(), h0 + e.clientY - y0));
      pane.style.height = `${h}px`;
    };
  });
}

function columnWidths() {
  return [...document.querySelectorAll("#article-table col")].slice(0, 3)
    .map((c) => Math.round(parseFloat(c.style.width)) || 0);
}

export async function saveLayout() {
  const writes = [
    ["layout_tree_width", String(Math.round($("tree-panel").getBoundingClientRect().width))],
    ["layout_list_height", String(Math.round($("articles-pane").getBoundingClientRect().height))],
    ["layout_col_widths", JSON.stringify(columnWidths())],
  ];
  await Promise.all(writes.map(([k, v]) => api.setSetting(k, v).catch(showError)));
}

export async function restoreLayout() {
  const [tree, list, cols] = await Promise.all([
    readSetting("layout_tree_width", ""),
    readSetting("layout_list_height", ""),
    readSetting("layout_col_widths", ""),
  ]);
  const w = parseInt(tree, 10);
  if (w >= TREE_MIN && w <= TREE_MAX) $("tree-panel").style.width = `${w}px`;
  const h = parseInt(list, 10);
  if (h >= LIST_MIN) $("articles-pane").style.height = `${Math.max(LIST_MIN, Math.min(h, listMax()))}px`;
  let widths = null;
  try {
    widths = JSON.parse(cols);
  } catch {
    widths = null;
  }
  if (Array.isArray(widths)) {
    const colEls = document.querySelectorAll("#article-table col");
    widths.slice(0, 3).forEach((v, i) => {
      const n = Number(v);
      if (colEls[i] && Number.isFinite(n) && n > 20) colEls[i].style.width = `${Math.round(n)}px`;
    });
  }
}

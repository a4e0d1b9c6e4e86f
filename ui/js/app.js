// The main script of the window: shared state, start-up, refresh runs, and every panel.
// Each section below has one owner; functions are shared by name within the module.
import { api, listen, qtFilters } from "./api.js";
import { tr, applyStrings, setLanguage, currentLanguage, escapeHtml } from "./strings.js";
import { icon, applyIcons, setIcon, ICONS } from "./icons.js";
import { showMenu, closeMenus, isMenuOpen } from "./menu.js";
import * as dialogs from "./dialogs.js";
import * as viewer from "./viewer.js";

export { api, listen, qtFilters, tr, escapeHtml, icon, applyIcons, setIcon, ICONS };
export { showMenu, closeMenus, isMenuOpen };

const $ = (id) => document.getElementById(id);

// ==== Core ====================================================================================

export const APP_NAME = "Tidemoor";
// The maker's site; the donation page lives under /support/.
export const WEBSITE_URL = "https://www.varnholt.example/";
export const appInfo = { version: "", portable: false };
const CACHE_MAX = 80;

export const state = {
  feedFilter: "",
  categories: [],
  feeds: [],
  articles: [],
  articleMap: new Map(),
  view: [],
  viewIndex: new Map(),
  filter: { type: "", color: "" },
  searchQuery: "",
  feedTitles: new Map(),
  allExpanded: true,
  treeSelection: null,
  feedIcons: {},
  trashEnabled: false,
  trashCounts: new Map(),
  trashExpanded: true,
  selectedRows: new Set(),
  checkedRows: new Set(),
  currentId: null,
  anchorId: null,
  sortCol: 1,
  sortAsc: false,
  darkView: false,
  searchEngine: "google",
  imageStyle: "responsive",
  blockRemoteImages: false,
  removedCount: 0,
  refreshing: false,
  cancelling: false,
  lastRefreshTime: null,
};

const progress = { running: new Map(), done: 0, n: 0 };
let treeReloadTimer = null;
let refreshTimer = null;
let lastCheckTimer = null;
const articleCache = new Map();

// Settings reads that fall back to the reader's default on any failure.
export async function readSetting(key, def) {
  try {
    const v = await api.getSetting(key, def);
    return typeof v === "string" ? v : def;
  } catch (e) {
    return def;
  }
}

export function setStatus(text) {
  const el = $("status-label");
  el.textContent = text;
  el.removeAttribute("title");
}

export function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string" && error.message !== "") return error.message;
  return String(error);
}

export function showError(error) {
  const msg = errorText(error);
  console.error(msg);
  const el = $("status-label");
  el.textContent = tr("status_error", { msg });
  el.title = msg;
}

export async function copyText(text) {
  if (!text) return;
  try {
    await navigator.clipboard.writeText(text);
  } catch (e) {
    const area = document.createElement("textarea");
    area.value = text;
    area.style.position = "fixed";
    area.style.left = "-9999px";
    area.style.top = "0";
    document.body.appendChild(area);
    area.select();
    try {
      document.execCommand("copy");
    } finally {
      area.remove();
    }
  }
}

export function updateWindowTitle() {
  if (!appInfo.version) return;
  let title = `${APP_NAME} ${appInfo.version}`;
  if (appInfo.portable) title += ` [${tr("title_portable_mode")}]`;
  document.title = title;
  api.setWindowTitle(title).catch(() => {});
}

// ---- refresh runs

export async function startRefresh(scope, id = null) {
  if (state.refreshing) return;
  setBusy(true);
  try {
    const started = await api.refreshFeeds(scope, id);
    if (started === false) setBusy(false);
  } catch (e) {
    setBusy(false);
    showError(e);
  }
}

export function refreshAll() {
  if (state.feeds.length === 0) return Promise.resolve();
  return startRefresh("all");
}

export function refreshSelectedFeed() {
  const sel = state.treeSelection;
  if (!sel || sel.type !== "feed") {
    return dialogs.warnBox(tr("warn_no_feed_selected"), tr("warn_no_feed_selected_msg"));
  }
  return startRefresh("feed", sel.id);
}

export function onToolbarRefresh() {
  if (!state.refreshing) return refreshAll();
  if (state.cancelling) return Promise.resolve();
  state.cancelling = true;
  renderRefreshButton();
  setStatus(tr("status_cancelling"));
  return api.cancelRefresh().catch(showError);
}

export function setBusy(busy) {
  state.refreshing = busy;
  if (!busy) state.cancelling = false;
  renderRefreshButton();
  if (busy) setStatus(tr("status_refreshing"));
}

export function renderRefreshButton() {
  const btn = $("tb-refresh-all");
  setIcon(btn, state.refreshing ? "circle-stop" : "refresh-cw");
  const key = state.cancelling ? "tb_cancelling" : state.refreshing ? "tb_cancel_refresh" : "tb_refresh_all";
  btn.dataset.i18n = key;
  const textNode = [...btn.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.data.trim() !== "");
  if (textNode) textNode.data = tr(key);
  else btn.appendChild(document.createTextNode(tr(key)));
  btn.disabled = state.cancelling;
  fitToolbar($("tree-toolbar"));
}

function showProgress() {
  if (state.cancelling || progress.running.size === 0) return;
  const i = Math.min(progress.n, progress.done + 1);
  const title = progress.running.values().next().value;
  setStatus(tr("status_refresh_progress", { i, n: progress.n, title }));
}

function onRefreshProgress(p) {
  if (!p) return;
  if (p.i === 1) {
    progress.running.clear();
    progress.done = 0;
  }
  progress.n = p.n;
  progress.running.set(p.feedId, p.title);
  showProgress();
}

function onRefreshFeedDone(p) {
  if (!p) return;
  cacheDrop({ feedId: p.feedId });
  progress.running.delete(p.feedId);
  progress.done += 1;
  showProgress();
  scheduleTreeReload();
  const sel = state.treeSelection;
  if (sel && sel.type === "feed" && sel.id === p.feedId) loadArticlesForSelection(true);
}

function onFeedIcon(p) {
  if (!p || !safeIcon(p.icon)) return;
  state.feedIcons[p.feedId] = p.icon;
  renderTree();
}

async function onRefreshDone(p) {
  setBusy(false);
  state.lastRefreshTime = Date.now();
  updateLastCheck();
  const totals = { new: p ? p.totalNew : 0, n: p ? p.checked : 0 };
  setStatus(tr(p && p.cancelled === true ? "status_refresh_cancelled" : "status_refresh_done", totals));
  try {
    await loadTree();
  } catch (e) {
    showError(e);
  }
  if (state.treeSelection) loadArticlesForSelection(true);
}

export function scheduleTreeReload() {
  if (treeReloadTimer !== null) return;
  treeReloadTimer = setTimeout(() => {
    treeReloadTimer = null;
    refreshTree();
  }, 300);
}

// The period in minutes: the larger of 5 and the stored value; not a number or 0 stands for 60.
export function refreshPeriodMinutes(value) {
  const text = String(value ?? "").trim();
  let n = /^[+-]?\d+$/.test(text) ? parseInt(text, 10) : NaN;
  if (Number.isNaN(n) || n === 0) n = 60;
  return Math.max(5, n);
}

export async function rescheduleTimer() {
  if (refreshTimer !== null) clearInterval(refreshTimer);
  refreshTimer = null;
  const value = await readSetting("refresh_interval_minutes", "60");
  if (refreshTimer !== null) clearInterval(refreshTimer);
  refreshTimer = setInterval(() => refreshAll(), refreshPeriodMinutes(value) * 60000);
}

// The last-check text for `minutes` whole minutes since the end of the last run.
export function lastCheckText(minutes) {
  if (minutes < 1) return tr("status_last_check_now");
  if (minutes === 1) return tr("status_last_check_min");
  if (minutes < 60) return tr("status_last_check_mins", { n: minutes });
  return tr("status_last_check_hour", { n: Math.floor(minutes / 60) });
}

export function updateLastCheck() {
  const el = $("status-last-check");
  if (state.lastRefreshTime === null) {
    el.textContent = "";
    return;
  }
  const minutes = Math.floor((Date.now() - state.lastRefreshTime) / 60000);
  el.textContent = `  ${lastCheckText(minutes)}  `;
}

export async function checkUpdatesOnStartup() {
  try {
    if ((await readSetting("check_updates_on_startup", "1")) !== "1" || !appInfo.version) return;
    const info = await api.checkUpdate();
    if (info && dialogs.isNewerVersion && dialogs.isNewerVersion(info.version, appInfo.version)) {
      await dialogs.askUpdateNow(info, appInfo.version, openInBrowser);
    }
  } catch (e) {
    // Silent: no network or no answer is not worth a message at start-up.
  }
}

// ---- settings follow-up and re-translation

export async function openSettings() {
  let saved;
  try {
    saved = await dialogs.settingsDialog();
  } catch (e) {
    showError(e);
    return;
  }
  if (!saved) return;
  rescheduleTimer();
  await loadArticleSettings();
  const trashBefore = state.trashEnabled;
  await loadTrashSetting();
  if (state.trashEnabled !== trashBefore) {
    try {
      await loadTree();
    } catch (e) {
      showError(e);
    }
    if (!state.treeSelection) loadArticlesForSelection();
  }
  const stored = await readSetting("language", "");
  const wanted = stored || currentLanguage();
  if (wanted !== currentLanguage()) {
    await setLanguage(stored);
    await retranslate();
  }
}

export async function retranslate() {
  applyStrings();
  updateWindowTitle();
  renderRefreshButton();
  updateFilterButton();
  renderTree();
  renderRows(true);
  updateStatusbar();
  updateLastCheck();
  updateSimilarTip();
  fitToolbars();
  if (!state.refreshing) setStatus(tr("status_ready"));
  const id = state.currentId;
  if (id === null) {
    showArticle(null);
    return;
  }
  if (articleCache.has(id)) {
    showArticle(articleCache.get(id));
    return;
  }
  try {
    const article = await fetchArticle(id);
    if (state.currentId === id) showArticle(article);
  } catch (e) {
    showError(e);
  }
}

// ---- article cache

export function cacheGet(id) {
  return articleCache.get(id);
}

export function cachePut(article) {
  if (!article) return;
  articleCache.delete(article.id);
  articleCache.set(article.id, article);
  while (articleCache.size > CACHE_MAX) articleCache.delete(articleCache.keys().next().value);
}

export async function fetchArticle(id) {
  const article = await api.getArticle(id);
  if (article) cachePut(article);
  return article;
}

export function cacheDrop({ feedId = null, ids = null, all = false } = {}) {
  if (all) {
    articleCache.clear();
    return;
  }
  const drop = new Set(ids || []);
  for (const [id, a] of articleCache) {
    if ((feedId !== null && a.feedId === feedId) || drop.has(id)) articleCache.delete(id);
  }
}

export async function prefetchAround(id) {
  const i = state.viewIndex.get(id);
  if (i === undefined) return;
  for (const pos of [i + 1, i + 2, i - 1]) {
    const row = state.view[pos];
    if (!row || articleCache.has(row.id)) continue;
    try {
      const article = await fetchArticle(row.id);
      if (article && !state.blockRemoteImages && viewer.firstImages) {
        for (const src of viewer.firstImages(article.content || "", 2)) {
          const img = new Image();
          img.src = src;
        }
      }
    } catch (e) {
      // Prefetching is a convenience; the article is fetched again when opened.
    }
  }
}

// ---- start-up

function installRefreshEvents() {
  listen("refresh-progress", onRefreshProgress);
  listen("refresh-feed-done", onRefreshFeedDone);
  listen("feed-icon", onFeedIcon);
  listen("refresh-done", onRefreshDone);
}

export async function init() {
  await setLanguage(await readSetting("language", ""));
  applyStrings();
  document.documentElement.classList.remove("loading");
  applyIcons();
  document.title = APP_NAME;

  initGlobal();
  initMenubar();
  initToolbar();
  initTree();
  initList();
  initArticleToolbar();
  initViewer();
  initSplitters();
  installRefreshEvents();
  lastCheckTimer = setInterval(updateLastCheck, 30000);

  showArticle(null);

  try {
    const info = await api.startupInfo();
    try {
      appInfo.version = String((await api.appVersion()) ?? "");
    } catch (e) {
      appInfo.version = "";
    }
    appInfo.portable = Boolean(info && info.portable);
    updateWindowTitle();
    if (info && info.dbError !== null && info.dbError !== undefined) {
      showError(tr("status_db_unavailable", { msg: errorText(info.dbError) }));
      return;
    }
    await restoreLayout();
    if ((await api.getSetting("article_view_dark", "0")) === "1") setDarkView(true, false);
    await loadArticleSettings();
    await loadTrashSetting();
    try {
      const icons = await api.feedIcons();
      state.feedIcons = icons && typeof icons === "object" ? icons : {};
    } catch (e) {
      state.feedIcons = {};
    }
    await loadTree();
    renderRows(true);
    await rescheduleTimer();
    if ((await readSetting("auto_refresh_on_startup", "1")) === "1") refreshAll();
  } catch (e) {
    showError(e);
    return;
  }
  checkUpdatesOnStartup();
}

// ==== End of Core =============================================================================

// ==== Library tree ============================================================================
// Placeholders until the tree lands; they keep start-up and the refresh flow running.

export function initTree() {}
export async function loadTree() {
  const data = await api.loadTree();
  state.categories = (data && data.categories) || [];
  state.feeds = (data && data.feeds) || [];
  updateStatusbar();
}
export function renderTree() {}
export async function refreshTree() {
  try {
    await loadTree();
  } catch (e) {
    showError(e);
  }
}
export async function refreshTreeAndArticles() {
  await refreshTree();
  loadArticlesForSelection();
}
export async function loadTrashSetting() {}
export function safeIcon(address) {
  return typeof address === "string" && address.startsWith("data:image/") ? address : "";
}
export function addCategory() {}
export function addFeed() {}
export function removeSelectedFeed() {}

// ==== End of Library tree =====================================================================

// ==== Article list ============================================================================

export function initList() {}
export function loadArticlesForSelection() {}
export function renderTable() {}
export function renderRows() {}
export function updateFilterButton() {}
export function targetIds() {
  return [];
}
export function applyFilter() {}
export function highlightItems() {
  return [];
}

// ==== End of Article list =====================================================================

// ==== Article actions and keys ================================================================

export function initGlobal() {
  document.addEventListener("keydown", (e) => {
    if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "q") {
      e.preventDefault();
      quitApp();
    }
  });
}
export function quitApp() {
  return api.quit().catch(showError);
}
export function openInBrowser(url) {
  if (!url) return Promise.resolve();
  return api.openUrl(url).catch(showError);
}
export function markArticlesAs() {}
export function setArticlesPinned() {}
export function setArticlesHighlight() {}
export function deleteArticles() {}
export function restoreRemoved() {}
export function restoreCurrentFromTrash() {}
export function markSelectedFeedRead() {}
export function openCurrentInBrowser() {}
export function copyLink() {}
export function searchSimilar() {}
export function updateSimilarTip() {}

// ==== End of Article actions and keys =========================================================

// ==== Viewer glue =============================================================================

export function initViewer() {}
export function showArticle() {}
export function setDarkView() {}
export async function loadArticleSettings() {}

// ==== End of Viewer glue ======================================================================

// ==== Exchange flows ==========================================================================

// A failed file-dialog call counts as no choice.
async function pickOpen(title, filterKey) {
  try {
    return await api.pickOpenFile(title, qtFilters(tr(filterKey)));
  } catch (e) {
    return null;
  }
}

async function pickSave(title, defaultName, filterKey) {
  try {
    return await api.pickSaveFile(title, defaultName, qtFilters(tr(filterKey)));
  } catch (e) {
    return null;
  }
}

export async function importOpml() {
  const path = await pickOpen(tr("opml_import_dialog"), "opml_filter_label");
  if (!path) return;
  let res;
  try {
    res = await api.importOpml(path, tr("opml_default_category"));
  } catch (e) {
    const kind = e && typeof e === "object" ? e.kind : null;
    const text = kind === "no_body" ? tr("opml_invalid_body")
      : kind === "parse" ? tr("opml_parse_error", { msg: e.message })
      : errorText(e);
    await dialogs.errorBoxTitled(tr("opml_import_error_title"), text);
    return;
  }
  await refreshTree();
  await dialogs.infoBox(tr("opml_import_title"), tr("opml_import_body", {
    imported: res && res.imported, duplicates: res && res.duplicates,
  }));
}

export async function exportOpml(categoryId = null) {
  let title = tr("opml_export_dialog");
  let name = "tidemoor.opml";
  if (categoryId !== null && categoryId !== undefined) {
    const cat = state.categories.find((c) => c.id === categoryId);
    if (cat) {
      title += ` — ${cat.name}`;
      name = `${cat.name.toLowerCase().replace(/ /g, "_")}.opml`;
    }
  }
  const path = await pickSave(title, name, "opml_save_filter");
  if (!path) return;
  try {
    const total = await api.exportOpml(path, categoryId ?? null);
    await dialogs.infoBox(tr("opml_export_title"), tr("opml_export_body", { total, path }));
  } catch (e) {
    await dialogs.errorBoxTitled(tr("opml_export_error_title"), errorText(e));
  }
}

export async function exportDb() {
  const title = tr("dlg_export_db_title");
  const path = await pickSave(title, tr("dlg_export_db_default"), "dlg_export_db_filter");
  if (!path) return;
  try {
    await api.exportDb(path);
    await dialogs.infoBox(title, tr("dlg_export_db_success", { path }));
  } catch (e) {
    await dialogs.errorBoxTitled(title, tr("dlg_export_db_error", { msg: errorText(e) }));
  }
}

export async function importDb() {
  const title = tr("dlg_import_db_title");
  if (state.refreshing) {
    await dialogs.warnBox(title, tr("dlg_import_db_busy"));
    return;
  }
  const path = await pickOpen(title, "dlg_import_db_filter");
  if (!path) return;
  try {
    await api.validateDb(path);
  } catch (e) {
    const text = e === "invalid" ? tr("dlg_import_db_invalid") : tr("dlg_import_db_error", { msg: errorText(e) });
    await dialogs.errorBoxTitled(title, text);
    return;
  }
  const mode = await dialogs.importModeDialog();
  if (!mode) return;
  if (mode === "replace") {
    const sure = await dialogs.messageBox("question", tr("dlg_import_db_mode_title"),
      tr("dlg_import_db_replace_confirm"), { defaultNo: true });
    if (!sure) return;
  }
  let res;
  try {
    res = await api.importDb(path, mode);
  } catch (e) {
    await dialogs.errorBoxTitled(title, tr("dlg_import_db_error", { msg: errorText(e) }));
    return;
  }
  if (mode === "replace") {
    // A fresh start on the new library: nothing selected, no search, no cached article
    // (ids of the old library may come back with other articles).
    state.treeSelection = null;
    state.searchQuery = "";
    $("tb-search").value = "";
    $("search-clear").hidden = true;
    cacheDrop({ all: true });
    await refreshTree();
    await loadArticlesForSelection();
    await dialogs.infoBox(title, tr("dlg_import_db_success_replace"));
  } else {
    await refreshTree();
    await loadArticlesForSelection(true);
    await dialogs.infoBox(title, tr("dlg_import_db_success_merge", {
      cats: res && res.cats, feeds: res && res.feeds, arts: res && res.arts,
    }));
  }
}

// ==== End of Exchange flows ===================================================================

// ==== Menubar, toolbars, status bar, layout ===================================================

export function initMenubar() {}
export function initToolbar() {}
export function initArticleToolbar() {}
export function fitToolbar() {}
export function fitToolbars() {}
export function updateToolbarState() {}
export function updateStatusbar() {
  const feeds = state.feeds.length;
  $("status-feeds").textContent = tr("status_feeds", { count: feeds });
  const unread = state.feeds.reduce((s, f) => s + (Number(f.unreadCount) || 0), 0);
  $("status-unread").textContent = unread > 0 ? tr("status_unread", { count: unread }) : "";
}
export function initSplitters() {}
export async function saveLayout() {}
export async function restoreLayout() {}

// ==== End of Menubar, toolbars, status bar, layout ============================================

init();

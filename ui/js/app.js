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
  let n = parseInt(String(value ?? ""), 10);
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
  updateToolbarState();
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

// Site icons enter the page only as base64 data addresses of the known image types.
const ICON_RE = /^data:image\/(?:png|x-icon|vnd\.microsoft\.icon|gif|jpeg|webp|svg\+xml|bmp|avif);base64,[A-Za-z0-9+/]+=*$/;

export function safeIcon(address) {
  return typeof address === "string" && ICON_RE.test(address) ? address : "";
}

// Lower case without accents, so that "cafe" finds "Café".
export function foldText(text) {
  return String(text ?? "").normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

// The last tree load moved the selection from a vanished trash feed or category to the trash node.
let trashSelectionChanged = false;

export async function loadTrashSetting() {
  const [enabled, expanded] = await Promise.all([
    api.getSetting("trash_enabled", "0").catch(() => "0"),
    api.getSetting("trash_expanded", "1").catch(() => "1"),
  ]);
  state.trashEnabled = enabled === "1";
  state.trashExpanded = expanded === "1";
}

export async function loadTree() {
  const [tree, counts] = await Promise.all([
    api.loadTree(),
    state.trashEnabled ? api.trashCounts().catch(() => []) : Promise.resolve([]),
  ]);
  state.categories = (tree && tree.categories) || [];
  state.feeds = (tree && tree.feeds) || [];
  state.trashCounts = new Map();
  for (const c of Array.isArray(counts) ? counts : []) state.trashCounts.set(c.feedId, c);
  state.feedTitles = new Map(state.feeds.map((f) => [f.id, f.title]));

  const sel = state.treeSelection;
  if (sel) {
    const toTrash = () => {
      state.treeSelection = { type: "trash", id: -2 };
      trashSelectionChanged = true;
    };
    if (sel.type === "category") {
      if (!state.categories.some((c) => c.id === sel.id)) state.treeSelection = null;
    } else if (sel.type === "feed") {
      if (!state.feeds.some((f) => f.id === sel.id)) state.treeSelection = null;
    } else if (sel.type.startsWith("trash")) {
      if (!state.trashEnabled) state.treeSelection = null;
      else if (sel.type === "trash-feed" && !state.trashCounts.has(sel.id)) toTrash();
      else if (sel.type === "trash-category" &&
               !state.feeds.some((f) => f.categoryId === sel.id && state.trashCounts.has(f.id))) toTrash();
    }
  }
  renderTree();
  updateStatusbar();
}

export function isSelectedNode(type, id) {
  const s = state.treeSelection;
  return !!s && s.type === type && s.id === id;
}

export function nodeHtml({ type, id, cat, classes, label, unread, total, chevron, mainIcon, iconUrl }) {
  const cls = ["tn", ...classes];
  if (unread > 0) cls.push("unread");
  if (isSelectedNode(type, id)) cls.push("selected");
  const catAttr = cat !== undefined ? ` data-cat="${cat}"` : "";
  let icons = "";
  if (chevron) icons += `<span class="tn-chev" style="left:${chevron.left}px">${icon(chevron.expanded ? "chevron-down" : "chevron-right")}</span>`;
  if (iconUrl) icons += `<img class="tn-main tn-favicon" style="left:${mainIcon.left}px" src="${iconUrl}" alt="">`;
  else icons += `<span class="tn-main" style="left:${mainIcon.left}px">${icon(mainIcon.name)}</span>`;
  const counter = total > 0 ? `  (${unread}/${total})` : "";
  return `<li class="${cls.join(" ")}" data-type="${type}" data-id="${id}"${catAttr}>` +
    `<span class="tn-icons">${icons}</span><span class="tn-label">${escapeHtml(label)}${counter}</span></li>`;
}

export function feedNodeHtml(type, f, unread, total) {
  const iconUrl = safeIcon(state.feedIcons ? state.feedIcons[f.id] : "");
  return nodeHtml({
    type, id: f.id, cat: f.categoryId, classes: ["feed"], label: f.title, unread, total,
    mainIcon: { left: 34, name: "rss" }, iconUrl,
  });
}

export function categoryNodeHtml(type, c, unread, total, expanded) {
  return nodeHtml({
    type, id: c.id, classes: ["category"], label: c.name, unread, total,
    chevron: { left: 8, expanded }, mainIcon: { left: 26, name: expanded ? "folder-open" : "folder" },
  });
}

export function renderTree() {
  const filter = state.feedFilter;
  const filtering = filter !== "";
  const matches = (f) => !filtering || foldText(f.title).includes(filter);
  const feedsByCat = new Map();
  let allUnread = 0;
  let allTotal = 0;
  for (const f of state.feeds) {
    if (!feedsByCat.has(f.categoryId)) feedsByCat.set(f.categoryId, []);
    feedsByCat.get(f.categoryId).push(f);
    allUnread += f.unreadCount;
    allTotal += f.totalCount;
  }
  const parts = [];
  const allOpen = state.allExpanded || filtering;
  parts.push(nodeHtml({
    type: "all", id: -1, classes: ["all"], label: tr("tree_all_feeds_label"), unread: allUnread, total: allTotal,
    chevron: { left: 0, expanded: allOpen }, mainIcon: { left: 18, name: "layers" },
  }));
  if (allOpen) {
    let feedsDrawn = 0;
    for (const c of state.categories) {
      const feeds = feedsByCat.get(c.id) || [];
      const shown = feeds.filter(matches);
      if (filtering && shown.length === 0) continue;
      const expanded = filtering || c.isExpanded;
      let unread = 0;
      let total = 0;
      for (const f of feeds) { unread += f.unreadCount; total += f.totalCount; }
      parts.push(categoryNodeHtml("category", c, unread, total, expanded));
      if (!expanded) continue;
      for (const f of shown) {
        parts.push(feedNodeHtml("feed", f, f.unreadCount, f.totalCount));
        feedsDrawn++;
      }
    }
    if (filtering && feedsDrawn === 0) {
      parts.push(`<li class="tn-empty">${escapeHtml(tr("tree_no_feeds_found"))}</li>`);
    }
  }
  if (state.trashEnabled) {
    let unread = 0;
    let total = 0;
    for (const t of state.trashCounts.values()) { unread += t.unread; total += t.total; }
    const open = state.trashExpanded || filtering;
    parts.push(nodeHtml({
      type: "trash", id: -2, classes: ["trash"], label: tr("tree_trash_label"), unread, total,
      chevron: { left: 0, expanded: open }, mainIcon: { left: 18, name: "trash-2" },
    }));
    if (open) {
      for (const c of state.categories) {
        const shown = (feedsByCat.get(c.id) || []).filter((f) => state.trashCounts.has(f.id) && matches(f));
        if (shown.length === 0) continue;
        let cu = 0;
        let ct = 0;
        for (const f of shown) { const t = state.trashCounts.get(f.id); cu += t.unread; ct += t.total; }
        parts.push(categoryNodeHtml("trash-category", c, cu, ct, true));
        for (const f of shown) {
          const t = state.trashCounts.get(f.id);
          parts.push(feedNodeHtml("trash-feed", f, t.unread, t.total));
        }
      }
    }
  }
  document.getElementById("feed-tree").innerHTML = parts.join("");
}

export async function refreshTree() {
  try {
    await loadTree();
    renderRows(true);
  } catch (e) {
    showError(e);
  }
}

export async function refreshTreeAndArticles() {
  await refreshTree();
  await loadArticlesForSelection();
}

export function nodeOf(li) {
  return { type: li.dataset.type, id: Number(li.dataset.id) };
}

export function selectNode(type, id) {
  if (isSelectedNode(type, id)) return;
  state.treeSelection = { type, id };
  for (const li of document.querySelectorAll("#feed-tree li.tn")) {
    li.classList.toggle("selected", li.dataset.type === type && Number(li.dataset.id) === id);
  }
  loadArticlesForSelection();
}

export function applyFeedFilter() {
  const field = document.getElementById("tb-feed-search");
  document.getElementById("feed-search-clear").hidden = field.value === "";
  const folded = foldText(field.value.trim());
  if (folded !== state.feedFilter) {
    state.feedFilter = folded;
    renderTree();
  }
}

export function toggleExpanded(li) {
  if (state.feedFilter !== "") return;
  const { type, id } = nodeOf(li);
  if (type === "all") {
    state.allExpanded = !state.allExpanded;
  } else if (type === "trash") {
    state.trashExpanded = !state.trashExpanded;
    api.setSetting("trash_expanded", state.trashExpanded ? "1" : "0").catch(() => {});
  } else if (type === "category") {
    const c = state.categories.find((x) => x.id === id);
    if (!c) return;
    c.isExpanded = !c.isExpanded;
    api.setCategoryExpanded(id, c.isExpanded).catch(showError);
  } else {
    return;
  }
  renderTree();
}

const MOVE_DIRECTIONS = [
  ["ctx_move_top", "arrow-up-to-line", "top"],
  ["ctx_move_up", "arrow-up", "up"],
  ["ctx_move_down", "arrow-down", "down"],
  ["ctx_move_bottom", "arrow-down-to-line", "bottom"],
];

export function moveSubmenu(move) {
  return MOVE_DIRECTIONS.map(([key, ic, dir]) => ({ label: tr(key), icon: ic, action: () => move(dir) }));
}

export function treeMenuItems(node) {
  const addCategoryItem = { label: tr("ctx_add_category"), icon: "folder-plus", action: () => addCategory() };
  if (!node || node.type === "all") return [addCategoryItem];
  if (node.type === "trash") {
    const any = [...state.trashCounts.values()].some((t) => t.total > 0);
    return [{ label: tr("ctx_empty_trash"), icon: "trash-2", danger: true, disabled: !any, action: () => emptyTrash() }];
  }
  if (node.type === "category") {
    const id = node.id;
    return [
      { label: tr("ctx_add_feed"), icon: "plus", action: () => addFeed(id) },
      { label: tr("ctx_rename_category"), icon: "pencil", action: () => renameCategory(id) },
      { label: tr("ctx_refresh_category"), icon: "refresh-cw", action: () => startRefresh("category", id) },
      { label: tr("ctx_export_opml"), icon: "file-output", action: () => exportOpml(id) },
      { label: tr("ctx_move"), icon: "arrow-up-down", submenu: moveSubmenu((dir) => moveCategory(id, dir)) },
      "-",
      { label: tr("ctx_remove_category"), icon: "trash-2", danger: true, action: () => removeCategory(id) },
    ];
  }
  if (node.type === "feed") {
    const id = node.id;
    const feed = state.feeds.find((f) => f.id === id);
    const others = state.categories.filter((c) => !feed || c.id !== feed.categoryId);
    const items = [
      { label: tr("ctx_edit_feed"), icon: "pencil", action: () => editFeed(id) },
      { label: tr("ctx_refresh_feed"), icon: "rotate-cw", action: () => startRefresh("feed", id) },
      { label: tr("ctx_mark_all_read"), icon: "check-check", action: () => markFeedRead(id) },
      { label: tr("ctx_move"), icon: "arrow-up-down", submenu: moveSubmenu((dir) => moveFeed(id, dir)) },
    ];
    if (others.length) {
      items.push({
        label: tr("ctx_move_to_category"), icon: "folder-input",
        submenu: others.map((c) => ({ label: c.name, icon: "folder", action: () => moveFeedToCategory(id, c.id) })),
      });
    }
    items.push("-", { label: tr("ctx_remove_feed"), icon: "x", danger: true, action: () => removeFeed(id) });
    return items;
  }
  return null;
}

export function initTree() {
  const ul = document.getElementById("feed-tree");
  const scroller = document.getElementById("tree-scroll");
  ul.addEventListener("mousedown", (e) => {
    const li = e.target.closest("li.tn");
    if (!li || (e.button !== 0 && e.button !== 2)) return;
    const { type, id } = nodeOf(li);
    selectNode(type, id);
    if (e.button === 0 && type === "feed") armFeedDrag(e, li);
  });
  ul.addEventListener("dblclick", (e) => {
    const li = e.target.closest("li.tn");
    if (li) toggleExpanded(li);
  });
  ul.addEventListener("keydown", (e) => {
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    e.preventDefault();
    const nodes = [...ul.querySelectorAll("li.tn")];
    if (!nodes.length) return;
    const at = nodes.findIndex((li) => li.classList.contains("selected"));
    let next;
    if (at < 0) next = 0;
    else next = Math.max(0, Math.min(nodes.length - 1, at + (e.key === "ArrowDown" ? 1 : -1)));
    const li = nodes[next];
    const { type, id } = nodeOf(li);
    selectNode(type, id);
    li.scrollIntoView({ block: "nearest" });
  });
  scroller.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    const li = e.target.closest("li.tn");
    const items = treeMenuItems(li ? nodeOf(li) : null);
    if (items) showMenu(items, e.clientX, e.clientY);
  });

  const field = document.getElementById("tb-feed-search");
  const clear = document.getElementById("feed-search-clear");
  field.addEventListener("input", applyFeedFilter);
  field.addEventListener("keydown", (e) => {
    if (e.key !== "Escape" || field.value === "") return;
    e.preventDefault();
    e.stopPropagation();
    field.value = "";
    applyFeedFilter();
  });
  clear.addEventListener("mousedown", (e) => e.preventDefault());
  clear.addEventListener("click", () => {
    field.value = "";
    field.focus();
    applyFeedFilter();
  });
}

// ---- category and feed actions ----

export async function addCategory() {
  const name = await dialogs.categoryDialog();
  if (!name) return;
  try {
    await api.addCategory(name);
  } catch (e) {
    await dialogs.errorBox(tr("err_add_category", { msg: errorText(e) }));
    return;
  }
  await refreshTree();
}

export async function renameCategory(id) {
  const c = state.categories.find((x) => x.id === id);
  if (!c) return;
  const name = await dialogs.categoryDialog(c.name);
  if (!name || name === c.name) return;
  try {
    await api.renameCategory(id, name);
  } catch (e) {
    await dialogs.errorBox(tr("err_rename_category", { msg: errorText(e) }));
    return;
  }
  await refreshTree();
}

export async function removeCategory(id) {
  const c = state.categories.find((x) => x.id === id);
  if (!c) return;
  const n = state.feeds.filter((f) => f.categoryId === id).length;
  let text = tr("confirm_remove_category", { name: c.name });
  if (n > 0) text += "\n" + tr("confirm_remove_category_feeds", { count: n });
  if (!(await dialogs.messageBox("question", tr("msg_title_confirm"), text, { defaultNo: true }))) return;
  try {
    await api.deleteCategory(id);
  } catch (e) {
    await dialogs.errorBox(errorText(e));
    return;
  }
  await refreshTreeAndArticles();
}

export async function addFeed(preselected = null) {
  if (state.categories.length === 0) {
    await dialogs.warnBox(tr("warn_no_category"), tr("warn_no_category_msg"));
    return;
  }
  const r = await dialogs.feedDialog({ categories: state.categories, preselectedCategoryId: preselected });
  if (!r) return;
  let id;
  try {
    id = await api.addFeed(r.categoryId, r.title, r.url, r.feedType);
  } catch (e) {
    const msg = errorText(e);
    if (msg.includes("UNIQUE")) await dialogs.messageBox("critical", tr("err_feed_duplicate_title"), tr("err_feed_duplicate"));
    else await dialogs.errorBox(tr("err_add_feed", { msg }));
    return;
  }
  await refreshTree();
  startRefresh("feed", id);
}

export async function editFeed(id) {
  const f = state.feeds.find((x) => x.id === id);
  if (!f) return;
  const r = await dialogs.feedDialog({
    categories: state.categories,
    existing: { url: f.url, title: f.title, categoryId: f.categoryId },
  });
  if (!r) return;
  try {
    await api.updateFeed(id, r.url || f.url, r.title || f.title, r.categoryId, r.feedType);
  } catch (e) {
    const msg = errorText(e);
    await dialogs.errorBox(msg.includes("UNIQUE") ? tr("err_url_duplicate") : tr("err_edit_feed", { msg }));
    return;
  }
  await refreshTreeAndArticles();
}

export async function removeFeed(id) {
  const f = state.feeds.find((x) => x.id === id);
  if (!f) return;
  const text = tr("confirm_remove_feed", { title: f.title });
  if (!(await dialogs.messageBox("question", tr("msg_title_confirm"), text, { defaultNo: true }))) return;
  try {
    await api.deleteFeed(id);
  } catch (e) {
    await dialogs.errorBox(errorText(e));
    return;
  }
  await refreshTreeAndArticles();
}

export async function removeSelectedFeed() {
  const s = state.treeSelection;
  if (!s || s.type !== "feed") {
    await dialogs.warnBox(tr("warn_no_feed_selected"), tr("warn_no_feed_selected_msg"));
    return;
  }
  await removeFeed(s.id);
}

// One move in the tree: a failure is shown and leaves the tree as it was.
async function moveInTree(move, reload) {
  try {
    await move();
  } catch (e) {
    showError(e);
    return;
  }
  await reload();
}

export function moveCategory(id, direction) {
  return moveInTree(() => api.moveCategory(id, direction), refreshTree);
}

export function moveFeed(id, direction) {
  return moveInTree(() => api.moveFeed(id, direction), refreshTree);
}

export function moveFeedToCategory(id, categoryId) {
  return moveInTree(() => api.moveFeedToCategory(id, categoryId), refreshTreeAndArticles);
}

export async function emptyTrash() {
  if (!(await dialogs.messageBox("question", tr("msg_title_confirm"), tr("confirm_empty_trash"), { defaultNo: true }))) return;
  try {
    await api.emptyTrash();
  } catch (e) {
    showError(e);
    return;
  }
  state.removedCount = 0;
  cacheDrop({ all: true });
  const s = state.treeSelection;
  if (s && s.type.startsWith("trash")) await refreshTreeAndArticles();
  else await refreshTree();
  updateToolbarState();
}

// ---- dragging a feed with the mouse ----

let feedDrag = null;

export function armFeedDrag(e, li) {
  endFeedDrag();
  const d = {
    id: Number(li.dataset.id),
    title: (state.feeds.find((f) => f.id === Number(li.dataset.id)) || {}).title || "",
    x0: e.clientX, y0: e.clientY, x: e.clientX, y: e.clientY,
    active: false, target: null, ghost: null, line: null, timer: null,
  };
  d.onMove = (ev) => onFeedDragMove(ev);
  d.onUp = (ev) => onFeedDragUp(ev);
  d.onKey = (ev) => {
    if (ev.key !== "Escape") return;
    ev.preventDefault();
    ev.stopPropagation();
    endFeedDrag();
  };
  feedDrag = d;
  document.addEventListener("mousemove", d.onMove, true);
  document.addEventListener("mouseup", d.onUp, true);
  document.addEventListener("keydown", d.onKey, true);
}

export function onFeedDragMove(e) {
  const d = feedDrag;
  if (!d) return;
  d.x = e.clientX;
  d.y = e.clientY;
  if (!d.active) {
    if (Math.abs(d.x - d.x0) + Math.abs(d.y - d.y0) < 6) return;
    d.active = true;
    document.body.classList.add("dragging-feed");
    d.ghost = document.createElement("div");
    d.ghost.className = "drag-ghost";
    d.ghost.innerHTML = icon("rss") + `<span>${escapeHtml(d.title)}</span>`;
    document.body.appendChild(d.ghost);
    d.line = document.createElement("div");
    d.line.className = "drop-line";
    d.line.hidden = true;
    document.getElementById("tree-scroll").appendChild(d.line);
    d.timer = setInterval(feedDragAutoScroll, 30);
  }
  e.preventDefault();
  d.ghost.style.left = d.x + 12 + "px";
  d.ghost.style.top = d.y + 8 + "px";
  updateDropTarget();
}

export function feedDragAutoScroll() {
  const d = feedDrag;
  if (!d || !d.active) return;
  const sc = document.getElementById("tree-scroll");
  const r = sc.getBoundingClientRect();
  const before = sc.scrollTop;
  if (d.y - r.top < 24) sc.scrollTop -= 12;
  else if (r.bottom - d.y < 24) sc.scrollTop += 12;
  if (sc.scrollTop !== before) updateDropTarget();
}

// The drop target under the pointer: {categoryId, before (a feed id or null), node, edge}.
export function findDropTarget(x, y, draggedId) {
  const el = document.elementFromPoint(x, y);
  const li = el && el.closest ? el.closest("#feed-tree li.tn") : null;
  if (!li) return null;
  const type = li.dataset.type;
  const id = Number(li.dataset.id);
  if (type === "category") return { categoryId: id, before: null, node: li, into: true };
  if (type !== "feed" || id === draggedId) return null;
  const cat = Number(li.dataset.cat);
  const r = li.getBoundingClientRect();
  if (y < r.top + r.height / 2) return { categoryId: cat, before: id, node: li, edge: r.top };
  let next = li.nextElementSibling;
  while (next && next.dataset.type === "feed" && Number(next.dataset.cat) === cat &&
         Number(next.dataset.id) === draggedId) {
    next = next.nextElementSibling;
  }
  const before = next && next.dataset.type === "feed" && Number(next.dataset.cat) === cat ? Number(next.dataset.id) : null;
  return { categoryId: cat, before, node: li, edge: r.bottom };
}

export function updateDropTarget() {
  const d = feedDrag;
  for (const n of document.querySelectorAll("#feed-tree .drop-into")) n.classList.remove("drop-into");
  d.target = findDropTarget(d.x, d.y, d.id);
  const t = d.target;
  if (!t || t.into) {
    d.line.hidden = true;
    if (t) t.node.classList.add("drop-into");
    return;
  }
  const sc = document.getElementById("tree-scroll");
  const sr = sc.getBoundingClientRect();
  const nr = t.node.getBoundingClientRect();
  d.line.hidden = false;
  d.line.style.top = t.edge - sr.top + sc.scrollTop - 1 + "px";
  d.line.style.left = nr.left - sr.left + sc.scrollLeft + 30 + "px";
}

export function endFeedDrag() {
  const d = feedDrag;
  if (!d) return null;
  feedDrag = null;
  document.removeEventListener("mousemove", d.onMove, true);
  document.removeEventListener("mouseup", d.onUp, true);
  document.removeEventListener("keydown", d.onKey, true);
  if (d.timer) clearInterval(d.timer);
  if (d.ghost) d.ghost.remove();
  if (d.line) d.line.remove();
  document.body.classList.remove("dragging-feed");
  for (const n of document.querySelectorAll("#feed-tree .drop-into")) n.classList.remove("drop-into");
  return d;
}

export async function onFeedDragUp() {
  const d = endFeedDrag();
  if (!d || !d.active || !d.target) return;
  const { categoryId, before } = d.target;
  try {
    await api.placeFeed(d.id, categoryId, before);
  } catch (e) {
    showError(e);
    return;
  }
  const c = state.categories.find((x) => x.id === categoryId);
  if (c && !c.isExpanded) {
    c.isExpanded = true;
    await api.setCategoryExpanded(categoryId, true).catch(() => {});
  }
  const s = state.treeSelection;
  if (s && s.type === "category") await refreshTreeAndArticles();
  else await refreshTree();
}

// ==== End of Library tree =====================================================================

// ==== Article list ============================================================================

export const ROW_H = 29;
const ROW_BUF = 12;

export const HIGHLIGHT_COLORS = [
  { key: "color_red", color: "#e74c3c" },
  { key: "color_orange", color: "#e67e22" },
  { key: "color_yellow", color: "#f1c40f" },
  { key: "color_green", color: "#2ecc71" },
  { key: "color_blue", color: "#3498db" },
  { key: "color_purple", color: "#9b59b6" },
];

export const FILTER_LABELS = {
  pinned: "atb_filter_pinned",
  read: "atb_filter_read",
  unread: "atb_filter_unread",
  highlighted: "atb_filter_highlighted",
};

const COLOR_RE = /^#[0-9a-fA-F]{3,8}$/;

// Number of the latest list request; older answers are dropped.
let listSeq = 0;
let drawnFirst = -1;
let drawnLast = -1;
let rowsFramePending = false;
let searchTimer = null;
let suppressSortClick = false;

const tableScroll = () => document.getElementById("table-scroll");

export async function loadArticlesForSelection(keep = false) {
  const seq = ++listSeq;
  // A fresh load shows the selected node as it is now, the trash node included.
  if (!keep) trashSelectionChanged = false;
  const sel = state.treeSelection;
  const query = state.searchQuery;
  setSearching(query !== "" && sel !== null);
  let rows = [];
  let failed = false;
  if (sel) {
    try {
      rows = sel.type === "all"
        ? await api.loadArticles("all", null, query || null)
        : await api.loadArticles(sel.type, sel.id, query || null);
    } catch (e) {
      failed = true;
      rows = [];
      if (seq === listSeq) showError(e);
    }
  }
  if (seq !== listSeq) return;
  setSearching(false);
  if (query !== "" && sel && !keep && !failed) setStatus(tr("status_search_results", { count: rows.length }));
  const sc = tableScroll();
  const top = sc.scrollTop;
  setArticles(rows);
  if (keep) {
    for (const id of [...state.selectedRows]) if (!state.articleMap.has(id)) state.selectedRows.delete(id);
    for (const id of [...state.checkedRows]) if (!state.articleMap.has(id)) state.checkedRows.delete(id);
    if (state.anchorId !== null && !state.articleMap.has(state.anchorId)) state.anchorId = null;
    if (state.currentId !== null && !state.articleMap.has(state.currentId)) {
      state.currentId = null;
      showArticle(null);
    }
    renderTable();
    sc.scrollTop = top;
    renderRows(true);
  } else {
    state.selectedRows = new Set();
    state.checkedRows = new Set();
    state.anchorId = null;
    state.currentId = null;
    sc.scrollTop = 0;
    renderTable();
    showArticle(null);
  }
  updateToolbarState();
  // The maps of a long list are made after the frame that shows its first rows.
  const { articleMap, viewIndex } = state;
  requestAnimationFrame(() => setTimeout(() => {
    if (state.articleMap === articleMap) void articleMap.size;
    if (state.viewIndex === viewIndex) void viewIndex.size;
  }, 0));
}

// A map by row id, made from its rows when it is first asked: a list of a million rows shows
// its first rows without waiting for its maps, which are made once the rows are drawn.
class RowIndex {
  constructor(make) {
    this.make = make;
    this.map = null;
  }
  built() {
    if (!this.map) {
      this.map = this.make();
      this.make = null;
    }
    return this.map;
  }
  get(id) { return this.built().get(id); }
  has(id) { return this.built().has(id); }
  delete(id) { return this.built().delete(id); }
  get size() { return this.built().size; }
}

export function setArticles(rows) {
  state.articles = rows;
  state.articleMap = new RowIndex(() => {
    const m = new Map();
    for (const r of rows) m.set(r.id, r);
    return m;
  });
  rebuildView();
}

export function sortKey(row, col) {
  switch (col) {
    case 0: return String(row.title ?? "").toLowerCase();
    case 2: return String(state.feedTitles.get(row.feedId) ?? "").toLowerCase();
    case 3: return String(row.author ?? "").toLowerCase();
    default: return String(row.published ?? "");
  }
}

export function rebuildView() {
  const col = state.sortCol;
  const dir = state.sortAsc ? 1 : -1;
  const rows = [];
  const keys = [];
  for (const r of state.articles) {
    if (!passesFilter(r)) continue;
    rows.push(r);
    keys.push(sortKey(r, col));
  }
  const cmp = (a, b) => (a < b ? -dir : a > b ? dir : 0);
  // The sort is stable: equal keys keep the back end's order in both directions. That order is
  // often the view's already (by date, newest first), and then nothing needs to move.
  let inOrder = true;
  for (let i = 1; i < keys.length; i++) {
    if (cmp(keys[i - 1], keys[i]) > 0) {
      inOrder = false;
      break;
    }
  }
  if (inOrder) {
    state.view = rows;
  } else {
    const order = Array.from(keys, (_, i) => i);
    order.sort((a, b) => cmp(keys[a], keys[b]));
    state.view = order.map((i) => rows[i]);
  }
  indexView();
}

export function indexView() {
  const view = state.view;
  state.viewIndex = new RowIndex(() => {
    const m = new Map();
    for (let i = 0; i < view.length; i++) m.set(view[i].id, i);
    return m;
  });
}

export function passesFilter(row) {
  const f = state.filter;
  switch (f.type) {
    case "pinned": return row.isPinned;
    case "read": return row.isRead;
    case "unread": return !row.isRead;
    case "highlighted": return f.color ? row.highlightColor === f.color : !!row.highlightColor;
    default: return true;
  }
}

export function dateText(text) {
  const t = String(text ?? "");
  if (t.length >= 16) return t.slice(0, 16);
  if (t.length >= 10) return t.slice(0, 10);
  return t;
}

export function titleText(row) {
  return row.title ? row.title : tr("art_untitled");
}

export function headerHeight() {
  const thead = document.querySelector("#article-table thead");
  return (thead && thead.offsetHeight) || ROW_H;
}

export function renderTable() {
  for (const th of document.querySelectorAll("#article-table thead th")) {
    const sorted = Number(th.dataset.col) === state.sortCol;
    th.classList.toggle("sorted", sorted);
    th.classList.toggle("asc", sorted && state.sortAsc);
    th.classList.toggle("desc", sorted && !state.sortAsc);
  }
  updateHeaderCheck();
  renderRows(true);
}

export function spacerHtml(rows) {
  return `<tr class="vspacer" style="height:${rows * ROW_H}px"><td colspan="4"></td></tr>`;
}

export function rowHtml(r) {
  const cls = [];
  if (!r.isRead) cls.push("unread");
  if (state.selectedRows.has(r.id)) cls.push("selected");
  const chk = `<span class="chk${state.checkedRows.has(r.id) ? " checked" : ""}"></span>`;
  const color = COLOR_RE.test(r.highlightColor || "") ? r.highlightColor : "";
  let badges = "";
  if (r.isPinned || color) {
    badges = `<span class="badges">${r.isPinned ? icon("pin") : ""}` +
      `${color ? `<span class="dot" style="--dot:${color}"></span>` : ""}</span>`;
  }
  return `<tr data-id="${r.id}"${cls.length ? ` class="${cls.join(" ")}"` : ""}>` +
    `<td class="c-title"><div class="c-title-in">${chk}${badges}<span class="c-text">${escapeHtml(titleText(r))}</span></div></td>` +
    `<td>${escapeHtml(dateText(r.published))}</td>` +
    `<td>${escapeHtml(state.feedTitles.get(r.feedId) ?? "")}</td>` +
    `<td>${escapeHtml(r.author)}</td></tr>`;
}

export function renderRows(force = false) {
  const sc = tableScroll();
  const n = state.view.length;
  const head = headerHeight();
  const first = Math.min(n, Math.max(0, Math.floor((sc.scrollTop - head) / ROW_H) - ROW_BUF));
  const last = Math.min(n, first + Math.ceil(sc.clientHeight / ROW_H) + 2 * ROW_BUF);
  if (!force && first === drawnFirst && last === drawnLast) return;
  drawnFirst = first;
  drawnLast = last;
  let html = first > 0 ? spacerHtml(first) : "";
  for (let i = first; i < last; i++) html += rowHtml(state.view[i]);
  if (last < n) html += spacerHtml(n - last);
  document.getElementById("article-rows").innerHTML = html;
}

// Selection and check marks of the drawn rows only.
export function updateRowMarks() {
  for (const rowEl of document.querySelectorAll("#article-rows tr[data-id]")) {
    const id = Number(rowEl.dataset.id);
    const row = state.articleMap.get(id);
    rowEl.classList.toggle("selected", state.selectedRows.has(id));
    if (row) rowEl.classList.toggle("unread", !row.isRead);
    const chk = rowEl.querySelector(".chk");
    if (chk) chk.classList.toggle("checked", state.checkedRows.has(id));
  }
}

export function updateHeaderCheck() {
  let checked = 0;
  for (const id of state.checkedRows) if (state.viewIndex.has(id)) checked++;
  const n = state.view.length;
  const st = checked === 0 ? "unchecked" : checked === n ? "checked" : "partial";
  const box = document.getElementById("hdr-check");
  box.dataset.state = st;
}

export function ensureVisible(index) {
  const sc = tableScroll();
  const top = index * ROW_H;
  const head = headerHeight();
  if (top < sc.scrollTop) sc.scrollTop = top;
  else if (top + ROW_H + head > sc.scrollTop + sc.clientHeight) sc.scrollTop = top + ROW_H + head - sc.clientHeight;
  renderRows();
}

export async function setCurrent(id) {
  if (state.currentId === id) return;
  state.currentId = id;
  updateToolbarState();
  let article;
  try {
    article = cacheGet(id) || (await fetchArticle(id));
  } catch (e) {
    showError(e);
    return;
  }
  if (state.currentId !== id) return;
  showArticle(article);
  prefetchAround(id);
  const row = state.articleMap.get(id);
  if (row && !row.isRead) {
    try {
      await api.setArticlesRead([id], true);
    } catch (e) {
      showError(e);
      return;
    }
    row.isRead = true;
    updateRowMarks();
    scheduleTreeReload();
  }
}

export function selectOnly(id) {
  state.selectedRows = new Set([id]);
  state.anchorId = id;
  const i = state.viewIndex.get(id);
  if (i !== undefined) ensureVisible(i);
  updateRowMarks();
  setCurrent(id);
  updateToolbarState();
}

export function rangeIds(fromId, toId) {
  const a = state.viewIndex.get(fromId);
  const b = state.viewIndex.get(toId);
  return state.view.slice(Math.min(a, b), Math.max(a, b) + 1).map((r) => r.id);
}

export function selectRangeTo(id) {
  if (state.anchorId === null || !state.viewIndex.has(state.anchorId)) {
    state.anchorId = state.currentId !== null && state.viewIndex.has(state.currentId) ? state.currentId : id;
  }
  state.selectedRows = new Set(rangeIds(state.anchorId, id));
  const i = state.viewIndex.get(id);
  if (i !== undefined) ensureVisible(i);
  updateRowMarks();
  setCurrent(id);
  updateToolbarState();
}

export function toggleCheckSelected() {
  let targets = [...state.selectedRows].filter((id) => state.viewIndex.has(id));
  if (!targets.length && state.currentId !== null) targets = [state.currentId];
  if (!targets.length) return;
  const all = targets.every((id) => state.checkedRows.has(id));
  for (const id of targets) {
    if (all) state.checkedRows.delete(id);
    else state.checkedRows.add(id);
  }
  updateRowMarks();
  updateHeaderCheck();
  updateToolbarState();
}

export function targetIds() {
  const inView = (id) => state.viewIndex.has(id);
  let ids = [...state.checkedRows].filter(inView);
  if (ids.length) return ids;
  ids = [...state.selectedRows].filter(inView);
  if (ids.length) return ids;
  if (state.currentId !== null && inView(state.currentId)) return [state.currentId];
  return [];
}

export function applyFilter(type, color = "") {
  state.filter = { type, color: type === "highlighted" ? color : "" };
  updateFilterButton();
  rebuildView();
  if (state.currentId !== null && !state.viewIndex.has(state.currentId)) state.currentId = null;
  renderTable();
  updateToolbarState();
}

export function updateFilterButton() {
  const btn = document.getElementById("atb-filter");
  const type = state.filter.type;
  btn.classList.toggle("checked", !!type);
  const label = btn.querySelector("[data-i18n]") || btn;
  const key = FILTER_LABELS[type] || "atb_filter";
  btn.dataset.i18n = key;
  // The text node after the icon carries the label; the icons stay.
  let textNode = [...btn.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== "");
  if (!textNode) {
    textNode = document.createTextNode("");
    const chev = btn.querySelector(".chev");
    btn.insertBefore(textNode, chev);
  }
  textNode.textContent = tr(key);
  fitToolbars();
}

export function setSearching(on) {
  const box = document.getElementById("search-box");
  if (box.classList.contains("busy") === on) return;
  box.classList.toggle("busy", on);
  if (on) setStatus(tr("status_searching"));
  else if (document.getElementById("status-label").textContent === tr("status_searching")) setStatus(tr("status_ready"));
}

export function onSearchInput() {
  const field = document.getElementById("tb-search");
  document.getElementById("search-clear").hidden = field.value === "";
  clearTimeout(searchTimer);
  searchTimer = setTimeout(() => {
    searchTimer = null;
    const q = field.value.trim();
    if (q === state.searchQuery) return;
    state.searchQuery = q;
    loadArticlesForSelection();
  }, 250);
}

export function highlightItems(onPick, removeKey) {
  return [
    ...HIGHLIGHT_COLORS.map((c) => ({ label: tr(c.key), dot: c.color, action: () => onPick(c.color) })),
    "-",
    { label: tr(removeKey), icon: "eraser", action: () => onPick("") },
  ];
}

export function listMenuItems() {
  const ids = targetIds();
  const cur = state.currentId !== null ? state.articleMap.get(state.currentId) : null;
  const noUrl = !(cur && cur.url);
  const allPinned = ids.length > 0 && ids.every((id) => (state.articleMap.get(id) || {}).isPinned);
  const items = [
    { label: tr("ctx_art_open_browser"), icon: "external-link", disabled: noUrl, action: () => openCurrentInBrowser() },
    { label: tr("ctx_art_copy_link"), icon: "link", disabled: noUrl, action: () => copyLink() },
    "-",
    {
      label: tr("ctx_art_mark_as"), icon: "mail-open", submenu: [
        { label: tr("ctx_art_mark_read"), icon: "mail-open", action: () => markArticlesAs(true) },
        { label: tr("ctx_art_mark_unread"), icon: "mail", action: () => markArticlesAs(false) },
      ],
    },
    "-",
    allPinned
      ? { label: tr("ctx_art_pin_remove"), icon: "pin-off", action: () => setArticlesPinned(false) }
      : { label: tr("ctx_art_pin_add"), icon: "pin", action: () => setArticlesPinned(true) },
    { label: tr("ctx_art_highlight"), icon: "highlighter", submenu: highlightItems((c) => setArticlesHighlight(c), "ctx_art_remove_highlight") },
    "-",
  ];
  if (ids.some((id) => id < 0)) {
    items.push({ label: tr("ctx_art_restore"), icon: "undo-2", action: () => restoreFromTrash(targetIds()) });
  }
  items.push({ label: tr("ctx_art_delete"), icon: "trash-2", danger: true, action: () => deleteArticles() });
  return items;
}

export function onRowPress(e) {
  const rowEl = e.target.closest("tr[data-id]");
  if (!rowEl) return;
  const sc = tableScroll();
  sc.focus({ preventScroll: true });
  const id = Number(rowEl.dataset.id);
  if (e.button === 0 && e.target.closest(".chk")) {
    if (state.checkedRows.has(id)) state.checkedRows.delete(id);
    else state.checkedRows.add(id);
    updateRowMarks();
    updateHeaderCheck();
    updateToolbarState();
    return;
  }
  if (e.button === 2 && state.selectedRows.has(id)) return;
  const mod = e.ctrlKey || e.metaKey;
  if (e.shiftKey) {
    if (state.anchorId === null && state.currentId !== null) state.anchorId = state.currentId;
    if (state.anchorId !== null && state.viewIndex.has(state.anchorId)) {
      const range = rangeIds(state.anchorId, id);
      if (mod) for (const x of range) state.selectedRows.add(x);
      else state.selectedRows = new Set(range);
    }
  } else if (mod) {
    if (state.selectedRows.has(id)) state.selectedRows.delete(id);
    else state.selectedRows.add(id);
    state.anchorId = id;
  } else {
    state.selectedRows = new Set([id]);
    state.anchorId = id;
  }
  updateRowMarks();
  setCurrent(id);
  updateToolbarState();
}

export function onListKey(e) {
  const k = e.key;
  const plain = !e.ctrlKey && !e.altKey && !e.metaKey;
  if (k === "Delete" || k === "Backspace") {
    e.preventDefault();
    if (state.currentId !== null || state.checkedRows.size > 0) deleteArticles();
    return;
  }
  if (k === "Enter") {
    if (!plain || e.shiftKey) return;
    e.preventDefault();
    if (!e.repeat) openCurrentInBrowser();
    return;
  }
  if (k === " ") {
    if (!plain) return;
    e.preventDefault();
    toggleCheckSelected();
    return;
  }
  const n = state.view.length;
  const page = Math.max(1, Math.floor(tableScroll().clientHeight / ROW_H) - 1);
  const pos = state.currentId !== null && state.viewIndex.has(state.currentId) ? state.viewIndex.get(state.currentId) : -1;
  let to;
  switch (k) {
    case "ArrowDown": to = pos + 1; break;
    case "ArrowUp": to = pos - 1; break;
    case "PageDown": to = pos + page; break;
    case "PageUp": to = pos - page; break;
    case "Home": to = 0; break;
    case "End": to = n - 1; break;
    default: return;
  }
  e.preventDefault();
  if (n === 0) return;
  const id = state.view[Math.max(0, Math.min(n - 1, to))].id;
  if (e.shiftKey) selectRangeTo(id);
  else selectOnly(id);
}

export function startColumnResize(e, th) {
  const col = Number(th.dataset.col);
  const colEl = document.querySelectorAll("#article-table colgroup col")[col];
  const x0 = e.clientX;
  const w0 = th.getBoundingClientRect().width;
  document.body.classList.add("resizing-h");
  const move = (ev) => {
    colEl.style.width = Math.max(40, Math.round(w0 + ev.clientX - x0)) + "px";
  };
  const up = () => {
    document.removeEventListener("mousemove", move, true);
    document.removeEventListener("mouseup", up, true);
    document.body.classList.remove("resizing-h");
    suppressSortClick = true;
    saveLayout();
  };
  document.addEventListener("mousemove", move, true);
  document.addEventListener("mouseup", up, true);
}

export function initList() {
  const sc = tableScroll();
  const body = document.getElementById("article-rows");
  const thead = document.querySelector("#article-table thead");
  sc.addEventListener("scroll", () => {
    if (rowsFramePending) return;
    rowsFramePending = true;
    requestAnimationFrame(() => {
      rowsFramePending = false;
      renderRows();
    });
  });
  new ResizeObserver(() => renderRows()).observe(sc);
  body.addEventListener("mousedown", onRowPress);
  body.addEventListener("dblclick", (e) => {
    if (e.target.closest(".chk") || !e.target.closest("tr[data-id]")) return;
    openCurrentInBrowser();
  });
  body.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    if (!e.target.closest("tr[data-id]")) return;
    if (state.currentId === null && state.checkedRows.size === 0) return;
    showMenu(listMenuItems(), e.clientX, e.clientY);
  });
  sc.addEventListener("keydown", onListKey);

  document.addEventListener("mousedown", () => { suppressSortClick = false; }, true);
  thead.addEventListener("contextmenu", (e) => e.preventDefault());
  thead.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    if (e.target.closest("#hdr-check")) {
      e.preventDefault();
      if (document.getElementById("hdr-check").dataset.state === "checked") state.checkedRows = new Set();
      else state.checkedRows = new Set(state.view.map((r) => r.id));
      renderTable();
      updateToolbarState();
      return;
    }
    const resizer = e.target.closest(".col-resizer");
    const th = e.target.closest("th");
    if (resizer && th && Number(th.dataset.col) < 3) {
      e.preventDefault();
      startColumnResize(e, th);
    }
  });
  thead.addEventListener("click", (e) => {
    if (suppressSortClick) {
      suppressSortClick = false;
      return;
    }
    const th = e.target.closest("th");
    if (!th || e.target.closest(".col-resizer, #hdr-check")) return;
    const col = Number(th.dataset.col);
    if (col === state.sortCol) state.sortAsc = !state.sortAsc;
    else {
      state.sortCol = col;
      state.sortAsc = true;
    }
    rebuildView();
    renderTable();
  });

  const field = document.getElementById("tb-search");
  const clear = document.getElementById("search-clear");
  field.addEventListener("input", onSearchInput);
  clear.addEventListener("mousedown", (e) => e.preventDefault());
  clear.addEventListener("click", () => {
    field.value = "";
    clear.hidden = true;
    field.focus();
    onSearchInput();
  });
}

// ==== End of Article list =====================================================================

// ==== Article actions and keys ================================================================

// Sends the action targets with `send`; on success `apply` changes each loaded row and the rows
// are redrawn. The view is not filtered again: a row that stops matching stays until the next
// rebuild. Answers whether it happened.
async function changeTargets(send, apply) {
  const ids = targetIds();
  if (!ids.length) return false;
  try {
    await send(ids);
  } catch (e) {
    showError(e);
    return false;
  }
  for (const id of ids) {
    const r = state.articleMap.get(id);
    if (r) apply(r);
  }
  renderRows(true);
  return true;
}

export async function markArticlesAs(read) {
  if (await changeTargets((ids) => api.setArticlesRead(ids, read), (r) => { r.isRead = read; })) refreshTree();
}

export async function setArticlesPinned(pinned) {
  if (await changeTargets((ids) => api.setArticlesPinned(ids, pinned), (r) => { r.isPinned = pinned; })) {
    updateToolbarState();
  }
}

// The pin button and the pin menu item: unpin when every target is pinned, else pin.
export function togglePinned() {
  const ids = targetIds();
  if (!ids.length) return;
  setArticlesPinned(!ids.every((id) => (state.articleMap.get(id) || {}).isPinned));
}

export async function setArticlesHighlight(color) {
  if (await changeTargets((ids) => api.setArticlesHighlight(ids, color), (r) => { r.highlightColor = color; })) {
    updateToolbarState();
  }
}

export async function deleteArticles(onlyCurrent = false) {
  const ids = onlyCurrent && state.currentId !== null && state.viewIndex.has(state.currentId)
    ? [state.currentId]
    : targetIds();
  if (!ids.length) return;
  const special = ids.some((id) => {
    const r = state.articleMap.get(id);
    return !!r && (r.isPinned || !!r.highlightColor);
  });
  let ask = true;
  if (!special) {
    try {
      ask = (await api.getSetting("confirm_delete_article", "1")) === "1";
    } catch (e) {
      ask = true;
    }
  }
  if (ask) {
    const answer = await dialogs.deleteConfirmDialog({ special, count: ids.length });
    if (!answer) return;
    if (!special && answer.dontAsk) {
      try {
        await api.setSetting("confirm_delete_article", "0");
      } catch (e) {
        showError(e);
      }
    }
  }
  let count;
  try {
    count = await api.deleteArticles(ids);
  } catch (e) {
    showError(e);
    return;
  }
  state.removedCount = Number(count) || 0;
  await dropRowsAfterRemoval(ids);
}

// The rows left the list (deleted, or restored out of the trash): forget them, open the row that
// took the place of the open one, and reload the tree.
export async function dropRowsAfterRemoval(ids) {
  const gone = new Set(ids);
  const wasOpen = state.currentId !== null && gone.has(state.currentId);
  let firstPos = Infinity;
  for (const id of ids) {
    const p = state.viewIndex.get(id);
    if (p !== undefined && p < firstPos) firstPos = p;
  }
  cacheDrop({ ids });
  for (const id of ids) {
    state.selectedRows.delete(id);
    state.checkedRows.delete(id);
    state.articleMap.delete(id);
  }
  if (state.anchorId !== null && gone.has(state.anchorId)) state.anchorId = null;
  state.articles = state.articles.filter((r) => !gone.has(r.id));
  // Removing rows keeps the others' order, so the sorted view only loses them.
  state.view = state.view.filter((r) => !gone.has(r.id));
  indexView();
  renderTable();
  if (wasOpen) {
    state.currentId = null;
    if (state.view.length) selectOnly(state.view[Math.min(firstPos, state.view.length - 1)].id);
    else showArticle(null);
  }
  updateToolbarState();
  try {
    await loadTree();
  } catch (e) {
    showError(e);
    return;
  }
  if (trashSelectionChanged) {
    trashSelectionChanged = false;
    await loadArticlesForSelection();
  }
}

export async function restoreRemoved() {
  if (!(state.removedCount > 0)) return;
  let ids;
  try {
    ids = await api.restoreRemoved();
  } catch (e) {
    showError(e);
    return;
  }
  state.removedCount = 0;
  await loadArticlesForSelection(true);
  const shown = (ids || []).filter((id) => state.viewIndex.has(id));
  if (shown.length) {
    state.selectedRows = new Set(shown);
    state.anchorId = shown[0];
    ensureVisible(state.viewIndex.get(shown[0]));
    updateRowMarks();
  }
  updateToolbarState();
  refreshTree();
  setStatus(tr("status_restored", { count: (ids || []).length }));
}

export async function restoreFromTrash(ids) {
  const trashIds = (ids || []).filter((id) => id < 0);
  if (!trashIds.length) return;
  try {
    await api.restoreFromTrash(trashIds);
  } catch (e) {
    showError(e);
    return;
  }
  await dropRowsAfterRemoval(trashIds);
  setStatus(tr("status_restored", { count: trashIds.length }));
}

export function restoreCurrentFromTrash() {
  if (state.currentId !== null && state.currentId < 0) restoreFromTrash([state.currentId]);
}

export async function markFeedRead(feedId) {
  try {
    await api.markFeedRead(feedId);
  } catch (e) {
    showError(e);
    return;
  }
  for (const r of state.articles) if (r.feedId === feedId) r.isRead = true;
  rebuildView();
  renderTable();
  refreshTree();
}

export function markSelectedFeedRead() {
  const s = state.treeSelection;
  if (s && s.type === "feed") markFeedRead(s.id);
}

export function openInBrowser(address) {
  if (!address) return;
  api.openUrl(address).catch(showError);
}

export function openArticleRow() {
  return state.currentId !== null ? state.articleMap.get(state.currentId) || null : null;
}

export function openCurrentInBrowser() {
  const row = openArticleRow();
  if (row) openInBrowser(row.url);
}

export function copyLink() {
  const row = openArticleRow();
  if (row && row.url) copyText(row.url);
}

export function chosenEngine() {
  return dialogs.SEARCH_ENGINES.find((e) => e.id === state.searchEngine) || dialogs.SEARCH_ENGINES[0];
}

export function searchSimilar() {
  const row = openArticleRow();
  const title = row ? String(row.title ?? "").trim() : "";
  if (!title) return;
  openInBrowser(chosenEngine().url + encodeURIComponent(title));
}

export function updateSimilarTip() {
  document.getElementById("atb-similar").dataset.tip = tr("atb_search_similar_tip", { engine: chosenEngine().name });
  fitToolbars();
}

export function quitApp() {
  api.quit().catch(showError);
}

export function blockBrowserKeys(e) {
  const k = e.key || "";
  if (k === "F5" || k === "F3" || k === "F7") {
    e.preventDefault();
    return;
  }
  if ((e.ctrlKey || e.metaKey) && ["r", "p", "f", "g", "s", "u", "+", "-", "=", "0"].includes(k.toLowerCase())) {
    e.preventDefault();
  }
}

export function blockZoomWheel(e) {
  if (e.ctrlKey) e.preventDefault();
}

export function handleShortcuts(e) {
  if (dialogs.modalStack.length > 0) return;
  const mod = e.ctrlKey || e.metaKey;
  if (e.key === "F5") {
    e.preventDefault();
    closeMenus();
    if (mod) refreshSelectedFeed();
    else refreshAll();
    return;
  }
  if (mod && !e.shiftKey && !e.altKey && (e.key || "").toLowerCase() === "q") {
    e.preventDefault();
    quitApp();
  }
}

export function initGlobal() {
  document.addEventListener("keydown", (e) => {
    blockBrowserKeys(e);
    handleShortcuts(e);
  });
  document.addEventListener("wheel", blockZoomWheel, { passive: false });
  // Text fields keep the system's cut/copy/paste menu; everything else shows the page's own.
  document.addEventListener("contextmenu", (e) => {
    if (!(e.target instanceof Element) || !e.target.closest("input, textarea")) e.preventDefault();
  });
  document.addEventListener("dragstart", (e) => e.preventDefault());
}

// ==== End of Article actions and keys =========================================================

// ==== Viewer glue =============================================================================
// The preview frame holds one shell document, loaded once; articles only rewrite its blocks.

let viewerReady = false;
let pendingArticle = undefined;
let shownArticle = null;

function viewerFrame() {
  return $("article-view");
}

function shellDoc() {
  const frame = viewerFrame();
  return frame ? frame.contentDocument : null;
}

function viewerLabels() {
  return {
    author: tr("article_label_author"),
    authors: tr("article_label_authors"),
    category: tr("article_label_category"),
    categories: tr("article_label_categories"),
    tags: tr("article_label_tags"),
    openOriginal: tr("article_open_original"),
  };
}

export function initViewer() {
  const frame = viewerFrame();
  if (!frame) return;
  frame.addEventListener("load", onShellLoad);
  frame.srcdoc = viewer.shellHtml({ blockRemote: state.blockRemoteImages });
  const sw = $("theme-switch");
  if (sw) {
    sw.addEventListener("click", () => {
      const on = !state.darkView;
      setDarkView(on);
      api.setSetting("article_view_dark", on ? "1" : "0").catch(showError);
    });
  }
}

function onShellLoad() {
  const doc = shellDoc();
  if (!doc || !doc.documentElement) return;
  viewerReady = true;
  doc.documentElement.classList.toggle("dark", state.darkView);
  applyViewerImageStyle();
  const article = pendingArticle;
  pendingArticle = undefined;
  drawArticle(article === undefined ? null : article);

  doc.addEventListener("mousedown", () => closeMenus());
  doc.addEventListener("click", onShellLink);
  doc.addEventListener("auxclick", onShellLink);
  doc.addEventListener("keydown", onShellKey);
  doc.addEventListener("wheel", blockZoomWheel, { passive: false });
  doc.addEventListener("contextmenu", onShellContextMenu);
  doc.addEventListener("dragstart", (e) => e.preventDefault());
}

// The focus stays in the frame after a right click there: an open menu still gets its keys.
function onShellKey(e) {
  if (isMenuOpen()) {
    const copy = new KeyboardEvent("keydown", {
      key: e.key, code: e.code, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey,
      metaKey: e.metaKey, repeat: e.repeat, bubbles: true, cancelable: true,
    });
    if (!document.dispatchEvent(copy)) e.preventDefault();
    return;
  }
  blockBrowserKeys(e);
  handleShortcuts(e);
}

function drawArticle(article) {
  const doc = shellDoc();
  if (!doc || !doc.body) return;
  if (article) {
    viewer.renderArticle(doc, article, viewerLabels(), { blockRemote: state.blockRemoteImages });
  } else {
    viewer.renderEmpty(doc, tr("article_viewer_placeholder_title"), tr("article_viewer_placeholder_body"));
  }
}

export function showArticle(article) {
  shownArticle = article || null;
  if (!viewerReady) {
    pendingArticle = shownArticle;
    return;
  }
  drawArticle(shownArticle);
}

export function reloadViewerShell() {
  const frame = viewerFrame();
  if (!frame || !frame.hasAttribute("srcdoc")) return;
  viewerReady = false;
  pendingArticle = shownArticle;
  frame.srcdoc = viewer.shellHtml({ blockRemote: state.blockRemoteImages });
}

export function setDarkView(on) {
  state.darkView = Boolean(on);
  const sw = $("theme-switch");
  if (sw) {
    sw.classList.toggle("on", state.darkView);
    sw.setAttribute("aria-checked", state.darkView ? "true" : "false");
  }
  applyViewerDark();
}

export function applyViewerDark() {
  const wrap = $("viewer-wrap");
  if (wrap) wrap.classList.toggle("dark", state.darkView);
  const doc = shellDoc();
  if (viewerReady && doc && doc.documentElement) doc.documentElement.classList.toggle("dark", state.darkView);
}

export function applyViewerImageStyle() {
  const doc = shellDoc();
  if (doc && doc.documentElement) {
    doc.documentElement.classList.toggle("img-thumb", state.imageStyle === "thumbnail");
  }
}

export async function loadArticleSettings() {
  const [engine, style, block] = await Promise.all([
    readSetting("search_engine", "google"),
    readSetting("article_image_style", "responsive"),
    readSetting("block_remote_images", "0"),
  ]);
  const blockRemote = block === "1";
  if (blockRemote !== state.blockRemoteImages) {
    state.blockRemoteImages = blockRemote;
    reloadViewerShell();
  }
  const engines = Array.isArray(dialogs.SEARCH_ENGINES) ? dialogs.SEARCH_ENGINES : [];
  state.searchEngine = engines.some((e) => e && e.id === engine) ? engine : "google";
  state.imageStyle = style === "thumbnail" ? "thumbnail" : "responsive";
  applyViewerImageStyle();
  updateSimilarTip();
}

// Links never navigate inside the frame: they go to the system browser.
function onShellLink(e) {
  const target = e.target;
  const anchor = target && typeof target.closest === "function" ? target.closest("a, area") : null;
  if (!anchor) return;
  const href = anchor.getAttribute("href") ??
    anchor.getAttributeNS("http://www.w3.org/1999/xlink", "href");
  // An anchor without an address still must not follow an animated one.
  e.preventDefault();
  if (href === null) return;
  if (e.type === "auxclick" && e.button !== 1) return;
  let url;
  try {
    url = new URL(href, anchor.baseURI).href;
  } catch (err) {
    url = href;
  }
  api.openUrl(url).catch(showError);
}

export function mediaAt(target) {
  if (!target || typeof target.closest !== "function") return null;
  const el = target.closest("img, video, picture, source");
  if (!el) return null;
  const video = el.closest("video");
  if (video) {
    const first = video.querySelector("source[src]");
    const url = video.currentSrc || (video.getAttribute("src") ? video.src : "") || (first ? first.src : "");
    return url ? { kind: "video", url } : null;
  }
  let img = el.tagName.toLowerCase() === "img" ? el : null;
  if (!img) {
    const picture = el.closest("picture");
    img = picture ? picture.querySelector("img") : null;
  }
  if (!img) return null;
  const url = img.currentSrc || (img.getAttribute("src") ? img.src : "");
  return url ? { kind: "image", url } : null;
}

const MEDIA_EXT = {
  "image/jpeg": "jpg", "image/png": "png", "image/gif": "gif", "image/webp": "webp",
  "image/avif": "avif", "image/svg+xml": "svg", "image/bmp": "bmp",
  "video/mp4": "mp4", "video/webm": "webm", "video/ogg": "ogv",
};

export function mediaFileName(medium) {
  const video = medium.kind === "video";
  const fallback = video ? "video" : "immagine";
  const url = String(medium.url || "");
  if (url.toLowerCase().startsWith("data:")) {
    const mime = /^data:([^;,]*)/i.exec(url)[1].trim().toLowerCase();
    return fallback + "." + (MEDIA_EXT[mime] || (video ? "mp4" : "png"));
  }
  let name = "";
  try {
    const path = new URL(url).pathname;
    name = decodeURIComponent(path.slice(path.lastIndexOf("/") + 1));
  } catch (e) {
    name = "";
  }
  name = name.replace(/[\\/:*?"<>|]+/g, "_").trim();
  if (!name) name = fallback;
  if (!/\.[A-Za-z0-9]{2,5}$/.test(name)) name += video ? ".mp4" : ".jpg";
  return name;
}

export async function saveMediaAs(medium) {
  const name = mediaFileName(medium);
  const ext = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  const video = medium.kind === "video";
  let path = null;
  try {
    path = await api.pickSaveFile(tr("dlg_save_media_title"), name, [
      { name: tr(video ? "filter_videos" : "filter_images"), extensions: [ext] },
      { name: tr("filter_all_files"), extensions: ["*"] },
    ]);
  } catch (e) {
    path = null;
  }
  if (!path) return;
  setStatus(tr("status_downloading_media"));
  try {
    await api.saveMedia(medium.url, path);
    setStatus(tr("status_media_saved", { path }));
  } catch (e) {
    setStatus(tr("status_ready"));
    showError(e);
  }
}

function onShellContextMenu(e) {
  e.preventDefault();
  const doc = shellDoc();
  const frame = viewerFrame();
  if (!doc || !frame) return;
  const rect = frame.getBoundingClientRect();
  const x = rect.left + e.clientX;
  const y = rect.top + e.clientY;
  const selection = doc.getSelection ? String(doc.getSelection() || "") : "";
  const medium = mediaAt(e.target);

  const mediaItems = [];
  if (medium) {
    const video = medium.kind === "video";
    mediaItems.push({
      label: tr(video ? "ctx_save_video" : "ctx_save_image"),
      icon: "download",
      action: () => saveMediaAs(medium),
    });
    if (!medium.url.toLowerCase().startsWith("data:")) {
      mediaItems.push({ label: tr("ctx_copy_media_link"), icon: "link", action: () => copyText(medium.url) });
    }
    mediaItems.push("-");
  }
  const baseItems = [
    {
      label: tr("webview_select_all"),
      icon: "text-select",
      action: () => {
        const d = shellDoc();
        if (d && d.body) d.getSelection().selectAllChildren(d.body);
      },
    },
    "-",
    {
      label: tr("webview_copy_link"),
      icon: "link",
      action: () => {
        if (shownArticle && shownArticle.url) copyText(shownArticle.url);
      },
    },
    "-",
    { label: tr("webview_delete_article"), icon: "trash-2", danger: true, action: () => deleteArticles(true) },
  ];
  let items;
  if (selection) {
    items = mediaItems.concat([{ label: tr("webview_copy"), icon: "copy", action: () => copyText(selection) }]);
  } else {
    items = mediaItems.concat(baseItems);
  }
  showMenu(items, x, y);
}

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

let openMenubarName = null;

export function menubarItems(name) {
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

function openMenubarMenu(item) {
  const name = item.dataset.menu;
  // Close the previous menu first, so that its late callback finds another name.
  closeMenus();
  for (const it of document.querySelectorAll("#menubar .mb-item")) it.classList.toggle("open", it === item);
  openMenubarName = name;
  const r = item.getBoundingClientRect();
  showMenu(menubarItems(name), r.left, r.bottom + 1, {
    onClose: () => {
      if (openMenubarName !== name) return;
      for (const it of document.querySelectorAll("#menubar .mb-item")) it.classList.remove("open");
      openMenubarName = null;
    },
  });
}

export function initMenubar() {
  for (const item of document.querySelectorAll("#menubar .mb-item")) {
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
  }
}

export function initToolbar() {
  $("tb-add-category").addEventListener("click", () => addCategory());
  $("tb-add-feed").addEventListener("click", () => addFeed());
  $("tb-refresh-all").addEventListener("click", () => onToolbarRefresh());
  $("tb-remove-feed").addEventListener("click", () => removeSelectedFeed());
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

export function initArticleToolbar() {
  for (const btn of document.querySelectorAll(".toolbar .menu-btn")) {
    btn.insertAdjacentHTML("beforeend", icon("chevron-down", "chev"));
    btn.addEventListener("mousedown", (e) => {
      if (e.button !== 0 || btn.disabled) return;
      e.stopPropagation();
      e.preventDefault();
      if (btn.classList.contains("open")) {
        closeMenus();
        return;
      }
      const r = btn.getBoundingClientRect();
      const items = dropdownItems(btn.dataset.dropdown);
      closeMenus();
      btn.classList.add("open");
      showMenu(items, r.left, r.bottom + 1, { onClose: () => btn.classList.remove("open") });
    });
  }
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

export function fitToolbar(tb) {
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
  } catch (e) {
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

// ==== End of Menubar, toolbars, status bar, layout ============================================

init();

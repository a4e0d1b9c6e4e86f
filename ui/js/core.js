// The page's core: the shared state, the status bar's reports, settings reads, the window
// title, refresh runs with their events and timer, the settings follow-up, re-translation and the
// article cache. It imports no section: the sections it calls back register themselves (provide).
import { api, listen } from "./api.js";
import { tr, applyStrings, setLanguage, currentLanguage, isolate } from "./strings.js";
import { setIcon } from "./icons.js";
import * as dialogs from "./dialogs.js";
import * as viewer from "./viewer.js";

export const $ = (id) => document.getElementById(id);

// What the core calls back in the sections. Each section fills in its own entries when it loads
// (provide), so the core depends on none of them and every section may import the core.
const sections = {
  // tree.js
  loadTrashSetting: null,
  loadTree: null,
  refreshTree: null,
  renderTree: null,
  // list.js
  loadArticlesForSelection: null,
  renderRows: null,
  updateFilterButton: null,
  // actions.js
  updateSimilarTip: null,
  // preview.js
  loadArticleSettings: null,
  showArticle: null,
  // chrome.js
  fitToolbar: null,
  fitToolbars: null,
  updateStatusbar: null,
  updateToolbarState: null,
};

export function provide(functions) {
  for (const [name, fn] of Object.entries(functions)) {
    if (!Object.prototype.hasOwnProperty.call(sections, name)) throw new Error(`The core calls no ${name}`);
    sections[name] = fn;
  }
}

export const APP_NAME = "Tidemoor";
// The maker's site; the donation page lives under /support/.
export const WEBSITE_URL = "https://www.varnholt.example/";
// selfUpdate: false in builds whose updates come from the distribution.
export const appInfo = { version: "", portable: false, selfUpdate: true };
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
  // The error of each feed whose last refresh in this session failed, by feed id.
  feedErrors: new Map(),
};

const progress = { running: new Map(), done: 0, n: 0, failed: 0 };
let treeReloadTimer = null;
let refreshTimer = null;
const articleCache = new Map();

// Settings reads that fall back to the reader's default on any failure.
export async function readSetting(key, def) {
  try {
    const v = await api.getSetting(key, def);
    return typeof v === "string" ? v : def;
  } catch {
    return def;
  }
}

// What the main status text describes ("search", "restored", "trash"), or null: a text whose
// state goes away goes with it (clearStatus).
let statusOwner = null;

export function setStatus(text, owner = null) {
  const el = $("status-label");
  el.textContent = text;
  el.removeAttribute("title");
  statusOwner = owner;
}

// Back to "Ready" when the status text describes one of `owners`.
export function clearStatus(...owners) {
  if (statusOwner !== null && owners.includes(statusOwner)) setStatus(tr("status_ready"));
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
  statusOwner = null;
}

export async function copyText(text) {
  if (!text) return;
  try {
    await navigator.clipboard.writeText(text);
  } catch {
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

// Site icons enter the page only as base64 data addresses of the known image types.
const ICON_RE = /^data:image\/(?:png|x-icon|vnd\.microsoft\.icon|gif|jpeg|webp|svg\+xml|bmp|avif);base64,[A-Za-z0-9+/]+=*$/;

export function safeIcon(address) {
  return typeof address === "string" && ICON_RE.test(address) ? address : "";
}

export function openInBrowser(address) {
  if (!address) return;
  api.openUrl(address).catch(showError);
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

function setBusy(busy) {
  state.refreshing = busy;
  if (!busy) state.cancelling = false;
  renderRefreshButton();
  if (busy) setStatus(tr("status_refreshing"));
}

function renderRefreshButton() {
  const btn = $("tb-refresh-all");
  setIcon(btn, state.refreshing ? "circle-stop" : "refresh-cw");
  const key = state.cancelling ? "tb_cancelling" : state.refreshing ? "tb_cancel_refresh" : "tb_refresh_all";
  btn.dataset.i18n = key;
  const textNode = [...btn.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.data.trim() !== "");
  if (textNode) textNode.data = tr(key);
  else btn.appendChild(document.createTextNode(tr(key)));
  btn.disabled = state.cancelling;
  sections.fitToolbar($("tree-toolbar"));
}

function showProgress() {
  if (state.cancelling || progress.running.size === 0) return;
  const i = Math.min(progress.n, progress.done + 1);
  const title = progress.running.values().next().value;
  setStatus(tr("status_refresh_progress", { i, n: progress.n, title: isolate(title) }));
}

function onRefreshProgress(p) {
  if (!p) return;
  if (p.i === 1) {
    progress.running.clear();
    progress.done = 0;
    progress.failed = 0;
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
  // A failure stays shown on the feed until a later refresh of it succeeds.
  const error = typeof p.error === "string" ? p.error : "";
  if (error !== "") {
    state.feedErrors.set(p.feedId, error);
    progress.failed += 1;
  } else {
    state.feedErrors.delete(p.feedId);
  }
  showProgress();
  scheduleTreeReload();
  const sel = state.treeSelection;
  if (sel && sel.type === "feed" && sel.id === p.feedId) sections.loadArticlesForSelection(true);
}

function onFeedIcon(p) {
  if (!p || !safeIcon(p.icon)) return;
  state.feedIcons[p.feedId] = p.icon;
  sections.renderTree();
}

async function onRefreshDone(p) {
  setBusy(false);
  state.lastRefreshTime = Date.now();
  updateLastCheck();
  const totals = { new: p ? p.totalNew : 0, n: p ? p.checked : 0, failed: progress.failed };
  const cancelled = p && p.cancelled === true;
  const key = progress.failed > 0
    ? (cancelled ? "status_refresh_cancelled_failed" : "status_refresh_done_failed")
    : (cancelled ? "status_refresh_cancelled" : "status_refresh_done");
  setStatus(tr(key, totals));
  progress.failed = 0;
  try {
    await sections.loadTree();
  } catch (e) {
    showError(e);
  }
  if (state.treeSelection) sections.loadArticlesForSelection(true);
}

export function scheduleTreeReload() {
  if (treeReloadTimer !== null) return;
  treeReloadTimer = setTimeout(() => {
    treeReloadTimer = null;
    sections.refreshTree();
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
    if (!appInfo.selfUpdate || !appInfo.version) return;
    if ((await readSetting("check_updates_on_startup", "1")) !== "1") return;
    const info = await api.checkUpdate();
    if (info && dialogs.isNewerVersion && dialogs.isNewerVersion(info.version, appInfo.version)) {
      await dialogs.askUpdateNow(info, appInfo.version, openInBrowser);
    }
  } catch {
    // Silent: no network or no answer is not worth a message at start-up.
  }
}

// ---- settings follow-up and re-translation

export async function openSettings() {
  let saved;
  try {
    saved = await dialogs.settingsDialog({ selfUpdate: appInfo.selfUpdate });
  } catch (e) {
    showError(e);
    return;
  }
  if (!saved) return;
  rescheduleTimer();
  await sections.loadArticleSettings();
  const trashBefore = state.trashEnabled;
  await sections.loadTrashSetting();
  if (state.trashEnabled !== trashBefore) {
    try {
      await sections.loadTree();
    } catch (e) {
      showError(e);
    }
    if (!state.treeSelection) sections.loadArticlesForSelection();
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
  sections.updateFilterButton();
  sections.renderTree();
  sections.renderRows(true);
  sections.updateStatusbar();
  updateLastCheck();
  sections.updateSimilarTip();
  sections.updateToolbarState();
  sections.fitToolbars();
  if (!state.refreshing) setStatus(tr("status_ready"));
  const id = state.currentId;
  if (id === null) {
    sections.showArticle(null);
    return;
  }
  if (articleCache.has(id)) {
    sections.showArticle(articleCache.get(id));
    return;
  }
  try {
    const article = await fetchArticle(id);
    if (state.currentId === id) sections.showArticle(article);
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
    } catch {
      // Prefetching is a convenience; the article is fetched again when opened.
    }
  }
}

// ---- start-up

export function installRefreshEvents() {
  listen("refresh-progress", onRefreshProgress);
  listen("refresh-feed-done", onRefreshFeedDone);
  listen("feed-icon", onFeedIcon);
  listen("refresh-done", onRefreshDone);
}

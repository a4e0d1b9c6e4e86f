// The article list: loading by the tree's selection, filter and sort, the virtual rows,
// selection and check marks, the search box, the list's keys and context menu, column widths.
import { api } from "./api.js";
import { tr, escapeHtml } from "./strings.js";
import { icon } from "./icons.js";
import { fromKeyboard, showMenu } from "./menu.js";
import { isModalOpen } from "./dialogs.js";
import {
  cacheGet, clearStatus, fetchArticle, prefetchAround, provide, scheduleTreeReload, setStatus, showError, state,
} from "./core.js";
import { takeTrashSelectionMove } from "./tree.js";
import {
  copyLink, deleteArticles, markArticlesAs, openCurrentInBrowser, restoreFromTrash,
  setArticlesHighlight, setArticlesPinned,
} from "./actions.js";
import { showArticle } from "./preview.js";
import { fitToolbars, saveLayout, updateToolbarState } from "./chrome.js";

provide({ loadArticlesForSelection, renderRows, updateFilterButton });

const ROW_H = 29;
const ROW_BUF = 12;

const HIGHLIGHT_COLORS = [
  { key: "color_red", color: "#e74c3c" },
  { key: "color_orange", color: "#e67e22" },
  { key: "color_yellow", color: "#f1c40f" },
  { key: "color_green", color: "#2ecc71" },
  { key: "color_blue", color: "#3498db" },
  { key: "color_purple", color: "#9b59b6" },
];

const FILTER_LABELS = {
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

// Flags the back end stored for rows while the list requests up to the entry's `seq` were out:
// their answers may have been read before, so the flags win over them. An answer to a later
// request already holds them.
const localFlags = new Map();

// Call once the back end has stored `fields` for `ids`.
export function noteLocalFlags(ids, fields) {
  for (const id of ids) {
    const before = localFlags.get(id);
    localFlags.set(id, { seq: listSeq, fields: { ...(before ? before.fields : {}), ...fields } });
  }
}

function applyLocalFlags(rows, seq) {
  for (const [id, l] of localFlags) if (l.seq < seq) localFlags.delete(id);
  if (localFlags.size === 0) return;
  for (const r of rows) {
    const l = localFlags.get(r.id);
    if (l) Object.assign(r, l.fields);
  }
}

// A long list shows its first rows while the rest comes: lists of more articles than this (by
// the tree's counts) are asked first for their FIRST_ROWS first rows.
const FIRST_ROWS_FROM = 2000;
const FIRST_ROWS = 500;

// The selected node's number of articles as the tree counts them.
function nodeTotal(sel) {
  let total = 0;
  switch (sel.type) {
    case "all": for (const f of state.feeds) total += f.totalCount; break;
    case "category": for (const f of state.feeds) if (f.categoryId === sel.id) total += f.totalCount; break;
    case "feed": for (const f of state.feeds) if (f.id === sel.id) total += f.totalCount; break;
    case "trash": for (const t of state.trashCounts.values()) total += t.total; break;
    case "trash-category":
      for (const f of state.feeds) if (f.categoryId === sel.id) total += state.trashCounts.get(f.id)?.total ?? 0;
      break;
    case "trash-feed": total = state.trashCounts.get(sel.id)?.total ?? 0; break;
    default: break;
  }
  return total;
}

// The rows of a list's first FIRST_ROWS (in the back end's order: pinned first, then by date,
// newest first) that begin the list as it is sorted by date, newest first: every row dated at
// least as late as the last unpinned one. The rows after them may be missing articles, and
// when the first rows are all pinned none is sure.
function firstRowsByDate(first) {
  const last = first[first.length - 1];
  if (!last || last.isPinned) return [];
  const from = String(last.published ?? "");
  return first.filter((r) => !r.isPinned || String(r.published ?? "") >= from);
}

// True while the list shows a long list's first rows and the whole list is on its way.
let partialList = false;

export async function loadArticlesForSelection(keep = false) {
  const seq = ++listSeq;
  // Assistive technology waits for the rows while they load.
  tableScroll().setAttribute("aria-busy", "true");
  // A fresh load shows the selected node as it is now, the trash node included.
  if (!keep) takeTrashSelectionMove();
  const sel = state.treeSelection;
  const query = state.searchQuery;
  setSearching(query !== "" && sel !== null);
  let rows = [];
  let failed = false;
  if (sel) {
    const scope = sel.type === "all" ? ["all", null] : [sel.type, sel.id];
    try {
      if (!keep && query === "" && state.sortCol === 1 && !state.sortAsc && nodeTotal(sel) > FIRST_ROWS_FROM) {
        const first = await api.loadArticles(...scope, null, FIRST_ROWS);
        if (seq !== listSeq) return;
        if (first.length < FIRST_ROWS) {
          rows = first;
        } else {
          // The whole list is asked at once; the first rows are drawn while it comes.
          const whole = api.loadArticles(...scope, null);
          whole.catch(() => {});
          const shown = firstRowsByDate(first);
          const screen = Math.max(1, Math.ceil(tableScroll().clientHeight / ROW_H));
          if (shown.filter(passesFilter).length >= screen) {
            showRows(shown, seq, false, { partial: true });
            keep = true;
          }
          rows = await whole;
        }
      } else {
        rows = await api.loadArticles(...scope, query || null);
      }
    } catch (e) {
      failed = true;
      rows = [];
      if (seq === listSeq) showError(e);
    }
  }
  if (seq !== listSeq) return;
  // A fresh list has its own search count, or none: texts about the list before it go.
  if (query !== "" && sel && !keep && !failed) setStatus(tr("status_search_results", { count: rows.length }), "search");
  else if (!keep && !failed) clearStatus("search", "restored", "trash");
  showRows(rows, seq, keep, { partial: false });
}

// Puts an answered list in place. With keep the user's place stays (selection, checks, anchor,
// the open article and the scroll position); else it starts afresh at the top. A partial list
// (a long list's first rows) leaves the list marked busy, of unknown length.
function showRows(rows, seq, keep, { partial }) {
  partialList = partial;
  const sc = tableScroll();
  if (!partial) {
    sc.removeAttribute("aria-busy");
    setSearching(false);
  } else {
    clearStatus("search", "restored", "trash");
  }
  const top = sc.scrollTop;
  applyLocalFlags(rows, seq);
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

function setArticles(rows) {
  state.articles = rows;
  state.articleMap = new RowIndex(() => {
    const m = new Map();
    for (const r of rows) m.set(r.id, r);
    return m;
  });
  rebuildView();
}

function sortKey(row, col) {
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

function passesFilter(row) {
  const f = state.filter;
  switch (f.type) {
    case "pinned": return row.isPinned;
    case "read": return row.isRead;
    case "unread": return !row.isRead;
    case "highlighted": return f.color ? row.highlightColor === f.color : !!row.highlightColor;
    default: return true;
  }
}

function dateText(text) {
  const t = String(text ?? "");
  if (t.length >= 16) return t.slice(0, 16);
  if (t.length >= 10) return t.slice(0, 10);
  return t;
}

function titleText(row) {
  return row.title ? row.title : tr("art_untitled");
}

function headerHeight() {
  const thead = document.querySelector("#article-table thead");
  return (thead && thead.offsetHeight) || ROW_H;
}

export function renderTable() {
  for (const th of document.querySelectorAll("#article-table thead th")) {
    const sorted = Number(th.dataset.col) === state.sortCol;
    th.classList.toggle("sorted", sorted);
    th.classList.toggle("asc", sorted && state.sortAsc);
    th.classList.toggle("desc", sorted && !state.sortAsc);
    if (sorted) th.setAttribute("aria-sort", state.sortAsc ? "ascending" : "descending");
    else th.removeAttribute("aria-sort");
  }
  updateHeaderCheck();
  renderRows(true);
}

function spacerHtml(rows) {
  return `<tr class="vspacer" aria-hidden="true" style="height:${rows * ROW_H}px"><td colspan="4"></td></tr>`;
}

// A row of the grid: its place among the rows (the header is row 1), selection and check
// states, and the check box named by the title.
function rowHtml(r, index) {
  const cls = [];
  const selected = state.selectedRows.has(r.id);
  const checked = state.checkedRows.has(r.id);
  if (!r.isRead) cls.push("unread");
  if (selected) cls.push("selected");
  if (r.id === state.currentId) cls.push("current");
  const chk = `<span class="chk${checked ? " checked" : ""}" role="checkbox" aria-checked="${checked}" ` +
    `aria-labelledby="rt-${r.id}"></span>`;
  const color = COLOR_RE.test(r.highlightColor || "") ? r.highlightColor : "";
  let badges = "";
  if (r.isPinned || color) {
    badges = `<span class="badges">${r.isPinned ? icon("pin") : ""}` +
      `${color ? `<span class="dot" style="--dot:${color}"></span>` : ""}</span>`;
  }
  return `<tr data-id="${r.id}"${cls.length ? ` class="${cls.join(" ")}"` : ""} role="row" id="row-${r.id}" ` +
    `aria-rowindex="${index + 2}" aria-selected="${selected}">` +
    `<td class="c-title" role="gridcell"><div class="c-title-in">${chk}${badges}<span class="c-text" id="rt-${r.id}">` +
    `<bdi>${escapeHtml(titleText(r))}</bdi></span></div></td>` +
    `<td role="gridcell">${escapeHtml(dateText(r.published))}</td>` +
    `<td role="gridcell"><bdi>${escapeHtml(state.feedTitles.get(r.feedId) ?? "")}</bdi></td>` +
    `<td role="gridcell"><bdi>${escapeHtml(r.author)}</bdi></td></tr>`;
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
  for (let i = first; i < last; i++) html += rowHtml(state.view[i], i);
  if (last < n) html += spacerHtml(n - last);
  document.getElementById("article-rows").innerHTML = html;
  // While only a long list's first rows are in, its length is not known yet.
  sc.setAttribute("aria-rowcount", partialList ? "-1" : String(n + 1));
  markCurrentRow();
}

// The open article's row is the grid's current row: marked, and named to assistive technology.
function markCurrentRow() {
  const sc = tableScroll();
  let current = null;
  for (const rowEl of document.querySelectorAll("#article-rows tr[data-id]")) {
    const on = Number(rowEl.dataset.id) === state.currentId;
    rowEl.classList.toggle("current", on);
    if (on) current = rowEl;
  }
  if (current) sc.setAttribute("aria-activedescendant", current.id);
  else sc.removeAttribute("aria-activedescendant");
}

// Selection and check marks of the drawn rows only.
export function updateRowMarks() {
  for (const rowEl of document.querySelectorAll("#article-rows tr[data-id]")) {
    const id = Number(rowEl.dataset.id);
    const row = state.articleMap.get(id);
    const selected = state.selectedRows.has(id);
    rowEl.classList.toggle("selected", selected);
    rowEl.setAttribute("aria-selected", String(selected));
    if (row) rowEl.classList.toggle("unread", !row.isRead);
    const chk = rowEl.querySelector(".chk");
    if (chk) {
      const checked = state.checkedRows.has(id);
      chk.classList.toggle("checked", checked);
      chk.setAttribute("aria-checked", String(checked));
    }
  }
  markCurrentRow();
}

function updateHeaderCheck() {
  let checked = 0;
  for (const id of state.checkedRows) if (state.viewIndex.has(id)) checked++;
  const n = state.view.length;
  const st = checked === 0 ? "unchecked" : checked === n ? "checked" : "partial";
  const box = document.getElementById("hdr-check");
  box.dataset.state = st;
  box.setAttribute("aria-checked", st === "partial" ? "mixed" : String(st === "checked"));
}

export function ensureVisible(index) {
  const sc = tableScroll();
  const top = index * ROW_H;
  const head = headerHeight();
  if (top < sc.scrollTop) sc.scrollTop = top;
  else if (top + ROW_H + head > sc.scrollTop + sc.clientHeight) sc.scrollTop = top + ROW_H + head - sc.clientHeight;
  renderRows();
}

// The opening in flight. A read mark the user sets on its article before the article has come
// wins over the opening's own mark.
let opening = null;

// Call before sending a read mark the user asked for on `ids`.
export function noteReadMark(ids) {
  if (opening && ids.includes(opening.id)) opening.userMarked = true;
}

async function setCurrent(id) {
  if (state.currentId === id) return;
  state.currentId = id;
  const mine = { id, userMarked: false };
  opening = mine;
  markCurrentRow();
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
  if (row && !row.isRead && !mine.userMarked) {
    try {
      await api.setArticlesRead([id], true);
    } catch (e) {
      showError(e);
      return;
    }
    if (mine.userMarked) return;
    noteLocalFlags([id], { isRead: true });
    // A reload may have replaced the row meanwhile: mark the one the list holds now.
    const now = state.articleMap.get(id);
    if (now) now.isRead = true;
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

function rangeIds(fromId, toId) {
  const a = state.viewIndex.get(fromId);
  const b = state.viewIndex.get(toId);
  return state.view.slice(Math.min(a, b), Math.max(a, b) + 1).map((r) => r.id);
}

function selectRangeTo(id) {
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

function toggleCheckSelected() {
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

function updateFilterButton() {
  const btn = document.getElementById("atb-filter");
  const type = state.filter.type;
  btn.classList.toggle("checked", !!type);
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

function setSearching(on) {
  const box = document.getElementById("search-box");
  if (box.classList.contains("busy") === on) return;
  box.classList.toggle("busy", on);
  if (on) setStatus(tr("status_searching"), "search");
  else if (document.getElementById("status-label").textContent === tr("status_searching")) setStatus(tr("status_ready"));
}

function onSearchInput() {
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

function listMenuItems() {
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

function onRowPress(e) {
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

// The row menu for the list's targets, opened from the keys at the open article's row.
function showRowMenu() {
  if (state.currentId === null && state.checkedRows.size === 0) return;
  const i = state.currentId !== null ? state.viewIndex.get(state.currentId) : undefined;
  if (i !== undefined) ensureVisible(i);
  const rowEl = state.currentId !== null ? document.getElementById(`row-${state.currentId}`) : null;
  const r = (rowEl || tableScroll()).getBoundingClientRect();
  showMenu(listMenuItems(), r.left + 24, rowEl ? r.bottom : r.top + headerHeight(), { activateFirst: true });
}

function onListKey(e) {
  const k = e.key;
  const plain = !e.ctrlKey && !e.altKey && !e.metaKey;
  if ((k === "F10" && e.shiftKey && plain) || k === "ContextMenu") {
    e.preventDefault();
    if (!isModalOpen()) showRowMenu();
    return;
  }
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

function startColumnResize(e, th) {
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
  sc.addEventListener("contextmenu", (e) => {
    if (!fromKeyboard(e)) return;
    e.preventDefault();
    showRowMenu();
  });
  body.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    if (fromKeyboard(e)) return;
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

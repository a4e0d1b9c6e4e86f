// Article actions and keys: marks, pins, highlights, deletion and restoring, opening and copying
// links, the similar search, quitting, and the window's global keys.
import { api } from "./api.js";
import { tr } from "./strings.js";
import { closeMenus } from "./menu.js";
import * as dialogs from "./dialogs.js";
import {
  cacheDrop, copyText, openInBrowser, provide, refreshAll, refreshSelectedFeed, setStatus,
  showError, state,
} from "./core.js";
import { loadTree, refreshTree, takeTrashSelectionMove } from "./tree.js";
import {
  ensureVisible, indexView, loadArticlesForSelection, noteLocalFlags, noteReadMark, rebuildView, renderRows,
  renderTable, selectOnly, targetIds, updateRowMarks,
} from "./list.js";
import { showArticle } from "./preview.js";
import { fitToolbars, menubarKeys, updateToolbarState } from "./chrome.js";

provide({ updateSimilarTip });

// Sends the action targets with `send`; on success each loaded row takes `fields` and the rows
// are redrawn. The view is not filtered again: a row that stops matching stays until the next
// rebuild. Answers whether it happened.
async function changeTargets(send, fields) {
  const ids = targetIds();
  if (!ids.length) return false;
  try {
    await send(ids);
  } catch (e) {
    showError(e);
    return false;
  }
  noteLocalFlags(ids, fields);
  for (const id of ids) {
    const r = state.articleMap.get(id);
    if (r) Object.assign(r, fields);
  }
  renderRows(true);
  return true;
}

export async function markArticlesAs(read) {
  const send = (ids) => {
    noteReadMark(ids);
    return api.setArticlesRead(ids, read);
  };
  if (await changeTargets(send, { isRead: read })) refreshTree();
}

export async function setArticlesPinned(pinned) {
  if (await changeTargets((ids) => api.setArticlesPinned(ids, pinned), { isPinned: pinned })) {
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
  if (await changeTargets((ids) => api.setArticlesHighlight(ids, color), { highlightColor: color })) {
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
    } catch {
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
async function dropRowsAfterRemoval(ids) {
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
  if (takeTrashSelectionMove()) {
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
  setStatus(tr("status_restored", { count: (ids || []).length }), "restored");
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
  setStatus(tr("status_restored", { count: trashIds.length }), "restored");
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

function openArticleRow() {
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

function chosenEngine() {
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
  menubarKeys(e);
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

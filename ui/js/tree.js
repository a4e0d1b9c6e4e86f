// The library tree panel: loading and drawing the tree, selection, the feed filter, the tree's
// context menu, the category and feed actions and the dragging of a feed with the mouse.
import { api } from "./api.js";
import { tr, escapeHtml, isolate } from "./strings.js";
import { icon } from "./icons.js";
import { fromKeyboard, showMenu } from "./menu.js";
import * as dialogs from "./dialogs.js";
import { cacheDrop, errorText, provide, safeIcon, setStatus, showError, startRefresh, state } from "./core.js";
import { loadArticlesForSelection, renderRows } from "./list.js";
import { markFeedRead } from "./actions.js";
import { exportOpml } from "./exchange.js";
import { updateStatusbar, updateToolbarState } from "./chrome.js";

provide({ loadTrashSetting, loadTree, refreshTree, renderTree });

// Lower case without accents, so that "cafe" finds "Café".
function foldText(text) {
  return String(text ?? "").normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

// The last tree load moved the selection from a vanished trash feed or category to the trash node.
let trashSelectionChanged = false;

// Answers whether the last tree load moved the selection to the trash node, and forgets it.
export function takeTrashSelectionMove() {
  const moved = trashSelectionChanged;
  trashSelectionChanged = false;
  return moved;
}

export async function loadTrashSetting() {
  const [enabled, expanded] = await Promise.all([
    api.getSetting("trash_enabled", "0").catch(() => "0"),
    api.getSetting("trash_expanded", "1").catch(() => "1"),
  ]);
  state.trashEnabled = enabled === "1";
  state.trashExpanded = expanded === "1";
}

// Number of the latest tree load, and its promise: answers may come back in another order than
// the loads, and an older one that comes last would take back what a newer one shows (a trashed
// article's counts, say). It is dropped, and its caller waits for the latest load instead.
let treeSeq = 0;
let latestTreeLoad = null;

export function loadTree() {
  const seq = ++treeSeq;
  latestTreeLoad = loadTreeNumbered(seq);
  return latestTreeLoad;
}

async function loadTreeNumbered(seq) {
  const [tree, counts] = await Promise.all([
    api.loadTree(),
    state.trashEnabled ? api.trashCounts().catch(() => []) : Promise.resolve([]),
  ]);
  if (seq !== treeSeq) return latestTreeLoad;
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

function isSelectedNode(type, id) {
  const s = state.treeSelection;
  return !!s && s.type === type && s.id === id;
}

const LEVELS = { all: 1, trash: 1, category: 2, "trash-category": 2, feed: 3, "trash-feed": 3 };

const nodeId = (type, id) => `tn-${type}-${id}`;

// The tooltip of a feed whose last refresh failed, or the empty text.
function feedErrorTip(feedId) {
  const error = state.feedErrors.get(feedId);
  return error ? tr("tree_feed_error", { msg: isolate(error) }) : "";
}

function nodeHtml({ type, id, cat, classes, label, unread, total, chevron, mainIcon, iconUrl, errorTip = "" }) {
  const cls = ["tn", ...classes];
  if (unread > 0) cls.push("unread");
  if (errorTip) cls.push("failed");
  const selected = isSelectedNode(type, id);
  if (selected) cls.push("selected");
  const catAttr = cat !== undefined ? ` data-cat="${cat}"` : "";
  let icons = "";
  if (chevron) icons += `<span class="tn-chev" style="left:${chevron.left}px">${icon(chevron.expanded ? "chevron-down" : "chevron-right")}</span>`;
  if (iconUrl) icons += `<img class="tn-main tn-favicon" style="left:${mainIcon.left}px" src="${iconUrl}" alt="">`;
  else icons += `<span class="tn-main" style="left:${mainIcon.left}px">${icon(mainIcon.name)}</span>`;
  const counter = total > 0 ? `  (${unread}/${total})` : "";
  const aria = ` role="treeitem" id="${nodeId(type, id)}" aria-level="${LEVELS[type]}" aria-selected="${selected}"` +
    (chevron ? ` aria-expanded="${chevron.expanded}"` : "");
  const warn = errorTip
    ? `<span class="tn-warn" role="img" aria-label="${escapeHtml(errorTip)}">${icon("triangle-alert")}</span>`
    : "";
  // The name is isolated, so that a right-to-left name leaves the counter after it.
  return `<li class="${cls.join(" ")}" data-type="${type}" data-id="${id}"${catAttr}${aria}` +
    `${errorTip ? ` title="${escapeHtml(errorTip)}"` : ""}>` +
    `<span class="tn-icons" aria-hidden="true">${icons}</span>` +
    `<span class="tn-label"><bdi>${escapeHtml(label)}</bdi>${counter}</span>${warn}</li>`;
}

function feedNodeHtml(type, f, unread, total) {
  const iconUrl = safeIcon(state.feedIcons ? state.feedIcons[f.id] : "");
  return nodeHtml({
    type, id: f.id, cat: f.categoryId, classes: ["feed"], label: f.title, unread, total,
    mainIcon: { left: 34, name: "rss" }, iconUrl, errorTip: type === "feed" ? feedErrorTip(f.id) : "",
  });
}

function categoryNodeHtml(type, c, unread, total, expanded) {
  return nodeHtml({
    type, id: c.id, classes: ["category"], label: c.name, unread, total,
    chevron: { left: 8, expanded }, mainIcon: { left: 26, name: expanded ? "folder-open" : "folder" },
  });
}

function renderTree() {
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
      parts.push(`<li class="tn-empty" role="none">${escapeHtml(tr("tree_no_feeds_found"))}</li>`);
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
  markCurrentNode();
}

// The selected node is the tree's current item for assistive technology.
function markCurrentNode() {
  const ul = document.getElementById("feed-tree");
  const li = selectedNodeElement();
  if (li) ul.setAttribute("aria-activedescendant", li.id);
  else ul.removeAttribute("aria-activedescendant");
}

function selectedNodeElement() {
  const s = state.treeSelection;
  return s ? document.getElementById(nodeId(s.type, s.id)) : null;
}

function selectAndShow(li) {
  const { type, id } = nodeOf(li);
  selectNode(type, id);
  // The tree may have been redrawn meanwhile: scroll the node that is there now.
  (selectedNodeElement() || li).scrollIntoView({ block: "nearest" });
}

// The menu of the selected node (of no node when none is), opened from the keys below the node.
function showNodeMenu() {
  const li = selectedNodeElement();
  const items = treeMenuItems(li ? nodeOf(li) : null);
  if (!items) return;
  const r = (li || document.getElementById("feed-tree")).getBoundingClientRect();
  showMenu(items, r.left + 24, li ? r.bottom : r.top + 4, { activateFirst: true });
}

function onTreeKey(e) {
  const ul = e.currentTarget;
  if ((e.key === "F10" && e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey) || e.key === "ContextMenu") {
    e.preventDefault();
    if (!dialogs.isModalOpen()) showNodeMenu();
    return;
  }
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  const nodes = [...ul.querySelectorAll("li.tn")];
  const at = nodes.findIndex((li) => li.classList.contains("selected"));
  if (e.key === "ArrowUp" || e.key === "ArrowDown") {
    e.preventDefault();
    if (!nodes.length) return;
    let next;
    if (at < 0) next = 0;
    else next = Math.max(0, Math.min(nodes.length - 1, at + (e.key === "ArrowDown" ? 1 : -1)));
    selectAndShow(nodes[next]);
    return;
  }
  // Right opens a closed node; Left closes an open one, or goes up to the node it belongs to.
  if ((e.key === "ArrowRight" || e.key === "ArrowLeft") && at >= 0) {
    e.preventDefault();
    const li = nodes[at];
    const expanded = li.getAttribute("aria-expanded");
    if (e.key === "ArrowRight") {
      if (expanded === "false") toggleExpanded(li);
      return;
    }
    if (expanded === "true" && li.dataset.type !== "trash-category" && state.feedFilter === "") {
      toggleExpanded(li);
      return;
    }
    const level = Number(li.getAttribute("aria-level"));
    for (let i = at - 1; i >= 0; i--) {
      if (Number(nodes[i].getAttribute("aria-level")) < level) {
        selectAndShow(nodes[i]);
        return;
      }
    }
  }
}

export async function refreshTree() {
  try {
    await loadTree();
    renderRows(true);
  } catch (e) {
    showError(e);
  }
}

async function refreshTreeAndArticles() {
  await refreshTree();
  await loadArticlesForSelection();
}

function nodeOf(li) {
  return { type: li.dataset.type, id: Number(li.dataset.id) };
}

function selectNode(type, id) {
  if (isSelectedNode(type, id)) return;
  state.treeSelection = { type, id };
  for (const li of document.querySelectorAll("#feed-tree li.tn")) {
    const on = li.dataset.type === type && Number(li.dataset.id) === id;
    li.classList.toggle("selected", on);
    li.setAttribute("aria-selected", String(on));
  }
  markCurrentNode();
  loadArticlesForSelection();
}

function applyFeedFilter() {
  const field = document.getElementById("tb-feed-search");
  document.getElementById("feed-search-clear").hidden = field.value === "";
  const folded = foldText(field.value.trim());
  if (folded !== state.feedFilter) {
    state.feedFilter = folded;
    renderTree();
  }
}

function toggleExpanded(li) {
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

function moveSubmenu(move) {
  return MOVE_DIRECTIONS.map(([key, ic, dir]) => ({ label: tr(key), icon: ic, action: () => move(dir) }));
}

function treeMenuItems(node) {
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
  ul.addEventListener("keydown", onTreeKey);
  scroller.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    if (fromKeyboard(e)) {
      showNodeMenu();
      return;
    }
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

async function renameCategory(id) {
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

async function removeCategory(id) {
  const c = state.categories.find((x) => x.id === id);
  if (!c) return;
  const n = state.feeds.filter((f) => f.categoryId === id).length;
  let text = tr("confirm_remove_category", { name: isolate(c.name) });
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

async function editFeed(id) {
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

async function removeFeed(id) {
  const f = state.feeds.find((x) => x.id === id);
  if (!f) return;
  const text = tr("confirm_remove_feed", { title: isolate(f.title) });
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

function moveCategory(id, direction) {
  return moveInTree(() => api.moveCategory(id, direction), refreshTree);
}

function moveFeed(id, direction) {
  return moveInTree(() => api.moveFeed(id, direction), refreshTree);
}

function moveFeedToCategory(id, categoryId) {
  return moveInTree(() => api.moveFeedToCategory(id, categoryId), refreshTreeAndArticles);
}

async function emptyTrash() {
  if (!(await dialogs.messageBox("question", tr("msg_title_confirm"), tr("confirm_empty_trash"), { defaultNo: true }))) return;
  let count;
  try {
    count = await api.emptyTrash();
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
  setStatus(tr("status_trash_emptied", { count: Number(count) || 0 }), "trash");
}

// ---- dragging a feed with the mouse ----

let feedDrag = null;

function armFeedDrag(e, li) {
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

function onFeedDragMove(e) {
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

function feedDragAutoScroll() {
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
function findDropTarget(x, y, draggedId) {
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

function updateDropTarget() {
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

function endFeedDrag() {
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

async function onFeedDragUp() {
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

// The page's only road to the back end: one wrapper per command, the file-filter converter
// of the dialog commands and the event subscription. Wrappers catch nothing: a rejected
// command reaches its caller with the back end's own error value.

function host() {
  return window.tidemoorHost;
}

export function invoke(cmd, args) {
  const h = host();
  if (!h || !h.core || typeof h.core.invoke !== "function") {
    return Promise.reject(new Error("The host interface is not available"));
  }
  return args === undefined ? h.core.invoke(cmd) : h.core.invoke(cmd, args);
}

// [id, feedId, title, url, author, published, flags, highlightColor] -> row record.
export function toRow(a) {
  const flags = Number(a[6]) || 0;
  return {
    id: a[0],
    feedId: a[1],
    title: a[2],
    url: a[3],
    author: a[4],
    published: a[5],
    isRead: (flags & 1) !== 0,
    isPinned: (flags & 2) !== 0,
    highlightColor: a[7],
  };
}

const nul = (v) => (v === undefined ? null : v);

export const api = {
  startupInfo: () => invoke("startup_info"),
  loadTree: () => invoke("load_tree"),
  // `limit` (a list's first rows) is sent only when given.
  loadArticles: (scope, id = null, query = null, limit = null) =>
    invoke("load_articles", { scope, id: nul(id), query: nul(query), ...(nul(limit) === null ? {} : { limit }) })
      .then((rows) => (Array.isArray(rows) ? rows.map(toRow) : [])),
  getArticle: (id) => invoke("get_article", { id }),
  setCategoryExpanded: (id, expanded) => invoke("set_category_expanded", { id, expanded }),
  addCategory: (name) => invoke("add_category", { name }),
  renameCategory: (id, name) => invoke("rename_category", { id, name }),
  deleteCategory: (id) => invoke("delete_category", { id }),
  moveCategory: (id, direction) => invoke("move_category", { id, direction }),
  addFeed: (categoryId, title, url, feedType) =>
    invoke("add_feed", { categoryId, title, url, feedType }),
  updateFeed: (id, url, title, categoryId, feedType) =>
    invoke("update_feed", { id, url, title, categoryId, feedType }),
  deleteFeed: (id) => invoke("delete_feed", { id }),
  moveFeed: (id, direction) => invoke("move_feed", { id, direction }),
  moveFeedToCategory: (id, categoryId) => invoke("move_feed_to_category", { id, categoryId }),
  placeFeed: (id, categoryId, before = null) =>
    invoke("place_feed", { id, categoryId, before: nul(before) }),
  restoreRemoved: () => invoke("restore_removed"),
  restoreFromTrash: (ids) => invoke("restore_from_trash", { ids }),
  emptyTrash: () => invoke("empty_trash"),
  trashCounts: () => invoke("trash_counts"),
  feedIcons: () => invoke("feed_icons"),
  stats: () => invoke("stats"),
  saveMedia: (url, path) => invoke("save_media", { url, path }),
  verifyFeed: (url) => invoke("verify_feed", { url }),
  discoverFeeds: (url) => invoke("discover_feeds", { url }),
  refreshFeeds: (scope, id = null) => invoke("refresh_feeds", { scope, id: nul(id) }),
  cancelRefresh: () => invoke("cancel_refresh"),
  setArticlesRead: (ids, read) => invoke("set_articles_read", { ids, read }),
  setArticlesPinned: (ids, pinned) => invoke("set_articles_pinned", { ids, pinned }),
  setArticlesHighlight: (ids, color) => invoke("set_articles_highlight", { ids, color }),
  deleteArticles: (ids) => invoke("delete_articles", { ids }),
  markFeedRead: (feedId) => invoke("mark_feed_read", { feedId }),
  getSetting: (key, def = "") => invoke("get_setting", { key, default: def }),
  setSetting: (key, value) => invoke("set_setting", { key, value }),
  dataDirInfo: () => invoke("data_dir_info"),
  applyDataDir: (custom, copyDb) => invoke("apply_data_dir", { custom, copyDb }),
  pickFolder: (title, start) => invoke("pick_folder", { title, start }),
  pickOpenFile: (title, filters) => invoke("pick_open_file", { title, filters }),
  pickSaveFile: (title, defaultName, filters) =>
    invoke("pick_save_file", { title, defaultName, filters }),
  exportOpml: (path, categoryId = null) =>
    invoke("export_opml", { path, categoryId: nul(categoryId) }),
  importOpml: (path, defaultCategory) => invoke("import_opml", { path, defaultCategory }),
  exportDb: (path) => invoke("export_db", { path }),
  validateDb: (path) => invoke("validate_db", { path }),
  importDb: (path, mode) => invoke("import_db", { path, mode }),
  openUrl: (url) => invoke("open_url", { url }),
  quit: () => invoke("quit"),
  appVersion: () => invoke("app_version"),
  systemLanguage: () => invoke("system_language"),
  setWindowTitle: (title) => invoke("set_window_title", { title }),
  checkUpdate: () => invoke("check_update"),
  installUpdate: (url) => invoke("install_update", { url }),
  cancelUpdateDownload: () => invoke("cancel_update_download"),
};

// "OPML files (*.opml *.xml);;All files (*)" -> [{name, extensions}, ...]
const FILTER_PART = /^(.*?)\s*\(([^)]*)\)\s*$/s;

export function qtFilters(text) {
  return String(text ?? "").split(";;").map((part) => {
    const m = FILTER_PART.exec(part);
    if (!m) return { name: part.trim(), extensions: ["*"] };
    const extensions = m[2].split(/\s+/).filter((p) => p !== "").map((p) => {
      const ext = p.replace(/^\*/, "").replace(/^\./, "");
      return ext === "" ? "*" : ext;
    });
    return { name: m[1].trim(), extensions: extensions.length ? extensions : ["*"] };
  });
}

// The handler gets the payload alone.
export function listen(name, handler) {
  return host().event.listen(name, (e) => handler(e ? e.payload : undefined));
}

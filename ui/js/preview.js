// The preview's glue: the frame holds one shell document, loaded once; articles only rewrite
// its blocks. Also the preview's settings, links, light/dark switch and context menu.
import { api } from "./api.js";
import { tr, ltrIsolate } from "./strings.js";
import { showMenu, closeMenus, isMenuOpen } from "./menu.js";
import * as dialogs from "./dialogs.js";
import * as viewer from "./viewer.js";
import { $, copyText, provide, readSetting, setStatus, showError, state } from "./core.js";
import {
  blockBrowserKeys, blockZoomWheel, deleteArticles, handleShortcuts, updateSimilarTip,
} from "./actions.js";

provide({ loadArticleSettings, showArticle });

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

function reloadViewerShell() {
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

function applyViewerDark() {
  const wrap = $("viewer-wrap");
  if (wrap) wrap.classList.toggle("dark", state.darkView);
  const doc = shellDoc();
  if (viewerReady && doc && doc.documentElement) doc.documentElement.classList.toggle("dark", state.darkView);
}

function applyViewerImageStyle() {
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
  } catch {
    url = href;
  }
  api.openUrl(url).catch(showError);
}

function mediaAt(target) {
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
  } catch {
    name = "";
  }
  name = name.replace(/[\\/:*?"<>|]+/g, "_").trim();
  if (!name) name = fallback;
  if (!/\.[A-Za-z0-9]{2,5}$/.test(name)) name += video ? ".mp4" : ".jpg";
  return name;
}

async function saveMediaAs(medium) {
  const name = mediaFileName(medium);
  const ext = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  const video = medium.kind === "video";
  let path = null;
  try {
    path = await api.pickSaveFile(tr("dlg_save_media_title"), name, [
      { name: tr(video ? "filter_videos" : "filter_images"), extensions: [ext] },
      { name: tr("filter_all_files"), extensions: ["*"] },
    ]);
  } catch {
    path = null;
  }
  if (!path) return;
  setStatus(tr("status_downloading_media"));
  try {
    await api.saveMedia(medium.url, path);
    setStatus(tr("status_media_saved", { path: ltrIsolate(path) }));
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

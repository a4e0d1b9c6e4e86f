// The window's entry point: it loads the sections, which register what the core calls back, and
// runs the start-up sequence.
import { api } from "./api.js";
import { tr, applyStrings, setLanguage } from "./strings.js";
import { applyIcons } from "./icons.js";
import {
  APP_NAME, appInfo, checkUpdatesOnStartup, errorText, installRefreshEvents, readSetting, refreshAll,
  rescheduleTimer, showError, state, updateLastCheck, updateWindowTitle,
} from "./core.js";
import { initTree, loadTrashSetting, loadTree } from "./tree.js";
import { initList, renderRows } from "./list.js";
import { initGlobal } from "./actions.js";
import { initViewer, loadArticleSettings, setDarkView, showArticle } from "./preview.js";
import { initArticleToolbar, initMenubar, initSplitters, initToolbar, restoreLayout } from "./chrome.js";

async function init() {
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
  setInterval(updateLastCheck, 30000);

  showArticle(null);

  try {
    const info = await api.startupInfo();
    try {
      appInfo.version = String((await api.appVersion()) ?? "");
    } catch {
      appInfo.version = "";
    }
    appInfo.portable = Boolean(info && info.portable);
    appInfo.selfUpdate = !(info && info.selfUpdate === false);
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
    } catch {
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

init();

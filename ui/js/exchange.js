// The exchange flows: OPML import and export, library export and import, each a native file
// dialog, the command, a panel reload and a message box.
import { api, qtFilters } from "./api.js";
import { tr, ltrIsolate } from "./strings.js";
import * as dialogs from "./dialogs.js";
import { $, cacheDrop, errorText, setStatus, state } from "./core.js";
import { refreshTree } from "./tree.js";
import { loadArticlesForSelection } from "./list.js";

// A failed file-dialog call counts as no choice.
async function pickOpen(title, filterKey) {
  try {
    return await api.pickOpenFile(title, qtFilters(tr(filterKey)));
  } catch {
    return null;
  }
}

async function pickSave(title, defaultName, filterKey) {
  try {
    return await api.pickSaveFile(title, defaultName, qtFilters(tr(filterKey)));
  } catch {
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
    await dialogs.infoBox(tr("opml_export_title"), tr("opml_export_body", { total, path: ltrIsolate(path) }));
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
    await dialogs.infoBox(title, tr("dlg_export_db_success", { path: ltrIsolate(path) }));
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
    // The failures and the status text told of the library that is gone.
    state.feedErrors.clear();
    setStatus(tr("status_ready"));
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

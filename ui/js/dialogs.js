// Every dialog of the window: a modal box drawn by the page over a dimming overlay, the message
// boxes on top of it, and the program's own dialogs (categories, feeds, settings, About and
// updates, statistics, import mode).
import { tr, currentLanguage, LANGUAGES, escapeHtml, isolate, ltrIsolate } from "./strings.js";
import { icon } from "./icons.js";
import { closeMenus } from "./menu.js";
import { focusBack } from "./focus.js";
import { api, listen } from "./api.js";

// One escaper for everything put into markup.
export const esc = escapeHtml;

// ---------------------------------------------------------------------------------------------
// Engine

// Overlays of the open dialogs, oldest first; only the last one gets the keyboard.
export const modalStack = [];

export function isModalOpen() {
  return modalStack.length > 0;
}

function errText(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string" && e.message) return e.message;
  return String(e);
}

const FOCUSABLE = "input, select, button, [tabindex]";

function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((el) => {
    if (el.matches("input, select, button")) {
      if (el.disabled || el.getAttribute("tabindex") === "-1") return false;
    } else if (el.getAttribute("tabindex") !== "0") {
      return false;
    }
    // Displayed: laid out with a box (hidden ancestors give none).
    return el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
  });
}

let dialogSeq = 0;

// `enterInSelects`: Enter on a drop-down that is not open runs onEnter too (an open one keeps
// the key for itself).
export function openModal({ title = "", width, minWidth, body = "", onEnter, enterInSelects = false } = {}) {
  closeMenus();
  const previous = document.activeElement;
  const overlay = document.createElement("div");
  overlay.className = "modal-overlay";
  const el = document.createElement("div");
  const titleId = `dlg-title-${++dialogSeq}`;
  el.className = "dialog";
  el.setAttribute("role", "dialog");
  el.setAttribute("aria-modal", "true");
  el.setAttribute("aria-labelledby", titleId);
  el.tabIndex = -1;
  if (width) el.style.width = `${width}px`;
  if (minWidth) el.style.minWidth = `${minWidth}px`;
  el.innerHTML =
    `<div class="dlg-titlebar"><span class="dlg-title" id="${titleId}">${esc(title)}</span>` +
    `<button type="button" class="dlg-close" title="${esc(tr("dlg_close"))}">${icon("x")}</button></div>` +
    `<div class="dlg-body">${body}</div>`;
  overlay.appendChild(el);
  document.body.appendChild(overlay);

  let resolveDone;
  const done = new Promise((r) => { resolveDone = r; });
  let closed = false;
  let endDrag = null;

  // The element inside that had the focus last: the keyboard goes back there when the focus was
  // found outside the box (the window came back from a native dialog with it elsewhere).
  let lastInside = null;
  overlay.addEventListener("focusin", (e) => { lastInside = e.target; });

  const onKey = (e) => {
    if (modalStack[modalStack.length - 1] !== overlay) return;
    const inside = e.target instanceof Node && overlay.contains(e.target);
    if (!inside && !["Escape", "Enter", "Tab"].includes(e.key)) {
      e.preventDefault();
      e.stopPropagation();
      (lastInside && lastInside.isConnected ? lastInside : el).focus({ preventScroll: true });
      return;
    }
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close(null);
    } else if (e.key === "Enter") {
      const t = e.target instanceof Element ? e.target : null;
      if (onEnter && !(t && t.closest(enterInSelects ? "button, .dlg-list" : "button, select, .dlg-list"))) {
        e.preventDefault();
        e.stopPropagation();
        onEnter();
      }
    } else if (e.key === "Tab") {
      e.preventDefault();
      const list = focusables(el);
      if (!list.length) return;
      const at = list.indexOf(document.activeElement);
      let next;
      if (e.shiftKey) next = at <= 0 ? list.length - 1 : at - 1;
      else next = at < 0 || at === list.length - 1 ? 0 : at + 1;
      list[next].focus();
    }
  };

  function close(result) {
    if (closed) return;
    closed = true;
    if (endDrag) endDrag();
    const i = modalStack.indexOf(overlay);
    if (i >= 0) modalStack.splice(i, 1);
    overlay.remove();
    document.removeEventListener("keydown", onKey, true);
    // Back to the dialog below, or to where the user works when this was the last one.
    const below = modalStack.length ? modalStack[modalStack.length - 1].querySelector(".dialog") : null;
    if (!below) focusBack(previous);
    else if (previous instanceof HTMLElement && previous.isConnected && below.contains(previous) && !previous.disabled) {
      previous.focus({ preventScroll: true });
    } else below.focus({ preventScroll: true });
    resolveDone(result);
  }

  modalStack.push(overlay);
  document.addEventListener("keydown", onKey, true);

  el.querySelector(".dlg-close").addEventListener("click", () => close(null));
  overlay.addEventListener("contextmenu", (e) => {
    if (!(e.target instanceof Element && e.target.closest("input"))) e.preventDefault();
  });

  // Dragging by the title bar; at least 60 px stay inside the window on either side and the
  // title bar never leaves it at the top.
  const bar = el.querySelector(".dlg-titlebar");
  bar.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || e.target.closest(".dlg-close")) return;
    e.preventDefault();
    const r = el.getBoundingClientRect();
    const dx = e.clientX - r.left;
    const dy = e.clientY - r.top;
    el.style.position = "fixed";
    el.style.margin = "0";
    const move = (ev) => {
      const w = el.offsetWidth;
      const left = Math.min(Math.max(ev.clientX - dx, 60 - w), window.innerWidth - 60);
      const top = Math.min(Math.max(ev.clientY - dy, 0), window.innerHeight - 30);
      el.style.left = `${left}px`;
      el.style.top = `${top}px`;
    };
    const up = () => endDrag && endDrag();
    endDrag = () => {
      document.removeEventListener("mousemove", move, true);
      document.removeEventListener("mouseup", up, true);
      endDrag = null;
    };
    document.addEventListener("mousemove", move, true);
    document.addEventListener("mouseup", up, true);
    move(e);
  });

  return { el, close, done };
}

// Check boxes and radio buttons drawn by the page (labels with tabindex 0, not form controls).
// They carry the roles and states that assistive technology reads.
export function checkHtml(cls, label, on = false) {
  return `<label class="dlg-check ${cls}" tabindex="0" role="checkbox" aria-checked="${on}">` +
    `<span class="chk${on ? " checked" : ""}"></span><span class="dlg-check-text">${esc(label)}</span></label>`;
}

export function radioHtml(group, value, label, on = false) {
  return `<label class="dlg-radio" tabindex="0" role="radio" aria-checked="${on}" data-group="${esc(group)}">` +
    `<span class="radio${on ? " checked" : ""}" data-v="${esc(value)}"></span><span class="dlg-radio-text">${esc(label)}</span></label>`;
}

export function isChecked(label) {
  return !!label && label.querySelector(".chk").classList.contains("checked");
}

export function radioValue(root, group) {
  const on = [...root.querySelectorAll(".dlg-radio")]
    .filter((l) => l.dataset.group === group)
    .map((l) => l.querySelector(".radio"))
    .find((s) => s.classList.contains("checked"));
  return on ? on.dataset.v : null;
}

export function setRadio(root, group, value) {
  for (const l of root.querySelectorAll(".dlg-radio")) {
    if (l.dataset.group !== group) continue;
    const s = l.querySelector(".radio");
    s.classList.toggle("checked", s.dataset.v === value);
    l.setAttribute("aria-checked", String(s.dataset.v === value));
  }
}

// Wires every check box and radio button below root; `onRadio(group, value)` follows a choice.
export function wireChoices(root, onRadio) {
  const act = (l) => {
    if (l.classList.contains("dlg-check")) {
      if (l.classList.contains("disabled")) return;
      l.setAttribute("aria-checked", String(l.querySelector(".chk").classList.toggle("checked")));
    } else {
      if (l.classList.contains("disabled")) return;
      const v = l.querySelector(".radio").dataset.v;
      setRadio(root, l.dataset.group, v);
      if (onRadio) onRadio(l.dataset.group, v);
    }
  };
  for (const l of root.querySelectorAll(".dlg-check, .dlg-radio")) {
    l.addEventListener("click", (e) => { e.preventDefault(); act(l); });
    l.addEventListener("keydown", (e) => {
      if (e.key === " ") { e.preventDefault(); act(l); }
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Message boxes

export const MSG_ICONS = {
  question: { icon: "circle-help", color: "var(--accent)" },
  warning: { icon: "triangle-alert", color: "var(--warning)" },
  critical: { icon: "circle-x", color: "var(--danger)" },
  info: { icon: "info", color: "var(--accent)" },
};

function msgRow(kind, text) {
  const k = MSG_ICONS[kind] || MSG_ICONS.info;
  return `<div class="msg-row"><span class="msg-icon" style="color:${k.color}">${icon(k.icon)}</span>` +
    `<div class="msg-text">${esc(text)}</div></div>`;
}

function btn(label, attrs, cancel = false) {
  return `<button type="button" class="btn${cancel ? " btn-cancel" : ""}" ${attrs}>${esc(label)}</button>`;
}

export function messageBox(kind, title, text, { defaultNo = false } = {}) {
  const question = kind === "question";
  const buttons = question
    ? btn(tr("msg_no"), 'data-r="no"', true) + btn(tr("msg_yes"), 'data-r="yes"')
    : btn(tr("msg_ok"), 'data-r="ok"');
  let h;
  const onEnter = () => {
    const focused = h.el.querySelector(".dlg-buttons button:focus");
    if (focused) focused.click();
    else h.close(question ? !defaultNo : undefined);
  };
  h = openModal({
    title,
    minWidth: 340,
    body: msgRow(kind, text) + `<div class="dlg-buttons">${buttons}</div>`,
    onEnter,
  });
  for (const b of h.el.querySelectorAll(".dlg-buttons button")) {
    b.addEventListener("click", () => {
      const r = b.dataset.r;
      h.close(r === "yes" ? true : r === "no" ? false : undefined);
    });
  }
  const first = h.el.querySelector(question ? (defaultNo ? '[data-r="no"]' : '[data-r="yes"]') : '[data-r="ok"]');
  first.focus();
  return h.done.then((r) => (question ? r === true : undefined));
}

export const confirmBox = (text) => messageBox("question", tr("msg_title_confirm"), text);
export const errorBox = (text) => messageBox("critical", tr("msg_title_error"), text);
export const warnBox = (title, text) => messageBox("warning", title, text);
export const infoBox = (title, text) => messageBox("info", title, text);
export const errorBoxTitled = (title, text) => messageBox("critical", title, text);

export function choiceBox(kind, title, text, buttons) {
  const row = buttons
    .map((b, i) => btn(b.label, `data-i="${i}"`, !!b.cancel))
    .join("");
  let h;
  h = openModal({
    title,
    minWidth: 380,
    body: msgRow(kind, text) + `<div class="dlg-buttons wrap">${row}</div>`,
    onEnter: () => h.close(buttons.length ? buttons[buttons.length - 1].value : null),
  });
  const els = h.el.querySelectorAll(".dlg-buttons button");
  els.forEach((b) => b.addEventListener("click", () => h.close(buttons[Number(b.dataset.i)].value)));
  if (els.length) els[els.length - 1].focus();
  return h.done.then((r) => (r === undefined ? null : r));
}

export function deleteConfirmDialog({ special = false, count = 1 } = {}) {
  const n = Number(count) || 0;
  const many = n > 1;
  // These texts carry markup of the translation files (bold, line breaks); count is a number.
  const message = many
    ? tr(special ? "confirm_remove_articles_special" : "confirm_remove_articles", { count: n })
    : tr(special ? "confirm_remove_article_special" : "confirm_remove_article", { count: n });
  let h;
  const confirm = () => h.close({ dontAsk: isChecked(h.el.querySelector(".dlg-check")) });
  h = openModal({
    title: tr(many ? "confirm_title_articles" : "confirm_title_article"),
    width: 400,
    body:
      `<div class="msg-row"><span class="msg-icon" style="color:var(--warning)">${icon("triangle-alert")}</span>` +
      `<div class="msg-text msg-markup">${message}</div></div>` +
      (special ? "" : checkHtml("no-ask", tr("confirm_no_ask_again"))) +
      `<div class="dlg-buttons">${btn(tr("confirm_btn_cancel"), 'data-r="cancel"', true)}` +
      `${btn(tr("confirm_btn_remove"), 'data-r="ok"')}</div>`,
    onEnter: confirm,
  });
  wireChoices(h.el);
  h.el.querySelector('[data-r="cancel"]').addEventListener("click", () => h.close(null));
  const ok = h.el.querySelector('[data-r="ok"]');
  ok.addEventListener("click", confirm);
  ok.focus();
  return h.done.then((r) => r || null);
}

// ---------------------------------------------------------------------------------------------
// Category and feed dialogs

export function categoryDialog(name = "") {
  const edit = !!name;
  let h;
  const field = () => h.el.querySelector(".cat-name");
  const confirm = () => {
    const v = field().value.trim();
    if (v) h.close(v);
  };
  h = openModal({
    title: tr(edit ? "dlg_category_title_edit" : "dlg_category_title_add"),
    width: 360,
    body:
      `<label class="dlg-label">${esc(tr("dlg_category_name_label"))}` +
      `<input type="text" class="dlg-input cat-name" spellcheck="false" autocomplete="off" ` +
      `placeholder="${esc(tr("dlg_category_name_placeholder"))}" value="${esc(name)}"></label>` +
      `<div class="dlg-buttons">${btn(tr("dlg_category_btn_cancel"), 'data-r="cancel"', true)}` +
      `${btn(tr(edit ? "dlg_category_btn_save" : "dlg_category_btn_add"), 'data-r="ok"')}</div>`,
    onEnter: confirm,
  });
  const ok = h.el.querySelector('[data-r="ok"]');
  const validate = () => { ok.disabled = !field().value.trim(); };
  field().addEventListener("input", validate);
  ok.addEventListener("click", confirm);
  h.el.querySelector('[data-r="cancel"]').addEventListener("click", () => h.close(null));
  validate();
  field().focus();
  field().select();
  return h.done.then((r) => (typeof r === "string" ? r : null));
}

// Video channel feeds: this text followed by the channel id.
export const YT_HOST = "www.youtube.com";
export const YT_FEED_BASE = `https://${YT_HOST}/feeds/videos.xml?channel_id=`;

export const FOUND_ICONS = {
  youtube_failed: { icon: "circle-alert", color: "var(--warning)" },
  youtube: { icon: "square-play", color: "var(--danger)" },
  html: { icon: "link", color: "var(--accent)" },
  sitemap: { icon: "map", color: "var(--accent)" },
  feed: { icon: "rss", color: "var(--accent)" },
  warning: { icon: "circle-alert", color: "var(--warning)" },
};

export function youtubeChannelIdDialog() {
  let h;
  const q = (s) => h.el.querySelector(s);
  const confirm = () => {
    const v = q(".yt-id").value.trim();
    if (v.startsWith("UC") && v.length === 24) {
      h.close(v);
      return;
    }
    const err = q(".yt-error");
    err.textContent = tr("dlg_yt_channel_id_invalid");
    err.hidden = false;
    q(".yt-id").focus();
  };
  h = openModal({
    title: tr("dlg_yt_channel_id_title"),
    width: 440,
    body:
      `<label class="dlg-label">${esc(tr("dlg_yt_channel_id_label"))}` +
      `<input type="text" class="dlg-input yt-id" dir="ltr" spellcheck="false" autocomplete="off" ` +
      `placeholder="${esc(tr("dlg_yt_channel_id_placeholder"))}"></label>` +
      `<div class="dlg-hint">${esc(tr("dlg_yt_channel_id_hint"))}</div>` +
      `<div class="dlg-error yt-error" hidden></div>` +
      `<div class="dlg-buttons">${btn(tr("dlg_yt_channel_id_cancel"), 'data-r="cancel"', true)}` +
      `${btn(tr("dlg_yt_channel_id_confirm"), 'data-r="ok"')}</div>`,
    onEnter: confirm,
  });
  q('[data-r="ok"]').addEventListener("click", confirm);
  q('[data-r="cancel"]').addEventListener("click", () => h.close(null));
  q(".yt-id").focus();
  return h.done.then((r) => (typeof r === "string" ? r : null));
}

export function feedDialog({ categories = [], preselectedCategoryId = null, existing = null } = {}) {
  const edit = !!existing;
  const cats = Array.isArray(categories) ? categories : [];
  let detectedType = "rss";
  let busyToken = 0;
  let busy = false;
  let found = [];
  let selected = -1;

  const options = cats.map((c) => `<option value="${esc(c.id)}">${esc(c.name)}</option>`).join("");
  let h;
  const q = (s) => h.el.querySelector(s);
  h = openModal({
    title: tr(edit ? "dlg_feed_title_edit" : "dlg_feed_title_add"),
    minWidth: 520,
    body:
      `<label class="dlg-label" for="feed-url">${esc(tr("dlg_feed_url_label"))}</label>` +
      `<div class="dlg-row">` +
      `<input type="text" id="feed-url" class="dlg-input feed-url" dir="ltr" spellcheck="false" autocomplete="off" ` +
      `placeholder="${esc(tr("dlg_feed_url_placeholder"))}">` +
      (edit
        ? `<button type="button" class="btn-sec feed-unlock" title="${esc(tr("dlg_feed_url_tip_unlock"))}">${icon("lock-open")}</button>`
        : "") +
      `<button type="button" class="btn-sec feed-verify" title="${esc(tr("dlg_feed_btn_verify_tip"))}">` +
      `${icon("circle-check")}<span>${esc(tr("dlg_feed_btn_verify"))}</span></button>` +
      `<button type="button" class="btn-sec feed-discover" title="${esc(tr("dlg_feed_btn_discover_tip"))}">` +
      `${icon("search")}<span>${esc(tr("dlg_feed_btn_discover"))}</span></button>` +
      `</div>` +
      `<div class="feed-status-sp" hidden></div><label class="feed-status dim" hidden></label>` +
      `<label class="dlg-label" for="feed-title">${esc(tr("dlg_feed_title_label"))}</label>` +
      `<input type="text" id="feed-title" class="dlg-input feed-title" spellcheck="false" autocomplete="off" ` +
      `placeholder="${esc(tr(edit ? "dlg_feed_title_placeholder_edit" : "dlg_feed_title_placeholder_add"))}">` +
      `<label class="dlg-label" for="feed-category">${esc(tr("dlg_feed_category_label"))}</label>` +
      `<select id="feed-category" class="dlg-select feed-category">${options}</select>` +
      `<fieldset class="dlg-group feed-found" hidden><legend>${esc(tr("dlg_feed_discover_group"))}</legend>` +
      `<div class="dlg-list feed-found-list" tabindex="0" role="listbox" aria-label="${esc(tr("dlg_feed_discover_group"))}"></div>` +
      `<button type="button" class="btn-sec feed-use">${esc(tr("dlg_feed_use_selected"))}</button></fieldset>` +
      `<div class="dlg-progress feed-progress" hidden><div></div></div>` +
      `<div class="dlg-buttons">${btn(tr("dlg_feed_btn_cancel"), 'data-r="cancel"', true)}` +
      `${btn(tr(edit ? "dlg_feed_btn_save" : "dlg_feed_btn_add"), 'data-r="ok"')}</div>`,
    onEnter: () => confirm(),
  });

  const url = q(".feed-url");
  const title = q(".feed-title");
  const category = q(".feed-category");
  const unlock = q(".feed-unlock");
  const verifyBtn = q(".feed-verify");
  const discoverBtn = q(".feed-discover");
  const ok = q('[data-r="ok"]');
  const status = q(".feed-status");
  const statusSp = q(".feed-status-sp");
  const group = q(".feed-found");
  const list = q(".feed-found-list");
  const progress = q(".feed-progress");

  const open = () => h.el.isConnected;

  function setStatus(text, kind = "dim") {
    status.textContent = text || "";
    status.className = `feed-status ${kind}`;
    status.hidden = !text;
    statusSp.hidden = !text;
  }
  function validate() {
    ok.disabled = busy || !url.value.trim() || cats.length === 0;
  }
  function setBusy(b, text = "") {
    busy = b;
    progress.hidden = !b;
    verifyBtn.disabled = b;
    discoverBtn.disabled = b;
    validate();
    if (b) setStatus(text, "dim");
  }
  function makeEditable() {
    url.readOnly = false;
    url.classList.remove("locked");
    if (unlock && !unlock.disabled) {
      unlock.disabled = true;
      unlock.innerHTML = icon("lock");
    }
  }
  // An address set by a check or a search keeps the detected type.
  function setUrl(v) {
    makeEditable();
    url.value = v;
    validate();
  }
  function confirm() {
    validate();
    if (ok.disabled) return;
    h.close({
      url: url.value.trim(),
      title: title.value.trim(),
      categoryId: Number(category.value),
      feedType: detectedType,
    });
  }
  function fillTitle(answer) {
    if (answer.title && !title.value.trim()) title.value = answer.title;
  }

  // One check or search of the address in the field: its answer, or null when there was no
  // address or the answer is no longer wanted (a newer call, or the dialog closed).
  async function busyCall(missingKey, busyKey, run, onFailure) {
    const address = url.value.trim();
    if (!address) {
      setStatus(tr(missingKey), "warn");
      return null;
    }
    const token = ++busyToken;
    setBusy(true, tr(busyKey));
    let answer;
    try {
      answer = await run(address);
    } catch (e) {
      answer = onFailure(e);
    }
    if (token !== busyToken || !open()) return null;
    setBusy(false);
    return { address, answer };
  }

  async function verify() {
    const done = await busyCall("dlg_feed_verify_missing_url", "dlg_feed_verifying",
      (a) => api.verifyFeed(a), (e) => ({ status: "error", message: errText(e) }));
    if (!done) return;
    const { address } = done;
    let r = done.answer;
    r = r && typeof r === "object" ? r : { status: "error", message: String(r) };
    switch (r.status) {
      case "valid":
        setStatus(tr("dlg_feed_valid", { count: r.count }), "ok");
        fillTitle(r);
        break;
      case "sitemap":
        detectedType = "sitemap";
        setStatus(tr("dlg_feed_sitemap_valid", { label: isolate(r.title), count: r.count }), "ok");
        fillTitle(r);
        break;
      case "youtube":
        setUrl(r.resolvedUrl || address);
        detectedType = "rss";
        setStatus(`${tr("dlg_feed_valid", { count: r.count })}\n→ Feed: ${ltrIsolate(r.resolvedUrl)}`, "ok");
        fillTitle(r);
        break;
      case "youtube_failed": {
        setStatus(tr("dlg_yt_auto_failed"), "orange");
        const id = await youtubeChannelIdDialog();
        if (id && open()) {
          const feed = YT_FEED_BASE + id;
          setUrl(feed);
          setStatus(tr("dlg_yt_feed_ok", { url: ltrIsolate(feed) }), "ok");
        }
        break;
      }
      case "sitemap_invalid":
        setStatus(tr("dlg_feed_sitemap_invalid"), "err");
        break;
      case "invalid":
        setStatus(tr("dlg_feed_invalid"), "err");
        break;
      case "network":
        setStatus(tr("dlg_feed_error_network", { msg: r.message }), "err");
        break;
      default:
        setStatus(tr("dlg_feed_error_generic", { msg: r.message }), "err");
    }
  }

  function select(i) {
    const rows = list.querySelectorAll(".dlg-list-row");
    if (i < 0 || i >= rows.length) return;
    selected = i;
    rows.forEach((row, j) => {
      row.classList.toggle("selected", j === i);
      row.setAttribute("aria-selected", String(j === i));
    });
    list.setAttribute("aria-activedescendant", rows[i].id);
    rows[i].scrollIntoView({ block: "nearest" });
    setStatus(`→ ${ltrIsolate(found[i].url || "")}`, "dim");
  }
  function useSelected() {
    const f = found[selected];
    if (!f || !f.url) return;
    setUrl(f.url);
    group.hidden = true;
    verify();
  }

  async function discover() {
    const done = await busyCall("dlg_feed_discover_missing_url", "dlg_feed_discovering", (a) => {
      group.hidden = true;
      return api.discoverFeeds(a);
    }, () => []);
    if (!done) return;
    found = Array.isArray(done.answer) ? done.answer : [];
    selected = -1;
    list.innerHTML = found
      .map((f, i) => {
        const k = FOUND_ICONS[f.kind] || FOUND_ICONS.feed;
        const label = f.kind === "html" ? tr("dlg_feed_found_html", { title: isolate(f.label) })
          : f.kind === "youtube_failed" ? tr("dlg_yt_not_found") : f.label;
        return `<div class="dlg-list-row" data-i="${i}" role="option" id="feed-found-${i}" aria-selected="false">` +
          `<span class="fi" style="color:${k.color}">` +
          `${icon(k.icon)}</span><span class="fl">${esc(label)}</span></div>`;
      })
      .join("");
    list.removeAttribute("aria-activedescendant");
    if (found.length) {
      group.hidden = false;
      setStatus(tr("dlg_feed_found_count", { count: found.length }), "ok");
    } else {
      setStatus(tr("dlg_feed_not_found"), "warn");
    }
  }

  list.addEventListener("mousedown", (e) => {
    const row = e.target.closest(".dlg-list-row");
    if (row) select(Number(row.dataset.i));
  });
  list.addEventListener("dblclick", (e) => {
    const row = e.target.closest(".dlg-list-row");
    if (row) { select(Number(row.dataset.i)); useSelected(); }
  });
  list.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      select(selected < 0 ? 0 : Math.min(selected + 1, found.length - 1));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      select(selected < 0 ? 0 : Math.max(selected - 1, 0));
    } else if (e.key === "Enter") {
      e.preventDefault();
      useSelected();
    }
  });
  q(".feed-use").addEventListener("click", useSelected);

  url.addEventListener("input", () => {
    setStatus("");
    detectedType = "rss";
    validate();
  });
  if (unlock) {
    unlock.addEventListener("click", () => {
      makeEditable();
      url.focus();
      setStatus(tr("dlg_feed_url_unlocked"), "warn");
    });
  }
  verifyBtn.addEventListener("click", verify);
  discoverBtn.addEventListener("click", discover);
  ok.addEventListener("click", confirm);
  q('[data-r="cancel"]').addEventListener("click", () => h.close(null));

  const catId = edit ? existing.categoryId : preselectedCategoryId;
  if (catId !== null && catId !== undefined && cats.some((c) => String(c.id) === String(catId))) {
    category.value = String(catId);
  }
  if (edit) {
    url.value = existing.url || "";
    url.readOnly = true;
    url.classList.add("locked");
    title.value = existing.title || "";
  }
  validate();
  (edit ? title : url).focus();

  return h.done.then((r) => {
    busyToken++;
    return r && typeof r === "object" ? r : null;
  });
}

// ---------------------------------------------------------------------------------------------
// Settings

export const DEFAULT_SEARCH_ENGINE = "google";
// `url` is followed by the percent-encoded search text.
export const SEARCH_ENGINES = [
  { id: "google", name: "Google", url: "https://www.google.com/search?q=" },
  { id: "bing", name: "Bing", url: "https://www.bing.com/search?q=" },
  { id: "duckduckgo", name: "DuckDuckGo", url: "https://duckduckgo.com/?q=" },
  { id: "startpage", name: "Startpage", url: "https://www.startpage.com/do/search?q=" },
  { id: "qwant", name: "Qwant", url: "https://www.qwant.com/?q=" },
  { id: "ecosia", name: "Ecosia", url: "https://www.ecosia.org/search?q=" },
];

// `labelId` names the element whose text labels the field.
export function spinHtml(id, labelId = "") {
  const named = labelId ? ` aria-labelledby="${esc(labelId)}"` : "";
  return `<div class="spin" id="${esc(id)}"><input type="text" class="dlg-input spin-input" spellcheck="false" autocomplete="off"${named}>` +
    `<span class="spin-btns"><button type="button" class="spin-up" tabindex="-1" aria-label="${esc(tr("a11y_spin_up"))}">${icon("chevron-down")}</button>` +
    `<button type="button" class="spin-down" tabindex="-1" aria-label="${esc(tr("a11y_spin_down"))}">${icon("chevron-down")}</button></span></div>`;
}

export function wireSpin(root, { min, max, step, suffix = "", special = "" }) {
  const input = root.querySelector(".spin-input");
  let value = min;
  const clamp = (n) => Math.min(max, Math.max(min, n));
  const show = () => {
    input.value = value === min && special ? special : suffix ? `${value} ${suffix}` : String(value);
  };
  const read = () => {
    const n = parseInt(input.value.replace(/[^0-9-]/g, ""), 10);
    if (Number.isFinite(n)) value = clamp(n);
    else if (special && input.value.trim() === special) value = min;
    show();
  };
  const stepBy = (d) => {
    read();
    value = clamp(value + d);
    show();
  };
  for (const [cls, d] of [[".spin-up", step], [".spin-down", -step]]) {
    const b = root.querySelector(cls);
    b.addEventListener("mousedown", (e) => e.preventDefault());
    b.addEventListener("click", () => stepBy(d));
  }
  input.addEventListener("keydown", (e) => {
    if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      stepBy(e.key === "ArrowUp" ? step : -step);
    }
  });
  input.addEventListener("blur", read);
  input.addEventListener("focus", () => {
    if (value === min && special) input.value = String(min);
    input.select();
  });
  const set = (v) => {
    let n = typeof v === "number" ? v : parseInt(v, 10);
    if (!Number.isFinite(n) || n === 0) n = min;
    value = clamp(Math.trunc(n));
    show();
  };
  show();
  return {
    get() {
      if (document.activeElement === input) read();
      return value;
    },
    set,
  };
}

const SETTINGS_DEFAULTS = [
  ["language", ""],
  ["check_updates_on_startup", "1"],
  ["auto_refresh_on_startup", "1"],
  ["refresh_interval_minutes", "60"],
  ["max_articles_per_feed", "100"],
  ["confirm_delete_article", "1"],
  ["trash_enabled", "0"],
  ["search_engine", DEFAULT_SEARCH_ENGINE],
  ["block_remote_images", "0"],
  ["article_image_style", "responsive"],
];

const trimSeparators = (p) => p.replace(/[\\/]+$/, "");

// selfUpdate false: the program updates through the distribution, so there is no start-up check
// to choose.
export async function settingsDialog({ selfUpdate = true } = {}) {
  const [values, info] = await Promise.all([
    Promise.all(SETTINGS_DEFAULTS.map(([k, d]) => api.getSetting(k, d).then((v) => (typeof v === "string" ? v : d), () => d))),
    api.dataDirInfo(),
  ]);
  const s = Object.fromEntries(SETTINGS_DEFAULTS.map(([k], i) => [k, values[i]]));
  const langs = LANGUAGES;
  const lang = langs.some((l) => l.code === s.language) ? s.language : currentLanguage();
  const engine = SEARCH_ENGINES.some((e) => e.id === s.search_engine) ? s.search_engine : DEFAULT_SEARCH_ENGINE;
  const imageStyle = s.article_image_style === "thumbnail" ? "thumbnail" : "responsive";
  const leadingInt = (t) => parseInt(String(t).trim(), 10);
  const interval = leadingInt(s.refresh_interval_minutes) || 60;
  const maxArticles = leadingInt(s.max_articles_per_feed) || 0;
  const portable = !!info.portable;
  const custom = typeof info.custom === "string" ? info.custom : "";
  const on = (k) => s[k] === "1";
  const opt = (v, label, cur) => `<option value="${esc(v)}"${v === cur ? " selected" : ""}>${esc(label)}</option>`;
  const group = (key, inner, cls = "") => `<fieldset class="dlg-group ${cls}"><legend>${esc(tr(key))}</legend>${inner}</fieldset>`;
  // Each field is named by the label of its row.
  const labelId = (labelKey) => `set-${labelKey}`;
  const row = (labelKey, control) => `<div class="dlg-form-row"><span class="dlg-form-label" id="${labelId(labelKey)}">` +
    `${esc(tr(labelKey))}</span>${control}</div>`;
  const named = (labelKey) => ` aria-labelledby="${labelId(labelKey)}"`;

  const dataBlock = portable
    ? `<div class="dlg-note">${esc(tr("dlg_settings_data_dir_portable"))}</div>`
    : `<div class="dd-choice">` +
      radioHtml("dd", "default", tr("dlg_settings_data_dir_default")) +
      radioHtml("dd", "custom", tr("dlg_settings_data_dir_custom")) +
      `<div class="dlg-row"><input type="text" class="dlg-input dd-path" dir="ltr" spellcheck="false" autocomplete="off" ` +
      `placeholder="/path/to/data" aria-label="${esc(tr("dlg_settings_data_dir_custom"))}">` +
      `<button type="button" class="btn-sec dd-browse">${esc(tr("dlg_settings_data_dir_browse"))}</button>` +
      `<button type="button" class="btn-sec dd-reset">${esc(tr("dlg_settings_data_dir_reset"))}</button></div>` +
      `<div class="dlg-note">${esc(tr("dlg_settings_data_dir_note"))}</div></div>`;

  let h;
  h = openModal({
    title: tr("dlg_settings_title"),
    minWidth: 480,
    body:
      `<div class="settings">` +
      group("dlg_settings_grp_language", row("dlg_settings_language_label",
        `<select class="dlg-select set-language"${named("dlg_settings_language_label")}>` +
        `${langs.map((l) => opt(l.code, l.label, lang)).join("")}</select>`)) +
      (selfUpdate
        ? group("dlg_settings_grp_program", checkHtml("set-check-updates", tr("dlg_settings_check_updates"), on("check_updates_on_startup")))
        : "") +
      group("dlg_settings_grp_data",
        `<div class="dd-current">${esc(tr("dlg_settings_data_dir_current", { path: ltrIsolate(info.current) }))}</div>` + dataBlock) +
      group("dlg_settings_grp_refresh",
        checkHtml("set-auto-refresh", tr("dlg_settings_auto_startup"), on("auto_refresh_on_startup")) +
        row("dlg_settings_interval_label", spinHtml("set-interval", labelId("dlg_settings_interval_label")))) +
      group("dlg_settings_grp_articles",
        row("dlg_settings_max_articles_label", spinHtml("set-max-articles", labelId("dlg_settings_max_articles_label"))) +
        `<div class="dlg-note">${esc(tr("dlg_settings_max_articles_note"))}</div>` +
        checkHtml("set-confirm-delete", tr("dlg_settings_confirm_delete"), on("confirm_delete_article")) +
        checkHtml("set-trash", tr("dlg_settings_trash"), on("trash_enabled")) +
        row("dlg_settings_search_engine_label",
          `<select class="dlg-select set-engine"${named("dlg_settings_search_engine_label")}>` +
          `${SEARCH_ENGINES.map((e) => opt(e.id, e.name, engine)).join("")}</select>`) +
        checkHtml("set-block-remote", tr("dlg_settings_block_remote"), on("block_remote_images")) +
        row("dlg_settings_image_label",
          `<select class="dlg-select set-image"${named("dlg_settings_image_label")}>${opt("thumbnail", tr("dlg_settings_image_thumb"), imageStyle)}` +
          `${opt("responsive", tr("dlg_settings_image_responsive"), imageStyle)}</select>`)) +
      `</div>` +
      `<div class="dlg-buttons">${btn(tr("dlg_settings_btn_cancel"), 'data-r="cancel"', true)}` +
      `${btn(tr("dlg_settings_btn_save"), 'data-r="ok"')}</div>`,
    onEnter: () => save(),
    // The first focus is on a drop-down: Enter saves from there too.
    enterInSelects: true,
  });
  const q = (sel) => h.el.querySelector(sel);

  const intervalSpin = wireSpin(q("#set-interval"), { min: 5, max: 1440, step: 5, suffix: tr("dlg_settings_interval_suffix") });
  intervalSpin.set(interval);
  const maxSpin = wireSpin(q("#set-max-articles"), { min: 0, max: 10000, step: 10, special: tr("dlg_settings_unlimited") });
  maxSpin.set(maxArticles);

  let mode = custom ? "custom" : "default";
  const path = q(".dd-path");
  const setMode = (m) => {
    mode = m;
    if (portable) return;
    setRadio(h.el, "dd", m);
    const c = m === "custom";
    path.disabled = !c;
    q(".dd-browse").disabled = !c;
    q(".dd-reset").disabled = !c;
  };
  wireChoices(h.el, (g, v) => { if (g === "dd") setMode(v); });
  if (!portable) {
    path.value = custom;
    q(".dd-browse").addEventListener("click", async () => {
      let chosen = null;
      try {
        chosen = await api.pickFolder(tr("dlg_settings_data_dir_choose"), path.value.trim() || info.default || "");
      } catch {
        chosen = null;
      }
      if (chosen && h.el.isConnected) path.value = chosen;
    });
    q(".dd-reset").addEventListener("click", () => {
      setMode("default");
      path.value = "";
    });
  }
  setMode(mode);

  // What to hand to apply_data_dir, {custom, copy}; null for nothing, undefined when cancelled.
  async function askDataDir() {
    if (portable) return null;
    const field = path.value.trim();
    if (mode === "default" || !field) return { custom: "", copy: false };
    const current = typeof info.current === "string" ? info.current : "";
    if (trimSeparators(field) === trimSeparators(current)) return null;
    const sep = current.includes("\\") ? "\\" : "/";
    const answer = await choiceBox("question", tr("dlg_settings_data_move_title"),
      tr("dlg_settings_data_move_msg", {
        src: ltrIsolate(`${current}${sep}feed_nook.db`),
        dst: ltrIsolate(`${trimSeparators(field)}${sep}feed_nook.db`),
      }),
      [
        { label: tr("dlg_settings_btn_cancel"), value: "cancel", cancel: true },
        { label: tr("dlg_settings_data_move_no"), value: "no", cancel: true },
        { label: tr("dlg_settings_data_move_yes"), value: "yes" },
      ]);
    if (answer === null || answer === "cancel") return undefined;
    return { custom: field, copy: answer === "yes" };
  }

  let saving = false;
  async function save() {
    if (saving || !h.el.isConnected) return;
    saving = true;
    try {
      const dir = await askDataDir();
      if (dir === undefined) return;
      const bool = (sel) => (isChecked(q(sel)) ? "1" : "0");
      const writes = [
        ["language", q(".set-language").value],
        ["auto_refresh_on_startup", bool(".set-auto-refresh")],
        ["refresh_interval_minutes", String(intervalSpin.get())],
        ["max_articles_per_feed", String(maxSpin.get())],
        ["confirm_delete_article", bool(".set-confirm-delete")],
        ["trash_enabled", bool(".set-trash")],
        ["block_remote_images", bool(".set-block-remote")],
        ...(selfUpdate ? [["check_updates_on_startup", bool(".set-check-updates")]] : []),
        ["search_engine", q(".set-engine").value],
        ["article_image_style", q(".set-image").value],
      ];
      for (const [key, value] of writes) {
        try {
          await api.setSetting(key, value);
        } catch (e) {
          await errorBox(errText(e));
          return;
        }
      }
      if (dir) {
        try {
          await api.applyDataDir(dir.custom, dir.copy);
        } catch (e) {
          await errorBox(tr("dlg_settings_data_move_error", { msg: errText(e) }));
          return;
        }
      }
      h.close(true);
    } finally {
      saving = false;
    }
  }

  q('[data-r="ok"]').addEventListener("click", save);
  q('[data-r="cancel"]').addEventListener("click", () => h.close(false));
  q(".set-language").focus();
  return h.done.then((r) => r === true);
}

// ---------------------------------------------------------------------------------------------
// About, updates, statistics

function versionTriple(v) {
  const parts = String(v ?? "").split(".");
  if (parts.length < 3) return [0, 0, 0];
  const out = [];
  for (let i = 0; i < 3; i++) {
    const m = /^\d+/.exec(parts[i]);
    if (!m) return [0, 0, 0];
    out.push(Number(m[0]));
  }
  return out;
}

export function isNewerVersion(online, current) {
  const a = versionTriple(online);
  const b = versionTriple(current);
  for (let i = 0; i < 3; i++) {
    if (a[i] !== b[i]) return a[i] > b[i];
  }
  return false;
}

function numberFormat(maxDigits) {
  try {
    return new Intl.NumberFormat(currentLanguage(), { maximumFractionDigits: maxDigits });
  } catch {
    return new Intl.NumberFormat("en", { maximumFractionDigits: maxDigits });
  }
}

const megabytes = (bytes) => `${numberFormat(1).format((Number(bytes) || 0) / 1048576)} MB`;

export async function aboutDialog(appName, openUrl) {
  let version = "";
  try {
    const v = await api.appVersion();
    version = typeof v === "string" ? v : "";
  } catch {
    version = "";
  }
  let h;
  h = openModal({
    title: tr("dlg_about_title", { app_name: appName }),
    width: 380,
    body:
      `<div class="about">` +
      `<img class="about-logo" src="assets/icon_256.png" alt="" width="80" height="80">` +
      `<div class="about-name">${esc(appName)}</div>` +
      `<div class="about-version">${esc(tr("dlg_about_current_version", { version }))}</div>` +
      `<div class="about-status">${esc(tr("dlg_about_checking"))}</div></div>` +
      `<div class="dlg-buttons center">` +
      `<button type="button" class="btn about-update" hidden>${esc(tr("dlg_about_btn_update"))}</button>` +
      `${btn(tr("dlg_about_btn_close"), 'data-r="close"', true)}</div>`,
    onEnter: () => h.close(null),
  });
  let offer = null;
  const statusEl = h.el.querySelector(".about-status");
  const update = h.el.querySelector(".about-update");
  h.el.querySelector('[data-r="close"]').addEventListener("click", () => h.close(null));
  h.el.querySelector('[data-r="close"]').focus();
  update.addEventListener("click", () => h.close("update"));

  api.checkUpdate().then(
    (info) => {
      if (!h.el.isConnected) return;
      if (info && isNewerVersion(info.version, version)) {
        offer = info;
        statusEl.textContent = tr("dlg_about_update_available", { version: info.version });
        statusEl.className = "about-status available";
        update.hidden = false;
      } else {
        statusEl.textContent = tr("dlg_about_up_to_date");
        statusEl.className = "about-status ok";
      }
    },
    () => {
      if (!h.el.isConnected) return;
      statusEl.textContent = tr("dlg_about_check_failed");
      statusEl.className = "about-status failed";
    });

  const r = await h.done;
  // The promise ends with the dialog; the update flow goes on by itself.
  if (r === "update" && offer) startUpdate(offer, openUrl);
}

export async function askUpdateNow(info, current, openUrl) {
  const answer = await choiceBox("question", tr("update_available_title"),
    tr("update_available_msg", { current, version: info.version }),
    [
      { label: tr("update_btn_later"), value: "later", cancel: true },
      { label: tr("update_btn_now"), value: "now" },
    ]);
  if (answer === "now") await startUpdate(info, openUrl);
}

// The back end runs one download at a time, and a cancelled one ends only at its next piece:
// a new download waits for the previous call to answer.
let installing = null;

export async function startUpdate(info, openUrl) {
  const url = info && typeof info.url === "string" ? info.url : "";
  if (!url) {
    await messageBox("info", tr("update_available_title"), tr("update_not_available_os"));
    return;
  }
  if (info.kind === "portable") {
    await openUrl(url);
    return;
  }
  let h;
  h = openModal({
    title: tr("update_downloading_title"),
    width: 400,
    body:
      `<div class="upd-text">${esc(tr("update_downloading", { version: info.version }))}</div>` +
      `<div class="upd-bar"><div class="upd-fill" style="width:0%"></div></div>` +
      `<div class="upd-size"></div>` +
      `<div class="dlg-buttons">${btn(tr("update_cancel"), 'data-r="cancel"', true)}</div>`,
    onEnter: () => {},
  });
  h.el.focus();
  const cancel = h.el.querySelector('[data-r="cancel"]');
  const fill = h.el.querySelector(".upd-fill");
  const size = h.el.querySelector(".upd-size");
  let finished = false;
  const cancelDownload = () => api.cancelUpdateDownload().catch(() => {});
  cancel.addEventListener("click", () => {
    cancel.disabled = true;
    cancelDownload();
  });
  h.done.then((r) => {
    if (r === null && !finished) cancelDownload();
  });

  const onProgress = (p) => {
    if (!h.el.isConnected || !p) return;
    const received = Number(p.received) || 0;
    const total = Number(p.total) || 0;
    if (total > 0) {
      fill.style.width = `${Math.min(100, (received * 100) / total).toFixed(1)}%`;
      size.textContent = tr("update_downloaded_of", { received: megabytes(received), total: megabytes(total) });
    } else {
      size.textContent = megabytes(received);
    }
  };
  if (installing) await installing;
  if (!h.el.isConnected) return;
  let unlisten = null;
  try {
    unlisten = await listen("update-progress", onProgress);
  } catch {
    unlisten = null;
  }
  try {
    const call = api.installUpdate(url);
    installing = call.then(() => {}, () => {});
    const started = await call;
    finished = true;
    if (started === true) {
      h.el.querySelector(".upd-text").textContent = tr("update_starting");
      cancel.disabled = true;
    } else {
      h.close("done");
    }
  } catch (e) {
    finished = true;
    h.close("done");
    await messageBox("critical", tr("msg_title_error"), tr("update_error", { msg: errText(e) }));
  } finally {
    if (typeof unlisten === "function") unlisten();
  }
}

export async function statsDialog({ trash = false } = {}) {
  const s = await api.stats();
  const n = (k) => Number(s && s[k]) || 0;
  const fmt0 = numberFormat(0);
  const pct = n("articles") ? (n("read") * 100) / n("articles") : 0;
  const item = (key, value, cls = "") =>
    `<span class="st-label">${esc(tr(key))}</span><span class="st-value ${cls}">${esc(value)}</span>`;
  const rule = `<div class="st-rule"></div>`;
  let h;
  h = openModal({
    title: tr("dlg_stats_title"),
    width: 400,
    body:
      `<div class="stats-grid">` +
      item("stats_feeds", fmt0.format(n("feeds"))) +
      item("stats_categories", fmt0.format(n("categories"))) + rule +
      item("stats_articles", fmt0.format(n("articles"))) +
      item("stats_read", fmt0.format(n("read"))) +
      item("stats_unread", fmt0.format(n("unread"))) +
      item("stats_read_pct", `${numberFormat(1).format(pct)}%`, "accent") +
      `<div class="st-bar"><div style="width:${pct.toFixed(2)}%"></div></div>` + rule +
      item("stats_pinned", fmt0.format(n("pinned"))) +
      item("stats_highlighted", fmt0.format(n("highlighted"))) +
      (n("trashed") > 0 || trash ? item("stats_trashed", fmt0.format(n("trashed"))) : "") +
      `</div><div class="dlg-buttons">${btn(tr("msg_ok"), 'data-r="ok"')}</div>`,
    onEnter: () => h.close(null),
  });
  const ok = h.el.querySelector('[data-r="ok"]');
  ok.addEventListener("click", () => h.close(null));
  ok.focus();
  await h.done;
}

// ---------------------------------------------------------------------------------------------
// Library exchange

export function importModeDialog() {
  let h;
  const chosen = () => radioValue(h.el, "mode") || "replace";
  h = openModal({
    title: tr("dlg_import_db_mode_title"),
    width: 460,
    body:
      `<div class="msg-text">${esc(tr("dlg_import_db_mode_msg"))}</div>` +
      `<div class="dlg-radios">${radioHtml("mode", "replace", tr("dlg_import_db_replace"), true)}` +
      `${radioHtml("mode", "merge", tr("dlg_import_db_merge"))}</div>` +
      `<div class="dlg-buttons">${btn(tr("confirm_btn_cancel"), 'data-r="cancel"', true)}` +
      `${btn(tr("msg_ok"), 'data-r="ok"')}</div>`,
    onEnter: () => h.close(chosen()),
  });
  wireChoices(h.el);
  h.el.querySelector('[data-r="cancel"]').addEventListener("click", () => h.close(null));
  const ok = h.el.querySelector('[data-r="ok"]');
  ok.addEventListener("click", () => h.close(chosen()));
  ok.focus();
  return h.done.then((r) => (r === "replace" || r === "merge" ? r : null));
}

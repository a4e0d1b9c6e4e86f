// Popup menus: the menubar's drop-downs, the context menus and the toolbar drop-downs.
import { icon } from "./icons.js";
import { escapeHtml as escapeText } from "./strings.js";
import { focusBack } from "./focus.js";

const HOVER_MS = 120;
const EDGE = 2;

// Open menus, the root first: {el, items, active (row index or -1), timer, from (the row of the
// menu below that opened a submenu)}.
const stack = [];
let onCloseCb = null;
// The root menu's options: the element that had the focus when it opened, and what Left and
// Right do where the menu itself has nothing to open or close (the menubar's neighbours).
let opener = null;
let onSideCb = null;
let menuSeq = 0;
// Time stamp of the last right button press: a context menu without one came from the keys.
let lastRightPress = -Infinity;

function layer() {
  return document.getElementById("popup-layer") || document.body;
}

function buildMenu(items) {
  const el = document.createElement("div");
  el.className = "menu";
  el.setAttribute("role", "menu");
  el.tabIndex = -1;
  el.id = `menu${++menuSeq}`;
  let html = "";
  items.forEach((it, i) => {
    if (it === "-") {
      html += `<div class="menu-sep" role="separator"></div>`;
      return;
    }
    let iconCell;
    if (it.dot) iconCell = `<span class="mi-icon"><span class="dot" style="--dot:${escapeText(it.dot)}"></span></span>`;
    else if (it.icon) iconCell = `<span class="mi-icon${it.danger ? " danger" : ""}">${icon(it.icon)}</span>`;
    else iconCell = `<span class="mi-icon"></span>`;
    const aria = (it.disabled ? ` aria-disabled="true"` : "") +
      (it.submenu ? ` aria-haspopup="menu" aria-expanded="false"` : "");
    html += `<div class="mi${it.disabled ? " disabled" : ""}" role="menuitem" id="${el.id}-${i}" data-i="${i}"${aria}>` +
      iconCell +
      `<span class="mi-text">${escapeText(it.label)}</span>` +
      (it.shortcut ? `<span class="mi-shortcut">${escapeText(it.shortcut)}</span>` : "") +
      (it.submenu ? `<span class="mi-sub">${icon("chevron-right")}</span>` : "") +
      `</div>`;
  });
  el.innerHTML = html;
  return el;
}

function place(el, x, y, altX = null) {
  el.style.visibility = "hidden";
  el.style.left = "0px";
  el.style.top = "0px";
  layer().appendChild(el);
  const r = el.getBoundingClientRect();
  const w = window.innerWidth;
  const h = window.innerHeight;
  let left = x;
  let top = y;
  if (left + r.width > w - EDGE) left = altX !== null && altX !== undefined ? altX - r.width : w - r.width - EDGE;
  if (top + r.height > h - EDGE) top = Math.max(EDGE, h - r.height - EDGE);
  el.style.left = `${Math.max(EDGE, left)}px`;
  el.style.top = `${Math.max(EDGE, top)}px`;
  el.style.visibility = "";
}

function rowsOf(level) {
  return [...stack[level].el.querySelectorAll(".mi")];
}

function rowAt(level, index) {
  return stack[level].el.querySelector(`.mi[data-i="${index}"]`);
}

function setActive(level, index) {
  const m = stack[level];
  for (const r of rowsOf(level)) r.classList.toggle("active", Number(r.dataset.i) === index);
  m.active = index;
  const row = rowAt(level, index);
  if (row) m.el.setAttribute("aria-activedescendant", row.id);
  else m.el.removeAttribute("aria-activedescendant");
}

const focusInMenus = () => {
  const a = document.activeElement;
  return !a || a === document.body || !!a.closest("#popup-layer");
};

// The topmost menu takes the keyboard focus, so that assistive technology follows it.
function focusTop() {
  if (stack.length) stack[stack.length - 1].el.focus({ preventScroll: true });
}

function closeFrom(level) {
  const refocus = level > 0 && stack.length > level && focusInMenus();
  while (stack.length > level) {
    const m = stack.pop();
    clearTimeout(m.timer);
    m.el.remove();
    if (stack.length) {
      for (const row of stack[stack.length - 1].el.querySelectorAll('[aria-expanded="true"]')) {
        row.setAttribute("aria-expanded", "false");
      }
    }
  }
  if (refocus) focusTop();
}

function openSubmenu(level, index) {
  closeFrom(level + 1);
  const item = stack[level].items[index];
  if (!item || item === "-" || item.disabled || !item.submenu) return false;
  const row = rowAt(level, index);
  const rr = row.getBoundingClientRect();
  const el = buildMenu(item.submenu);
  const m = { el, items: item.submenu, active: -1, timer: null, from: index };
  stack.push(m);
  wire(m, stack.length - 1);
  place(el, rr.right + 2, rr.top - 5, rr.left - 2);
  row.setAttribute("aria-expanded", "true");
  focusTop();
  return true;
}

function activate(level, index) {
  const item = stack[level].items[index];
  if (!item || item === "-" || item.disabled || item.submenu) return;
  close(true);
  if (typeof item.action === "function") item.action();
}

function wire(m, level) {
  m.el.addEventListener("mousedown", (e) => e.stopPropagation());
  m.el.addEventListener("contextmenu", (e) => e.preventDefault());
  m.el.addEventListener("mousemove", (e) => {
    const row = e.target.closest(".mi");
    if (!row || stack[level] !== m) return;
    const index = Number(row.dataset.i);
    if (m.active === index) return;
    setActive(level, index);
    clearTimeout(m.timer);
    m.timer = setTimeout(() => {
      if (stack[level] !== m) return;
      // A click or a key may have opened this row's submenu meanwhile: rebuilding it would drop
      // its active row and a press already under way on one of its entries.
      const sub = stack[level + 1];
      if (sub && sub.from === index) return;
      if (!openSubmenu(level, index)) closeFrom(level + 1);
    }, HOVER_MS);
  });
  m.el.addEventListener("click", (e) => {
    const row = e.target.closest(".mi");
    if (!row || stack[level] !== m) return;
    const index = Number(row.dataset.i);
    const item = m.items[index];
    if (item && item.submenu) {
      if (!item.disabled) {
        setActive(level, index);
        openSubmenu(level, index);
      }
      return;
    }
    activate(level, index);
  });
}

// Options: `altX` (see place), `onClose`, `activateFirst` (a menu opened from the keys starts
// on its first enabled row) and `onSide` (direction -1 or 1: Left in the root menu, Right on a
// row without a submenu).
export function showMenu(items, x, y, { altX = null, onClose = null, activateFirst = false, onSide = null } = {}) {
  closeMenus();
  opener = document.activeElement;
  const el = buildMenu(items);
  const m = { el, items, active: -1, timer: null };
  stack.push(m);
  onCloseCb = onClose;
  onSideCb = onSide;
  wire(m, 0);
  place(el, x, y, altX);
  if (activateFirst) {
    const first = enabledRows(0)[0];
    if (first !== undefined) setActive(0, first);
  }
  focusTop();
}

// Closes everything. After a choice the focus goes back to where the user works; after a close
// without one, to the element that had it.
function close(chosen) {
  if (stack.length === 0) return;
  const refocus = focusInMenus();
  closeFrom(0);
  const back = opener;
  opener = null;
  onSideCb = null;
  if (refocus) focusBack(back, { keepStarters: !chosen });
  const cb = onCloseCb;
  onCloseCb = null;
  if (typeof cb === "function") cb();
}

export function closeMenus() {
  close(false);
}

export function isMenuOpen() {
  return stack.length > 0;
}

// Whether a context-menu event came from the keyboard (the Menu key, Shift+F10): the mouse's
// comes right after a press of the right button.
export function fromKeyboard(e) {
  return !(e.timeStamp - lastRightPress < 1000);
}

function enabledRows(level) {
  return stack[level].items
    .map((it, i) => (it !== "-" && !it.disabled ? i : -1))
    .filter((i) => i >= 0);
}

function onKey(e) {
  if (stack.length === 0) return;
  const level = stack.length - 1;
  const m = stack[level];
  const enabled = enabledRows(level);
  const pos = enabled.indexOf(m.active);
  let handled = true;
  switch (e.key) {
    case "Escape":
      if (level > 0) closeFrom(level);
      else closeMenus();
      break;
    case "ArrowDown":
      if (enabled.length) setActive(level, enabled[pos < 0 ? 0 : (pos + 1) % enabled.length]);
      break;
    case "ArrowUp":
      if (enabled.length) {
        setActive(level, enabled[pos < 0 ? enabled.length - 1 : (pos - 1 + enabled.length) % enabled.length]);
      }
      break;
    case "ArrowRight":
      if (m.active >= 0 && m.items[m.active] && m.items[m.active].submenu) {
        if (openSubmenu(level, m.active)) {
          const sub = enabledRows(level + 1);
          if (sub.length) setActive(level + 1, sub[0]);
        }
      } else if (onSideCb) onSideCb(1);
      else handled = false;
      break;
    case "ArrowLeft":
      if (level > 0) closeFrom(level);
      else if (onSideCb) onSideCb(-1);
      else handled = false;
      break;
    case "Enter":
    case " ":
      if (m.active >= 0) {
        const item = m.items[m.active];
        if (item && item.submenu) openSubmenu(level, m.active);
        else activate(level, m.active);
      } else handled = e.key === " ";
      break;
    case "Tab":
      // Tab leaves the menus; the focus moves on from where it was before them.
      closeMenus();
      handled = false;
      break;
    default:
      handled = false;
  }
  if (handled) {
    e.preventDefault();
    e.stopPropagation();
  }
}

document.addEventListener("keydown", onKey, true);
document.addEventListener("mousedown", (e) => { if (e.button === 2) lastRightPress = e.timeStamp; }, true);
document.addEventListener("mousedown", () => closeMenus());
window.addEventListener("blur", () => closeMenus());
window.addEventListener("resize", () => closeMenus());

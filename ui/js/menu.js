// Popup menus: the menubar's drop-downs, the context menus and the toolbar drop-downs.
import { icon } from "./icons.js";
import { escapeHtml as escapeText } from "./strings.js";

const HOVER_MS = 120;
const EDGE = 2;

// Open menus, the root first: {el, items, active (row index or -1), timer, from (the row of the
// menu below that opened a submenu)}.
const stack = [];
let onCloseCb = null;

function layer() {
  return document.getElementById("popup-layer") || document.body;
}

function buildMenu(items) {
  const el = document.createElement("div");
  el.className = "menu";
  el.setAttribute("role", "menu");
  let html = "";
  items.forEach((it, i) => {
    if (it === "-") {
      html += `<div class="menu-sep"></div>`;
      return;
    }
    let iconCell;
    if (it.dot) iconCell = `<span class="mi-icon"><span class="dot" style="--dot:${escapeText(it.dot)}"></span></span>`;
    else if (it.icon) iconCell = `<span class="mi-icon${it.danger ? " danger" : ""}">${icon(it.icon)}</span>`;
    else iconCell = `<span class="mi-icon"></span>`;
    html += `<div class="mi${it.disabled ? " disabled" : ""}" role="menuitem" data-i="${i}">` +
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
}

function closeFrom(level) {
  while (stack.length > level) {
    const m = stack.pop();
    clearTimeout(m.timer);
    m.el.remove();
  }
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
  return true;
}

function activate(level, index) {
  const item = stack[level].items[index];
  if (!item || item === "-" || item.disabled || item.submenu) return;
  closeMenus();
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

export function showMenu(items, x, y, { altX = null, onClose = null } = {}) {
  closeMenus();
  const el = buildMenu(items);
  const m = { el, items, active: -1, timer: null };
  stack.push(m);
  onCloseCb = onClose;
  wire(m, 0);
  place(el, x, y, altX);
}

export function closeMenus() {
  if (stack.length === 0) return;
  closeFrom(0);
  const cb = onCloseCb;
  onCloseCb = null;
  if (typeof cb === "function") cb();
}

export function isMenuOpen() {
  return stack.length > 0;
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
      } else handled = false;
      break;
    case "ArrowLeft":
      if (level > 0) closeFrom(level);
      else handled = false;
      break;
    case "Enter":
      if (m.active >= 0) {
        const item = m.items[m.active];
        if (item && item.submenu) openSubmenu(level, m.active);
        else activate(level, m.active);
      } else handled = false;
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
document.addEventListener("mousedown", () => closeMenus());
window.addEventListener("blur", () => closeMenus());
window.addEventListener("resize", () => closeMenus());

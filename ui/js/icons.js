// Line icons drawn inline, so that they take the colour of their element's text.
import { ICONS } from "./icons-data.js";

export { ICONS };

const has = (name) => Object.prototype.hasOwnProperty.call(ICONS, name);

export function icon(name, extraClass = "") {
  if (!has(name)) return "";
  const cls = extraClass ? `ic ${extraClass}` : "ic";
  return `<svg class="${cls}" viewBox="0 0 24 24" aria-hidden="true">${ICONS[name]}</svg>`;
}

// A standalone drawing for documents without the page's style sheet (the preview).
export function svgInline(name, color, size = 16, strokeWidth = 2, style = "") {
  if (!has(name)) return "";
  const styleAttr = style ? ` style="${String(style).replace(/"/g, "&quot;")}"` : "";
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" ` +
    `viewBox="0 0 24 24" fill="none" stroke="${String(color).replace(/"/g, "&quot;")}" ` +
    `stroke-width="${strokeWidth}" stroke-linecap="round" stroke-linejoin="round"${styleAttr}>` +
    `${ICONS[name]}</svg>`;
}

export function applyIcons(root = document) {
  for (const el of root.querySelectorAll("[data-icon]")) {
    const already = [...el.children].some((c) => c.tagName.toLowerCase() === "svg" && c.classList.contains("ic"));
    if (already) continue;
    const markup = icon(el.dataset.icon);
    if (markup) el.insertAdjacentHTML("afterbegin", markup);
  }
}

// Swaps the icon of an element that carries one (the refresh button, the chevrons).
export function setIcon(el, name) {
  el.dataset.icon = name;
  for (const c of [...el.children]) {
    if (c.tagName.toLowerCase() === "svg" && c.classList.contains("ic") && !c.classList.contains("chev")) c.remove();
  }
  const markup = icon(name);
  if (markup) el.insertAdjacentHTML("afterbegin", markup);
}

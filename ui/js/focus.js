// Where the keyboard goes back to. The user works in the tree or in the article list; after a
// menu, a toolbar button or a dialog the focus returns there, not to the body or to the button
// that started it, so that the arrow keys go on working.
const WORK = "#feed-tree, #table-scroll";

let lastWork = null;

document.addEventListener("focusin", (e) => {
  const el = e.target instanceof Element ? e.target.closest(WORK) : null;
  if (el) lastWork = el;
}, true);

// The tree or the list, whichever had the focus last; the tree before either had it.
function workContainer() {
  if (lastWork && lastWork.isConnected) return lastWork;
  return document.getElementById("feed-tree");
}

export function focusWork() {
  const el = workContainer();
  if (el) el.focus({ preventScroll: true });
}

// Controls that only start something: after them the user goes on where they worked.
const STARTERS = "#menubar .mb-item, .toolbar .tb-btn";

function usable(el) {
  return el instanceof HTMLElement && el.isConnected && el !== document.body &&
    !el.closest("#popup-layer") && !(el.matches("button, input, select") && el.disabled);
}

// Gives the focus back to `el`, the element that had it before a menu or a dialog: `el` itself
// when it is a control the user works in (a field, a dialog's button, the preview), else the
// work container. With `keepStarters`, a toolbar or menubar button the user had reached with
// the keyboard keeps it too (a menu it opened was closed without a choice).
export function focusBack(el, { keepStarters = false } = {}) {
  if (usable(el) && (keepStarters || !el.matches(STARTERS))) el.focus({ preventScroll: true });
  else focusWork();
}

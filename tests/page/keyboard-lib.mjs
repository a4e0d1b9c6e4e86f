// Helpers of the keyboard tests: where the focus is, Tab until it reaches a control, and what
// the open menus show.
export function focused(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return "body";
    if (a.closest("#popup-layer")) return "menu";
    if (a.closest(".modal-overlay")) return "dialog";
    return a.id || a.className || a.tagName;
  });
}

// Presses Tab (Shift+Tab with `back`) until the focused element matches `selector`.
export async function tabTo(page, selector, { back = false, limit = 40 } = {}) {
  for (let i = 0; i < limit; i++) {
    if (await page.evaluate((s) => !!document.activeElement && document.activeElement.matches(s), selector)) return;
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
  }
  throw new Error(`Tab never reached ${selector}`);
}

// The open menus, the root first: their rows and the highlighted one.
export function openMenus(page) {
  return page.$$eval("#popup-layer .menu", (els) => els.map((el) => ({
    rows: [...el.querySelectorAll(".mi .mi-text")].map((t) => t.textContent),
    active: el.querySelector(".mi.active .mi-text")?.textContent ?? null,
  })));
}

// The title of the menubar menu that is open, or null.
export function openTitle(page) {
  return page.evaluate(() => document.querySelector("#menubar .mb-item.open")?.textContent ?? null);
}

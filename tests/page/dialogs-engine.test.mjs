// The dialog engine and the message boxes, driven by keys and the mouse as a person would.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openForSubtests, call, result, settled, overlays, top } from "./dialogs-util.mjs";

// Opens a plain dialog whose body is `body`; Enter records "default" as its result.
function openPlain(page, { title = "Plain", body, withEnter = true, width } = {}) {
  return page.evaluate(async ({ title, body, withEnter, width }) => {
    const d = await import("/js/dialogs.js");
    window.__dlg ||= {};
    const key = `p${Object.keys(window.__dlg).length}`;
    window.__dlg[key] = { pending: true };
    let h;
    h = d.openModal({ title, body, width, onEnter: withEnter ? () => h.close("default") : undefined });
    for (const b of h.el.querySelectorAll("[data-r]")) b.addEventListener("click", () => h.close(b.dataset.r));
    h.done.then((value) => { window.__dlg[key] = { value }; });
    return key;
  }, { title, body, withEnter, width });
}

const focusedText = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    return a ? a.dataset.name || a.className || a.tagName : null;
  });

test("dialog engine", async (t) => {
  const app = await openForSubtests(t);
  const { page } = app;

  await t.test("two stacked dialogs close one per Escape, the newest first", async () => {
    const lower = await openPlain(page, { title: "Lower", body: '<input data-name="a">' });
    const upper = await openPlain(page, { title: "Upper", body: '<input data-name="b">' });
    assert.equal(await overlays(page), 2);
    assert.equal(await page.locator(".modal-overlay .dialog[role=dialog][aria-modal=true]").count(), 2);
    await page.keyboard.press("Escape");
    assert.equal(await overlays(page), 1);
    assert.equal(await top(page).locator(".dlg-title").textContent(), "Lower");
    assert.deepEqual(await result(page, upper), { value: null });
    assert.equal(await settled(page, lower), false);
    await page.keyboard.press("Escape");
    assert.equal(await overlays(page), 0);
    assert.deepEqual(await result(page, lower), { value: null });
  });

  await t.test("keys act on the newest dialog only; the older one takes over after it closes", async () => {
    const lower = await openPlain(page, { title: "Lower", body: '<input data-name="a">' });
    const upper = await openPlain(page, { title: "Upper", body: '<input data-name="b">' });
    await top(page).locator("input").focus();
    await page.keyboard.press("Enter");
    assert.deepEqual(await result(page, upper), { value: "default" });
    assert.equal(await settled(page, lower), false);
    await page.locator(".dialog input").focus();
    await page.keyboard.press("Enter");
    assert.deepEqual(await result(page, lower), { value: "default" });
  });

  await t.test("Tab wraps inside the dialog and skips hidden, disabled and untabbable elements", async () => {
    await openPlain(page, {
      body:
        '<input data-name="first">' +
        '<button data-name="hidden" hidden>h</button>' +
        '<div style="display:none"><input data-name="in-hidden"></div>' +
        '<input data-name="disabled" disabled>' +
        '<button data-name="untabbable" tabindex="-1">u</button>' +
        '<select data-name="select"><option>x</option></select>' +
        '<span data-name="span" tabindex="0">s</span>' +
        '<button data-name="last">l</button>',
    });
    await page.locator('[data-name="first"]').focus();
    const seen = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press("Tab");
      seen.push(await focusedText(page));
    }
    // The close button of the title bar comes first in the document.
    assert.deepEqual(seen, ["select", "span", "last", "dlg-close", "first"]);
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedText(page), "dlg-close");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedText(page), "last");
    // From an element outside the list (the dialog box itself) Shift+Tab goes to the last.
    await page.locator(".dialog").focus();
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedText(page), "last");
  });

  await t.test("Enter runs the default action in a text field but clicks a focused button", async () => {
    const body = '<input data-name="field"><div class="dlg-buttons"><button class="btn btn-cancel" data-r="cancel">Cancel</button><button class="btn" data-r="ok">OK</button></div>';
    const a = await openPlain(page, { body });
    await page.locator('[data-name="field"]').focus();
    await page.keyboard.press("Enter");
    assert.deepEqual(await result(page, a), { value: "default" });
    const b = await openPlain(page, { body });
    await page.locator('[data-r="cancel"]').focus();
    await page.keyboard.press("Enter");
    assert.deepEqual(await result(page, b), { value: "cancel" });
  });

  await t.test("the focus returns to the control that had it", async () => {
    await page.evaluate(() => {
      const b = document.createElement("button");
      b.id = "outside-button";
      b.textContent = "outside";
      document.body.appendChild(b);
    });
    await page.locator("#outside-button").focus();
    const key = await call(page, "confirmBox", "Sure?");
    assert.equal(await focusedText(page), "btn");
    await page.keyboard.press("Escape");
    assert.deepEqual(await result(page, key), { value: false });
    assert.equal(await page.evaluate(() => document.activeElement.id), "outside-button");
    const key2 = await call(page, "errorBox", "Broken");
    await top(page).locator(".dlg-close").click();
    await result(page, key2);
    assert.equal(await page.evaluate(() => document.activeElement.id), "outside-button");
  });

  await t.test("dragging the title bar keeps 60 px in the window and the title bar below the top", async () => {
    await openPlain(page, { body: "<p>drag me</p>", width: 300 });
    const vw = await page.evaluate(() => window.innerWidth);
    const vh = await page.evaluate(() => window.innerHeight);
    const bar = await top(page).locator(".dlg-title").boundingBox();
    const box0 = await top(page).boundingBox();
    await page.mouse.move(bar.x + 20, bar.y + 10);
    await page.mouse.down();
    await page.mouse.move(bar.x + 60, bar.y + 40, { steps: 2 });
    let box = await top(page).boundingBox();
    assert.equal(Math.round(box.x - box0.x), 40);
    assert.equal(Math.round(box.y - box0.y), 30);
    await page.mouse.move(-3000, -3000, { steps: 2 });
    box = await top(page).boundingBox();
    assert.equal(Math.round(box.x + box.width), 60);
    assert.equal(Math.round(box.y), 0);
    await page.mouse.move(vw + 3000, vh + 3000, { steps: 2 });
    box = await top(page).boundingBox();
    assert.equal(Math.round(box.x), vw - 60);
    assert.equal(Math.round(box.y), vh - 30);
    await page.mouse.up();
    // Released: further moves do nothing.
    await page.mouse.move(100, 100);
    const after = await top(page).boundingBox();
    assert.equal(Math.round(after.x), vw - 60);
  });

  await t.test("the close button's press does not start a drag and closes with null", async () => {
    const key = await openPlain(page, { body: "<p>x</p>" });
    const before = await top(page).boundingBox();
    const close = await top(page).locator(".dlg-close").boundingBox();
    await page.mouse.move(close.x + 5, close.y + 5);
    await page.mouse.down();
    await page.mouse.move(close.x - 200, close.y + 100, { steps: 2 });
    const during = await top(page).boundingBox();
    assert.deepEqual([during.x, during.y], [before.x, before.y]);
    await page.mouse.move(close.x + 5, close.y + 5);
    await page.mouse.up();
    assert.deepEqual(await result(page, key), { value: null });
  });

  await t.test("the context menu is suppressed in a dialog except inside a text field", async () => {
    await openPlain(page, { body: '<input data-name="f"><p class="para">text</p>' });
    const prevented = (sel) => page.evaluate((s) => {
      const ev = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.querySelector(s).dispatchEvent(ev);
      return ev.defaultPrevented;
    }, sel);
    assert.equal(await prevented(".dialog .para"), true);
    assert.equal(await prevented(".dialog .dlg-titlebar"), true);
    assert.equal(await prevented('.dialog [data-name="f"]'), false);
  });

  await t.test("an open dialog closes the popup menus", async () => {
    await page.evaluate(async () => {
      const m = await import("/js/menu.js");
      m.showMenu([{ label: "Entry", action: () => {} }], 50, 50);
    });
    assert.equal(await page.locator("#popup-layer .menu").count(), 1);
    await call(page, "infoBox", "Info", "Text");
    assert.equal(await page.locator("#popup-layer .menu").count(), 0);
  });
});

test("message boxes", async (t) => {
  const app = await openForSubtests(t);
  const { page } = app;

  await t.test("a question answers by key, with and without defaultNo", async () => {
    const cases = [
      // [defaultNo, key, answer, focused button]
      [false, "Enter", true, "Yes"],
      [true, "Enter", false, "No"],
      [false, "Escape", false, "Yes"],
      [true, "Escape", false, "No"],
    ];
    for (const [defaultNo, key, answer, focused] of cases) {
      const k = await call(page, "messageBox", "question", "Q", "Really?", { defaultNo });
      assert.equal(await page.evaluate(() => document.activeElement.textContent), focused, `focus ${defaultNo}`);
      await page.keyboard.press(key);
      assert.deepEqual(await result(page, k), { value: answer }, `${key} defaultNo=${defaultNo}`);
    }
  });

  await t.test("Enter away from the buttons gives the default answer", async () => {
    for (const [defaultNo, answer] of [[false, true], [true, false]]) {
      const k = await call(page, "messageBox", "question", "Q", "Really?", { defaultNo });
      await page.locator(".dialog").focus();
      await page.keyboard.press("Enter");
      assert.deepEqual(await result(page, k), { value: answer });
    }
  });

  await t.test("buttons, icons and the texts of every kind", async () => {
    const icons = {
      question: "circle-help", warning: "triangle-alert", critical: "circle-x", info: "info", bogus: "info",
    };
    const iconSvg = await page.evaluate(async (names) => {
      const { icon } = await import("/js/icons.js");
      const html = (n) => { const t = document.createElement("span"); t.innerHTML = icon(n); return t.innerHTML; };
      return Object.fromEntries(Object.entries(names).map(([k, n]) => [k, html(n)]));
    }, icons);
    for (const kind of Object.keys(icons)) {
      const k = await call(page, "messageBox", kind, `Title ${kind}`, "Line one\nLine two");
      const dlg = top(page);
      assert.equal(await dlg.locator(".dlg-title").textContent(), `Title ${kind}`);
      assert.equal(await dlg.locator(".msg-icon").innerHTML(), iconSvg[kind], kind);
      const labels = await dlg.locator(".dlg-buttons button").allTextContents();
      assert.deepEqual(labels, kind === "question" ? ["No", "Yes"] : ["OK"]);
      // Line breaks stay line breaks.
      const lines = await dlg.locator(".msg-text").evaluate((e) => e.getClientRects().length && e.offsetHeight > 30);
      assert.ok(lines, "two lines");
      const minWidth = await dlg.evaluate((e) => e.style.minWidth);
      assert.equal(minWidth, "340px");
      await dlg.locator(".dlg-buttons button").last().click();
      const r = await result(page, k);
      assert.deepEqual(r, { value: kind === "question" ? true : undefined });
    }
  });

  await t.test("texts and titles are shown as text, never as markup", async () => {
    const evil = `<img src=x onerror="window.__owned=1"><b>bold</b> & "quotes" 'single'`;
    await call(page, "messageBox", "warning", evil, evil);
    const dlg = top(page);
    assert.equal(await dlg.locator(".msg-text").textContent(), evil);
    assert.equal(await dlg.locator(".dlg-title").textContent(), evil);
    assert.equal(await dlg.locator("img, b").count(), 0);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
  });

  await t.test("a choice box answers the clicked value, the last one on Enter, null on Escape", async () => {
    const buttons = [
      { label: "Cancel", value: "cancel", cancel: true },
      { label: "Maybe <later>", value: "later", cancel: true },
      { label: "Now", value: "now" },
    ];
    let k = await call(page, "choiceBox", "question", "Choose", "Pick one", buttons);
    const dlg = top(page);
    assert.deepEqual(await dlg.locator(".dlg-buttons button").allTextContents(), ["Cancel", "Maybe <later>", "Now"]);
    assert.deepEqual(await dlg.locator(".dlg-buttons button.btn-cancel").allTextContents(), ["Cancel", "Maybe <later>"]);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Now");
    await page.keyboard.press("Escape");
    assert.deepEqual(await result(page, k), { value: null });

    k = await call(page, "choiceBox", "warning", "Choose", "Pick one", buttons);
    await top(page).getByText("Maybe <later>").click();
    assert.deepEqual(await result(page, k), { value: "later" });

    k = await call(page, "choiceBox", "question", "Choose", "Pick one", buttons);
    await page.locator(".dialog").focus();
    await page.keyboard.press("Enter");
    assert.deepEqual(await result(page, k), { value: "now" });
  });

  await t.test("the deletion confirmation", async () => {
    // [options, title, message text, has check box]
    const cases = [
      [{ special: false, count: 1 }, "Remove article", false, true],
      [{ special: false, count: 3 }, "Remove articles", "3 selected articles", true],
      [{ special: true, count: 1 }, "Remove article", "important", false],
      [{ special: true, count: 4 }, "Remove articles", "4 articles", false],
    ];
    for (const [opts, title, bold, check] of cases) {
      const k = await call(page, "deleteConfirmDialog", opts);
      const dlg = top(page);
      assert.equal(await dlg.locator(".dlg-title").textContent(), title);
      assert.equal(await dlg.evaluate((e) => e.style.width), "400px");
      if (bold) assert.equal(await dlg.locator(".msg-text b").first().textContent(), bold);
      assert.equal(await dlg.locator(".dlg-check").count(), check ? 1 : 0);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Remove");
      await page.keyboard.press("Enter");
      assert.deepEqual(await result(page, k), { value: { dontAsk: false } });
    }
    // The check box toggles by click and by Space and travels with the answer.
    let k = await call(page, "deleteConfirmDialog", { special: false, count: 2 });
    const box = top(page).locator(".dlg-check");
    await box.click();
    assert.equal(await box.locator(".chk.checked").count(), 1);
    await box.focus();
    await page.keyboard.press("Space");
    assert.equal(await box.locator(".chk.checked").count(), 0);
    await page.keyboard.press("Space");
    await top(page).getByText("Remove", { exact: true }).click();
    assert.deepEqual(await result(page, k), { value: { dontAsk: true } });
    k = await call(page, "deleteConfirmDialog", { special: false, count: 2 });
    await top(page).getByText("Cancel", { exact: true }).click();
    assert.deepEqual(await result(page, k), { value: null });
  });
});

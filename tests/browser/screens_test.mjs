// Layout test of every screen: runs the dashboard server (kestrin, or the screens_server
// program that starts it with finished scans) with a home that holds eight stored pilots (four
// accounts) against a small fake ESI on 127.0.0.1, opens each screen the dashboard lists, each
// tab those pages link to and each pilot's page in headless Chromium at 1400x1000 and at
// 1000x800, then the screens again with a full fleet of thirty pilots (ten accounts of three),
// saves a screenshot of each into the output folder, and checks layout faults a user
// would see: a page wider than the window, anything that scrolls sideways or is cut off at the
// right, content spilling out of its panel, boxes drawn over each other, row actions drawn over
// the row's text, a word broken over two lines in a table, a pilot strip that hides pilots or
// its buttons or leaves the content less than two thirds of the window's height, account labels
// cut to the same text, a status bar or a rail that cuts what it shows (with a long status line
// and an update waiting), a tab bar that cuts its tabs, a settings form that scrolls sideways,
// colour swatches without a visible colour, classes in the markup that no style rule mentions,
// and an LP offer's detail drawn out of the window, or cutting a line of its text, when its row
// is clicked.
//
// Usage: node screens_test.mjs <server binary> <chromium binary> <output folder>
import fs from "node:fs";
import path from "node:path";

import { cleanup, cutLines, drawnInContent, fail, openPage, startBrowser, startServer } from "./browser_kit.mjs";
import { FLEET, MISSION, PILOTS, seedHome, startFakeEsi } from "./screens_fixture.mjs";

const [kestrinBin, chromiumBin, outDir] = process.argv.slice(2);
if (!kestrinBin || !chromiumBin || !outDir) {
  console.error("usage: screens_test.mjs <server> <chromium> <out dir>");
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });
// The folder shows this run's screens only.
for (const f of fs.readdirSync(outDir)) if (/^(fleet-)?screen-.*\.png$/.test(f)) fs.rmSync(path.join(outDir, f));
const overall = setTimeout(() => fail("timed out"), 480000);
const WINDOWS = [{ width: 1400, height: 1000 }, { width: 1000, height: 800 }];

// ---- the checks, run inside each page ----

// Class names that only the page scripts look for; they carry no looks of their own.
const SCRIPT_HOOKS = new Set(["status-note", "notice-text", "notice-action", "rail-toggle"]);

// The helpers every check uses, made inside the page.
function pageKit() {
  const vw = window.innerWidth;
  const name = (el) => el.tagName.toLowerCase() + (el.id ? "#" + el.id : "") +
    (el.classList.length ? "." + [...el.classList].join(".") : "");
  // Closed <details> contents still have boxes in Chromium; they are not drawn, so they don't count.
  const visible = (el) => { const r = el.getBoundingClientRect(); return el.checkVisibility() && r.width > 0 && r.height > 0 &&
    getComputedStyle(el).visibility !== "hidden"; };
  const clips = (el) => { const s = getComputedStyle(el); return s.overflowX !== "visible" || s.overflowY !== "visible"; };
  const placed = (el) => !["absolute", "fixed"].includes(getComputedStyle(el).position);
  // The part of a box that is drawn: its rectangle cut by every scroller around it.
  const drawn = (el) => {
    const r = el.getBoundingClientRect();
    const box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (let p = el.parentElement; p; p = p.parentElement) {
      if (!clips(p)) continue;
      const c = p.getBoundingClientRect();
      box.left = Math.max(box.left, c.left); box.top = Math.max(box.top, c.top);
      box.right = Math.min(box.right, c.right); box.bottom = Math.min(box.bottom, c.bottom);
    }
    return box;
  };
  const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 2 &&
    Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 2;
  const textRects = (node) => { const range = document.createRange(); range.selectNodeContents(node); return [...range.getClientRects()].filter((r) => r.width > 0); };
  const box = (r) => [r.left, r.top, r.right, r.bottom].map(Math.round).join(",");
  return { vw, name, visible, clips, placed, drawn, overlap, textRects, box, content: document.querySelector("main.content") };
}

// Nothing is wider than the window, and nothing in the content scrolls or is cut off sideways
// (text fields and preformatted text may scroll).
function checkWidths(k, faults) {
  const { vw, name, visible, content } = k;
  if (document.documentElement.scrollWidth > vw + 1) faults.push("the page is " + document.documentElement.scrollWidth + "px wide in a " + vw + "px window");
  for (const el of document.body.querySelectorAll("*")) {
    if (!visible(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.width > vw + 1) faults.push(name(el) + " is " + Math.round(r.width) + "px wide, wider than the window");
  }
  if (!content) return;
  for (const el of [content, ...content.querySelectorAll("*")]) {
    if (!visible(el) || el.closest("pre, textarea, input, select")) continue;
    if (getComputedStyle(el).overflowX !== "visible" && el.scrollWidth > el.clientWidth + 1) {
      faults.push(name(el) + " cuts off or scrolls its content sideways (" + el.scrollWidth + " > " + el.clientWidth + ")");
    }
  }
}

// Whatever a panel holds stays inside the panel's box, unless a scroller in between clips it
// (or, above and below, the panel scrolls its own content), and its fields and buttons keep
// off its border.
function checkPanels(k, faults) {
  const { name, visible, clips, placed, box } = k;
  for (const panel of document.querySelectorAll("main .panel, main aside")) {
    const b = panel.getBoundingClientRect();
    const scrollsDown = /auto|scroll/.test(getComputedStyle(panel).overflowY);
    const touching = [...panel.querySelectorAll("input:not([type=hidden]), select, textarea, button, .btn")]
      .find((el) => { const r = el.getBoundingClientRect(); return visible(el) && (r.left - b.left < 4 || b.right - r.right < 4); });
    if (touching) faults.push(name(touching) + " of " + name(panel) + " touches the panel's border");
    for (const el of panel.querySelectorAll("*")) {
      if (!visible(el) || !placed(el)) continue;
      let clipped = false;
      for (let p = el.parentElement; p && p !== panel; p = p.parentElement) if (clips(p)) { clipped = true; break; }
      if (clipped) continue;
      const r = el.getBoundingClientRect();
      if (r.left < b.left - 1 || r.right > b.right + 1 || !scrollsDown && (r.top < b.top - 1 || r.bottom > b.bottom + 1)) {
        faults.push(name(el) + " spills out of " + name(panel) + " (" + box(r) + " outside " + box(b) + ")");
        break;
      }
    }
  }
}

// Boxes of the content (panels, cards, tables, readings, alerts) are never drawn over each other.
function checkOverlaps(k, faults) {
  const { name, visible, placed, drawn, overlap, box } = k;
  const blocks = [...document.querySelectorAll("main :is(.panel, aside, section, header, .card, .make-card, .kpis, .tile, " +
    "table, .lp-best, .alert, .inspector, .chart, .pi-layout, .ind-bar, .subnav, nav.tabs, .filterbar, .toolbar)")]
    .filter((el) => visible(el) && placed(el)).map((el) => ({ el, r: drawn(el) }));
  let found = 0;
  for (let i = 0; i < blocks.length && found < 5; i++) {
    for (let j = i + 1; j < blocks.length && found < 5; j++) {
      const a = blocks[i], b = blocks[j];
      if (a.el.contains(b.el) || b.el.contains(a.el) || !overlap(a.r, b.r)) continue;
      faults.push(name(a.el) + " (" + box(a.r) + ") and " + name(b.el) + " (" + box(b.r) + ") are drawn over each other");
      found++;
    }
  }
}

// A row's actions (shown on hover, on the current row or with focus) never cover the text of
// its other cells; they take the same place whether shown or not, so their box is checked.
function checkRowActions(k, faults) {
  const { name, overlap, textRects } = k;
  for (const cell of document.querySelectorAll("main td.acts")) {
    const row = cell.parentElement;
    const actions = cell.querySelector(".a");
    if (!actions || !row.checkVisibility()) continue;
    const a = actions.getBoundingClientRect();
    if (a.width === 0) continue;
    const covered = [...row.children].find((td) => td !== cell && textRects(td).some((r) => overlap(a, r)));
    if (covered) {
      faults.push("the actions of a row of " + name(row.closest("table")) + " cover \"" + covered.textContent.trim().slice(0, 40) + "\"");
      return;
    }
  }
}

// A word (a signature id, a date, a number, a name) in a table cell or a reading stays on one line.
function checkBrokenWords(k, faults) {
  const walker = document.createTreeWalker(k.content || document.body, NodeFilter.SHOW_TEXT);
  const within = "td, th, .kpi, .num, .stats dd";
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.data.trim();
    if (!text || /\s/.test(text) || !node.parentElement.closest(within) || !node.parentElement.checkVisibility()) continue;
    const tops = new Set(k.textRects(node).map((r) => Math.round(r.top)));
    if (tops.size > 1) { faults.push("\"" + text.slice(0, 40) + "\" in " + k.name(node.parentElement.closest(within)) + " breaks over " + tops.size + " lines"); return; }
  }
  // A button's label fits the button.
  for (const b of document.querySelectorAll(".btn, .mini")) {
    if (k.visible(b) && b.scrollHeight > b.clientHeight + 1) { faults.push("the label of " + k.name(b) + " \"" + b.textContent.trim() + "\" does not fit it"); return; }
  }
}

// The pilot strip shows its own buttons whole, and every pilot inside the strip and the window:
// in sight, or in sight once the strip is scrolled, where it scrolls up and down within its
// height (never sideways).
function checkPilotStrip(k, faults) {
  const fleet = document.querySelector(".fleet");
  if (!fleet) return;
  const scrolls = (el) => /auto|scroll/.test(getComputedStyle(el).overflowY);
  for (const el of fleet.querySelectorAll(".pilot, .fleet-end > *")) {
    if (!k.visible(el)) continue;
    let scroller = null;
    for (let p = el.parentElement; p && !scroller; p = p === fleet ? null : p.parentElement) if (scrolls(p)) scroller = p;
    if (scroller && el.closest(".fleet-end")) scroller = null;
    const box = (scroller || fleet).getBoundingClientRect();
    const right = Math.min(box.right, k.vw);
    const r = el.getBoundingClientRect();
    if (r.left < box.left - 1 || r.right > right + 1 || !scroller && (r.top < box.top - 1 || r.bottom > box.bottom + 1)) {
      faults.push("the pilot strip cuts off " + k.name(el) + " \"" + el.textContent.trim().slice(0, 30) + "\" (" + k.box(r) + " outside " + k.box(box) + ")");
    }
    if (scroller && scroller.scrollWidth > scroller.clientWidth + 1) {
      faults.push("the pilot strip scrolls sideways (" + scroller.scrollWidth + " > " + scroller.clientWidth + ")");
      return;
    }
  }
  // A pilot's own page has that pilot in sight in the strip.
  const on = fleet.querySelector(".pilot.on");
  if (on) {
    const r = on.getBoundingClientRect();
    const d = k.drawn(on);
    if (d.bottom - d.top < r.height - 1) faults.push("the pilot strip doesn't show the page's own pilot \"" + on.title + "\"");
  }
}

// However many pilots the strip holds, the content keeps at least two thirds of the window's height.
function checkContentShare(k, faults) {
  const fleet = document.querySelector(".app > .fleet");
  if (!k.content || !fleet) return;
  const h = k.content.getBoundingClientRect().height;
  if (h < window.innerHeight * 2 / 3 - 0.5) {
    faults.push("the content is " + Math.round(h) + "px high, " + Math.round(100 * h / window.innerHeight) + "% of the window (the pilot strip takes " +
      Math.round(fleet.getBoundingClientRect().height) + "px)");
  }
}

// Each account in the pilot strip is told apart by its label: what is drawn of the labels (the
// characters inside the label's box and every box around it that cuts rather than scrolls, up to
// the one that scrolls, and "…" when some are left out) differs from one to the next.
function checkAccountLabels(k, faults) {
  const shown = new Map();
  for (const label of document.querySelectorAll(".fleet .fleet-acct-name")) {
    if (!k.visible(label)) continue;
    const r0 = label.getBoundingClientRect();
    const b = { left: r0.left, top: r0.top, right: r0.right, bottom: r0.bottom };
    for (let p = label.parentElement; p; p = p.parentElement) {
      const st = getComputedStyle(p);
      if ([st.overflowX, st.overflowY].some((o) => o === "auto" || o === "scroll")) break;
      if (![st.overflowX, st.overflowY].some((o) => o === "hidden" || o === "clip")) continue;
      const c = p.getBoundingClientRect();
      if (st.overflowX === "hidden" || st.overflowX === "clip") { b.left = Math.max(b.left, c.left); b.right = Math.min(b.right, c.right); }
      if (st.overflowY === "hidden" || st.overflowY === "clip") { b.top = Math.max(b.top, c.top); b.bottom = Math.min(b.bottom, c.bottom); }
    }
    const text = label.textContent;
    const node = document.createTreeWalker(label, NodeFilter.SHOW_TEXT).nextNode();
    let drawn = "";
    const range = document.createRange();
    for (let i = 0; node && i < node.data.length; i++) {
      range.setStart(node, i); range.setEnd(node, i + 1);
      const r = range.getBoundingClientRect();
      if (r.left >= b.left - 1 && r.right <= b.right + 1 && r.top >= b.top - 1 && r.bottom <= b.bottom + 1) drawn += node.data[i];
    }
    const cut = label.scrollWidth > label.clientWidth + 1 || label.scrollHeight > label.clientHeight + 1 || drawn.length < text.length;
    const seen = cut ? drawn.trimEnd() + "…" : drawn;
    shown.set(seen, [...(shown.get(seen) || []), text]);
  }
  for (const [seen, texts] of shown) {
    if (texts.length > 1) faults.push("the account labels " + texts.map((t) => "\"" + t + "\"").join(", ") + " all read \"" + seen + "\"");
  }
}

// The status bar shows all it holds, whole, inside the bar and the window: the status line, the
// update note, the version and the ESI date; it neither scrolls nor cuts.
function checkStatusBar(k, faults) {
  const bar = document.querySelector(".statusbar");
  if (!bar || !k.visible(bar)) return;
  const b = bar.getBoundingClientRect();
  if (bar.scrollWidth > bar.clientWidth + 1 || bar.scrollHeight > bar.clientHeight + 1) {
    faults.push("the status bar holds " + bar.scrollWidth + "x" + bar.scrollHeight + "px in " + bar.clientWidth + "x" + bar.clientHeight + "px");
  }
  for (const el of bar.querySelectorAll("*")) {
    if (!k.visible(el) || !el.textContent.trim()) continue;
    const outside = k.textRects(el).some((r) => r.left < b.left - 1 || r.right > Math.min(b.right, k.vw) + 1 || r.top < b.top - 1 || r.bottom > b.bottom + 1);
    if (outside || el.scrollWidth > el.clientWidth + 1) { faults.push("the status bar cuts \"" + el.textContent.trim().slice(0, 40) + "\""); return; }
  }
}

// The rail shows every screen and both of its buttons whole inside the window, and, with the
// names shown, each name in full.
function checkRail(k, faults) {
  const rail = document.querySelector(".rail");
  if (!rail) return;
  for (const el of rail.querySelectorAll(":scope > a, :scope > button")) {
    const what = el.getAttribute("aria-label") || k.name(el);
    const r = el.getBoundingClientRect();
    const d = k.drawn(el);
    if (r.top < -1 || r.bottom > window.innerHeight + 1 || d.bottom - d.top < r.height - 1) {
      faults.push("the rail cuts off \"" + what + "\" (" + k.box(r) + " in a " + window.innerHeight + "px window)");
      continue;
    }
    const label = el.querySelector(".label");
    if (!label || !k.visible(label)) continue;
    const outside = k.textRects(label).some((t) => t.left < r.left - 1 || t.right > r.right + 1 || t.top < r.top - 1 || t.bottom > r.bottom + 1);
    if (outside || label.scrollWidth > label.clientWidth + 1 || label.scrollHeight > label.clientHeight + 1) {
      faults.push("the rail cuts the name \"" + label.textContent.trim() + "\"");
    }
  }
}

// Every tab bar keeps the height of its tabs: each tab is drawn whole, not cut off by the bar
// or by a box around it (a bar squeezed by the content column is cut to nothing).
function checkTabBars(k, faults) {
  const { name, clips, content } = k;
  for (const bar of document.querySelectorAll("main :is(nav, .tabs, .subnav)")) {
    if (!bar.checkVisibility()) continue;
    for (const tab of bar.querySelectorAll("a, button")) {
      if (!tab.checkVisibility()) continue;
      const r = tab.getBoundingClientRect();
      let top = r.top, bottom = r.bottom;
      for (let p = tab.parentElement; p && p !== content; p = p.parentElement) {
        if (!clips(p)) continue;
        const c = p.getBoundingClientRect();
        top = Math.max(top, c.top); bottom = Math.min(bottom, c.bottom);
      }
      const shown = Math.max(0, bottom - top);
      if (r.height < 12 || shown < r.height - 1) {
        faults.push("the tab bar " + name(bar) + " is " + Math.round(bar.getBoundingClientRect().height) + "px high and shows " +
          Math.round(shown) + " of " + Math.round(r.height) + "px of its tab \"" + tab.textContent.trim().slice(0, 30) + "\"");
        break;
      }
    }
  }
}

// A form with settings (more than one field) sits on a drawn box, a panel or a card, and never
// scrolls sideways, nor does the scroller around it.
function checkForms(k, faults) {
  const { name, visible, clips, content } = k;
  const boxed = (el) => { const s = getComputedStyle(el); return s.borderTopStyle !== "none" && parseFloat(s.borderTopWidth) > 0 ||
    !/^rgba\(.*, 0\)$/.test(s.backgroundColor) && s.backgroundColor !== "transparent"; };
  for (const form of document.querySelectorAll("main form")) {
    if (!visible(form)) continue;
    const fields = [...form.querySelectorAll("input:not([type=hidden]), select, textarea")].filter(visible);
    if (fields.length > 1) {
      let box = null;
      for (let p = form; p && p !== content; p = p.parentElement) if (boxed(p)) { box = p; break; }
      if (!box) faults.push(name(form) + " with " + fields.length + " fields sits on no panel");
      else {
        const b = box.getBoundingClientRect();
        for (const f of fields) {
          const r = f.getBoundingClientRect();
          if (r.left < b.left - 1 || r.right > b.right + 1) { faults.push(name(f) + " of " + name(form) + " is outside " + name(box)); break; }
        }
      }
    }
    for (let p = form; p && p !== content; p = p.parentElement) {
      if (clips(p) && p.scrollWidth > p.clientWidth + 1) { faults.push(name(form) + " is wider than " + name(p)); break; }
    }
  }
}

// Colour swatches show their colour; the radio inside is not drawn.
function checkSwatches(k, faults) {
  for (const sw of document.querySelectorAll(".swatch")) {
    const r = sw.getBoundingClientRect();
    if (r.width < 14 || r.height < 14) { faults.push("swatch " + sw.title + " is " + Math.round(r.width) + "x" + Math.round(r.height)); continue; }
    const chip = sw.querySelector("span") || sw;
    const bg = getComputedStyle(chip).backgroundColor;
    const cr = chip.getBoundingClientRect();
    if (/^rgba\(.*, 0\)$/.test(bg) || bg === "transparent" || cr.width < 12 || cr.height < 12) faults.push("swatch " + sw.title + " shows no colour (" + bg + ", " + Math.round(cr.width) + "x" + Math.round(cr.height) + ")");
    const radio = sw.querySelector("input");
    if (radio) {
      const rr = radio.getBoundingClientRect();
      if (rr.width * rr.height > 1 && getComputedStyle(radio).opacity !== "0") faults.push("swatch " + sw.title + " draws its radio button");
    }
  }
  const swatches = [...document.querySelectorAll(".swatch")];
  if (swatches.length) {
    const mark = (sw) => { const s = getComputedStyle(sw.querySelector("span") || sw); return s.outlineStyle + s.outlineColor + s.boxShadow + s.borderColor; };
    const on = swatches.filter((sw) => sw.querySelector("input:checked"));
    const off = swatches.filter((sw) => !sw.querySelector("input:checked"));
    if (on.length && off.length && mark(on[0]) === mark(off[0])) faults.push("the chosen swatch looks like the others");
  }
}

// A state class (good, warn, bad) shows its colour: in the text, a border, the background or a line.
function checkStateColours(k, faults) {
  const probe = document.createElement("i");
  document.body.appendChild(probe);
  const rgbOf = (colour) => { probe.style.color = colour; return getComputedStyle(probe).color.match(/\d+/g).slice(0, 3).join(","); };
  const stateRgb = Object.fromEntries(["good", "warn", "bad"].map((c) => [c, rgbOf("var(--" + c + ")")]));
  probe.remove();
  for (const el of document.body.querySelectorAll(".good, .warn, .bad")) {
    if (!k.visible(el)) continue;
    const st = getComputedStyle(el);
    const shown = [st.color, st.borderLeftColor, st.borderTopColor, st.backgroundColor, st.fill, st.stroke]
      .map((c) => (c.match(/\d+/g) || []).slice(0, 3).join(","));
    for (const c of ["good", "warn", "bad"]) {
      if (el.classList.contains(c) && !shown.includes(stateRgb[c])) { faults.push(k.name(el) + " does not show the " + c + " colour"); break; }
    }
  }
}

// No control keeps the browser's own look (a light grey button, black text) on the dark page.
function checkControls(k, faults) {
  for (const el of document.querySelectorAll("main :is(button, input, select, textarea)")) {
    if (!k.visible(el) || el.matches("[type=checkbox], [type=radio], [type=hidden]")) continue;
    const st = getComputedStyle(el);
    if (st.backgroundColor === "rgb(239, 239, 239)" || st.color === "rgb(0, 0, 0)") {
      faults.push(k.name(el) + " \"" + (el.textContent || el.placeholder || "").trim().slice(0, 30) + "\" has the browser's own look");
      return;
    }
  }
}

// Every class in the markup has a rule in the style sheets: a selector that styles it, not
// one that only leaves it out (":not(.x)").
function checkClassRules(k, faults, hookList) {
  const known = new Set();
  const walk = (rules) => { for (const rule of rules) {
    if (rule.selectorText) {
      const styled = rule.selectorText.replace(/:not\([^)]*\)/g, "");
      for (const m of styled.matchAll(/\.(-?[_a-zA-Z][-_a-zA-Z0-9]*)/g)) known.add(m[1]);
    }
    if (rule.cssRules) walk(rule.cssRules);
  } };
  for (const sheet of document.styleSheets) { try { walk(sheet.cssRules); } catch (e) { faults.push("style sheet unreadable: " + sheet.href); } }
  const used = new Set();
  for (const el of document.body.querySelectorAll("[class]")) {
    if (el.closest("script, template")) continue;
    for (const c of el.classList) used.add(c);
  }
  const hooks = new Set(hookList);
  const bare = [...used].filter((c) => !known.has(c) && !hooks.has(c)).sort();
  if (bare.length) faults.push("classes without a style rule: " + bare.join(" "));
}

const CHECKS = [checkWidths, checkPanels, checkOverlaps, checkRowActions, checkBrokenWords, checkPilotStrip, checkContentShare,
  checkAccountLabels, checkStatusBar, checkRail, checkTabBars, checkForms, checkSwatches, checkStateColours, checkControls, checkClassRules];
const CHECK_PAGE = `(() => { const k = (${pageKit})(); const faults = []; const hooks = ${JSON.stringify([...SCRIPT_HOOKS])};
  ${CHECKS.map((c) => `(${c})(k, faults, hooks);`).join("\n")} return faults; })()`;

// ---- the visits ----

const fileName = (where, size, prefix = "") =>
  prefix + "screen-" + ((where === "/" ? "dashboard" : where.slice(1)).replace(/[^a-zA-Z0-9]+/g, "-").replace(/-$/, "") || "root") +
  "-" + size.width + "x" + size.height + ".png";

// The status line as long as the program makes it (the token refresh's note on a clock that is
// off), with an update waiting: the page's status poll gets them, and polls every 100 ms here.
const LONG_NOTE = "This computer's clock looks wrong: EVE logins renewed just now already count as expired by it. Set the clock to " +
  "the right time.";
const UPDATE_NOTE = "Update 0.6.9 available";
async function answerStatusPoll(page) {
  const { cdp, on } = page;
  on((msg) => {
    if (msg.method !== "Fetch.requestPaused") return;
    const body = Buffer.from(JSON.stringify({ note: LONG_NOTE, update: UPDATE_NOTE })).toString("base64");
    cdp("Fetch.fulfillRequest", { requestId: msg.params.requestId, responseCode: 200,
      responseHeaders: [{ name: "Content-Type", value: "application/json" }], body }).catch(() => {});
  });
  await cdp("Fetch.enable", { patterns: [{ urlPattern: "*/ui/status*", requestStage: "Request" }] });
  await cdp("Page.addScriptToEvaluateOnNewDocument", {
    source: "(() => { const si = window.setInterval; window.setInterval = (fn, ms, ...a) => si(fn, ms === 5000 ? 100 : ms, ...a); })();",
  });
}

// Opens one address, screenshots it and returns its faults and the addresses of its tabs.
async function visit(page, origin, where, size, prefix = "") {
  const { cdp, evaluate, waitFor, screenshot, problems } = page;
  problems.length = 0;
  await cdp("Page.navigate", { url: origin + where });
  await waitFor(`document.readyState === 'complete' && location.pathname + location.search === ${JSON.stringify(where)}`,
    "the page " + where, 30000);
  if (where !== "/no-such-page") {
    await waitFor(`document.querySelector('.status-note')?.textContent === ${JSON.stringify(LONG_NOTE)} && ` +
      "!document.querySelector('.status-update').hidden", "the status poll on " + where);
  }
  // Let late images and layout settle.
  await evaluate("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
  await screenshot(path.join(outDir, fileName(where, size, prefix)));
  const faults = await evaluate(CHECK_PAGE);
  // Folded panels and rows are laid out again opened, as a player opens them.
  if (await evaluate("[...document.querySelectorAll('main details:not([open])')].map((d) => d.open = true).length")) {
    await evaluate("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
    await screenshot(path.join(outDir, fileName(where, size, prefix).replace(/\.png$/, "-opened.png")));
    faults.push(...(await evaluate(CHECK_PAGE)).map((f) => "opened: " + f));
  }
  if (where !== "/no-such-page") faults.push(...problems);
  // The tabs of a page (tab bars, and a line of links to the same screen at the top of the
  // content) and the items the What to make cards open.
  const links = await evaluate(`[...document.querySelectorAll("main nav a[href], main a.tab[href], main a.make-card[href], " +
      "main.content > p a[href]")].filter((a) => a.origin === location.origin && (!a.closest("p") || a.pathname === location.pathname))
    .map((a) => a.pathname + a.search).filter((h) => h !== location.pathname + location.search)`);
  return { faults, links };
}

// The LP store's offers: a click on any row, the first, one halfway down or the last, shows that
// offer's detail in the window (beside the list, or above it in a narrow window), not under it,
// with every line whole: what doesn't fit scrolls.
const LP_OFFERS = "/lp?tab=offers";
async function clickedLpOffers(page, size) {
  const { evaluate, click, screenshot } = page;
  // The test's server has scanned the LP store before it serves.
  if (!(await evaluate("!!document.getElementById('lp-list')"))) return ["the LP offers tab shows no #lp-list"];
  const keys = await evaluate("[...document.querySelectorAll('#lp-list tbody tr[data-key]')].filter((r) => !r.hidden).map((r) => r.dataset.key)");
  if (keys.length < 3) return ["the LP offers list shows " + keys.length + " rows"];
  const faults = [];
  for (const key of [keys[keys.length - 1], keys[Math.floor(keys.length / 2)], keys[0]]) {
    await click(`#lp-list tr[data-key='${key}'] td:nth-child(3)`);
    const want = await evaluate(`document.querySelector("template[data-insp='${key}']").content.querySelector("h3").textContent`);
    const got = await evaluate("document.querySelector('#lp-insp h3')?.textContent ?? ''");
    if (got !== want) faults.push(`a click on the LP offer ${want} shows ${JSON.stringify(got)}`);
    const drawn = await evaluate(drawnInContent("#lp-insp h3"));
    if (drawn) faults.push(`the detail of the LP offer ${want}: ${drawn}`);
    const cut = await evaluate(cutLines("#lp-insp"));
    if (cut) faults.push(`the detail of the LP offer ${want}: ${cut}`);
  }
  await click(`#lp-list tr[data-key='${keys[keys.length - 1]}'] td:nth-child(3)`);
  await screenshot(path.join(outDir, fileName(LP_OFFERS, size).replace(/\.png$/, "-clicked.png")));
  return faults;
}

// Each fault once, with the pages that show it (a fault of the shell shows on every page).
const faults = new Map();
function keep(found, where) {
  for (const f of found) {
    if (!faults.has(f)) faults.set(f, []);
    faults.get(f).push(where);
  }
}

// Opens the address a server printed (the token becomes the session cookie) on the dashboard,
// whose strip shows the stored pilots.
async function openDashboard(page, address, pilots) {
  const { cdp, evaluate, waitFor } = page;
  await cdp("Page.navigate", { url: address });
  await waitFor("document.readyState === 'complete' && location.pathname === '/' && !!document.querySelector('.statusbar')",
    "the dashboard page with " + pilots.length + " pilots");
  const names = await evaluate("[...document.querySelectorAll('.fleet .pilot .who b')].map((b) => b.firstChild.textContent.trim())");
  if (names.slice().sort().join(",") !== pilots.map((p) => p.name).sort().join(",")) fail("the pilot strip shows " + JSON.stringify(names));
}

// The screens with a full fleet of thirty pilots, at each size with the names in the rail and
// with icons only, and the pages of the first pilot and of one in the strip's last account.
async function walkFleet(page, screens, endpoints) {
  const { cdp, evaluate } = page;
  const { address, port } = await startServer(kestrinBin, { home: seedHome(FLEET), endpoints });
  const origin = `http://127.0.0.1:${port}`;
  await openDashboard(page, address, FLEET);
  const lastInStrip = await evaluate("[...document.querySelectorAll('.fleet .pilot')].pop().getAttribute('href')");
  let visited = 0;
  for (const size of WINDOWS) {
    await cdp("Emulation.setDeviceMetricsOverride", { width: size.width, height: size.height, deviceScaleFactor: 1, mobile: false });
    for (const rail of ["open", "closed"]) {
      await evaluate(`localStorage.${rail === "open" ? "removeItem('kestrin.rail')" : "setItem('kestrin.rail', 'closed')"}, true`);
      const pages = rail === "open" ? [...screens, `/character/${FLEET[0].id}`, lastInStrip] : ["/", "/previews"];
      for (const where of pages) {
        const { faults: found } = await visit(page, origin, where, size, "fleet-" + (rail === "closed" ? "icons-" : ""));
        keep(found, where + " with " + FLEET.length + " pilots at " + size.width + "x" + size.height + (rail === "closed" ? " with icons only" : ""));
        visited++;
      }
    }
  }
  await evaluate("localStorage.removeItem('kestrin.rail'), true");
  return visited;
}

async function main() {
  const esi = await startFakeEsi();
  const fake = `http://127.0.0.1:${esi.address().port}`;
  const endpoints = { esi: fake, images: fake, wiki: fake };
  const { address, port } = await startServer(kestrinBin, { home: seedHome(), endpoints });
  const browser = startBrowser(chromiumBin, WINDOWS[0]);
  const page = await openPage(browser, WINDOWS[0]);
  const { cdp, evaluate, waitFor } = page;
  const origin = `http://127.0.0.1:${port}`;
  await answerStatusPoll(page);
  await openDashboard(page, address, PILOTS);

  // Every screen the shell lists, every pilot's page, the pages outside the rail and a wormhole
  // with its signatures; then the tabs those pages link to (of the first pilot only).
  const screens = await evaluate("JSON.parse(document.getElementById('shell-data').textContent).screens.map((s) => s.href)");
  const firstCharacter = `/character/${PILOTS[0].id}`;
  const start = [...screens, ...PILOTS.map((p) => `/character/${p.id}`), "/map?sys=31000001", "/market?type_id=34",
    "/ticket", "/missions?page=" + encodeURIComponent(MISSION).replaceAll("%20", "+"), "/search?q=Tritanium", "/update", "/no-such-page"];
  const followed = (where) => !where.startsWith("/character/") || where.startsWith(firstCharacter);

  // The finance sync's first run (a few seconds after start) archives the PLEX history from the fake
  // ESI; wait for it, so the PLEX page is always checked with its chart and advice.
  await waitFor("fetch('/plex').then((r) => r.text()).then((t) => t.includes('class=\"chart tall\"'))",
    "the PLEX history archived by the finance sync", 60000);

  let visited = 0;
  let lpOffersClicked = 0;
  for (const size of WINDOWS) {
    await cdp("Emulation.setDeviceMetricsOverride", { width: size.width, height: size.height, deviceScaleFactor: 1, mobile: false });
    const queue = [...start];
    const seen = new Set(queue);
    while (queue.length) {
      const where = queue.shift();
      const found = await visit(page, origin, where, size);
      if (where === LP_OFFERS) {
        found.faults.push(...await clickedLpOffers(page, size));
        lpOffersClicked++;
      }
      keep(found.faults, where + " at " + size.width + "x" + size.height);
      visited++;
      if (where === firstCharacter) {
        // The pilot's readings came from the fake ESI, so the page is laid out with real content.
        const wallet = await evaluate("document.querySelector('.kpi .big')?.textContent");
        if (wallet !== "1.23B") fail("the character page shows the wallet " + JSON.stringify(wallet));
      }
      if (!followed(where)) continue;
      for (const link of found.links) if (!seen.has(link)) { seen.add(link); queue.push(link); }
    }
  }
  if (lpOffersClicked !== WINDOWS.length) fail("the walk reached " + LP_OFFERS + " at " + lpOffersClicked + " of the window sizes");
  const fleetVisited = await walkFleet(page, screens, endpoints);
  console.log("visited " + visited + " pages, and " + fleetVisited + " with the full fleet, at " +
    WINDOWS.map((s) => s.width + "x" + s.height).join(" and ") + "; screenshots in " + outDir);
  if (faults.size) {
    const lines = [...faults].map(([f, pages]) => (pages.length > 3 ? pages.slice(0, 3).join(", ") + " and " + (pages.length - 3) +
      " more pages" : pages.join(", ")) + ": " + f);
    fail("layout faults:\n" + lines.join("\n"));
  }
  console.log("ok: every screen laid out on port " + port);
  clearTimeout(overall);
  cleanup();
  process.exit(0);
}

main().catch((e) => fail(e.stack || String(e)));

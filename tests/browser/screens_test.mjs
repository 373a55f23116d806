// Layout test of every screen: runs `kestrin serve` with a home that holds three stored pilots
// (two accounts) against a small fake ESI on 127.0.0.1, opens each screen the dashboard lists
// (and each character tab) in headless Chromium at 1400x1000, saves a screenshot of each into
// the output folder, and checks layout faults a user would see: a page wider than the window,
// content spilling out of its panel, a settings form that scrolls sideways, colour swatches
// without a visible colour, and classes in the markup that no style rule mentions.
//
// Usage: node screens_test.mjs <kestrin binary> <chromium binary> <output folder>
import fs from "node:fs";
import path from "node:path";

import { cleanup, fail, openPage, startBrowser, startServer } from "./browser_kit.mjs";
import { PILOTS, seedHome, startFakeEsi } from "./screens_fixture.mjs";

const [kestrinBin, chromiumBin, outDir] = process.argv.slice(2);
if (!kestrinBin || !chromiumBin || !outDir) {
  console.error("usage: screens_test.mjs <kestrin> <chromium> <out dir>");
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });
const overall = setTimeout(() => fail("timed out"), 100000);
const WINDOW = { width: 1400, height: 1000 };

// ---- the checks, run inside each page ----

// Class names that only the page scripts look for; they carry no looks of their own.
const SCRIPT_HOOKS = new Set(["status-note", "notice-text", "notice-action", "rail-toggle"]);

// Runs inside the page (passed as its source text); returns the faults found.
function layoutCheck(hookList) {
  const faults = [];
  const vw = window.innerWidth;
  const name = (el) => el.tagName.toLowerCase() + (el.id ? "#" + el.id : "") +
    (el.classList.length ? "." + [...el.classList].join(".") : "");
  // Closed <details> contents still have boxes in Chromium; they are not drawn, so they don't count.
  const visible = (el) => { const r = el.getBoundingClientRect(); return el.checkVisibility() && r.width > 0 && r.height > 0 &&
    getComputedStyle(el).visibility !== "hidden"; };
  if (document.documentElement.scrollWidth > vw + 1) faults.push("the page is " + document.documentElement.scrollWidth + "px wide in a " + vw + "px window");
  for (const el of document.body.querySelectorAll("*")) {
    if (!visible(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.width > vw + 1) faults.push(name(el) + " is " + Math.round(r.width) + "px wide, wider than the window");
  }
  const content = document.querySelector("main.content");
  if (content && content.scrollWidth > content.clientWidth + 1) {
    faults.push("main.content scrolls sideways (" + content.scrollWidth + " > " + content.clientWidth + ")");
  }
  // Whatever a panel holds stays inside the panel's box, unless a scroller in between clips it.
  const clips = (el) => { const s = getComputedStyle(el); return s.overflowX !== "visible" || s.overflowY !== "visible"; };
  for (const box of document.querySelectorAll("main .panel, main aside")) {
    const b = box.getBoundingClientRect();
    for (const el of box.querySelectorAll("*")) {
      if (!visible(el) || getComputedStyle(el).position === "absolute" || getComputedStyle(el).position === "fixed") continue;
      let clipped = false;
      for (let p = el.parentElement; p && p !== box; p = p.parentElement) if (clips(p)) { clipped = true; break; }
      if (clipped) continue;
      const r = el.getBoundingClientRect();
      if (r.left < b.left - 1 || r.right > b.right + 1 || r.top < b.top - 1 || r.bottom > b.bottom + 1) {
        faults.push(name(el) + " spills out of " + name(box) + " (" + [r.left, r.top, r.right, r.bottom].map(Math.round) +
          " outside " + [b.left, b.top, b.right, b.bottom].map(Math.round) + ")");
        break;
      }
    }
  }
  // A form with settings (more than one field) sits on a drawn box, a panel or a card, and never
  // scrolls sideways, nor does the scroller around it.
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
  // Colour swatches show their colour; the radio inside is not drawn.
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
  // A state class (good, warn, bad) shows its colour: in the text, a border, the background or a line.
  const probe = document.createElement("i");
  document.body.appendChild(probe);
  const rgbOf = (colour) => { probe.style.color = colour; return getComputedStyle(probe).color.match(/\d+/g).slice(0, 3).join(","); };
  const stateRgb = Object.fromEntries(["good", "warn", "bad"].map((k) => [k, rgbOf("var(--" + k + ")")]));
  probe.remove();
  for (const el of document.body.querySelectorAll(".good, .warn, .bad")) {
    if (!visible(el)) continue;
    const st = getComputedStyle(el);
    const shown = [st.color, st.borderLeftColor, st.borderTopColor, st.backgroundColor, st.fill, st.stroke]
      .map((c) => (c.match(/\d+/g) || []).slice(0, 3).join(","));
    for (const k of ["good", "warn", "bad"]) {
      if (el.classList.contains(k) && !shown.includes(stateRgb[k])) { faults.push(name(el) + " does not show the " + k + " colour"); break; }
    }
  }
  // Every class in the markup has a rule in the style sheets.
  const known = new Set();
  const walk = (rules) => { for (const rule of rules) {
    if (rule.selectorText) for (const m of rule.selectorText.matchAll(/\.(-?[_a-zA-Z][-_a-zA-Z0-9]*)/g)) known.add(m[1]);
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
  return faults;
}

async function main() {
  const esi = await startFakeEsi();
  const fake = `http://127.0.0.1:${esi.address().port}`;
  const { address, port } = await startServer(kestrinBin, { home: seedHome(), endpoints: { esi: fake, images: fake } });
  const browser = startBrowser(chromiumBin, WINDOW);
  const { cdp, evaluate, waitFor, screenshot, problems } = await openPage(browser, WINDOW);
  const origin = `http://127.0.0.1:${port}`;

  await cdp("Page.navigate", { url: address });
  await waitFor("document.readyState === 'complete' && location.pathname === '/' && !!document.querySelector('.statusbar')",
    "the dashboard page");
  const names = await evaluate("[...document.querySelectorAll('.fleet .pilot .who b')].map((b) => b.firstChild.textContent.trim())");
  if (names.join(",") !== PILOTS.map((p) => p.name).join(",")) fail("the pilot strip shows " + JSON.stringify(names));

  // Every screen the shell lists, then every tab of a character, then the pages outside the rail.
  const screens = await evaluate("JSON.parse(document.getElementById('shell-data').textContent).screens.map((s) => s.href)");
  const visits = [...screens];
  for (const p of PILOTS) visits.push(`/character/${p.id}`);
  visits.push("/market?type_id=34", "/search?q=Tritanium", "/update", "/no-such-page");
  const firstCharacter = `/character/${PILOTS[0].id}`;

  // The finance sync's first run (a few seconds after start) archives the PLEX history from the fake
  // ESI; wait for it, so the PLEX page is always checked with its chart and advice.
  await waitFor("fetch('/plex').then((r) => r.text()).then((t) => t.includes('class=\"chart tall\"'))",
    "the PLEX history archived by the finance sync", 60000);

  const faults = [];
  const seen = new Set();
  for (let i = 0; i < visits.length; i++) {
    const where = visits[i];
    if (seen.has(where)) continue;
    seen.add(where);
    problems.length = 0;
    await cdp("Page.navigate", { url: origin + where });
    await waitFor(`document.readyState === 'complete' && location.pathname + location.search === ${JSON.stringify(where)}`,
      "the page " + where, 30000);
    // Let late images and layout settle.
    await evaluate("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
    if (where === firstCharacter) {
      // The pilot's readings came from the fake ESI, so the page is laid out with real content.
      const wallet = await evaluate("document.querySelector('.kpi .big')?.textContent");
      if (wallet !== "1.23B") fail("the character page shows the wallet " + JSON.stringify(wallet));
      const tabs = await evaluate("[...document.querySelectorAll('nav.subnav a')].map((a) => a.getAttribute('href'))");
      for (const t of tabs) if (!visits.includes(t)) visits.push(t);
    }
    const file = (where === "/" ? "dashboard" : where.slice(1)).replace(/[^a-zA-Z0-9]+/g, "-").replace(/-$/, "") + ".png";
    await screenshot(path.join(outDir, "screen-" + file));
    const found = await evaluate(`(${layoutCheck})(${JSON.stringify([...SCRIPT_HOOKS])})`);
    for (const f of found) faults.push(where + ": " + f);
    for (const p of problems) if (where !== "/no-such-page") faults.push(where + ": " + p);
  }
  console.log("visited " + seen.size + " pages; screenshots in " + outDir);
  if (faults.length) fail("layout faults:\n" + faults.join("\n"));
  console.log("ok: every screen laid out on port " + port);
  clearTimeout(overall);
  cleanup();
  process.exit(0);
}

main().catch((e) => fail(e.stack || String(e)));

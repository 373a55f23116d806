// Layout test of every screen: runs `kestrin serve` with a home that holds three stored pilots
// (two accounts) against a small fake ESI on 127.0.0.1, opens each screen the dashboard lists
// (and each character tab) in headless Chromium at 1400x1000, saves a screenshot of each into
// the output folder, and checks layout faults a user would see: a page wider than the window,
// content spilling out of its panel, a settings form that scrolls sideways, colour swatches
// without a visible colour, and classes in the markup that no style rule mentions.
//
// Usage: node screens_test.mjs <kestrin binary> <chromium binary> <output folder>
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import { cleanup, fail, onCleanup, makeHome, openPage, startBrowser, startServer } from "./browser_kit.mjs";

const [kestrinBin, chromiumBin, outDir] = process.argv.slice(2);
if (!kestrinBin || !chromiumBin || !outDir) {
  console.error("usage: screens_test.mjs <kestrin> <chromium> <out dir>");
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });
const overall = setTimeout(() => fail("timed out"), 100000);
const WINDOW = { width: 1400, height: 1000 };

// ---- the stored pilots and the fake ESI that answers for them ----

const PILOTS = [
  { id: 2117000001, name: "Aria Vex", account: "Main account", main: true, role: "trader" },
  { id: 2117000002, name: "Borin Talo", account: "Main account", main: false, role: "" },
  { id: 2117000003, name: "Cyra Oss", account: "Hauler", main: false, role: "hauler" },
];
const NAMES = {
  30000142: ["Jita", "solar_system"], 60003760: ["Jita IV - Moon 4 - Caldari Navy Assembly Plant", "station"],
  30002187: ["Amarr", "solar_system"], 60008494: ["Amarr VIII (Oris) - Emperor Family Academy", "station"],
  587: ["Rifter", "inventory_type"], 648: ["Badger", "inventory_type"], 34: ["Tritanium", "inventory_type"],
  35: ["Pyerite", "inventory_type"], 3300: ["Gunnery", "inventory_type"], 3327: ["Spaceship Command", "inventory_type"],
  3380: ["Industry", "inventory_type"], 3402: ["Science", "inventory_type"], 10208: ["Memory Augmentation - Basic", "inventory_type"],
  1000125: ["CONCORD", "corporation"], 1000035: ["Caldari Navy", "corporation"],
};
for (const p of PILOTS) NAMES[p.id] = [p.name, "character"];

const inDays = (d) => new Date(Date.now() + d * 86400000).toISOString().replace(/\.\d+Z$/, "Z");
function esiAnswer(method, pathname, body) {
  const m = pathname.match(/^\/characters\/(\d+)(\/.*)?$/);
  if (m) {
    const id = Number(m[1]);
    const i = PILOTS.findIndex((p) => p.id === id);
    const rest = m[2] || "";
    switch (rest) {
      case "": return { name: NAMES[id]?.[0] || "Pilot", corporation_id: 1000125, security_status: 1.2 };
      case "/online": return { online: i !== 2 };
      case "/wallet": return 1234567890.55 / (i + 1);
      case "/location": return i === 2 ? { solar_system_id: 30002187, station_id: 60008494 } : { solar_system_id: 30000142, station_id: 60003760 };
      case "/ship": return i === 2 ? { ship_type_id: 648, ship_name: "Slow Boat" } : { ship_type_id: 587, ship_name: "Scout " + (i + 1) };
      case "/mail/labels": return { total_unread_count: 3 - i };
      case "/skills": return { total_sp: 42500000 - i * 9000000, unallocated_sp: i === 0 ? 250000 : 0, skills: [
        { skill_id: 3300, trained_skill_level: 5, skillpoints_in_skill: 256000, active_skill_level: 5 },
        { skill_id: 3327, trained_skill_level: 4, skillpoints_in_skill: 45255, active_skill_level: 4 },
        { skill_id: 3380, trained_skill_level: 3, skillpoints_in_skill: 8000, active_skill_level: 3 },
        { skill_id: 3402, trained_skill_level: 4, skillpoints_in_skill: 45255, active_skill_level: 4 }] };
      case "/attributes": return { intelligence: 24, perception: 23, charisma: 19, willpower: 21, memory: 27, bonus_remaps: 1 };
      case "/skillqueue": return i === 1 ? [] : [
        { skill_id: 3380, finished_level: 4, queue_position: 0, start_date: inDays(-1), finish_date: inDays(2) },
        { skill_id: 3402, finished_level: 5, queue_position: 1, start_date: inDays(2), finish_date: inDays(9) }];
      case "/clones": return { home_location: { location_id: 60003760, location_type: "station" }, jump_clones: [
        { jump_clone_id: 1, location_id: 60008494, location_type: "station", implants: [10208] }] };
      case "/implants": return [10208];
      case "/standings": return [{ from_id: 1000035, from_type: "npc_corp", standing: 3.4 }];
      case "/orders": return i === 0 ? [
        { order_id: 11, type_id: 34, is_buy_order: false, price: 5.5, volume_remain: 900000, volume_total: 1000000, location_id: 60003760, region_id: 10000002, issued: inDays(-2), duration: 90, range: "region" },
        { order_id: 12, type_id: 35, is_buy_order: true, price: 9.1, volume_remain: 400000, volume_total: 500000, location_id: 60003760, region_id: 10000002, issued: inDays(-1), duration: 90, range: "station", escrow: 3640000 }] : [];
      case "/assets": return [
        { item_id: 101, type_id: 587, location_id: 60003760, location_flag: "Hangar", location_type: "station", quantity: 1, is_singleton: true },
        { item_id: 102, type_id: 34, location_id: 60003760, location_flag: "Hangar", location_type: "station", quantity: 125000, is_singleton: false }];
      case "/contracts": return [{ contract_id: 5, status: "outstanding", type: "item_exchange", title: "Spare Rifters", price: 12500000, date_issued: inDays(-3), date_expired: inDays(11) }];
      case "/loyalty/points": return [{ corporation_id: 1000035, loyalty_points: 48250 }];
      case "/fittings": return [{ fitting_id: 1, name: "Tackle Rifter", ship_type_id: 587, description: "", items: [] }];
      case "/wallet/journal": return [{ id: 1, date: inDays(-1), ref_type: "market_transaction", amount: 2500000, balance: 1234567890.55, description: "Market sale" }];
      case "/wallet/transactions": return [{ transaction_id: 1, date: inDays(-1), type_id: 34, quantity: 100000, unit_price: 5.5, is_buy: false, location_id: 60003760, client_id: 1, journal_ref_id: 1, is_personal: true }];
      case "/industry/jobs": return [];
      case "/planets": return [];
      case "/mining": return [];
      case "/fleet": return null;
      default: return undefined;
    }
  }
  if (pathname === "/universe/names" && method === "POST") {
    let ids = [];
    try { ids = JSON.parse(body); } catch (e) { /* none */ }
    return ids.filter((id) => NAMES[id]).map((id) => ({ id, name: NAMES[id][0], category: NAMES[id][1] }));
  }
  let u;
  if ((u = pathname.match(/^\/universe\/systems\/(\d+)$/))) {
    const id = Number(u[1]);
    return NAMES[id] ? { system_id: id, name: NAMES[id][0], security_status: id === 30000142 ? 0.9459 : 1.0, constellation_id: 20000020 } : undefined;
  }
  if ((u = pathname.match(/^\/universe\/types\/(\d+)$/))) {
    const id = Number(u[1]);
    return NAMES[id] ? { type_id: id, name: NAMES[id][0], volume: 0.01, group_id: 18, published: true } : undefined;
  }
  if (pathname === "/status") return { players: 23456, server_version: "2900000", start_time: inDays(-0.3) };
  if (pathname === "/markets/prices") return [{ type_id: 34, average_price: 5.2, adjusted_price: 5.0 }, { type_id: 35, average_price: 9.4, adjusted_price: 9.0 }];
  if ((u = pathname.match(/^\/markets\/\d+\/history$/))) {
    return Array.from({ length: 30 }, (_, d) => ({ date: inDays(d - 30).slice(0, 10), average: 5 + Math.sin(d / 4) * 0.4, highest: 5.6, lowest: 4.6, order_count: 4000 + d * 10, volume: 9e8 + d * 1e7 }));
  }
  if ((u = pathname.match(/^\/markets\/\d+\/orders$/))) {
    return [
      { order_id: 21, type_id: 34, is_buy_order: false, price: 5.4, volume_remain: 8e6, location_id: 60003760, system_id: 30000142, range: "region" },
      { order_id: 22, type_id: 34, is_buy_order: true, price: 5.1, volume_remain: 6e6, location_id: 60003760, system_id: 30000142, range: "station" }];
  }
  return undefined;
}

// One grey picture for every portrait and icon.
const PICTURE = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect width="64" height="64" fill="#3a4a5c"/>' +
  '<circle cx="32" cy="25" r="12" fill="#7d8fa3"/><path d="M10 64c2-14 11-21 22-21s20 7 22 21z" fill="#7d8fa3"/></svg>';

function startFakeEsi() {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      let body = "";
      req.on("data", (d) => { body += d; });
      req.on("end", () => {
        const url = new URL(req.url, "http://127.0.0.1");
        if (url.pathname.includes("/portrait") || url.pathname.includes("/icon") || url.pathname.includes("/render")) {
          res.writeHead(200, { "Content-Type": "image/svg+xml" });
          return res.end(PICTURE);
        }
        const answer = esiAnswer(req.method, url.pathname, body);
        if (answer === undefined || answer === null) {
          res.writeHead(404, { "Content-Type": "application/json" });
          return res.end(JSON.stringify({ error: "Not found" }));
        }
        const text = JSON.stringify(answer);
        res.writeHead(200, { "Content-Type": "application/json", "X-Pages": "1", "Content-Length": Buffer.byteLength(text) });
        res.end(text);
      });
    });
    server.listen(0, "127.0.0.1", () => resolve(server));
    onCleanup(() => server.close());
  });
}

const ALL_SCOPES = fs.readFileSync(new URL("./pilot_scopes.txt", import.meta.url), "utf8").split(/\s+/).filter(Boolean);

function seedHome() {
  const home = makeHome();
  fs.mkdirSync(path.join(home, "data"), { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(home, ".env"), "EVE_CONTACT=pilot@example.org\n", { mode: 0o600 });
  const expires = Math.floor(Date.now() / 1000) + 3600;
  const characters = PILOTS.map((p) => ({
    character_id: p.id, name: p.name, owner_hash: "owner-" + p.id, refresh_token: "rt-" + p.id, access_token: "at-" + p.id,
    expires_at: expires, scopes: ALL_SCOPES, account: p.account, main: p.main, role: p.role, needs_relogin: false, goals: [],
  }));
  fs.writeFileSync(path.join(home, "data", "characters.json"), JSON.stringify({ characters }, null, 2), { mode: 0o600 });
  return home;
}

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

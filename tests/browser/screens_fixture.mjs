// The home and the fake ESI of the screen tests: three stored pilots (two accounts) with every
// scope, and a small ESI on 127.0.0.1 that answers their reads, market data and names.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import { makeHome, onCleanup } from "./browser_kit.mjs";

export const PILOTS = [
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

export function startFakeEsi() {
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

export function seedHome() {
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

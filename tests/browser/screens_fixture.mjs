// The homes and the fakes of the screen tests: eight stored pilots (four accounts, one whose
// login has expired) with every scope, or a full fleet of thirty (the same eight among them, ten
// accounts of three whose names begin alike), and one small server on 127.0.0.1 that answers as
// ESI (their reads, market data and names), the image server and the EVE University wiki.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import { makeHome, onCleanup } from "./browser_kit.mjs";

export const PILOTS = [
  { id: 2117000001, name: "Aria Vex", account: "Main account", main: true, role: "trader" },
  { id: 2117000002, name: "Borin Talo", account: "Main account", main: false, role: "" },
  { id: 2117000003, name: "Cyra Oss", account: "Hauler", main: false, role: "hauler" },
  { id: 2117000004, name: "Dagny Harrowgate-Vance", account: "Hauler", main: false, role: "scout" },
  { id: 2117000005, name: "Eskil Marrow", account: "Mission alts", main: false, role: "mission" },
  { id: 2117000006, name: "Fenna Quill", account: "Mission alts", main: false, role: "salvager" },
  { id: 2117000007, name: "Gideon Ashcombe-Rourke", account: "Industry", main: false, role: "" },
  { id: 2117000008, name: "Hesper Lune", account: "Industry", main: false, role: "", relogin: true },
];
// The full fleet: the eight above and twenty-two more, three to an account.
const MORE_NAMES = ["Ilsa Wren", "Jorund Kael", "Kestra Moll", "Lior Anvance", "Maelis Corte", "Nils Ostberg-Haarde",
  "Orla Fenwick", "Pell Darrow", "Quessa Tarn", "Rurik Vald", "Sable Ionne", "Tamsin Rook", "Ulric Haddon", "Vesna Korr",
  "Wilhelmina Starke-Oyelaran", "Xan Pryor", "Yuki Tallis", "Zora Mend", "Aldo Crane", "Brisa Veldt", "Corvin Ashe",
  "Delphine Morrow-Katz"];
const FLEET_ACCOUNTS = ["Account 1", "Account 2", "Account 3", "Account 4 (industry and research)", "Account 5",
  "Account 6", "Account 7 (wormhole scouts)", "Account 8", "Account 9", "Account 10"];
const MORE_ROLES = ["", "hauler", "scout", "miner", "", "trader"];
export const FLEET = [...PILOTS, ...MORE_NAMES.map((name, i) => ({ id: 2117000009 + i, name, main: false,
  role: MORE_ROLES[i % MORE_ROLES.length] }))].map((p, i) => ({ ...p, account: FLEET_ACCOUNTS[Math.floor(i / 3)] }));

const NAMES = {
  30000142: ["Jita", "solar_system"], 60003760: ["Jita IV - Moon 4 - Caldari Navy Assembly Plant", "station"],
  30002187: ["Amarr", "solar_system"], 60008494: ["Amarr VIII (Oris) - Emperor Family Academy", "station"],
  587: ["Rifter", "inventory_type"], 648: ["Badger", "inventory_type"], 34: ["Tritanium", "inventory_type"],
  35: ["Pyerite", "inventory_type"], 3300: ["Gunnery", "inventory_type"], 3327: ["Spaceship Command", "inventory_type"],
  3380: ["Industry", "inventory_type"], 3402: ["Science", "inventory_type"], 10208: ["Memory Augmentation - Basic", "inventory_type"],
  1000125: ["CONCORD", "corporation"], 1000035: ["Caldari Navy", "corporation"], 1000182: ["Republic Fleet", "corporation"],
  2048: ["Damage Control II", "inventory_type"], 31119: ["Medium Core Defense Field Extender I", "inventory_type"],
  3841: ["Large Shield Extender II", "inventory_type"], 28668: ["Nanite Repair Paste", "inventory_type"],
  31000001: ["J100001", "solar_system"],
};
for (const p of FLEET) NAMES[p.id] = [p.name, "character"];

const inDays = (d) => new Date(Date.now() + d * 86400000).toISOString().replace(/\.\d+Z$/, "Z");
// The open orders of the first and fifth pilot at Jita, and the hub's best bid and ask of each
// type: some orders are still the best price, others are undercut or outbid.
const order = (id, type, buy, price, remain, total, days) => ({ order_id: id, type_id: type, is_buy_order: buy, price,
  volume_remain: remain, volume_total: total, location_id: 60003760, region_id: 10000002, issued: inDays(-days), duration: 90,
  range: buy ? "station" : "region", ...(buy ? { escrow: price * remain } : {}) });
const ORDERS = {
  0: [order(11, 34, false, 5.5, 900000, 1000000, 2), order(12, 35, true, 9.1, 400000, 500000, 1),
    order(13, 2048, false, 497000, 8, 10, 3), order(14, 31119, false, 1.52e6, 3, 4, 6)],
  4: [order(15, 3841, true, 2.25e6, 12, 20, 1), order(16, 28668, false, 22300, 1800, 2500, 4)],
};
const BOOKS = { 34: [5.1, 5.4], 35: [9.25, 9.9], 2048: [412000, 498500], 31119: [1.24e6, 1.495e6], 3841: [2.21e6, 2.59e6], 28668: [18900, 22480] };
function esiAnswer(method, pathname, body, query) {
  const m = pathname.match(/^\/characters\/(\d+)(\/.*)?$/);
  if (m) {
    const id = Number(m[1]);
    const i = FLEET.findIndex((p) => p.id === id);
    const rest = m[2] || "";
    switch (rest) {
      case "": return { name: NAMES[id]?.[0] || "Pilot", corporation_id: 1000125, security_status: 1.2 };
      case "/online": return { online: i !== 2 };
      case "/wallet": return 1234567890.55 / (i + 1);
      case "/location": return i === 2 ? { solar_system_id: 30002187, station_id: 60008494 } : i === 3 ? { solar_system_id: 31000001 }
        : { solar_system_id: 30000142, station_id: 60003760 };
      case "/ship": return i === 2 ? { ship_type_id: 648, ship_name: "Slow Boat" } : { ship_type_id: 587, ship_name: "Scout " + (i + 1) };
      case "/mail/labels": return { total_unread_count: 3 - i };
      case "/skills": return { total_sp: 42500000 - (i % 4) * 9000000, unallocated_sp: i === 0 ? 250000 : 0, skills: [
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
      case "/orders": return ORDERS[i] || [];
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
    const type = Number(query.get("type_id") || 34);
    const [bid, ask] = BOOKS[type] || [5.1, 5.4];
    return [
      { order_id: 21 + type * 10, type_id: type, is_buy_order: false, price: ask, volume_remain: 8e6, location_id: 60003760, system_id: 30000142, range: "region" },
      { order_id: 22 + type * 10, type_id: type, is_buy_order: true, price: bid, volume_remain: 6e6, location_id: 60003760, system_id: 30000142, range: "station" }];
  }
  return undefined;
}

// The EVE University wiki (MediaWiki's api.php, format=json&formatversion=2): one mission guide
// and the title search that finds it.
export const MISSION = "The Blockade (Serpentis) (Level 4)";
const MISSION_TEXT = `{{Missiondetails
|name=The Blockade
|level=4
|Faction=Serpentis
|Type=Encounter
|Objective=Destroy all enemy ships in the three pockets.
|DamageToResist=Kinetic, Thermal
|DamageToDeal=Kinetic, Thermal
|WebPoint=Webs and warp scramblers in the second pocket
|EWAR=Sensor dampeners
|ShipSuggestion=Battleship, Marauder
|Rewards=1,375,000 ISK, 2,100 LP
}}
{{MissionBriefing|A Serpentis blockade has cut off our supply lines. Break it.}}
== First pocket ==
Aggro on warp-in from the closest group.
{| class="wikitable"
{{NPCTableHead|Group 1 (20 km)}}
{{NPCTableRow|2x|Frigate|Guardian Agent / Initiate|ewar=web|point=yes}}
{{NPCTableRow|4x|Cruiser|Guardian Veteran}}
{{NPCTableHead|Group 2 (35 km)}}
{{NPCTableRow|3x|Battleship|Core Lord Admiral|trigger=Spawns group 3|note=Kill last}}
|}
== Second pocket ==
* Take the acceleration gate.
* Watch for the sensor dampeners.
== Blitz ==
* Kill the trigger in each pocket and take the gate.`;
function wikiAnswer(query) {
  if (query.get("action") === "query") {
    const typed = (query.get("pssearch") || query.get("srsearch") || "").toLowerCase();
    const list = query.get("list") || "prefixsearch";
    const items = MISSION.toLowerCase().startsWith(typed) ? [{ ns: 0, title: MISSION }] : [];
    return { batchcomplete: true, query: { [list]: items } };
  }
  if (query.get("page") === MISSION) return { parse: { title: MISSION, pageid: 4711, wikitext: MISSION_TEXT } };
  return { error: { code: "missingtitle", info: "The page you specified doesn't exist." } };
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
        const answer = url.pathname === "/api.php" ? wikiAnswer(url.searchParams) : esiAnswer(req.method, url.pathname, body, url.searchParams);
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

export function seedHome(pilots = PILOTS) {
  const home = makeHome();
  fs.mkdirSync(path.join(home, "data"), { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(home, ".env"), "EVE_CONTACT=pilot@example.org\n", { mode: 0o600 });
  const expires = Math.floor(Date.now() / 1000) + 3600;
  const characters = pilots.map((p) => ({
    character_id: p.id, name: p.name, owner_hash: "owner-" + p.id, refresh_token: "rt-" + p.id, access_token: "at-" + p.id,
    expires_at: expires, scopes: ALL_SCOPES, account: p.account, main: p.main, role: p.role, needs_relogin: !!p.relogin, goals: [],
  }));
  fs.writeFileSync(path.join(home, "data", "characters.json"), JSON.stringify({ characters }, null, 2), { mode: 0o600 });
  return home;
}

// Saves the bytes of every page the dashboard links to, for comparing two builds: runs
// `kestrin serve` on the screen tests' home and fake ESI, follows every same-origin link from
// the dashboard and the screens of its rail (GET only, at most 600 addresses, breadth first in the order the pages list
// them) and writes each answer's status and body into one file per address, the session token
// and the ports of the server and the fake replaced by fixed words. Two runs of one build differ only where a page
// shows the time or a background job's progress; run it twice to see which.
//
// Usage: node snapshot_screens.mjs <kestrin binary> <output folder>
//        diff -r <folder of one build> <folder of the other>
import fs from "node:fs";
import path from "node:path";

import { cleanup, fail, startServer } from "./browser_kit.mjs";
import { seedHome, startFakeEsi } from "./screens_fixture.mjs";

const [kestrinBin, outDir] = process.argv.slice(2);
if (!kestrinBin || !outDir) {
  console.error("usage: snapshot_screens.mjs <kestrin> <out dir>");
  process.exit(2);
}
fs.rmSync(outDir, { recursive: true, force: true });
fs.mkdirSync(outDir, { recursive: true });
const MOST = 600;

async function main() {
  const esi = await startFakeEsi();
  const fake = `http://127.0.0.1:${esi.address().port}`;
  const { address, port } = await startServer(kestrinBin, { home: seedHome(), endpoints: { esi: fake, images: fake } });
  const token = new URL(address).searchParams.get("k");
  const origin = `http://127.0.0.1:${port}`;
  // Let the jobs' first runs (a few seconds after start) finish, so both builds show the same state.
  await new Promise((r) => setTimeout(r, 12000));

  const queue = ["/", "/market?type_id=34", "/search?q=Tritanium", "/no-such-page"];
  const seen = new Set(queue);
  let saved = 0;
  while (queue.length && saved < MOST) {
    const where = queue.shift();
    const res = await fetch(origin + where, { headers: { "X-Kestrin-Token": token }, redirect: "manual" });
    const text = (await res.text()).replaceAll(token, "TOKEN").replaceAll(String(port), "PORT")
      .replaceAll(String(esi.address().port), "FAKE");
    const file = (where === "/" ? "dashboard" : where.slice(1)).replace(/[^a-zA-Z0-9]+/g, "-").replace(/-$/, "");
    fs.writeFileSync(path.join(outDir, (file || "root") + ".txt"), `${res.status} ${where}\n${text}`);
    saved++;
    if (!(res.headers.get("content-type") || "").startsWith("text/html")) continue;
    // Links in the markup, and the screens the shell's data lists for the rail.
    for (const m of text.matchAll(/(?:\b(?:href|src)="|"href":")(\/[^"#]*)"/g)) {
      const link = m[1].replaceAll("&amp;", "&");
      if (link.startsWith("//") || seen.has(link)) continue;
      seen.add(link);
      queue.push(link);
    }
  }
  console.log(`saved ${saved} addresses into ${outDir}` + (queue.length ? ` (${queue.length} more left out)` : ""));
  cleanup();
  process.exit(0);
}

main().catch((e) => fail(e.stack || String(e)));

// Browser test of the industry Build list: a small program writes the list of a fixed scan
// result as a page, headless Chromium opens it, and the checks drive the in-page filters (the
// rows they hide) and clicks on rows (the detail panel they show, in view at both window sizes).
//
// Usage: node industry_test.mjs <industry_page_fixture binary> <chromium binary> <output folder>
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { cleanup, cutLines, drawnInContent, endpointNames, fail, makeHome, openPage, startBrowser } from "./browser_kit.mjs";

const [fixtureBin, chromiumBin, outDir] = process.argv.slice(2);
if (!fixtureBin || !chromiumBin || !outDir) {
  console.error("usage: industry_test.mjs <industry_page_fixture> <chromium> <out dir>");
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });
const overall = setTimeout(() => fail("timed out"), 90000);
const WINDOW = { width: 1400, height: 1000 };

function same(got, want, what) {
  if (JSON.stringify(got) !== JSON.stringify(want)) fail(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
}

async function main() {
  const home = makeHome();
  const pagePath = path.join(home, "industry_build_list.html");
  const made = spawnSync(fixtureBin, [pagePath], {
    env: {
      ...process.env,
      VARNHOLT_HOME: home,
      VARNHOLT_ENDPOINTS: endpointNames.map((n) => `${n}=http://127.0.0.1:9`).join(","),
    },
    encoding: "utf8",
  });
  if (made.status !== 0) fail("the fixture program failed: " + made.stderr);

  const browser = startBrowser(chromiumBin, WINDOW);
  const { cdp, evaluate, waitFor, screenshot, click, problems } = await openPage(browser, WINDOW);
  await cdp("Page.navigate", { url: "file://" + pagePath });
  await waitFor("document.readyState === 'complete' && !!document.getElementById('ind-list')", "the Build list");

  const shown = () => evaluate(
    "[...document.querySelectorAll('#ind-list tbody tr')].filter((r) => getComputedStyle(r).display !== 'none').map((r) => r.dataset.key)");
  const panelTitle = () => evaluate("document.querySelector('#ind-insp h3')?.textContent ?? ''");
  const choose = (selector, value) => evaluate(`(() => { const el = document.querySelector(${JSON.stringify(selector)});
    el.value = ${JSON.stringify(value)}; el.dispatchEvent(new Event("input", { bubbles: true })); return el.value; })()`);

  // At start: only what a pilot can build, and 5 a day unless the blueprint is owned.
  same(await shown(), ["1", "4", "5"], "rows at start");
  same(await panelTitle(), "Alpha Frigate", "panel at start");

  await click("[data-f=can]");
  same(await shown(), ["1", "2", "4", "5"], "rows with 'can' unticked");
  await click("[data-f=own]");
  same(await shown(), ["4"], "rows with 'own' ticked");
  await click("[data-f=own]");

  await click("[data-f=q]");
  await cdp("Input.insertText", { text: "BO · B" });  // the owner's chip of row 4
  same(await shown(), ["4"], "rows matching the search");
  await choose("[data-f=q]", "");

  await choose("[data-f=cat]", "Ship");
  same(await shown(), ["1", "2"], "rows of one category");
  await choose("[data-f=cat]", "");
  await choose("[data-f=ore]", "75");
  same(await shown(), ["5"], "rows mostly from own ore");
  await choose("[data-f=ore]", "0");
  await choose("[data-f=kinds]", "2");
  same(await shown(), ["1", "2", "4"], "rows of at most two materials");
  await choose("[data-f=kinds]", "");
  await choose("[data-f=daily]", "1000");
  same(await shown(), ["4"], "rows above 1000 a day (owned kept)");
  await choose("[data-f=daily]", "5");

  // A click on a row shows its panel and marks it.
  await click("#ind-list tr[data-key='5'] td:nth-child(6)");
  same(await panelTitle(), "Echo Charge", "panel after the click");
  same(await evaluate("[...document.querySelectorAll('#ind-list tr.current')].map((r) => r.dataset.key)"), ["5"],
    "marked rows after the click");
  same(await evaluate("document.querySelector('#ind-insp input[name=type_id]')?.value"), "5", "the plan form's item");
  await click("#ind-list tr[data-key='4'] td:nth-child(1)");
  same(await panelTitle(), "Delta Hardener", "panel after the second click");

  await screenshot(path.join(outDir, "industry_build_list.png"));

  // With the filters opened up the list is longer than the window: whichever row is clicked, at
  // either window size, its detail is drawn in the window, beside or above the list, not under it,
  // and shows whole lines, scrolling what doesn't fit.
  await choose("[data-f=daily]", "0");
  same((await shown()).length, 45, "rows with every filter open");
  // A long item name keeps a readable column beside a long pilot name: three lines at most.
  const nameLines = () => evaluate(`(() => {
    const cell = document.querySelector("#ind-list tr[data-key='101'] td");
    const tops = new Set();
    for (const node of cell.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) if (r.width > 0) tops.add(Math.round(r.top));
    }
    return tops.size;
  })()`);
  for (const size of [{ width: 1400, height: 1000 }, { width: 1000, height: 800 }]) {
    await cdp("Emulation.setDeviceMetricsOverride", { ...size, deviceScaleFactor: 1, mobile: false });
    const lines = await nameLines();
    if (lines > 3) fail(`the Item column at ${size.width}x${size.height} breaks a name over ${lines} lines`);
    for (const [key, title] of [["140", "Foxtrot Structure 40"], ["120", "Foxtrot Structure 20"], ["1", "Alpha Frigate"]]) {
      await click(`#ind-list tr[data-key='${key}'] td:nth-child(3)`);
      same(await panelTitle(), title, `panel after a click at ${size.width}x${size.height}`);
      same(await evaluate(drawnInContent("#ind-insp h3")), "", `the detail of ${title} at ${size.width}x${size.height}`);
      same(await evaluate(cutLines("#ind-insp")), "", `the lines of the detail of ${title} at ${size.width}x${size.height}`);
    }
    await click("#ind-list tr[data-key='140'] td:nth-child(3)");
    await screenshot(path.join(outDir, `industry_build_list-clicked-${size.width}x${size.height}.png`));
  }
  const faults = problems.filter((p) => !p.startsWith("log:"));  // icons from the closed image server
  if (faults.length) fail("page problems:\n" + faults.join("\n"));
  console.log("industry build list: filters and detail panel ok");
}

main().then(() => { clearTimeout(overall); cleanup(); process.exit(0); }, (e) => fail(e.stack || String(e)));

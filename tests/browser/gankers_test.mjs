// Browser test of the gankers page: the 10 s poll replaces the live alert panel, and "Never
// mark" takes its row off the table once the action answers.
//
// Usage: node gankers_test.mjs <kestrin binary> <chromium binary> <output folder> <fixture binary>
import { spawnSync } from "node:child_process";
import fs from "node:fs";

import { cleanup, endpointNames, fail, makeHome, openPage, startBrowser, startServer } from "./browser_kit.mjs";

const [kestrinBin, chromiumBin, outDir, fixtureBin] = process.argv.slice(2);
if (!kestrinBin || !chromiumBin || !outDir || !fixtureBin) {
  console.error("usage: gankers_test.mjs <kestrin> <chromium> <out dir> <gankers_page_fixture>");
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });
const overall = setTimeout(() => fail("timed out"), 90000);
const WINDOW = { width: 1400, height: 1000 };

async function main() {
  const home = makeHome();
  const made = spawnSync(fixtureBin, [], {
    env: {
      ...process.env,
      VARNHOLT_HOME: home,
      VARNHOLT_ENDPOINTS: endpointNames.map((n) => `${n}=http://127.0.0.1:9`).join(","),
    },
    encoding: "utf8",
  });
  if (made.status !== 0) fail("the fixture program failed: " + made.stderr);

  const { address, port } = await startServer(kestrinBin, { home });
  const browser = startBrowser(chromiumBin, WINDOW);
  const { cdp, evaluate, waitFor, screenshot } = await openPage(browser, WINDOW);
  await cdp("Page.navigate", { url: address });
  await waitFor("document.readyState === 'complete' && !location.search.includes('k=')", "the first page");
  await cdp("Page.navigate", { url: `http://127.0.0.1:${port}/gankers` });
  await waitFor("document.readyState === 'complete' && !!document.querySelector('#gw-alerts .gw-alert')", "the gankers page");

  // The poll puts the panel back in place of whatever the box holds.
  await evaluate("document.getElementById('gw-alerts').innerHTML = '<p id=\"stale\">old</p>'");
  await waitFor("!document.getElementById('stale') && !!document.querySelector('#gw-alerts .gw-alert')", "the polled panel", 15000);
  const updated = await evaluate("document.getElementById('gw-updated').textContent");
  if (!/^updated \d\d:\d\d:\d\d, every 10 s$/.test(updated)) fail("the updated line reads " + JSON.stringify(updated));

  // Never mark: the row goes, the other stays.
  const rows = () => evaluate("document.querySelectorAll('[data-gw-never]').length");
  if ((await rows()) !== 2) fail("expected two ganker rows, got " + (await rows()));
  await evaluate("document.querySelector('[data-gw-never=\"90000002\"]').click()");
  await waitFor("!document.querySelector('[data-gw-never=\"90000002\"]')", "the row taken off");
  if ((await rows()) !== 1) fail("the other row went too");
  const notice = await evaluate("document.querySelector('#notice .notice-text')?.textContent ?? ''");
  if (notice !== "Kept off the list. Its contact is being removed.") fail("the notice reads " + JSON.stringify(notice));
  await screenshot(outDir + "/gankers.png");
}

main()
  .then(() => {
    clearTimeout(overall);
    cleanup();
    console.log("gankers page: ok");
    process.exit(0);
  })
  .catch((e) => fail(e.stack || String(e)));

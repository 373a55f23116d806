// Browser test of the served dashboard: runs `kestrin serve` on a free port with a temporary
// home, drives Debian's headless Chromium over the DevTools protocol (a pipe, no downloads),
// and checks that the page script loads without console errors, the status poll fills the
// status bar, the command palette opens and a sortable table sorts.
//
// Usage: node dashboard_test.mjs <kestrin binary> <chromium binary> <output folder>
import fs from "node:fs";
import path from "node:path";

import { cleanup, fail, openPage, startBrowser, startServer } from "./browser_kit.mjs";

const [kestrinBin, chromiumBin, outDir] = process.argv.slice(2);
if (!kestrinBin || !chromiumBin || !outDir) {
  console.error("usage: dashboard_test.mjs <kestrin> <chromium> <out dir>");
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });
const overall = setTimeout(() => fail("timed out"), 90000);
const WINDOW = { width: 1400, height: 1000 };

async function main() {
  const { address, port } = await startServer(kestrinBin);
  const browser = startBrowser(chromiumBin, WINDOW);
  const { cdp, on, evaluate, waitFor, screenshot, problems } = await openPage(browser, WINDOW);

  let realStatus = null;
  on((msg) => {
    if (msg.method === "Fetch.requestPaused") {
      // The status poll: read the server's real answer, then hand the page a known note.
      const p = msg.params;
      (async () => {
        try {
          const body = await cdp("Fetch.getResponseBody", { requestId: p.requestId });
          realStatus = JSON.parse(body.base64Encoded ? Buffer.from(body.body, "base64").toString() : body.body);
        } catch (e) {
          problems.push("status body: " + e.message);
        }
        const note = JSON.stringify({ note: "Star map ready (browser test)", update: "" });
        await cdp("Fetch.fulfillRequest", {
          requestId: p.requestId,
          responseCode: 200,
          responseHeaders: [{ name: "Content-Type", value: "application/json" }],
          body: Buffer.from(note).toString("base64"),
        });
      })();
    }
  });
  await cdp("Fetch.enable", { patterns: [{ urlPattern: "*/ui/status*", requestStage: "Response" }] });

  // The page's 5-second status poll runs every 200 ms here, so the test does not wait for real.
  await cdp("Page.addScriptToEvaluateOnNewDocument", {
    source: "(() => { const si = window.setInterval; window.setInterval = (fn, ms, ...a) => si(fn, ms === 5000 ? 200 : ms, ...a); })();",
  });

  // Opening the printed address: the token becomes the cookie and the address loses it.
  await cdp("Page.navigate", { url: address });
  await waitFor("document.readyState === 'complete' && location.pathname === '/' && !!document.querySelector('.statusbar')",
    "the dashboard page");
  const href = await evaluate("location.href");
  if (href.includes("k=")) fail("the token stayed in the address: " + href);
  if (!(await evaluate("document.title === 'Fleet overview — Varnholt'"))) fail("unexpected title");
  if (!(await evaluate("!!document.querySelector('.rail a.on[data-tip=\"Fleet overview\"]')"))) fail("rail item not marked");

  // Navigate to another screen through the rail (cookie carries the session).
  await evaluate("document.querySelector('.rail a[data-tip=\"Mining\"]').click(), true");
  await waitFor("location.pathname === '/mining' && document.readyState === 'complete' && document.title.startsWith('Mining')",
    "the mining page");

  // The status poll (every 5 seconds) fills the status bar.
  await waitFor("document.querySelector('.status-note').textContent === 'Star map ready (browser test)' && " +
    "document.querySelector('.status-note').classList.contains('info')", "the status poll", 8000);
  // The start-up star-map check leaves its outcome: with no contact saved, the contact message.
  const startupNote = "EVE_CONTACT is unset. Open /access and save a contact email or URL.";
  if (!realStatus || realStatus.note !== startupNote || realStatus.update !== "") fail("unexpected /ui/status answer " + JSON.stringify(realStatus));
  if (!(await evaluate("document.querySelector('.status-update').hidden"))) fail("update link shown without an update");

  // The command palette: Ctrl+K opens it; typing filters; the search entries follow.
  await cdp("Input.dispatchKeyEvent", { type: "keyDown", key: "k", code: "KeyK", modifiers: 2, windowsVirtualKeyCode: 75 });
  await cdp("Input.dispatchKeyEvent", { type: "keyUp", key: "k", code: "KeyK", modifiers: 2, windowsVirtualKeyCode: 75 });
  await waitFor("!document.getElementById('palette').hidden && document.activeElement.id === 'palette-q'", "the palette");
  const firstList = await evaluate("Array.from(document.querySelectorAll('#palette-list li span')).map(s => s.textContent)");
  if (firstList.length !== 9 || firstList[0] !== "Fleet overview") fail("palette list " + JSON.stringify(firstList));
  await cdp("Input.insertText", { text: "   " });
  await waitFor("document.querySelectorAll('#palette-list li').length === 9", "blanks to list the first 9 targets");
  await evaluate("(() => { const q = document.getElementById('palette-q'); q.value = ''; return true; })()");
  await cdp("Input.insertText", { text: "min" });
  await waitFor("document.querySelectorAll('#palette-list li').length === 3", "the filtered palette");
  const filtered = await evaluate("Array.from(document.querySelectorAll('#palette-list li')).map(li => li.textContent)");
  if (!filtered[0].startsWith("Mining") || !filtered[1].startsWith("Search items for \u201cmin\u201d")) {
    fail("filtered palette " + JSON.stringify(filtered));
  }
  await screenshot(path.join(outDir, "palette.png"));
  await cdp("Input.dispatchKeyEvent", { type: "keyDown", key: "Escape", code: "Escape", windowsVirtualKeyCode: 27 });
  await waitFor("document.getElementById('palette').hidden", "the palette to close");

  // The rail toggle folds the rail to icons and remembers it.
  await evaluate("document.querySelector('[data-rail-toggle]').click(), true");
  if (await evaluate("document.documentElement.classList.contains('rail-open')")) fail("rail did not fold");
  if ((await evaluate("localStorage.getItem('kestrin.rail')")) !== "closed") fail("rail state not stored");
  if ((await evaluate("document.querySelector('[data-rail-toggle]').getAttribute('aria-label')")) !== "Show names") {
    fail("toggle not relabelled");
  }
  await screenshot(path.join(outDir, "rail-folded.png"));
  await evaluate("document.querySelector('[data-rail-toggle]').click(), true");
  if ((await evaluate("localStorage.getItem('kestrin.rail')")) !== "open") fail("rail state not stored as open");

  // Sorting: a sortable table in the page sorts descending on the first click, then ascending.
  await evaluate(`(() => {
    const s = document.createElement('section');
    s.className = 'panel';
    s.innerHTML = '<header><h2>Sort check</h2></header><div class="scroll"><table class="sortable" id="t">' +
      '<thead><tr><th data-sort>Item</th><th data-sort="num" class="num">Margin</th></tr></thead><tbody>' +
      '<tr data-key="a"><td>Tritanium</td><td class="num" data-v="12.5">12.50</td></tr>' +
      '<tr data-key="b"><td>Pyerite</td><td class="num">1,250.00</td></tr>' +
      '<tr data-key="c"><td>Mexallon</td><td class="num"></td></tr>' +
      '<tr data-key="d"><td>Isogen</td><td class="num" data-v="300">300.00</td></tr>' +
      '</tbody></table></div>';
    document.querySelector('main.content').appendChild(s);
    return true;
  })()`);
  const clickHeader = async (index) => {
    const box = await evaluate(`(() => { const r = document.querySelectorAll('#t th')[${index}].getBoundingClientRect();
      return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()`);
    for (const type of ["mousePressed", "mouseReleased"]) {
      await cdp("Input.dispatchMouseEvent", { type, x: box.x, y: box.y, button: "left", clickCount: 1 });
    }
  };
  const order = () => evaluate("Array.from(document.querySelectorAll('#t tbody tr')).map(r => r.dataset.key).join('')");
  await clickHeader(1);
  if ((await order()) !== "bdac") fail("numeric sort descending gave " + (await order()));
  if (!(await evaluate("document.querySelectorAll('#t th')[1].classList.contains('desc')"))) fail("no desc marker");
  await clickHeader(1);
  if ((await order()) !== "cadb") fail("numeric sort ascending gave " + (await order()));
  await clickHeader(0);
  // Text sort, descending first: Tritanium, Pyerite, Mexallon, Isogen.
  if ((await order()) !== "abcd") fail("text sort descending gave " + (await order()));

  // Remembered rows: clicking a row makes it current.
  await evaluate("document.querySelector('#t tbody tr[data-key=\"b\"] td').click(), true");
  if (!(await evaluate("document.querySelector('#t tr[data-key=\"b\"]').classList.contains('current')"))) fail("row not current");

  // The PI page remembers its open panels across a reload.
  await cdp("Page.navigate", { url: `http://127.0.0.1:${port}/pi` });
  await waitFor("location.pathname === '/pi' && document.readyState === 'complete' && " +
    "!!document.querySelector('details[data-pi=\"settings\"]')", "the PI page");
  if (await evaluate("document.querySelector('details[data-pi=\"settings\"]').open")) fail("PI settings open at first");
  await evaluate("document.querySelector('details[data-pi=\"settings\"] > summary').click(), true");
  await waitFor("localStorage.getItem('kestrin.pi.open') === '[\"settings\"]'", "the PI open panels stored");
  await cdp("Page.reload", {});
  await waitFor("document.readyState === 'complete' && !!document.querySelector('details[data-pi=\"settings\"]') && " +
    "document.querySelector('details[data-pi=\"settings\"]').open", "the PI settings panel still open after a reload");

  await screenshot(path.join(outDir, "dashboard.png"));

  // The page script and style sheet came from the server without errors.
  if (problems.length) fail("console problems:\n" + problems.join("\n"));
  console.log("ok: dashboard on port " + port + " passed; screenshots in " + outDir);
  clearTimeout(overall);
  cleanup();
  process.exit(0);
}

main().catch((e) => fail(e.stack || String(e)));

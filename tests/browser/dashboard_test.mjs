// Browser test of the served dashboard: runs `kestrin serve` on a free port with a temporary
// home, drives Debian's headless Chromium over the DevTools protocol (a pipe, no downloads),
// and checks that the page script loads without console errors, the status poll fills the
// status bar, the command palette opens and a sortable table sorts.
//
// Usage: node dashboard_test.mjs <kestrin binary> <chromium binary> <output folder>
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const [kestrinBin, chromiumBin, outDir] = process.argv.slice(2);
if (!kestrinBin || !chromiumBin || !outDir) {
  console.error("usage: dashboard_test.mjs <kestrin> <chromium> <out dir>");
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });

const cleanups = [];
function cleanup() {
  while (cleanups.length) {
    try { cleanups.pop()(); } catch (e) { /* keep going */ }
  }
}
function fail(message) {
  console.error("FAIL: " + message);
  cleanup();
  process.exit(1);
}
const overall = setTimeout(() => fail("timed out"), 90000);

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

const endpointNames = ["esi", "sso", "sde", "fuzzwork", "r2z2", "zkb_api", "zkb_site", "evescout", "wiki", "update", "images"];

async function startServer() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "kestrin-browser-home-"));
  cleanups.push(() => fs.rmSync(home, { recursive: true, force: true }));
  const port = await freePort();
  const env = {
    ...process.env,
    VARNHOLT_HOME: home,
    VARNHOLT_PORT: String(port),
    VARNHOLT_ENDPOINTS: endpointNames.map((n) => `${n}=http://127.0.0.1:9`).join(","),
  };
  const child = spawn(kestrinBin, ["serve"], { env, stdio: ["ignore", "pipe", "pipe"] });
  cleanups.push(() => child.kill("SIGKILL"));
  let out = "";
  const address = await new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      out += d.toString();
      const m = out.match(/^Open this address in your browser:\n(http:\/\/\S+)\n/);
      if (m) resolve(m[1]);
    });
    child.on("exit", (code) => reject(new Error("kestrin serve exited with " + code + ": " + out)));
  });
  // Wait until the port answers.
  for (let i = 0; i < 200; i++) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/health`);
      if (r.ok) break;
    } catch (e) { /* not yet */ }
    await new Promise((r) => setTimeout(r, 25));
  }
  return { address, port };
}

// ---- DevTools protocol over --remote-debugging-pipe (fd 3 in, fd 4 out, NUL-separated) ----

function startBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "kestrin-chromium-"));
  cleanups.push(() => fs.rmSync(profile, { recursive: true, force: true }));
  const args = [
    "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`,
    "--remote-debugging-pipe", "--no-default-browser-check", "--disable-extensions",
    "--disable-default-apps", "--disable-domain-reliability", "--disable-client-side-phishing-detection",
    "--safebrowsing-disable-auto-update", "--metrics-recording-only", "--mute-audio",
    "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication",
    // Nothing may leave the machine: every non-loopback request goes to a closed local port.
    "--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=127.0.0.1",
    "--window-size=1440,900", "--hide-scrollbars", "about:blank",
  ];
  if (typeof process.getuid === "function" && process.getuid() === 0) args.push("--no-sandbox");
  const proc = spawn(chromiumBin, args, { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] });
  cleanups.push(() => proc.kill("SIGKILL"));
  let stderr = "";
  proc.stdio[2].on("data", (d) => { stderr += d.toString(); });
  proc.on("exit", (code) => { if (code) console.error("chromium exited " + code + "\n" + stderr.slice(-2000)); });

  const writer = proc.stdio[3];
  const reader = proc.stdio[4];
  let nextId = 1;
  const pending = new Map();
  const listeners = [];
  let buffer = "";
  reader.on("data", (chunk) => {
    buffer += chunk.toString();
    let at;
    while ((at = buffer.indexOf("\0")) >= 0) {
      const msg = JSON.parse(buffer.slice(0, at));
      buffer = buffer.slice(at + 1);
      if (msg.id && pending.has(msg.id)) {
        const { resolve, reject } = pending.get(msg.id);
        pending.delete(msg.id);
        if (msg.error) reject(new Error(JSON.stringify(msg.error))); else resolve(msg.result);
      } else if (msg.method) {
        for (const l of listeners) l(msg);
      }
    }
  });
  function send(method, params = {}, sessionId) {
    const id = nextId++;
    const msg = { id, method, params };
    if (sessionId) msg.sessionId = sessionId;
    writer.write(JSON.stringify(msg) + "\0");
    return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  }
  return { send, on: (fn) => listeners.push(fn) };
}

async function main() {
  const { address, port } = await startServer();
  const browser = startBrowser();
  const { targetInfos } = await browser.send("Target.getTargets");
  let page = targetInfos.find((t) => t.type === "page");
  if (!page) {
    const { targetId } = await browser.send("Target.createTarget", { url: "about:blank" });
    page = { targetId };
  }
  const { sessionId } = await browser.send("Target.attachToTarget", { targetId: page.targetId, flatten: true });
  const cdp = (method, params) => browser.send(method, params, sessionId);

  const problems = [];
  let realStatus = null;
  browser.on((msg) => {
    if (msg.sessionId !== sessionId) return;
    if (msg.method === "Runtime.exceptionThrown") {
      problems.push("exception: " + JSON.stringify(msg.params.exceptionDetails).slice(0, 500));
    } else if (msg.method === "Runtime.consoleAPICalled" && (msg.params.type === "error" || msg.params.type === "assert")) {
      problems.push("console." + msg.params.type + ": " + JSON.stringify(msg.params.args).slice(0, 500));
    } else if (msg.method === "Log.entryAdded" && msg.params.entry.level === "error") {
      problems.push("log: " + msg.params.entry.text + " " + (msg.params.entry.url || ""));
    } else if (msg.method === "Fetch.requestPaused") {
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
  await cdp("Runtime.enable");
  await cdp("Log.enable");
  await cdp("Page.enable");
  await cdp("Fetch.enable", { patterns: [{ urlPattern: "*/ui/status*", requestStage: "Response" }] });
  await cdp("Emulation.setDeviceMetricsOverride", { width: 1440, height: 900, deviceScaleFactor: 1, mobile: false });

  const evaluate = async (expression) => {
    const r = await cdp("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) throw new Error("evaluate failed: " + JSON.stringify(r.exceptionDetails).slice(0, 400));
    return r.result.value;
  };
  const waitFor = async (expression, what, ms = 15000) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      try { if (await evaluate(expression)) return; } catch (e) { /* page not ready */ }
      await new Promise((r) => setTimeout(r, 50));
    }
    fail("timed out waiting for " + what);
  };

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
  await cdp("Page.captureScreenshot", { format: "png" }).then((s) =>
    fs.writeFileSync(path.join(outDir, "palette.png"), Buffer.from(s.data, "base64")));
  await cdp("Input.dispatchKeyEvent", { type: "keyDown", key: "Escape", code: "Escape", windowsVirtualKeyCode: 27 });
  await waitFor("document.getElementById('palette').hidden", "the palette to close");

  // The rail toggle folds the rail to icons and remembers it.
  await evaluate("document.querySelector('[data-rail-toggle]').click(), true");
  if (await evaluate("document.documentElement.classList.contains('rail-open')")) fail("rail did not fold");
  if ((await evaluate("localStorage.getItem('kestrin.rail')")) !== "closed") fail("rail state not stored");
  if ((await evaluate("document.querySelector('[data-rail-toggle]').getAttribute('aria-label')")) !== "Show names") {
    fail("toggle not relabelled");
  }
  await cdp("Page.captureScreenshot", { format: "png" }).then((s) =>
    fs.writeFileSync(path.join(outDir, "rail-folded.png"), Buffer.from(s.data, "base64")));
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

  const shot = await cdp("Page.captureScreenshot", { format: "png" });
  fs.writeFileSync(path.join(outDir, "dashboard.png"), Buffer.from(shot.data, "base64"));

  // The page script and style sheet came from the server without errors.
  if (problems.length) fail("console problems:\n" + problems.join("\n"));
  console.log("ok: dashboard on port " + port + " passed; screenshots in " + outDir);
  clearTimeout(overall);
  cleanup();
  process.exit(0);
}

main().catch((e) => fail(e.stack || String(e)));

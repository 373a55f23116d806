// Shared pieces of the browser tests: `kestrin serve` on a free port with a temporary home,
// Debian's headless Chromium driven over the DevTools protocol (a pipe, no downloads), and
// the small helpers the checks use.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const cleanups = [];
export function onCleanup(fn) { cleanups.push(fn); }
export function cleanup() {
  while (cleanups.length) {
    try { cleanups.pop()(); } catch (e) { /* keep going */ }
  }
}
export function fail(message) {
  console.error("FAIL: " + message);
  cleanup();
  process.exit(1);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

export const endpointNames = ["esi", "sso", "sde", "fuzzwork", "r2z2", "zkb_api", "zkb_site", "evescout", "wiki", "update", "images"];

export function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "kestrin-browser-home-"));
  onCleanup(() => fs.rmSync(home, { recursive: true, force: true }));
  return home;
}

// Starts `kestrin serve` on `home`; every outside service goes to a closed local port unless
// `endpoints` names a local fake for it.
export async function startServer(kestrinBin, { home = makeHome(), endpoints = {} } = {}) {
  const port = await freePort();
  const env = {
    ...process.env,
    VARNHOLT_HOME: home,
    VARNHOLT_PORT: String(port),
    VARNHOLT_ENDPOINTS: endpointNames.map((n) => `${n}=${endpoints[n] || "http://127.0.0.1:9"}`).join(","),
  };
  const child = spawn(kestrinBin, ["serve"], { env, stdio: ["ignore", "pipe", "pipe"] });
  onCleanup(() => child.kill("SIGKILL"));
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
  return { address, port, home };
}

// ---- DevTools protocol over --remote-debugging-pipe (fd 3 in, fd 4 out, NUL-separated) ----

export function startBrowser(chromiumBin, { width, height }) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "kestrin-chromium-"));
  onCleanup(() => fs.rmSync(profile, { recursive: true, force: true }));
  const args = [
    "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`,
    "--remote-debugging-pipe", "--no-default-browser-check", "--disable-extensions",
    "--disable-default-apps", "--disable-domain-reliability", "--disable-client-side-phishing-detection",
    "--safebrowsing-disable-auto-update", "--metrics-recording-only", "--mute-audio",
    "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication",
    // Nothing may leave the machine: every non-loopback request goes to a closed local port.
    "--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=127.0.0.1",
    `--window-size=${width},${height}`, "--hide-scrollbars", "about:blank",
  ];
  if (typeof process.getuid === "function" && process.getuid() === 0) args.push("--no-sandbox");
  const proc = spawn(chromiumBin, args, { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] });
  onCleanup(() => proc.kill("SIGKILL"));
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

// Attaches to the browser's first page and returns the page-level helpers.
export async function openPage(browser, { width, height }) {
  const { targetInfos } = await browser.send("Target.getTargets");
  let page = targetInfos.find((t) => t.type === "page");
  if (!page) {
    const { targetId } = await browser.send("Target.createTarget", { url: "about:blank" });
    page = { targetId };
  }
  const { sessionId } = await browser.send("Target.attachToTarget", { targetId: page.targetId, flatten: true });
  const cdp = (method, params) => browser.send(method, params, sessionId);
  const problems = [];
  const on = (fn) => browser.on((msg) => { if (msg.sessionId === sessionId) fn(msg); });
  on((msg) => {
    if (msg.method === "Runtime.exceptionThrown") {
      problems.push("exception: " + JSON.stringify(msg.params.exceptionDetails).slice(0, 500));
    } else if (msg.method === "Runtime.consoleAPICalled" && (msg.params.type === "error" || msg.params.type === "assert")) {
      problems.push("console." + msg.params.type + ": " + JSON.stringify(msg.params.args).slice(0, 500));
    } else if (msg.method === "Log.entryAdded" && msg.params.entry.level === "error") {
      problems.push("log: " + msg.params.entry.text + " " + (msg.params.entry.url || ""));
    }
  });
  await cdp("Runtime.enable");
  await cdp("Log.enable");
  await cdp("Page.enable");
  await cdp("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: false });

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
  const screenshot = async (file) => {
    const s = await cdp("Page.captureScreenshot", { format: "png" });
    fs.writeFileSync(file, Buffer.from(s.data, "base64"));
  };
  // Scrolls the element into the middle of the window and clicks its middle with the mouse, as a
  // player does.
  const click = async (selector) => {
    const { x, y } = await evaluate(`(() => { const el = document.querySelector(${JSON.stringify(selector)});
      el.scrollIntoView({ block: "center" });
      const r = el.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
    for (const type of ["mousePressed", "mouseReleased"]) {
      await cdp("Input.dispatchMouseEvent", { type, x, y, button: "left", clickCount: 1 });
    }
  };
  return { cdp, on, evaluate, waitFor, screenshot, click, problems };
}

// An expression for `evaluate`: "" when the element `selector` is drawn inside the page's
// content column with nothing over its middle, else what is wrong.
export function drawnInContent(selector) {
  return `(() => {
    const el = document.querySelector(${JSON.stringify(selector)});
    const content = document.querySelector("main.content").getBoundingClientRect();
    if (!el) return "nothing matches " + ${JSON.stringify(selector)};
    const r = el.getBoundingClientRect();
    if (r.top < content.top || r.bottom > content.bottom || r.left < content.left || r.right > content.right) {
      return ${JSON.stringify(selector)} + " is at " + [r.left, r.top, r.right, r.bottom].map(Math.round) +
        ", outside the content at " + [content.left, content.top, content.right, content.bottom].map(Math.round);
    }
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit && el.contains(hit) ? "" : ${JSON.stringify(selector)} + " is covered by " + (hit ? hit.outerHTML.slice(0, 80) : "nothing");
  })()`;
}

// An expression for `evaluate`: "" when the box `selector` shows every line of text and every
// control in it whole or not at all (its edges, and those of the content column, fall between
// lines) and can scroll whatever it doesn't show; else what is cut.
export function cutLines(selector) {
  return `(() => {
    const box = document.querySelector(${JSON.stringify(selector)});
    if (!box) return "nothing matches " + ${JSON.stringify(selector)};
    const b = box.getBoundingClientRect();
    const column = document.querySelector("main.content")?.getBoundingClientRect();
    const top = Math.max(b.top + box.clientTop, column ? column.top : -Infinity);
    const bottom = Math.min(b.top + box.clientTop + box.clientHeight, column ? column.bottom : Infinity);
    if (box.scrollHeight > box.clientHeight + 1 && !/auto|scroll/.test(getComputedStyle(box).overflowY)) {
      return ${JSON.stringify(selector)} + " hides " + (box.scrollHeight - box.clientHeight) + "px of its content and doesn't scroll";
    }
    const pieces = [];
    const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.data.trim() || !node.parentElement.checkVisibility()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) if (r.width > 0 && r.height > 0) pieces.push({ r, what: JSON.stringify(node.data.trim().slice(0, 30)) });
    }
    for (const el of box.querySelectorAll("input:not([type=hidden]), select, textarea, button, img")) {
      const r = el.getBoundingClientRect();
      if (el.checkVisibility() && r.height > 0) pieces.push({ r, what: el.tagName.toLowerCase() });
    }
    for (const { r, what } of pieces) {
      for (const edge of [top, bottom]) {
        if (r.top < edge - 1 && r.bottom > edge + 1) {
          return ${JSON.stringify(selector)} + " cuts " + what + " (" + Math.round(r.top) + " to " + Math.round(r.bottom) + ") at " + Math.round(edge);
        }
      }
    }
    return "";
  })()`;
}

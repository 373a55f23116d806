// Varnholt page script: the shell's shared behaviour for every page. Pages opt in through
// classes and data attributes; the only published name is window.notice.
(function () {
  "use strict";

  var doc = document;
  var root = doc.documentElement;

  // ---- small helpers -------------------------------------------------------------------

  function $(sel, el) { return (el || doc).querySelector(sel); }
  function $all(sel, el) { return Array.prototype.slice.call((el || doc).querySelectorAll(sel)); }

  function storageGet(key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  }
  function storageSet(key, value) {
    try { window.localStorage.setItem(key, value); } catch (e) { /* storage refused */ }
  }

  var pageData = {};
  try {
    var dataEl = doc.getElementById("shell-data");
    var raw = dataEl ? dataEl.textContent.trim() : "";
    pageData = raw ? JSON.parse(raw) : {};
  } catch (e) {
    pageData = {};
  }
  var screens = Array.isArray(pageData.screens) ? pageData.screens : [];
  var actions = Array.isArray(pageData.actions) ? pageData.actions : [];

  function actionPath(id, fallback) {
    for (var i = 0; i < actions.length; i++) {
      if (actions[i] && actions[i].id === id && actions[i].path) return actions[i].path;
    }
    return fallback;
  }

  function formBody(fields) {
    var parts = [];
    Object.keys(fields || {}).forEach(function (k) {
      parts.push(encodeURIComponent(k) + "=" + encodeURIComponent(fields[k] == null ? "" : String(fields[k])));
    });
    return parts.join("&");
  }

  // POSTs a form; resolves to the reply object ({ok, message, ...}). A non-2xx status is
  // ok false with "Error {status}"; a failed request rejects.
  function postForm(path, fields) {
    return fetch(path, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: typeof fields === "string" ? fields : formBody(fields)
    }).then(function (res) {
      if (!res.ok) return { ok: false, message: "Error " + res.status };
      return res.json().then(function (j) { return j || {}; }, function () { return { ok: true }; });
    });
  }

  // ---- message toast -------------------------------------------------------------------

  function notice(text, action) {
    var box = doc.getElementById("notice");
    if (!box) return;
    var t = $(".notice-text", box);
    if (t) t.textContent = text == null ? "" : String(text);
    var link = $(".notice-action", box);
    if (link) {
      if (action && action.href) {
        link.setAttribute("href", action.href);
        link.textContent = action.label || "Open";
        link.hidden = false;
      } else {
        link.hidden = true;
        link.removeAttribute("href");
      }
    }
    box.hidden = false;
  }
  window.notice = notice;
  (function () {
    var close = $("#notice .notice-close");
    if (close) close.addEventListener("click", function () { doc.getElementById("notice").hidden = true; });
  })();

  // ---- rail toggle ---------------------------------------------------------------------

  var toggle = $("[data-rail-toggle]");
  function labelToggle() {
    if (!toggle) return;
    var open = root.classList.contains("rail-open");
    var text = open ? "Icons only" : "Show names";
    toggle.setAttribute("data-tip", text);
    toggle.setAttribute("aria-label", text);
    toggle.setAttribute("aria-expanded", open ? "true" : "false");
    var label = $(".label", toggle);
    if (label) label.textContent = text;
  }
  labelToggle();
  if (toggle) {
    toggle.addEventListener("click", function () {
      root.classList.toggle("rail-open");
      labelToggle();
      storageSet("kestrin.rail", root.classList.contains("rail-open") ? "open" : "closed");
    });
  }

  // ---- table sorting -------------------------------------------------------------------

  function cellKey(cell, numeric) {
    var v = cell ? (cell.hasAttribute("data-v") ? cell.getAttribute("data-v") : cell.textContent.trim()) : "";
    if (numeric) {
      var n = parseFloat(String(v).replace(/,/g, ""));
      return isNaN(n) ? 0 : n;
    }
    return String(v).toLowerCase();
  }

  doc.addEventListener("click", function (ev) {
    var th = ev.target.closest ? ev.target.closest("table.sortable th[data-sort]") : null;
    if (!th) return;
    var table = th.closest("table");
    var body = table && table.tBodies[0];
    if (!body) return;
    var ascending = th.classList.contains("desc");
    $all("th", table).forEach(function (h) { h.classList.remove("asc", "desc"); });
    th.classList.add(ascending ? "asc" : "desc");
    var index = Array.prototype.indexOf.call(th.parentNode.children, th);
    var numeric = th.getAttribute("data-sort") === "num";
    var rows = Array.prototype.slice.call(body.rows).map(function (row, i) {
      return { row: row, key: cellKey(row.cells[index], numeric), i: i };
    });
    rows.sort(function (a, b) {
      var c = a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
      if (!ascending) c = -c;
      return c !== 0 ? c : a.i - b.i;
    });
    rows.forEach(function (r) { body.appendChild(r.row); });
  });

  // ---- in-page tabs --------------------------------------------------------------------

  $all("[data-tabs]").forEach(function (box) {
    box.addEventListener("click", function (ev) {
      var tab = ev.target.closest ? ev.target.closest(".tabs > [data-tab]") : null;
      if (!tab || !box.contains(tab)) return;
      var name = tab.getAttribute("data-tab");
      $all(".tabs > [data-tab]", box).forEach(function (t) { t.classList.toggle("on", t === tab); });
      $all("[data-panel]", box).forEach(function (p) { p.hidden = p.getAttribute("data-panel") !== name; });
    });
  });

  // ---- copying -------------------------------------------------------------------------

  function copyText(text) {
    text = String(text == null ? "" : text);
    function viaTextArea() {
      try {
        var ta = doc.createElement("textarea");
        ta.value = text;
        ta.setAttribute("readonly", "");
        ta.style.position = "fixed";
        ta.style.opacity = "0";
        doc.body.appendChild(ta);
        ta.select();
        var ok = doc.execCommand && doc.execCommand("copy");
        doc.body.removeChild(ta);
        return !!ok;
      } catch (e) {
        return false;
      }
    }
    function viaApp() {
      return postForm("/copy", { text: text }).then(function (r) { return r.ok === true; }, function () { return false; });
    }
    var first;
    try {
      first = navigator.clipboard && navigator.clipboard.writeText ? navigator.clipboard.writeText(text) : Promise.reject();
    } catch (e) {
      first = Promise.reject(e);
    }
    return first.then(function () { return true; }, function () {
      return viaTextArea() ? true : viaApp();
    });
  }

  // ---- remembered rows -----------------------------------------------------------------

  var params = new URLSearchParams(window.location.search);
  var rowKey = "opened:" + window.location.pathname + (params.get("tab") || "");

  function loadRows() {
    try {
      var v = JSON.parse(storageGet(rowKey) || "null");
      if (v && typeof v === "object") {
        return { current: v.current == null ? null : String(v.current), seen: Array.isArray(v.seen) ? v.seen.map(String) : [] };
      }
    } catch (e) { /* unreadable */ }
    return { current: null, seen: [] };
  }
  var rowState = loadRows();

  function drawRows() {
    $all("tr[data-key]").forEach(function (tr) {
      var k = tr.getAttribute("data-key");
      tr.classList.toggle("current", k === rowState.current);
      tr.classList.toggle("visited", rowState.seen.indexOf(k) >= 0);
    });
  }
  function markRow(tr) {
    if (!tr) return;
    var k = tr.getAttribute("data-key");
    if (k == null) return;
    rowState.current = k;
    if (rowState.seen.indexOf(k) < 0) rowState.seen.push(k);
    if (rowState.seen.length > 500) rowState.seen = rowState.seen.slice(rowState.seen.length - 500);
    storageSet(rowKey, JSON.stringify(rowState));
    drawRows();
  }
  drawRows();

  doc.addEventListener("click", function (ev) {
    var t = ev.target;
    if (!t.closest) return;
    if (!t.closest("tbody")) return;
    if (t.closest("button, a, input, select, textarea")) return;
    var tr = t.closest("tr[data-key]");
    if (tr) markRow(tr);
  });

  doc.addEventListener("click", function (ev) {
    var btn = ev.target.closest ? ev.target.closest("[data-copy]") : null;
    if (!btn) return;
    ev.preventDefault();
    markRow(btn.closest("tr[data-key]"));
    var old = btn.textContent;
    copyText(btn.getAttribute("data-copy")).then(function (ok) {
      btn.textContent = ok ? "Copied" : "Copy failed";
      setTimeout(function () { btn.textContent = old; }, 1200);
    });
  });

  // ---- background bookmark form ----------------------------------------------------------

  doc.addEventListener("submit", function (ev) {
    var form = ev.target;
    if (!form || form.getAttribute("action") !== "/bookmarks/go") return;
    ev.preventDefault();
    var button = $("button", form);
    if (button) button.disabled = true;
    var body = new URLSearchParams(new FormData(form)).toString();
    postForm("/bookmarks/go", body).then(function (r) {
      notice(r.message || (r.ok ? "Destination set." : "Couldn't set the route."),
        r.href ? { href: r.href, label: r.label || "EVE access" } : null);
    }, function () {
      notice("Couldn't reach the app.");
    }).then(function () {
      if (button) button.disabled = false;
    });
  });

  // ---- confirm buttons -----------------------------------------------------------------

  doc.addEventListener("click", function (ev) {
    var btn = ev.target.closest ? ev.target.closest("[data-confirm]") : null;
    if (!btn) return;
    if (btn.getAttribute("data-armed") === "1") return;  // second click goes through
    ev.preventDefault();
    ev.stopImmediatePropagation();
    var old = btn.textContent;
    btn.setAttribute("data-armed", "1");
    btn.textContent = btn.getAttribute("data-confirm");
    setTimeout(function () {
      btn.textContent = old;
      btn.removeAttribute("data-armed");
    }, 4000);
  }, true);

  // ---- ages ----------------------------------------------------------------------------

  function drawAges() {
    $all("[data-ago]").forEach(function (el) {
      var t = Date.parse(el.getAttribute("data-ago"));
      if (isNaN(t)) return;
      var mins = Math.max(0, Math.round((Date.now() - t) / 60000));
      if (mins < 1) el.textContent = "just now";
      else if (mins < 60) el.textContent = mins + "m ago";
      else el.textContent = Math.floor(mins / 60) + "h " + (mins % 60) + "m ago";
    });
  }
  drawAges();
  setInterval(drawAges, 30000);

  // ---- pilot strip ---------------------------------------------------------------------

  // A fleet taller than the strip scrolls inside it: the next page keeps the place the player
  // scrolled to for this tab, a pilot's own page brings that pilot into sight, and the lines at
  // an edge fade while there are more beyond it.
  var groups = $(".fleet-groups");
  if (groups) {
    var kept = null;
    try { kept = window.sessionStorage.getItem("kestrin.fleet-scroll"); } catch (e) { /* storage refused */ }
    if (kept && /^\d+$/.test(kept)) groups.scrollTop = Number(kept);
    var current = $(".pilot.on", groups);
    if (current && (current.offsetTop < groups.scrollTop ||
        current.offsetTop + current.offsetHeight > groups.scrollTop + groups.clientHeight)) {
      groups.scrollTop = current.offsetTop - 4;
    }
    var fade = function () {
      groups.classList.toggle("above", groups.scrollTop > 1);
      groups.classList.toggle("below", groups.scrollTop + groups.clientHeight < groups.scrollHeight - 1);
    };
    fade();
    groups.addEventListener("scroll", fade, { passive: true });
    window.addEventListener("resize", fade);
    window.addEventListener("pagehide", function () {
      try { window.sessionStorage.setItem("kestrin.fleet-scroll", String(Math.round(groups.scrollTop))); } catch (e) { /* storage refused */ }
    });
  }

  // ---- launcher, fleet and client actions ----------------------------------------------

  function busy(btn, on) {
    btn.disabled = on;
    btn.classList.toggle("busy", on);
  }

  function launcherAction(btn, id, fallback, fields) {
    var old = btn.innerHTML;
    busy(btn, true);
    postForm(actionPath(id, fallback), fields || {}).then(function (r) {
      notice(r.message || (r.ok ? "Done" : "Failed"), r.href ? { href: r.href, label: r.label || "Open" } : null);
    }, function () {
      notice("Couldn't reach the app.");
    }).then(function () {
      btn.innerHTML = old;
      busy(btn, false);
    });
  }

  var hooks = [
    ["[data-launch]", "launch", "/launch", null],
    ["[data-play-all]", "play-all", "/launch/all", null],
    ["[data-play]", "play-account", "/launch/account", "account"],
    ["[data-fleet-invite]", "fleet-invite", "/fleet/invite", null],
    ["[data-focus]", "focus-client", "/previews/focus", "name"]
  ];
  doc.addEventListener("click", function (ev) {
    if (!ev.target.closest) return;
    for (var i = 0; i < hooks.length; i++) {
      var btn = ev.target.closest(hooks[i][0]);
      if (!btn) continue;
      ev.preventDefault();
      var fields = null;
      if (hooks[i][3]) {
        fields = {};
        var attr = hooks[i][0].slice(1, -1);
        fields[hooks[i][3]] = btn.getAttribute(attr) || "";
      }
      launcherAction(btn, hooks[i][1], hooks[i][2], fields);
      return;
    }
  });

  // ---- open in game --------------------------------------------------------------------

  function fmtPrice(v) {
    var n = Number(v);
    if (!isFinite(n)) return String(v);
    return n.toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  }

  function openType(btn) {
    markRow(btn.closest("tr[data-key]"));
    var price = btn.getAttribute("data-price") || "";
    var old = btn.innerHTML;
    busy(btn, true);
    postForm(actionPath("open-market", "/orders/open"), {
      type_id: btn.getAttribute("data-open-type"),
      character: btn.getAttribute("data-open-char") || "",
      price: price
    }).then(function (r) {
      if (!r.ok) {
        notice(r.message || "Couldn't open the market window.", r.href ? { href: r.href, label: r.label || "EVE access" } : null);
        return null;
      }
      var base = r.message || "Opened.";
      if (!price) return notice(base);
      var copied = r.copied === true ? Promise.resolve(true) : copyText(price);
      return copied.then(function (ok) {
        notice(ok ? base + " Price " + fmtPrice(price) + " copied: paste it into the order with Ctrl+V." : base);
      });
    }, function () {
      notice("Couldn't reach the app.");
    }).then(function () {
      btn.innerHTML = old;
      busy(btn, false);
    });
  }
  doc.addEventListener("click", function (ev) {
    var btn = ev.target.closest ? ev.target.closest("[data-open-type]") : null;
    if (!btn) return;
    ev.preventDefault();
    openType(btn);
  });

  // ---- mark buttons --------------------------------------------------------------------

  doc.addEventListener("click", function (ev) {
    var btn = ev.target.closest ? ev.target.closest("[data-mark]") : null;
    if (!btn) return;
    ev.preventDefault();
    btn.disabled = true;
    var fields = { type_id: btn.getAttribute("data-type") || "0", price: btn.getAttribute("data-price") || "0" };
    if (btn.hasAttribute("data-char")) fields.character = btn.getAttribute("data-char");
    if (btn.hasAttribute("data-order")) fields.order_id = btn.getAttribute("data-order");
    postForm(btn.getAttribute("data-mark"), fields).then(function (r) {
      var row = btn.closest("tr");
      if (r.ok && row) {
        row.classList.add("dim");
        var next = row.nextElementSibling;
        var pick = next && next.matches("tr[data-key]") ? next : row.previousElementSibling;
        setTimeout(function () {
          if (row.parentNode) row.parentNode.removeChild(row);
          if (pick && doc.contains(pick)) markRow(pick);
        }, 300);
        notice(r.message || "Marked. It stays hidden until the market data catches up.");
      } else {
        btn.disabled = false;
        notice(r.message || "Couldn't save that.");
      }
    }, function () {
      btn.disabled = false;
      notice("Couldn't reach the app.");
    });
  });

  // ---- command palette -----------------------------------------------------------------

  var palette = doc.getElementById("palette");
  var paletteInput = doc.getElementById("palette-q");
  var paletteList = doc.getElementById("palette-list");
  var targets = [];
  screens.forEach(function (s) {
    if (s && s.href) targets.push({ label: String(s.tip || ""), href: s.href, kind: "Screen" });
  });
  $all(".fleet a.pilot").forEach(function (a) {
    var b = $("b", a);
    var name = b ? b.textContent.replace("★", "").trim() : a.textContent.trim();
    targets.push({ label: name, href: a.getAttribute("href"), kind: "Pilot" });
  });
  targets.push({
    label: "Invite all to fleet", kind: "Fleet",
    run: function () { var b = $("[data-fleet-invite]"); if (b) b.click(); }
  });
  var entries = [];
  var highlight = 0;

  function paletteOpen() { return palette && !palette.hidden; }

  function listEntries() {
    var typed = paletteInput ? paletteInput.value.trim() : "";
    var t = typed.toLowerCase();
    var out = [];
    for (var i = 0; i < targets.length && out.length < 9; i++) {
      if (!t || targets[i].label.toLowerCase().indexOf(t) >= 0) out.push(targets[i]);
    }
    if (t) {
      out.push({ label: "Search items for \u201c" + typed + "\u201d", href: "/search?q=" + encodeURIComponent(typed), kind: "Items" });
      out.push({ label: "Market hubs for \u201c" + typed + "\u201d", href: "/market?q=" + encodeURIComponent(typed), kind: "Market" });
    }
    return out;
  }

  function drawPalette() {
    if (!paletteList) return;
    if (highlight >= entries.length) highlight = entries.length - 1;
    if (highlight < 0) highlight = 0;
    paletteList.innerHTML = "";
    entries.forEach(function (e, i) {
      var li = doc.createElement("li");
      if (i === highlight) li.className = "on";
      var span = doc.createElement("span");
      span.textContent = e.label;
      var small = doc.createElement("small");
      small.textContent = e.kind;
      li.appendChild(span);
      li.appendChild(small);
      li.addEventListener("mousedown", function (ev) {
        ev.preventDefault();
        activate(e);
      });
      paletteList.appendChild(li);
    });
  }

  function showPalette() {
    if (!palette) return;
    palette.hidden = false;
    if (paletteInput) paletteInput.value = "";
    entries = listEntries();
    highlight = 0;
    drawPalette();
    if (paletteInput) paletteInput.focus();
  }
  function hidePalette() { if (palette) palette.hidden = true; }

  function activate(e) {
    hidePalette();
    if (!e) return;
    if (e.run) e.run();
    else if (e.href) window.location.href = e.href;
  }

  if (palette) {
    palette.addEventListener("mousedown", function (ev) { if (ev.target === palette) hidePalette(); });
  }
  if (paletteInput) {
    paletteInput.addEventListener("input", function () {
      entries = listEntries();
      highlight = 0;
      drawPalette();
    });
    paletteInput.addEventListener("keydown", function (ev) {
      if (ev.key === "ArrowDown") {
        ev.preventDefault();
        highlight = Math.min(entries.length - 1, highlight + 1);
        drawPalette();
      } else if (ev.key === "ArrowUp") {
        ev.preventDefault();
        highlight = Math.max(0, highlight - 1);
        drawPalette();
      } else if (ev.key === "Enter") {
        ev.preventDefault();
        activate(entries[highlight]);
      } else if (ev.key === "Escape") {
        ev.preventDefault();
        hidePalette();
      }
    });
  }
  doc.addEventListener("click", function (ev) {
    var opener = ev.target.closest ? ev.target.closest("[data-palette]") : null;
    if (!opener) return;
    ev.preventDefault();
    showPalette();
  });

  // ---- chart tooltips ------------------------------------------------------------------

  $all("[data-chart]").forEach(function (chart) {
    var dataEl = $(".chart-data", chart);
    var tip = $(".tooltip", chart);
    var plot = $(".chart-plot", chart);
    if (!dataEl || !tip || !plot) return;
    var points;
    try { points = JSON.parse(dataEl.textContent); } catch (e) { return; }
    if (!Array.isArray(points) || points.length === 0) return;
    var cross = $(".chart-cross", chart);
    var dot = $(".chart-dot", chart);
    var shown = -1;

    function show(i) {
      i = Math.max(0, Math.min(points.length - 1, i));
      shown = i;
      var p = points[i];
      if (cross) { cross.style.left = p.x + "%"; cross.hidden = false; }
      if (dot) { dot.style.left = p.x + "%"; dot.style.top = p.y + "%"; dot.hidden = false; }
      tip.innerHTML = "";
      var b = doc.createElement("b");
      b.textContent = p.label == null ? "" : String(p.label);
      var d = doc.createElement("div");
      d.className = "muted";
      d.textContent = p.date == null ? "" : String(p.date);
      tip.appendChild(b);
      tip.appendChild(d);
      tip.hidden = false;
      var cr = chart.getBoundingClientRect();
      var pr = plot.getBoundingClientRect();
      var top = pr.top - cr.top + (p.y / 100) * pr.height;
      var x = pr.left - cr.left + (p.x / 100) * pr.width;
      var half = tip.offsetWidth / 2;
      x = Math.max(half, Math.min(cr.width - half, x));
      tip.style.top = top + "px";
      tip.style.left = x + "px";
    }
    function hide() {
      tip.hidden = true;
      if (cross) cross.hidden = true;
      if (dot) dot.hidden = true;
    }
    chart.addEventListener("mousemove", function (ev) {
      var pr = plot.getBoundingClientRect();
      if (pr.width <= 0) return;
      var pct = ((ev.clientX - pr.left) / pr.width) * 100;
      var best = 0;
      for (var i = 1; i < points.length; i++) {
        if (Math.abs(points[i].x - pct) < Math.abs(points[best].x - pct)) best = i;
      }
      show(best);
    });
    chart.addEventListener("mouseleave", function (ev) {
      if (ev.relatedTarget && chart.contains(ev.relatedTarget)) return;
      if (doc.activeElement === chart) return;
      hide();
    });
    chart.addEventListener("blur", hide);
    chart.addEventListener("focus", function () { if (shown < 0) show(points.length - 1); });
    chart.addEventListener("keydown", function (ev) {
      if (ev.key === "ArrowRight") { ev.preventDefault(); show(shown < 0 ? 0 : shown + 1); }
      else if (ev.key === "ArrowLeft") { ev.preventDefault(); show(shown < 0 ? 0 : shown - 1); }
      else if (ev.key === "Home") { ev.preventDefault(); show(0); }
      else if (ev.key === "End") { ev.preventDefault(); show(points.length - 1); }
    });
  });

  // ---- keyboard, page-wide -------------------------------------------------------------

  function typingIn(el) {
    return !!(el && el.closest && el.closest("input, select, textarea"));
  }

  doc.addEventListener("keydown", function (ev) {
    var k = ev.key;
    if ((ev.ctrlKey || ev.metaKey) && (k === "k" || k === "K")) {
      var inOther = typingIn(ev.target) && ev.target !== paletteInput;
      if (inOther) return;
      ev.preventDefault();
      if (paletteOpen()) hidePalette(); else showPalette();
      return;
    }
    if (typingIn(ev.target)) return;
    if (ev.target.closest && ev.target.closest("[data-chart]")) return;
    if (ev.ctrlKey || ev.metaKey || ev.altKey) return;
    if (paletteOpen()) return;
    var rows = $all("tr[data-key]");
    if (!rows.length) return;
    var cur = -1;
    for (var i = 0; i < rows.length; i++) {
      if (rows[i].getAttribute("data-key") === rowState.current) { cur = i; break; }
    }
    if (k === "ArrowDown" || k === "ArrowUp") {
      ev.preventDefault();
      var next = cur < 0 ? 0 : k === "ArrowDown" ? Math.min(rows.length - 1, cur + 1) : Math.max(0, cur - 1);
      markRow(rows[next]);
      if (rows[next].scrollIntoView) rows[next].scrollIntoView({ block: "nearest" });
    } else if (k === "Enter" && cur >= 0) {
      var open = $("[data-open-type]", rows[cur]);
      if (open) { ev.preventDefault(); open.click(); }
    } else if ((k === "c" || k === "C") && cur >= 0 && rows[cur].hasAttribute("data-copyv")) {
      ev.preventDefault();
      copyText(rows[cur].getAttribute("data-copyv")).then(function (ok) {
        notice(ok ? "Copied. Paste it with Ctrl+V." : "Copy failed");
      });
    }
  });

  // ---- status bar ----------------------------------------------------------------------

  var statusNote = $(".status-note");
  if (statusNote) {
    var lastNote = statusNote.textContent;
    var updateLink = $(".status-update");
    setInterval(function () {
      fetch("/ui/status", { credentials: "same-origin", cache: "no-store" }).then(function (res) {
        if (!res.ok) return null;
        return res.json();
      }).then(function (s) {
        if (!s) return;
        if (updateLink) {
          updateLink.textContent = s.update || "";
          updateLink.hidden = !s.update;
        }
        var note = s.note == null ? "" : String(s.note);
        if (note !== lastNote) {
          lastNote = note;
          statusNote.textContent = note;
          statusNote.classList.toggle("info", note !== "");
        }
      }).catch(function () { /* ignored: the next poll tries again */ });
    }, 5000);
  }
})();

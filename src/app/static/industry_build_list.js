(function () {
  "use strict";
  var table = document.getElementById("ind-list");
  var panel = document.getElementById("ind-insp");
  if (!table || !panel) return;
  var body = table.tBodies[0];

  function field(name) { return document.querySelector("[data-f=\"" + name + "\"]"); }
  function checked(name) { var el = field(name); return !!(el && el.checked); }
  function text(name) { var el = field(name); return el ? String(el.value || "") : ""; }
  function number(name) { var v = parseFloat(text(name)); return isNaN(v) ? 0 : v; }

  function apply() {
    var can = checked("can"), own = checked("own");
    var daily = number("daily"), ore = number("ore"), kinds = number("kinds");
    var cat = text("cat"), q = text("q").toLowerCase();
    var rows = body ? body.rows : [];
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i], d = r.dataset;
      var owned = d.own === "1";
      var hide = (can && d.can !== "1") ||
        (own && !owned) ||
        (!owned && Number(d.daily) < daily) ||
        (cat !== "" && d.cat !== cat) ||
        (ore > 0 && Number(d.ore) < ore) ||
        (kinds > 0 && Number(d.kinds) > kinds) ||
        (q !== "" && r.textContent.toLowerCase().indexOf(q) < 0);
      r.style.display = hide ? "none" : "";
    }
  }

  document.addEventListener("input", function (ev) {
    if (ev.target && ev.target.hasAttribute && ev.target.hasAttribute("data-f")) apply();
  });
  document.addEventListener("change", function (ev) {
    if (ev.target && ev.target.hasAttribute && ev.target.hasAttribute("data-f")) apply();
  });

  table.addEventListener("click", function (ev) {
    var row = ev.target.closest ? ev.target.closest("tr[data-key]") : null;
    if (!row || !table.contains(row)) return;
    var key = row.getAttribute("data-key");
    var tpl = null;
    var all = document.querySelectorAll("template[data-insp]");
    for (var i = 0; i < all.length; i++) {
      if (all[i].getAttribute("data-insp") === key) { tpl = all[i]; break; }
    }
    if (!tpl) return;
    var marked = table.querySelectorAll("tr.current");
    for (var j = 0; j < marked.length; j++) marked[j].classList.remove("current");
    row.classList.add("current");
    panel.replaceChildren(tpl.content.cloneNode(true));
  });

  // The panel keeps to the top of the scrolling content column: it is never made taller than
  // the column, so all of it can be seen (and scrolled) beside any row of the list.
  var column = panel.closest(".content");
  function fit() {
    if (!column) return;
    var st = getComputedStyle(column);
    var inside = column.clientHeight - parseFloat(st.paddingTop) - parseFloat(st.paddingBottom);
    panel.style.setProperty("--insp-max", Math.max(inside, 200) + "px");
  }
  if (column && window.ResizeObserver) new ResizeObserver(fit).observe(column);
  fit();

  apply();
})();

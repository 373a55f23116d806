(function () {
  "use strict";
  // The Build list's filters (list_detail.js shows the detail of a clicked row).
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

  apply();
})();

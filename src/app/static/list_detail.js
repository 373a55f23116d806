(function () {
  "use strict";
  // The detail panel beside a list (the Build list, the LP store's offers): a click on a row
  // shows that row's detail, copied from the template whose data-insp is the row's data-key.
  // The panel keeps to the top of the scrolling content column and is never made taller than
  // the column, so all of it can be seen (and scrolled) beside or above any row of the list.
  function setUp(split) {
    var table = split.querySelector("table");
    var panel = split.querySelector(":scope > .inspector");
    if (!table || !panel) return;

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

    var column = panel.closest(".content");
    function fit() {
      if (!column) return;
      var st = getComputedStyle(column);
      var inside = column.clientHeight - parseFloat(st.paddingTop) - parseFloat(st.paddingBottom);
      panel.style.setProperty("--insp-max", Math.max(inside, 200) + "px");
    }
    if (column && window.ResizeObserver) new ResizeObserver(fit).observe(column);
    fit();
  }

  var splits = document.querySelectorAll(".pv-split.ind");
  for (var i = 0; i < splits.length; i++) {
    if (splits[i].hasAttribute("data-insp-ready")) continue;
    splits[i].setAttribute("data-insp-ready", "");
    setUp(splits[i]);
  }
})();

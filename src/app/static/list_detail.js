(function () {
  "use strict";
  // The detail panel beside a list (the Build list, the LP store's offers): a click on a row
  // shows that row's detail, copied from the template whose data-insp is the row's data-key.
  // The panel keeps to the top of the scrolling content column and is never made taller than
  // the column, so all of it can be seen (and scrolled) beside or above any row of the list;
  // when it scrolls, its edge falls between two lines.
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
      panel.scrollTop = 0;
      endOnALine();
    });

    var column = panel.closest(".content");
    function fit() {
      if (!column) return;
      var st = getComputedStyle(column);
      var inside = column.clientHeight - parseFloat(st.paddingTop) - parseFloat(st.paddingBottom);
      panel.style.setProperty("--insp-max", Math.max(inside, 200) + "px");
      endOnALine();
    }

    // A panel whose content is taller than its room scrolls; it then ends just above the first
    // line of text or control that its bottom edge would cut through, so every line it shows
    // is whole and the cut edge reads as the place to scroll on.
    function endOnALine() {
      panel.style.removeProperty("max-height");
      var room = panel.clientHeight;
      if (panel.scrollHeight <= room + 1) return;
      var origin = panel.getBoundingClientRect().top + panel.clientTop - panel.scrollTop;
      var pieces = [];
      var walker = document.createTreeWalker(panel, NodeFilter.SHOW_TEXT);
      for (var node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.data.trim()) continue;
        var range = document.createRange();
        range.selectNodeContents(node);
        var rects = range.getClientRects();
        for (var i = 0; i < rects.length; i++) if (rects[i].height > 0) pieces.push(rects[i]);
      }
      var controls = panel.querySelectorAll("input, select, textarea, button, img");
      for (var j = 0; j < controls.length; j++) {
        var r = controls[j].getBoundingClientRect();
        if (r.height > 0) pieces.push(r);
      }
      var cut = room;
      for (var moved = true; moved;) {
        moved = false;
        for (var k = 0; k < pieces.length; k++) {
          var top = pieces[k].top - origin, bottom = pieces[k].bottom - origin;
          if (top < cut - 1 && bottom > cut + 1) { cut = Math.floor(top); moved = true; }
        }
      }
      // A piece as tall as the room itself (a big picture) is cut wherever the panel ends.
      if (cut < room / 2) return;
      var borders = panel.offsetHeight - panel.clientHeight;
      panel.style.maxHeight = cut + borders + "px";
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

(() => {
  const table = document.querySelector('[data-lp-table]');
  if (!table) return;
  const HIDDEN_KEY = 'kestrin.lp.hidden';
  const PILOT_KEY = 'kestrin.lp.pilot';
  const boxes = [...document.querySelectorAll('[data-faction-box]')];
  const pilot = document.querySelector('[data-lp-pilot]');
  const control = (name) => document.querySelector(`[data-f="${name}"]`);
  const can = control('can');
  const daily = control('daily');
  const search = control('q');

  let hidden = [];
  try {
    const saved = JSON.parse(localStorage.getItem(HIDDEN_KEY));
    if (Array.isArray(saved)) hidden = saved;
  } catch (e) {}
  boxes.forEach((box) => { box.checked = !hidden.includes(box.value); });
  if (pilot) {
    let saved = null;
    try { saved = localStorage.getItem(PILOT_KEY); } catch (e) {}
    if (saved !== null && [...pilot.options].some((o) => o.value === saved)) pilot.value = saved;
  }

  const apply = () => {
    const off = boxes.filter((box) => !box.checked).map((box) => box.value);
    const who = pilot ? pilot.value : '';
    try {
      localStorage.setItem(HIDDEN_KEY, JSON.stringify(off));
      localStorage.setItem(PILOT_KEY, who);
    } catch (e) {}
    const afford = !!(can && can.checked);
    const least = daily ? (parseFloat(daily.value) || 0) : 0;
    const text = search ? search.value.toLowerCase() : '';
    let shown = 0;
    let rows = 0;
    let best = null;
    table.querySelectorAll('tbody tr').forEach((row) => {
      if (!row.hasAttribute('data-faction')) return;
      rows += 1;
      const d = row.dataset;
      let show = who
        ? ((afford ? d.afford : d.has) || '').includes(`|${who}|`)
        : (!afford || d.can === '1');
      if (show && parseFloat(d.daily) < least) show = false;
      if (show && off.includes(d.faction)) show = false;
      if (show && text && !row.textContent.toLowerCase().includes(text)) show = false;
      row.hidden = !show;
      if (show) {
        shown += 1;
        if (best === null && d.best !== undefined) best = d.best;
      }
    });
    document.querySelectorAll('[data-lp-count]').forEach((el) => { el.textContent = String(shown); });
    // A table without purchases keeps the text it was sent with.
    if (rows > 0) document.querySelectorAll('[data-lp-best]').forEach((el) => {
      el.textContent = best !== null ? best : 'Nothing to buy for this pilot and these factions.';
    });
  };

  document.querySelectorAll('[data-f]').forEach((el) => el.addEventListener('input', apply));
  boxes.forEach((box) => box.addEventListener('input', apply));
  if (pilot) pilot.addEventListener('input', apply);
  document.querySelectorAll('[data-factions]').forEach((button) => button.addEventListener('click', () => {
    const on = button.dataset.factions === 'all';
    boxes.forEach((box) => { box.checked = on; });
    apply();
  }));
  apply();
})();

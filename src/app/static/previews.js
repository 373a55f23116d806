(() => {
  const post = async (url, body) => {
    try {
      const r = await fetch(url, {method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: new URLSearchParams(body).toString()});
      if (!r.ok) return {ok: false, message: 'Error ' + r.status};
      return await r.json();
    } catch (e) { return {ok: false, message: "Couldn't reach the app."}; }
  };
  const say = (r) => { if (typeof notice === 'function') notice(r.message, r.ok); };
  const form = document.getElementById('pv-form');
  if (form) form.addEventListener('submit', async (e) => { e.preventDefault(); say(await post(form.action, new FormData(form))); });
  document.querySelectorAll('[data-pv-show]').forEach((box) => box.addEventListener('change', async () => {
    const label = box.parentElement;
    await post('/previews/show', {key: box.dataset.pvShow, show: box.checked ? '1' : '0'});
    label.lastChild.textContent = box.checked ? ' shown' : ' hidden';
  }));
  document.querySelectorAll('[data-pv-move]').forEach((btn) => btn.addEventListener('click', async () => {
    const row = btn.closest('tr');
    const rows = [...row.parentElement.querySelectorAll('tr[data-pv-name]')];
    const i = rows.indexOf(row);
    const j = i + Number(btn.dataset.pvMove);
    if (i < 0 || j < 0 || j >= rows.length) return;
    if (j < i) rows[j].before(row); else rows[j].after(row);
    const names = [...row.parentElement.querySelectorAll('tr[data-pv-name]')].map((r) => r.dataset.pvName).join('\n');
    const r = await post('/previews/order', {names});
    if (!r.ok) say(r);
  }));
  document.querySelectorAll('[data-pv-arrange]').forEach((btn) => btn.addEventListener('click', async () => {
    say(await post('/previews/arrange', {monitor: btn.dataset.pvArrange}));
  }));
  const reset = document.querySelector('[data-pv-reset]');
  if (reset) {
    let armed = null;
    reset.addEventListener('click', async () => {
      if (!armed) {
        reset.textContent = 'Click again to forget';
        armed = setTimeout(() => { armed = null; reset.textContent = 'Forget positions'; }, 4000);
        return;
      }
      clearTimeout(armed); armed = null; reset.textContent = 'Forget positions';
      say(await post('/previews/reset', {}));
    });
  }
})();

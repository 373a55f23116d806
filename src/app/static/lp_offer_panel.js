(() => {
  const table = document.getElementById('lp-list');
  const aside = document.getElementById('lp-insp');
  if (!table || !aside) return;
  table.addEventListener('click', (event) => {
    const row = event.target.closest('tr[data-key]');
    if (!row || !table.contains(row)) return;
    const template = [...document.querySelectorAll('template[data-insp]')].find((t) => t.dataset.insp === row.dataset.key);
    if (!template) return;
    table.querySelectorAll('tr.current').forEach((tr) => tr.classList.remove('current'));
    row.classList.add('current');
    aside.replaceChildren(template.content.cloneNode(true));
  });
})();

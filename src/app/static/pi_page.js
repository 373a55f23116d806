(() => {
  const KEY = 'kestrin.pi.open';
  const panels = () => [...document.querySelectorAll('details[data-pi]')];
  let stored = null;
  try { stored = localStorage.getItem(KEY); } catch (e) {}
  if (stored !== null) {
    let open = [];
    try {
      const parsed = JSON.parse(stored);
      if (Array.isArray(parsed)) open = parsed;
    } catch (e) {}
    panels().forEach((d) => { d.open = open.includes(d.dataset.pi); });
  }
  const remember = () => {
    const open = panels().filter((d) => d.open).map((d) => d.dataset.pi);
    try { localStorage.setItem(KEY, JSON.stringify(open)); } catch (e) {}
  };
  panels().forEach((d) => d.addEventListener('toggle', remember));
})();

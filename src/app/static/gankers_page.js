(() => {
  const live = document.getElementById('gw-live');
  const alerts = document.getElementById('gw-alerts');
  const updated = document.getElementById('gw-updated');
  const soundBox = document.getElementById('gw-sound');
  const SOUND_KEY = 'kestrin.gw.sound';

  const say = (message) => {
    if (typeof window.notice === 'function') window.notice(message);
  };

  const post = async (url, body) => {
    try {
      const init = { method: 'POST' };
      if (body !== undefined) {
        init.headers = { 'Content-Type': 'application/x-www-form-urlencoded' };
        init.body = body;
      }
      const res = await fetch(url, init);
      if (!res.ok) return { ok: false, message: 'Error ' + res.status };
      return await res.json();
    } catch (e) {
      return { ok: false, message: "Couldn't reach the app." };
    }
  };

  const latestOf = () => {
    const first = alerts ? alerts.querySelector('.gw-alert') : null;
    return (first && first.getAttribute('data-latest')) || '';
  };
  const openMark = latestOf();
  let lastSeen = openMark;

  const beep = () => {
    try {
      const Ctx = window.AudioContext || window.webkitAudioContext;
      const ctx = new Ctx();
      [[880, 0], [660, 0.22]].forEach(([freq, delay]) => {
        const osc = ctx.createOscillator();
        const gain = ctx.createGain();
        const start = ctx.currentTime + delay;
        osc.frequency.value = freq;
        gain.gain.setValueAtTime(0.25, start);
        gain.gain.exponentialRampToValueAtTime(0.001, start + 0.18);
        osc.connect(gain);
        gain.connect(ctx.destination);
        osc.start(start);
        osc.stop(start + 0.2);
      });
    } catch (e) {}
  };

  if (soundBox) {
    try { soundBox.checked = localStorage.getItem(SOUND_KEY) === '1'; } catch (e) {}
    soundBox.addEventListener('change', () => {
      try { localStorage.setItem(SOUND_KEY, soundBox.checked ? '1' : '0'); } catch (e) {}
      if (soundBox.checked) beep();
    });
  }

  const two = (n) => String(n).padStart(2, '0');
  const poll = async () => {
    try {
      const res = await fetch('/gankers/alerts');
      if (!res.ok || !alerts) return;
      alerts.innerHTML = await res.text();
      alerts.querySelectorAll('tr[data-last]').forEach((row) => {
        if (row.getAttribute('data-last') > openMark) row.classList.add('gw-fresh');
      });
      const latest = latestOf();
      if (latest !== '' && latest > lastSeen) {
        if (soundBox && soundBox.checked) beep();
        if (live) {
          live.classList.remove('gw-flash');
          void live.offsetWidth;
          live.classList.add('gw-flash');
        }
      }
      if (latest !== '') lastSeen = latest;
      if (updated) {
        const now = new Date();
        updated.textContent =
          'updated ' + two(now.getHours()) + ':' + two(now.getMinutes()) + ':' + two(now.getSeconds()) + ', every 10 s';
      }
    } catch (e) {}
  };
  setInterval(poll, 10000);

  const form = document.getElementById('gw-form');
  if (form) {
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const body = new URLSearchParams(new FormData(form)).toString();
      const reply = await post(form.getAttribute('action'), body);
      say(reply.message);
      if (reply.ok) setTimeout(() => location.reload(), 1200);
    });
  }

  document.querySelectorAll('[data-gw-apply]').forEach((button) => {
    button.addEventListener('click', async () => {
      button.disabled = true;
      button.textContent = 'Syncing\u2026';
      const reply = await post('/gankers/apply');
      say(reply.message);
      setTimeout(() => location.reload(), 1500);
    });
  });

  document.querySelectorAll('[data-gw-never]').forEach((button) => {
    button.addEventListener('click', async () => {
      const body = new URLSearchParams({ id: button.getAttribute('data-gw-never'), on: '1' }).toString();
      const reply = await post('/gankers/never', body);
      say(reply.message);
      if (reply.ok) {
        const row = button.closest('tr');
        if (row) row.remove();
      }
    });
  });

  document.querySelectorAll('[data-gw-allow]').forEach((button) => {
    button.addEventListener('click', async () => {
      const body = new URLSearchParams({ id: button.getAttribute('data-gw-allow'), on: '0' }).toString();
      const reply = await post('/gankers/never', body);
      say(reply.message);
      if (reply.ok) setTimeout(() => location.reload(), 800);
    });
  });
})();

// The remote page: the board's five categories, the 40 buttons of the one shown, what
// plays (a mark, its progress and time left on each button), stop, the volume and the
// loop and overlap switches, kept in step with the board through its WebSocket.
//
// Pairing: the board's QR code opens this page as /#t=<token>. The token is kept in
// localStorage and taken out of the address bar at once, so it never travels in a
// request line, a log or a Referer; WebSocket and HTTP requests carry it from there.
'use strict';

(() => {
  const kTokenKey = 'cueboardToken';
  const kButtons = 40;
  const $ = (id) => document.getElementById(id);

  const state = {
    category: 0,
    sounds: new Map(), // button -> {title, fileMissing}
    playing: new Map(), // "category:button" -> {category, button, title, duration, position, at}
    loop: false,
    overlap: false,
    unpaired: false,
  };
  let socket = null;
  let nextId = 1;
  const pending = new Map(); // id -> what the reply is for
  let retries = 0;
  let retryTimer = 0;
  let ticker = 0;
  let resync = 0;
  let draggingVolume = false;
  let volumeTimer = 0;

  // --- The token -------------------------------------------------------------------
  let memoryToken = '';
  function storedToken() {
    try {
      return localStorage.getItem(kTokenKey) || '';
    } catch (e) {
      return memoryToken;
    }
  }
  function storeToken(token) {
    memoryToken = token;
    try {
      localStorage.setItem(kTokenKey, token);
    } catch (e) {
      // Private mode without storage: the token lasts as long as the page.
    }
  }
  function takeTokenFromAddress() {
    const match = /^#t=([0-9A-Za-z._~-]+)$/.exec(location.hash);
    if (match) storeToken(match[1]);
    if (location.hash) history.replaceState(null, '', location.pathname + location.search);
  }

  // --- The grid --------------------------------------------------------------------
  const buttons = [];
  function buildGrid() {
    const grid = $('grid');
    for (let n = 1; n <= kButtons; ++n) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'sound';
      button.dataset.button = String(n);
      button.disabled = true;
      const number = document.createElement('span');
      number.className = 'number';
      number.textContent = String(n);
      const title = document.createElement('span');
      title.className = 'title';
      const left = document.createElement('span');
      left.className = 'left';
      const progress = document.createElement('span');
      progress.className = 'progress';
      button.append(number, title, left, progress);
      grid.append(button);
      buttons.push({ button, title, left, progress });
    }
    // A click: with touch-action: manipulation there is no wait for a double tap.
    grid.addEventListener('click', (e) => {
      const target = e.target.closest('.sound');
      if (!target || target.disabled) return;
      const request = { op: 'play', button: Number(target.dataset.button) };
      if (state.category) request.category = state.category;
      send(request);
    });
  }

  function showSounds(list) {
    state.sounds.clear();
    for (const sound of list || []) {
      state.sounds.set(sound.button, { title: sound.title || '', fileMissing: !!sound.fileMissing });
    }
    buttons.forEach(({ button, title }, i) => {
      const sound = state.sounds.get(i + 1);
      title.textContent = sound ? sound.title : '';
      button.title = sound ? sound.title : '';
      button.disabled = !sound;
      button.classList.toggle('missing', !!(sound && sound.fileMissing));
    });
    showPlaying();
  }

  function showCategory(category) {
    state.category = category;
    for (const tab of document.querySelectorAll('.category')) {
      tab.classList.toggle('current', Number(tab.dataset.category) === category);
    }
  }

  // --- What plays ------------------------------------------------------------------
  const key = (category, button) => category + ':' + button;

  function startPlaying(sound) {
    state.playing.set(key(sound.category, sound.button), {
      category: sound.category,
      button: sound.button,
      title: sound.title || '',
      duration: Number(sound.duration) || 0,
      position: Number(sound.position) || 0,
      at: performance.now(),
    });
  }

  function setPlaying(list) {
    state.playing.clear();
    for (const sound of list || []) startPlaying(sound);
    showPlaying();
  }

  function elapsed(sound, now) {
    let seconds = sound.position + (now - sound.at) / 1000;
    if (sound.duration > 0) {
      seconds = state.loop ? seconds % sound.duration : Math.min(seconds, sound.duration);
    }
    return seconds;
  }

  function timeText(seconds) {
    if (seconds >= 60) {
      const whole = Math.ceil(seconds);
      return Math.floor(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
    }
    return seconds.toFixed(1) + 's';
  }

  function showPlaying() {
    const now = performance.now();
    buttons.forEach(({ button, left, progress }, i) => {
      const sound = state.playing.get(key(state.category, i + 1));
      button.classList.toggle('playing', !!sound);
      if (sound && sound.duration > 0) {
        const done = elapsed(sound, now);
        progress.style.width = ((100 * done) / sound.duration).toFixed(1) + '%';
        left.textContent = timeText(Math.max(0, sound.duration - done));
      } else {
        progress.style.width = '0';
        left.textContent = '';
      }
    });
    $('stop').disabled = state.playing.size === 0 || state.unpaired;
    // The marks move while something plays, and the board is asked now and then where
    // its sounds are, so that the times shown never drift far.
    if (state.playing.size > 0 && !ticker) {
      ticker = setInterval(showPlaying, 100);
      resync = setInterval(() => send({ op: 'status' }), 5000);
    } else if (state.playing.size === 0 && ticker) {
      clearInterval(ticker);
      clearInterval(resync);
      ticker = 0;
      resync = 0;
    }
  }

  // --- Volume and switches ---------------------------------------------------------
  function showVolume(volume) {
    $('volumeValue').textContent = String(volume);
    if (!draggingVolume) $('volume').value = String(volume);
  }
  function showSwitches() {
    $('loop').checked = state.loop;
    $('overlap').checked = state.overlap;
  }

  function showStatus(status) {
    if (typeof status.category === 'number') showCategory(status.category);
    if (typeof status.volume === 'number') showVolume(status.volume);
    if (typeof status.loop === 'boolean') state.loop = status.loop;
    if (typeof status.overlap === 'boolean') state.overlap = status.overlap;
    showSwitches();
    if (Array.isArray(status.playingSounds)) {
      setPlaying(status.playingSounds);
    } else {
      setPlaying(status.playing ? [status.playing] : []);
    }
  }

  // --- Connection ------------------------------------------------------------------
  function say(text) {
    const line = $('connection');
    line.textContent = text;
    line.hidden = !text;
  }

  function showPairing() {
    state.unpaired = true;
    document.body.classList.add('unpaired');
    $('pairing').hidden = false;
    for (const id of ['bar', 'grid', 'controls']) $(id).hidden = true;
    say('');
    state.playing.clear();
    showPlaying();
  }

  function send(request) {
    if (!socket || socket.readyState !== WebSocket.OPEN) return false;
    const id = nextId++;
    pending.set(id, request.op);
    socket.send(JSON.stringify(Object.assign({ id }, request)));
    return true;
  }

  function receive(message) {
    if (message.event) {
      onEvent(message);
      return;
    }
    if (message.id === undefined) {
      // A refusal before the socket closes: a token the board no longer takes.
      if (message.ok === false && message.error && message.error.code === 'unauthorized') {
        showPairing();
      }
      return;
    }
    const op = pending.get(message.id);
    pending.delete(message.id);
    if (message.ok === false) {
      say((message.error && message.error.message) || '操作没有完成');
      return;
    }
    if (op === 'status') showStatus(message);
    if (op === 'sounds' && message.category === state.category) showSounds(message.sounds);
  }

  function onEvent(message) {
    switch (message.event) {
      case 'state':
        showStatus(message);
        showSounds(message.sounds);
        break;
      case 'playbackStarted':
        startPlaying(message);
        showPlaying();
        break;
      case 'playbackStopped':
        if (typeof message.button === 'number' && message.button > 0) {
          state.playing.delete(key(message.category, message.button));
        } else {
          state.playing.clear();
        }
        showPlaying();
        break;
      case 'categoryChanged':
        showCategory(message.category);
        send({ op: 'sounds' });
        showPlaying();
        break;
      case 'libraryChanged':
        send({ op: 'sounds' });
        break;
      case 'volumeChanged':
        showVolume(message.volume);
        break;
      case 'loopChanged':
        state.loop = !!message.on;
        showSwitches();
        break;
      case 'overlapChanged':
        state.overlap = !!message.on;
        showSwitches();
        break;
      default:
        break;
    }
  }

  function connect() {
    clearTimeout(retryTimer);
    const token = storedToken();
    if (!token) {
      showPairing();
      return;
    }
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    const ws = new WebSocket(scheme + location.host + '/ws?token=' + encodeURIComponent(token));
    socket = ws;
    ws.onopen = () => {
      retries = 0;
      say('');
    };
    ws.onmessage = (e) => {
      let message;
      try {
        message = JSON.parse(e.data);
      } catch (error) {
        return;
      }
      receive(message);
    };
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      pending.clear();
      if (!state.unpaired) checkTokenThenReconnect(token);
    };
  }

  // The socket closed: the board went (it is restarting, or the network is away) or no
  // longer takes this token. Only HTTP tells the two apart.
  async function checkTokenThenReconnect(token) {
    let status = 0;
    try {
      const reply = await fetch('/api/v1/status', {
        headers: { Authorization: 'Bearer ' + token },
        cache: 'no-store',
      });
      status = reply.status;
    } catch (e) {
      status = 0;
    }
    if (status === 401) {
      showPairing();
      return;
    }
    say('与 Cueboard 的连接断开了，正在重新连接…');
    state.playing.clear();
    showPlaying();
    const wait = Math.min(5000, 250 * 2 ** retries++);
    retryTimer = setTimeout(connect, wait);
  }

  function wireControls() {
    for (const tab of document.querySelectorAll('.category')) {
      tab.addEventListener('click', () => send({ op: 'category', category: Number(tab.dataset.category) }));
    }
    $('stop').addEventListener('click', () => send({ op: 'stop' }));
    const volume = $('volume');
    volume.addEventListener('pointerdown', () => {
      draggingVolume = true;
    });
    const release = () => {
      draggingVolume = false;
    };
    volume.addEventListener('pointerup', release);
    volume.addEventListener('pointercancel', release);
    // At most one volume request every 50 ms while the slider moves, and the last one.
    volume.addEventListener('input', () => {
      $('volumeValue').textContent = volume.value;
      if (volumeTimer) return;
      volumeTimer = setTimeout(() => {
        volumeTimer = 0;
        send({ op: 'volume', volume: Number(volume.value) });
      }, 50);
    });
    volume.addEventListener('change', () => {
      release();
      send({ op: 'volume', volume: Number(volume.value) });
    });
    $('loop').addEventListener('change', (e) => send({ op: 'loop', on: e.target.checked }));
    $('overlap').addEventListener('change', (e) => send({ op: 'overlap', on: e.target.checked }));
    // Another page may pair this browser anew (a new QR code): follow its token.
    window.addEventListener('storage', (e) => {
      if (e.key !== kTokenKey || !e.newValue) return;
      if (state.unpaired) location.reload();
    });
  }

  takeTokenFromAddress();
  buildGrid();
  wireControls();
  connect();
})();

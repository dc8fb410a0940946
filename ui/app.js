// The launcher's page: start-up, routing, notices, the home view and play
// panel, sign-in, e-mail, Settings and the article reader.
//
// Everything the page shows that comes from the back end or the network is
// set as plain text (textContent, attributes, CSS url() strings); the only
// markup the script builds is its own fixed icon drawings.
'use strict';

// ---------------------------------------------------------------------------
// The shell's page API

const SHELL = window.corvantis;

// Calls a back-end command; the promise rejects with the error text.
function invoke(cmd, args) {
  let reply;
  try {
    reply = Promise.resolve(SHELL.invoke(cmd, args || {}));
  } catch (e) {
    reply = Promise.reject(e);
  }
  return reply.catch((e) => {
    throw errText(e);
  });
}

function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// Subscribes to a back-end event; the handler gets the event's JSON value.
function listen(name, handler) {
  SHELL.listen(name, (event) => {
    let value = event && typeof event === 'object' && 'payload' in event ? event.payload : event;
    if (typeof value === 'string') {
      try {
        value = JSON.parse(value);
      } catch (e) {
        // a plain text payload stays as it is
      }
    }
    handler(value);
  });
}

function minimiseWindow() {
  Promise.resolve()
    .then(() => SHELL.window.minimize())
    .catch(() => {});
}

function closeWindow() {
  Promise.resolve()
    .then(() => SHELL.window.close())
    .catch(() => {});
}

// ---------------------------------------------------------------------------
// Page-wide state

let boot = null; // last BootInfo
let status = null; // last routed status object
let latest = null; // last latest-build report of the picked channel
let latestErr = ''; // error word of the last failed channel check
let checked = false; // the newest channel check has answered
let checking = Promise.resolve(); // the newest channel check
let news = []; // news cards: the cached list, then the fresh one
let newsReady = Promise.resolve(); // the first fresh news load
let busy = false; // an install, a form submission or a game start runs
let pct = 0; // last download percentage of the running or last install
let speed = { at: 0, got: 0, rate: 0 }; // download-rate sampler
let emailFrom = 'prompt'; // where the e-mail view was opened from
let articleBack = null; // what Close in the article view runs
let articleShown = 0; // the newest opened article, so a late answer fills only its own body
let playingTimer = 0; // the one timer: "Playing" back to "Play"

// ---------------------------------------------------------------------------
// Fixed tables

const ART = {
  signin: 'art/v0.webp',
  email: 'art/v0.webp',
  home: 'art/v4.webp',
  settings: 'art/v4.webp',
  install: 'art/v7.webp',
  notice: 'art/v0.webp',
  lock: 'art/v9.webp',
};

const CHANNELS = new Map([
  ['latest', 'Latest'],
  ['experimental', 'Experimental'],
]);

const ERRORS = new Map([
  ['wrong', "That email or name and password don't match."],
  ['email', "That doesn't look like an email address."],
  ['emailtaken', 'Another account already uses that email.'],
  ['tag', 'More than one player has that name. Add your tag, like Name#1234.'],
  ['banned', "This account can't play right now. Write to us if you think that's wrong."],
  ['rate', 'Too many tries. Wait a few minutes and try again.'],
  ['offline', "We can't reach the Corvantis servers. Check your connection."],
  ['unavailable', "The servers answered, but the launcher service isn't available right now. Try again in a bit."],
  ['error', 'Something went wrong. Try again in a bit.'],
]);

// Stroke icons of the notice marks, on a 24-unit view box.
const ICON = {
  lock: [
    ['rect', { x: 5, y: 11, width: 14, height: 9, rx: 1 }],
    ['path', { d: 'M8 11V8a4 4 0 0 1 8 0v3' }],
  ],
  folder: [['path', { d: 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z' }]],
  warn: [['path', { d: 'M12 4 2.5 20h19z' }], ['path', { d: 'M12 10v4M12 17v.5' }]],
  down: [['path', { d: 'M12 4v11M7 11l5 5 5-5M5 20h14' }]],
};

// Filled marks of the link chips by the link's icon name.
const MARK = new Map([
  [
    'discord',
    [
      [
        'path',
        {
          'fill-rule': 'evenodd',
          d:
            'M5 3.5h14a3 3 0 0 1 3 3v8.5a3 3 0 0 1-3 3h-6.5L7 21.5v-3.5H5a3 3 0 0 1-3-3V6.5a3 3 0 0 1 3-3z' +
            'M8.8 9.2a1.6 1.6 0 1 0 0 3.2 1.6 1.6 0 0 0 0-3.2zm6.4 0a1.6 1.6 0 1 0 0 3.2 1.6 1.6 0 0 0 0-3.2z',
        },
      ],
    ],
  ],
]);

const NOBUILD = "No build available yet. We'll let you know when the next one is ready.";

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

const VIEWS = ['home', 'signin', 'emailask', 'settings', 'notice', 'article'];

// ---------------------------------------------------------------------------
// Small helpers

function $(id) {
  return document.getElementById(id);
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function str(v) {
  return typeof v === 'string' ? v : '';
}

function num(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

function hideEl(id, hidden) {
  $(id).classList.toggle('hide', hidden);
}

function showing(id) {
  return !$(id).classList.contains('hide');
}

function message(word) {
  return ERRORS.get(word) || ERRORS.get('error');
}

function channelName(c) {
  return CHANNELS.get(c) || CHANNELS.get('latest');
}

// The account name up to its first "#".
function shortName(name) {
  const n = str(name);
  const i = n.indexOf('#');
  return i < 0 ? n : n.slice(0, i);
}

// A CSS url() value for a picture address; the address is quoted so that it
// is always one string token.
function cssUrl(src) {
  return 'url("' + str(src).replace(/[\\"]/g, '\\$&').replace(/[\r\n\f]/g, '') + '")';
}

function setPicture(elem, src) {
  if (src) elem.style.setProperty('background-image', cssUrl(src));
  else elem.style.removeProperty('background-image');
}

// One of our fixed drawings as an SVG element.
function drawing(cls, shapes) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', cls);
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  for (const [tag, attrs] of shapes) {
    const shape = document.createElementNS(ns, tag);
    for (const [k, v] of Object.entries(attrs)) shape.setAttribute(k, String(v));
    svg.append(shape);
  }
  return svg;
}

// ---------------------------------------------------------------------------
// Formats

// A byte count for the player, in decimal units.
function size(n) {
  const bytes = typeof n === 'number' && n > 0 ? n : 0;
  if (bytes >= 1e9) return (Math.floor((bytes + 5e7) / 1e8) / 10).toFixed(1) + ' GB';
  return Math.max(1, Math.floor((bytes + 5e5) / 1e6)) + ' MB';
}

// A news date "2025-03-07" as "7 Mar"; anything else gives "".
function day(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(str(iso));
  if (!m) return '';
  const month = Number(m[2]);
  if (month < 1 || month > 12) return '';
  return Number(m[3]) + ' ' + MONTHS[month - 1];
}

// Takes one download-rate sample at time `now` (ms) with `got` bytes and
// smooths it into the sampler's rate.
function sampleRate(s, got, now) {
  const seconds = (now - s.at) / 1000;
  const r = (got - s.got) / seconds;
  s.rate = s.rate === 0 ? r : 0.7 * s.rate + 0.3 * r;
  s.at = now;
  s.got = got;
  return s;
}

// Whole minutes left for `left` bytes at `rate` bytes per second, at least 1.
function minutesLeft(left, rate) {
  return Math.max(1, Math.floor(left / rate / 60 + 0.5));
}

// ---------------------------------------------------------------------------
// Views, pictures and the top bar

function show(id) {
  for (const v of VIEWS) hideEl(v, v !== id);
  hideEl('dim', id === 'home');
  $('gear').classList.toggle('on', id === 'settings');
}

function art(which) {
  setPicture($('bg'), ART[which]);
}

function topBar() {
  const signedIn = !!(boot && boot.signedIn);
  hideEl('who', !signedIn);
  hideEl('gear', !signedIn);
  $('whoname').textContent = shortName(boot && boot.name);
}

// ---------------------------------------------------------------------------
// Notices

// buttons: [label, kind ("gold", "quiet" or "" for plain), action]
function notice(icon, red, title, text, buttons, tip) {
  art(icon === 'lock' ? 'lock' : 'notice');
  const mark = $('nmark');
  mark.className = red ? 'mk r' : 'mk';
  mark.replaceChildren(drawing('ic', ICON[icon] || []));
  $('ntitle').textContent = title;
  const body = $('ntext');
  body.textContent = text;
  if (tip) body.title = tip;
  else body.removeAttribute('title');
  const row = $('nbuttons');
  row.replaceChildren();
  for (const [label, kind, action] of buttons) {
    const b = el('button', kind ? 'btn ' + kind : 'btn', label);
    b.type = 'button';
    b.addEventListener('click', () => run(action));
    row.append(b);
  }
  show('notice');
}

// Runs an action started by the player; a failure of a call that has no
// handling of its own ends in the service notice.
function run(action) {
  Promise.resolve()
    .then(action)
    .catch((e) => showApiError(errText(e)));
}

function showApiError(word) {
  let title = 'Something went wrong.';
  if (word === 'offline') title = "We can't reach the Corvantis servers.";
  else if (word === 'unavailable') title = "The launcher service isn't available.";
  notice('warn', true, title, message(word), [
    ['Try again', 'gold', start],
    ['Copy the log', '', copyLog],
  ]);
}

function showNotAllowed() {
  const name = shortName((status && status.name) || (boot && boot.name));
  notice('lock', true, "This account isn't in this playtest.", (name || 'This account') + " isn't on the invite list.", [
    ['Log out', 'quiet', logout],
  ]);
}

function showNoStart() {
  notice(
    'warn',
    true,
    "The game didn't start.",
    'Check files in Settings, then try again. If it keeps happening send us the log.',
    [
      ['Try again', 'gold', start],
      ['Copy the log', '', copyLog],
      ['Settings', 'quiet', openSettings],
    ]
  );
}

const PLACES = new Map([
  ['downloads', 'in Downloads'],
  ['games', 'in Games'],
  ['previous', 'in your install folder'],
  ['desktop', 'on the desktop'],
]);

// A path with the user's home folder written as "~".
function shortPath(path) {
  return str(path).replace(/^\/home\/[^/]+(?=\/|$)/, '~');
}

function showFound(f) {
  const path = str(f.path);
  const build = num(f.build);
  const where = PLACES.get(f.place) || 'in a folder';
  const title = build > 0 ? 'Found Corvantis build ' + build + ' ' + where + '.' : 'Found a copy of Corvantis ' + where + '.';
  let text = 'It is at ' + shortPath(path) + '.';
  if (latest && build < num(latest.build)) {
    text +=
      ' We can update it to build ' +
      latest.build +
      ' (' +
      size(latest.size) +
      ') instead of downloading everything again.';
  } else {
    text += ' We can keep it up to date from here.';
  }
  notice(
    'folder',
    false,
    title,
    text,
    [
      [
        'Update this copy',
        'gold',
        async () => {
          let inst;
          try {
            inst = await invoke('adopt', { path });
          } catch (e) {
            return; // no longer a game folder: the notice stays
          }
          boot.install = inst;
          await home(true);
        },
      ],
      [
        'Choose a folder',
        '',
        async () => {
          if (await pickFolder()) await home();
        },
      ],
      [
        'Fresh install',
        'quiet',
        async () => {
          await invoke('decline', { path }).catch(() => {});
          await home();
        },
      ],
    ],
    path
  );
}

function showRequired() {
  if (!latest) return home(); // the report is gone (a newer check failed): back to the panel
  const buttons = [['Update to build ' + latest.build, 'gold', install]];
  if (news.length) {
    const newest = news[0];
    buttons.push(['Release notes', 'quiet', () => openArticle(newest, showRequired)]);
  }
  notice(
    'down',
    false,
    'This build is out of date.',
    'Build ' + latest.build + ' is needed to play. The download is ' + size(latest.size) + '.',
    buttons
  );
}

function showInstallError(err) {
  const word = typeof err === 'string' ? err : '';
  if (word === 'nobuild') {
    latest = null;
    latestErr = 'nobuild';
    checked = true;
    paintHome();
    return;
  }
  const startsWith = (...prefixes) => prefixes.some((p) => word.startsWith(p));
  let title = pct > 0 && pct < 100 ? 'The update stopped at ' + pct + '%.' : "The download didn't finish.";
  let text;
  if (startsWith('net', 'http', 'offline')) {
    text = "We couldn't reach the download server. Your files are fine. Check your connection and try again.";
  } else if (startsWith('size', 'sha256', 'manifest', 'layout', 'unzip', 'zip entry', 'platform')) {
    title = "The download didn't check out.";
    text = "The download didn't match what we published, so we threw it away. Your files are fine. Try again in a bit.";
  } else if (startsWith('folder not empty')) {
    title = 'That folder has other files in it.';
    text = 'Pick an empty folder for the game in Settings.';
  } else if (startsWith('write', 'move')) {
    title = "We couldn't write to the install folder.";
    text = 'Pick another folder in Settings, or check that this one is yours to write to.';
  } else {
    text = 'Something went wrong. Your files are fine. Try again, and if it keeps happening send us the log.';
  }
  let buttons = [
    ['Try again', 'gold', install],
    ['Copy the log', '', copyLog],
    ['Settings', 'quiet', openSettings],
  ];
  if (word === 'manifest' && pct === 0) {
    title = "We couldn't check for updates.";
    text =
      "The update info we got didn't match what we signed, so we ignored it. Your files are fine. Try again in a bit.";
    buttons[0] = ['Try again', 'gold', start];
    if (boot && boot.channel === 'experimental') {
      buttons = [buttons[0], ['Use Latest', '', () => pickChannel('latest')], buttons[1]];
    }
  }
  notice('warn', true, title, text, buttons);
}

function copyLog() {
  return invoke('log_text')
    .then((text) => writeClipboard(str(text)))
    .catch(() => {});
}

function writeClipboard(text) {
  if (navigator.clipboard && navigator.clipboard.writeText) return navigator.clipboard.writeText(text);
  // Without the async clipboard API: a copy command fed from its own event.
  const feed = (e) => {
    e.clipboardData.setData('text/plain', text);
    e.preventDefault();
  };
  document.addEventListener('copy', feed);
  try {
    document.execCommand('copy');
  } finally {
    document.removeEventListener('copy', feed);
  }
  return undefined;
}

// ---------------------------------------------------------------------------
// Start-up and routing

function loadLinks() {
  return invoke('links')
    .catch(() => [])
    .then((list) => {
      const box = $('links');
      box.replaceChildren();
      for (const link of Array.isArray(list) ? list : []) {
        if (!link || typeof link !== 'object') continue;
        const label = str(link.label);
        const id = str(link.id);
        const chip = el('button', 'glass chip link-chip');
        chip.type = 'button';
        chip.title = label;
        const mark = MARK.get(str(link.icon));
        if (mark) chip.append(drawing('mark', mark));
        chip.append(label);
        chip.addEventListener('click', () => {
          invoke('open_link', { id }).catch(() => {});
        });
        box.append(chip);
      }
    });
}

function loadNews() {
  return invoke('news')
    .then(
      (list) => {
        news = Array.isArray(list) ? list : [];
      },
      () => {
        news = [];
      }
    )
    .then(() => {
      if (showing('home') && !busy) heroAndCards();
    });
}

async function first() {
  const [b, cached] = await Promise.all([invoke('boot'), invoke('news_cached').catch(() => [])]);
  boot = b;
  news = Array.isArray(cached) ? cached : [];
  topBar();
  newsReady = loadNews();
  let reuse = false;
  if (boot.signedIn && boot.install && boot.install.present) {
    checkLatest(false);
    reuse = true;
    paintHome();
  }
  await refreshAndRoute(reuse);
}

async function start() {
  boot = await invoke('boot');
  topBar();
  await refreshAndRoute(false);
}

// Asks the sign-in status and routes from it; a failed call shows its notice.
async function refreshAndRoute(reuse) {
  let s;
  try {
    s = await invoke('refresh');
  } catch (word) {
    showApiError(word);
    return;
  }
  await after(s, reuse);
}

async function after(s, reuse) {
  boot = await invoke('boot');
  status = s && typeof s === 'object' ? s : { state: '' };
  topBar();
  if (status.state === 'signin') showSignin();
  else if (status.state === 'notallowed') showNotAllowed();
  else if (boot.askEmail) showEmailAsk('prompt');
  else await home(false, reuse);
}

// ---------------------------------------------------------------------------
// Home view and play panel

function paintHome() {
  art('home');
  heroAndCards();
  playBlock();
  show('home');
}

function heroAndCards() {
  const newest = news[0];
  if (newest && typeof newest === 'object') {
    const parts = [];
    if (num(newest.build) > 0) parts.push('Build ' + newest.build);
    const date = day(newest.date);
    if (date) parts.push(date);
    $('herocap').textContent = parts.join(' · ');
    $('herotitle').textContent = str(newest.title);
    $('herotext').textContent = str(newest.summary);
    hideEl('heroread', false);
    if (str(newest.hero) && !busy) setPicture($('bg'), newest.hero);
  } else {
    $('herocap').textContent = '';
    $('herotitle').textContent = '';
    $('herotext').textContent = '';
    hideEl('heroread', true);
  }

  const box = $('cards');
  box.replaceChildren();
  for (const n of news.slice(0, 3)) {
    if (!n || typeof n !== 'object') continue;
    const card = el('button', 'news');
    card.type = 'button';
    setPicture(card, str(n.thumb) || str(n.hero));
    const t = el('span', 't');
    t.append(el('span', 'cap', day(n.date)), el('b', '', str(n.title)));
    card.append(t);
    card.addEventListener('click', () => openArticle(n, () => home()));
    box.append(card);
  }
}

function paintChan() {
  for (const b of $('chan').children) b.classList.toggle('on', !!boot && b.dataset.c === boot.channel);
  $('chan').classList.toggle('lock', busy);
}

function playBlock() {
  const inst = (boot && boot.install) || {};
  const installed = !!inst.present;
  const have = inst.build;
  const channel = boot && boot.channel;
  const name = channelName(channel);
  let line;
  let label = 'Play';
  let enabled = true;
  let hidden = false;
  let dot = false;

  if (!checked) {
    if (installed) line = 'Build ' + have + ' · checking for updates';
    else [line, label, enabled] = ['Checking for updates', 'Install', false];
  } else if (!latest) {
    if (latestErr === 'nobuild' && !installed) [line, hidden] = [NOBUILD, true];
    else if (latestErr === 'nobuild' && channel === 'experimental') line = 'No ' + name + ' build is out yet.';
    else if (installed) line = 'Build ' + have;
    else if (latestErr === 'offline') [line, label, enabled] = ["Can't reach the download server.", 'Install', false];
    else [line, label, enabled] = ['The game is not installed yet', 'Install', false];
  } else if (!installed) {
    [line, label] = ['Build ' + latest.build + ' · ' + size(latest.size) + ' to download', 'Install'];
  } else if (latest.switch) {
    [line, label] = ['Build ' + latest.build + ' on ' + name + ' · ' + size(latest.size), 'Switch to ' + name];
  } else if (latest.update) {
    [line, label] = ['Build ' + latest.build + ' available · ' + size(latest.size), 'Update'];
  } else {
    [line, dot] = ['Build ' + have + ' · up to date', true];
  }

  hideEl('progress', true);
  const button = $('play');
  button.textContent = label;
  button.disabled = !enabled;
  hideEl('play', hidden);
  const note = $('playnote');
  note.replaceChildren();
  if (dot) note.append(el('span', 'dot'));
  note.append(line);
  $('chaninfo').textContent = installed ? 'Installed: build ' + have + ' · ' + channelName(boot.installedChannel) : '';
  paintChan();
}

function checkLatest(soft) {
  if (!soft) checked = false;
  const check = invoke('latest')
    .then(
      (report) => {
        if (checking !== check) return;
        latest = report && typeof report === 'object' ? report : null;
        latestErr = '';
      },
      (word) => {
        if (checking !== check) return;
        latest = null;
        latestErr = word;
      }
    )
    .then(() => {
      if (checking !== check) return;
      checked = true;
      if (!busy && showing('home')) playBlock();
    });
  checking = check;
  return check;
}

// Waits until the newest channel check has answered (a check started while
// waiting is waited for too).
async function settled() {
  for (;;) {
    const c = checking;
    await c;
    if (checked || c === checking) return;
  }
}

// The road to the home view. The later steps run only while the home view
// still shows and nothing else has taken over the panel.
async function home(updateNow = false, reuse = false, soft = false) {
  boot = await invoke('boot');
  topBar();
  const check = reuse ? checking : checkLatest(soft);
  if (!(boot.install && boot.install.present) && !updateNow) {
    const found = await invoke('found').catch(() => []);
    if (Array.isArray(found) && found.length) {
      await check;
      showFound(found[0]);
      return;
    }
  }
  paintHome();
  await check;
  if (busy || !showing('home')) return;
  if (latestErr === 'manifest') {
    pct = 0;
    showInstallError('manifest');
    return;
  }
  if (updateNow && latest && num(boot.install.build) < num(latest.build)) {
    install();
    return;
  }
  if (latest && latest.required) {
    await newsReady;
    if (busy || !showing('home')) return;
    showRequired();
    return;
  }
  paintHome();
}

function pickChannel(c) {
  if (busy || !boot || c === boot.channel) return;
  latest = null;
  latestErr = '';
  checked = false;
  invoke('set_channel', { channel: c })
    .catch(() => {})
    .then(() => home())
    .catch((e) => showApiError(errText(e)));
}

async function install() {
  if (busy) return;
  busy = true;
  pct = 0;
  speed = { at: performance.now(), got: 0, rate: 0 };
  art('install');
  heroAndCards();
  show('home');

  const present = !!(boot && boot.install && boot.install.present);
  const verb = !present ? 'Install' : latest && latest.switch ? 'Switch' : 'Updat';
  const button = $('play');
  button.textContent = verb + 'ing';
  button.disabled = true;
  hideEl('play', false);
  let line = 'Getting the game';
  if (latest) {
    if (verb === 'Install') line = 'Installing build ' + latest.build;
    else if (verb === 'Switch') line = 'Switching to build ' + latest.build;
    else line = 'Updating to build ' + latest.build;
  }
  $('playnote').replaceChildren(line);
  paintChan();
  hideEl('progress', false);
  $('barfill').style.setProperty('width', '0%');
  $('progleft').textContent = '';
  $('progright').textContent = '';

  let inst;
  try {
    inst = await invoke('install_game');
  } catch (word) {
    busy = false;
    paintChan();
    showInstallError(word);
    return;
  }
  if (boot) boot.install = inst;
  busy = false;
  paintChan();
  await home();
}

function progress(p) {
  if (!p || typeof p !== 'object') return;
  const got = num(p.got);
  const total = num(p.total);
  if (p.phase === 'download') {
    pct = Math.min(100, Math.max(0, Math.floor((got * 100) / (total || 1))));
    $('barfill').style.setProperty('width', pct + '%');
    const now = performance.now();
    if (now - speed.at > 1000) sampleRate(speed, got, now);
    $('progleft').textContent = size(got) + ' of ' + size(total);
    $('progright').textContent =
      speed.rate > 0
        ? size(speed.rate) + '/s · about ' + minutesLeft(total - got, speed.rate) + ' min left'
        : '';
  } else if (p.phase === 'unpack') {
    $('barfill').style.setProperty('width', '100%');
    $('progleft').textContent = 'Unpacking';
    $('progright').textContent = '';
  } else {
    $('progleft').textContent = 'Checking the files';
  }
}

async function playNow() {
  if (busy) return;
  const button = $('play');
  if (!checked) {
    button.disabled = true;
    await settled();
    if (busy) return;
  }
  const present = !!(boot && boot.install && boot.install.present);
  if (!present || (latest && latest.update)) {
    await install();
    return;
  }
  busy = true;
  button.disabled = true;
  button.textContent = 'Starting';
  paintChan();
  let reply;
  try {
    reply = await invoke('play');
  } catch (word) {
    busy = false;
    paintChan();
    if (word === 'notinstalled') await home();
    else if (word === 'start') showNoStart();
    else showApiError(word);
    return;
  }
  busy = false;
  paintChan();
  if (reply && reply.state === 'started') {
    button.textContent = 'Playing';
    button.disabled = true;
    clearTimeout(playingTimer);
    playingTimer = setTimeout(() => {
      button.disabled = false;
      button.textContent = 'Play';
    }, 8000);
    return;
  }
  await after(reply, false);
}

// ---------------------------------------------------------------------------
// Sign-in view

function showSignin() {
  art('signin');
  $('signerr').textContent = status && status.offline === true ? message('offline') : '';
  show('signin');
  signForm();
}

function signForm() {
  hideEl('signform', false);
  hideEl('forgotform', true);
  if ($('sname').value) $('spass').focus();
  else $('sname').focus();
}

function forgotForm() {
  hideEl('signform', true);
  hideEl('forgotform', false);
  $('forgotmsg').textContent = '';
  $('femail').focus();
}

async function submit(form, errBox, call, args) {
  if (busy) return;
  busy = true;
  const button = form.querySelector('button[type=submit]');
  button.disabled = true;
  errBox.textContent = '';
  try {
    const s = await invoke(call, args);
    const password = form.querySelector('input[type=password]');
    if (password) password.value = '';
    after(s, false).catch((e) => showApiError(errText(e)));
  } catch (word) {
    errBox.textContent = message(word);
  } finally {
    button.disabled = false;
    busy = false;
  }
}

async function submitForgot() {
  if (busy) return;
  busy = true;
  const button = $('forgotform').querySelector('button[type=submit]');
  button.disabled = true;
  const line = $('forgotmsg');
  try {
    line.textContent = str(await invoke('reset_request', { email: $('femail').value }));
  } catch (word) {
    line.textContent = message(word);
  } finally {
    button.disabled = false;
    busy = false;
  }
}

async function logout() {
  await invoke('logout').catch(() => {});
  boot = await invoke('boot');
  status = null;
  topBar();
  showSignin();
}

// ---------------------------------------------------------------------------
// E-mail view

function showEmailAsk(from) {
  emailFrom = from;
  const change = from === 'settings' && !!boot && str(boot.email) !== '';
  $('emailtitle').textContent = change ? 'Change your email' : 'Add your email to sign in with it';
  $('emailgo').textContent = change ? 'Save email' : 'Add email';
  $('emailskip').textContent = from === 'settings' ? 'Cancel' : 'Later';
  $('aemail').value = '';
  $('apass').value = '';
  $('emailerr').textContent = '';
  art('email');
  show('emailask');
  $('aemail').focus();
}

async function submitEmail() {
  if (busy) return;
  busy = true;
  const button = $('emailgo');
  button.disabled = true;
  $('emailerr').textContent = '';
  let done = false;
  try {
    await invoke('set_email', { password: $('apass').value, email: $('aemail').value });
    $('apass').value = '';
    done = true;
  } catch (word) {
    $('emailerr').textContent = message(word);
  } finally {
    button.disabled = false;
    busy = false;
  }
  if (done) await emailDone();
}

async function emailSkip() {
  if (emailFrom !== 'settings') await invoke('email_later').catch(() => {});
  await emailDone();
}

async function emailDone() {
  boot = await invoke('boot');
  if (emailFrom === 'settings') openSettings();
  else await home();
}

// ---------------------------------------------------------------------------
// Settings

function launcherLine() {
  return 'Corvantis Launcher ' + str(boot && boot.version);
}

function openSettings() {
  if (!boot) return;
  const inst = boot.install || {};
  $('setdir').textContent = str(inst.dir);
  setToggle(!!boot.closeOnLaunch);
  const check = $('setcheck');
  check.textContent = 'Check files';
  if (inst.present) {
    $('setfiles').textContent = 'Build ' + inst.build + (num(inst.size) > 0 ? ' · ' + size(inst.size) : '');
    check.disabled = false;
  } else {
    $('setfiles').textContent = 'Not installed';
    check.disabled = true;
  }
  $('setacct').textContent = 'Signed in as ' + str(boot.name);
  const email = str(boot.email);
  $('setemail').textContent = email || 'Not added yet';
  $('setemailbtn').textContent = email ? 'Change' : 'Add';
  $('setlver').textContent = launcherLine();
  art('settings');
  show('settings');
}

async function closeSettings() {
  $('gear').classList.remove('on');
  if (status && status.state === 'open') await home(false, false, true);
  else await start();
}

function setToggle(on) {
  const t = $('settoggle');
  t.classList.toggle('on', on);
  t.setAttribute('aria-checked', on ? 'true' : 'false');
}

function flipClose() {
  if (!boot) return;
  boot.closeOnLaunch = !boot.closeOnLaunch;
  setToggle(boot.closeOnLaunch);
  invoke('set_close', { on: boot.closeOnLaunch }).catch(() => {});
}

// The folder dialog, then the chosen folder as the install folder; true when
// a folder was taken.
async function pickFolder() {
  const path = await invoke('pick_folder').catch(() => null);
  if (typeof path !== 'string' || path === '') return false;
  let inst;
  try {
    inst = await invoke('set_folder', { path });
  } catch (e) {
    return false;
  }
  if (boot) boot.install = inst;
  return true;
}

async function checkFiles() {
  const button = $('setcheck');
  if (button.textContent === 'Repair') {
    await install();
    return;
  }
  button.disabled = true;
  button.textContent = 'Checking';
  let r;
  try {
    r = await invoke('check_files');
  } catch (e) {
    button.disabled = false;
    button.textContent = 'Check files';
    return;
  }
  button.disabled = false;
  const bad = num(r && r.bad);
  const line = $('setfiles');
  if (!r || r.known === false) {
    line.textContent =
      "This copy wasn't installed by the launcher, so there's nothing to compare. Repair downloads it again.";
    button.textContent = 'Repair';
  } else if (bad === 0) {
    line.textContent = 'All files are fine.';
    button.textContent = 'Check files';
  } else {
    line.textContent = bad + (bad === 1 ? ' file is' : ' files are') + ' changed or missing.';
    button.textContent = 'Repair';
  }
}

// ---------------------------------------------------------------------------
// Launcher update

async function checkLauncher(fromSettings) {
  const button = $('setlcheck');
  if (fromSettings) {
    button.disabled = true;
    $('setlver').textContent = 'Checking';
  }
  const reply = await invoke('launcher_update_check').catch(() => null);
  const version = typeof reply === 'string' && reply !== '' ? reply : null;
  $('lupdtext').textContent = 'Launcher update ready';
  hideEl('lupdgo', false);
  hideEl('lupd', !version);
  if (fromSettings) {
    button.disabled = false;
    $('setlver').textContent = launcherLine() + (version ? ' · version ' + version + ' is ready' : ' · up to date');
  }
}

async function restartToUpdate() {
  const text = $('lupdtext');
  if (busy) {
    text.textContent = 'Update after the install finishes';
    return;
  }
  hideEl('lupdgo', true);
  text.textContent = 'Updating the launcher';
  try {
    await invoke('launcher_update_install');
  } catch (word) {
    if (word === 'busy') {
      text.textContent = 'Update after the game closes';
      hideEl('lupdgo', false);
    } else {
      text.textContent = "The update didn't install. Try again later.";
    }
  }
}

// ---------------------------------------------------------------------------
// Article reader

async function openArticle(n, back) {
  const body = $('abody');
  const ticket = ++articleShown;
  $('acap').textContent = day(n.date);
  $('atitle').textContent = str(n.title);
  body.replaceChildren(el('p', '', str(n.summary)));
  body.scrollTop = 0;
  articleBack = back;
  show('article');

  let a;
  try {
    a = await invoke('article', { url: str(n.url) });
  } catch (e) {
    return; // the summary stays
  }
  if (ticket !== articleShown) return;
  body.replaceChildren();
  if (str(n.hero)) {
    const hero = el('img', 'hero');
    hero.alt = '';
    hero.src = n.hero;
    body.append(hero);
  }
  const blocks = a && Array.isArray(a.blocks) ? a.blocks : [];
  for (const b of blocks) {
    if (!b || typeof b !== 'object') continue;
    const text = str(b.text);
    if (b.kind === 'image') {
      if (!str(b.src)) continue;
      const img = el('img');
      img.src = b.src;
      img.alt = text;
      body.append(img);
      continue;
    }
    const tag = b.kind === 'heading' ? 'h3' : b.kind === 'sub' ? 'h4' : b.kind === 'item' ? 'li' : 'p';
    const e = el(tag);
    inline(e, text);
    body.append(e);
  }
}

function closeArticle() {
  run(articleBack || (() => home()));
}

// Emphasis inside a block: "**bold**" and "*italic*", built as text nodes.
function inline(parent, text) {
  const bold = /\*\*([^*]+)\*\*/y;
  const italic = /\*([^*]+)\*/y;
  let plain = '';
  let i = 0;
  const flush = () => {
    if (plain) parent.append(plain);
    plain = '';
  };
  while (i < text.length) {
    bold.lastIndex = i;
    italic.lastIndex = i;
    let m = bold.exec(text);
    let tag = 'b';
    if (!m) {
      m = italic.exec(text);
      tag = 'i';
    }
    if (m) {
      flush();
      parent.append(el(tag, '', m[1]));
      i += m[0].length;
    } else {
      plain += text[i];
      i += 1;
    }
  }
  flush();
}

// ---------------------------------------------------------------------------
// Wiring

function wire() {
  $('wmin').addEventListener('click', minimiseWindow);
  $('wclose').addEventListener('click', closeWindow);

  // Home view
  $('play').addEventListener('click', () => run(playNow));
  $('heroread').addEventListener('click', () => {
    if (news.length) openArticle(news[0], () => home());
  });
  $('chan').addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('button') : null;
    if (b && b.dataset.c) pickChannel(b.dataset.c);
  });

  // Sign-in view
  $('signform').addEventListener('submit', (e) => {
    e.preventDefault();
    submit($('signform'), $('signerr'), 'sign_in', { name: $('sname').value, password: $('spass').value });
  });
  $('toforgot').addEventListener('click', forgotForm);
  $('forgotform').addEventListener('submit', (e) => {
    e.preventDefault();
    submitForgot();
  });
  $('tosign2').addEventListener('click', signForm);

  // E-mail view
  $('emailform').addEventListener('submit', (e) => {
    e.preventDefault();
    run(submitEmail);
  });
  $('emailskip').addEventListener('click', () => run(emailSkip));

  // Settings
  $('gear').addEventListener('click', () => run(showing('settings') ? closeSettings : openSettings));
  $('setclose').addEventListener('click', () => run(closeSettings));
  $('setchange').addEventListener('click', () =>
    run(async () => {
      if (await pickFolder()) openSettings();
    })
  );
  $('settoggle').addEventListener('click', flipClose);
  $('setcheck').addEventListener('click', () => run(checkFiles));
  $('setemailbtn').addEventListener('click', () => showEmailAsk('settings'));
  $('setlcheck').addEventListener('click', () => checkLauncher(true));
  $('setlogout').addEventListener('click', () => run(logout));

  // Top bar and article
  $('lupdgo').addEventListener('click', restartToUpdate);
  $('aclose').addEventListener('click', closeArticle);

  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (showing('article')) closeArticle();
    else if (showing('settings')) run(closeSettings);
  });
}

function main() {
  wire();
  listen('progress', progress);
  listen('game-exited', () => run(start));
  art('home');
  loadLinks();
  // Called at once (not through run), so that its first calls go out before
  // the update check's.
  first().catch((e) => showApiError(errText(e)));
  checkLauncher(false);
}

main();

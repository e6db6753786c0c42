// Emberly dashboard: one page, plain script, no build step. Everything it
// shows comes from the JSON API of the same origin; every change goes
// through POST /api/action. Shared helpers first, then one section per tab
// in tab-bar order, then start-up.
'use strict';

/* ================================================================ state */

let status = null;        // last status snapshot that loaded without error
let selectedZone = null;  // zone on the Zones and Schedules tabs
let refreshTimer = null;  // the 15-second status refresh
let selectedProfile = null;
let histRangeH = 24;
let hostTimer = null;

const LEVELS = ['wake', 'leave', 'return', 'sleep'];
const DAYS7 = ['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday'];
const PHOTOS = [
  '/img/Autumn%20Fireside%20Retreat%20with%20Sleeping%20Dog-3.jpg',
  '/img/Autumn%20Glow%20by%20the%20Fireside.jpg',
  '/img/Cosy%20Autumn%20Candlelit%20Living%20Room.jpg',
  '/img/Cosy%20Autumn%20Living%20Room%20Retreat-1.jpg',
  '/img/Cosy%20Rustic%20Autumn%20Kitchen%20Glow.jpg',
  '/img/Autumn%20Hygge%20by%20the%20Fireside-2.jpg',
];

const CLOCK_FACE = '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>';
/** Line icons, drawn in the text colour so they follow the theme. */
const ICON = {
  leaf: '<path d="M5 19c0-8.5 5.5-13.5 14-14-.5 8.5-5.5 14-14 14z"/><path d="M5 19l7.5-7.5"/>',
  flame: '<path d="M12 3c1.2 3.2 5 5.4 5 10a5 5 0 0 1-10 0c0-2.6 1.5-4.1 2.5-5.1.3 1.6 1 2.6 2 3.1-.2-2.9.1-5.6.5-8z"/>',
  clock: CLOCK_FACE,
  hold: CLOCK_FACE,
  gear: '<circle cx="12" cy="12" r="3"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/>',
  monitor: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5M12 8h.01"/>',
  pencil: '<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13.5 6.5l4 4"/>',
  power: '<path d="M12 3v8"/><path d="M6.3 7.5a8 8 0 1 0 11.4 0"/>',
  lock: '<rect x="5" y="11" width="14" height="9" rx="2"/><path d="M8 11V8a4 4 0 0 1 8 0v3"/>',
  cal: '<rect x="4" y="5" width="16" height="15" rx="2"/><path d="M4 10h16M9 3v4M15 3v4"/>',
  home: '<path d="M4 11l8-7 8 7"/><path d="M6 10v10h12V10"/>',
  terminal: '<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M7 9l3 3-3 3M13 15h4"/>',
  list: '<path d="M9 6h11M9 12h11M9 18h11M4.5 6h.01M4.5 12h.01M4.5 18h.01"/>',
};

/* ============================================================== helpers */

const $ = (sel, root) => (root || document).querySelector(sel);
const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));
/** Swallows a failure its own toast has already reported. */
const quiet = () => {};

/** Escapes hub and user text before it goes into markup. */
function esc(v) {
  if (v === undefined || v === null) return '';
  return String(v).replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  }[c]));
}

/** One inline icon; components size it through CSS when 18 px is wrong. */
function icon(name) {
  return '<svg class="ic" viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" ' +
    'stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    (ICON[name] || '') + '</svg>';
}

/** The small state pill; cls is '', heat, good, warn or bad. */
function chip(text, cls, ic) {
  return '<span class="chip' + (cls ? ' ' + cls : '') + '">' + (ic ? icon(ic) : '') + esc(text) + '</span>';
}

/** Fetches JSON; a non-success status or an error member becomes a failure with the server's own words. */
async function api(path, opts) {
  const res = await fetch(path, opts);
  const text = await res.text();
  let body;
  try {
    body = JSON.parse(text);
  } catch (e) {
    body = { error: 'bad JSON from server' };
  }
  const err = body && typeof body === 'object' ? body.error : undefined;
  if (!res.ok || err) {
    throw new Error(err ? String(err) : 'HTTP ' + res.status);
  }
  return body;
}

/** The one way tabs write: toast, then a forced reload so every tab shows the hub's new state. */
async function action(name, params, okMsg) {
  let reply;
  try {
    reply = await api('/api/action', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(Object.assign({ action: name }, params || {})),
    });
  } catch (e) {
    toast('Failed: ' + e.message, true);
    throw e;
  }
  toast(okMsg || summarise(reply.result));
  await loadStatus(true);
  return reply;
}

/** The hub's own confirmation text when it gave one. */
function summarise(result) {
  const first = Array.isArray(result) ? result[0] : result;
  if (first && typeof first === 'object' && !Array.isArray(first) && 'result' in first) {
    return String(first.result);
  }
  return 'Done';
}

let toastTimer = null;
/** Shows one message at a time; errors stay longer so they can be read. */
function toast(message, isError) {
  const el = $('#toast');
  el.textContent = message;
  el.className = 'toast show' + (isError ? ' err' : '');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { el.className = 'toast' + (isError ? ' err' : ''); }, isError ? 6000 : 2500);
}

/** Runs a step only when the user agrees. */
function confirmThen(message, step) {
  if (window.confirm(message)) return step();
  return undefined;
}

/** Runs an action from a control; its failure is already on screen as a toast. */
function act(name, params, okMsg) {
  return action(name, params, okMsg).catch(quiet);
}

/* ============================================================ accessors */

/** Every zone list on the page uses device-id order. */
function devices() {
  const list = status && status.live && Array.isArray(status.live.devices) ? status.live.devices.slice() : [];
  return list.sort((a, b) => Number(a.DEVICE_ID) - Number(b.DEVICE_ID));
}

/** The zone's live record, by the name the hub reports. */
function devByName(name) {
  return devices().find((d) => d.ZONE_NAME === name);
}

/** The zone's engineer settings; empty when the hub has none, so fields read as missing. */
function engByName(name) {
  const eng = status && status.engineers;
  return (eng && typeof eng === 'object' && eng[name]) || {};
}

/** A stored profile by id; zones refer to profiles by id only. */
function profileById(id) {
  const p = status && status.profiles;
  if (!p || typeof p !== 'object') return undefined;
  return Object.values(p).find((v) => v && Number(v.PROFILE_ID) === Number(id));
}

/** All zone names in device-id order: what every bulk action and strip uses. */
function zoneNames() {
  return devices().map((d) => d.ZONE_NAME);
}

/** Pads clock fields, so 9:05 reads 09:05. */
function two(n) {
  return String(n).padStart(2, '0');
}

/* ===================================================== header and status */

/** The status line, dot, greeting and sub-line from the latest snapshot. */
function renderHeader() {
  const devs = devices();
  const n = devs.length;
  const heating = devs.filter((d) => d.HEAT_ON);
  const h = heating.length;
  const s = devs.filter((d) => d.STANDBY).length;
  const k = devs.filter((d) => d.OFFLINE).length;
  const live = status.live || {};
  let text;
  if (k > 0) text = k + (k === 1 ? ' zone' : ' zones') + ' offline';
  else if (h > 0) text = h + (h === 1 ? ' zone' : ' zones') + '\nheating';
  else if (s === n) text = n + ' zones\nin standby';
  else if (s > 0) text = s + ' in standby\n' + (n - s) + ' idle';
  else text = n + ' zones\nall idle';
  if (live.HUB_AWAY) text += ' · away';
  if (live.HUB_HOLIDAY) text += ' · holiday';
  $('#statusline').textContent = text;

  const ntp = status.system && status.system.NTP_ON;
  $('#statusdot').className = k > 0 ? 'dot bad' : ntp !== 'Running' ? 'dot warn' : 'dot';

  const hour = new Date().getHours();
  $('#greeting').textContent = hour < 12 ? 'Good morning' : hour < 18 ? 'Good afternoon' : 'Good evening';

  let sub;
  if (k > 0) sub = k + (k === 1 ? ' zone is offline' : ' zones are offline');
  else if (h > 0) sub = 'Warming up: ' + heating.slice(0, 3).map((d) => d.ZONE_NAME).join(', ') + (h > 3 ? ' and more' : '');
  else if (s === n) sub = 'Your home is cosy and in standby';
  else if (live.HUB_HOLIDAY) sub = 'Holiday mode is on';
  else if (live.HUB_AWAY) sub = 'Away mode is on';
  else sub = 'Your home is cosy, nothing is calling for heat';
  $('#herosub').textContent = sub;

  $('#cancelholds').hidden = !devs.some((d) => d.HOLD_ON);
}

/** Reads the snapshot and redraws what depends on it; a failure keeps the last good one on screen. */
async function loadStatus(force) {
  let snap;
  try {
    snap = await api('/api/status' + (force ? '?force=1' : ''));
    if (!snap || typeof snap !== 'object') throw new Error('bad JSON from server');
  } catch (e) {
    $('#statusdot').className = 'dot bad';
    $('#statusline').textContent = 'Hub unreachable';
    toast('Hub unreachable: ' + e.message, true);
    return;
  }
  status = snap;
  $('#statusdot').className = 'dot';
  renderHeader();
  renderOverview();
  renderZoneSelects();
  const tab = document.body.dataset.tab;
  if (tab === 'zone') renderZoneDetail();
  if (tab === 'profiles') renderProfiles();
  if (tab === 'hub') renderHub();
}

/** 24-hour time and a short local date; the minute may lag by one tick. */
function tickClock() {
  const now = new Date();
  $('#clocktime').textContent = two(now.getHours()) + ':' + two(now.getMinutes());
  $('#clockdate').textContent = now.toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' });
}

/** Shows a tab (the body's data-tab picks the photo) and loads what it needs. */
function switchTab(key) {
  document.body.dataset.tab = key;
  $$('#tabs button').forEach((b) => {
    const on = b.dataset.tab === key;
    b.classList.toggle('active', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  });
  $$('main > section.tab').forEach((s) => s.classList.toggle('active', s.id === 'tab-' + key));
  window.scrollTo(0, 0);
  if (!status) return;
  switch (key) {
    case 'zone': renderZoneDetail(); break;
    case 'schedule': loadSchedule(); break;
    case 'profiles': renderProfiles(); break;
    case 'hub': renderHub(); break;
    case 'history': loadHistory(); break;
    case 'phone': renderPhone(); break;
    case 'host': loadHost(); break;
    case 'advanced': loadLog(); break;
    default: break;
  }
}

/* ============================================================= overview */

/** One card per zone with its quick buttons. */
function renderOverview() {
  const grid = $('#zonegrid');
  grid.innerHTML = devices().map((d) => {
    const name = d.ZONE_NAME;
    let state;
    if (d.OFFLINE) state = chip('Offline', 'bad');
    else if (d.STANDBY) state = chip('Standby', '', 'leaf');
    else if (d.HEAT_ON) state = chip('Heating', 'heat', 'flame');
    else state = chip('Idle');
    if (d.HOLD_ON) state += chip('Hold', 'warn', 'hold');
    const sb = d.STANDBY
      ? '<button type="button" data-q="standby" title="Take out of standby" aria-label="Take out of standby">' + icon('power') + '</button>'
      : '<button type="button" data-q="standby" title="Put in standby" aria-label="Put in standby">' + icon('leaf') + '</button>';
    return '<div class="card' + (d.OFFLINE ? ' offline' : '') + '" tabindex="0" data-zone="' + esc(name) + '">' +
      '<div class="card-top"><span class="name">' + esc(name) + '</span><span class="id">#' + esc(d.DEVICE_ID) + '</span></div>' +
      '<div class="temp">' + esc(d.ACTUAL_TEMP) + '°</div>' +
      '<div class="set">Set ' + esc(d.SET_TEMP) + '°' + (d.HOLD_ON ? ' · hold' : '') + '</div>' +
      '<div class="chips">' + state + '</div>' +
      '<div class="quick">' +
      '<button type="button" data-q="down" title="Target down 0.5°" aria-label="Target down 0.5°">−</button>' +
      '<button type="button" data-q="up" title="Target up 0.5°" aria-label="Target up 0.5°">+</button>' +
      sb + '</div></div>';
  }).join('');
}

/** Card clicks: quick buttons act on the zone, anywhere else opens it. */
function onCardClick(ev) {
  const card = ev.target.closest('.card');
  if (!card) return;
  const z = card.dataset.zone;
  const q = ev.target.closest('[data-q]');
  if (!q) {
    selectedZone = z;
    syncZoneStrips();
    switchTab('zone');
    return;
  }
  const d = devByName(z);
  if (!d) return;
  const t = Number(d.SET_TEMP);
  if (q.dataset.q === 'up' || q.dataset.q === 'down') {
    const temp = q.dataset.q === 'up' ? Math.min(35, t + 0.5) : Math.max(5, t - 0.5);
    act('setTemp', { zones: [z], temp }, z + ': set to ' + temp.toFixed(1) + '°');
  } else {
    act('standby', { zones: [z], on: !d.STANDBY }, z + ': standby ' + (d.STANDBY ? 'off' : 'on'));
  }
}

/** Enter or space on a focused card opens it, as a click would. */
function onCardKey(ev) {
  if ((ev.key === 'Enter' || ev.key === ' ') && ev.target.classList.contains('card')) {
    ev.preventDefault();
    ev.target.click();
  }
}

const BULK = {
  standbyOff: ['Take ALL zones out of standby so they follow their schedules?', 'standby', { on: false }, 'All zones out of standby'],
  standbyOn: ['Put ALL zones into standby (frost protection only)?', 'standby', { on: true }, 'All zones in standby'],
  cancelHold: ['Cancel holds on all zones?', 'cancelHold', {}, 'Holds cancelled'],
};

/** The hero buttons act on every zone, after asking. */
function onBulk(ev) {
  const spec = BULK[ev.currentTarget.dataset.bulk];
  if (!spec) return;
  const [question, name, params, okMsg] = spec;
  confirmThen(question, () => act(name, Object.assign({ zones: zoneNames() }, params), okMsg));
}

/* ----------------------------------------------------------- zone picker */

/** Updates the arrow and fade classes from the row's scroll position. */
function stripScrollState(el) {
  const row = $('.strip-row', el);
  if (!row) return;
  el.classList.toggle('can-left', row.scrollLeft > 2);
  el.classList.toggle('can-right', row.scrollLeft + row.clientWidth < row.scrollWidth - 2);
}

/** Builds a picker strip; an unchanged list keeps the row, and so its scroll position. Says whether it rebuilt. */
function buildStrip(el, names, onPick) {
  const key = names.join('|');
  el._pick = onPick;
  if (el._key === key) return false;
  el._key = key;
  el.innerHTML = '<button type="button" class="strip-arrow left" aria-label="Scroll left">‹</button>' +
    '<div class="strip-row" role="tablist">' +
    names.map((n) => '<button type="button" role="tab" aria-selected="false" data-z="' + esc(n) + '">' + esc(n) + '</button>').join('') +
    '</div><button type="button" class="strip-arrow right" aria-label="Scroll right">›</button>';
  const row = $('.strip-row', el);
  row.addEventListener('scroll', () => stripScrollState(el), { passive: true });
  row.addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-z]');
    if (b && el._pick) el._pick(b.dataset.z);
  });
  $$('.strip-arrow', el).forEach((a) => a.addEventListener('click', () => {
    const dir = a.classList.contains('left') ? -1 : 1;
    row.scrollBy({ left: dir * row.clientWidth * 0.7, behavior: 'smooth' });
  }));
  if (el._observer) el._observer.disconnect();
  if (window.ResizeObserver) {
    el._observer = new ResizeObserver(() => stripScrollState(el));
    el._observer.observe(row);
  }
  stripScrollState(el);
  return true;
}

/** Marks the chosen name and scrolls it into view with a margin. */
function syncStrip(el, name) {
  const row = $('.strip-row', el);
  if (!row) return;
  let active = null;
  $$('button[data-z]', row).forEach((b) => {
    const on = b.dataset.z === name;
    b.classList.toggle('active', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
    if (on) active = b;
  });
  if (active && row.clientWidth > 0) {
    const left = active.offsetLeft;
    const right = left + active.offsetWidth;
    if (left < row.scrollLeft + 48) row.scrollLeft = Math.max(0, left - 48);
    else if (right > row.scrollLeft + row.clientWidth - 48) row.scrollLeft = right - row.clientWidth + 48;
  }
  stripScrollState(el);
}

const ZONE_STRIPS = [
  ['#zonestrip', () => renderZoneDetail()],
  ['#schedstrip', () => loadSchedule()],
];

/** The zones and schedules tabs share one selection, so both strips show it. */
function syncZoneStrips() {
  ZONE_STRIPS.forEach(([sel]) => syncStrip($(sel), selectedZone));
}

/**
 * Both zone strips follow the device list; a lost selection falls back to
 * the first zone. A strip is synced only when rebuilt or when its mark is
 * stale, so a refresh leaves where the user scrolled it alone.
 */
function renderZoneSelects() {
  const names = zoneNames();
  if (!selectedZone || !names.includes(selectedZone)) selectedZone = names.length ? names[0] : null;
  ZONE_STRIPS.forEach(([sel, after]) => {
    const el = $(sel);
    const rebuilt = buildStrip(el, names, (name) => {
      selectedZone = name;
      syncZoneStrips();
      after();
    });
    const marked = $('.strip-row button.active', el);
    if (rebuilt || !marked || marked.dataset.z !== selectedZone) syncStrip(el, selectedZone);
  });
}

/* ================================================================ zones */

/** The zone's state pills, fuller than the card's. */
function zoneChips(d) {
  let out = '';
  if (d.OFFLINE) out += chip('Offline', 'bad');
  if (d.STANDBY) out += chip('Standby', '', 'leaf');
  else if (d.HEAT_ON) out += chip('Heating', 'heat', 'flame');
  else out += chip('Idle');
  if (d.HOLD_ON) out += chip('Hold ' + d.HOLD_TEMP + '° for ' + d.HOLD_TIME, 'warn', 'hold');
  if (d.PREHEAT_ACTIVE) out += chip('Preheat', 'heat');
  if (d.ACTIVE_PROFILE && Number(d.ACTIVE_PROFILE) !== 0) {
    const p = profileById(d.ACTIVE_PROFILE);
    out += chip('Profile: ' + (p ? p.name : '#' + d.ACTIVE_PROFILE));
  }
  if (d.LOCK) out += chip('Locked', 'warn', 'lock');
  if (d.LOW_BATTERY) out += chip('Low battery', 'bad');
  if (d.WINDOW_OPEN) out += chip('Window open', 'warn');
  if (d.AWAY) out += chip('Away', 'warn');
  if (d.HOLIDAY) out += chip('Holiday', 'warn');
  return out;
}

const ENG_ROWS = [
  ['Frost temperature', 'FROST_TEMP', 5, 17, 1, '°C', 'setFrost', 'temp'],
  ['Switching differential', 'SWITCHING DIFFERENTIAL', 0, 3, 1, '°C', 'setDiff', 'value'],
  ['Output delay', 'OUTPUT_DELAY', 0, 15, 1, 'min', 'setDelay', 'value'],
  ['Max preheat', 'MAX_PREHEAT', 0, 5, 1, 'h', 'setPreheat', 'value'],
  ['Floor limit', 'FLOOR_LIMIT', 20, 40, 1, '°C', 'setFloor', 'value'],
  ['User limit (0 = off)', 'USER_LIMIT', 0, 35, 1, '°C', 'setUserLimit', 'value'],
];

/** One engineer setting with its own Save. */
function engRow(eng, row, i) {
  const [label, key, min, max, step, unit] = row;
  const v = eng[key];
  return '<tr><td>' + esc(label) + '</td><td><input type="number" data-eng="' + i + '" min="' + min + '" max="' + max +
    '" step="' + step + '" value="' + esc(v === undefined || v === null ? '' : v) + '"></td><td class="faint">' + esc(unit) +
    '</td><td><button type="button" class="btn small" data-engsave="' + i + '">Save</button></td></tr>';
}

/** The stat reports its weekday in lower case; shown as a title. */
function capitalWords(text) {
  return String(text).split(' ').map((w) => (w ? w[0].toUpperCase() + w.slice(1) : w)).join(' ');
}

/** Label and value rows about the thermostat itself; the PIN never shows its digits. */
function deviceInfo(d, eng, serial) {
  const lvl = Number(d.ACTIVE_LEVEL);
  const lvlName = LEVELS[lvl - 1] || '?';
  const ts = Number(eng.TIMESTAMP);
  const pin = d.PIN_NUMBER === undefined || d.PIN_NUMBER === null ? '' : String(d.PIN_NUMBER);
  const rows = [
    ['Device type', esc(eng.DEVICE_TYPE) + ' (stat version ' + esc(eng.STAT_VERSION) + ')'],
    ['Serial', serial ? '<span class="mono">' + esc(serial) + '</span>' : '?'],
    ['Sensor', esc(eng.SENSOR_MODE) + ' / RF ' + esc(eng.RF_SENSOR_MODE)],
    ['Mode', esc(d.HC_MODE) + ' · ' + (d.THERMOSTAT ? 'thermostat' : 'timer') + ' · ' + esc(d.FAN_CONTROL)],
    ['Active level', esc(d.ACTIVE_LEVEL) + ' (' + esc(lvlName) + ')'],
    ['Stat clock', esc(capitalWords((d.DATE || '') + ' ' + (d.TIME || '')))],
    ['Deadband', esc(eng.DEADBAND)],
    ['Window switch', esc(eng.WINDOW_SWITCH_OPEN)],
    ['Engineer data saved', ts ? esc(new Date(ts * 1000).toLocaleString()) : '?'],
    ['PIN', pin ? '•'.repeat(pin.length) : '—'],
  ];
  return rows.map(([k, v]) => '<tr><th>' + esc(k) + '</th><td>' + v + '</td></tr>').join('');
}

/** The selected zone in full: figures, chart, controls, settings and device facts. */
function renderZoneDetail() {
  const d = devByName(selectedZone);
  if (!d) return;
  const z = d.ZONE_NAME;
  const eng = engByName(z);
  const serials = status.serials && status.serials[z];
  const serial = Array.isArray(serials) ? serials[1] : undefined;
  const holdTemp = Number(d.HOLD_TEMP) ? d.HOLD_TEMP : 21;
  const profiles = status.profiles && typeof status.profiles === 'object' ? Object.values(status.profiles) : [];
  const active = Number(d.ACTIVE_PROFILE) || 0;
  const options = '<option value="0">None (own comfort levels)</option>' + profiles.map((p) =>
    '<option value="' + esc(p.PROFILE_ID) + '"' + (Number(p.PROFILE_ID) === active ? ' selected' : '') + '>' + esc(p.name) + '</option>').join('');
  const standby = d.STANDBY
    ? '<button type="button" class="btn" id="zstandby">' + icon('power') + 'Take out of standby</button>'
    : '<button type="button" class="btn" id="zstandby">' + icon('leaf') + 'Put in standby</button>';
  const lock = d.LOCK
    ? '<button type="button" class="btn" id="zunlock">Unlock</button>'
    : '<input type="text" id="zpin" placeholder="4-digit PIN" maxlength="4" inputmode="numeric" autocomplete="off">' +
      '<button type="button" class="btn" id="zlock">' + icon('lock') + 'Lock</button>';

  $('#zonedetail').innerHTML =
    '<div class="detail"><div>' +
      '<div class="head"><span class="roundbadge">' + icon(d.HEAT_ON ? 'flame' : 'leaf') + '</span>' +
        '<h1 class="serif">' + esc(z) + '</h1><span class="id">#' + esc(d.DEVICE_ID) + '</span></div>' +
      '<div class="big"><span class="now">' + esc(d.ACTUAL_TEMP) + '°</span>' +
        '<span class="target">Target ' + esc(d.SET_TEMP) + '°</span><span class="chips">' + zoneChips(d) + '</span></div>' +
      '<div class="panel chartbox" id="chartbox"></div>' +
      '<div class="panel controls">' +
        '<div class="ctl"><span class="label">Set temperature</span>' +
          '<button type="button" class="btn small" id="zdown" aria-label="Down 0.5°">−</button>' +
          '<input type="number" id="zset" step="0.5" min="5" max="35" value="' + esc(d.SET_TEMP) + '">' +
          '<button type="button" class="btn small" id="zup" aria-label="Up 0.5°">+</button><span class="unit">°C</span>' +
          '<button type="button" class="btn primary" id="zsetbtn">Set</button></div>' +
        '<div class="ctl"><span class="label">Hold at</span>' +
          '<input type="number" id="zhold" step="0.5" min="5" max="35" value="' + esc(holdTemp) + '"><span class="unit">°C</span>' +
          '<input type="number" id="zhours" min="0" max="99" value="1"><span class="unit">h</span>' +
          '<input type="number" id="zmins" min="0" max="59" value="0"><span class="unit">m</span>' +
          '<button type="button" class="btn primary" id="zholdbtn">' + icon('hold') + 'Hold</button>' +
          (d.HOLD_ON ? '<button type="button" class="btn" id="zendhold">End hold</button>' : '') + '</div>' +
        '<div class="ctl"><span class="label">Standby (frost only)</span>' + standby + '</div>' +
        '<div class="ctl"><span class="label">Keypad lock</span>' + lock + '</div>' +
        '<div class="ctl"><span class="label">Rename zone</span>' +
          '<input type="text" id="zname" value="' + esc(z) + '" autocomplete="off">' +
          '<button type="button" class="btn" id="zrename">' + icon('pencil') + 'Rename</button></div>' +
        '<div class="ctl"><span class="label">Stored profile</span><select id="zprofile">' + options + '</select>' +
          '<button type="button" class="btn primary" id="zapply">Apply</button></div>' +
      '</div>' +
    '</div><div>' +
      '<div class="panel"><h2>' + icon('gear') + 'Engineer settings</h2><table class="eng">' +
        ENG_ROWS.map((r, i) => engRow(eng, r, i)).join('') + '</table></div>' +
      '<div class="panel"><h2>' + icon('monitor') + 'Device information</h2><table class="kv">' +
        deviceInfo(d, eng, serial) + '</table></div>' +
    '</div></div>';

  const box = $('#chartbox');
  box.innerHTML = chart(d.RECENT_TEMPS, d.TIME, box.clientWidth - 28);
  wireChart(box);
  wireZoneControls(d);
}

/** Hooks the detail's controls to their actions; each reads the inputs at the moment of use. */
function wireZoneControls(d) {
  const z = d.ZONE_NAME;
  const zones = [z];
  const nudge = (delta) => {
    const input = $('#zset');
    const v = Math.min(35, Math.max(5, (Number(input.value) || 0) + delta));
    input.value = v.toFixed(1);
  };
  $('#zdown').onclick = () => nudge(-0.5);
  $('#zup').onclick = () => nudge(0.5);
  $('#zsetbtn').onclick = () => {
    const t = $('#zset').value;
    act('setTemp', { zones, temp: t }, z + ': set to ' + t + '°');
  };
  $('#zholdbtn').onclick = () => {
    const t = $('#zhold').value;
    act('hold', { zones, temp: t, hours: $('#zhours').value, minutes: $('#zmins').value }, z + ': holding ' + t + '°');
  };
  if ($('#zendhold')) $('#zendhold').onclick = () => act('cancelHold', { zones }, z + ': hold cancelled');
  $('#zstandby').onclick = () => act('standby', { zones, on: !d.STANDBY }, z + ': standby ' + (d.STANDBY ? 'off' : 'on'));
  if ($('#zunlock')) $('#zunlock').onclick = () => act('unlock', { zones }, z + ': unlocked');
  if ($('#zlock')) $('#zlock').onclick = () => act('lock', { zones, pin: $('#zpin').value }, z + ': locked');
  $('#zrename').onclick = () => {
    const to = $('#zname').value.trim();
    if (!to || to === z) return;
    confirmThen('Rename "' + z + '" to "' + to + '"?', () => action('renameZone', { from: z, to }, 'Renamed').then(() => {
      selectedZone = to;
      renderZoneSelects();
      if (document.body.dataset.tab === 'zone') renderZoneDetail();
    }).catch(quiet));
  };
  $('#zapply').onclick = () => {
    const id = Number($('#zprofile').value);
    if (id) act('runProfile', { profileId: id, zones }, z + ': profile applied');
    else act('clearProfile', { zones }, z + ': now using its own comfort levels');
  };
  $$('[data-engsave]').forEach((b) => {
    b.onclick = () => {
      const i = Number(b.dataset.engsave);
      const row = ENG_ROWS[i];
      const params = { zones };
      params[row[7]] = $('[data-eng="' + i + '"]').value;
      act(row[6], params, z + ': saved');
    };
  });
}

/* ------------------------------------------------------------------ chart */

/** A reading counts only when it is a plausible room temperature; zeros are a rejoined stat's empty buffer. */
function sampleOk(v) {
  return Number.isFinite(v) && v > 0 && v < 100;
}

/** Turns an age in 15-minute steps into "latest", "3h ago" or "0h45m ago". */
function ageText(steps) {
  if (steps === 0) return 'latest';
  const mins = steps * 15;
  const h = Math.floor(mins / 60);
  const m = mins % 60;
  return h + 'h' + (m ? m + 'm' : '') + ' ago';
}

/** The 24-hour chart as inline SVG, drawn at the real width so its text is never stretched. */
function chart(readings, time, width) {
  const vals = (Array.isArray(readings) ? readings : []).map((r) => (r === null || r === '' ? NaN : Number(r)));
  const ok = vals.map(sampleOk);
  const usable = vals.filter((v, i) => ok[i]);
  if (usable.length < 2) {
    return '<p class="chart-empty">Not enough readings yet. The thermostat fills its 24-hour buffer one sample every 15 minutes.</p>';
  }
  const W = Math.max(320, Math.round(width) || 640);
  const H = 150;
  const L = 34, R = 10, T = 10, B = 24;
  const plotW = W - L - R;
  const plotH = H - T - B;
  const base = T + plotH;
  let lo = Math.floor(Math.min(...usable) - 1);
  let hi = Math.ceil(Math.max(...usable) + 1);
  if (hi - lo < 4) { lo -= 1; hi += 1; }
  const N = vals.length;
  const xAt = (i) => L + (i / (N - 1)) * plotW;
  const yAt = (v) => T + (1 - (v - lo) / (hi - lo)) * plotH;
  const f = (n) => n.toFixed(1);

  // Runs of usable readings: each gets its own line and its own area.
  const runs = [];
  let run = null;
  vals.forEach((v, i) => {
    if (ok[i]) {
      if (!run) { run = []; runs.push(run); }
      run.push(i);
    } else {
      run = null;
    }
  });
  let line = '';
  let area = '';
  runs.forEach((r) => {
    line += 'M' + r.map((i) => f(xAt(i)) + ' ' + f(yAt(vals[i]))).join('L');
    area += 'M' + f(xAt(r[0])) + ' ' + f(base) + 'L' + r.map((i) => f(xAt(i)) + ' ' + f(yAt(vals[i]))).join('L') +
      'L' + f(xAt(r[r.length - 1])) + ' ' + f(base) + 'Z';
  });

  let grid = '';
  [lo, (lo + hi) / 2, hi].forEach((v) => {
    const y = f(yAt(v));
    grid += '<line class="grid" x1="' + L + '" x2="' + (W - R) + '" y1="' + y + '" y2="' + y + '"/>' +
      '<text x="' + (L - 6) + '" y="' + y + '" text-anchor="end" dominant-baseline="middle">' + Math.round(v) + '°</text>';
  });

  // Labels count back from the stat's own clock when it gave hours and minutes.
  let ref = new Date();
  const m = /^(\d{1,2}):(\d{2})$/.exec(String(time === undefined || time === null ? '' : time).trim());
  if (m) {
    ref = new Date();
    ref.setHours(Number(m[1]), Number(m[2]), 0, 0);
  }
  let labels = '';
  for (let i = 0; i < N; i += 16) {
    const at = new Date(ref.getTime() - (N - 1 - i) * 15 * 60000);
    labels += '<text class="tlabel" x="' + f(xAt(i)) + '" y="' + (H - 6) + '" text-anchor="' + (i === 0 ? 'start' : 'middle') + '">' +
      two(at.getHours()) + ':' + two(at.getMinutes()) + '</text>';
  }

  return '<svg class="chart" viewBox="0 0 ' + W + ' ' + H + '" preserveAspectRatio="none" width="100%" height="150"' +
    ' data-values="' + vals.map((v, i) => (ok[i] ? v : '')).join(',') + '" data-lo="' + lo + '" data-hi="' + hi + '" data-w="' + W + '">' +
    '<defs><linearGradient id="chartfill" x1="0" y1="0" x2="0" y2="1">' +
    '<stop offset="0" stop-color="#f3b562" stop-opacity="0.28"/><stop offset="1" stop-color="#f3b562" stop-opacity="0"/></linearGradient></defs>' +
    grid + labels +
    '<path class="area" d="' + area + '" fill="url(#chartfill)"/>' +
    '<path class="line" d="' + line + '"/>' +
    '<line class="guide" x1="0" x2="0" y1="' + T + '" y2="' + base + '" visibility="hidden"/>' +
    '<circle class="hoverdot" r="4" cx="0" cy="0" fill="var(--amber-2)" stroke="#1a110b" stroke-width="2" visibility="hidden"/>' +
    '<rect class="hit" x="' + L + '" y="' + T + '" width="' + plotW + '" height="' + plotH + '"/>' +
    '</svg><div class="chart-tip" hidden></div>';
}

/** Hover: a guide at the nearest reading, with its value and age. */
function wireChart(box) {
  const svg = $('svg.chart', box);
  if (!svg) return;
  const tip = $('.chart-tip', box);
  const guide = $('.guide', svg);
  const dot = $('.hoverdot', svg);
  const W = Number(svg.dataset.w);
  const lo = Number(svg.dataset.lo);
  const hi = Number(svg.dataset.hi);
  const vals = svg.dataset.values.split(',').map((s) => (s === '' ? null : Number(s)));
  const N = vals.length;
  svg.addEventListener('pointermove', (ev) => {
    const rect = svg.getBoundingClientRect();
    const x = ((ev.clientX - rect.left) / rect.width) * W;
    const frac = Math.min(1, Math.max(0, (x - 34) / (W - 44)));
    const i = Math.round(frac * (N - 1));
    const cx = 34 + (i / (N - 1)) * (W - 44);
    const sx = rect.width / W;
    const sy = rect.height / 150;
    guide.setAttribute('x1', cx.toFixed(1));
    guide.setAttribute('x2', cx.toFixed(1));
    guide.setAttribute('visibility', 'visible');
    const age = ageText(N - 1 - i);
    const v = vals[i];
    tip.hidden = false;
    tip.style.left = (svg.offsetLeft + cx * sx) + 'px';
    if (v === null) {
      dot.setAttribute('visibility', 'hidden');
      tip.textContent = 'no reading · ' + age;
      tip.classList.add('top');
      tip.style.top = (svg.offsetTop + 10 * sy) + 'px';
    } else {
      const cy = 10 + (1 - (v - lo) / (hi - lo)) * 116;
      dot.setAttribute('cx', cx.toFixed(1));
      dot.setAttribute('cy', cy.toFixed(1));
      dot.setAttribute('visibility', 'visible');
      tip.textContent = v.toFixed(1) + '° · ' + age;
      tip.classList.remove('top');
      tip.style.top = (svg.offsetTop + cy * sy) + 'px';
    }
  });
  svg.addEventListener('pointerleave', () => {
    guide.setAttribute('visibility', 'hidden');
    dot.setAttribute('visibility', 'hidden');
    tip.hidden = true;
  });
}

/* ============================================================ schedules */

const FORMAT_NAMES = { 0: 'Non-programmable', 1: '5 day / 2 day', 2: '7 day', 4: '24 hours fixed' };

/** The hub's schedule format by name; a code the page does not know shows as itself. */
function formatName(code) {
  const name = FORMAT_NAMES[Number(code)];
  return name !== undefined && code !== null && code !== '' ? name : String(code === undefined || code === null ? '' : code);
}

/** First letter in upper case: "monday" reads "Monday". */
function upperFirst(text) {
  const s = String(text === undefined || text === null ? '' : text);
  return s ? s[0].toUpperCase() + s.slice(1) : s;
}

/** The rows of a schedule table: its own days, or what the hub's format has when there is none. */
function daysForEditor(sched) {
  if (sched && typeof sched === 'object' && !Array.isArray(sched)) {
    const own = Object.keys(sched);
    if (own.length === 7) return DAYS7.slice();
    return DAYS7.filter((d) => own.includes(d));
  }
  const fmt = status && status.system ? Number(status.system.FORMAT) : NaN;
  return fmt === 2 ? DAYS7.slice() : ['monday', 'sunday'];
}

/** One level of one day; a level the hub left out reads as disabled at 16 °C. */
function levelOf(sched, day, lvl) {
  const d = sched && sched[day];
  const v = d && Array.isArray(d[lvl]) ? d[lvl] : null;
  if (!v) return ['24:00', 16];
  return [v[0] === undefined || v[0] === null ? '24:00' : String(v[0]), v[1]];
}

/** A schedule as a table of days by levels, editable or read-only. */
function scheduleEditor(prefix, sched, readOnly) {
  const days = daysForEditor(sched);
  const pair = days.length === 2;
  const label = (d) => (pair && d === 'monday' ? 'Weekdays (Mon–Fri)' : pair && d === 'sunday' ? 'Weekend (Sat–Sun)' : upperFirst(d));
  const cell = (d, lvl) => {
    const [time, temp] = levelOf(sched, d, lvl);
    const off = time === '24:00';
    if (readOnly) {
      return '<td><span class="lvl">' + chip(off ? '—' : time) + '<span>' + chip(temp) + '<span class="unit">°C</span></span></span></td>';
    }
    return '<td><span class="lvl"><input type="time" data-time="' + lvl + '" value="' + (off ? '' : esc(time)) + '" aria-label="' +
      esc(label(d) + ' ' + lvl + ' time') + '"><span><input type="number" data-temp="' + lvl + '" step="0.5" min="5" max="35" value="' +
      esc(temp) + '" aria-label="' + esc(label(d) + ' ' + lvl + ' temperature') + '"><span class="unit">°C</span></span></span></td>';
  };
  return '<div class="tablewrap"><table class="schedtable' + (readOnly ? ' ro' : '') + '" id="' + esc(prefix) + '-table"><thead><tr><th>Period</th>' +
    LEVELS.map((l) => '<th>' + upperFirst(l) + '</th>').join('') + '</tr></thead><tbody>' +
    days.map((d) => '<tr data-day="' + d + '"><th>' + esc(label(d)) + '</th>' + LEVELS.map((l) => cell(d, l)).join('') + '</tr>').join('') +
    '</tbody></table></div>';
}

/**
 * The table back as a schedule. Elements after time and temperature in the
 * schedule it was drawn from ride along, so a save does not strip them.
 */
function readEditor(prefix, sched) {
  const out = {};
  const table = document.getElementById(prefix + '-table');
  if (!table) return out;
  $$('tr[data-day]', table).forEach((tr) => {
    const day = tr.dataset.day;
    const from = sched && sched[day];
    out[day] = {};
    LEVELS.forEach((lvl) => {
      const time = $('input[data-time="' + lvl + '"]', tr).value;
      const item = [time || '24:00', Number($('input[data-temp="' + lvl + '"]', tr).value)];
      const old = from && Array.isArray(from[lvl]) ? from[lvl] : null;
      if (old && old.length > 2) item.push(...old.slice(2));
      out[day][lvl] = item;
    });
  });
  return out;
}

/**
 * The zones a prompt answer names among the pool: "*" is all of them,
 * otherwise the comma-separated names that match exactly. Null when the
 * user cancelled or gave nothing.
 */
function pickZones(answer, pool) {
  if (answer === null || answer === undefined) return null;
  const a = answer.trim();
  if (!a) return null;
  if (a === '*') return pool.slice();
  const out = [];
  a.split(',').map((s) => s.trim()).forEach((n) => {
    if (pool.includes(n) && !out.includes(n)) out.push(n);
  });
  return out;
}

let schedSeq = 0;

/** Reads the selected zone's comfort levels from the hub and shows them for editing. */
async function loadSchedule() {
  syncZoneStrips();
  const box = $('#scheddetail');
  const z = selectedZone;
  const seq = ++schedSeq;
  box.innerHTML = '<div class="panel muted">Loading…</div>';
  try {
    const reply = await api('/api/zone?name=' + encodeURIComponent(z === null ? '' : z));
    const sched = reply && reply.comfort && typeof reply.comfort === 'object' ? reply.comfort[z] : undefined;
    if (!sched || typeof sched !== 'object') throw new Error('No comfort levels returned');
    if (seq !== schedSeq) return;
    renderSchedule(z, sched, reply.timer0);
  } catch (e) {
    if (seq !== schedSeq) return;
    box.innerHTML = '<div class="panel">' + chip(e.message, 'bad') + '</div>';
  }
}

/** The schedule panel: heading, editable table, save, copy and the timer programme. */
function renderSchedule(z, sched, timer0) {
  const d = devByName(z);
  const pid = d ? Number(d.ACTIVE_PROFILE) || 0 : 0;
  let follow = '';
  if (pid) {
    const p = profileById(pid);
    follow = chip('Currently following profile: ' + (p ? p.name : pid), 'warn');
  }
  const fmt = status && status.system ? status.system.FORMAT : undefined;
  const timer = timer0 && Array.isArray(timer0.profiles) && timer0.profiles.length ? timer0.profiles[0] : timer0;
  $('#scheddetail').innerHTML = '<div class="panel">' +
    '<h2>' + icon('cal') + esc(z) + ' comfort levels' + follow + '</h2>' +
    '<p class="muted note">Schedule format: <b>' + esc(formatName(fmt)) + '</b>. Times are 24-hour, temperatures in °C. ' +
      'Leave a time blank to disable that level. Saving takes the zone off any stored profile.</p>' +
    scheduleEditor('sched', sched, false) +
    '<div class="row actions"><button type="button" class="btn primary" id="schedsave">Save to ' + esc(z) + '</button>' +
      '<button type="button" class="btn" id="schedcopy">' + icon('hold') + 'Copy to other zones…</button></div>' +
    '<details class="more"><summary>Timer (hot water / timeclock) programme for this zone</summary>' +
      '<pre class="rawout">' + esc(JSON.stringify(timer, null, 1)) + '</pre></details>' +
    '</div>';
  $('#schedsave').onclick = () => act('setComfortLevels', { zone: z, levels: readEditor('sched', sched) }, z + ': comfort levels saved');
  $('#schedcopy').onclick = () => copySchedule(z, sched);
}

/** Sends the table to other zones one at a time; the first failure stops the rest. */
async function copySchedule(z, sched) {
  const others = zoneNames().filter((n) => n !== z);
  const targets = pickZones(window.prompt('Copy this schedule to which zones? Comma-separated, or * for all:\n' + others.join(', ')), others);
  if (targets === null) return;
  if (!targets.length) {
    toast('No matching zones', true);
    return;
  }
  const levels = readEditor('sched', sched);
  for (const t of targets) {
    try {
      await action('setComfortLevels', { zone: t, levels }, t + ': comfort levels saved');
    } catch (e) {
      return;
    }
  }
}

/* ============================================================= profiles */

let newProfileDrawn = false;

/** The stored profiles by id, as every list of them on the page shows them. */
function storedProfiles() {
  const p = status && status.profiles && typeof status.profiles === 'object' ? Object.values(status.profiles) : [];
  return p.filter((v) => v && typeof v === 'object').sort((a, b) => Number(a.PROFILE_ID) - Number(b.PROFILE_ID));
}

/** The profile strip and the selected profile's card; the new-profile form is drawn once. */
function renderProfiles() {
  const list = storedProfiles();
  const names = list.map((p) => p.name);
  if (!selectedProfile || !names.includes(selectedProfile)) selectedProfile = names.length ? names[0] : null;
  const strip = $('#profstrip');
  const rebuilt = buildStrip(strip, names, (name) => {
    selectedProfile = name;
    renderProfiles();
  });
  const marked = $('.strip-row button.active', strip);
  if (rebuilt || !marked || marked.dataset.z !== selectedProfile) syncStrip(strip, selectedProfile);

  const p = list.find((x) => x.name === selectedProfile);
  if (!p) {
    $('#profiles').innerHTML = '<div class="panel muted">No stored profiles on the hub.</div>';
  } else {
    const users = devices().filter((d) => Number(d.ACTIVE_PROFILE) === Number(p.PROFILE_ID)).map((d) => d.ZONE_NAME);
    $('#profiles').innerHTML = '<div class="panel">' +
      '<h2>' + icon('cal') + esc(p.name) + ' <span class="faint">#' + esc(p.PROFILE_ID) + '</span></h2>' +
      '<div class="usedby"><span class="label">Used by</span><span class="chips">' +
        (users.length ? users.map((u) => chip(u, 'warn', 'home')).join('') : chip('No zones')) + '</span></div>' +
      scheduleEditor('prof-' + p.PROFILE_ID, p.info, true) +
      '<div class="row actions"><button type="button" class="btn" id="profapply">Apply to zones…</button>' +
        '<button type="button" class="btn" id="profrename">' + icon('pencil') + 'Rename</button>' +
        '<button type="button" class="btn danger" id="profdelete">Delete</button></div>' +
      '</div>';
    wireProfile(p);
  }
  if (!newProfileDrawn) drawNewProfile();
}

/** Apply, rename and delete for the profile on the card. */
function wireProfile(p) {
  const name = p.name;
  $('#profapply').onclick = () => {
    const all = zoneNames();
    const targets = pickZones(window.prompt('Apply "' + name + '" to which zones? Comma-separated, or * for all:\n' + all.join(', ')), all);
    if (targets === null) return;
    if (!targets.length) {
      toast('No matching zones', true);
      return;
    }
    act('runProfile', { profileId: p.PROFILE_ID, zones: targets }, 'Profile applied to ' + targets.length + ' zone(s)');
  };
  $('#profrename').onclick = () => {
    const answer = window.prompt('New name for profile', name);
    const to = answer === null ? '' : answer.trim();
    if (!to || to === name) return;
    selectedProfile = to; // so the reload keeps it on the card
    action('renameProfile', { from: name, to }, 'Profile renamed').catch(() => {
      if (selectedProfile === to) selectedProfile = name;
    });
  };
  $('#profdelete').onclick = () => confirmThen('Delete stored profile "' + name + '"? Zones using it will keep their last-transferred schedule.',
    () => act('deleteProfile', { name }, 'Profile deleted'));
}

/** The new-profile form; drawn once, so refreshes never wipe what is typed into it. */
function drawNewProfile() {
  newProfileDrawn = true;
  $('#newprofbody').innerHTML =
    '<p class="muted notice">' + icon('info') + '<span>Hub firmware 2218: when a 5 day / 2 day profile is stored, the hub writes the weekend row ' +
      'over the weekday row as well, so the new profile ends up with the weekend values for both periods. ' +
      'Set both rows the same, or adjust the weekday row afterwards in the Heatmiser app.</span></p>' +
    '<div class="row namerow"><label for="newprofname">Name</label>' +
      '<input type="text" id="newprofname" placeholder="e.g. Winter weekdays" autocomplete="off"></div>' +
    '<div id="newprofeditor">' + scheduleEditor('newprof', null, false) + '</div>' +
    '<div class="row actions"><button type="button" class="btn primary" id="newprofstore">Store profile</button></div>';
  $('#newprofstore').onclick = () => {
    const name = $('#newprofname').value.trim();
    if (!name) {
      toast('Give the profile a name', true);
      return;
    }
    act('storeProfile', { name, info: readEditor('newprof', null) }, 'Profile "' + name + '" stored');
  };
}

/* ================================================================== hub */

const FORMAT_CODES = { NONPROGRAMMABLE: 0, '5DAY/2DAY': 1, '7DAY': 2, '24HOURSFIXED': 4 };

/** The hub's code of a format name. */
function formatCode(name) {
  return FORMAT_CODES[name];
}

/** A hub time stamp in seconds as local date and time; unset reads "—". */
function fmt(sec) {
  const n = Number(sec);
  return n ? new Date(n * 1000).toLocaleString() : '—';
}

/** Label and value rows; values are markup already. */
function kvRows(rows) {
  return rows.map(([k, v]) => '<tr><th>' + esc(k) + '</th><td>' + v + '</td></tr>').join('');
}

/** One labelled line of controls. */
function ctl(label, body, cls) {
  return '<div class="ctl' + (cls ? ' ' + cls : '') + '"><span class="label">' + esc(label) + '</span>' + body + '</div>';
}

/** The hub's clock, modes, identity and hub-wide controls, from the last snapshot. */
function renderHub() {
  const sys = status.system || {};
  const live = status.live || {};
  const hol = status.holiday || {};
  const firmware = status.firmware || {};
  const away = !!live.HUB_AWAY;

  const ht = new Date((Number(live.HUB_TIME) || 0) * 1000);
  const hubTime = '<b>' + two(ht.getUTCHours()) + ':' + two(ht.getUTCMinutes()) + ':' + two(ht.getUTCSeconds()) + '</b>' +
    '<div class="muted">' + esc(ht.toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' })) + '</div>';
  const ntp = sys.NTP_ON === 'Running' ? chip('Running', 'good') : chip(sys.NTP_ON, 'warn');
  const time = '<div class="panel"><h2>' + icon('clock') + 'Time</h2><table class="kv">' + kvRows([
    ['Hub local time', hubTime],
    ['This device', esc(new Date().toLocaleString())],
    ['NTP client', ntp],
    ['Time zone offset', esc(sys.TIME_ZONE) + ' h'],
    ['DST', (sys.DST_AUTO ? 'Auto' : 'Manual') + ' (currently ' + (sys.DST_ON ? 'on' : 'off') + ')'],
  ]) + '</table><div class="ctls">' +
    ctl('NTP', '<button type="button" class="btn small" id="hubntpon">Start</button><button type="button" class="btn small" id="hubntpoff">Stop</button>') +
    ctl('Set hub clock', '<button type="button" class="btn small" id="hubsync">' + icon('clock') + 'Sync from this device\'s clock</button>') +
    ctl('Time zone (hours from UTC)', '<input type="number" id="hubtz" step="0.5" min="-12" max="14" value="' + esc(sys.TIME_ZONE) + '">' +
      '<button type="button" class="btn small" id="hubtzsave">Save</button>') +
    ctl('DST', '<select id="hubdst"><option>UK</option><option>EU</option><option>NZ</option></select>' +
      '<button type="button" class="btn small" id="hubdston">Auto on</button><button type="button" class="btn small" id="hubdstoff">Off</button>') +
    '</div></div>';

  const holStart = hol.start !== undefined && hol.start !== null && hol.start !== '' && Number(hol.start) !== 0;
  const holiday = holStart
    ? chip(fmt(hol.start) + ' → ' + fmt(hol.end), 'warn') + '<button type="button" class="btn small" id="hubholcancel">Cancel holiday</button>'
    : chip('None');
  const fmtNow = Number(sys.FORMAT);
  const formats = ['NONPROGRAMMABLE', '24HOURSFIXED', '5DAY/2DAY', '7DAY'].map((n) =>
    '<option' + (formatCode(n) === fmtNow ? ' selected' : '') + '>' + n + '</option>').join('');
  const units = ['C', 'F'].map((u) => '<option value="°' + u + '"' + (sys.CORF === u ? ' selected' : '') + '>°' + u + '</option>').join('');
  const modes = '<div class="panel"><h2>' + icon('leaf') + 'Modes</h2><div class="ctls">' +
    ctl('Away', chip(away ? 'On' : 'Off', away ? 'warn' : '') +
      '<button type="button" class="btn small" id="hubaway">' + (away ? 'Turn away off' : 'Turn away on') + '</button>') +
    ctl('Holiday', holiday) +
    ctl('Set holiday', '<div class="holgrid"><label for="holfrom">From</label><input type="datetime-local" id="holfrom">' +
      '<label for="holto">To</label><input type="datetime-local" id="holto">' +
      '<span></span><div><button type="button" class="btn small primary" id="holset">Set holiday</button></div></div>', 'top') +
    ctl('Schedule format', '<select id="hubformat">' + formats + '</select><button type="button" class="btn small" id="hubformatsave">Save</button>') +
    ctl('Temperature unit', '<select id="hubunit">' + units + '</select><button type="button" class="btn small" id="hubunitsave">Save</button>') +
    ctl('Find the hub', '<button type="button" class="btn small" id="hubidentify">' + icon('flame') + 'Flash hub LED</button>') +
    '</div></div>';

  const chan = String(sys.ZIGBEE_CHANNEL);
  let channels = '';
  for (let c = 11; c <= 26; c++) channels += '<option' + (String(c) === chan ? ' selected' : '') + '>' + c + '</option>';
  const zones = status.zones && typeof status.zones === 'object' ? Object.entries(status.zones) : [];
  zones.sort((a, b) => Number(a[1]) - Number(b[1]));
  const info = '<div class="panel"><h2>' + icon('monitor') + 'Hub information</h2><table class="kv">' + kvRows([
    ['Hub address', '<span id="hubaddr"><span class="muted">…</span></span>'],
    ['Firmware', esc(firmware['firmware version']) + ' (hub type ' + esc(sys.HUB_TYPE) + ')'],
    ['System type', esc(sys.GLOBAL_SYSTEM_TYPE) + ' · ' + esc(sys.GLOBAL_HC_MODE)],
    ['Heating levels', esc(sys.HEATING_LEVELS)],
    ['ZigBee channel', '<span class="row"><select id="hubchan">' + channels + '</select>' +
      '<button type="button" class="btn small" id="hubchansave">Change</button></span>'],
    ['Legacy local port', esc(sys.LEGACY_LOCAL_PORT)],
    ['Extended history', esc(sys.EXTENDED_HISTORY)],
    ['Device list changed', esc(fmt(live.TIMESTAMP_DEVICE_LISTS))],
    ['Engineer data changed', esc(fmt(live.TIMESTAMP_ENGINEERS))],
    ['Profiles changed', esc(fmt(live.TIMESTAMP_PROFILE_0))],
    ['System settings changed', esc(fmt(live.TIMESTAMP_SYSTEM))],
    ['Zones', '<span class="zlist">' + zones.map(([n, id]) => '<span>' + esc(n) + ' <span class="muted">(' + esc(id) + ')</span></span>').join('') + '</span>'],
  ]) + '</table>' +
    '<details class="more"><summary>Raw GET_SYSTEM</summary><pre class="rawout">' + esc(JSON.stringify(sys, null, 1)) + '</pre></details></div>';

  $('#hubdetail').innerHTML = '<div class="cols3 hubgrid">' + time + modes + info + '</div>';
  wireHub();
  loadHubAddress();
}

/** The hub tab's controls; each reads its inputs at the moment of use. */
function wireHub() {
  $('#hubntpon').onclick = () => act('ntp', { on: true });
  $('#hubntpoff').onclick = () => act('ntp', { on: false });
  $('#hubsync').onclick = () => act('syncTimeFromPc', {}, 'Hub clock set');
  $('#hubtzsave').onclick = () => act('timezone', { tz: $('#hubtz').value });
  $('#hubdston').onclick = () => act('dst', { on: true, region: $('#hubdst').value });
  $('#hubdstoff').onclick = () => act('dst', { on: false });
  $('#hubaway').onclick = () => act('away', { on: !(status.live && status.live.HUB_AWAY) });
  if ($('#hubholcancel')) $('#hubholcancel').onclick = () => act('cancelHoliday', {});
  $('#holset').onclick = () => {
    const start = $('#holfrom').value;
    const end = $('#holto').value;
    if (!start || !end) {
      toast('Pick both dates', true);
      return;
    }
    act('holiday', { start, end }, 'Holiday set');
  };
  $('#hubformatsave').onclick = () => {
    const format = $('#hubformat').value;
    confirmThen('Changing the schedule format rewrites every zone\'s programme. Continue?', () => act('setFormat', { format }));
  };
  $('#hubunitsave').onclick = () => act('setTempFormat', { unit: $('#hubunit').value.replace('°', '') });
  $('#hubidentify').onclick = () => act('identify', {}, 'Hub LED flashing');
  $('#hubchansave').onclick = () => {
    const to = $('#hubchan').value;
    const from = String(status.system && status.system.ZIGBEE_CHANNEL);
    if (to === from) {
      toast('Already on channel ' + to);
      return;
    }
    confirmThen('Move the ZigBee network from channel ' + from + ' to ' + to + '?\n\n' +
      'Every thermostat will drop off and re-join, which can take several minutes. Occasionally a stat needs re-pairing afterwards.',
    () => act('setChannel', { channel: to }, 'Changing to channel ' + to + ', stats are re-joining…'));
  };
}

/** Fills the address cell from the hub search state, if the cell is still on the page by then. */
async function loadHubAddress() {
  const cell = $('#hubaddr');
  let info;
  try {
    info = await api('/api/hub');
  } catch (e) {
    if (cell.isConnected) cell.innerHTML = '<span class="mono">configured in config.json</span>';
    return;
  }
  if (!cell.isConnected) return;
  let html = info.host
    ? '<span class="mono">' + esc(info.host) + ':' + esc(info.port) + '</span>'
    : chip(info.searching ? 'Searching the network…' : 'Not found', 'warn');
  if (info.lastFound) {
    const at = new Date(info.lastFound);
    html += ' <span class="muted">· found ' + esc(isNaN(at) ? info.lastFound : at.toLocaleTimeString()) + '</span>';
  }
  if (info.lastError && !info.host) html += ' <span class="muted">· ' + esc(info.lastError) + '</span>';
  html += ' <button type="button" class="btn small" id="hubfind">Find hub again</button>';
  cell.innerHTML = html;
  $('#hubfind').onclick = () => act('rediscover', {}, 'Searching the network for the hub…');
}

/* ============================================================== history */

const HIST_STATES = {
  ok: ['Online', 'rgba(127, 212, 138, 0.35)'],
  off: ['Offline', 'var(--red)'],
  warn: ['Low battery', 'var(--amber)'],
  stopped: ['Stopped', 'rgba(232, 112, 92, 0.8)'],
  none: ['Not monitored', 'rgba(255, 255, 255, 0.06)'],
};
const HIST_ROW = 24;
const HIST_TOP = 46;

/** A state's name as people read it. */
function labelFor(state) {
  return (HIST_STATES[state] || HIST_STATES.none)[0];
}

/** A span as "<1 min", "45 min", "2 h 5 min" or "3 d 4 h". */
function fmtDur(ms) {
  const m = Math.round(ms / 60000);
  if (m < 1) return '<1 min';
  if (m < 60) return m + ' min';
  if (m < 48 * 60) {
    const rest = m % 60;
    return Math.floor(m / 60) + ' h' + (rest ? ' ' + rest + ' min' : '');
  }
  return Math.floor(m / 1440) + ' d ' + Math.floor((m % 1440) / 60) + ' h';
}

/** A moment as short weekday, day, month and time. */
function fmtWhen(t) {
  return new Date(t).toLocaleString(undefined, { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

/** What one snapshot says about one row. */
function histState(row, s) {
  if (s.hub === null) return 'none';
  if (s.hub !== true) return row.key === 'hub' ? 'off' : 'none';
  if (row.key === 'hub') return 'ok';
  if (row.key === 'ntp') return s.ntp === 'Running' ? 'ok' : 'stopped';
  if (!(s.zones || []).includes(row.zone)) return 'none';
  if ((s.off || []).includes(row.zone)) return 'off';
  if ((s.low || []).includes(row.zone)) return 'warn';
  return 'ok';
}

/**
 * A row's stretches of one state inside the window. A gap between
 * snapshots longer than the threshold means the dashboard was not running:
 * the last state is trusted for half the threshold, the rest is unknown.
 */
function histSegments(row, snaps, start, end, gap) {
  const segs = [];
  const push = (a, b, state) => {
    const from = Math.max(a, start);
    const to = Math.min(b, end);
    if (to <= from) return;
    const last = segs[segs.length - 1];
    if (last && last.state === state) last.end = to;
    else segs.push({ start: from, end: to, state });
  };
  snaps.forEach((s, i) => {
    const t0 = Number(s.t);
    const t1 = i + 1 < snaps.length ? Number(snaps[i + 1].t) : end;
    const state = histState(row, s);
    if (t1 - t0 > gap) {
      push(t0, t0 + gap / 2, state);
      push(t0 + gap / 2, t1, 'none');
    } else {
      push(t0, t1, state);
    }
  });
  return segs;
}

/** Drop-outs, recoveries, monitoring gaps and notes, newest first. */
function histEvents(rows, segsByRow, snaps, start, end) {
  const events = [];
  rows.forEach((row, ri) => {
    const segs = segsByRow[ri];
    for (let i = 1; i < segs.length; i++) {
      const s = segs[i];
      const prev = segs[i - 1];
      if (s.state === prev.state) continue;
      if (s.state === 'none') {
        if (row.key === 'hub') events.push([s.start, 'Monitoring gap (dashboard not running)', 'ev-info', fmtDur(s.end - s.start)]);
      } else if (s.state === 'ok') {
        if (prev.state !== 'none') {
          events.push([s.start, row.label + ' back ' + (row.key === 'ntp' ? 'running' : 'online'), 'ev-ok',
            fmtDur(prev.end - prev.start) + (prev.state === 'warn' ? ' on low battery' : ' ' + labelFor(prev.state).toLowerCase())]);
        }
      } else {
        const what = s.state === 'warn' ? 'low battery' : s.state === 'stopped' ? 'stopped' : 'went offline';
        events.push([s.start, row.label + ' ' + what, s.state === 'warn' ? 'ev-warn' : 'ev-off',
          end - s.end < 60000 ? 'ongoing' : fmtDur(s.end - s.start)]);
      }
    }
  });
  snaps.forEach((s) => {
    if (s.note && Number(s.t) >= start) events.push([Number(s.t), upperFirst(s.note), 'ev-info', '']);
  });
  return events.sort((a, b) => b[0] - a[0]).slice(0, 300);
}

let histSeq = 0;

/** Reads the chosen range of the connectivity history and draws it. */
async function loadHistory() {
  const seq = ++histSeq;
  const from = histRangeH ? Date.now() - histRangeH * 3600000 : 0;
  let reply;
  let hub = null;
  try {
    [reply, hub] = await Promise.all([api('/api/history?since=' + from), api('/api/hub').catch(() => null)]);
  } catch (e) {
    if (seq === histSeq) $('#timeline').innerHTML = chip(e.message, 'bad');
    return;
  }
  if (seq !== histSeq) return;
  renderHistory(reply, from, hub && hub.host ? 'Hub (' + hub.host + ')' : 'Hub');
}

/** Timeline, events, totals and summary of one history reply. */
function renderHistory(reply, from, hubLabel) {
  const snaps = Array.isArray(reply.snapshots) ? reply.snapshots : [];
  if (!snaps.length) {
    $('#timeline').innerHTML = '<p class="muted">No history yet. The dashboard records a snapshot every minute while it runs.</p>';
    return;
  }
  const start = from ? from : Number(snaps[0].t);
  const end = Number(reply.now);
  const gap = Math.max(2 * (Number(reply.heartbeatMs) || 600000), 5 * (Number(reply.pollMs) || 60000));

  const rows = [{ key: 'hub', label: hubLabel }, { key: 'ntp', label: 'NTP time sync' }];
  const seen = new Set();
  snaps.forEach((s) => (Array.isArray(s.zones) ? s.zones : []).forEach((z) => {
    if (seen.has(z)) return;
    seen.add(z);
    rows.push({ key: 'z:' + z, label: z, zone: z });
  }));
  const segsByRow = rows.map((row) => histSegments(row, snaps, start, end, gap));
  drawTimeline(rows, segsByRow, start, end);

  const events = histEvents(rows, segsByRow, snaps, start, end);
  $('#histevents tbody').innerHTML = events.length
    ? events.map(([t, text, cls, dur]) => '<tr><td class="nowrap">' + esc(fmtWhen(t)) + '</td><td class="' + cls + '">' + esc(text) +
        '</td><td>' + esc(dur) + '</td></tr>').join('')
    : '<tr><td colspan="3" class="muted">No drop-outs in this range.</td></tr>';

  let withDrops = 0;
  $('#histtotals tbody').innerHTML = rows.map((row, ri) => {
    let n = 0;
    let total = 0;
    let longest = 0;
    segsByRow[ri].forEach((s) => {
      if (s.state !== 'off' && s.state !== 'stopped' && s.state !== 'warn') return;
      n += 1;
      total += s.end - s.start;
      longest = Math.max(longest, s.end - s.start);
    });
    if (n) withDrops += 1;
    return '<tr><td>' + esc(row.label) + '</td><td>' + n + '</td><td>' + (total ? '<span class="bad-text">' + esc(fmtDur(total)) + '</span>' : '—') +
      '</td><td>' + (longest ? esc(fmtDur(longest)) : '—') + '</td></tr>';
  }).join('');

  $('#histsummary').textContent = '· ' + snaps.length + ' snapshots · ' +
    (withDrops ? withDrops + (withDrops === 1 ? ' device' : ' devices') + ' with drop-outs' : 'no drop-outs') + ' in this range';
}

/** The labels, the time axis and one bar per segment, scrolled so that "now" shows. */
function drawTimeline(rows, segsByRow, start, end) {
  const box = $('#timeline');
  const visible = Math.max(300, box.clientWidth - 140);
  const hours = Math.max((end - start) / 3600000, 1 / 3600);
  // Classed to the minute: the server's "now" runs a little past a range the browser asked for.
  const shown = Math.round(hours * 60) / 60;
  const floor = shown <= 6 ? 120 : shown <= 24 ? 60 : shown <= 72 ? 40 : 24;
  const pph = Math.max(visible / hours, floor);
  const W = Math.ceil(hours * pph);
  const H = HIST_TOP + rows.length * HIST_ROW + 6;
  const x = (t) => ((t - start) / 3600000) * pph;
  const f = (n) => n.toFixed(1);

  const step = shown <= 12 ? 1 : shown <= 48 ? 3 : shown <= 168 ? 12 : 24;
  const tick = new Date(start);
  tick.setMinutes(0, 0, 0);
  tick.setHours(Math.ceil(tick.getHours() / step) * step);
  let axis = '';
  for (let guard = 0; tick.getTime() <= end && guard < 2000; guard++) {
    if (tick.getTime() < start) {
      tick.setHours(tick.getHours() + step);
      continue;
    }
    const tx = f(x(tick.getTime()));
    const major = tick.getHours() === 0;
    const text = major || step === 24
      ? tick.toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' })
      : two(tick.getHours()) + ':00';
    axis += '<line class="tick' + (major ? ' major' : '') + '" x1="' + tx + '" x2="' + tx + '" y1="' + (HIST_TOP - 6) + '" y2="' + H + '"/>' +
      '<text x="' + f(x(tick.getTime()) + 4) + '" y="12">' + esc(text) + '</text>';
    tick.setHours(tick.getHours() + step);
  }

  let bars = '';
  rows.forEach((row, ri) => {
    const top = HIST_TOP + ri * HIST_ROW;
    bars += '<line class="rowline" x1="0" x2="' + W + '" y1="' + (top + HIST_ROW - 0.5) + '" y2="' + (top + HIST_ROW - 0.5) + '"/>';
    segsByRow[ri].forEach((s) => {
      const tip = row.label + ' · ' + labelFor(s.state) + ' · ' + fmtWhen(s.start) + ' → ' +
        (end - s.end < 60000 ? 'now' : fmtWhen(s.end)) + ' (' + fmtDur(s.end - s.start) + ')';
      bars += '<rect class="bar ' + s.state + '" x="' + f(x(s.start)) + '" y="' + (top + 5) + '" width="' + f(Math.max(1.5, x(s.end) - x(s.start))) +
        '" height="14" rx="3" fill="' + HIST_STATES[s.state][1] + '" data-tip="' + esc(tip) + '"/>';
    });
  });
  const nowX = f(x(end));

  box.innerHTML = '<div class="tl">' +
    '<div class="tl-labels"><div class="tl-axis"></div><div class="tl-head">Device</div>' +
      rows.map((r) => '<div class="tl-label" title="' + esc(r.label) + '">' + esc(r.label) + '</div>').join('') + '</div>' +
    '<div class="tl-scroll"><svg class="tl-canvas" width="' + W + '" height="' + H + '" viewBox="0 0 ' + W + ' ' + H + '">' +
      axis + bars +
      '<line class="nowline" x1="' + nowX + '" x2="' + nowX + '" y1="' + (HIST_TOP - 6) + '" y2="' + H + '"/>' +
    '</svg></div></div>';
  const area = $('.tl-scroll', box);
  area.scrollLeft = area.scrollWidth;
  wireTimeline(area);
}

let histDrag = null;

/** The bar tooltip and drag-to-pan of a freshly drawn timeline. */
function wireTimeline(area) {
  let tip = $('#histtip');
  if (!tip) {
    tip = document.createElement('div');
    tip.id = 'histtip';
    tip.className = 'histtip';
    tip.hidden = true;
    document.body.appendChild(tip);
  }
  area.addEventListener('mousemove', (ev) => {
    const bar = ev.target.closest && ev.target.closest('rect.bar');
    if (!bar || histDrag) {
      tip.hidden = true;
      return;
    }
    tip.textContent = bar.dataset.tip;
    tip.hidden = false;
    tip.style.left = Math.min(ev.clientX + 12, window.innerWidth - 320) + 'px';
    tip.style.top = (ev.clientY + 14) + 'px';
  });
  area.addEventListener('mouseleave', () => { tip.hidden = true; });
  area.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0) return;
    ev.preventDefault();
    histDrag = { area, x: ev.clientX, left: area.scrollLeft };
    area.classList.add('grabbing');
    tip.hidden = true;
  });
}

/** Drags follow the mouse anywhere in the window and end wherever the button is let go. */
function wireHistory() {
  $$('#ranges [data-range]').forEach((b) => b.addEventListener('click', () => {
    histRangeH = Number(b.dataset.range);
    $$('#ranges [data-range]').forEach((o) => o.classList.toggle('active', o === b));
    loadHistory();
  }));
  $('#histrefresh').addEventListener('click', () => loadHistory());
  window.addEventListener('mousemove', (ev) => {
    if (histDrag) histDrag.area.scrollLeft = histDrag.left - (ev.clientX - histDrag.x);
  });
  window.addEventListener('mouseup', () => {
    if (!histDrag) return;
    histDrag.area.classList.remove('grabbing');
    histDrag = null;
  });
}

/* ================================================================= host */

Object.assign(ICON, {
  chipset: '<rect x="6" y="6" width="12" height="12" rx="2"/><path d="M10 10h4v4h-4zM9 3v3M15 3v3M9 18v3M15 18v3M3 9h3M3 15h3M18 9h3M18 15h3"/>',
  thermo: '<path d="M10 14.5V5a2 2 0 0 1 4 0v9.5a4 4 0 1 1-4 0z"/><path d="M12 9v7"/>',
  memory: '<rect x="3" y="7" width="18" height="10" rx="1.5"/><path d="M7 7v10M11 7v10M15 7v10M5 20v-3M19 20v-3"/>',
  disk: '<ellipse cx="12" cy="6" rx="8" ry="3"/><path d="M4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6"/><path d="M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3"/>',
});

/** Bytes as "512 B", "1.5 KB", "150 MB" or "8.0 GB"; unknown reads "—". */
function bytes(n) {
  if (n === null || n === undefined || n === '') return '—';
  let v = Number(n);
  if (!Number.isFinite(v)) return '—';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i += 1;
  }
  return (v >= 100 || i === 0 ? v.toFixed(0) : v.toFixed(1)) + ' ' + units[i];
}

/** Time since a moment in milliseconds: "1 day, 3 h", "5 h 12 min", "0 min". */
function since(ms) {
  const t = Number(ms);
  if (!t) return '—';
  const s = Math.max(0, Math.floor((Date.now() - t) / 1000));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d >= 1) return d + (d === 1 ? ' day' : ' days') + ', ' + h + ' h';
  if (h >= 1) return h + ' h ' + m + ' min';
  return m + ' min';
}

/** A share in percent as a level: bad from 90, warn from 75, else ok; none without a figure. */
function gaugeLevel(pct) {
  if (pct === null || pct === undefined || !Number.isFinite(Number(pct))) return '';
  return pct >= 90 ? 'bad' : pct >= 75 ? 'warn' : 'ok';
}

/** Figure text split into the large number and its smaller unit ("150 MB"). */
function figure(text) {
  const i = String(text).lastIndexOf(' ');
  return i < 0 ? [esc(text), ''] : [esc(text.slice(0, i)), esc(text.slice(i + 1))];
}

/** The gauges as data, in order; the temperature one only when the machine has a sensor. */
function hostGauges(s) {
  const live = s.live || {};
  const app = s.app || {};
  const cores = s.machine ? s.machine.cores : undefined;
  const known = (v) => v !== null && v !== undefined;
  const out = [];
  const cpu = live.cpuPercent;
  out.push({
    key: 'cpu', icon: 'chipset', label: 'Processor', fig: known(cpu) ? [Number(cpu).toFixed(0), '%'] : ['…', ''],
    pct: known(cpu) ? Number(cpu) : null,
    sub: known(cores) ? esc(cores) + ' core' + (Number(cores) === 1 ? '' : 's') : '',
  });
  const temp = live.temperatureCelsius;
  if (known(temp)) {
    const c = Number(temp);
    out.push({
      key: 'temp', icon: 'thermo', label: 'Processor temperature', fig: [c.toFixed(1), '°C'], pct: null,
      sub: c >= 80 ? 'Hot: it will slow itself down' : c >= 70 ? 'Warm' : 'Fine', cls: 'temp' + (c >= 80 ? ' hot' : c >= 70 ? ' warm' : ''),
    });
  }
  const share = (total, spare, word) => {
    const ok = known(total) && known(spare);
    const used = ok ? Number(total) - Number(spare) : null;
    return {
      fig: ok ? figure(bytes(used)) : ['—', ''],
      pct: ok && Number(total) > 0 ? (used / Number(total)) * 100 : null,
      sub: ok ? 'used of ' + esc(bytes(total)) + ' · <b>' + esc(bytes(spare)) + '</b> ' + word : '',
    };
  };
  out.push(Object.assign({ key: 'mem', icon: 'memory', label: 'Memory' }, share(live.memoryTotal, live.memoryAvailable, 'spare')));
  out.push(Object.assign({ key: 'disk', icon: 'disk', label: 'Disk space' }, share(live.diskTotal, live.diskFree, 'free')));
  out.push({
    key: 'app', icon: 'flame', label: 'Emberly itself', fig: known(app.memory) ? figure(bytes(app.memory)) : ['—', ''],
    pct: known(app.cpuPercent) ? Number(app.cpuPercent) : null,
    sub: 'memory · ' + (known(app.cpuPercent) ? Number(app.cpuPercent).toFixed(1) + '% processor' : '…'),
  });
  return out;
}

/**
 * Draws the gauges. While the same gauges are shown they are updated in
 * place, so the bars ease to their new width instead of being redrawn.
 */
function renderGauges(gauges) {
  const grid = $('#host-gauges');
  const key = gauges.map((g) => g.key + (gaugeLevel(g.pct) ? '+bar' : '') + (g.sub ? '+sub' : '')).join('|');
  const figHtml = (g) => g.fig[0] + (g.fig[1] ? '<small>' + g.fig[1] + '</small>' : '');
  if (grid._key !== key || !grid.firstElementChild) {
    grid._key = key;
    grid.innerHTML = gauges.map((g) => '<div class="gauge ' + (g.cls || '') + '" data-g="' + g.key + '">' +
      '<div class="gtop"><span class="gicon">' + icon(g.icon) + '</span><span class="glabel">' + esc(g.label) + '</span></div>' +
      '<div class="gfig"></div>' + (gaugeLevel(g.pct) ? '<div class="gbar"><i></i></div>' : '') + (g.sub ? '<div class="gsub"></div>' : '') +
      '</div>').join('');
  }
  gauges.forEach((g) => {
    const el = $('[data-g="' + g.key + '"]', grid);
    el.className = 'gauge ' + (g.cls || '');
    $('.gfig', el).innerHTML = figHtml(g);
    const fill = $('.gbar i', el);
    if (fill) {
      fill.className = gaugeLevel(g.pct);
      fill.style.width = Math.round(Math.min(100, Math.max(0, g.pct))) + '%';
    }
    if (g.sub) $('.gsub', el).innerHTML = g.sub;
  });
}

/** The host report: title, gauges and the three tables. */
function renderHost(s) {
  const m = s.machine || {};
  const app = s.app || {};
  const net = s.network || {};
  const has = (v) => v !== undefined && v !== null && v !== '';
  $('#host-title').textContent = m.name || 'Host';
  $('#host-sub').textContent = (m.model || m.name || '') + ' · ' + (m.os || '');
  renderGauges(hostGauges(s));

  const cores = has(m.cores) ? m.cores + ' core' + (Number(m.cores) === 1 ? '' : 's') : '';
  const proc = (has(m.processor) ? m.processor + ', ' : '') + cores + (has(m.architecture) ? ' (' + m.architecture + ')' : '');
  const machine = [
    ['Name', has(m.name) && esc(m.name)],
    ['Model', has(m.model) && esc(m.model)],
    ['Operating system', has(m.os) && esc(m.os)],
    ['Kernel', has(m.kernel) && esc(m.kernel)],
    ['Processor', proc && esc(proc)],
    ['Up for', Number(m.upSince) ? esc(since(m.upSince)) : ''],
    ['Time here', Number(m.now) ? esc(new Date(Number(m.now)).toLocaleString()) : ''],
    ['Time zone', has(m.timeZone) && esc(m.timeZone)],
  ];
  $('#host-machine').innerHTML = kvRows(machine.filter((r) => r[1]));

  const urls = Array.isArray(net.urls) ? net.urls : [];
  const network = [];
  if (urls.length) network.push(['Open Emberly at', urls.map((u) => '<a href="' + esc(u) + '">' + esc(u) + '</a>').join('<br>')]);
  let ifaces = '';
  (Array.isArray(net.interfaces) ? net.interfaces : []).forEach((i) => {
    ifaces += '<tr><th>' + esc(i.kind) + ' <span class="muted">' + esc(i.name) + '</span></th><td class="mono">' +
      (Array.isArray(i.addresses) ? i.addresses : []).map(esc).join('<br>') + '</td></tr>';
  });
  $('#host-network').innerHTML = kvRows(network) + ifaces ||
    '<tr><td class="muted">No network connection found.</td></tr>';

  const rows = [
    ['Version', has(app.version) && esc(app.version)],
    ['Running on', has(app.runtime) && esc(app.runtime)],
    ['Running for', Number(app.started) ? esc(since(app.started)) : ''],
    ['Hub', has(app.hubHost) ? '<span class="mono">' + esc(app.hubHost) + '</span>' : 'searching…'],
    ['Data', has(app.data) && '<span class="mono">' + esc(app.data) + '</span> <span class="muted">(' + esc(bytes(app.dataSize)) + ')</span>'],
  ];
  $('#host-app').innerHTML = kvRows(rows.filter((r) => r[1]));
}

/**
 * One round of the host refresh: only while the host tab is shown and the
 * page visible; the next round is set after this one is done, so a slow
 * server slows the cadence instead of stacking requests.
 */
async function loadHost() {
  clearTimeout(hostTimer);
  hostTimer = null;
  if (document.body.dataset.tab !== 'host' || document.hidden) return;
  try {
    const snap = await api('/api/host');
    renderHost(snap);
    $('#host-live').textContent = '· updated ' + new Date().toLocaleTimeString();
  } catch (e) {
    const grid = $('#host-gauges');
    grid._key = null;
    grid.innerHTML = '<p class="muted">' + esc(e.message) + '</p>';
  }
  clearTimeout(hostTimer);
  hostTimer = setTimeout(loadHost, 2000);
}

/* ================================================================ phone */

const PHONE_TIPS = [
  'Anyone on your home Wi-Fi can open this address. It is not reachable from outside the house.',
  'The address stays the same as long as this computer keeps its network address. If it changes, come back here for a new code.',
  'If a phone cannot open it, check it is on the same Wi-Fi (not mobile data or a guest network).',
];

/** The dashboard's LAN address as a QR code and as text, with advice for phones. */
async function renderPhone() {
  const box = $('#phonedetail');
  let a;
  try {
    a = await api('/api/addresses');
    if (!a || !a.primary) throw new Error('No network address found. Is this computer connected to your home network?');
  } catch (e) {
    box.innerHTML = '<div class="panel phonefail"><h2>' + icon('home') + 'Open on your phone</h2><p class="muted">' + esc(e.message) + '</p>' +
      '<p class="muted">The phone link needs the tray app or the Raspberry Pi service; the development server does not provide it. ' +
      'Other devices can still use this computer\'s network address with port 8484.</p></div>';
    return;
  }
  const primary = a.primary;
  const others = (Array.isArray(a.urls) ? a.urls : []).filter((u) => u !== primary);
  const name = a.nameUrl
    ? '<div class="nameurl">Or type <span class="mono">' + esc(a.nameUrl) + '</span>' +
      '<p class="muted">' + icon('info') + 'Easier to remember, but a name like this may not work on all portable devices. ' +
      'If it does not open, use the address above.</p></div>'
    : '';
  box.innerHTML = '<div class="cols2 phone">' +
    '<div class="panel"><h2>' + icon('home') + 'Open on your phone</h2>' +
      '<div class="qrrow"><img class="qr" src="/qr.png?text=' + encodeURIComponent(primary) + '" width="220" height="220" alt="' +
        esc('QR code for ' + primary) + '">' +
      '<div class="qrtext"><p>Point your phone\'s camera at the code, or type the address:</p>' +
        '<div class="bigurl">' + esc(primary) + '</div>' +
        '<p class="muted">Then tap Share and "Add to Home Screen" (iPhone) or the menu\'s "Add to Home screen" (Android) to keep it as an app.' +
          (others.length ? '<br>Other addresses: ' + others.map(esc).join(', ') : '') + '</p></div></div>' +
      name +
      '<a class="btn" href="/phone" target="_blank" rel="noopener">Open full-screen QR</a>' +
    '</div>' +
    '<div class="panel"><h2>' + icon('info') + 'Good to know</h2><ul class="tips">' +
      PHONE_TIPS.map((t) => '<li>' + esc(t) + '</li>').join('') + '</ul></div>' +
    '</div>';
}

/* ============================================================= advanced */

const READ_PREFIXES = ['GET_', 'READ_', 'VIEW_', 'INFO', 'FIRMWARE', 'DEVICES_SN', 'STATISTICS', 'ENGINEERS_DATA'];

/** Sends the typed command to the hub as it is; anything that is not plainly a read is asked about first. */
async function sendRaw() {
  const text = $('#rawcmd').value.trim();
  if (!text) return;
  let cmd;
  try {
    cmd = JSON.parse(text);
  } catch (e) {
    toast('Not valid JSON', true);
    return;
  }
  const key = cmd && typeof cmd === 'object' ? Object.keys(cmd)[0] || '' : '';
  if (!READ_PREFIXES.some((p) => key.startsWith(p)) &&
      !window.confirm('"' + key + '" looks like a write command. Send it to the hub?')) return;
  const out = $('#rawout');
  out.textContent = '…';
  try {
    const reply = await api('/api/action', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ action: 'raw', command: cmd }),
    });
    out.textContent = JSON.stringify(reply.result, null, 1);
    loadStatus(true);
  } catch (e) {
    out.textContent = 'Error: ' + e.message;
  }
  loadLog();
}

/** The hub command log, newest first; a failed request leaves the table as it was. */
async function loadLog() {
  let list;
  try {
    list = await api('/api/log');
  } catch (e) {
    return;
  }
  if (!Array.isArray(list)) return;
  $('#logtable tbody').innerHTML = list.map((e) => {
    const at = new Date(e.at);
    return '<tr><td class="nowrap">' + esc(isNaN(at) ? e.at : at.toLocaleTimeString()) + '</td><td>' + esc(e.ms) + '</td>' +
      '<td class="mono">' + esc(e.cmd) + '</td><td class="mono' + (e.ok === false ? ' bad' : '') + '">' + esc(e.reply) + '</td></tr>';
  }).join('');
}

/** The raw command's Send button and Enter key, and the log's Refresh. */
function wireAdvanced() {
  $('#rawsend').addEventListener('click', () => sendRaw());
  $('#rawcmd').addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    sendRaw();
  });
  $('#logrefresh').addEventListener('click', () => loadLog());
}

/* ============================================================= start-up */

/** Puts the named icons into the static markup. */
function fillIcons() {
  $$('i[data-icon]').forEach((el) => { el.innerHTML = icon(el.dataset.icon); });
}

/** Wires the static controls and starts every timer, then the first, forced load. */
function start() {
  fillIcons();
  $$('#tabs button').forEach((b) => b.addEventListener('click', () => switchTab(b.dataset.tab)));
  $('#refresh').addEventListener('click', () => loadStatus(true));
  $('#zonegrid').addEventListener('click', onCardClick);
  $('#zonegrid').addEventListener('keydown', onCardKey);
  $$('[data-bulk]').forEach((b) => b.addEventListener('click', onBulk));
  $('#backzones').addEventListener('click', () => switchTab('overview'));
  $('#schedload').addEventListener('click', () => { if (status) loadSchedule(); });
  wireHistory();
  wireAdvanced();

  tickClock();
  setInterval(tickClock, 15000);

  let frag = '';
  try {
    frag = decodeURIComponent(location.hash.slice(1));
  } catch (e) {
    frag = ''; // a malformed fragment names no tab
  }
  if (frag && document.getElementById('tab-' + frag)) {
    const deepLink = setInterval(() => {
      if (!status) return;
      clearInterval(deepLink);
      switchTab(frag);
    }, 200);
  }

  let resizeTimer = null;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      if (status && document.body.dataset.tab === 'zone') renderZoneDetail();
    }, 200);
  });

  refreshTimer = setInterval(() => {
    if (!document.hidden) loadStatus();
  }, 15000);
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) loadHost();
  });

  window.addEventListener('load', () => {
    setTimeout(() => PHOTOS.forEach((p) => { new Image().src = p; }), 2500);
  });

  loadStatus(true);
}

start();

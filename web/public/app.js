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
  '/img/Autumn%20Fireside%20Retreat%20with%20Sleeping%20Dog-3.png',
  '/img/Autumn%20Glow%20by%20the%20Fireside.png',
  '/img/Cosy%20Autumn%20Candlelit%20Living%20Room.png',
  '/img/Cosy%20Autumn%20Living%20Room%20Retreat-1.png',
  '/img/Cosy%20Rustic%20Autumn%20Kitchen%20Glow.png',
  '/img/Autumn%20Hygge%20by%20the%20Fireside-2.png',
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

/** Reads the selected zone's comfort levels; the editor itself comes with the schedules work. */
function loadSchedule() {
  syncZoneStrips();
}

/* ============================================================= profiles */

/** Draws the stored profiles; the cards come with the profiles work. */
function renderProfiles() {
  const list = status && status.profiles && typeof status.profiles === 'object' ? Object.values(status.profiles) : [];
  list.sort((a, b) => Number(a.PROFILE_ID) - Number(b.PROFILE_ID));
  const names = list.map((p) => p.name);
  if (!selectedProfile || !names.includes(selectedProfile)) selectedProfile = names.length ? names[0] : null;
  buildStrip($('#profstrip'), names, (name) => {
    selectedProfile = name;
    renderProfiles();
  });
  syncStrip($('#profstrip'), selectedProfile);
}

/* ================================================================== hub */

/** The hub tab's panels arrive with the hub work. */
function renderHub() {}

/* ============================================================== history */

/** The timeline arrives with the history work. */
function loadHistory() {}

/* ================================================================= host */

/** Refreshes the host tab every two seconds while it is shown and the page is visible. */
function loadHost() {
  clearTimeout(hostTimer);
  hostTimer = null;
}

/* ================================================================ phone */

/** The phone link arrives with the phone work. */
function renderPhone() {}

/* ============================================================= advanced */

/** The command log arrives with the advanced work. */
function loadLog() {}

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

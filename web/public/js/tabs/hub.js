// The Hub tab: the hub's clock, modes, identity and hub-wide controls. The
// controls are drawn once and each status load fills in the figures, so what
// someone is typing survives the periodic refresh.
import { $, chip, ctl, esc, icon, kvRows } from '../dom.js';
import { act, api, confirmThen, toast } from '../api.js';
import { fill, fillSelect, send, trackEdits } from '../forms.js';
import { FORMATS, formatName, formatOf, given, joinParts, stamp, two, withNote } from '../format.js';
import { shown } from '../hub-values.js';
import { state } from '../state.js';

const CHANNELS = Array.from({ length: 16 }, (_, i) => String(11 + i));

/** The rows of the hub information panel whose values change; each value is text. */
const INFO_ROWS = [
  ['Firmware', 'firmware'],
  ['System type', 'systype'],
  ['Heating levels', 'levels'],
  ['Legacy local port', 'legacy'],
  ['Extended history', 'extended'],
  ['Device list changed', 'devlist'],
  ['Engineer data changed', 'engineers'],
  ['Profiles changed', 'profiles'],
  ['System settings changed', 'system'],
];

/** The panels and their controls, drawn once; updateHub fills in every figure. */
function drawHub() {
  const box = $('#hubdetail');
  const time = '<div class="panel"><h2>' + icon('clock') + 'Time</h2><table class="kv" id="hubtime"></table><div class="ctls">' +
    ctl('NTP', '<button type="button" class="btn small" id="hubntpon">Start</button><button type="button" class="btn small" id="hubntpoff">Stop</button>') +
    ctl('Set hub clock', '<button type="button" class="btn small" id="hubsync">' + icon('clock') + 'Sync from this device\'s clock</button>' +
      '<span class="row"><input type="datetime-local" id="hubclock" aria-label="Hub date and time">' +
      '<button type="button" class="btn small" id="hubclockset">Set</button></span>') +
    ctl('Time zone (hours from UTC)', '<input type="number" id="hubtz" aria-label="Time zone (hours from UTC)" step="0.5" min="-12" max="14">' +
      '<button type="button" class="btn small" id="hubtzsave">Save</button>') +
    ctl('DST', '<select id="hubdst" aria-label="DST region"><option>UK</option><option>EU</option><option>NZ</option></select>' +
      '<button type="button" class="btn small" id="hubdston">Auto on</button><button type="button" class="btn small" id="hubdstoff">Off</button>') +
    '</div></div>';

  const modes = '<div class="panel"><h2>' + icon('leaf') + 'Modes</h2><div class="ctls">' +
    ctl('Away', '<span id="hubawaystate"></span><button type="button" class="btn small" id="hubaway"></button>') +
    ctl('Holiday', '<span id="hubholiday"></span>') +
    ctl('Set holiday', '<div class="holgrid"><label for="holfrom">From</label><input type="datetime-local" id="holfrom">' +
      '<label for="holto">To</label><input type="datetime-local" id="holto">' +
      '<span></span><div><button type="button" class="btn small primary" id="holset">Set holiday</button></div></div>', 'top') +
    ctl('Schedule format', '<select id="hubformat" aria-label="Schedule format"></select><button type="button" class="btn small" id="hubformatsave">Save</button>') +
    ctl('Temperature unit', '<select id="hubunit" aria-label="Temperature unit"><option value="°C">°C</option><option value="°F">°F</option></select>' +
      '<button type="button" class="btn small" id="hubunitsave">Save</button>') +
    ctl('Find the hub', '<button type="button" class="btn small" id="hubidentify">' + icon('flame') + 'Flash hub LED</button>') +
    '</div></div>';

  const cell = (key) => '<span data-hubinfo="' + key + '"></span>';
  const info = '<div class="panel"><h2>' + icon('monitor') + 'Hub information</h2><table class="kv">' + kvRows([
    ['Hub address', '<span id="hubaddr"><span class="muted">…</span></span>'],
    ...INFO_ROWS.slice(0, 3).map(([label, key]) => [label, cell(key)]),
    ['ZigBee channel', '<span class="row"><select id="hubchan" aria-label="ZigBee channel">' +
      CHANNELS.map((c) => '<option>' + c + '</option>').join('') + '</select>' +
      '<button type="button" class="btn small" id="hubchansave">Change</button></span>'],
    ...INFO_ROWS.slice(3).map(([label, key]) => [label, cell(key)]),
    ['Zones', '<span class="zlist" id="hubzones"></span>'],
  ]) + '</table>' +
    '<details class="more"><summary>Raw GET_SYSTEM</summary><pre class="rawout" id="hubraw"></pre></details></div>';

  box.innerHTML = '<div class="cols3 hubgrid">' + time + modes + info + '</div>';
  state.drawn.set(box, 'hub');
  wireHub();
}

/** Unix seconds as a datetime-local value in this device's zone (as the holiday chip shows them); "" for none. */
function localInput(sec) {
  const n = Number(sec);
  if (!n) return '';
  const t = new Date(n * 1000);
  return t.getFullYear() + '-' + two(t.getMonth() + 1) + '-' + two(t.getDate()) + 'T' + two(t.getHours()) + ':' + two(t.getMinutes());
}

/** The hub's wall-clock seconds as a datetime-local value; "" when it gave none. */
function hubClockInput(sec) {
  const n = Number(sec);
  if (!given(sec) || !Number.isFinite(n)) return '';
  const t = new Date(n * 1000);
  return t.getUTCFullYear() + '-' + two(t.getUTCMonth() + 1) + '-' + two(t.getUTCDate()) + 'T' + two(t.getUTCHours()) + ':' + two(t.getUTCMinutes());
}

/** Every figure of the tab from the last snapshot; fields someone is working in stay as they are. */
function updateHub() {
  const { status } = state;
  const sys = status.system || {};
  const live = status.live || {};
  const hol = status.holiday || {};
  const firmware = status.firmware || {};
  const away = !!live.HUB_AWAY;

  const hasClock = given(live.HUB_TIME) && Number.isFinite(Number(live.HUB_TIME));
  const ht = new Date(Number(live.HUB_TIME) * 1000);
  const hubTime = hasClock
    ? '<b>' + two(ht.getUTCHours()) + ':' + two(ht.getUTCMinutes()) + ':' + two(ht.getUTCSeconds()) + '</b>' +
      '<div class="muted">' + esc(ht.toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' })) + '</div>'
    : '—';
  const ntp = sys.NTP_ON === 'Running' ? chip('Running', 'good') : given(sys.NTP_ON) ? chip(sys.NTP_ON, 'warn') : '—';
  const dstMode = sys.DST_AUTO === undefined || sys.DST_AUTO === null ? '' : sys.DST_AUTO ? 'Auto' : 'Manual';
  const dstNow = sys.DST_ON === undefined || sys.DST_ON === null ? '' : 'currently ' + (sys.DST_ON ? 'on' : 'off');
  $('#hubtime').innerHTML = kvRows([
    ['Hub local time', hubTime],
    ['This device', esc(new Date().toLocaleString())],
    ['NTP client', ntp],
    ['Time zone offset', given(sys.TIME_ZONE) ? esc(sys.TIME_ZONE) + ' h' : '—'],
    ['DST', esc(withNote(dstMode, dstNow))],
  ]);
  fill($('#hubclock'), hubClockInput(live.HUB_TIME));
  fill($('#hubtz'), sys.TIME_ZONE);

  $('#hubawaystate').innerHTML = chip(away ? 'On' : 'Off', away ? 'warn' : '');
  $('#hubaway').textContent = away ? 'Turn away off' : 'Turn away on';
  const holStart = given(hol.start) && Number(hol.start) !== 0;
  const holHtml = holStart
    ? chip(stamp(hol.start) + ' → ' + stamp(hol.end), 'warn') + '<button type="button" class="btn small" id="hubholcancel">Cancel holiday</button>'
    : chip('None');
  // Replaced only when it changed, so a focused Cancel stays focused.
  if (state.drawn.get($('#hubholiday')) !== holHtml) {
    state.drawn.set($('#hubholiday'), holHtml);
    $('#hubholiday').innerHTML = holHtml;
  }
  fill($('#holfrom'), holStart ? localInput(hol.start) : '');
  fill($('#holto'), holStart ? localInput(hol.end) : '');
  // A format the page cannot read stays selected as itself, so Save cannot pick one by accident.
  const fmtNow = formatOf(sys.FORMAT);
  const unknown = fmtNow ? '' : '<option value="">' + esc(formatName(sys.FORMAT) || 'Unknown') + '</option>';
  fillSelect($('#hubformat'), unknown + FORMATS.map((f) => '<option>' + f[1] + '</option>').join(''), fmtNow ? fmtNow[1] : '');
  fill($('#hubunit'), given(sys.CORF) ? '°' + sys.CORF : '');

  const values = {
    firmware: withNote(firmwareOf(firmware, sys), given(sys.HUB_TYPE) ? 'hub type ' + sys.HUB_TYPE : ''),
    systype: joinParts([sys.GLOBAL_SYSTEM_TYPE, sys.GLOBAL_HC_MODE], ' · ') || '—',
    levels: shown('', sys.HEATING_LEVELS),
    legacy: shown('', sys.LEGACY_LOCAL_PORT),
    extended: shown('', sys.EXTENDED_HISTORY),
    devlist: stamp(live.TIMESTAMP_DEVICE_LISTS),
    engineers: stamp(live.TIMESTAMP_ENGINEERS),
    profiles: stamp(live.TIMESTAMP_PROFILE_0),
    system: stamp(live.TIMESTAMP_SYSTEM),
  };
  INFO_ROWS.forEach(([, key]) => { $('[data-hubinfo="' + key + '"]').textContent = values[key]; });
  fill($('#hubchan'), given(sys.ZIGBEE_CHANNEL) ? String(sys.ZIGBEE_CHANNEL) : '');
  const zones = status.zones && typeof status.zones === 'object' ? Object.entries(status.zones) : [];
  zones.sort((a, b) => Number(a[1]) - Number(b[1]));
  $('#hubzones').innerHTML = zones.length
    ? zones.map(([n, id]) => '<span>' + esc(n) + (given(id) ? ' <span class="muted">(' + esc(id) + ')</span>' : '') + '</span>').join('')
    : '—';
  $('#hubraw').textContent = JSON.stringify(sys, null, 1);
}

/** The hub's clock, modes, identity and hub-wide controls, from the last snapshot; resolves once the address is in. */
export function renderHub() {
  const box = $('#hubdetail');
  if (state.drawn.get(box) !== 'hub' || !$('.hubgrid', box)) drawHub();
  updateHub();
  return loadHubAddress();
}

/** The firmware as the hub names it: its "firmware version", else HUB_VERSION from either reply. */
function firmwareOf(firmware, sys) {
  const has = (v) => v !== undefined && v !== null && v !== '';
  if (!firmware.error && has(firmware['firmware version'])) return firmware['firmware version'];
  if (!firmware.error && has(firmware.HUB_VERSION)) return firmware.HUB_VERSION;
  return has(sys.HUB_VERSION) ? sys.HUB_VERSION : '';
}

/** The hub tab's controls; each reads its inputs at the moment of use. */
function wireHub() {
  $('#hubntpon').onclick = () => act('ntp', { on: true });
  $('#hubntpoff').onclick = () => act('ntp', { on: false });
  $('#hubsync').onclick = () => send([$('#hubclock')], 'syncTimeFromPc', {}, 'Hub clock set');
  $('#hubclockset').onclick = () => {
    const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec($('#hubclock').value);
    if (!m) {
      toast('Pick a date and time', true);
      return;
    }
    const [year, month, day, hour, minute] = m.slice(1).map(Number);
    send([$('#hubclock')], 'setDateTime', { year, month, day, hour, minute }, 'Hub clock set');
  };
  $('#hubtzsave').onclick = () => send([$('#hubtz')], 'timezone', { tz: $('#hubtz').value });
  $('#hubdston').onclick = () => act('dst', { on: true, region: $('#hubdst').value });
  $('#hubdstoff').onclick = () => act('dst', { on: false });
  $('#hubaway').onclick = () => act('away', { on: !(state.status.live && state.status.live.HUB_AWAY) });
  const holFields = () => [$('#holfrom'), $('#holto')];
  $('#hubholiday').onclick = (ev) => {
    if (ev.target.closest('#hubholcancel')) send(holFields(), 'cancelHoliday', {});
  };
  $('#holset').onclick = () => {
    const start = $('#holfrom').value;
    const end = $('#holto').value;
    if (!start || !end) {
      toast('Pick both dates', true);
      return;
    }
    send(holFields(), 'holiday', { start, end }, 'Holiday set');
  };
  $('#hubformatsave').onclick = () => {
    const format = $('#hubformat').value;
    if (!format) {
      toast('Pick one of the four schedule formats first', true);
      return;
    }
    confirmThen('Changing the schedule format rewrites every zone\'s programme. Continue?', () => send([$('#hubformat')], 'setFormat', { format }));
  };
  $('#hubunitsave').onclick = () => send([$('#hubunit')], 'setTempFormat', { unit: $('#hubunit').value.replace('°', '') });
  $('#hubidentify').onclick = () => act('identify', {}, 'Hub LED flashing');
  $('#hubchansave').onclick = () => {
    const to = $('#hubchan').value;
    const from = String(state.status.system && state.status.system.ZIGBEE_CHANNEL);
    if (!to) {
      toast('Pick a channel first', true);
      return;
    }
    if (to === from) {
      toast('Already on channel ' + to);
      return;
    }
    confirmThen('Move the ZigBee network from channel ' + from + ' to ' + to + '?\n\n' +
      'Every thermostat will drop off and re-join, which can take several minutes. Occasionally a stat needs re-pairing afterwards.',
    () => send([$('#hubchan')], 'setChannel', { channel: to }, 'Changing to channel ' + to + ', stats are re-joining…'));
  };
}

/** The cell's markup, replaced only when it changed so a focused button stays focused. */
function setAddress(cell, html) {
  if (!cell.isConnected || state.drawn.get(cell) === html) return;
  state.drawn.set(cell, html);
  cell.innerHTML = html;
  const find = $('#hubfind', cell);
  if (find) find.onclick = () => act('rediscover', {}, 'Searching the network for the hub…');
}

/** Fills the address cell from the hub search state, if the cell is still on the page by then. */
async function loadHubAddress() {
  const cell = $('#hubaddr');
  let info;
  try {
    info = await api('/api/hub');
  } catch (e) {
    setAddress(cell, '<span class="mono">configured in config.json</span>');
    return;
  }
  let html = info.host
    ? '<span class="mono">' + esc(info.host) + ':' + esc(info.port) + '</span>'
    : chip(info.searching ? 'Searching the network…' : 'Not found', 'warn');
  if (info.lastFound) {
    const at = new Date(info.lastFound);
    html += ' <span class="muted">· found ' + esc(isNaN(at) ? info.lastFound : at.toLocaleTimeString()) + '</span>';
  }
  if (info.lastError) html += ' <span class="muted">· ' + esc(info.lastError) + '</span>';
  html += ' <button type="button" class="btn small" id="hubfind">Find hub again</button>';
  setAddress(cell, html);
}

export default {
  key: 'hub',
  wire() {
    trackEdits($('#hubdetail'));
  },
  show: renderHub,
  refresh: renderHub,
};

// The Hub tab: the hub's clock, modes, identity and hub-wide controls.
import { $, chip, ctl, esc, icon, kvRows } from '../dom.js';
import { act, api, confirmThen, toast } from '../api.js';
import { FORMATS, formatName, formatOf, stamp, two } from '../format.js';
import { state } from '../state.js';

/** The hub's clock, modes, identity and hub-wide controls, from the last snapshot. */
export function renderHub() {
  const { status } = state;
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
    ctl('Time zone (hours from UTC)', '<input type="number" id="hubtz" aria-label="Time zone (hours from UTC)" step="0.5" min="-12" max="14" value="' + esc(sys.TIME_ZONE) + '">' +
      '<button type="button" class="btn small" id="hubtzsave">Save</button>') +
    ctl('DST', '<select id="hubdst" aria-label="DST region"><option>UK</option><option>EU</option><option>NZ</option></select>' +
      '<button type="button" class="btn small" id="hubdston">Auto on</button><button type="button" class="btn small" id="hubdstoff">Off</button>') +
    '</div></div>';

  const holStart = hol.start !== undefined && hol.start !== null && hol.start !== '' && Number(hol.start) !== 0;
  const holiday = holStart
    ? chip(stamp(hol.start) + ' → ' + stamp(hol.end), 'warn') + '<button type="button" class="btn small" id="hubholcancel">Cancel holiday</button>'
    : chip('None');
  // A format the page cannot read stays selected as itself, so Save cannot pick one by accident.
  const fmtNow = formatOf(sys.FORMAT);
  const unknown = fmtNow ? '' : '<option value="" selected>' + esc(formatName(sys.FORMAT) || 'Unknown') + '</option>';
  const formats = unknown + FORMATS.map((f) => '<option' + (f === fmtNow ? ' selected' : '') + '>' + f[1] + '</option>').join('');
  const units = ['C', 'F'].map((u) => '<option value="°' + u + '"' + (sys.CORF === u ? ' selected' : '') + '>°' + u + '</option>').join('');
  const modes = '<div class="panel"><h2>' + icon('leaf') + 'Modes</h2><div class="ctls">' +
    ctl('Away', chip(away ? 'On' : 'Off', away ? 'warn' : '') +
      '<button type="button" class="btn small" id="hubaway">' + (away ? 'Turn away off' : 'Turn away on') + '</button>') +
    ctl('Holiday', holiday) +
    ctl('Set holiday', '<div class="holgrid"><label for="holfrom">From</label><input type="datetime-local" id="holfrom">' +
      '<label for="holto">To</label><input type="datetime-local" id="holto">' +
      '<span></span><div><button type="button" class="btn small primary" id="holset">Set holiday</button></div></div>', 'top') +
    ctl('Schedule format', '<select id="hubformat" aria-label="Schedule format">' + formats + '</select><button type="button" class="btn small" id="hubformatsave">Save</button>') +
    ctl('Temperature unit', '<select id="hubunit" aria-label="Temperature unit">' + units + '</select><button type="button" class="btn small" id="hubunitsave">Save</button>') +
    ctl('Find the hub', '<button type="button" class="btn small" id="hubidentify">' + icon('flame') + 'Flash hub LED</button>') +
    '</div></div>';

  const chan = String(sys.ZIGBEE_CHANNEL);
  let channels = '';
  for (let c = 11; c <= 26; c++) channels += '<option' + (String(c) === chan ? ' selected' : '') + '>' + c + '</option>';
  const zones = status.zones && typeof status.zones === 'object' ? Object.entries(status.zones) : [];
  zones.sort((a, b) => Number(a[1]) - Number(b[1]));
  const info = '<div class="panel"><h2>' + icon('monitor') + 'Hub information</h2><table class="kv">' + kvRows([
    ['Hub address', '<span id="hubaddr"><span class="muted">…</span></span>'],
    ['Firmware', esc(firmwareOf(firmware, sys)) + ' (hub type ' + esc(sys.HUB_TYPE) + ')'],
    ['System type', esc(sys.GLOBAL_SYSTEM_TYPE) + ' · ' + esc(sys.GLOBAL_HC_MODE)],
    ['Heating levels', esc(sys.HEATING_LEVELS)],
    ['ZigBee channel', '<span class="row"><select id="hubchan" aria-label="ZigBee channel">' + channels + '</select>' +
      '<button type="button" class="btn small" id="hubchansave">Change</button></span>'],
    ['Legacy local port', esc(sys.LEGACY_LOCAL_PORT)],
    ['Extended history', esc(sys.EXTENDED_HISTORY)],
    ['Device list changed', esc(stamp(live.TIMESTAMP_DEVICE_LISTS))],
    ['Engineer data changed', esc(stamp(live.TIMESTAMP_ENGINEERS))],
    ['Profiles changed', esc(stamp(live.TIMESTAMP_PROFILE_0))],
    ['System settings changed', esc(stamp(live.TIMESTAMP_SYSTEM))],
    ['Zones', '<span class="zlist">' + zones.map(([n, id]) => '<span>' + esc(n) + ' <span class="muted">(' + esc(id) + ')</span></span>').join('') + '</span>'],
  ]) + '</table>' +
    '<details class="more"><summary>Raw GET_SYSTEM</summary><pre class="rawout">' + esc(JSON.stringify(sys, null, 1)) + '</pre></details></div>';

  $('#hubdetail').innerHTML = '<div class="cols3 hubgrid">' + time + modes + info + '</div>';
  wireHub();
  loadHubAddress();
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
  $('#hubsync').onclick = () => act('syncTimeFromPc', {}, 'Hub clock set');
  $('#hubtzsave').onclick = () => act('timezone', { tz: $('#hubtz').value });
  $('#hubdston').onclick = () => act('dst', { on: true, region: $('#hubdst').value });
  $('#hubdstoff').onclick = () => act('dst', { on: false });
  $('#hubaway').onclick = () => act('away', { on: !(state.status.live && state.status.live.HUB_AWAY) });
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
    if (!format) {
      toast('Pick one of the four schedule formats first', true);
      return;
    }
    confirmThen('Changing the schedule format rewrites every zone\'s programme. Continue?', () => act('setFormat', { format }));
  };
  $('#hubunitsave').onclick = () => act('setTempFormat', { unit: $('#hubunit').value.replace('°', '') });
  $('#hubidentify').onclick = () => act('identify', {}, 'Hub LED flashing');
  $('#hubchansave').onclick = () => {
    const to = $('#hubchan').value;
    const from = String(state.status.system && state.status.system.ZIGBEE_CHANNEL);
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
  if (info.lastError) html += ' <span class="muted">· ' + esc(info.lastError) + '</span>';
  html += ' <button type="button" class="btn small" id="hubfind">Find hub again</button>';
  cell.innerHTML = html;
  $('#hubfind').onclick = () => act('rediscover', {}, 'Searching the network for the hub…');
}

export default {
  key: 'hub',
  wire() {},
  show: renderHub,
  refresh: renderHub,
};

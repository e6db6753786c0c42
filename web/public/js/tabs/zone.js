// The Zones tab: the selected zone in full, with its controls. The controls
// are drawn once per zone and each status load fills in the figures, so what
// someone is typing survives the periodic refresh.
import { $, $$, chip, esc, icon, kvRows, stateChips } from '../dom.js';
import { act, action, confirmThen, toast } from '../api.js';
import { renderClimate } from '../climate-panel.js';
import { fill, fillSelect, markEdited, send, settle, trackEdits } from '../forms.js';
import { capitalWords, given, joinParts, withNote } from '../format.js';
import { isPlaceholder, shown, startTarget } from '../hub-values.js';
import { LEVELS } from '../schedule-days.js';
import { devByName, engByName, profileById, state, storedProfiles } from '../state.js';

/** The zone's state pills, fuller than the card's. */
function zoneChips(d) {
  let out = stateChips(d, true);
  if (d.HOLD_ON) {
    const hold = 'Hold' + (given(d.HOLD_TEMP) ? ' ' + d.HOLD_TEMP + '°' : '') + (given(d.HOLD_TIME) ? ' for ' + d.HOLD_TIME : '');
    out += chip(hold, 'warn', 'hold');
  }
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

/** One engineer setting with its own Save; the value comes with each status load. */
function engRow(row, i) {
  const [label, , min, max, step, unit] = row;
  return '<tr><th scope="row">' + esc(label) + '</th><td><input type="number" aria-label="' + esc(label + ' (' + unit + ')') + '" data-eng="' + i + '" min="' + min + '" max="' + max +
    '" step="' + step + '" placeholder="—"></td><td class="faint">' + esc(unit) +
    '</td><td><button type="button" class="btn small" data-engsave="' + i + '" aria-label="' + esc('Save ' + label) + '">Save</button></td></tr>';
}

/** Label and value rows about the thermostat itself; the PIN never shows its digits. */
function deviceInfo(d, eng, serial) {
  const lvl = Number(d.ACTIVE_LEVEL);
  const ts = Number(eng.TIMESTAMP);
  // Real hubs report "0000" while unlocked: a PIN counts only under a lock.
  const pin = !d.LOCK || !given(d.PIN_NUMBER) ? '' : String(d.PIN_NUMBER);
  const thermostat = d.THERMOSTAT === undefined || d.THERMOSTAT === null ? '' : d.THERMOSTAT ? 'thermostat' : 'timer';
  const clock = joinParts([d.DATE, isPlaceholder('time', d.TIME) ? '—' : d.TIME], ' ');
  const rows = [
    ['Device type', withNote(eng.DEVICE_TYPE, given(eng.STAT_VERSION) ? 'stat version ' + eng.STAT_VERSION : '')],
    ['Serial', serial ? '<span class="mono">' + esc(serial) + '</span>' : '—'],
    ['Sensor', joinParts([eng.SENSOR_MODE, given(eng.RF_SENSOR_MODE) ? 'RF ' + eng.RF_SENSOR_MODE : ''], ' / ') || '—'],
    ['Mode', joinParts([d.HC_MODE, thermostat, d.FAN_CONTROL], ' · ') || '—'],
    ['Active level', withNote(d.ACTIVE_LEVEL, LEVELS[lvl - 1])],
    ['Stat clock', clock ? capitalWords(clock) : '—'],
    ['Floor temperature', shown('floor', d.CURRENT_FLOOR_TEMPERATURE)],
    ['Modulation level', shown('modulation', d.MODULATION_LEVEL)],
    ['Deadband', shown('engineer', eng.DEADBAND)],
    ['Window switch', shown('', eng.WINDOW_SWITCH_OPEN)],
    ['Engineer data saved', ts ? new Date(ts * 1000).toLocaleString() : '—'],
    ['PIN', pin ? '•'.repeat(pin.length) : '—'],
  ];
  // Only the serial is markup already.
  return kvRows(rows.map(([k, v]) => [k, k === 'Serial' ? v : esc(v)]));
}

/** The detail's frame and controls, drawn once per zone; every figure is filled in by updateZone. */
function drawZone(z) {
  const box = $('#zonedetail');
  box.innerHTML =
    '<div class="detail"><div>' +
      '<div class="head"><span class="roundbadge" id="zbadge"></span>' +
        '<h1 class="serif" id="ztitle"></h1><span class="id" id="zid"></span></div>' +
      '<div class="big"><span class="now" id="znow"></span>' +
        '<span class="target" id="ztarget"></span><span class="chips" id="zchips"></span></div>' +
      '<div class="panel chartbox" id="chartbox"></div>' +
      '<div class="panel heatpanel" id="heatbox"></div>' +
      '<div class="panel controls">' +
        '<div class="ctl"><span class="label">Set temperature</span>' +
          '<button type="button" class="btn small" id="zdown" aria-label="Down 0.5°">−</button>' +
          '<input type="number" id="zset" aria-label="Set temperature (°C)" step="0.5" min="5" max="35">' +
          '<button type="button" class="btn small" id="zup" aria-label="Up 0.5°">+</button><span class="unit">°C</span>' +
          '<button type="button" class="btn primary" id="zsetbtn">Set</button></div>' +
        '<div class="ctl"><span class="label">Hold at</span>' +
          '<input type="number" id="zhold" aria-label="Hold temperature (°C)" step="0.5" min="5" max="35"><span class="unit">°C</span>' +
          '<input type="number" id="zhours" aria-label="Hold hours" min="0" max="99"><span class="unit">h</span>' +
          '<input type="number" id="zmins" aria-label="Hold minutes" min="0" max="59"><span class="unit">m</span>' +
          '<button type="button" class="btn primary" id="zholdbtn">' + icon('hold') + 'Hold</button>' +
          '<button type="button" class="btn" id="zendhold" hidden>End hold</button></div>' +
        '<div class="ctl"><span class="label">Standby (frost only)</span><button type="button" class="btn" id="zstandby"></button></div>' +
        '<div class="ctl"><span class="label">Keypad lock</span>' +
          '<button type="button" class="btn" id="zunlock" hidden>Unlock</button>' +
          '<input type="text" id="zpin" aria-label="Keypad PIN" placeholder="4-digit PIN" maxlength="4" inputmode="numeric" autocomplete="off">' +
          '<button type="button" class="btn" id="zlock">' + icon('lock') + 'Lock</button></div>' +
        '<div class="ctl"><span class="label">Rename zone</span>' +
          '<input type="text" id="zname" aria-label="New zone name" autocomplete="off">' +
          '<button type="button" class="btn" id="zrename">' + icon('pencil') + 'Rename</button></div>' +
        '<div class="ctl"><span class="label">Stored profile</span><select id="zprofile" aria-label="Stored profile"></select>' +
          '<button type="button" class="btn primary" id="zapply">Apply</button></div>' +
      '</div>' +
    '</div><div>' +
      '<div class="panel"><h2>' + icon('gear') + 'Engineer settings</h2><table class="eng"><caption class="sr-only">Engineer settings</caption>' +
        ENG_ROWS.map(engRow).join('') + '</table></div>' +
      '<div class="panel"><h2>' + icon('monitor') + 'Device information</h2><table class="kv" id="zinfo"></table></div>' +
    '</div></div>';
  state.drawn.set(box, z);
  wireZoneControls(z);
}

/** Hold hours and minutes: what is left of a running hold, else an hour. */
function holdLeft(d) {
  const m = /^\s*(\d+):(\d{1,2})\s*$/.exec(String(d.HOLD_ON && given(d.HOLD_TIME) ? d.HOLD_TIME : ''));
  return m ? [Number(m[1]), Number(m[2])] : [1, 0];
}

/** The figures of the drawn detail from the latest snapshot; fields someone is working in stay as they are. */
function updateZone(d) {
  const z = d.ZONE_NAME;
  const eng = engByName(z);
  const serials = state.status.serials && state.status.serials[z];
  const serial = Array.isArray(serials) ? serials[1] : undefined;
  const target = shown('target', d.SET_TEMP);
  $('#zbadge').innerHTML = icon(d.HEAT_ON ? 'flame' : 'leaf');
  $('#ztitle').textContent = z;
  $('#zid').textContent = '#' + shown('', d.DEVICE_ID);
  $('#znow').textContent = shown('target', d.ACTUAL_TEMP) + '°';
  $('#ztarget').textContent = 'Target ' + target + (target === '—' ? '' : '°');
  $('#zchips').innerHTML = zoneChips(d);

  fill($('#zset'), isPlaceholder('target', d.SET_TEMP) ? startTarget(d.SET_TEMP) : d.SET_TEMP);
  fill($('#zhold'), Number(d.HOLD_TEMP) && !isPlaceholder('target', d.HOLD_TEMP) ? d.HOLD_TEMP : 21);
  const [hours, minutes] = holdLeft(d);
  fill($('#zhours'), hours);
  fill($('#zmins'), minutes);
  $('#zendhold').hidden = !d.HOLD_ON;
  $('#zstandby').innerHTML = d.STANDBY ? icon('power') + 'Take out of standby' : icon('leaf') + 'Put in standby';
  $('#zunlock').hidden = !d.LOCK;
  $('#zpin').hidden = !!d.LOCK;
  $('#zlock').hidden = !!d.LOCK;
  fill($('#zpin'), '');
  fill($('#zname'), z);
  const profiles = storedProfiles();
  // A profile the hub does not list reads as none here; its chip names the id.
  const active = profiles.find((p) => Number(p.PROFILE_ID) === Number(d.ACTIVE_PROFILE));
  fillSelect($('#zprofile'), '<option value="0">None (own comfort levels)</option>' + profiles.map((p) =>
    '<option value="' + esc(p.PROFILE_ID) + '">' + esc(p.name) + '</option>').join(''), active ? String(active.PROFILE_ID) : '0');
  ENG_ROWS.forEach(([, key], i) => fill($('[data-eng="' + i + '"]'), isPlaceholder('engineer', eng[key]) ? '' : eng[key]));
  $('#zinfo').innerHTML = deviceInfo(d, eng, serial);

  renderClimate($('#chartbox'), $('#heatbox'), d);
}

/** The selected zone in full: figures, chart, controls, settings and device facts. */
export function renderZoneDetail() {
  const d = devByName(state.selectedZone);
  if (!d) return;
  const box = $('#zonedetail');
  if (state.drawn.get(box) !== d.ZONE_NAME || !$('.detail', box)) drawZone(d.ZONE_NAME);
  updateZone(d);
}

/** Hooks the detail's controls to their actions; each reads the inputs and the zone at the moment of use. */
function wireZoneControls(z) {
  const zones = [z];
  const now = () => devByName(z) || {};
  const nudge = (delta) => {
    const input = $('#zset');
    const v = Math.min(35, Math.max(5, startTarget(input.value) + delta));
    input.value = v.toFixed(1);
    markEdited(input);
  };
  $('#zdown').onclick = () => nudge(-0.5);
  $('#zup').onclick = () => nudge(0.5);
  $('#zsetbtn').onclick = () => {
    const t = $('#zset').value;
    send([$('#zset')], 'setTemp', { zones, temp: t }, z + ': set to ' + t + '°');
  };
  const holdFields = () => [$('#zhold'), $('#zhours'), $('#zmins')];
  $('#zholdbtn').onclick = () => {
    const t = $('#zhold').value;
    send(holdFields(), 'hold', { zones, temp: t, hours: $('#zhours').value, minutes: $('#zmins').value }, z + ': holding ' + t + '°');
  };
  $('#zendhold').onclick = () => send(holdFields(), 'cancelHold', { zones }, z + ': hold cancelled');
  $('#zstandby').onclick = () => {
    const on = !now().STANDBY;
    act('standby', { zones, on }, z + ': standby ' + (on ? 'on' : 'off'));
  };
  $('#zunlock').onclick = () => act('unlock', { zones }, z + ': unlocked');
  $('#zlock').onclick = () => send([$('#zpin')], 'lock', { zones, pin: $('#zpin').value }, z + ': locked');
  $('#zrename').onclick = () => {
    const to = $('#zname').value.trim();
    if (!to || to === z) return;
    confirmThen('Rename "' + z + '" to "' + to + '"?', () => {
      state.selectedZone = to; // so the reload keeps it selected
      return action('renameZone', { from: z, to }, 'Renamed', () => settle([$('#zname')])).catch(() => {
        if (state.selectedZone === to) state.selectedZone = z;
      });
    });
  };
  $('#zapply').onclick = () => {
    const id = Number($('#zprofile').value);
    if (id) send([$('#zprofile')], 'runProfile', { profileId: id, zones }, z + ': profile applied');
    else send([$('#zprofile')], 'clearProfile', { zones }, z + ': now using its own comfort levels');
  };
  $$('[data-engsave]').forEach((b) => {
    b.onclick = () => {
      const i = Number(b.dataset.engsave);
      const row = ENG_ROWS[i];
      const input = $('[data-eng="' + i + '"]');
      const params = { zones };
      params[row[7]] = input.value;
      // An empty box is a setting the hub marked as not applicable: never sent back.
      if (params[row[7]] === '') {
        toast('Enter a value for ' + row[0].toLowerCase() + ' first', true);
        return;
      }
      send([input], row[6], params, z + ': saved');
    };
  });
}

export default {
  key: 'zone',
  wire() {
    trackEdits($('#zonedetail'));
    $('#backzones').addEventListener('click', () => $('#tabs button[data-tab="overview"]').click());
  },
  show: renderZoneDetail,
  refresh: renderZoneDetail,
};

// The Zones tab: the selected zone in full, with its controls.
import { $, $$, chip, esc, icon, kvRows, stateChips } from '../dom.js';
import { act, action, confirmThen, toast } from '../api.js';
import { renderClimate } from '../climate-panel.js';
import { capitalWords } from '../format.js';
import { isPlaceholder, shown, startTarget } from '../hub-values.js';
import { LEVELS } from '../schedule-days.js';
import { devByName, engByName, profileById, state } from '../state.js';

/** The zone's state pills, fuller than the card's. */
function zoneChips(d) {
  let out = stateChips(d, true);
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
  const v = isPlaceholder('engineer', eng[key]) ? '' : eng[key];
  return '<tr><th scope="row">' + esc(label) + '</th><td><input type="number" aria-label="' + esc(label + ' (' + unit + ')') + '" data-eng="' + i + '" min="' + min + '" max="' + max +
    '" step="' + step + '" placeholder="—" value="' + esc(v === undefined || v === null ? '' : v) + '"></td><td class="faint">' + esc(unit) +
    '</td><td><button type="button" class="btn small" data-engsave="' + i + '" aria-label="' + esc('Save ' + label) + '">Save</button></td></tr>';
}

/** Label and value rows about the thermostat itself; the PIN never shows its digits. */
function deviceInfo(d, eng, serial) {
  const lvl = Number(d.ACTIVE_LEVEL);
  const lvlName = LEVELS[lvl - 1] || '?';
  const ts = Number(eng.TIMESTAMP);
  // Real hubs report "0000" while unlocked: a PIN counts only under a lock.
  const pin = !d.LOCK || d.PIN_NUMBER === undefined || d.PIN_NUMBER === null ? '' : String(d.PIN_NUMBER);
  const rows = [
    ['Device type', esc(eng.DEVICE_TYPE) + ' (stat version ' + esc(eng.STAT_VERSION) + ')'],
    ['Serial', serial ? '<span class="mono">' + esc(serial) + '</span>' : '?'],
    ['Sensor', esc(eng.SENSOR_MODE) + ' / RF ' + esc(eng.RF_SENSOR_MODE)],
    ['Mode', esc(d.HC_MODE) + ' · ' + (d.THERMOSTAT ? 'thermostat' : 'timer') + ' · ' + esc(d.FAN_CONTROL)],
    ['Active level', esc(d.ACTIVE_LEVEL) + ' (' + esc(lvlName) + ')'],
    ['Stat clock', esc(capitalWords((d.DATE || '') + ' ' + (isPlaceholder('time', d.TIME) ? '—' : d.TIME || '')))],
    ['Floor temperature', esc(shown('floor', d.CURRENT_FLOOR_TEMPERATURE))],
    ['Modulation level', esc(shown('modulation', d.MODULATION_LEVEL))],
    ['Deadband', esc(shown('engineer', eng.DEADBAND))],
    ['Window switch', esc(eng.WINDOW_SWITCH_OPEN)],
    ['Engineer data saved', ts ? esc(new Date(ts * 1000).toLocaleString()) : '?'],
    ['PIN', pin ? '•'.repeat(pin.length) : '—'],
  ];
  return kvRows(rows);
}

/** The selected zone in full: figures, chart, controls, settings and device facts. */
export function renderZoneDetail() {
  const d = devByName(state.selectedZone);
  if (!d) return;
  const z = d.ZONE_NAME;
  const eng = engByName(z);
  const serials = state.status.serials && state.status.serials[z];
  const serial = Array.isArray(serials) ? serials[1] : undefined;
  const holdTemp = Number(d.HOLD_TEMP) && !isPlaceholder('target', d.HOLD_TEMP) ? d.HOLD_TEMP : 21;
  const target = shown('target', d.SET_TEMP);
  const profiles = state.status.profiles && typeof state.status.profiles === 'object' ? Object.values(state.status.profiles) : [];
  const active = Number(d.ACTIVE_PROFILE) || 0;
  const options = '<option value="0">None (own comfort levels)</option>' + profiles.map((p) =>
    '<option value="' + esc(p.PROFILE_ID) + '"' + (Number(p.PROFILE_ID) === active ? ' selected' : '') + '>' + esc(p.name) + '</option>').join('');
  const standby = d.STANDBY
    ? '<button type="button" class="btn" id="zstandby">' + icon('power') + 'Take out of standby</button>'
    : '<button type="button" class="btn" id="zstandby">' + icon('leaf') + 'Put in standby</button>';
  const lock = d.LOCK
    ? '<button type="button" class="btn" id="zunlock">Unlock</button>'
    : '<input type="text" id="zpin" aria-label="Keypad PIN" placeholder="4-digit PIN" maxlength="4" inputmode="numeric" autocomplete="off">' +
      '<button type="button" class="btn" id="zlock">' + icon('lock') + 'Lock</button>';

  $('#zonedetail').innerHTML =
    '<div class="detail"><div>' +
      '<div class="head"><span class="roundbadge">' + icon(d.HEAT_ON ? 'flame' : 'leaf') + '</span>' +
        '<h1 class="serif">' + esc(z) + '</h1><span class="id">#' + esc(d.DEVICE_ID) + '</span></div>' +
      '<div class="big"><span class="now">' + esc(shown('target', d.ACTUAL_TEMP)) + '°</span>' +
        '<span class="target">Target ' + esc(target) + (target === '—' ? '' : '°') + '</span><span class="chips">' + zoneChips(d) + '</span></div>' +
      '<div class="panel chartbox" id="chartbox"></div>' +
      '<div class="panel heatpanel" id="heatbox"></div>' +
      '<div class="panel controls">' +
        '<div class="ctl"><span class="label">Set temperature</span>' +
          '<button type="button" class="btn small" id="zdown" aria-label="Down 0.5°">−</button>' +
          '<input type="number" id="zset" aria-label="Set temperature (°C)" step="0.5" min="5" max="35" value="' + esc(isPlaceholder('target', d.SET_TEMP) ? startTarget(d.SET_TEMP) : d.SET_TEMP) + '">' +
          '<button type="button" class="btn small" id="zup" aria-label="Up 0.5°">+</button><span class="unit">°C</span>' +
          '<button type="button" class="btn primary" id="zsetbtn">Set</button></div>' +
        '<div class="ctl"><span class="label">Hold at</span>' +
          '<input type="number" id="zhold" aria-label="Hold temperature (°C)" step="0.5" min="5" max="35" value="' + esc(holdTemp) + '"><span class="unit">°C</span>' +
          '<input type="number" id="zhours" aria-label="Hold hours" min="0" max="99" value="1"><span class="unit">h</span>' +
          '<input type="number" id="zmins" aria-label="Hold minutes" min="0" max="59" value="0"><span class="unit">m</span>' +
          '<button type="button" class="btn primary" id="zholdbtn">' + icon('hold') + 'Hold</button>' +
          (d.HOLD_ON ? '<button type="button" class="btn" id="zendhold">End hold</button>' : '') + '</div>' +
        '<div class="ctl"><span class="label">Standby (frost only)</span>' + standby + '</div>' +
        '<div class="ctl"><span class="label">Keypad lock</span>' + lock + '</div>' +
        '<div class="ctl"><span class="label">Rename zone</span>' +
          '<input type="text" id="zname" aria-label="New zone name" value="' + esc(z) + '" autocomplete="off">' +
          '<button type="button" class="btn" id="zrename">' + icon('pencil') + 'Rename</button></div>' +
        '<div class="ctl"><span class="label">Stored profile</span><select id="zprofile" aria-label="Stored profile">' + options + '</select>' +
          '<button type="button" class="btn primary" id="zapply">Apply</button></div>' +
      '</div>' +
    '</div><div>' +
      '<div class="panel"><h2>' + icon('gear') + 'Engineer settings</h2><table class="eng"><caption class="sr-only">Engineer settings</caption>' +
        ENG_ROWS.map((r, i) => engRow(eng, r, i)).join('') + '</table></div>' +
      '<div class="panel"><h2>' + icon('monitor') + 'Device information</h2><table class="kv">' +
        deviceInfo(d, eng, serial) + '</table></div>' +
    '</div></div>';

  renderClimate($('#chartbox'), $('#heatbox'), d);
  wireZoneControls(d);
}

/** Hooks the detail's controls to their actions; each reads the inputs at the moment of use. */
function wireZoneControls(d) {
  const z = d.ZONE_NAME;
  const zones = [z];
  const nudge = (delta) => {
    const input = $('#zset');
    const v = Math.min(35, Math.max(5, startTarget(input.value) + delta));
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
    confirmThen('Rename "' + z + '" to "' + to + '"?', () => {
      state.selectedZone = to; // so the reload keeps it selected
      return action('renameZone', { from: z, to }, 'Renamed').catch(() => {
        if (state.selectedZone === to) state.selectedZone = z;
      });
    });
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
      // An empty box is a setting the hub marked as not applicable: never sent back.
      if (params[row[7]] === '') {
        toast('Enter a value for ' + row[0].toLowerCase() + ' first', true);
        return;
      }
      act(row[6], params, z + ': saved');
    };
  });
}

export default {
  key: 'zone',
  wire() {
    $('#backzones').addEventListener('click', () => $('#tabs button[data-tab="overview"]').click());
  },
  show: renderZoneDetail,
  refresh: renderZoneDetail,
};

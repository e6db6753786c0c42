// The header's status and greeting, and the Overview tab: one card per zone.
import { $, chip, esc, icon, setHtml, stateChips } from '../dom.js';
import { zoneBadge } from '../alerts.js';
import { act, confirmThen } from '../api.js';
import { shown, startTarget } from '../hub-values.js';
import { devByName, devices, engByName, state, thermostats, zoneNames } from '../state.js';
import { syncZoneStrips } from '../zone-strips.js';

/** The status line, dot, greeting and sub-line from the latest snapshot. */
export function renderHeader() {
  const devs = thermostats();
  const n = devs.length;
  const heating = devs.filter((d) => d.HEAT_ON);
  const h = heating.length;
  const s = devs.filter((d) => d.STANDBY).length;
  const k = devs.filter((d) => d.OFFLINE).length;
  const live = state.status.live || {};
  let text;
  if (k > 0) text = k + (k === 1 ? ' zone' : ' zones') + ' offline';
  else if (h > 0) text = h + (h === 1 ? ' zone' : ' zones') + '\nheating';
  else if (s === n) text = n + ' zones\nin standby';
  else if (s > 0) text = s + ' in standby\n' + (n - s) + ' idle';
  else text = n + ' zones\nall idle';
  if (live.HUB_AWAY) text += ' · away';
  if (live.HUB_HOLIDAY) text += ' · holiday';
  $('#statusline').textContent = text;

  const ntp = state.status.system && state.status.system.NTP_ON;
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

/** The standby toggle's icon button: its words say what a press does. */
function standbyButton(d) {
  const [ic, words] = d.STANDBY ? ['power', 'Take out of standby'] : ['leaf', 'Put in standby'];
  return '<button type="button" data-q="standby" title="' + words + '" aria-label="' + words + '">' + icon(ic) + '</button>';
}

/** The card's id badge; a dash when the hub gave no id. */
const idBadge = (d) => '<span class="id">#' + esc(shown('', d.DEVICE_ID)) + '</span>';

/**
 * One card per zone with its quick buttons; other devices follow in their
 * own group. Cards are replaced only when they changed, so a focused card
 * or button stays focused through the refresh.
 */
function renderOverview() {
  const stats = thermostats();
  setHtml($('#zonegrid'), stats.map((d) => {
    const name = d.ZONE_NAME;
    const pills = stateChips(d, false) + (d.HOLD_ON ? chip('Hold', 'warn', 'hold') : '');
    const set = shown('target', d.SET_TEMP);
    const badge = zoneBadge(name);
    return '<div class="card' + (d.OFFLINE ? ' offline' : '') + (badge ? ' alerting' : '') + '" tabindex="0" data-zone="' + esc(name) + '">' +
      '<div class="card-top"><span class="name">' + esc(name) + '</span>' + badge + idBadge(d) + '</div>' +
      '<div class="temp">' + esc(shown('target', d.ACTUAL_TEMP)) + '°</div>' +
      '<div class="set">Set ' + esc(set) + (set === '—' ? '' : '°') + (d.HOLD_ON ? ' · hold' : '') + '</div>' +
      '<div class="chips">' + pills + '</div>' +
      '<div class="quick">' +
      '<button type="button" data-q="down" title="Target down 0.5°" aria-label="Target down 0.5°">−</button>' +
      '<button type="button" data-q="up" title="Target up 0.5°" aria-label="Target up 0.5°">+</button>' +
      standbyButton(d) + '</div></div>';
  }).join(''), state.drawn);
  const others = devices().filter((d) => !stats.includes(d));
  const group = $('#devicegroup');
  group.hidden = others.length === 0;
  setHtml(group, others.length ? '<h2>' + icon('clock') + 'Other devices</h2><div class="zonegrid">' + others.map(deviceCard).join('') + '</div>' : '', state.drawn);
}

/** A device that is not a thermostat: what it is and whether it is on, no temperature. */
function deviceCard(d) {
  const eng = engByName(d.ZONE_NAME);
  const kind = d.TIMECLOCK === true || Number(eng.DEVICE_TYPE) === 13 ? 'Time clock' : 'Device';
  const on = d.TIMER_ON === true;
  const pills = (d.OFFLINE ? chip('Offline', 'bad') : '') + chip(on ? 'On' : 'Off', on ? 'good' : '');
  const badge = zoneBadge(d.ZONE_NAME);
  return '<div class="card device' + (d.OFFLINE ? ' offline' : '') + (badge ? ' alerting' : '') + '" data-device="' + esc(d.ZONE_NAME) + '">' +
    '<div class="card-top"><span class="name">' + esc(d.ZONE_NAME) + '</span>' + badge + idBadge(d) + '</div>' +
    '<div class="set">' + kind + '</div><div class="chips">' + pills + '</div></div>';
}

/** Card clicks: quick buttons act on the zone, anywhere else opens it. */
function onCardClick(ev) {
  const card = ev.target.closest('.card');
  if (!card) return;
  const z = card.dataset.zone;
  const q = ev.target.closest('[data-q]');
  if (!q) {
    state.selectedZone = z;
    syncZoneStrips();
    $('#tabs button[data-tab="zone"]').click();
    return;
  }
  const d = devByName(z);
  if (!d) return;
  const t = startTarget(d.SET_TEMP);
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

export default {
  key: 'overview',
  always: true,
  wire() {
    $('#zonegrid').addEventListener('click', onCardClick);
    $('#zonegrid').addEventListener('keydown', onCardKey);
    document.querySelectorAll('[data-bulk]').forEach((b) => b.addEventListener('click', onBulk));
  },
  show() {},
  refresh: renderOverview,
};

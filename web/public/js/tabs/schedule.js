// The Schedules tab: the selected zone's comfort levels, editable.
import { $, chip, esc, icon } from '../dom.js';
import { act, action, api, askZones } from '../api.js';
import { formatName } from '../format.js';
import { readEditor, scheduleEditor } from '../schedule-editor.js';
import { devByName, nextSeq, profileById, state, zoneNames } from '../state.js';
import { syncZoneStrips } from '../zone-strips.js';

/** Reads the selected zone's comfort levels from the hub and shows them for editing. */
export async function loadSchedule() {
  syncZoneStrips();
  const box = $('#scheddetail');
  const z = state.selectedZone;
  const latest = nextSeq('schedule');
  box.innerHTML = '<div class="panel muted">Loading…</div>';
  try {
    const reply = await api('/api/zone?name=' + encodeURIComponent(z === null ? '' : z));
    const sched = reply && reply.comfort && typeof reply.comfort === 'object' ? reply.comfort[z] : undefined;
    if (!sched || typeof sched !== 'object') throw new Error('No comfort levels returned');
    if (!latest()) return;
    renderSchedule(z, sched, reply.timer0);
  } catch (e) {
    if (!latest()) return;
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
  const fmt = state.status && state.status.system ? state.status.system.FORMAT : undefined;
  const timer = timer0 && Array.isArray(timer0.profiles) && timer0.profiles.length ? timer0.profiles[0] : timer0;
  $('#scheddetail').innerHTML = '<div class="panel">' +
    '<h2>' + icon('cal') + esc(z) + ' comfort levels' + follow + '</h2>' +
    '<p class="muted note">Schedule format: <b>' + esc(formatName(fmt) || '—') + '</b>. Times are 24-hour, temperatures in °C. ' +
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
  const targets = askZones('Copy this schedule to which zones?', zoneNames().filter((n) => n !== z));
  if (!targets) return;
  const levels = readEditor('sched', sched);
  for (const t of targets) {
    try {
      await action('setComfortLevels', { zone: t, levels }, t + ': comfort levels saved');
    } catch (e) {
      return;
    }
  }
}

export default {
  key: 'schedule',
  wire() {
    $('#schedload').addEventListener('click', () => { if (state.status) loadSchedule(); });
  },
  show: loadSchedule,
  refresh() {},
};

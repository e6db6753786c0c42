// A schedule as an editable (or read-only) table of days by levels.
import { $, $$, chip, esc } from './dom.js';
import { upperFirst } from './format.js';
import { LEVELS, dayLabel, daysForEditor, levelItem, levelOf } from './schedule-days.js';
import { state } from './state.js';

/** The table's markup; without a schedule, the rows come from the hub's format. */
export function scheduleEditor(prefix, sched, readOnly) {
  const fmt = state.status && state.status.system ? state.status.system.FORMAT : undefined;
  const days = daysForEditor(sched, fmt);
  const label = (d) => dayLabel(d, days);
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
  // Focusable so the keyboard can scroll it where the screen is narrow.
  return '<div class="tablewrap" tabindex="0" role="region" aria-label="' + esc(readOnly ? 'Schedule' : 'Schedule editor') + '"><table class="schedtable' + (readOnly ? ' ro' : '') + '" id="' + esc(prefix) + '-table"><thead><tr><th>Period</th>' +
    LEVELS.map((l) => '<th>' + upperFirst(l) + '</th>').join('') + '</tr></thead><tbody>' +
    days.map((d) => '<tr data-day="' + d + '"><th>' + esc(label(d)) + '</th>' + LEVELS.map((l) => cell(d, l)).join('') + '</tr>').join('') +
    '</tbody></table></div>';
}

/** The table back as a schedule, keeping what the drawn one had past time and temperature. */
export function readEditor(prefix, sched) {
  const out = {};
  const table = document.getElementById(prefix + '-table');
  if (!table) return out;
  $$('tr[data-day]', table).forEach((tr) => {
    const day = tr.dataset.day;
    const from = sched && sched[day];
    out[day] = {};
    LEVELS.forEach((lvl) => {
      const old = from && Array.isArray(from[lvl]) ? from[lvl] : null;
      out[day][lvl] = levelItem($('input[data-time="' + lvl + '"]', tr).value, $('input[data-temp="' + lvl + '"]', tr).value, old);
    });
  });
  return out;
}

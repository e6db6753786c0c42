// The schedule table's day logic: which rows a schedule has and what each
// cell holds. Pure, so node --test covers it directly.
import { formatOf, upperFirst } from './format.js';

export const LEVELS = ['wake', 'leave', 'return', 'sleep'];
export const DAYS7 = ['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday'];

/** The rows of a schedule table: its own days, or what the hub's format (code or word) has when it has none. */
export function daysForEditor(sched, format) {
  if (sched && typeof sched === 'object' && !Array.isArray(sched)) {
    const own = Object.keys(sched);
    if (own.length === 7) return DAYS7.slice();
    return DAYS7.filter((d) => own.includes(d));
  }
  const f = formatOf(format);
  if (f && f[1] === '7DAY') return DAYS7.slice();
  if (f && f[1] === '24HOURSFIXED') return ['monday'];
  return ['monday', 'sunday'];
}

/** A row's heading; a two-row table is weekdays and weekend. */
export function dayLabel(day, days) {
  const pair = days.length === 2;
  if (pair && day === 'monday') return 'Weekdays (Mon–Fri)';
  if (pair && day === 'sunday') return 'Weekend (Sat–Sun)';
  return upperFirst(day);
}

/** One level of one day; a level the hub left out reads as disabled at 16 °C. */
export function levelOf(sched, day, lvl) {
  const d = sched && sched[day];
  const v = d && Array.isArray(d[lvl]) ? d[lvl] : null;
  if (!v) return ['24:00', 16];
  return [v[0] === undefined || v[0] === null ? '24:00' : String(v[0]), v[1]];
}

/**
 * One edited level back as the hub's item. Elements after time and
 * temperature in the level it was drawn from ride along, so a save does
 * not strip them.
 */
export function levelItem(time, temp, old) {
  const item = [time || '24:00', Number(temp)];
  if (Array.isArray(old) && old.length > 2) item.push(...old.slice(2));
  return item;
}

// The schedule table's day logic.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DAYS7, dayLabel, daysForEditor, levelItem, levelOf } from '../../web/public/js/schedule-days.js';

test('daysForEditor: a schedule\'s own days in week order, else the format\'s', () => {
  const cases = [
    [{ sunday: {}, monday: {} }, undefined, ['monday', 'sunday']],
    [Object.fromEntries(DAYS7.map((d) => [d, {}])), 1, DAYS7],
    [{ friday: {}, tuesday: {}, bogus: {} }, 2, ['tuesday', 'friday']],
    [{}, 2, []],
    [null, 2, DAYS7], [null, '2', DAYS7], [undefined, 1, ['monday', 'sunday']], [null, undefined, ['monday', 'sunday']],
    [[], 2, DAYS7], [[], 1, ['monday', 'sunday']],
    // Real hubs name the format in words.
    [null, 'SEVEN', DAYS7], [null, 'ONE', ['monday']], [null, 4, ['monday']], [null, 'TWO', ['monday', 'sunday']],
    [null, 'NINE', ['monday', 'sunday']],
  ];
  for (const [sched, format, want] of cases) {
    assert.deepEqual(daysForEditor(sched, format), want, JSON.stringify([sched, format]));
  }
  assert.notEqual(daysForEditor(null, 2), DAYS7, 'a copy, so callers cannot change the week');
});

test('dayLabel: a two-row table is weekdays and weekend', () => {
  const pair = ['monday', 'sunday'];
  assert.equal(dayLabel('monday', pair), 'Weekdays (Mon–Fri)');
  assert.equal(dayLabel('sunday', pair), 'Weekend (Sat–Sun)');
  assert.equal(dayLabel('monday', DAYS7), 'Monday');
  assert.equal(dayLabel('sunday', ['sunday']), 'Sunday');
});

test('levelOf: missing levels read as disabled at 16 °C', () => {
  const sched = { monday: { wake: ['07:00', 21], leave: [null, 18], sleep: 'junk' } };
  const cases = [
    ['monday', 'wake', ['07:00', 21]], ['monday', 'leave', ['24:00', 18]], ['monday', 'return', ['24:00', 16]],
    ['monday', 'sleep', ['24:00', 16]], ['sunday', 'wake', ['24:00', 16]],
  ];
  for (const [day, lvl, want] of cases) assert.deepEqual(levelOf(sched, day, lvl), want, day + ' ' + lvl);
  assert.deepEqual(levelOf(null, 'monday', 'wake'), ['24:00', 16]);
  assert.deepEqual(levelOf({ monday: { wake: [730, 20] } }, 'monday', 'wake'), ['730', 20]);
});

test('levelItem: a blank time disables the level and extra elements ride along', () => {
  const cases = [
    [['07:30', '21.5', null], ['07:30', 21.5]], [['', '16', null], ['24:00', 16]],
    [['06:00', '20', ['07:00', 19, 'x', 3]], ['06:00', 20, 'x', 3]], [['06:00', '20', ['07:00', 19]], ['06:00', 20]],
  ];
  for (const [args, want] of cases) assert.deepEqual(levelItem(...args), want, JSON.stringify(args));
});

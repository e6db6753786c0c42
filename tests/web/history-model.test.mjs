// The connectivity history as data: row states, segments and events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  dropTotals, gapLimit, histEvents, histRows, histSegments, histState, labelFor,
} from '../../web/public/js/history-model.js';

const MIN = 60000;
const hub = { key: 'hub', label: 'Hub' };
const ntp = { key: 'ntp', label: 'NTP time sync' };
const den = { key: 'z:Den', label: 'Den', zone: 'Den' };
const snap = (t, over) => ({ t, hub: true, ntp: 'Running', zones: ['Den'], off: [], low: [], ...over });

test('histState: what one snapshot says about each kind of row', () => {
  const cases = [
    [hub, { hub: null }, 'none'], [ntp, { hub: null }, 'none'], [den, { hub: null }, 'none'],
    [hub, { hub: false }, 'off'], [ntp, { hub: false }, 'none'], [den, { hub: 'x' }, 'none'],
    [hub, {}, 'ok'], [ntp, {}, 'ok'], [ntp, { ntp: 'Stopped' }, 'stopped'],
    [den, {}, 'ok'], [den, { zones: [] }, 'none'], [den, { zones: undefined }, 'none'],
    [den, { off: ['Den'] }, 'off'], [den, { low: ['Den'] }, 'warn'], [den, { off: ['Den'], low: ['Den'] }, 'off'],
  ];
  for (const [row, over, want] of cases) assert.equal(histState(row, snap(0, over)), want, row.key + ' ' + JSON.stringify(over));
});

test('histSegments merges equal states, clips to the window and marks long gaps unknown after half the limit', () => {
  const gap = 10 * MIN;
  const cases = [
    ['one state merges', [snap(0), snap(MIN), snap(2 * MIN)], 0, 3 * MIN, [[0, 3 * MIN, 'ok']]],
    ['a drop and recovery', [snap(0), snap(MIN, { off: ['Den'] }), snap(2 * MIN)], 0, 3 * MIN,
      [[0, MIN, 'ok'], [MIN, 2 * MIN, 'off'], [2 * MIN, 3 * MIN, 'ok']]],
    ['clipped to the window', [snap(0), snap(MIN, { off: ['Den'] })], 30000, 90000, [[30000, MIN, 'ok'], [MIN, 90000, 'off']]],
    ['a long gap', [snap(0), snap(30 * MIN)], 0, 31 * MIN, [[0, 5 * MIN, 'ok'], [5 * MIN, 30 * MIN, 'none'], [30 * MIN, 31 * MIN, 'ok']]],
    ['a long gap to the end', [snap(0)], 0, 60 * MIN, [[0, 5 * MIN, 'ok'], [5 * MIN, 60 * MIN, 'none']]],
    ['nothing', [], 0, MIN, []],
  ];
  for (const [name, snaps, start, end, want] of cases) {
    const got = histSegments(den, snaps, start, end, gap).map((s) => [s.start, s.end, s.state]);
    assert.deepEqual(got, want, name);
  }
});

test('histEvents: drop-outs, recoveries, gaps and notes, newest first', () => {
  const gap = 10 * MIN;
  const end = 40 * MIN;
  const snaps = [
    snap(0, { note: 'dashboard started' }),
    snap(MIN, { off: ['Den'] }),
    snap(3 * MIN),
    snap(4 * MIN, { low: ['Den'], ntp: 'Stopped' }),
    snap(6 * MIN),
    snap(30 * MIN, { off: ['Den'] }),
  ];
  const rows = [hub, ntp, den];
  const segs = rows.map((r) => histSegments(r, snaps, 0, end, gap));
  const got = histEvents(rows, segs, snaps, 0, end).map(([t, text, cls, dur]) => [t / MIN, text, cls, dur]);
  assert.deepEqual(got, [
    [30, 'Den went offline', 'ev-off', 'ongoing'],
    [11, 'Monitoring gap (dashboard not running)', 'ev-info', '19 min'],
    [6, 'NTP time sync back running', 'ev-ok', '2 min stopped'],
    [6, 'Den back online', 'ev-ok', '2 min on low battery'],
    [4, 'NTP time sync stopped', 'ev-off', '2 min'],
    [4, 'Den low battery', 'ev-warn', '2 min'],
    [3, 'Den back online', 'ev-ok', '2 min offline'],
    [1, 'Den went offline', 'ev-off', '2 min'],
    [0, 'Dashboard started', 'ev-info', ''],
  ]);
});

test('rows, gap limit, totals and labels', () => {
  const rows = histRows([{ zones: ['B', 'A'] }, { zones: null }, { zones: ['A', 'C'] }], 'Hub (h)');
  assert.deepEqual(rows.map((r) => r.label), ['Hub (h)', 'NTP time sync', 'B', 'A', 'C']);
  assert.deepEqual(rows[2], { key: 'z:B', label: 'B', zone: 'B' });

  for (const [reply, want] of [[{}, 20 * MIN], [{ heartbeatMs: MIN, pollMs: MIN }, 5 * MIN], [{ heartbeatMs: 60 * MIN }, 120 * MIN]]) {
    assert.equal(gapLimit(reply), want, JSON.stringify(reply));
  }

  const segs = [[0, 5, 'ok'], [5, 7, 'off'], [7, 8, 'none'], [8, 12, 'warn'], [12, 13, 'stopped']]
    .map(([start, end, state]) => ({ start, end, state }));
  assert.deepEqual(dropTotals(segs), { n: 3, total: 7, longest: 4 });
  assert.deepEqual(dropTotals([]), { n: 0, total: 0, longest: 0 });

  assert.deepEqual(['ok', 'off', 'warn', 'stopped', 'none', 'bogus'].map(labelFor),
    ['Online', 'Offline', 'Low battery', 'Stopped', 'Not monitored', 'Not monitored']);
});

// The climate log's figures and chart markup, without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  heatingSummary, logTooShort, minutesText, weekChange,
} from '../../web/public/js/climate-model.js';
import { bounds, climateChart } from '../../web/public/js/chart.js';

test('minutesText and weekChange', () => {
  const cases = [[0, '0 min'], [45, '45 min'], [60, '1 h'], [185, '3 h 5 min'], [-3, '0 min'], ['x', '0 min']];
  for (const [m, want] of cases) assert.equal(minutesText(m), want, String(m));
  assert.equal(weekChange(124, 100), '+24 %');
  assert.equal(weekChange(90, 100), '−10 %');
  assert.equal(weekChange(100, 100), '±0 %');
  assert.equal(weekChange(50, 0), '');
});

test('heatingSummary: bars from the range start, weeks from the last fourteen days', () => {
  const days = [];
  const minutes = [];
  for (let i = 1; i <= 16; i += 1) {
    days.push('2026-03-' + String(i).padStart(2, '0'));
    minutes.push(i * 10);
  }
  const answer = { days, zones: [{ zone: 'Other', minutes: days.map(() => 999) }, { zone: 'Hall', minutes }] };
  const from = Date.UTC(2026, 2, 10, 12) / 1000; // TZ=UTC: the 10th
  const s = heatingSummary(answer, 'Hall', from);
  assert.deepEqual(s.bars.map((b) => b.day), days.slice(9));
  assert.deepEqual(s.bars.map((b) => b.minutes), minutes.slice(9));
  assert.equal(s.total, minutes.slice(9).reduce((a, b) => a + b, 0));
  assert.equal(s.thisWeek, (10 + 11 + 12 + 13 + 14 + 15 + 16) * 10);
  assert.equal(s.lastWeek, (3 + 4 + 5 + 6 + 7 + 8 + 9) * 10);
  const none = heatingSummary(answer, 'Nowhere', from);
  assert.equal(none.total, 0);
  assert.equal(none.bars.length, 7);
  assert.deepEqual(heatingSummary({}, 'Hall', from), { bars: [], total: 0, thisWeek: 0, lastWeek: 0 });
});

test('logTooShort: the hub keeps the 24 hours until the log covers a few hours', () => {
  assert.equal(logTooShort([]), true);
  assert.equal(logTooShort([[0, 20, 21, 0], [3 * 3600 - 60, 20, 21, 0]]), true);
  assert.equal(logTooShort([[0, 20, 21, 0], [3 * 3600, 20, 21, 0]]), false);
  assert.equal(logTooShort([[0, 20, 21, 0], [5 * 3600, null, 21, 0]]), true);
});

test('climateChart: one line per run, a stepped set line, shaded heating', () => {
  const step = 3600;
  const pts = [];
  for (let i = 0; i < 10; i += 1) {
    if (i === 5) continue; // a missing step
    pts.push([i * step, 20 + i / 10, i < 3 ? 18 : 21, i % 2 ? 30 : 0]);
  }
  pts.push([10 * step, null, 21, 0]);
  const svg = climateChart(pts, step, 0, 11 * step, 640);
  assert.match(svg, /data-points="10"/);
  const line = /class="line" d="([^"]*)"/.exec(svg)[1];
  assert.equal((line.match(/M/g) || []).length, 1, 'a missing step alone does not break the line');
  const set = /class="setline" d="([^"]*)"/.exec(svg)[1];
  assert.match(set, /^M[\d. ]+(H[\d.]+V[\d.]+)+H[\d.]+$/);
  assert.equal((svg.match(/class="heatband"/g) || []).length, 4); // hours 1, 3, 7 and 9
  assert.match(climateChart([[0, 20, 21, 0]], step, 0, step, 640), /Not enough readings/);
  assert.deepEqual(bounds([20, 20]), { lo: 18, hi: 22 });
});

// The history tab against a generated history file: rows, bars, events,
// totals and summary, the time axis, the tooltip, panning, the ranges, and
// the texts for a failed or empty reply.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { historyFixture, ZONES, MIN, HOUR } = require('./history-fixture');

const CLOCK = 'Upstairs Timer';

let fx;
const env = h.suite({
  stack: () => {
    fx = historyFixture(Date.now());
    return { files: { 'history.jsonl': fx.text } };
  },
  reset: false,
});
const { guard } = env;
let page;

const HUB = 'Hub (127.0.0.1)';

/** Opens the history tab and waits for the timeline of the active range. */
async function openHistory(opts) {
  page = await h.openPage(env.stack, opts);
  await page.click('#tabs button[data-tab=history]');
  await page.waitForSelector('#timeline .tl-canvas, #timeline .chip, #timeline p');
}

/** Clicks a control and waits for a newly drawn timeline (or its failure text). */
async function reloadBy(selector) {
  await page.evaluate(() => { document.querySelector('#timeline').dataset.old = '1'; document.querySelector('#timeline').innerHTML = ''; });
  await page.click(selector);
  await page.waitForSelector('#timeline .tl-canvas, #timeline .chip, #timeline p');
}

const events = () => page.$$eval('#histevents tbody tr', (trs) => trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent)));
const eventClasses = () => page.$$eval('#histevents tbody tr', (trs) => trs.map((tr) => tr.cells[1] && tr.cells[1].className));
const totals = () => page.$$eval('#histtotals tbody tr', (trs) => trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent)));

/** Bars by row, in drawing order: [state, tooltip]. */
const bars = () => page.evaluate(() => {
  const rows = {};
  document.querySelectorAll('#timeline rect.bar').forEach((r) => {
    const y = r.getAttribute('y');
    (rows[y] = rows[y] || []).push([r.classList[1], r.dataset.tip]);
  });
  return Object.keys(rows).sort((a, b) => a - b).map((y) => rows[y]);
});

const when = (t) => page.evaluate((x) => new Date(x).toLocaleString(undefined,
  { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }), t);

test('duration texts', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack);
  const cases = [
    [0, '<1 min'], [29000, '<1 min'], [30000, '1 min'], [45 * MIN, '45 min'], [59 * MIN + 29000, '59 min'],
    [59 * MIN + 30000, '1 h'], [125 * MIN, '2 h 5 min'], [120 * MIN, '2 h'], [47 * HOUR + 59 * MIN, '47 h 59 min'],
    [48 * HOUR, '2 d 0 h'], [76 * HOUR + 20 * MIN, '3 d 4 h'],
  ];
  const got = await page.evaluate(async (cs) => { const { fmtDur } = (await import(location.origin + '/js/format.js')); return cs.map(([ms]) => fmtDur(ms)); }, cases);
  assert.deepEqual(got, cases.map((c) => c[1]));
});

test('a generated day: rows, bars, events, totals and summary', { skip: guard || false }, async () => {
  await openHistory();
  const m = fx.marks;
  const labels = await page.$$eval('#timeline .tl-labels > div:not(.tl-axis)', (ds) => ds.map((d) => d.textContent));
  // The hub's time clock is a device too; it joins with the first live poll.
  assert.deepEqual(labels, ['Device', HUB, 'NTP time sync', ...ZONES, CLOCK]);
  assert.equal(await page.$eval('#timeline .tl-label', (d) => d.title), HUB);

  const reply = await (await fetch(env.stack.base + '/api/history')).json();
  const n = reply.snapshots.length;
  assert.equal(n, fx.marks.lines.length + 2, 'the file plus the start note and the first poll');
  const started = reply.snapshots[n - 2].t;
  assert.equal(reply.snapshots[n - 2].note, 'dashboard started');
  assert.equal(await page.textContent('#histsummary'), `· ${n} snapshots · 3 devices with drop-outs in this range`);

  assert.deepEqual(await events(), [
    [await when(started), 'Dashboard started', ''],
    [await when(m.L + 1000), 'Monitoring gap (dashboard not running)', '30 min'],
    [await when(m.L + 1000), 'Dashboard stopped', ''],
    [await when(m.F), 'NTP time sync back running', '2 h stopped'],
    [await when(m.E), 'NTP time sync stopped', '2 h'],
    [await when(m.D + 40 * MIN), 'Hall back online', '40 min on low battery'],
    [await when(m.D), 'Hall low battery', '40 min'],
    [await when(m.C + 12 * MIN), `${HUB} back online`, '12 min offline'],
    [await when(m.C), `${HUB} went offline`, '12 min'],
    [await when(m.A + 10 * MIN), 'Monitoring gap (dashboard not running)', '2 h 50 min'],
  ]);
  assert.deepEqual(await eventClasses(), ['ev-info', 'ev-info', 'ev-info', 'ev-ok', 'ev-off', 'ev-ok', 'ev-warn', 'ev-ok', 'ev-off', 'ev-info']);
  const colours = await page.$$eval('#histevents td.ev-off, #histevents td.ev-ok, #histevents td.ev-warn',
    (tds) => [...new Set(tds.map((t) => t.className + ' ' + getComputedStyle(t).color))].sort());
  assert.deepEqual(colours, ['ev-off rgb(232, 112, 92)', 'ev-ok rgb(127, 212, 138)', 'ev-warn rgb(243, 181, 98)']);

  assert.deepEqual(await totals(), [
    [HUB, '1', '12 min', '12 min'],
    ['NTP time sync', '1', '2 h', '2 h'],
    ['Living Room', '0', '—', '—'],
    ['Kitchen', '0', '—', '—'],
    ['Hall', '1', '40 min', '40 min'],
    ['Main Bedroom', '0', '—', '—'],
    ['Bathroom', '0', '—', '—'],
    ['Study', '0', '—', '—'],
    [CLOCK, '0', '—', '—'],
  ]);
  assert.equal(await page.$eval('#histtotals tbody tr td:nth-child(3) span', (s) => getComputedStyle(s).color), 'rgb(232, 112, 92)');

  const b = await bars();
  assert.equal(b.length, 9, 'one line of bars per row');
  assert.deepEqual(b[0].map((x) => x[0]), ['ok', 'none', 'ok', 'off', 'ok', 'none', 'ok']);
  assert.deepEqual(b[1].map((x) => x[0]), ['ok', 'none', 'ok', 'none', 'ok', 'stopped', 'ok', 'none', 'ok']);
  assert.deepEqual(b[4].map((x) => x[0]), ['ok', 'none', 'ok', 'none', 'ok', 'warn', 'ok', 'none', 'ok'], 'Hall');
  assert.equal(b[0][3][1], `${HUB} · Offline · ${await when(m.C)} → ${await when(m.C + 12 * MIN)} (12 min)`);
  assert.match(b[0][6][1], new RegExp(`^${HUB.replace(/[().]/g, '\\$&')} · Online · .* → now \\(<1 min\\)$`));
  assert.equal(b[1][5][1], `NTP time sync · Stopped · ${await when(m.E)} → ${await when(m.F)} (2 h)`);
  assert.equal(b[4][5][1], `Hall · Low battery · ${await when(m.D)} → ${await when(m.D + 40 * MIN)} (40 min)`);
  assert.equal(b[0][1][1].split(' · ')[1], 'Not monitored');
  const fills = await page.$$eval('#timeline rect.bar', (rs) => Object.fromEntries(rs.map((r) => [r.classList[1], getComputedStyle(r).fill])));
  assert.deepEqual(fills, {
    ok: 'rgba(127, 212, 138, 0.35)', none: 'rgba(255, 255, 255, 0.06)', off: 'rgb(232, 112, 92)',
    stopped: 'rgba(232, 112, 92, 0.8)', warn: 'rgb(232, 150, 60)',
  });
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('geometry, axis, now line, tooltip and panning', { skip: guard || false }, async () => {
  await openHistory();
  const g = await page.evaluate(() => {
    const area = document.querySelector('#timeline .tl-scroll');
    const svg = area.querySelector('svg');
    const ticks = Array.from(svg.querySelectorAll('line.tick')).map((l) => Number(l.getAttribute('x1')));
    return {
      box: document.querySelector('#timeline').clientWidth,
      w: Number(svg.getAttribute('width')),
      h: Number(svg.getAttribute('height')),
      ticks,
      labels: Array.from(svg.querySelectorAll('text')).map((t) => t.textContent),
      now: Number(svg.querySelector('line.nowline').getAttribute('x1')),
      scrolledRight: Math.abs(area.scrollLeft + area.clientWidth - area.scrollWidth) <= 1,
      scrollLeft: area.scrollLeft,
    };
  });
  const visible = g.box - 140;
  const pph = Math.max(visible / 24, 60);
  assert.ok(Math.abs(g.w - Math.ceil(24 * pph)) <= 1, `24 hours at ${pph} px per hour: ${g.w}`);
  assert.equal(g.h, 46 + 9 * 24 + 6);
  assert.ok(Math.abs(g.now - g.w) <= 1, 'now at the right end');
  assert.ok(g.scrolledRight, 'scrolled so that now shows');
  assert.ok(g.ticks.length >= 7 && g.ticks.length <= 9, `a tick every 3 hours: ${g.ticks.length}`);
  g.ticks.slice(1).forEach((x, i) => assert.ok(Math.abs(x - g.ticks[i] - 3 * pph) < 1, 'ticks 3 hours apart'));
  assert.ok(g.ticks[0] >= 0 && g.ticks[0] < 3 * pph);
  g.labels.forEach((l) => assert.match(l, /^(\d\d:00|\w{3}, \w{3} \d{1,2}|\w{3} \d{1,2} \w{3})$/));

  // The tooltip follows the pointer over a bar and hides elsewhere.
  const bar = await page.$('#timeline rect.bar.off');
  await bar.hover();
  await page.waitForSelector('#histtip:not([hidden])');
  assert.equal(await page.textContent('#histtip'), await bar.getAttribute('data-tip'));
  const tipBox = await page.$eval('#histtip', (t) => ({ left: parseFloat(t.style.left), fixed: getComputedStyle(t).position }));
  assert.equal(tipBox.fixed, 'fixed');
  await page.mouse.move(5, 5);
  await page.waitForSelector('#histtip[hidden]', { state: 'attached' });

  // Dragging right brings earlier times into view.
  const area = await page.$('#timeline .tl-scroll');
  const start = await area.evaluate((e) => { e.scrollLeft = e.scrollWidth; return e.scrollLeft; });
  assert.ok(start >= 150, 'room to drag');
  const a = await area.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + 20);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2 + 60, a.y + 20);
  assert.equal(await page.$eval('#timeline .tl-scroll', (e) => e.classList.contains('grabbing')), true);
  await page.mouse.move(a.x + a.width / 2 + 150, a.y + 300); // outside the area: the drag goes on
  await page.mouse.up();
  const after = await page.$eval('#timeline .tl-scroll', (e) => ({ left: e.scrollLeft, grab: e.classList.contains('grabbing') }));
  assert.equal(after.left, start - 150);
  assert.equal(after.grab, false);
});

test('ranges: 6 hours, all, and the active button', { skip: guard || false }, async () => {
  await openHistory();
  await reloadBy('#ranges [data-range="6"]');
  const active = await page.$$eval('#ranges button', (bs) => bs.filter((b) => b.classList.contains('active')).map((b) => b.textContent));
  assert.deepEqual(active, ['6 h']);
  const inRange = fx.marks.lines.filter((l) => l.t >= Date.now() - 6 * HOUR).length + 1 + 2;
  assert.equal(await page.textContent('#histsummary'), `· ${inRange} snapshots · no drop-outs in this range`);
  assert.deepEqual((await events()).map((e) => e[1]), ['Dashboard started', 'Monitoring gap (dashboard not running)', 'Dashboard stopped']);
  const w6 = await page.$eval('#timeline svg', (s) => Number(s.getAttribute('width')));
  const box = await page.$eval('#timeline', (b) => b.clientWidth);
  assert.ok(Math.abs(w6 - Math.max(box - 140, 6 * 120)) <= 1, 'a short range fills the box');

  await reloadBy('#ranges [data-range="0"]');
  const all = await page.evaluate(() => {
    const area = document.querySelector('#timeline .tl-scroll');
    return { w: Number(area.querySelector('svg').getAttribute('width')), box: document.querySelector('#timeline').clientWidth };
  });
  const hours = 20 + 0.01;
  assert.ok(Math.abs(all.w - Math.max(all.box - 140, hours * 60)) <= 2, `all of it: ${all.w} for ${all.box}`);
  assert.match(await page.textContent('#histsummary'), /^· \d+ snapshots · 3 devices with drop-outs in this range$/);
});

test('still offline now, a zone that disappears, a failed and an empty reply', { skip: guard || false }, async () => {
  let reply = null;
  await openHistory({
    beforeGoto: (p) => p.route('**/api/history?*', (route) => (reply ? route.fulfill(reply()) : route.continue())),
  });
  const shownEvents = await events();
  const shownTotals = await totals();

  const now = Date.now();
  reply = () => ({
    json: {
      now: Date.now(), pollMs: 60000, heartbeatMs: 600000, snapshots: [
        { t: now - 50 * MIN, hub: true, ntp: 'Running', zones: ['A', 'B'] },
        { t: now - 40 * MIN, hub: true, ntp: 'Running', zones: ['A'] },
        { t: now - 30 * MIN, hub: false, zones: [] },
        { t: now - 20 * MIN, hub: false, zones: [] },
        { t: now - 10 * MIN, hub: false, zones: [] },
      ],
    },
  });
  await reloadBy('#histrefresh');
  const ev = await events();
  assert.deepEqual(ev[0].slice(1), [`${HUB} went offline`, 'ongoing']);
  const b = await bars();
  assert.deepEqual(b[0].map((x) => x[0]), ['ok', 'off']);
  assert.match(b[0][1][1], / → now \(30 min\)$/);
  assert.deepEqual(b[3].map((x) => x[0]), ['ok', 'none'], 'B is not monitored once it is gone');
  assert.deepEqual((await totals()).map((r) => r[0]), [HUB, 'NTP time sync', 'A', 'B']);

  reply = () => ({ status: 500, json: { error: 'history is resting' } });
  await reloadBy('#histrefresh');
  assert.equal(await page.$eval('#timeline .chip', (c) => c.className + ': ' + c.textContent), 'chip bad: history is resting');
  assert.equal((await events()).length, ev.length, 'the tables keep what they showed');

  reply = () => ({ json: { now: Date.now(), pollMs: 60000, heartbeatMs: 600000, snapshots: [] } });
  await reloadBy('#histrefresh');
  assert.equal(await page.textContent('#timeline'), 'No history yet. The dashboard records a snapshot every minute while it runs.');
  assert.equal((await events()).length, ev.length);
  assert.notDeepEqual(shownEvents, ev);
  assert.ok(shownTotals.length > 0);
});

// The zone tab's climate log: the range chips redraw the chart from the
// log with the set temperature as a stepped line, the heating bars show
// what the API answers, and the CSV link downloads the log.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./harness');

const BUILD = process.env.EMBERLY_BUILD_DIR || path.resolve(__dirname, '../../build');

/** Forty days of Kitchen polls up to now, made by the build's seed tool. */
function seededLog() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'emberly-seed-'));
  const file = path.join(dir, 'climate.db');
  execFileSync(path.join(BUILD, 'tests/climate/climate_seed'), [file, '40', String(Math.floor(Date.now() / 1000)), 'Kitchen']);
  const bytes = fs.readFileSync(file);
  fs.rmSync(dir, { recursive: true, force: true });
  return bytes;
}

const env = h.suite({ stack: () => ({ files: { 'climate.db': seededLog } }) });
const { guard } = env;

async function openZone(opts) {
  const page = await h.openPage(env.stack, opts);
  await page.click('#tabs button[data-tab=zone]');
  await page.click('#zonestrip button[data-z="Kitchen"]');
  await page.waitForFunction(() => document.querySelector('#zonedetail h1')?.textContent === 'Kitchen');
  return page;
}

async function api(p) {
  const res = await fetch(env.stack.base + p);
  assert.equal(res.status, 200, p);
  return res.json();
}

/** Waits for the log's chart and reads what it drew. */
async function logChart(page) {
  await page.waitForSelector('#chartbox .chartarea[data-source="log"] svg.climate');
  return page.evaluate(() => {
    const svg = document.querySelector('#chartbox svg.climate');
    return {
      points: Number(svg.dataset.points),
      from: Number(svg.dataset.from),
      to: Number(svg.dataset.to),
      set: svg.querySelector('path.setline').getAttribute('d'),
      line: svg.querySelector('path.line').getAttribute('d'),
      heat: svg.querySelectorAll('rect.heatband').length,
      active: document.querySelector('#chartbox [data-crange].active').textContent,
    };
  });
}

test('range chips redraw the chart from the log, with the set temperature stepped', { skip: guard || false }, async () => {
  const page = await openZone();
  for (const [label, key] of [['24 h', '24h'], ['7 days', '7d'], ['30 days', '30d'], ['1 year', '1y']]) {
    if (key !== '24h') {
      await page.evaluate(() => { document.querySelector('#chartbox .chartarea').dataset.source = 'old'; });
      await page.click(`#chartbox [data-crange="${key}"]`);
    }
    const c = await logChart(page);
    assert.equal(c.active, label);
    const ans = await api(`/api/climate?zone=Kitchen&from=${c.from}&to=${c.to}`);
    assert.ok(ans.points.length > 10, `${label}: ${ans.points.length} points`);
    assert.ok(ans.points.length <= 1000);
    assert.equal(c.points, ans.points.length, label);
    // Stepped: horizontal runs then vertical jumps, never slanted segments.
    assert.match(c.set, /^M[\d. ]+(H[\d.]+(V[\d.]+)?)+$/, label);
    assert.ok(c.set.includes('V'), `${label}: the target changes within the range`);
    assert.ok(c.line.length > 0 && c.heat > 0, label);
  }
  assert.deepEqual(page.consoleErrors, []);
});

test('heating bars match the API, with the total and the weeks', { skip: guard || false }, async () => {
  const page = await openZone();
  await page.click('#chartbox [data-crange="7d"]');
  await page.waitForSelector('#heatbox svg.heatbars rect.heatbar');
  const bars = await page.evaluate(() => Array.from(document.querySelectorAll('#heatbox rect.heatbar'))
    .map((r) => [r.dataset.day, Number(r.dataset.minutes)]));
  const c = await logChart(page);
  const ans = await api(`/api/climate/heating?zone=Kitchen&from=${c.to - 14 * 86400}&to=${c.to}`);
  const z = ans.zones.find((x) => x.zone === 'Kitchen');
  const want = new Map(ans.days.map((d, i) => [d, z.minutes[i]]));
  assert.ok(bars.length >= 7 && bars.length <= 8, `${bars.length} bars`);
  for (const [day, minutes] of bars) assert.equal(minutes, want.get(day), day);
  const total = bars.reduce((s, b) => s + b[1], 0);
  const text = await page.textContent('#heatbox');
  const h2 = Math.floor(total / 60);
  assert.ok(text.includes(h2 + ' h'), text);
  assert.match(text, /This week .* · last week /);
});

test('the CSV link downloads the log for the range', { skip: guard || false }, async () => {
  const page = await openZone();
  const href = await page.getAttribute('#climatecsv', 'href');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#climatecsv')]);
  const file = await download.path();
  const text = fs.readFileSync(file, 'utf8');
  const lines = text.split('\r\n').filter((l) => l);
  assert.match(lines[0], /^local_time,unix_time,zone,/);
  const direct = await (await fetch(env.stack.base + href)).text();
  // The poller may add a row between the two reads; the head is the same.
  assert.ok(lines.length > 1000 && direct.startsWith(text.slice(0, 1000)));
  assert.match(download.suggestedFilename(), /^climate-Kitchen\.csv$/);
});

test('keyboard and phone: chips are reachable and the chart fits the screen', { skip: guard || false }, async () => {
  const page = await openZone({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  await page.focus('#chartbox [data-crange="30d"]');
  await page.keyboard.press('Enter');
  await logChart(page);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.crange), '30d');
  await page.focus('#chartbox svg.climate');
  await page.keyboard.press('ArrowLeft');
  const tip = await page.textContent('#chartbox .chart-tip');
  assert.match(tip, /°/);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `page wider than the phone by ${overflow}px`);
});

test('the log chart\'s tooltip sits beside the pointer, and beside the point from the keyboard', { skip: guard || false }, async () => {
  const page = await openZone();
  await page.click('#chartbox [data-crange="7d"]');
  await logChart(page);
  for (const [fx, fy] of [[0.04, 0.1], [0.5, 0.5], [0.97, 0.8], [0.97, 0.1], [0.3, 0.75]]) {
    const d = await h.tipDistance(page, '#chartbox svg.climate', fx, fy, '#chartbox .chart-tip');
    assert.ok(d !== null && d <= 30, `at ${fx},${fy}: ${d} px from the pointer`);
  }
  await page.mouse.move(1, 1);
  await page.focus('#chartbox svg.climate');
  await page.keyboard.press('ArrowLeft');
  const near = await page.evaluate(() => {
    const tip = document.querySelector('#chartbox .chart-tip').getBoundingClientRect();
    const dot = document.querySelector('#chartbox .hoverdot').getBoundingClientRect();
    const [x, y] = [dot.left + dot.width / 2, dot.top + dot.height / 2];
    return Math.hypot(Math.max(tip.left - x, 0, x - tip.right), Math.max(tip.top - y, 0, y - tip.bottom));
  });
  assert.ok(near <= 30, `${near} px from the point`);
  assert.deepEqual(page.consoleErrors, []);
});

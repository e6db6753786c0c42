// The host tab: gauges, tables and the texts of bytes and ages, and the
// two-second refresh that runs only while the tab is shown and the page is
// visible.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.suite({ reset: false });
const { guard } = env;
let page;

const HOUR = 3600000;

/** Each gauge as label, figure, bar (class and width) and sub-line. */
const gauges = () => page.$$eval('#host-gauges .gauge', (gs) => gs.map((g) => {
  const bar = g.querySelector('.gbar i');
  const sub = g.querySelector('.gsub');
  return {
    label: g.querySelector('.glabel').textContent,
    fig: g.querySelector('.gfig').textContent,
    bar: bar ? bar.className + ' ' + bar.style.width : null,
    sub: sub ? sub.textContent : null,
    cls: g.className.trim(),
  };
}));
const table = (id) => page.$$eval(`#${id} tr`, (trs) => trs.map((tr) => [tr.cells[0].textContent, tr.cells[1] ? tr.cells[1].textContent : '']));

test('the live report: gauges, title and tables', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack);
  await page.click('#tabs button[data-tab=host]');
  await page.waitForFunction(() => document.querySelector('#host-live').textContent.startsWith('· updated '));
  const snap = await (await fetch(env.stack.base + '/api/host')).json();
  const m = snap.machine;
  assert.equal(await page.textContent('#host-title'), m.name);
  assert.equal(await page.textContent('#host-sub'), (m.model || m.name) + ' · ' + m.os);

  const g = await gauges();
  const labels = ['Processor', ...(snap.live.temperatureCelsius === null ? [] : ['Processor temperature']), 'Memory', 'Disk space', 'Emberly itself'];
  assert.deepEqual(g.map((x) => x.label), labels);
  assert.equal(g[0].sub, m.cores + ' core' + (m.cores === 1 ? '' : 's'));
  const mem = g.find((x) => x.label === 'Memory');
  assert.match(mem.fig, /^\d+(\.\d)?(MB|GB|TB)$/, 'number and a smaller unit');
  assert.match(mem.sub, /^used of \d+(\.\d)? (MB|GB|TB) · \d+(\.\d)? (MB|GB|TB) spare$/);
  assert.match(mem.bar, /^(ok|warn|bad) \d+%$/);
  assert.match(g.find((x) => x.label === 'Disk space').sub, / free$/);
  assert.match(g.at(-1).sub, /^memory · (\d+\.\d% processor|…)$/);

  const machine = Object.fromEntries(await table('host-machine'));
  assert.equal(machine.Name, m.name);
  assert.equal(machine['Operating system'], m.os);
  assert.equal(machine.Processor, (m.processor ? m.processor + ', ' : '') + m.cores + ' core' + (m.cores === 1 ? '' : 's') + ' (' + m.architecture + ')');
  assert.match(machine['Up for'], /^(\d+ days?, \d+ h|\d+ h \d+ min|\d+ min)$/);
  assert.equal(machine['Time zone'], m.timeZone);
  assert.equal('Model' in machine, !!m.model);
  const app = Object.fromEntries(await table('host-app'));
  assert.equal(app.Version, snap.app.version);
  assert.equal(app['Running for'], '0 min');
  assert.equal(app.Hub, '127.0.0.1');
  assert.equal(app.Data, `${snap.app.data} (${await page.evaluate(async (n) => (await import(location.origin + '/js/format.js')).bytes(n), snap.app.dataSize)})`);
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('byte and age texts', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack);
  const b = [[null, '—'], [undefined, '—'], [0, '0 B'], [512, '512 B'], [1023, '1023 B'], [1536, '1.5 KB'],
    [150 * 1024 * 1024, '150 MB'], [8 * 1024 ** 3, '8.0 GB'], [99.5 * 1024 ** 2, '99.5 MB'], [3 * 1024 ** 5, '3072 TB']];
  assert.deepEqual(await page.evaluate(async (cs) => { const { bytes } = (await import(location.origin + '/js/format.js')); return cs.map(([n]) => bytes(n)); }, b), b.map((c) => c[1]));
  const ago = [[0, '—'], [null, '—'], [27 * HOUR, '1 day, 3 h'], [26 * HOUR, '1 day, 2 h'], [48 * HOUR, '2 days, 0 h'],
    [5 * HOUR + 12 * 60000, '5 h 12 min'], [59000, '0 min'], [-60000, '0 min']];
  const got = await page.evaluate(async (cs) => {
    const { since } = (await import(location.origin + '/js/format.js'));
    return cs.map(([d]) => (d === 0 || d === null ? since(d) : since(Date.now() - d)));
  }, ago);
  assert.deepEqual(got, ago.map((c) => c[1]));
});

test('gauge levels, the temperature gauge, missing figures and a machine without a model', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack);
  const GB = 1024 ** 3;
  const base = {
    machine: { name: 'den-pc', model: '', os: 'Windows 11 Pro', cores: 1, architecture: 'amd64', upSince: Date.now() - 26 * HOUR, now: Date.now(), timeZone: 'GMT' },
    live: { cpuPercent: 92, temperatureCelsius: null, memoryTotal: 16 * GB, memoryAvailable: 4 * GB, diskTotal: null, diskFree: null },
    app: { version: '1.3.1', runtime: 'x', started: Date.now() + 60000, memory: 30 * 1024 * 1024, cpuPercent: null, data: 'C:\\data', dataSize: 2048, hubHost: '' },
    network: { urls: ['http://192.168.1.5:8484/'], interfaces: [{ kind: 'Wi-Fi', name: 'wlan0', addresses: ['192.168.1.5', 'fd00::5'] }] },
  };
  const render = (over) => page.evaluate(async (s) => (await import(location.origin + '/js/tabs/host.js')).renderHost(s), JSON.parse(JSON.stringify(over(base))));
  await render((s) => s);
  let g = await gauges();
  assert.deepEqual(g.map((x) => x.label), ['Processor', 'Memory', 'Disk space', 'Emberly itself'], 'no sensor, no temperature gauge');
  assert.deepEqual(g[0], { label: 'Processor', fig: '92%', bar: 'bad 92%', sub: '1 core', cls: 'gauge' });
  assert.deepEqual(g[1], { label: 'Memory', fig: '12.0GB', bar: 'warn 75%', sub: 'used of 16.0 GB · 4.0 GB spare', cls: 'gauge' });
  assert.deepEqual(g[2], { label: 'Disk space', fig: '—', bar: null, sub: null, cls: 'gauge' });
  assert.deepEqual(g[3], { label: 'Emberly itself', fig: '30.0MB', bar: null, sub: 'memory · …', cls: 'gauge' });
  assert.equal(await page.textContent('#host-sub'), 'den-pc · Windows 11 Pro', 'the name stands in for the model');
  const machine = Object.fromEntries(await table('host-machine'));
  assert.equal('Model' in machine, false);
  assert.equal(machine['Up for'], '1 day, 2 h');
  assert.equal(machine.Processor, '1 core (amd64)');
  const app = Object.fromEntries(await table('host-app'));
  assert.equal(app['Running for'], '0 min', 'a start in the future');
  assert.equal(app.Hub, 'searching…');
  assert.equal(app.Data, 'C:\\data (2.0 KB)');
  assert.deepEqual(await table('host-network'), [
    ['Open Emberly at', 'http://192.168.1.5:8484/'], ['Wi-Fi wlan0', '192.168.1.5fd00::5'],
  ]);
  assert.equal(await page.$eval('#host-network a', (a) => a.getAttribute('href')), 'http://192.168.1.5:8484/');

  // Same gauges, new figures: the bars are updated in place so their width eases.
  await page.$eval('#host-gauges .gbar i', (i) => { i.dataset.mark = '1'; });
  const cases = [[80, 'warn 80%'], [50, 'ok 50%'], [150, 'bad 100%'], [89.6, 'warn 90%']];
  for (const [cpu, bar] of cases) {
    await render((s) => Object.assign(s, { live: Object.assign({}, s.live, { cpuPercent: cpu }) }));
    g = await gauges();
    assert.equal(g[0].bar, bar, String(cpu));
  }
  assert.equal(await page.$eval('#host-gauges .gbar i', (i) => i.dataset.mark), '1');
  assert.equal(await page.$eval('#host-gauges .gbar i', (i) => getComputedStyle(i).transitionDuration), '0.5s');

  for (const [t, sub, cls, colour] of [
    [69.9, 'Fine', 'gauge temp', 'rgb(247, 240, 230)'],
    [70, 'Warm', 'gauge temp warm', 'rgb(243, 181, 98)'],
    [80, 'Hot: it will slow itself down', 'gauge temp hot', 'rgb(232, 112, 92)'],
  ]) {
    await render((s) => Object.assign(s, { live: Object.assign({}, s.live, { temperatureCelsius: t }) }));
    g = await gauges();
    assert.equal(g.length, 5);
    assert.deepEqual(g[1], { label: 'Processor temperature', fig: t.toFixed(1) + '°C', bar: null, sub, cls });
    assert.equal(await page.$eval('#host-gauges .gauge.temp .gfig', (f) => getComputedStyle(f).color), colour);
    assert.equal(await page.$eval('#host-gauges .gauge.temp .gicon', (f) => getComputedStyle(f).color), 'rgb(243, 181, 98)');
  }
});

test('refreshes every 2 s only while shown and visible, and resumes at once on return', { skip: guard || false }, async () => {
  const finished = [];
  page = await h.openPage(env.stack, {
    beforeGoto: async (p) => {
      await p.clock.install();
      p.on('requestfinished', (r) => { if (r.url().endsWith('/api/host')) finished.push(r.url()); });
    },
  });
  // One round done: its reply drawn and the next round set (or deliberately not).
  const rounds = async (n, scheduled = true) => {
    const until = Date.now() + 5000;
    while (finished.length < n && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
    assert.equal(finished.length, n);
    await page.waitForFunction(async (s) => ((await import(location.origin + '/js/state.js')).state.timers.host !== null) === s, scheduled);
  };
  await page.clock.pauseAt(Date.now() + 1000);
  await page.click('#tabs button[data-tab=host]');
  await rounds(1);
  await page.clock.runFor(1900);
  await page.waitForTimeout(200);
  assert.equal(finished.length, 1, 'not before 2 s');
  await page.clock.runFor(100);
  await rounds(2);
  await page.clock.runFor(2000);
  await rounds(3);

  await page.click('#tabs button[data-tab=overview]');
  await page.clock.runFor(2000);
  await rounds(3, false);
  await page.clock.runFor(10000);
  await page.waitForTimeout(200);
  assert.equal(finished.length, 3, 'leaving the tab ends the cycle');

  await page.click('#tabs button[data-tab=host]');
  await rounds(4);
  await page.evaluate(() => {
    Object.defineProperty(document, 'hidden', { get: () => window.pageHidden === true, configurable: true });
    window.pageHidden = true;
  });
  await page.clock.runFor(2000);
  await rounds(4, false);
  await page.clock.runFor(10000);
  await page.waitForTimeout(200);
  assert.equal(finished.length, 4, 'a hidden page ends the cycle');
  await page.evaluate(() => {
    window.pageHidden = false;
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await rounds(5);
  await page.clock.runFor(2000);
  await rounds(6);
});

test('a failed host request shows its message and keeps trying', { skip: guard || false }, async () => {
  let fail = true;
  page = await h.openPage(env.stack, {
    beforeGoto: (p) => p.route('**/api/host', (route) => (fail
      ? route.fulfill({ status: 404, json: { error: 'host information is not available on this server' } })
      : route.continue())),
  });
  await page.click('#tabs button[data-tab=host]');
  await page.waitForSelector('#host-gauges p.muted');
  assert.equal(await page.textContent('#host-gauges'), 'host information is not available on this server');
  fail = false;
  await page.waitForSelector('#host-gauges .gauge', { timeout: 5000 });
});

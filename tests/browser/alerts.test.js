// Alerts on the page: the banner under the header, most serious first and
// each dismissible in this browser until it ends; the badge on the zone's
// card; the count at the start of the title. Alerts come from the server,
// here from the simulated hub's faults with short delays.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.suite({ stack: { config: { historyPollMs: 200, alerts: { offlineMinutes: 0 } } } });
const { guard } = env;

/** Waits until the server lists n active alerts. */
async function serverActive(n) {
  const until = Date.now() + 10000;
  for (;;) {
    const body = await (await fetch(env.stack.base + '/api/alerts')).json();
    if (body.active.length === n) return body;
    if (Date.now() > until) throw new Error(`want ${n} active alerts, have ${JSON.stringify(body.active)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Reads the alerts the way the periodic refresh does. */
const reload = (page) => page.evaluate(async () => (await import(location.origin + '/js/alerts.js')).loadAlerts());

const banner = (page) => page.$$eval('#alertbanner:not([hidden]) #alertlist li.alert', (els) => els.map((e) => ({
  kind: e.dataset.kind,
  text: e.querySelector('.text').textContent,
  serious: e.classList.contains('serious'),
})));

const badges = (page) => page.$$eval('#zonegrid .card', (els) => Object.fromEntries(els.map((c) => {
  const m = c.querySelector('.card-top .alertmark');
  return [c.dataset.zone, m ? m.textContent : ''];
})));

test('banner, dismissal until the end, card badges and the title count', { skip: guard || false }, async () => {
  await env.stack.faults({ offline: ['Hall'], lowBattery: ['Study'], clockSkew: 600 });
  await serverActive(3);
  const page = await h.openPage(env.stack);
  await page.waitForSelector('#alertbanner:not([hidden]) li.alert');
  assert.deepEqual(await banner(page), [
    { kind: 'offline', text: 'Hall thermostat offline since ' + (await banner(page))[0].text.slice(-5), serious: false },
    { kind: 'battery', text: 'Study thermostat battery low', serious: false },
    { kind: 'clock', text: 'Hub clock 10 min fast', serious: false },
  ]);
  assert.match((await banner(page))[0].text, /since \d\d:\d\d$/);
  assert.equal(await page.title(), '(3) Emberly');
  const marks = await badges(page);
  assert.equal(marks.Hall, 'Offline');
  assert.equal(marks.Study, 'Battery low');
  assert.equal(marks.Kitchen, '');
  assert.ok(await page.$eval('#zonegrid .card[data-zone="Study"]', (c) => c.classList.contains('alerting')));
  // A redraw of the cards from a new snapshot keeps the badges.
  await h.refresh(page, true);
  assert.equal((await badges(page)).Study, 'Battery low');

  // Dismissed: gone from the banner here, after a reload too; still counted.
  await page.click('#alertlist li[data-kind="battery"] button.dismiss');
  assert.deepEqual((await banner(page)).map((a) => a.kind), ['offline', 'clock']);
  await page.reload();
  await h.waitForCards(page);
  await page.waitForSelector('#alertbanner:not([hidden]) li.alert');
  assert.deepEqual((await banner(page)).map((a) => a.kind), ['offline', 'clock']);
  assert.equal(await page.title(), '(3) Emberly');
  assert.equal((await badges(page)).Study, 'Battery low', 'the card keeps its badge');

  // Once it has ended, the same trouble again is a new alert and shows.
  await env.stack.faults({ lowBattery: null });
  await serverActive(2);
  await reload(page);
  assert.equal(await page.title(), '(2) Emberly');
  assert.equal(await page.evaluate(() => localStorage.getItem('emberly.dismissedAlerts')), null);
  await env.stack.faults({ lowBattery: ['Study'] });
  await serverActive(3);
  await reload(page);
  assert.deepEqual((await banner(page)).map((a) => a.kind), ['offline', 'battery', 'clock']);

  await env.stack.faults({ offline: null, lowBattery: null, clockSkew: null });
  await serverActive(0);
  await reload(page);
  assert.ok(await page.$eval('#alertbanner', (b) => b.hidden));
  assert.equal(await page.title(), 'Emberly');
  assert.deepEqual(Object.values(await badges(page)).filter(Boolean), []);
  assert.deepEqual(h.unexpectedErrors(page), []);
});

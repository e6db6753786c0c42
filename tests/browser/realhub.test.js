// The page on a hub that answers as real ones do: the schedule format as a
// word, placeholders for what does not apply, a time clock among the
// thermostats; and a format the page cannot read, which it must not save.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.suite();
const { guard } = env;
let page;

const formatOptions = () => page.$$eval('#hubformat option', (o) => o.map((x) => x.textContent + (x.selected ? '*' : '')));

async function openTab(tab, opts) {
  page = await h.openPage(env.stack, opts);
  await h.waitForCards(page);
  await page.click(`#tabs button[data-tab=${tab}]`);
}

test('"SEVEN" selects 7DAY and gives seven schedule rows', { skip: guard || false }, async () => {
  assert.equal((await env.stack.status()).system.FORMAT, 'SEVEN');
  await openTab('hub');
  await page.waitForSelector('#hubdetail .hubgrid');
  assert.deepEqual(await formatOptions(), ['NONPROGRAMMABLE', '24HOURSFIXED', '5DAY/2DAY', '7DAY*']);

  await page.click('#tabs button[data-tab=schedule]');
  await page.waitForSelector('#sched-table');
  assert.equal(await page.$$eval('#sched-table tr[data-day]', (r) => r.length), 7);
  assert.match(await page.textContent('#scheddetail .note'), /Schedule format: 7 day\./);
});

test('a format the page cannot read stays selected and Save refuses it', { skip: guard || false }, async () => {
  await openTab('hub', {
    beforeGoto: (p) => p.route('**/api/status*', async (route) => {
      const res = await route.fetch();
      const json = await res.json();
      json.system.FORMAT = 'EIGHT';
      return route.fulfill({ response: res, json });
    }),
  });
  await page.waitForSelector('#hubdetail .hubgrid');
  assert.deepEqual(await formatOptions(), ['Unknown (EIGHT)*', 'NONPROGRAMMABLE', '24HOURSFIXED', '5DAY/2DAY', '7DAY']);
  await env.stack.clearCommands();
  let asked = null;
  page.on('dialog', (d) => { asked = d.message(); d.accept(); });
  await page.click('#hubformatsave');
  await h.toastText(page, 'Pick one of the four schedule formats first', true);
  assert.equal(asked, null, 'no confirmation for a format that cannot be saved');
  assert.deepEqual(await env.stack.writes(), []);
});

test('a standby zone shows "—" as its target and ± starts from 20 °C', { skip: guard || false }, async () => {
  await env.stack.act('standby', { zones: ['Hall'], on: true });
  assert.equal((await env.stack.status()).live.devices.find((d) => d.ZONE_NAME === 'Hall').SET_TEMP, '255.5');
  await openTab('overview');
  const card = '#zonegrid .card[data-zone="Hall"]';
  await page.waitForSelector(card);
  assert.equal(await page.textContent(card + ' .set'), 'Set —');

  await env.stack.clearCommands();
  await page.hover(card);
  await page.click(card + ' [data-q="up"]');
  await h.toastText(page, 'Hall: set to 20.5°');
  assert.deepEqual(await env.stack.writes(), [{ SET_TEMP: [20.5, ['Hall']] }]);

  await env.stack.act('standby', { zones: ['Hall'], on: true });
  await h.refresh(page, true);
  await page.click(card);
  await page.waitForFunction(() => document.querySelector('#zonedetail h1') && document.querySelector('#zonedetail h1').textContent === 'Hall');
  assert.equal(await page.textContent('#zonedetail .target'), 'Target —');
  assert.equal(await page.inputValue('#zset'), '20');
  await page.click('#zdown');
  assert.equal(await page.inputValue('#zset'), '19.5');
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('a time clock is shown as one, apart from the thermostats', { skip: guard || false }, async () => {
  const st = await env.stack.status();
  assert.equal(st.live.devices.find((d) => d.ZONE_NAME === 'Upstairs Timer').THERMOSTAT, false);
  await openTab('overview');
  await page.waitForSelector('#devicegroup .card.device');
  const zones = await page.$$eval('#zonegrid .card', (cs) => cs.map((c) => c.dataset.zone));
  assert.deepEqual(zones, ['Living Room', 'Kitchen', 'Hall', 'Main Bedroom', 'Bathroom', 'Study']);
  const clocks = await page.$$eval('#devicegroup .card', (cs) => cs.map((c) => ({
    name: c.querySelector('.name').textContent,
    text: c.textContent,
    temp: !!c.querySelector('.temp, .quick, canvas, svg.chart'),
  })));
  assert.deepEqual(clocks.map((c) => c.name), ['Upstairs Timer']);
  assert.match(clocks[0].text, /Time clock/);
  assert.match(clocks[0].text, /Off/);
  assert.doesNotMatch(clocks[0].text, /°/);
  assert.equal(clocks[0].temp, false);
  assert.match(await page.textContent('#statusline'), /^6 zones|heating|idle|standby/);
  assert.doesNotMatch(await page.textContent('#statusline'), /7 zones/);

  // Its state is whether it is switched on.
  await env.stack.act('timer', { zones: ['Upstairs Timer'], on: true });
  await h.refresh(page, true);
  await page.waitForFunction(() => /On/.test(document.querySelector('#devicegroup .card .chips').textContent));

  // Nor is it a zone to open.
  await page.click('#tabs button[data-tab=zone]');
  const strip = await page.$$eval('#zonestrip button', (b) => b.map((x) => x.textContent));
  assert.ok(!strip.includes('Upstairs Timer'), strip.join('|'));
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('a device without an id and two devices with one name are all shown', { skip: guard || false }, async () => {
  await openTab('overview', {
    beforeGoto: (p) => p.route('**/api/status*', async (route) => {
      const res = await route.fetch();
      const json = await res.json();
      const hall = json.live.devices.find((d) => d.ZONE_NAME === 'Hall');
      const twin = Object.assign({}, hall, { DEVICE_ID: 40, ACTUAL_TEMP: '17.2' });
      const repeater = { ZONE_NAME: 'Landing repeater', THERMOSTAT: false, OFFLINE: false };
      json.live.devices.push(twin, repeater);
      return route.fulfill({ response: res, json });
    }),
  });
  await page.waitForSelector('#devicegroup .card.device');
  const halls = await page.$$eval('#zonegrid .card[data-zone="Hall"] .temp', (t) => t.map((x) => x.textContent));
  assert.equal(halls.length, 2);
  assert.ok(halls.includes('17.2°'), halls.join('|'));
  const others = await page.$$eval('#devicegroup .card', (cs) => cs.map((c) => c.querySelector('.name').textContent + ' ' + c.querySelector('.id').textContent));
  assert.deepEqual(others, ['Upstairs Timer #7', 'Landing repeater #—']);
  assert.deepEqual(h.unexpectedErrors(page), []);
});

// The hub tab: every row of its three panels, a control of each panel with
// what the hub receives, the confirmations, and the hub address cell in
// each state of the hub search.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.suite();
const { guard } = env;
let page;

async function openHub(opts) {
  page = await h.openPage(env.stack, opts);
  await page.click('#tabs button[data-tab=hub]');
  await page.waitForSelector('#hubdetail .hubgrid');
}

/** Label and value text of every row of one panel (1 Time, 2 Modes, 3 Hub information). */
const rows = (n) => page.$$eval(`#hubdetail .hubgrid > .panel:nth-child(${n}) tr, #hubdetail .hubgrid > .panel:nth-child(${n}) .ctl`,
  (els) => els.map((e) => [e.firstElementChild.textContent, Array.from(e.children).slice(1).map((c) => c.textContent).join('').replace(/\s+/g, ' ').trim()]));

/**
 * Clicks a control, answering a dialog if one comes, and returns the dialog,
 * the toast and the writes the hub received. A success waits for the forced
 * reload to be drawn.
 */
async function use(selector, { answer = true, toast, error = false } = {}) {
  await env.stack.clearCommands();
  await page.evaluate(() => { document.querySelector('#toast').textContent = ''; });
  await h.markStatus(page);
  let asked = null;
  const onDialog = (d) => {
    asked = d.message();
    if (answer) d.accept();
    else d.dismiss();
  };
  page.once('dialog', onDialog);
  if (typeof selector === 'function') await selector();
  else await page.click(selector);
  page.off('dialog', onDialog);
  let shown = null;
  if (toast !== undefined) {
    if (toast) await h.toastText(page, toast, error);
    else await page.waitForFunction(() => document.querySelector('#toast.show').textContent !== '');
    shown = await page.textContent('#toast');
    if (!error && !/^Already/.test(shown)) await h.nextStatus(page);
  } else {
    await page.evaluate(() => 0);
  }
  return { asked, toast: shown, writes: await env.stack.writes() };
}

test('the three panels show the hub\'s clock, modes and identity', { skip: guard || false }, async () => {
  await openHub();
  await page.waitForSelector('#hubaddr #hubfind');
  const st = await page.evaluate(async () => (await import(location.origin + '/js/state.js')).state.status);

  const time = await rows(1);
  const hubTime = new Date(st.live.HUB_TIME * 1000);
  assert.deepEqual(time.map((r) => r[0]), ['Hub local time', 'This device', 'NTP client', 'Time zone offset', 'DST',
    'NTP', 'Set hub clock', 'Time zone (hours from UTC)', 'DST']);
  assert.ok(time[0][1].startsWith(hubTime.toISOString().slice(11, 19)), time[0][1]);
  assert.ok(time[0][1].includes(String(hubTime.getUTCFullYear())));
  assert.equal(await page.$eval('#hubdetail .hubgrid > .panel:nth-child(1) .chip', (c) => c.className + ' ' + c.textContent), 'chip good Running');
  assert.equal(time[3][1], '0 h');
  assert.equal(time[4][1], 'Auto (currently off)');
  assert.deepEqual(await page.$$eval('#hubdst option', (o) => o.map((x) => x.textContent)), ['UK', 'EU', 'NZ']);
  assert.equal(await page.inputValue('#hubtz'), '0');

  const modes = await rows(2);
  assert.deepEqual(modes.map((r) => r[0]), ['Away', 'Holiday', 'Set holiday', 'Schedule format', 'Temperature unit', 'Find the hub']);
  assert.equal(modes[0][1], 'OffTurn away on');
  assert.equal(modes[1][1], 'None');
  assert.deepEqual(await page.$$eval('#hubformat option', (o) => o.map((x) => x.textContent + (x.selected ? '*' : ''))),
    ['NONPROGRAMMABLE', '24HOURSFIXED', '5DAY/2DAY', '7DAY*']);
  assert.deepEqual(await page.$$eval('#hubunit option', (o) => o.map((x) => x.textContent + (x.selected ? '*' : ''))), ['°C*', '°F']);

  const info = Object.fromEntries(await rows(3));
  assert.match(info['Hub address'], new RegExp(`^127\\.0\\.0\\.1:${env.stack.hubPort} · found \\d{1,2}:\\d\\d:\\d\\d( [AP]M)? Find hub again$`));
  assert.equal(info.Firmware, '2134 (hub type 2)');
  assert.equal(info['System type'], 'HeatOnly · heating');
  assert.equal(info['Heating levels'], '4');
  assert.equal(info['Legacy local port'], 'true'); // real hubs answer on it only while it is on
  assert.equal(info['Extended history'], 'on');
  for (const k of ['Device list changed', 'Engineer data changed', 'Profiles changed']) {
    assert.match(info[k], /2\d{3}/, k);
  }
  assert.equal(info['System settings changed'], '—', 'a real hub was seen with 0 (never) here');
  assert.equal(info['Device list changed'], await page.evaluate((s) => new Date(s * 1000).toLocaleString(), st.live.TIMESTAMP_DEVICE_LISTS));
  assert.equal(info.Zones, 'Living Room (1)Kitchen (2)Hall (3)Main Bedroom (4)Bathroom (5)Study (6)Upstairs Timer (7)');
  const channels = await page.$$eval('#hubchan option', (o) => o.map((x) => x.textContent + (x.selected ? '*' : '')));
  assert.equal(channels.length, 16);
  assert.equal(channels[0], '11');
  assert.equal(channels[15], '26');
  assert.equal(channels[4], '15*');
  assert.deepEqual(JSON.parse(await page.textContent('#hubdetail details pre')), st.system);
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('a control from each panel, with the confirmations', { skip: guard || false }, async () => {
  await openHub();

  // Time
  let r = await use('#hubntpoff', { toast: 'ntp client stopped' });
  assert.deepEqual(r.writes, [{ NTP_OFF: 0 }]);
  assert.equal(await page.$eval('#hubdetail .hubgrid > .panel:nth-child(1) .chip', (c) => c.className + ' ' + c.textContent), 'chip warn Stopped');
  r = await use('#hubsync', { toast: 'Hub clock set' });
  assert.deepEqual(r.writes.map((w) => Object.keys(w)[0]), ['SET_DATE', 'SET_TIME']);
  await page.selectOption('#hubdst', 'EU');
  r = await use('#hubdston', { toast: null });
  assert.deepEqual(r.writes, [{ DST_ON: 'EU' }]);
  await page.fill('#hubtz', '1.5');
  r = await use('#hubtzsave', { toast: null });
  assert.deepEqual(r.writes, [{ TIME_ZONE: 1.5 }]);
  assert.equal(await page.inputValue('#hubtz'), '1.5', 'redrawn from the hub');

  // Modes
  r = await use('#hubaway', { toast: null });
  assert.deepEqual(r.writes, [{ AWAY_ON: 0 }]);
  assert.equal((await rows(2))[0][1], 'OnTurn away off');
  await page.fill('#holfrom', '2031-03-05T07:30');
  r = await use('#holset', { toast: 'Pick both dates', error: true });
  assert.deepEqual(r.writes, []);
  await page.fill('#holto', '2031-03-09T18:00');
  r = await use('#holset', { toast: 'Holiday set' });
  assert.equal(r.writes.length, 1);
  assert.equal(r.writes[0].HOLIDAY.length, 2);
  const holiday = (await rows(2))[1][1];
  assert.match(holiday, /^.*2031.* → .*2031.*Cancel holiday$/);
  r = await use('#hubholcancel', { toast: null });
  assert.deepEqual(r.writes, [{ CANCEL_HOLIDAY: 0 }]);
  assert.equal((await rows(2))[1][1], 'None');
  const choose = (select, label, button) => async () => {
    await page.selectOption(select, { label });
    await page.click(button);
  };
  r = await use(choose('#hubformat', '5DAY/2DAY', '#hubformatsave'), { answer: false });
  assert.equal(r.asked, 'Changing the schedule format rewrites every zone\'s programme. Continue?');
  assert.deepEqual(r.writes, []);
  r = await use(choose('#hubformat', '5DAY/2DAY', '#hubformatsave'), { toast: null });
  assert.deepEqual(r.writes, [{ SET_FORMAT: '5DAY/2DAY' }]);
  r = await use(choose('#hubunit', '°F', '#hubunitsave'), { toast: null });
  assert.deepEqual(r.writes, [{ SET_TEMP_FORMAT: 'F' }]);
  r = await use('#hubidentify', { toast: 'Hub LED flashing' });
  assert.deepEqual(r.writes, [{ IDENTIFY: 0 }]);

  // Hub information
  r = await use('#hubchansave', { toast: 'Already on channel 15' });
  assert.equal(r.asked, null, 'no question for the channel in use');
  assert.deepEqual(r.writes, []);
  await page.selectOption('#hubchan', '20');
  r = await use('#hubchansave', { answer: false });
  assert.equal(r.asked, 'Move the ZigBee network from channel 15 to 20?\n\nEvery thermostat will drop off and re-join, ' +
    'which can take several minutes. Occasionally a stat needs re-pairing afterwards.');
  assert.deepEqual(r.writes, []);
  r = await use('#hubchansave', { toast: 'Changing to channel 20, stats are re-joining…' });
  assert.deepEqual(r.writes, [{ SET_CHANNEL: 20 }]);
  await page.waitForSelector('#hubaddr #hubfind');
  r = await use('#hubfind', { toast: 'Searching the network for the hub…' });
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('the hub address cell follows the hub search state', { skip: guard || false }, async () => {
  let reply = null;
  await openHub({
    beforeGoto: (p) => p.route('**/api/hub', (route) => (reply === null ? route.abort() : route.fulfill({ json: reply }))),
  });
  const cell = () => page.$eval('#hubaddr', (c) => c.textContent);
  const redraw = async () => {
    await page.evaluate(async () => (await import(location.origin + '/js/tabs/hub.js')).renderHub());
    await page.waitForFunction(() => !document.querySelector('#hubaddr > .muted:only-child'));
  };
  await redraw();
  assert.equal(await cell(), 'configured in config.json');
  assert.ok(await page.$('#hubaddr .mono'));

  reply = {};
  await redraw();
  assert.equal(await cell(), 'Not found Find hub again');
  assert.equal(await page.$eval('#hubaddr .chip', (c) => c.className), 'chip warn');

  reply = { host: '', port: 4242, searching: true, lastError: 'no hub answered' };
  await redraw();
  assert.equal(await cell(), 'Searching the network… · no hub answered Find hub again');

  reply = { host: '192.168.1.20', port: 4242, searching: false, lastFound: '2030-01-02T03:04:05Z' };
  await redraw();
  const found = await page.evaluate(() => new Date('2030-01-02T03:04:05Z').toLocaleTimeString());
  assert.equal(await cell(), `192.168.1.20:4242 · found ${found} Find hub again`);
  // A finding beside a known host is current: a found hub clears it, so
  // this one has stopped answering (or switched its local API off).
  reply = Object.assign({}, reply, { lastError: 'no neoHub found on the local network' });
  await redraw();
  assert.equal(await cell(), `192.168.1.20:4242 · found ${found} · no neoHub found on the local network Find hub again`);

  reply = { host: '<b>x</b>', port: 1 };
  await redraw();
  assert.equal(await cell(), '<b>x</b>:1 Find hub again', 'escaped');
});

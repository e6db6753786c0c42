// Forms keep what is typed: the zone and hub tabs fill in the hub's figures
// on every status load without touching a field someone is in or has
// edited, and a successful send hands the field back to the hub's value.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.suite();
const { guard } = env;

/** Opens the zone tab on Kitchen, or the hub tab. */
async function openTab(tab) {
  const page = await h.openPage(env.stack);
  await page.click(`#tabs button[data-tab=${tab}]`);
  if (tab === 'zone') {
    await page.click('#zonestrip button[data-z="Kitchen"]');
    await page.waitForFunction(() => document.querySelector('#zonedetail h1')?.textContent === 'Kitchen');
  } else {
    await page.waitForSelector('#hubdetail #hubaddr #hubfind');
  }
  return page;
}

/** Sets a field as a person would: typing into an input, choosing in a select. */
async function enter(page, sel, value) {
  if (await page.$eval(sel, (e) => e.tagName) === 'SELECT') await page.selectOption(sel, value);
  else await page.fill(sel, value);
}

const values = (page, sels) => Promise.all(sels.map((s) => page.inputValue(s)));

// Every field of the two tabs, with a value unlike the hub's.
const FORMS = {
  zone: [
    ['#zset', '23.5'], ['#zhold', '24'], ['#zhours', '3'], ['#zmins', '15'], ['#zname', 'Pantry'], ['#zpin', '1234'],
    ['#zprofile', '2'], ['[data-eng="0"]', '8'], ['[data-eng="1"]', '3'], ['[data-eng="2"]', '7'], ['[data-eng="3"]', '4'],
    ['[data-eng="4"]', '35'], ['[data-eng="5"]', '30'],
  ],
  hub: [
    ['#hubclock', '2030-06-01T12:00'], ['#hubtz', '5.5'], ['#hubdst', 'NZ'], ['#holfrom', '2031-03-05T07:30'],
    ['#holto', '2031-03-09T18:00'], ['#hubformat', '24HOURSFIXED'], ['#hubunit', '°F'], ['#hubchan', '22'],
  ],
};

// A change another client makes meanwhile, and the figure that shows it.
const ELSEWHERE = {
  zone: [['setTemp', { zones: ['Kitchen'], temp: 25 }], '#ztarget', 'Target 25.0°'],
  hub: [['timezone', { tz: 2 }], '#hubtime', /Time zone offset2 h/],
};

test('typing survives status loads while the figures around it follow the hub', { skip: guard || false }, async () => {
  for (const tab of ['zone', 'hub']) {
    const page = await openTab(tab);
    const fields = FORMS[tab];
    const sels = fields.map((f) => f[0]);
    const before = await values(page, sels);
    fields.forEach(([sel, typed], i) => assert.notEqual(before[i], typed, `${sel} already shows ${typed}: nothing to keep`));
    for (const [sel, typed] of fields) await enter(page, sel, typed);
    // The last field keeps the focus, the others only their edits.
    const [[action, params], figure, want] = ELSEWHERE[tab];
    await env.stack.act(action, params);
    await h.refresh(page, true);
    await h.refresh(page, false);
    const text = await page.textContent(figure);
    if (want instanceof RegExp) assert.match(text, want);
    else assert.equal(text, want);
    assert.deepEqual(await values(page, sels), fields.map((f) => f[1]), tab);
    assert.deepEqual(h.unexpectedErrors(page), []);
    await page.close();
  }
});

test('a focused field is left alone, and follows the hub again once left', { skip: guard || false }, async () => {
  const cases = [
    ['zone', '#zset', '20.0', ['setTemp', { zones: ['Kitchen'], temp: 26 }], '26.0'],
    ['hub', '#hubtz', '0', ['timezone', { tz: 3 }], '3'],
  ];
  for (const [tab, sel, was, [action, params], now] of cases) {
    const page = await openTab(tab);
    await page.focus(sel);
    await env.stack.act(action, params);
    await h.refresh(page, true);
    assert.equal(await page.inputValue(sel), was, `${sel} while focused`);
    await page.evaluate(() => document.activeElement.blur());
    await h.refresh(page, true);
    assert.equal(await page.inputValue(sel), now, `${sel} once left`);
    await page.close();
  }
});

// Typed, sent with a control, then changed by another client: the field
// shows the hub's new value, so the send handed it back to the hub.
const SENDS = [
  ['zone', [['#zset', '22.5']], '#zsetbtn', ['setTemp', { zones: ['Kitchen'], temp: 19 }], [['#zset', '19.0']]],
  ['zone', [['#zhold', '23.5'], ['#zhours', '2'], ['#zmins', '30']], '#zholdbtn',
    ['hold', { zones: ['Kitchen'], temp: 25, hours: 1, minutes: 15 }], [['#zhold', '25'], ['#zhours', '1'], ['#zmins', '15']]],
  ['zone', [['[data-eng="0"]', '9']], '[data-engsave="0"]', ['setFrost', { zones: ['Kitchen'], temp: 7 }], [['[data-eng="0"]', '7']]],
  ['zone', [['#zprofile', '1']], '#zapply', ['clearProfile', { zones: ['Kitchen'] }], [['#zprofile', '0']]],
  ['zone', [['#zpin', '0417']], '#zlock', ['unlock', { zones: ['Kitchen'] }], [['#zpin', '']]],
  ['hub', [['#hubtz', '1.5']], '#hubtzsave', ['timezone', { tz: 2 }], [['#hubtz', '2']]],
  ['hub', [['#holfrom', '2031-03-05T07:30'], ['#holto', '2031-03-09T18:00']], '#holset', ['cancelHoliday', {}], [['#holfrom', ''], ['#holto', '']]],
  ['hub', [['#hubchan', '20']], '#hubchansave', ['setChannel', { channel: 21 }], [['#hubchan', '21']]],
  ['hub', [['#hubformat', '24HOURSFIXED']], '#hubformatsave', ['setFormat', { format: '7DAY' }], [['#hubformat', '7DAY']]],
  ['hub', [['#hubunit', '°F']], '#hubunitsave', ['setTempFormat', { unit: 'C' }], [['#hubunit', '°C']]],
];

test('after a successful send each field shows the hub\'s value again', { skip: guard || false }, async () => {
  const pages = {};
  for (const [tab, typed, control, [action, params], want] of SENDS) {
    pages[tab] = pages[tab] || await openTab(tab);
    const page = pages[tab];
    for (const [sel, value] of typed) await enter(page, sel, value);
    await h.markStatus(page);
    page.once('dialog', (d) => d.accept());
    await page.click(control);
    await h.nextStatus(page);
    const label = `${control} then ${action}`;
    await env.stack.act(action, params);
    await h.refresh(page, true);
    assert.deepEqual(await values(page, want.map((w) => w[0])), want.map((w) => w[1]), label);
    page.removeAllListeners('dialog');
  }

  // The hub's clock: set to a typed moment, the field shows where the hub's clock is.
  const page = pages.hub;
  await enter(page, '#hubclock', '2030-06-01T12:00');
  await h.markStatus(page);
  await page.click('#hubclockset');
  await h.nextStatus(page);
  assert.match(await page.inputValue('#hubclock'), /^2030-06-01T12:0\d$/);
  await env.stack.act('syncTimeFromPc', {});
  await h.refresh(page, true);
  assert.match(await page.inputValue('#hubclock'), new RegExp('^' + new Date().getFullYear() + '-'));
  // A failed send keeps what was typed.
  await env.stack.faults({ error: { TIME_ZONE: 'simulated hub error' } });
  await enter(page, '#hubtz', '4');
  await page.click('#hubtzsave');
  await h.toastText(page, 'Failed: simulated hub error — the hub may still apply it', true);
  await h.refresh(page, true);
  assert.equal(await page.inputValue('#hubtz'), '4');
  for (const p of Object.values(pages)) assert.deepEqual(h.unexpectedErrors(p, [/status of 500/]), []);
});

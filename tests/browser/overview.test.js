// The overview: zone cards and their quick buttons, the bulk buttons with
// their confirmations, and the zone picker strips.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.suite();
const { guard } = env;
let page;

const ALL = ['Living Room', 'Kitchen', 'Hall', 'Main Bedroom', 'Bathroom', 'Study'];

const card = (zone) => `#zonegrid .card[data-zone="${zone}"]`;

/** Presses a quick button and returns what the hub received for it. */
async function quick(zone, q, toast) {
  await env.stack.clearCommands();
  await page.hover(card(zone));
  await page.click(`${card(zone)} [data-q=${q}]`);
  await h.toastText(page, toast);
  return env.stack.writes();
}

test('cards show every zone in device-id order', { skip: guard || false }, async () => {
  await env.stack.faults({ offline: ['Hall'] });
  await env.stack.act('hold', { zones: ['Hall'], temp: 23, hours: 2 });
  await env.stack.act('standby', { zones: ['Study'], on: true });
  page = await h.openPage(env.stack);
  const cards = await page.$$eval('#zonegrid .card', (els) => els.map((c) => ({
    zone: c.dataset.zone,
    focusable: c.tabIndex === 0,
    top: c.querySelector('.card-top').innerText.replace(/\s+/g, ' '),
    temp: c.querySelector('.temp').textContent,
    set: c.querySelector('.set').textContent,
    chips: Array.from(c.querySelectorAll('.chip')).map((x) => x.textContent + (x.className === 'chip' ? '' : '/' + x.className.slice(5))),
    offline: c.classList.contains('offline'),
  })));
  assert.deepEqual(cards.map((c) => c.zone), ALL);
  assert.ok(cards.every((c) => c.focusable));
  const live = (await env.stack.status()).live.devices;
  cards.forEach((c, i) => {
    assert.equal(c.top, `${ALL[i]} #${i + 1}`);
    assert.equal(c.temp, live[i].ACTUAL_TEMP + '°');
  });
  assert.deepEqual(cards[0].chips, ['Heating/heat']);
  assert.deepEqual(cards[1].chips, ['Idle']);
  assert.deepEqual(cards[2].chips, ['Offline/bad', 'Hold/warn'], 'offline shows only Offline (and Hold)');
  assert.ok(cards[2].offline);
  assert.match(cards[2].set, /^Set [\d.]+° · hold$/);
  assert.deepEqual(cards[5].chips, ['Standby']);
  const offlineTemp = await page.$eval(card('Hall') + ' .temp', (e) => getComputedStyle(e).color);
  assert.equal(offlineTemp, 'rgb(163, 147, 127)', 'faint text on an offline card');
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('quick buttons appear on hover or focus and send their actions', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack);
  const opacity = (zone) => page.$eval(`${card(zone)} .quick`, (e) => getComputedStyle(e).opacity);
  assert.equal(await opacity('Kitchen'), '0');
  await page.focus(card('Kitchen'));
  await page.waitForFunction((s) => getComputedStyle(document.querySelector(s)).opacity === '1', `${card('Kitchen')} .quick`);
  const titles = await page.$$eval(`${card('Kitchen')} .quick button`, (bs) => bs.map((b) => [b.textContent, b.title]));
  assert.deepEqual(titles.map((t) => t[1]), ['Target down 0.5°', 'Target up 0.5°', 'Put in standby']);

  assert.deepEqual(await quick('Living Room', 'up', 'Living Room: set to 21.5°'), [{ SET_TEMP: [21.5, ['Living Room']] }]);
  await page.waitForSelector(`${card('Living Room')} .set >> text=Set 21.5°`);
  assert.deepEqual(await quick('Living Room', 'down', 'Living Room: set to 21.0°'), [{ SET_TEMP: [21, ['Living Room']] }]);
  assert.deepEqual(await quick('Kitchen', 'standby', 'Kitchen: standby on'), [{ FROST_ON: ['Kitchen'] }]);
  await page.waitForSelector(`${card('Kitchen')} [data-q=standby][title="Take out of standby"]`);
  assert.deepEqual(await quick('Kitchen', 'standby', 'Kitchen: standby off'), [{ FROST_OFF: ['Kitchen'] }]);
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('quick buttons stop at 5 and 35', { skip: guard || false }, async () => {
  await env.stack.act('setTemp', { zones: ['Hall'], temp: 35 });
  await env.stack.act('setTemp', { zones: ['Study'], temp: 5 });
  page = await h.openPage(env.stack);
  assert.deepEqual(await quick('Hall', 'up', 'Hall: set to 35.0°'), [{ SET_TEMP: [35, ['Hall']] }]);
  assert.deepEqual(await quick('Study', 'down', 'Study: set to 5.0°'), [{ SET_TEMP: [5, ['Study']] }]);
});

test('quick buttons are always visible without hover', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack, { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  const hoverNone = await page.evaluate(() => matchMedia('(hover: none)').matches);
  assert.ok(hoverNone, 'a touch phone has no hover');
  assert.equal(await page.$eval(`${card('Kitchen')} .quick`, (e) => getComputedStyle(e).opacity), '1');
});

test('a card opens its zone', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack);
  await page.click(card('Bathroom') + ' .temp');
  await page.waitForSelector('#tab-zone.active');
  assert.equal(await page.textContent('#zonedetail h1'), 'Bathroom');
  assert.equal(await page.textContent('#zonestrip button.active'), 'Bathroom');
  await page.click('#backzones');
  assert.equal(await page.evaluate(() => document.body.dataset.tab), 'overview');
});

test('bulk buttons ask first and act on every zone', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack);
  const cases = [
    ['standbyOff', 'Take ALL zones out of standby so they follow their schedules?', [{ FROST_OFF: ALL }], 'All zones out of standby'],
    ['standbyOn', 'Put ALL zones into standby (frost protection only)?', [{ FROST_ON: ALL }], 'All zones in standby'],
  ];
  for (const [bulk, question, sent, toast] of cases) {
    await env.stack.clearCommands();
    let asked = null;
    page.once('dialog', (d) => { asked = d.message(); d.dismiss(); });
    await page.click(`[data-bulk=${bulk}]`);
    assert.equal(asked, question);
    await page.waitForTimeout(200);
    assert.deepEqual(await env.stack.writes(), [], bulk + ' dismissed: nothing sent');

    page.once('dialog', (d) => d.accept());
    await page.click(`[data-bulk=${bulk}]`);
    await h.toastText(page, toast);
    assert.deepEqual(await env.stack.writes(), sent, bulk);
  }

  assert.ok(await page.isHidden('[data-bulk=cancelHold]'));
  await env.stack.act('hold', { zones: ['Kitchen'], temp: 24, hours: 1 });
  await h.refresh(page, true);
  assert.ok(await page.isVisible('[data-bulk=cancelHold]'));
  await env.stack.clearCommands();
  let asked = null;
  page.once('dialog', (d) => { asked = d.message(); d.accept(); });
  await page.click('[data-bulk=cancelHold]');
  await h.toastText(page, 'Holds cancelled');
  assert.equal(asked, 'Cancel holds on all zones?');
  assert.deepEqual(await env.stack.writes(), ALL.map((z) => ({ HOLD: [{ hours: 0, id: z, minutes: 0, temp: 20 }, [z]] })));
  await page.waitForSelector('[data-bulk=cancelHold]', { state: 'hidden' });
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('a change the hub refuses shows "Failed: " for 6 s, says the hub may still apply it, and keeps the page', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack);
  await env.stack.faults({ error: { SET_TEMP: 'Invalid argument' } });
  const before = await page.innerHTML('#zonegrid');
  await page.hover(card('Kitchen'));
  await page.click(`${card('Kitchen')} [data-q=up]`);
  await h.toastText(page, 'Failed: Invalid argument — the hub may still apply it', true);
  assert.equal(await page.innerHTML('#zonegrid'), before);
  assert.deepEqual(h.unexpectedErrors(page, [/status of 500/]), []);
});

test('zone strips keep their scroll position until the names change', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack, { viewport: { width: 390, height: 844 } });
  await page.click('#tabs button[data-tab=zone]');
  // The strip was drawn while its tab was hidden; its arrows follow once the shown row is measured.
  await h.nextFrame(page);
  const strip = await page.evaluate(() => {
    const el = document.querySelector('#zonestrip');
    const row = el.querySelector('.strip-row');
    return {
      cls: el.className,
      role: row.getAttribute('role'),
      tabs: Array.from(row.children).map((b) => [b.getAttribute('role'), b.dataset.z]),
      labels: Array.from(el.querySelectorAll('.strip-arrow')).map((a) => a.getAttribute('aria-label')),
      scrollable: row.scrollWidth > row.clientWidth,
    };
  });
  assert.equal(strip.role, 'tablist');
  assert.deepEqual(strip.tabs, ALL.map((z) => ['tab', z]));
  assert.deepEqual(strip.labels, ['Scroll left', 'Scroll right']);
  assert.ok(strip.scrollable, 'six names do not fit a phone');
  assert.equal(strip.cls, 'strip can-right');
  assert.ok(await page.isVisible('#zonestrip .strip-arrow.right'));
  assert.ok(await page.isHidden('#zonestrip .strip-arrow.left'));

  // Setting the position while the arrow's smooth scroll still runs would race it.
  await page.$eval('#zonestrip .strip-row', (r) => {
    window.stripScrolled = new Promise((done) => r.addEventListener('scrollend', done, { once: true }));
  });
  await page.click('#zonestrip .strip-arrow.right');
  await page.evaluate(() => window.stripScrolled);
  assert.ok(await page.$eval('#zonestrip', (el) => el.classList.contains('can-left')));
  await page.$eval('#zonestrip .strip-row', (r) => { r.scrollLeft = 60; window.keptRow = r; });
  await page.waitForTimeout(100);
  await h.refresh(page);
  await h.refresh(page, true);
  const kept = await page.$eval('#zonestrip .strip-row', (r) => ({ same: r === window.keptRow, left: r.scrollLeft }));
  assert.deepEqual(kept, { same: true, left: 60 });

  await env.stack.act('renameZone', { from: 'Study', to: 'Den' });
  await h.refresh(page, true);
  const rebuilt = await page.$eval('#zonestrip .strip-row', (r) => ({ same: r === window.keptRow, last: r.lastElementChild.dataset.z }));
  assert.deepEqual(rebuilt, { same: false, last: 'Den' });
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('picking a zone scrolls it into view and syncs both strips', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack, { viewport: { width: 390, height: 844 } });
  await page.click('#tabs button[data-tab=zone]');
  await page.$eval('#zonestrip .strip-row', (r) => { r.scrollLeft = r.scrollWidth; });
  await page.click('#zonestrip button[data-z="Study"]');
  assert.equal(await page.textContent('#zonedetail h1'), 'Study');
  const sync = await page.evaluate(() => ['#zonestrip', '#schedstrip'].map((s) => {
    const b = document.querySelector(s + ' button.active');
    return b && [b.dataset.z, b.getAttribute('aria-selected')];
  }));
  assert.deepEqual(sync, [['Study', 'true'], ['Study', 'true']]);
  // Picking the first zone again scrolls the row back so it stands clear of the edge.
  await page.click('#zonestrip .strip-arrow.left').catch(() => {});
  await page.evaluate(async () => {
    (await import(location.origin + '/js/state.js')).state.selectedZone = 'Living Room';
    (await import(location.origin + '/js/zone-strips.js')).syncZoneStrips();
  });
  assert.equal(await page.$eval('#zonestrip .strip-row', (r) => r.scrollLeft), 0);
  const style = await page.$eval('#zonestrip button.active', (b) => {
    const cs = getComputedStyle(b);
    return [cs.color, cs.fontWeight, cs.borderBottomWidth, cs.borderBottomColor];
  });
  assert.deepEqual(style, ['rgb(243, 181, 98)', '600', '2px', 'rgb(243, 181, 98)']);
});

test('a selected zone that disappears falls back to the first zone', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack);
  await page.click(card('Hall'));
  assert.equal(await page.textContent('#zonedetail h1'), 'Hall');
  await env.stack.act('renameZone', { from: 'Hall', to: 'Landing' });
  await h.refresh(page, true);
  assert.equal(await page.evaluate(async () => (await import(location.origin + '/js/state.js')).state.selectedZone), 'Living Room');
  assert.equal(await page.textContent('#zonedetail h1'), 'Living Room');
});

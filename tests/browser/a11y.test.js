// Accessibility on every tab at both screen sizes (axe, with the touch
// target and table header rules on), names for every control, keyboard
// scrolling of the wide boxes, and a second load that revalidates instead of
// downloading again.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { AxeBuilder } = require('@axe-core/playwright');
const h = require('./harness');
const { historyFixture } = require('./history-fixture');

const env = h.suite({
  stack: { files: { 'history.jsonl': () => historyFixture(Date.now()).text } },
  reset: false,
});
const { guard } = env;

const TABS = [
  ['overview', '#tab-overview .card'],
  ['zone', '#zonedetail .eng'],
  ['schedule', '#scheddetail #sched-table'],
  ['profiles', '#profiles .panel'],
  ['hub', '#hubaddr #hubfind'],
  ['history', '#timeline .tl-canvas'],
  ['phone', '#tab-phone.active'],
  ['host', '#host-gauges .gauge'],
  ['advanced', '#tab-advanced.active'],
];
const SIZES = [
  ['desktop', { viewport: { width: 1440, height: 900 } }],
  ['phone', { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true }],
];
const EXTRA_RULES = { 'target-size': { enabled: true }, 'td-has-header': { enabled: true } };

function serious(results) {
  return results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => v.id + ' (' + v.impact + '): ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
}

for (const [label, opts] of SIZES) {
  test(`axe finds nothing serious on any tab (${label})`, { skip: guard || false }, async () => {
    const page = await h.openPage(env.stack, opts);
    for (const [tab, ready] of TABS) {
      await page.click(`#tabs button[data-tab=${tab}]`);
      await page.waitForSelector(ready);
      await page.waitForTimeout(350); // past the tab change's motion
      const results = await new AxeBuilder({ page }).options({ rules: EXTRA_RULES }).analyze();
      assert.deepEqual(serious(results), [], `${tab} at ${label}`);
    }
    const phonePage = await h.openPage(env.stack, { ...opts, waitForStatus: false });
    await phonePage.goto(env.stack.base + '/phone');
    const results = await new AxeBuilder({ page: phonePage }).options({ rules: EXTRA_RULES }).analyze();
    assert.deepEqual(serious(results), [], `/phone at ${label}`);
    assert.deepEqual(results.violations.filter((v) => v.id === 'landmark-one-main'), []);
  });
}

test('every control on the zones and hub tabs has a name', { skip: guard || false }, async () => {
  const page = await h.openPage(env.stack);
  for (const [tab, ready] of [['zone', '#zonedetail .eng'], ['hub', '#hubaddr #hubfind']]) {
    await page.click(`#tabs button[data-tab=${tab}]`);
    await page.waitForSelector(ready);
    const results = await new AxeBuilder({ page }).include(`#tab-${tab}`)
      .withRules(['label', 'select-name', 'button-name', 'input-button-name', 'td-has-header'])
      .analyze();
    assert.deepEqual(results.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', ')), [], tab);
    const named = await page.$$eval(`#tab-${tab} input, #tab-${tab} select`, (els) => els.length);
    const checked = results.passes.filter((p) => p.id === 'label' || p.id === 'select-name')
      .reduce((n, p) => n + p.nodes.length, 0);
    assert.equal(checked, named, `${tab}: axe looked at every input and select`);
  }
});

test('the timeline and the profiles table scroll with the keyboard', { skip: guard || false }, async () => {
  const page = await h.openPage(env.stack, SIZES[1][1]);
  const cases = [
    ['history', '#timeline .tl-scroll', 'Home', 'ArrowRight'],
    ['profiles', '#profiles .tablewrap', 'Home', 'ArrowRight'],
  ];
  for (const [tab, box, reset, key] of cases) {
    await page.click(`#tabs button[data-tab=${tab}]`);
    await page.waitForSelector(box);
    const el = page.locator(box).first();
    assert.ok(await el.evaluate((e) => e.scrollWidth > e.clientWidth), `${box} is wider than its box`);
    await el.evaluate((e) => { e.scrollLeft = 0; });
    // Reached with Tab, as a keyboard user would.
    await page.focus('#tabs button[data-tab=' + tab + ']');
    let focused = false;
    for (let i = 0; i < 60 && !focused; i++) {
      await page.keyboard.press('Tab');
      focused = await el.evaluate((e) => document.activeElement === e);
    }
    assert.ok(focused, `${box} takes focus from the keyboard`);
    await page.keyboard.press(reset);
    for (let i = 0; i < 5; i++) await page.keyboard.press(key);
    await page.waitForFunction((b) => document.querySelector(b).scrollLeft > 0, box);
    assert.ok(await el.getAttribute('aria-label'), `${box} is named`);
  }
});

test('a second load revalidates the page files with 304s', { skip: guard || false }, async () => {
  const page = await h.openPage(env.stack);
  await page.evaluate(() => document.fonts.ready);
  // Everything the first visit fetches, photos warmed when idle included.
  await page.waitForFunction(() => new Set(performance.getEntriesByType('resource')
    .filter((r) => r.name.includes('/img/')).map((r) => r.name)).size === 6);
  // The tabs' code is warmed when idle too: let it arrive before leaving.
  await page.waitForLoadState('networkidle');
  // What went over the wire: the page-level events show a 304 as the cached
  // 200 it revalidated.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  const urls = new Map();
  const wire = [];
  const origin = new URL(env.stack.base).origin;
  cdp.on('Network.requestWillBeSent', ({ requestId, request }) => urls.set(requestId, request.url));
  cdp.on('Network.responseReceivedExtraInfo', ({ requestId, statusCode }) => wire.push({ requestId, statusCode }));
  await page.goto(env.stack.base + '/');
  await h.waitForCards(page);
  await page.waitForTimeout(300);
  const seen = wire.map(({ requestId, statusCode }) => ({ url: new URL(urls.get(requestId) || origin + '/?'), statusCode }))
    .filter(({ url }) => url.origin === origin && !url.pathname.startsWith('/api/'))
    .map(({ url, statusCode }) => ({ path: url.pathname, statusCode }));
  assert.deepEqual(seen.filter((r) => r.statusCode !== 304), [], 'downloaded again');
  const revalidated = seen.map((r) => r.path);
  for (const p of ['/', '/app.css', '/tokens.css', '/js/main.js', '/icons/icon.svg']) {
    assert.ok(revalidated.includes(p), `${p} revalidated: ${JSON.stringify(seen)}`);
  }
});

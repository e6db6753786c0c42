// The page shell: status line, dot, greeting and sub-line against the hub's
// real states, errors, the deep link, the clock and the refresh timer.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.suite();
const { guard } = env;
let page;

const ALL = ['Living Room', 'Kitchen', 'Hall', 'Main Bedroom', 'Bathroom', 'Study'];

/** Everything idle: targets at the minimum, so no stat calls for heat. */
async function allIdle() {
  await env.stack.act('setTemp', { zones: ALL, temp: 5 });
  await env.stack.tick(60);
}

async function header(p) {
  return p.evaluate(() => ({
    line: document.querySelector('#statusline').textContent,
    dot: document.querySelector('#statusdot').className,
    sub: document.querySelector('#herosub').textContent,
    cancelHolds: !document.querySelector('#cancelholds').hidden,
  }));
}

test('status line, dot and sub-line follow the hub', { skip: guard || false }, async (t) => {
  const cases = [
    {
      name: 'some zones heating',
      setup: async () => {},
      line: '4 zones\nheating', dot: 'dot',
      sub: 'Warming up: Living Room, Hall, Main Bedroom and more',
    },
    {
      name: 'one zone heating',
      setup: async () => {
        await allIdle();
        await env.stack.act('setTemp', { zones: ['Hall'], temp: 30 });
        await env.stack.tick(60);
      },
      line: '1 zone\nheating', dot: 'dot', sub: 'Warming up: Hall',
    },
    {
      name: 'one zone offline, with away',
      setup: async () => {
        await env.stack.faults({ offline: ['Kitchen'] });
        await env.stack.act('away', { on: true });
      },
      line: '1 zone offline · away', dot: 'dot bad', sub: '1 zone is offline',
    },
    {
      name: 'three zones offline',
      setup: () => env.stack.faults({ offline: ['Kitchen', 'Hall', 'Study'] }),
      line: '3 zones offline', dot: 'dot bad', sub: '3 zones are offline',
    },
    {
      name: 'all in standby',
      setup: async () => {
        await env.stack.act('standby', { zones: ALL, on: true });
        await env.stack.tick(60);
      },
      line: '6 zones\nin standby', dot: 'dot', sub: 'Your home is cosy and in standby',
    },
    {
      name: 'some in standby, the rest idle',
      setup: async () => {
        await allIdle();
        await env.stack.act('standby', { zones: ['Hall', 'Study'], on: true });
      },
      line: '2 in standby\n4 idle', dot: 'dot', sub: 'Your home is cosy, nothing is calling for heat',
    },
    {
      name: 'all idle',
      setup: allIdle,
      line: '6 zones\nall idle', dot: 'dot', sub: 'Your home is cosy, nothing is calling for heat',
    },
    {
      name: 'away',
      setup: async () => {
        await allIdle();
        await env.stack.act('away', { on: true });
      },
      line: '6 zones\nall idle · away', dot: 'dot', sub: 'Away mode is on',
    },
    {
      name: 'away and holiday',
      setup: async () => {
        await allIdle();
        await env.stack.act('away', { on: true });
        const iso = (ms) => new Date(ms - new Date().getTimezoneOffset() * 60000).toISOString().slice(0, 16);
        await env.stack.act('holiday', { start: iso(Date.now() - 3600000), end: iso(Date.now() + 86400000) });
        await env.stack.tick(60);
      },
      line: '6 zones\nall idle · away · holiday', dot: 'dot', sub: 'Holiday mode is on',
    },
    {
      name: 'time sync stopped',
      setup: () => env.stack.faults({ ntpStopped: true }),
      line: '4 zones\nheating', dot: 'dot warn', sub: 'Warming up: Living Room, Hall, Main Bedroom and more',
    },
    {
      name: 'offline wins over the stopped clock',
      setup: () => env.stack.faults({ ntpStopped: true, offline: ['Study'] }),
      line: '1 zone offline', dot: 'dot bad', sub: '1 zone is offline',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await env.stack.reset();
      await c.setup();
      page = await h.openPage(env.stack);
      const got = await header(page);
      assert.deepEqual({ line: got.line, dot: got.dot, sub: got.sub }, { line: c.line, dot: c.dot, sub: c.sub });
      assert.deepEqual(h.unexpectedErrors(page), []);
      await page.context().close();
      page = null;
    });
  }
});

test('"Cancel all holds" shows exactly while a zone holds', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack);
  assert.equal((await header(page)).cancelHolds, false);
  await env.stack.act('hold', { zones: ['Study'], temp: 23, hours: 1 });
  await h.refresh(page, true);
  assert.equal((await header(page)).cancelHolds, true);
});

test('an unreachable hub keeps the last snapshot on screen', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack);
  await env.stack.faults({ down: true });
  await h.refresh(page, true);
  const got = await header(page);
  assert.equal(got.line, 'Hub unreachable');
  assert.equal(got.dot, 'dot bad');
  assert.match(await page.textContent('#toast'), /^Hub unreachable: .+/);
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast show err');
  assert.equal(await page.locator('#zonegrid .card').count(), 6, 'cards stay');
  await env.stack.faults({ down: false });
  await h.refresh(page, true);
  assert.equal((await header(page)).line, '4 zones\nheating');
  assert.deepEqual(h.unexpectedErrors(page, [/status of 500/]), []);
});

test('server replies that are not usable become readable errors', { skip: guard || false }, async (t) => {
  for (const [name, reply, message] of [
    ['not JSON, status 200', { status: 200, body: 'nope', contentType: 'text/plain' }, 'Hub unreachable: bad JSON from server'],
    ['error status without an error member', { status: 502, body: '{}', contentType: 'application/json' }, 'Hub unreachable: HTTP 502'],
    ['an error member', { status: 500, body: '{"error":"no hub found yet"}', contentType: 'application/json' }, 'Hub unreachable: no hub found yet'],
    ['JSON null', { status: 200, body: 'null', contentType: 'application/json' }, 'Hub unreachable: bad JSON from server'],
  ]) {
    await t.test(name, async () => {
      page = await h.openPage(env.stack, {
        waitForStatus: false,
        beforeGoto: (p) => p.route('**/api/status*', (route) => route.fulfill(reply)),
      });
      await h.toastText(page, message, true);
      assert.equal(await page.textContent('#statusline'), 'Hub unreachable');
      await page.context().close();
      page = null;
    });
  }
});

test('a hub with its local API off: the search\'s finding and its fix reach the empty overview and the hub tab', { skip: guard || false }, async () => {
  const text = 'the hub at 127.0.0.1 has its local API turned off: in the hub\'s phone app, turn on Settings → API → Legacy API';
  const refuse = (p) => Promise.all([
    p.route('**/api/status*', (route) => route.fulfill({
      status: 500, contentType: 'application/json', body: '{"error":"dial tcp 127.0.0.1:4242: connect: connection refused"}',
    })),
    p.route('**/api/hub', (route) => route.fulfill({
      status: 200, contentType: 'application/json',
      body: JSON.stringify({ host: '127.0.0.1', port: 4242, firmware: '', searching: false, lastError: text }),
    })),
  ]);
  // Off from the start: the empty overview says what to do.
  page = await h.openPage(env.stack, { waitForStatus: false, beforeGoto: refuse });
  await h.toastText(page, 'Hub unreachable: ' + text, true);
  assert.equal(await page.textContent('#zonegrid'), text);
  await page.context().close();

  // Switched off later (hubs do so by themselves): the hub tab says it beside the address.
  page = await h.openPage(env.stack);
  await refuse(page);
  await h.refresh(page, true);
  await h.toastText(page, 'Hub unreachable: ' + text, true);
  assert.equal(await page.locator('#zonegrid .card').count(), 6, 'the last snapshot stays');
  await page.click('#tabs button[data-tab=hub]');
  await page.waitForFunction((t) => document.querySelector('#hubaddr').textContent.includes(t), text);
  assert.deepEqual(h.unexpectedErrors(page, [/status of 500/]), []);
});

test('no zones at all', { skip: guard || false }, async () => {
  const empty = await new h.Stack({ zones: 0 }).start();
  try {
    page = await h.openPage(empty);
    const got = await header(page);
    assert.equal(got.line, '0 zones\nin standby');
    assert.equal(got.sub, 'Your home is cosy and in standby');
    assert.equal(await page.locator('#zonegrid > *').count(), 0);
    assert.deepEqual(h.unexpectedErrors(page), []);
  } finally {
    await empty.stop();
  }
});

test('greeting and clock follow the browser\'s local time', { skip: guard || false }, async (t) => {
  for (const [hour, greeting] of [[6, 'Good morning'], [11, 'Good morning'], [12, 'Good afternoon'], [17, 'Good afternoon'], [18, 'Good evening'], [23, 'Good evening']]) {
    await t.test(String(hour), async () => {
      const at = new Date(2026, 9, 7, hour, 5, 0);
      page = await h.openPage(env.stack, { beforeGoto: (p) => p.clock.setFixedTime(at) });
      assert.equal(await page.textContent('#greeting'), greeting);
      assert.equal(await page.textContent('#clocktime'), String(hour).padStart(2, '0') + ':05');
      assert.equal(await page.textContent('#clockdate'),
        await page.evaluate((ms) => new Date(ms).toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' }), at.getTime()));
      await page.context().close();
      page = null;
    });
  }
});

test('deep link opens its tab after the first load; unknown fragments are ignored', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack, { hash: '#phone' });
  await page.waitForSelector('#tab-phone.active');
  assert.equal(await page.evaluate(() => document.body.dataset.tab), 'phone');
  assert.equal(await page.getAttribute('#tabs button[data-tab=phone]', 'class'), 'active');
  await page.context().close();

  page = await h.openPage(env.stack, { hash: '#nothing' });
  await page.waitForTimeout(500);
  assert.equal(await page.evaluate(() => document.body.dataset.tab), 'overview');
  assert.ok(await page.isVisible('#tab-overview'));
});

/** The painting a photo URL shows, whatever its form (WebP, crop, JPEG). */
const painting = (url) => url.replace(/^.*\/img\/(?:webp\/|narrow\/)?/, '').replace(/\.(jpg|webp)$/, '');

test('tabs switch sections and backdrops', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack);
  const photos = {};
  for (const key of ['overview', 'zone', 'schedule', 'profiles', 'hub', 'history', 'host', 'phone', 'advanced']) {
    await page.click(`#tabs button[data-tab=${key}]`);
    // The photo eases over 0.4 s: read it once the change has settled.
    await page.waitForFunction(() => document.getAnimations().length === 0);
    const state = await page.evaluate(() => ({
      tab: document.body.dataset.tab,
      shown: Array.from(document.querySelectorAll('main > section')).filter((s) => getComputedStyle(s).display !== 'none').map((s) => s.id),
      photo: getComputedStyle(document.querySelector('.backdrop')).backgroundImage,
    }));
    assert.equal(state.tab, key);
    assert.deepEqual(state.shown, ['tab-' + key]);
    // WebP first, the JPEG as the fallback, both of one painting.
    const urls = [...state.photo.matchAll(/url\("?([^")]+)"?\)/g)].map((m) => decodeURIComponent(m[1]));
    assert.deepEqual(urls.map(painting), [painting(urls[0]), painting(urls[0])], state.photo);
    assert.match(urls[0], /\/img\/webp\/[^/]+\.webp$/);
    assert.match(urls[1], /\/img\/[^/]+\.jpg$/);
    photos[key] = painting(urls[0]);
  }
  assert.deepEqual(photos, {
    overview: 'Autumn Fireside Retreat with Sleeping Dog-3',
    zone: 'Autumn Glow by the Fireside',
    schedule: 'Cosy Autumn Candlelit Living Room',
    profiles: 'Cosy Autumn Living Room Retreat-1',
    hub: 'Cosy Rustic Autumn Kitchen Glow',
    history: 'Autumn Fireside Retreat with Sleeping Dog-3',
    host: 'Cosy Autumn Living Room Retreat-1',
    phone: 'Cosy Autumn Candlelit Living Room',
    advanced: 'Autumn Hygge by the Fireside-2',
  });
  // Every form of each painting is served; the JPEG stays within its
  // budget and the WebP forms are lighter still.
  for (const name of new Set(Object.values(photos))) {
    const size = async (url) => {
      const res = await fetch(env.stack.base + url);
      assert.equal(res.status, 200, url);
      return (await res.arrayBuffer()).byteLength;
    };
    const jpeg = await size('/img/' + encodeURIComponent(name) + '.jpg');
    const webp = await size('/img/webp/' + encodeURIComponent(name) + '.webp');
    const narrow = await size('/img/narrow/' + encodeURIComponent(name) + '.webp');
    assert.ok(jpeg > 20000 && jpeg < 600 * 1024, `${name}: ${jpeg} bytes`);
    assert.ok(narrow < webp && webp < jpeg / 2, `${name}: ${jpeg}, ${webp}, ${narrow} bytes`);
  }
  assert.deepEqual(h.unexpectedErrors(page), []);
});

/** Stops the page's clock so timers run only when the test moves time on. */
async function freeze(p) {
  // On a loaded machine the page's clock can pass the chosen moment before
  // the pause arrives: pick a new one and try again.
  for (let tries = 0; ; tries++) {
    const now = await p.evaluate(() => Date.now());
    try {
      await p.clock.pauseAt(now + 100);
      return;
    } catch (e) {
      if (tries >= 4 || !String(e).includes('to the past')) throw e;
    }
  }
}

const photoURLs = (p) => p.evaluate(() => [...new Set(performance.getEntriesByType('resource')
  .filter((r) => r.name.includes('/img/')).map((r) => decodeURIComponent(r.name)))]);
const photosSeen = async (p) => [...new Set((await photoURLs(p)).map(painting))];
const OVERVIEW_PHOTO = 'Autumn Fireside Retreat with Sleeping Dog-3';
const ZONE_PHOTO = 'Autumn Glow by the Fireside';
const saveData = (p) => p.addInitScript(() => {
  Object.defineProperty(navigator, 'connection', { get: () => ({ saveData: true, effectiveType: '4g' }) });
});

test('photos of unopened tabs are warmed only on a wide screen without Save-Data', { skip: guard || false }, async () => {
  const cases = [
    { label: 'desktop', opts: {}, warmed: true, form: '/img/webp/' },
    { label: 'phone', opts: { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true }, warmed: false, form: '/img/narrow/' },
    { label: 'desktop with Save-Data', opts: { beforeGoto: saveData }, warmed: false, form: '/img/webp/' },
  ];
  for (const c of cases) {
    page = await h.openPage(env.stack, c.opts);
    await h.waitForCards(page);
    await page.waitForFunction(() => document.readyState === 'complete');
    if (c.warmed) {
      await page.waitForFunction(() => new Set(performance.getEntriesByType('resource')
        .filter((r) => r.name.includes('/img/')).map((r) => r.name)).size === 6);
      continue;
    }
    // Longer than the idle fallback's delay and its timeout.
    await page.waitForTimeout(4500);
    assert.deepEqual(await photosSeen(page), [OVERVIEW_PHOTO], c.label + ': only the shown tab\'s photo');
    await page.click('#tabs button[data-tab="zone"]');
    await page.waitForFunction((name) => performance.getEntriesByType('resource')
      .some((r) => decodeURIComponent(r.name).includes('/' + name + '.')), ZONE_PHOTO);
    assert.deepEqual((await photosSeen(page)).sort(), [OVERVIEW_PHOTO, ZONE_PHOTO].sort(), c.label + ': a tab\'s photo comes when it opens');
    for (const url of await photoURLs(page)) assert.ok(url.includes(c.form), `${c.label}: ${url}`);
    await page.close();
  }
});

test('the first paint shows the tab without a fade; a change of tab moves unless motion is reduced', { skip: guard || false }, async () => {
  const anim = (p) => p.evaluate(() => getComputedStyle(document.querySelector('main > section.tab.active')).animationName);
  page = await h.openPage(env.stack);
  await h.waitForCards(page);
  assert.equal(await anim(page), 'none', 'first tab shown at once');
  await page.click('#tabs button[data-tab="zone"]');
  assert.equal(await anim(page), 'rise');
  await page.close();
  page = await h.openPage(env.stack, { beforeGoto: (p) => p.emulateMedia({ reducedMotion: 'reduce' }) });
  await h.waitForCards(page);
  await page.click('#tabs button[data-tab="zone"]');
  assert.equal(await anim(page), 'none', 'reduced motion');
});

test('the first load and the refresh button read everything; the periodic refresh is unforced, every 15 s, and skipped while hidden', { skip: guard || false }, async () => {
  const seen = [];
  page = await h.openPage(env.stack, {
    beforeGoto: async (p) => {
      await p.clock.install();
      p.on('request', (r) => { if (r.url().includes('/api/status')) seen.push(new URL(r.url()).search); });
    },
  });
  await freeze(page);
  assert.deepEqual(seen, ['?full=1'], 'the first load reads everything');
  const settle = () => page.waitForFunction(() => true);
  // Wherever the 15 s period started, each 15 s brings exactly one unforced load.
  await page.clock.runFor(15000);
  await settle();
  assert.deepEqual(seen, ['?full=1', '']);
  await page.clock.runFor(15000);
  await settle();
  assert.deepEqual(seen, ['?full=1', '', '']);
  await page.evaluate(() => Object.defineProperty(document, 'hidden', { value: true, configurable: true }));
  await page.clock.runFor(45000);
  await settle();
  assert.equal(seen.length, 3, 'no refresh while hidden');
  await page.click('#refresh');
  await settle();
  assert.equal(seen[3], '?full=1', 'the refresh button reads everything');
});

test('a new toast replaces the one on screen and keeps its own time', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack, { beforeGoto: (p) => p.clock.install() });
  await freeze(page);
  const cls = () => page.getAttribute('#toast', 'class');
  await page.evaluate(async () => { (await import(location.origin + '/js/api.js')).toast('first'); });
  await page.clock.runFor(1000);
  await page.evaluate(async () => { (await import(location.origin + '/js/api.js')).toast('second', true); });
  assert.equal(await page.textContent('#toast'), 'second');
  await page.clock.runFor(2000);
  assert.equal(await cls(), 'toast show err', 'the first toast\'s timer was cancelled');
  await page.clock.runFor(3900);
  assert.equal(await cls(), 'toast show err', 'an error stays 6 s');
  await page.clock.runFor(200);
  assert.equal(await cls(), 'toast err');
});

test('text from the hub is escaped', { skip: guard || false }, async () => {
  await env.stack.act('renameZone', { from: 'Study', to: '<img src=x onerror=alert(1)>&"\'' });
  page = await h.openPage(env.stack);
  const names = await page.$$eval('#zonegrid .card .name', (els) => els.map((e) => e.textContent));
  assert.ok(names.includes('<img src=x onerror=alert(1)>&"\''));
  assert.equal(await page.locator('#zonegrid img').count(), 0);
  assert.deepEqual(h.unexpectedErrors(page), []);
});

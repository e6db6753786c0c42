// The phone-link tab with no, one and two LAN addresses. The addresses come
// from this namespace's interfaces: the test adds a veth pair with private
// addresses for a while (nothing is sent over it) and removes it again, so
// later tests still find only lo.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const env = h.suite({ reset: false, teardown: () => dropLinks() });
const { guard } = env;
const OUT = path.join(h.BUILD, 'screenshots');
let page;

const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });
const dropLinks = () => {
  try {
    ip('link', 'del', 'ebp0');
  } catch (e) {
    // not there
  }
};

/** Why veth links cannot be made here, or '' when they can. */
function linkGuard() {
  if (guard) return guard;
  try {
    ip('link', 'add', 'ebp0', 'type', 'veth', 'peer', 'name', 'ebp1');
    ip('link', 'set', 'ebp0', 'up');
    ip('link', 'set', 'ebp1', 'up');
    return '';
  } catch (e) {
    dropLinks();
    return 'cannot add a veth pair: ' + e.message;
  }
}


async function openPhone(opts) {
  page = await h.openPage(env.stack, Object.assign({ hash: '#phone' }, opts));
  await page.waitForFunction(() => !/Loading/.test(document.querySelector('#phonedetail').textContent));
  assert.equal(await page.getAttribute('#tabs button.active', 'data-tab'), 'phone', 'the deep link opened the tab');
}

const panel = () => page.evaluate(() => {
  const d = document.querySelector('#phonedetail');
  const img = d.querySelector('img.qr');
  return {
    headings: Array.from(d.querySelectorAll('h2')).map((x) => x.textContent),
    url: d.querySelector('.bigurl') && d.querySelector('.bigurl').textContent,
    src: img && img.getAttribute('src'),
    alt: img && img.alt,
    advice: d.querySelector('.qrtext p.muted') && d.querySelector('.qrtext p.muted').innerText,
    name: d.querySelector('.nameurl') && d.querySelector('.nameurl').textContent,
    tips: Array.from(d.querySelectorAll('ul.tips li')).map((li) => li.textContent),
    link: d.querySelector('a.btn') && [d.querySelector('a.btn').textContent, d.querySelector('a.btn').getAttribute('href'), d.querySelector('a.btn').target],
    text: d.textContent,
  };
});

const ADVICE = 'Then tap Share and "Add to Home Screen" (iPhone) or the menu\'s "Add to Home screen" (Android) to keep it as an app.';

test('with only loopback there is no address to show', { skip: guard || false }, async () => {
  const res = await (await fetch(env.stack.base + '/api/addresses')).json();
  assert.equal(res.primary, '');
  await openPhone();
  const p = await panel();
  assert.deepEqual(p.headings, ['Open on your phone']);
  assert.equal(p.src, null);
  assert.equal(p.text, 'Open on your phone' +
    'No network address found. Is this computer connected to your home network?' +
    'The phone link needs the tray app or the Raspberry Pi service; the development server does not provide it. ' +
    'Other devices can still use this computer\'s network address with port 8484.');
});

test('one address, then two: the QR code, the address and the others', { skip: guard || false }, async (t) => {
  const why = linkGuard();
  if (why) {
    t.skip(why);
    return;
  }
  try {
    ip('addr', 'add', '10.77.0.10/24', 'dev', 'ebp0');
    const one = `http://10.77.0.10:${env.stack.port}/`;
    await openPhone();
    let p = await panel();
    assert.deepEqual(p.headings, ['Open on your phone', 'Good to know']);
    assert.equal(p.url, one);
    assert.equal(p.src, '/qr.png?text=' + encodeURIComponent(one));
    assert.equal(p.alt, 'QR code for ' + one);
    assert.equal(p.advice, ADVICE, 'no other addresses');
    assert.equal(p.name, null);
    assert.deepEqual(p.link, ['Open full-screen QR', '/phone', '_blank']);
    assert.deepEqual(p.tips, [
      'Anyone on your home Wi-Fi can open this address. It is not reachable from outside the house.',
      'The address stays the same as long as this computer keeps its network address. If it changes, come back here for a new code.',
      'If a phone cannot open it, check it is on the same Wi-Fi (not mobile data or a guest network).',
    ]);
    await page.waitForFunction(() => document.querySelector('img.qr').complete);
    const img = await page.$eval('img.qr', (i) => {
      const s = getComputedStyle(i);
      return [i.naturalWidth, i.getBoundingClientRect().width, s.backgroundColor, s.borderRadius];
    });
    assert.deepEqual(img, [320, 220, 'rgb(255, 255, 255)', '12px']);
    assert.equal(await page.$eval('.bigurl', (u) => getComputedStyle(u).color), 'rgb(243, 181, 98)');
    await page.context().close();

    ip('addr', 'add', '192.168.77.10/24', 'dev', 'ebp1');
    // The browser hears of the new address a moment later and then cuts what
    // it is loading, the page's own scripts included: let that pass first.
    await new Promise((r) => setTimeout(r, 2000));
    const two = `http://192.168.77.10:${env.stack.port}/`;
    fs.mkdirSync(OUT, { recursive: true });
    for (const [label, viewport, mobile] of [['desktop', { width: 1440, height: 900 }, false], ['phone', { width: 390, height: 844 }, true]]) {
      await openPhone({ viewport, hasTouch: mobile, isMobile: mobile });
      p = await panel();
      assert.equal(p.url, two, 'a 192.168 address ranks first');
      assert.equal(p.advice, ADVICE + '\nOther addresses: ' + one);
      await page.waitForFunction(() => document.querySelector('img.qr').complete);
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: path.join(OUT, `phone-${label}.png`), fullPage: true });
      // Adding an address is a network change to the browser, which may cut
      // a request under way; the page must shrug that off.
      assert.deepEqual(h.unexpectedErrors(page, [/ERR_NETWORK_CHANGED/]), []);
      await page.context().close();
      page = null;
    }
  } finally {
    dropLinks();
  }
});

test('a name address adds its own section', { skip: guard || false }, async () => {
  await openPhone({
    beforeGoto: (p) => p.route('**/api/addresses', (route) => route.fulfill({ json: {
      primary: 'http://192.168.1.5:8484/', urls: ['http://192.168.1.5:8484/', 'http://10.0.0.5:8484/', 'http://10.0.0.6:8484/'],
      nameUrl: 'http://den.local:8484/',
    } })),
  });
  const p = await panel();
  assert.equal(p.name, 'Or type http://den.local:8484/Easier to remember, but a name like this may not work on all portable devices. ' +
    'If it does not open, use the address above.');
  assert.equal(p.advice, ADVICE + '\nOther addresses: http://10.0.0.5:8484/, http://10.0.0.6:8484/');
});

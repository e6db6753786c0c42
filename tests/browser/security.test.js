// The page under its own content policy, and the protections that policy
// and the host allow-list give: every tab and the phone page work without
// a single policy violation, another site cannot frame the dashboard, and
// a name rebound to this PC gets nothing.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { chromium } = require('playwright-core');
const h = require('./harness');

const env = h.suite({ reset: false });
const { guard } = env;
let page;

/** Lets the page finish what a click started (loads, drawing). */
const settle = (p) => p.waitForLoadState('networkidle').catch(() => {});

test('every tab runs under the policy without a violation', { skip: guard || false }, async () => {
  let mainHeaders;
  page = await h.openPage(env.stack, {
    beforeGoto: (p) => p.on('response', (r) => {
      if (r.url() === env.stack.base + '/') mainHeaders = r.headers();
    }),
  });
  assert.equal(mainHeaders['x-frame-options'], 'DENY');
  const csp = mainHeaders['content-security-policy'];
  assert.match(csp, /frame-ancestors 'none'/);
  assert.match(csp, /default-src 'self'/);
  assert.doesNotMatch(csp, /unsafe-inline|unsafe-eval/);

  const tabs = await page.$$eval('#tabs button', (bs) => bs.map((b) => b.dataset.tab));
  assert.ok(tabs.length >= 9, tabs.join());
  for (const tab of tabs) {
    await page.click(`#tabs button[data-tab="${tab}"]`);
    await settle(page);
    assert.equal(await page.getAttribute('#tabs button.active', 'data-tab'), tab);
  }
  // A zone's detail draws the temperature chart and its tooltip.
  await page.click('#tabs button[data-tab="overview"]');
  await page.click('#zonegrid .card');
  await settle(page);
  await page.waitForSelector('#zonedetail svg');
  const box = await page.$('#zonedetail svg');
  const bb = await box.boundingBox();
  await page.mouse.move(bb.x + bb.width / 2, bb.y + bb.height / 2);
  // The phone tab shows the QR image when there is an address; the photos
  // and fonts come from this origin too.
  await page.click('#tabs button[data-tab="phone"]');
  await settle(page);
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('the phone page styles itself under its nonce policy', { skip: guard || false }, async () => {
  page = await h.openPage(env.stack, { waitForStatus: false });
  const res = await page.goto(env.stack.base + '/phone');
  assert.equal(res.status(), 200);
  assert.equal(res.headers()['x-frame-options'], 'DENY');
  assert.match(res.headers()['content-security-policy'], /style-src 'self' 'nonce-[A-Za-z0-9+/]{24}'/);
  // The inline style sheet took effect: the dark warm page and the card.
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(26, 17, 11)');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.card')).borderRadius), '18px');
  await settle(page);
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('another site cannot frame the dashboard', { skip: guard || false }, async () => {
  const framer = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(`<!doctype html><iframe id="f" src="${env.stack.base}/" width="800" height="600"></iframe>`);
  });
  await new Promise((r) => framer.listen(0, '127.0.0.1', r));
  try {
    page = await h.openPage(env.stack, { waitForStatus: false });
    const blocked = [];
    page.on('console', (m) => blocked.push(m.text()));
    await page.goto(`http://127.0.0.1:${framer.address().port}/`);
    await page.waitForTimeout(1000);
    const frame = page.frames().find((f) => f !== page.mainFrame());
    assert.ok(frame, 'the iframe exists');
    const inside = await frame.evaluate(() => !!document.querySelector('#tabs')).catch(() => false);
    assert.equal(inside, false, 'the dashboard must not render inside a foreign frame');
    assert.ok(blocked.some((t) => /frame-ancestors|X-Frame-Options|refused to connect|Refused to display/i.test(t)),
      blocked.join('\n'));
  } finally {
    framer.close();
  }
});

test('a name rebound to this PC gets nothing; a .local name works', { skip: guard || false }, async () => {
  // The resolver rules play the attacker's DNS: both names point here.
  const b = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--host-resolver-rules=MAP evil.example 127.0.0.1, MAP study.local 127.0.0.1'],
  });
  try {
    const p = await b.newPage();
    let res = await p.goto(`http://evil.example:${env.stack.port}/`);
    assert.equal(res.status(), 403);
    assert.deepEqual(JSON.parse(await p.innerText('body')),
      { error: 'host not allowed: evil.example (add it to allowedHosts in config.json)' });
    // The rebinding page's own script, same-origin to itself, reaches nothing.
    const answers = await p.evaluate(async () => {
      const status = await fetch('/api/status');
      const action = await fetch('/api/action', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ action: 'setTemp', zone: 'Kitchen', temp: 30 }),
      });
      return [status.status, action.status];
    });
    assert.deepEqual(answers, [403, 403]);

    res = await p.goto(`http://study.local:${env.stack.port}/`);
    assert.equal(res.status(), 200);
    await p.waitForFunction(() => document.querySelector('#statusline').textContent !== 'connecting…');
  } finally {
    await b.close();
  }
});

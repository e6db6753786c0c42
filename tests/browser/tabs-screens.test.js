// Screenshots of the schedules, profiles, hub, history, host and advanced
// tabs on a desktop and a phone, for a person to look at (the phone-link tab
// is taken by phone.test.js, which gives the machine addresses). Each tab is
// also checked for a page that grows wider than the window.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');
const { historyFixture } = require('./history-fixture');

const OUT = path.join(h.BUILD, 'screenshots');
const env = h.suite({
  stack: { files: { 'history.jsonl': () => historyFixture(Date.now()).text } },
  reset: false,
  setup: () => fs.mkdirSync(OUT, { recursive: true }),
});
const { guard } = env;

const TABS = [
  ['schedule', '#scheddetail #sched-table'],
  ['profiles', '#profiles .panel'],
  ['hub', '#hubaddr #hubfind'],
  ['history', '#timeline .tl-canvas'],
  ['host', '#host-gauges .gauge'],
  ['advanced', '#logtable tbody tr'],
];

for (const [label, viewport, mobile] of [['desktop', { width: 1440, height: 900 }, false], ['phone', { width: 390, height: 844 }, true]]) {
  test(`tabs at ${viewport.width}x${viewport.height}`, { skip: guard || false }, async () => {
    const page = await h.openPage(env.stack, { viewport, hasTouch: mobile, isMobile: mobile });
    try {
      await page.evaluate(() => document.fonts.ready);
      for (const [tab, ready] of TABS) {
        await page.click(`#tabs button[data-tab=${tab}]`);
        await page.waitForSelector(ready);
        if (tab === 'profiles') await page.click('#newprofile summary');
        if (tab === 'advanced') {
          await page.fill('#rawcmd', '{"GET_SYSTEM":0}');
          await page.click('#rawsend');
          await page.waitForFunction(() => document.querySelector('#rawout').textContent.length > 1);
        }
        await page.waitForTimeout(400); // the tab's fade-in
        const wide = await page.evaluate(() => document.scrollingElement.scrollWidth - window.innerWidth);
        assert.ok(wide <= 0, `${tab} is ${wide}px wider than the window`);
        await page.screenshot({ path: path.join(OUT, `${tab}-${label}.png`), fullPage: true });
      }
      assert.deepEqual(h.unexpectedErrors(page), []);
    } finally {
      await page.context().close();
    }
  });
}

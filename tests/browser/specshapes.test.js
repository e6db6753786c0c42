// The page on a hub that answers in the documented forms (-spec-shapes):
// a numeric schedule format, no placeholders, no time clock.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.suite({ stack: { simArgs: ['-spec-shapes'] } });
const { guard } = env;
let page;

test('a numeric format selects its row and the schedule keeps its days', { skip: guard || false }, async () => {
  const st = await env.stack.status();
  assert.equal(st.system.FORMAT, 2);
  page = await h.openPage(env.stack);
  await h.waitForCards(page);
  assert.equal(await page.$$eval('#zonegrid .card', (c) => c.length), 6);
  assert.equal(await page.$eval('#devicegroup', (g) => g.hidden), true);
  assert.equal(await page.textContent('#zonegrid .card[data-zone="Hall"] .set'), 'Set 18.0°');

  await page.click('#tabs button[data-tab=hub]');
  await page.waitForSelector('#hubdetail .hubgrid');
  assert.deepEqual(await page.$$eval('#hubformat option', (o) => o.map((x) => x.textContent + (x.selected ? '*' : ''))),
    ['NONPROGRAMMABLE', '24HOURSFIXED', '5DAY/2DAY', '7DAY*']);

  await page.click('#tabs button[data-tab=schedule]');
  await page.waitForSelector('#sched-table');
  assert.equal(await page.$$eval('#sched-table tr[data-day]', (r) => r.length), 7);
  assert.match(await page.textContent('#scheddetail .note'), /Schedule format: 7 day\./);
  assert.deepEqual(h.unexpectedErrors(page), []);
});

// The alert banner with a serious alert among others, at desktop and phone
// width: the fold after three lines, nothing axe finds serious, and
// screenshots for a person to look at in <build>/screenshots/.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { AxeBuilder } = require('@axe-core/playwright');
const h = require('./harness');

const OUT = path.join(h.BUILD, 'screenshots');
// With the hub's time stopped, a room calling for heat below its target
// does not warm: within the short window, that is a boiler to check.
const env = h.suite({
  reset: false,
  setup: () => fs.mkdirSync(OUT, { recursive: true }),
  stack: { config: { historyPollMs: 200, alerts: { offlineMinutes: 0, notWarmingMinutes: 0.02 } } },
});
const { guard } = env;

async function settle() {
  await env.stack.faults({ offline: ['Hall'], lowBattery: ['Study'], clockSkew: 480 });
  const until = Date.now() + 10000;
  for (;;) {
    const body = await (await fetch(env.stack.base + '/api/alerts')).json();
    const kinds = new Set(body.active.map((a) => a.kind));
    if (['not-warming', 'offline', 'battery', 'clock'].every((k) => kinds.has(k))) return body.active.length;
    if (Date.now() > until) throw new Error('alerts not raised: ' + JSON.stringify(body.active));
    await new Promise((r) => setTimeout(r, 100));
  }
}

for (const [label, viewport, mobile] of [['desktop', { width: 1440, height: 900 }, false], ['phone', { width: 390, height: 844 }, true]]) {
  test(`alert banner at ${viewport.width}x${viewport.height}`, { skip: guard || false }, async () => {
    const n = await settle();
    const page = await h.openPage(env.stack, { viewport, hasTouch: mobile, isMobile: mobile });
    await page.waitForSelector('#alertbanner:not([hidden]) li.alert');
    const lines = await page.$$eval('#alertlist li.alert', (els) => els.map((e) => [e.dataset.kind, e.classList.contains('serious')]));
    assert.equal(lines.length, 3, 'three lines, the rest folded');
    assert.deepEqual(lines[0], ['not-warming', true]);
    assert.equal(await page.textContent('#alertlist [data-unfold]'), `Show ${n - 3} more`);
    assert.equal(await page.title(), `(${n}) Emberly`);
    // Nothing spills sideways on a narrow screen.
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.equal(overflow, 0);
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(500);
    await page.screenshot({ path: path.join(OUT, `alerts-${label}.png`) });
    const axe = await new AxeBuilder({ page }).options({ rules: { 'target-size': { enabled: true } } }).analyze();
    assert.deepEqual(axe.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => v.id + ': ' + v.nodes.map((x) => x.target.join(' ')).join(', ')), []);
    await page.click('#alertlist [data-unfold]');
    assert.equal(await page.$$eval('#alertlist li.alert', (els) => els.length), n);
    assert.deepEqual(h.unexpectedErrors(page), []);
  });
}

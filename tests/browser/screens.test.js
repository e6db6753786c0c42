// Screenshots of the overview and zones tabs on a desktop and a phone, for a
// person to look at, and what the page costs: bytes transferred and the time
// until the overview is drawn. Both land in <build>/screenshots/.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const OUT = path.join(h.BUILD, 'screenshots');
const env = h.suite({
  reset: false,
  setup: () => fs.mkdirSync(OUT, { recursive: true }),
});
const { guard } = env;

for (const [label, viewport, mobile] of [['desktop', { width: 1440, height: 900 }, false], ['phone', { width: 390, height: 844 }, true]]) {
  test(`screenshots at ${viewport.width}x${viewport.height}`, { skip: guard || false }, async () => {
    const page = await h.openPage(env.stack, { viewport, hasTouch: mobile, isMobile: mobile });
    try {
      await page.evaluate(() => document.fonts.ready);
      if (env.stack.fontsServed) {
        const faces = await page.evaluate(() => Array.from(document.fonts).filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '') + ' ' + f.weight));
        assert.ok(faces.includes('Inter 400') && faces.includes('Playfair Display 500'), faces.join(', '));
      }
      await page.waitForFunction(() => {
        const url = getComputedStyle(document.querySelector('.backdrop')).backgroundImage;
        const m = /url\("?([^")]+)"?\)/.exec(url); // none until the first paint is done
        if (!m) return false;
        const img = new Image();
        img.src = m[1];
        return img.complete;
      });
      await page.waitForTimeout(500);
      await page.screenshot({ path: path.join(OUT, `overview-${label}.png`) });
      await page.click('#tabs button[data-tab=zone]');
      await page.waitForSelector('#chartbox svg.chart');
      await page.waitForTimeout(600);
      await page.screenshot({ path: path.join(OUT, `zone-${label}.png`), fullPage: true });
      assert.deepEqual(h.unexpectedErrors(page), []);
    } finally {
      await page.context().close();
    }
  });
}

test('transfer size and time to the first drawn overview', { skip: guard || false }, async () => {
  // Notes the moment the first card enters the page, then the next frame.
  const watch = () => document.addEventListener('DOMContentLoaded', () => {
    const grid = document.querySelector('#zonegrid');
    new MutationObserver((_, obs) => {
      if (!grid.firstElementChild) return;
      obs.disconnect();
      window.cardsInDom = performance.now();
      requestAnimationFrame(() => { window.cardsDrawn = performance.now(); });
    }).observe(grid, { childList: true });
  });
  const page = await h.openPage(env.stack, { waitForStatus: false, beforeGoto: (p) => p.addInitScript(watch) });
  try {
    await page.waitForFunction(() => window.cardsDrawn);
    await page.waitForLoadState('load');
    // The photo comes in after the first paint.
    await page.waitForFunction(() => {
      const m = /url\("?([^")]+)"?\)/.exec(getComputedStyle(document.querySelector('.backdrop')).backgroundImage);
      return m && performance.getEntriesByType('resource').some((r) => r.name === m[1]);
    });
    const m = await page.evaluate(async () => {
      const shown = [...getComputedStyle(document.querySelector('.backdrop')).backgroundImage.matchAll(/url\("?([^")]+)"?\)/g)].map((u) => u[1]);
      const nav = performance.getEntriesByType('navigation')[0];
      const res = performance.getEntriesByType('resource');
      const status = res.find((r) => r.name.includes('/api/status'));
      const paints = Object.fromEntries(performance.getEntriesByType('paint').map((p) => [p.name, p.startTime]));
      const size = (re) => res.filter((r) => re.test(r.name)).reduce((n, r) => n + r.transferSize, 0);
      const body = (re) => res.filter((r) => re.test(r.name)).reduce((n, r) => n + r.decodedBodySize, 0);
      return {
        html: nav.transferSize,
        css: size(/\/[\w-]+\.css/),
        js: size(/\/js\/[\w/-]+\.js/),
        jsFiles: res.filter((r) => /\/js\/[\w/-]+\.js/.test(r.name)).length,
        fonts: size(/\/fonts\//),
        fontFiles: res.filter((r) => /\/fonts\//.test(r.name)).length,
        // The photo the first view shows; those warmed when idle are not part of it.
        backdrop: res.filter((r) => shown.includes(r.name)).reduce((n, r) => n + r.transferSize, 0),
        icons: size(/\/icons\//),
        firstPaintMs: paints['first-contentful-paint'],
        statusReplyMs: status ? status.responseEnd : null,
        domContentLoadedMs: nav.domContentLoadedEventEnd,
        cssJsHtmlBytes: nav.decodedBodySize + body(/\/[\w-]+\.css|\/js\/[\w/-]+\.js/),
        cardsInDomMs: Math.round(window.cardsInDom),
        overviewDrawnMs: Math.round(window.cardsDrawn),
      };
    });
    fs.writeFileSync(path.join(OUT, 'metrics.json'), JSON.stringify(m, null, 2) + '\n');
    console.log('page metrics', JSON.stringify(m));
    assert.ok(m.html + m.css + m.js > 0);
    assert.ok(m.backdrop > 0 && m.backdrop < 600 * 1024, 'one backdrop, within budget');
  } finally {
    await page.context().close();
  }
});

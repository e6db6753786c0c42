// The zone detail: every control and its toast, the engineer settings, the
// device facts, the chips, and the temperature chart with its hover.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.suite();
const { guard } = env;
let page;

/** Opens the zones tab on one zone. */
async function openZone(zone, opts) {
  page = await h.openPage(env.stack, opts);
  await page.click('#tabs button[data-tab=zone]');
  await page.click(`#zonestrip button[data-z="${zone}"]`);
  await page.waitForFunction((z) => document.querySelector('#zonedetail h1')?.textContent === z, zone);
  return page;
}

/**
 * Clicks a control and returns the write commands the hub received for it.
 * A success waits for the forced reload to be drawn.
 */
async function use(selector, toast, isError) {
  await env.stack.clearCommands();
  await page.evaluate(() => { document.querySelector('#toast').textContent = ''; });
  await h.markStatus(page);
  if (typeof selector === 'function') await selector();
  else await page.click(selector);
  await h.toastText(page, toast, isError);
  if (!isError) await h.nextStatus(page);
  return env.stack.writes();
}

const chartInfo = () => page.evaluate(() => {
  const svg = document.querySelector('#chartbox svg.chart');
  // The range chips and the CSV link share the box; the chart has its own area.
  if (!svg) return { empty: document.querySelector('#chartbox .chartarea').textContent };
  return {
    w: Number(svg.dataset.w),
    lo: Number(svg.dataset.lo),
    hi: Number(svg.dataset.hi),
    values: svg.dataset.values.split(','),
    lineRuns: (svg.querySelector('path.line').getAttribute('d').match(/M/g) || []).length,
    areaRuns: (svg.querySelector('path.area').getAttribute('d').match(/Z/g) || []).length,
    labels: Array.from(svg.querySelectorAll('text.tlabel')).map((t) => [t.textContent, t.getAttribute('text-anchor')]),
    grid: Array.from(svg.querySelectorAll('text:not(.tlabel)')).map((t) => t.textContent),
    box: document.querySelector('#chartbox').clientWidth,
  };
});

/** Hovers the chart at reading i and returns the tooltip text and dot state. */
async function hoverAt(i) {
  const box = await page.locator('#chartbox svg.chart').boundingBox();
  const info = await chartInfo();
  const n = info.values.length;
  const x = box.x + ((34 + (i / (n - 1)) * (info.w - 44)) / info.w) * box.width;
  await page.mouse.move(x, box.y + box.height / 2);
  return page.evaluate(() => ({
    tip: document.querySelector('#chartbox .chart-tip').hidden ? null : document.querySelector('#chartbox .chart-tip').textContent,
    dot: document.querySelector('#chartbox .hoverdot').getAttribute('visibility'),
    guide: document.querySelector('#chartbox .guide').getAttribute('visibility'),
  }));
}

test('set, hold, standby, lock, profile: each sends its action and toast', { skip: guard || false }, async () => {
  await openZone('Kitchen');
  const z = ['Kitchen'];

  assert.equal(await page.inputValue('#zset'), '20.0');
  await page.click('#zup');
  assert.equal(await page.inputValue('#zset'), '20.5');
  await page.fill('#zset', '34.8');
  await page.click('#zup');
  assert.equal(await page.inputValue('#zset'), '35.0', 'capped at 35');
  await page.fill('#zset', '22.5');
  assert.deepEqual(await use('#zsetbtn', 'Kitchen: set to 22.5°'), [{ SET_TEMP: [22.5, z] }]);

  assert.equal(await page.inputValue('#zhold'), '21', 'no hold temperature: 21');
  await page.fill('#zhold', '23.5');
  await page.fill('#zhours', '2');
  await page.fill('#zmins', '30');
  assert.deepEqual(await use('#zholdbtn', 'Kitchen: holding 23.5°'),
    [{ HOLD: [{ hours: 2, id: 'Kitchen', minutes: 30, temp: 23.5 }, z] }]);
  await page.waitForSelector('#zendhold');
  const holdChip = await page.$$eval('#zonedetail .big .chip', (cs) => cs.map((c) => c.textContent));
  assert.ok(holdChip.some((t) => /^Hold 23\.5° for 2:(30|29)$/.test(t)), holdChip.join('|'));
  assert.deepEqual(await use('#zendhold', 'Kitchen: hold cancelled'),
    [{ HOLD: [{ hours: 0, id: 'Kitchen', minutes: 0, temp: 20 }, z] }]);

  assert.equal((await page.textContent('#zstandby')).trim(), 'Put in standby');
  assert.deepEqual(await use('#zstandby', 'Kitchen: standby on'), [{ FROST_ON: z }]);
  await page.waitForSelector('#zstandby >> text=Take out of standby');
  assert.deepEqual(await use('#zstandby', 'Kitchen: standby off'), [{ FROST_OFF: z }]);

  assert.equal(await page.getAttribute('#zpin', 'placeholder'), '4-digit PIN');
  assert.equal(await page.getAttribute('#zpin', 'maxlength'), '4');
  await page.fill('#zpin', '0417');
  assert.deepEqual(await use('#zlock', 'Kitchen: locked'), [{ LOCK: [[0, 4, 1, 7], z] }]);
  await page.waitForSelector('#zunlock');
  const info = await page.$$eval('#zonedetail table.kv tr', (rows) => Object.fromEntries(rows.map((r) => [r.cells[0].textContent, r.cells[1].textContent])));
  assert.equal(info.PIN, '••••', 'the PIN is masked');
  assert.ok(!(await page.content()).includes('0417'), 'the digits are nowhere on the page');
  assert.deepEqual(await use('#zunlock', 'Kitchen: unlocked'), [{ UNLOCK: z }]);
  await page.waitForSelector('#zlock');

  const options = await page.$$eval('#zprofile option', (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options[0], ['0', 'None (own comfort levels)']);
  assert.equal(options.length, 3);
  await page.selectOption('#zprofile', '1');
  assert.deepEqual(await use('#zapply', 'Kitchen: profile applied'), [{ RUN_PROFILE_ID: [1, z] }]);
  await page.waitForFunction(() => document.querySelector('#zprofile').value === '1');
  await page.selectOption('#zprofile', '0');
  assert.deepEqual(await use('#zapply', 'Kitchen: now using its own comfort levels'), [{ CLEAR_CURRENT_PROFILE: z }]);
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('engineer settings save per row; server errors come back as "Failed: "', { skip: guard || false }, async () => {
  await openZone('Hall');
  const rows = await page.$$eval('#zonedetail table.eng tr', (trs) => trs.map((r) => {
    const i = r.querySelector('input');
    return [r.cells[0].textContent, i.min, i.max, i.step, r.cells[2].textContent];
  }));
  assert.deepEqual(rows, [
    ['Frost temperature', '5', '17', '1', '°C'],
    ['Switching differential', '0', '3', '1', '°C'],
    ['Output delay', '0', '15', '1', 'min'],
    ['Max preheat', '0', '5', '1', 'h'],
    ['Floor limit', '20', '40', '1', '°C'],
    ['User limit (0 = off)', '0', '35', '1', '°C'],
  ]);
  assert.equal(await page.inputValue('[data-eng="0"]'), '12');
  const sends = [
    [0, '9', { SET_FROST: [9, ['Hall']] }],
    [1, '2', { SET_DIFF: [2, ['Hall']] }],
    [2, '5', { SET_DELAY: [5, ['Hall']] }],
    [3, '3', { SET_PREHEAT: [3, ['Hall']] }],
    [4, '30', { SET_FLOOR: [30, ['Hall']] }],
    [5, '25', { USER_LIMIT: [25, ['Hall']] }],
  ];
  for (const [i, value, cmd] of sends) {
    await page.fill(`[data-eng="${i}"]`, value);
    assert.deepEqual(await use(`[data-engsave="${i}"]`, 'Hall: saved'), [cmd]);
  }
  await page.waitForFunction(() => document.querySelector('[data-eng="0"]').value === '9');

  await page.fill('[data-eng="4"]', '50');
  assert.deepEqual(await use('[data-engsave="4"]', 'Failed: value 50 out of range 20..40', true), []);
  assert.equal(await page.inputValue('[data-eng="4"]'), '50', 'the control keeps its value');
  await page.fill('#zpin', '12a4');
  assert.deepEqual(await use('#zlock', 'Failed: PIN must be 4 digits', true), []);
  assert.deepEqual(h.unexpectedErrors(page, [/status of 500/]), []);
});

test('renaming asks, then follows the zone to its new name', { skip: guard || false }, async () => {
  await openZone('Study');
  await env.stack.clearCommands();
  let asked = 0;
  page.on('dialog', (d) => { asked += 1; d.dismiss(); });
  await page.fill('#zname', '   ');
  await page.click('#zrename');
  await page.fill('#zname', ' Study ');
  await page.click('#zrename');
  assert.equal(asked, 0, 'empty or unchanged names do nothing');
  await page.fill('#zname', 'Den');
  await page.click('#zrename');
  assert.equal(asked, 1);
  assert.deepEqual(await env.stack.writes(), [], 'dismissed');
  page.removeAllListeners('dialog');

  let question = null;
  page.once('dialog', (d) => { question = d.message(); d.accept(); });
  await page.fill('#zname', '  Den ');
  assert.deepEqual(await use('#zrename', 'Renamed'), [{ ZONE_TITLE: ['Study', 'Den'] }]);
  assert.equal(question, 'Rename "Study" to "Den"?');
  await page.waitForFunction(() => document.querySelector('#zonedetail h1').textContent === 'Den');
  assert.equal(await page.textContent('#zonestrip button.active'), 'Den');
  assert.equal(await page.evaluate(async () => (await import(location.origin + '/js/state.js')).state.selectedZone), 'Den');
});

test('chips and device information', { skip: guard || false }, async () => {
  await env.stack.faults({ offline: ['Main Bedroom'], lowBattery: ['Main Bedroom'] });
  await openZone('Main Bedroom');
  const chips = await page.$$eval('#zonedetail .big .chip', (cs) => cs.map((c) => c.textContent + (c.className === 'chip' ? '' : '/' + c.className.slice(5))));
  assert.deepEqual(chips.filter((c) => !/^(Heating|Idle)/.test(c)), ['Offline/bad', 'Profile: Bedrooms', 'Low battery/bad']);
  assert.ok(/^(Heating\/heat|Idle)$/.test(chips[1]), 'offline still shows its heating state: ' + chips[1]);

  const st = await env.stack.status();
  const dev = st.live.devices.find((d) => d.ZONE_NAME === 'Main Bedroom');
  const eng = st.engineers['Main Bedroom'];
  const info = await page.$$eval('#zonedetail table.kv tr', (rows) => rows.map((r) => [r.cells[0].textContent, r.cells[1].textContent]));
  const cap = (s) => s.split(' ').map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(' ');
  // The page drew an earlier status: its stat clock may be a minute behind.
  const clockRow = info.find((r) => r[0] === 'Stat clock');
  const [hh, mm] = dev.TIME.split(':').map(Number);
  const before = (((hh * 60 + mm - 1) % 1440) + 1440) % 1440;
  const earlier = String(Math.floor(before / 60)) + ':' + String(before % 60).padStart(2, '0'); // the hour unpadded, as real hubs write it
  if (clockRow && clockRow[1] === cap(`${dev.DATE} ${earlier}`)) clockRow[1] = cap(`${dev.DATE} ${dev.TIME}`);
  assert.deepEqual(info, [
    ['Device type', `${eng.DEVICE_TYPE} (stat version ${eng.STAT_VERSION})`],
    ['Serial', st.serials['Main Bedroom'][1]],
    ['Sensor', `${eng.SENSOR_MODE} / RF ${eng.RF_SENSOR_MODE}`],
    ['Mode', `${dev.HC_MODE} · ${dev.THERMOSTAT ? 'thermostat' : 'timer'} · ${dev.FAN_CONTROL}`],
    ['Active level', `${dev.ACTIVE_LEVEL} (${['wake', 'leave', 'return', 'sleep'][dev.ACTIVE_LEVEL - 1] || '?'})`],
    ['Stat clock', cap(`${dev.DATE} ${dev.TIME}`)],
    // The realistic hub's placeholders: no floor probe, no modulation, no deadband.
    ['Floor temperature', '—'],
    ['Modulation level', '—'],
    ['Deadband', '—'],
    ['Window switch', String(eng.WINDOW_SWITCH_OPEN)],
    ['Engineer data saved', await page.evaluate((ts) => new Date(ts * 1000).toLocaleString(), eng.TIMESTAMP)],
    ['PIN', '—'], // "0000" while unlocked is no PIN
  ]);
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('an unknown profile id shows as "#" and the id', { skip: guard || false }, async () => {
  await openZone('Bathroom', {
    beforeGoto: (p) => p.route('**/api/status*', async (route) => {
      const res = await route.fetch();
      const json = await res.json();
      json.live.devices.find((d) => d.ZONE_NAME === 'Bathroom').ACTIVE_PROFILE = 7;
      return route.fulfill({ response: res, json });
    }),
  });
  const chips = await page.$$eval('#zonedetail .big .chip', (cs) => cs.map((c) => c.textContent));
  assert.ok(chips.includes('Profile: #7'), chips.join('|'));
});

test('the chart: one run, bounds, labels and hover texts', { skip: guard || false }, async () => {
  await openZone('Living Room');
  const c = await chartInfo();
  assert.equal(c.values.length, 96);
  assert.equal(c.lineRuns, 1);
  assert.equal(c.areaRuns, 1);
  assert.equal(c.w, c.box - 28, 'drawn at the box\'s inner width');
  const nums = c.values.map(Number);
  let lo = Math.floor(Math.min(...nums) - 1);
  let hi = Math.ceil(Math.max(...nums) + 1);
  if (hi - lo < 4) { lo -= 1; hi += 1; }
  assert.deepEqual([c.lo, c.hi], [lo, hi]);
  assert.deepEqual(c.grid, [lo + '°', Math.round((lo + hi) / 2) + '°', hi + '°']);
  // The stat says what time it is: labels count back from it.
  const time = (await env.stack.status()).live.devices[0].TIME;
  const [hh, mm] = time.split(':').map(Number);
  const labelsAt = (clock) => [0, 16, 32, 48, 64, 80].map((i) => {
    const mins = (((clock - (95 - i) * 15) % 1440) + 1440) % 1440;
    return [String(Math.floor(mins / 60)).padStart(2, '0') + ':' + String(mins % 60).padStart(2, '0'), i === 0 ? 'start' : 'middle'];
  });
  // The chart was drawn from an earlier status: its clock may be a minute behind.
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  assert.ok(same(c.labels, labelsAt(hh * 60 + mm)) || same(c.labels, labelsAt(hh * 60 + mm - 1)),
    JSON.stringify(c.labels) + ' for a stat clock of ' + time);

  assert.deepEqual(await hoverAt(95), { tip: Number(c.values[95]).toFixed(1) + '° · latest', dot: 'visible', guide: 'visible' });
  assert.equal((await hoverAt(92)).tip, Number(c.values[92]).toFixed(1) + '° · 0h45m ago');
  assert.equal((await hoverAt(83)).tip, Number(c.values[83]).toFixed(1) + '° · 3h ago');
  assert.equal((await hoverAt(74)).tip, Number(c.values[74]).toFixed(1) + '° · 5h15m ago');
  await page.mouse.move(5, 5);
  assert.deepEqual(await page.evaluate(() => [
    document.querySelector('#chartbox .chart-tip').hidden,
    document.querySelector('#chartbox .hoverdot').getAttribute('visibility'),
    document.querySelector('#chartbox .guide').getAttribute('visibility'),
  ]), [true, 'hidden', 'hidden']);

  await page.setViewportSize({ width: 1200, height: 900 });
  await page.waitForFunction(() => {
    const svg = document.querySelector('#chartbox svg.chart');
    return svg && Number(svg.dataset.w) === document.querySelector('#chartbox').clientWidth - 28;
  });
  assert.ok((await chartInfo()).w < c.w, 'redrawn narrower after a resize');
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('the chart\'s tooltip sits beside the pointer, wherever it is on the plot', { skip: guard || false }, async () => {
  for (const viewport of [{ width: 1440, height: 900 }, { width: 390, height: 844 }]) {
    await openZone('Living Room', { viewport });
    await page.waitForSelector('#chartbox svg.chart');
    for (const [fx, fy] of [[0.04, 0.1], [0.5, 0.5], [0.97, 0.8], [0.97, 0.1], [0.3, 0.75]]) {
      const d = await h.tipDistance(page, '#chartbox svg.chart', fx, fy, '#chartbox .chart-tip');
      assert.ok(d !== null && d <= 30, `${viewport.width} px wide, at ${fx},${fy}: ${d} px from the pointer`);
    }
    await page.close();
  }
});

test('a re-joined stat\'s zero-filled buffer is a gap, not a drop to zero', { skip: guard || false }, async () => {
  await env.stack.faults({ offline: ['Kitchen'] });
  await env.stack.faults({ offline: null });
  await openZone('Kitchen');
  assert.equal((await chartInfo()).empty,
    'Not enough readings yet. The thermostat fills its 24-hour buffer one sample every 15 minutes.');
  await env.stack.tick(900);
  await h.refresh(page, true);
  assert.ok((await chartInfo()).empty, 'one reading is still not enough');
  await env.stack.tick(900);
  await h.refresh(page, true);
  const c = await chartInfo();
  assert.equal(c.values.filter((v) => v !== '').length, 2);
  assert.equal(c.lineRuns, 1);
  assert.equal((await hoverAt(0)).tip, 'no reading · 23h45m ago');
  assert.equal((await hoverAt(0)).dot, 'hidden');
});

test('zeros in the middle split the line into two runs with their own areas', { skip: guard || false }, async () => {
  await openZone('Hall', {
    beforeGoto: (p) => p.route('**/api/status*', async (route) => {
      const res = await route.fetch();
      const json = await res.json();
      for (const d of json.live.devices) {
        if (d.ZONE_NAME === 'Hall') d.RECENT_TEMPS = d.RECENT_TEMPS.map((v, i) => (i >= 40 && i < 52 ? '0.0' : v));
        if (d.ZONE_NAME === 'Study') {
          d.RECENT_TEMPS = d.RECENT_TEMPS.map(() => '20.0');
          d.TIME = 'later';
        }
      }
      return route.fulfill({ response: res, json });
    }),
  });
  const c = await chartInfo();
  assert.equal(c.lineRuns, 2);
  assert.equal(c.areaRuns, 2);
  assert.deepEqual(c.values.slice(40, 52), Array(12).fill(''));
  assert.deepEqual(await hoverAt(45), { tip: 'no reading · 12h30m ago', dot: 'hidden', guide: 'visible' });

  // All readings equal: 19..21 is less than 4 apart and widens to 18..22.
  await page.click('#zonestrip button[data-z="Study"]');
  const flat = await chartInfo();
  assert.deepEqual([flat.lo, flat.hi], [18, 22]);
  // A stat clock that is not hours and minutes: labels count back from the browser's clock.
  const now = await page.evaluate(() => { const d = new Date(); return d.getHours() * 60 + d.getMinutes(); });
  const last = flat.labels[flat.labels.length - 1][0].split(':').map(Number);
  const diff = ((now - (last[0] * 60 + last[1])) % 1440 + 1440) % 1440;
  assert.ok(diff >= 15 * 15 && diff <= 15 * 15 + 1, 'the 80th reading is 3h45m before now: ' + diff);
  assert.deepEqual(h.unexpectedErrors(page), []);
});

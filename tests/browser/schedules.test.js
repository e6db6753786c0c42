// The schedules tab: the comfort-level table of one zone, saving it back
// without losing the hub's extra level elements, copying it to other zones,
// and what the tab shows when the hub has no comfort levels.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.suite();
const { guard } = env;
let page;

const ALL = ['Living Room', 'Kitchen', 'Hall', 'Main Bedroom', 'Bathroom', 'Study'];

/** The comfort levels the hub holds for a zone, as the server reads them. */
async function comfort(zone) {
  const res = await fetch(env.stack.base + '/api/zone?name=' + encodeURIComponent(zone));
  return (await res.json()).comfort[zone];
}

/** Opens the schedules tab on one zone and waits for its table or its error. */
async function openSchedule(zone) {
  page = await h.openPage(env.stack);
  await page.click('#tabs button[data-tab=schedule]');
  await page.click(`#schedstrip button[data-z="${zone}"]`);
  await page.waitForFunction((z) => {
    const h2 = document.querySelector('#scheddetail h2');
    return (h2 && h2.textContent.startsWith(z + ' comfort levels')) || document.querySelector('#scheddetail .chip.bad');
  }, zone);
}

/** Sets an input's value as typing would, including clearing it. */
function setValue(selector, value) {
  return page.$eval(selector, (el, v) => {
    el.value = v;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

const cell = (day, what, level) => `#sched-table tr[data-day=${day}] input[data-${what}=${level}]`;

test('a 5 day / 2 day schedule shows two rows and saves back exactly those days with their extra elements', { skip: guard || false }, async () => {
  await env.stack.act('setFormat', { format: '5DAY/2DAY' });
  const before = await comfort('Kitchen');
  assert.deepEqual(Object.keys(before).sort(), ['monday', 'sunday']);
  assert.ok(Object.values(before.monday).every((l) => l.length === 4), 'the hub sends four elements per level');
  assert.equal(before.sunday.leave[0], '24:00', 'the fixture has a disabled level');

  await openSchedule('Kitchen');
  const rows = await page.$$eval('#sched-table tbody tr', (trs) => trs.map((tr) => [tr.dataset.day, tr.querySelector('th').textContent]));
  assert.deepEqual(rows, [['monday', 'Weekdays (Mon–Fri)'], ['sunday', 'Weekend (Sat–Sun)']]);
  assert.deepEqual(await page.$$eval('#sched-table thead th', (ths) => ths.map((t) => t.textContent)), ['Period', 'Wake', 'Leave', 'Return', 'Sleep']);
  assert.match(await page.textContent('#scheddetail p'), /^Schedule format: 5 day \/ 2 day\. Times are 24-hour/);
  assert.equal(await page.inputValue(cell('sunday', 'time', 'leave')), '', 'a disabled level shows an empty time');
  assert.equal(await page.inputValue(cell('monday', 'time', 'wake')), before.monday.wake[0]);
  assert.equal(await page.getAttribute(cell('monday', 'temp', 'wake'), 'step'), '0.5');

  await setValue(cell('monday', 'temp', 'wake'), '22.5');
  await setValue(cell('monday', 'time', 'leave'), '09:15');
  await setValue(cell('sunday', 'time', 'sleep'), '');
  await env.stack.clearCommands();
  await page.click('#schedsave');
  await h.toastText(page, 'Kitchen: comfort levels saved');

  const expected = JSON.parse(JSON.stringify(before));
  expected.monday.wake[1] = 22.5;
  expected.monday.leave[0] = '09:15';
  expected.sunday.sleep[0] = '24:00';
  let writes = await env.stack.writes();
  assert.equal(writes.length, 1);
  const [levels, zones] = writes[0].SET_COMFORT_LEVELS;
  assert.deepEqual(zones, ['Kitchen']);
  assert.deepEqual(Object.keys(levels), ['monday', 'sunday']);
  assert.deepEqual(levels, expected);

  // An emptied temperature goes out as 0; the hub decides, and this one refuses.
  await setValue(cell('sunday', 'temp', 'wake'), '');
  await env.stack.clearCommands();
  await page.click('#schedsave');
  await h.toastText(page, 'Failed: invalid argument to SET_COMFORT_LEVELS: invalid temperature for sunday wake — the hub may still apply it', true);
  writes = await env.stack.writes();
  assert.deepEqual(writes[0].SET_COMFORT_LEVELS[0].sunday.wake, [before.sunday.wake[0], 0, ...before.sunday.wake.slice(2)]);
  assert.deepEqual(h.unexpectedErrors(page, [/status of 500/]), []);
});

test('the heading names a followed profile; the timer programme is shown; no comfort levels is an error chip', { skip: guard || false }, async () => {
  await openSchedule('Main Bedroom');
  const head = await page.$eval('#scheddetail h2', (e) => ({ text: e.textContent, chip: e.querySelector('.chip') && e.querySelector('.chip').className }));
  assert.equal(head.text, 'Main Bedroom comfort levelsCurrently following profile: Bedrooms');
  assert.equal(head.chip, 'chip warn');
  assert.deepEqual(await page.$$eval('#sched-table tbody th', (ths) => ths.map((t) => t.textContent)),
    ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday']);
  assert.equal(await page.textContent('#schedsave'), 'Save to Main Bedroom');
  assert.equal(await page.textContent('#scheddetail details summary'), 'Timer (hot water / timeclock) programme for this zone');
  const timer = JSON.parse(await page.textContent('#scheddetail details pre'));
  assert.deepEqual(Object.keys(timer).sort(), ['PROFILE_ID', 'info', 'name'], 'the first timer profile, not the wrapper');
  assert.deepEqual(timer.info.monday.time1, ['06:30', '08:30']);
  assert.match(await page.textContent('#scheddetail details pre'), /^\{\n "PROFILE_ID"/, 'indented by one space');

  // A status refresh leaves what is typed alone.
  await setValue(cell('monday', 'temp', 'wake'), '19.5');
  await h.refresh(page, true);
  assert.equal(await page.inputValue(cell('monday', 'temp', 'wake')), '19.5');

  await env.stack.act('setFormat', { format: 'NONPROGRAMMABLE' });
  await page.click('#schedload');
  await page.waitForSelector('#scheddetail .chip.bad');
  assert.equal(await page.textContent('#scheddetail .chip.bad'), 'No comfort levels returned');
});

test('copy to other zones: all, a partial match, no match, cancel, and a stop at the first failure', { skip: guard || false }, async () => {
  await openSchedule('Kitchen');
  const levels = await comfort('Kitchen');
  const others = ALL.filter((z) => z !== 'Kitchen');
  const cases = [
    { answer: ' * ', sent: others, toast: 'Study: comfort levels saved' },
    { answer: 'Hall, nowhere', sent: ['Hall'], toast: 'Hall: comfort levels saved' },
    { answer: 'Study,Living Room', sent: ['Study', 'Living Room'], toast: 'Living Room: comfort levels saved' },
    { answer: 'nowhere', sent: [], toast: 'No matching zones', error: true },
    { answer: '  ', sent: [] },
    { answer: null, sent: [] },
  ];
  for (const c of cases) {
    await env.stack.clearCommands();
    await page.evaluate(() => { document.querySelector('#toast').textContent = ''; });
    let asked = null;
    page.once('dialog', (d) => {
      asked = d.message();
      if (c.answer === null) d.dismiss();
      else d.accept(c.answer);
    });
    await page.click('#schedcopy');
    if (c.toast) await h.toastText(page, c.toast, c.error);
    else await page.evaluate(() => 0);
    assert.equal(asked, 'Copy this schedule to which zones? Comma-separated, or * for all:\n' + others.join(', '));
    const writes = await env.stack.writes();
    assert.deepEqual(writes.map((w) => w.SET_COMFORT_LEVELS[1][0]), c.sent, JSON.stringify(c.answer));
    writes.forEach((w) => assert.deepEqual(w.SET_COMFORT_LEVELS[0], levels));
  }

  await env.stack.faults({ error: { SET_COMFORT_LEVELS: 'nope' } });
  await env.stack.clearCommands();
  page.once('dialog', (d) => d.accept('*'));
  await page.click('#schedcopy');
  await h.toastText(page, 'Failed: nope — the hub may still apply it', true);
  await page.waitForTimeout(300);
  const tried = (await env.stack.writes()).filter((w) => w.SET_COMFORT_LEVELS);
  assert.deepEqual(tried.map((w) => w.SET_COMFORT_LEVELS[1][0]), ['Living Room'], 'the first failure stops the rest');
  assert.deepEqual(h.unexpectedErrors(page, [/500/]), []);
});

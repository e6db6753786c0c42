// The profiles tab: the strip and card of the stored profiles, which zones
// follow each, apply, rename and delete with their dialogs, and the
// new-profile form that status refreshes leave alone.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.suite();
const { guard } = env;
let page;

const ALL = ['Living Room', 'Kitchen', 'Hall', 'Main Bedroom', 'Bathroom', 'Study'];

async function openProfiles() {
  page = await h.openPage(env.stack);
  await page.click('#tabs button[data-tab=profiles]');
  await page.waitForSelector('#profiles .panel');
}

/** What the card and strip show. */
const card = () => page.evaluate(() => ({
  strip: Array.from(document.querySelectorAll('#profstrip button[data-z]')).map((b) => b.textContent + (b.classList.contains('active') ? '*' : '')),
  head: document.querySelector('#profiles h2') && document.querySelector('#profiles h2').textContent,
  usedBy: Array.from(document.querySelectorAll('#profiles .usedby .chip')).map((c) => c.textContent + '/' + c.className),
  days: Array.from(document.querySelectorAll('#profiles tbody th')).map((t) => t.textContent),
  text: document.querySelector('#profiles').textContent,
}));

/** Clicks a card button, answering its dialog, and returns the writes once the toast shows. */
async function use(selector, answer, toast, isError) {
  await env.stack.clearCommands();
  await page.evaluate(() => { document.querySelector('#toast').textContent = ''; });
  let asked = null;
  page.once('dialog', (d) => {
    asked = { type: d.type(), message: d.message(), value: d.defaultValue() };
    if (answer === null) d.dismiss();
    else d.accept(answer === true ? undefined : answer);
  });
  await page.click(selector);
  if (toast) await h.toastText(page, toast, isError);
  else await page.evaluate(() => 0);
  return { asked, writes: await env.stack.writes() };
}

test('strip by id, the card with its read-only table and who follows it', { skip: guard || false }, async () => {
  await openProfiles();
  let c = await card();
  assert.deepEqual(c.strip, ['Winter*', 'Bedrooms']);
  assert.equal(c.head, 'Winter #1');
  assert.deepEqual(c.usedBy, ['No zones/chip']);
  assert.deepEqual(c.days, ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday']);
  assert.equal(await page.$$eval('#prof-1-table input', (i) => i.length), 0, 'read-only');
  const status = await env.stack.status();
  const winter = status.profiles.Winter.info;
  const wake = await page.$$eval('#prof-1-table tr[data-day=monday] td:nth-of-type(1) .chip', (cs) => cs.map((x) => x.textContent));
  assert.deepEqual(wake, [winter.monday.wake[0], String(winter.monday.wake[1])]);
  const off = await page.$$eval('#prof-1-table tr[data-day=sunday] td:nth-of-type(2) .chip', (cs) => cs.map((x) => x.textContent));
  assert.equal(winter.sunday.leave[0], '24:00');
  assert.equal(off[0], '—', 'a disabled level reads as a dash');

  await page.click('#profstrip button[data-z="Bedrooms"]');
  c = await card();
  assert.deepEqual(c.strip, ['Winter', 'Bedrooms*']);
  assert.equal(c.head, 'Bedrooms #2');
  assert.deepEqual(c.usedBy, ['Main Bedroom/chip warn']);
  assert.ok(await page.$('#profiles .usedby .chip svg.ic'), 'home icon');
  assert.equal(await page.getAttribute('#profdelete', 'class'), 'btn danger');
});

test('apply to zones: the prompt, a partial match, all, and no match', { skip: guard || false }, async () => {
  await openProfiles();
  let r = await use('#profapply', 'Hall, Kitchen, nowhere', 'Profile applied to 2 zone(s)');
  assert.deepEqual(r.asked, {
    type: 'prompt', value: '',
    message: 'Apply "Winter" to which zones? Comma-separated, or * for all:\n' + ALL.join(', '),
  });
  assert.deepEqual(r.writes, [{ RUN_PROFILE_ID: [1, ['Hall', 'Kitchen']] }]);
  await page.waitForFunction(() => document.querySelectorAll('#profiles .usedby .chip.warn').length === 2);
  assert.deepEqual((await card()).usedBy, ['Kitchen/chip warn', 'Hall/chip warn'], 'device-id order');

  r = await use('#profapply', ' * ', 'Profile applied to 6 zone(s)');
  assert.deepEqual(r.writes, [{ RUN_PROFILE_ID: [1, ALL] }]);

  r = await use('#profapply', 'nowhere', 'No matching zones', true);
  assert.deepEqual(r.writes, []);
  r = await use('#profapply', null);
  assert.deepEqual(r.writes, []);
});

test('rename keeps the profile on the card; cancelled or unchanged sends nothing', { skip: guard || false }, async () => {
  await openProfiles();
  await page.click('#profstrip button[data-z="Bedrooms"]');
  for (const answer of [null, 'Bedrooms', '   ']) {
    const r = await use('#profrename', answer);
    assert.deepEqual(r.asked, { type: 'prompt', message: 'New name for profile', value: 'Bedrooms' });
    assert.deepEqual(r.writes, [], JSON.stringify(answer));
  }
  const name = '<i>Sleepy</i> & "rooms"';
  const r = await use('#profrename', ` ${name} `, 'Profile renamed');
  assert.deepEqual(r.writes, [{ PROFILE_TITLE: ['Bedrooms', name] }]);
  await page.waitForFunction((n) => document.querySelector('#profiles h2').textContent === n + ' #2', name);
  assert.deepEqual((await card()).strip, ['Winter', name + '*'], 'names are text, never markup');
  assert.equal(await page.$('#profiles h2 i, #profstrip i'), null);
});

test('delete asks first; with no profiles left the card says so', { skip: guard || false }, async () => {
  await openProfiles();
  let r = await use('#profdelete', null);
  assert.deepEqual(r.asked, {
    type: 'confirm', value: '',
    message: 'Delete stored profile "Winter"? Zones using it will keep their last-transferred schedule.',
  });
  assert.deepEqual(r.writes, []);
  r = await use('#profdelete', true, 'Profile deleted');
  assert.deepEqual(r.writes, [{ CLEAR_PROFILE: 'Winter' }]);
  await page.waitForFunction(() => document.querySelector('#profiles h2').textContent === 'Bedrooms #2');
  assert.deepEqual((await card()).strip, ['Bedrooms*']);
  await use('#profdelete', true, 'Profile deleted');
  await page.waitForFunction(() => !document.querySelector('#profstrip button[data-z]'));
  assert.equal(await page.textContent('#profiles'), 'No stored profiles on the hub.');
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('the new-profile form: drawn once, kept across refreshes, checked and stored', { skip: guard || false }, async () => {
  await openProfiles();
  await page.click('#newprofile summary');
  assert.equal(await page.getAttribute('#newprofname', 'placeholder'), 'e.g. Winter weekdays');
  assert.match(await page.textContent('#newprofbody .notice'), /Set both rows the same, or adjust the weekday row afterwards in the Heatmiser app\.$/);
  const days = await page.$$eval('#newprof-table tr[data-day]', (trs) => trs.map((t) => t.dataset.day));
  assert.equal(days.length, 7, 'follows the hub\'s 7 day format');
  const blank = await page.$$eval('#newprof-table input', (is) => is.map((i) => i.value));
  assert.ok(blank.every((v, i) => (i % 2 ? v === '16' : v === '')), 'every level starts empty at 16');

  await page.click('#newprofstore');
  await h.toastText(page, 'Give the profile a name', true);

  await page.fill('#newprofname', '  Test profile ');
  await page.fill('#newprof-table tr[data-day=monday] input[data-time=wake]', '07:00');
  await page.fill('#newprof-table tr[data-day=monday] input[data-temp=wake]', '20');
  await page.$eval('#newprof-table', (t) => { t.dataset.mark = '1'; });
  await h.refresh(page, true);
  assert.equal(await page.$eval('#newprof-table', (t) => t.dataset.mark), '1', 'not redrawn by a status load');
  assert.equal(await page.inputValue('#newprofname'), '  Test profile ');

  await env.stack.clearCommands();
  await page.click('#newprofstore');
  await h.toastText(page, 'Profile "Test profile" stored');
  const info = {};
  for (const d of ['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday']) {
    info[d] = { wake: ['24:00', 16], leave: ['24:00', 16], return: ['24:00', 16], sleep: ['24:00', 16] };
  }
  info.monday.wake = ['07:00', 20];
  assert.deepEqual(await env.stack.writes(), [{ STORE_PROFILE: { info, name: 'Test profile' } }]);
  await page.waitForSelector('#profstrip button[data-z="Test profile"]');
  assert.deepEqual(h.unexpectedErrors(page), []);
});

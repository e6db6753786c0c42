// The advanced tab: a raw command to the hub (reads go straight out, writes
// are asked about first), its output box, and the hub command log.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.suite();
const { guard } = env;
let page;

async function openAdvanced() {
  page = await h.openPage(env.stack);
  await page.click('#tabs button[data-tab=advanced]');
  await page.waitForSelector('#logtable tbody tr');
}

/** Types a command, sends it with Enter or the button, and waits for the output box to settle. */
async function send(text, { enter = false, answer = true } = {}) {
  await env.stack.clearCommands();
  await page.evaluate(() => {
    document.querySelector('#rawout').textContent = '';
    document.querySelectorAll('#logtable tbody tr').forEach((tr) => { tr.dataset.old = '1'; });
  });
  let asked = null;
  const onDialog = (d) => {
    asked = d.message();
    if (answer) d.accept();
    else d.dismiss();
  };
  page.once('dialog', onDialog);
  await page.fill('#rawcmd', text);
  if (enter) await page.press('#rawcmd', 'Enter');
  else await page.click('#rawsend');
  page.off('dialog', onDialog);
  const sent = asked === null || answer;
  if (sent) {
    await page.waitForFunction(() => {
      const t = document.querySelector('#rawout').textContent;
      return t !== '' && t !== '…';
    });
    // The log is loaded anew after every command that went out.
    await page.waitForFunction(() => document.querySelector('#logtable tbody tr') && !document.querySelector('#logtable tbody tr[data-old]'));
  } else {
    await page.evaluate(() => 0);
  }
  const commands = (await env.stack.sim('GET', '/commands')).map((c) => c.text);
  return { asked, out: await page.textContent('#rawout'), commands };
}

test('a read goes out without a question and its reply fills the output; the log shows it first', { skip: guard || false }, async () => {
  await openAdvanced();
  assert.equal(await page.getAttribute('#rawcmd', 'placeholder'), '{"INFO":0}');
  const r = await send(' {"INFO":0} ', { enter: true });
  assert.equal(r.asked, null);
  assert.ok(r.commands.includes('{"INFO":0}'));
  const reply = JSON.parse(r.out);
  assert.ok(Array.isArray(reply.devices) && reply.HUB_TIME > 0, 'the hub\'s own reply');
  assert.match(r.out, /^\{\n "/, 'indented by one space');

  const log = await page.$$eval('#logtable tbody tr', (trs) => trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent)));
  const row = log.find((cells) => cells[2] === '{"INFO":0}');
  assert.ok(row, 'the raw command is in the log');
  assert.match(row[0], /^\d{1,2}:\d\d:\d\d( [AP]M)?$/, 'local time of day');
  assert.match(row[1], /^\d+$/);

  // Once nothing else is talking to the hub, Refresh shows exactly the server's log.
  await h.refresh(page, true);
  await page.evaluate(() => document.querySelectorAll('#logtable tbody tr').forEach((tr) => { tr.dataset.old = '1'; }));
  await page.click('#logrefresh');
  await page.waitForFunction(() => !document.querySelector('#logtable tbody tr[data-old]'));
  const shown = await page.$$eval('#logtable tbody tr', (trs) => trs.map((tr) => tr.cells[2].textContent));
  const api = await (await fetch(env.stack.base + '/api/log')).json();
  assert.deepEqual(shown, api.map((e) => e.cmd), 'every entry, in the order received');

  for (const key of ['GET_SYSTEM', 'READ_COMFORT_LEVELS', 'VIEW_ROC', 'FIRMWARE', 'DEVICES_SN', 'STATISTICS', 'ENGINEERS_DATA']) {
    const arg = key === 'READ_COMFORT_LEVELS' || key === 'VIEW_ROC' ? ['Hall'] : 0;
    const s = await send(JSON.stringify({ [key]: arg }));
    assert.equal(s.asked, null, key);
  }
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('a write is asked about first; declining sends nothing', { skip: guard || false }, async () => {
  await openAdvanced();
  const cmd = '{"SET_TEMP":[22.5,["Kitchen"]]}';
  let r = await send(cmd, { answer: false });
  assert.equal(r.asked, '"SET_TEMP" looks like a write command. Send it to the hub?');
  assert.deepEqual(r.commands, []);
  assert.equal(r.out, '');

  r = await send(cmd);
  assert.ok(r.commands.includes(cmd));
  assert.match(JSON.parse(r.out).result, /temperature was set/i);
  await page.waitForFunction(async () => {
    const { state } = await import(location.origin + '/js/state.js');
    return state.status.live.devices.find((d) => d.ZONE_NAME === 'Kitchen').SET_TEMP === '22.5';
  });
});

test('bad input: not JSON, not one key, and a failed exchange in the log', { skip: guard || false }, async () => {
  await openAdvanced();
  await page.fill('#rawcmd', '{"INFO":');
  await page.click('#rawsend');
  await h.toastText(page, 'Not valid JSON', true);

  let r = await send('{"GET_SYSTEM":0,"INFO":0}');
  assert.equal(r.out, 'Error: command must be a single-key JSON object');
  assert.deepEqual(r.commands, []);
  r = await send('{}');
  assert.equal(r.asked, '"" looks like a write command. Send it to the hub?');
  assert.equal(r.out, 'Error: command must be a single-key JSON object');

  // A hub error is still a reply; only a failed exchange is marked in the log.
  r = await send('{"NO_SUCH":0}');
  assert.match(JSON.parse(r.out).error, /unknown command/);
  await env.stack.faults({ close: ['STATISTICS'] });
  r = await send('{"STATISTICS":0}');
  assert.match(r.out, /^Error: /);
  const bad = await page.$$eval('#logtable tbody tr', (trs) => trs.map((tr) => [tr.cells[2].textContent, tr.cells[3].className]));
  assert.deepEqual(bad.find((b) => b[0] === '{"STATISTICS":0}'), ['{"STATISTICS":0}', 'mono bad']);
  assert.deepEqual(bad.find((b) => b[0] === '{"NO_SUCH":0}'), ['{"NO_SUCH":0}', 'mono']);
  const color = await page.$eval('#logtable td.bad', (c) => getComputedStyle(c).color);
  assert.equal(color, 'rgb(232, 112, 92)');

  // Refresh reads the log again.
  await page.evaluate(() => { document.querySelector('#logtable tbody').innerHTML = ''; });
  await page.click('#logrefresh');
  await page.waitForSelector('#logtable tbody tr');
  assert.deepEqual(h.unexpectedErrors(page, [/status of 500/]), []);
});

test('"Download hub capture" saves the hub\'s replies, without the PIN, as a dated file', { skip: guard || false }, async () => {
  await openAdvanced();
  await env.stack.clearCommands();
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#capture')]);
  assert.match(download.suggestedFilename(), /^emberly-capture-\d{8}-\d{4}\.json$/);
  const path = await download.path();
  const capture = JSON.parse(require('node:fs').readFileSync(path, 'utf8'));
  assert.equal(capture.replies.length, 13);
  assert.equal(capture.replies[0].command, '{"GET_LIVE_DATA":0}');
  assert.doesNotMatch(capture.replies[0].reply, /"PIN_NUMBER":"\d/);
  await h.toastText(page, 'Hub capture saved as ' + download.suggestedFilename());
  const sent = (await env.stack.sim('GET', '/commands')).map((c) => c.text);
  assert.ok(sent.includes('{"GET_TEMPLOG":["' + JSON.parse(capture.replies[0].reply).devices[0].ZONE_NAME + '"]}'));
  assert.equal(await page.isEnabled('#capture'), true);
});

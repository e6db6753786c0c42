// Members the hub leaves out: the zone and hub tabs leave out the part that
// has no value, or show "—" for a whole value, and never a stray separator.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.suite();
const { guard } = env;

// A separator or bracket with nothing on one side, or a value that is not one.
const DANGLING = /^\s*[·/(]|[·/(]\s*$|\(\s*\)|\(\s|\s\)|\s[·/]\s*[·/]\s|undefined|null|NaN|Invalid Date/;

/** Opens a page whose status answers pass through strip(json) first, as set by the test. */
async function openStubbed(state) {
  return h.openPage(env.stack, {
    beforeGoto: (p) => p.route('**/api/status*', async (route) => {
      const res = await route.fetch();
      const json = await res.json();
      state.strip(json);
      return route.fulfill({ response: res, json });
    }),
  });
}

const kv = (page, table) => page.$$eval(`${table} tr`, (rows) => Object.fromEntries(rows.map((r) => [r.cells[0].textContent, r.cells[1].textContent])));

const without = (obj, ...keys) => keys.forEach((k) => { delete obj[k]; });

test('device information leaves out what a zone\'s records lack', { skip: guard || false }, async () => {
  const st = await env.stack.status();
  const dev = st.live.devices.find((d) => d.ZONE_NAME === 'Kitchen');
  const eng = st.engineers.Kitchen;
  const kitchen = (json) => json.live.devices.find((d) => d.ZONE_NAME === 'Kitchen');
  const cases = [
    ['no stat version', (j) => without(j.engineers.Kitchen, 'STAT_VERSION'), 'Device type', String(eng.DEVICE_TYPE)],
    ['no device type', (j) => without(j.engineers.Kitchen, 'DEVICE_TYPE'), 'Device type', `stat version ${eng.STAT_VERSION}`],
    ['neither', (j) => without(j.engineers.Kitchen, 'DEVICE_TYPE', 'STAT_VERSION'), 'Device type', '—'],
    ['no RF sensor mode', (j) => without(j.engineers.Kitchen, 'RF_SENSOR_MODE'), 'Sensor', String(eng.SENSOR_MODE)],
    ['no sensor mode', (j) => without(j.engineers.Kitchen, 'SENSOR_MODE'), 'Sensor', `RF ${eng.RF_SENSOR_MODE}`],
    ['no fan control', (j) => without(kitchen(j), 'FAN_CONTROL'), 'Mode', `${dev.HC_MODE} · thermostat`],
    ['no mode at all', (j) => without(kitchen(j), 'HC_MODE', 'THERMOSTAT', 'FAN_CONTROL'), 'Mode', '—'],
    ['no active level', (j) => without(kitchen(j), 'ACTIVE_LEVEL'), 'Active level', '—'],
    ['no stat clock', (j) => without(kitchen(j), 'DATE', 'TIME'), 'Stat clock', '—'],
    ['no serial', (j) => without(j.serials, 'Kitchen'), 'Serial', '—'],
    ['no engineer data', (j) => without(j.engineers, 'Kitchen'), 'Engineer data saved', '—'],
  ];
  const state = { strip: () => {} };
  const page = await openStubbed(state);
  await page.click('#tabs button[data-tab=zone]');
  await page.click('#zonestrip button[data-z="Kitchen"]');
  await page.waitForFunction(() => document.querySelector('#zonedetail h1')?.textContent === 'Kitchen');
  for (const [name, strip, row, want] of cases) {
    state.strip = strip;
    await h.refresh(page, true);
    const info = await kv(page, '#zonedetail table.kv');
    assert.equal(info[row], want, name);
    for (const [k, v] of Object.entries(info)) assert.doesNotMatch(v, DANGLING, `${name}: ${k} reads "${v}"`);
  }
  // A hold without its figures still reads as a hold.
  state.strip = (j) => Object.assign(kitchen(j), { HOLD_ON: true, HOLD_TEMP: undefined, HOLD_TIME: undefined });
  await h.refresh(page, true);
  const chips = await page.$$eval('#zonedetail .big .chip', (cs) => cs.map((c) => c.textContent));
  assert.ok(chips.includes('Hold'), chips.join('|'));
  assert.deepEqual(h.unexpectedErrors(page), []);
});

test('hub facts leave out what the hub\'s records lack', { skip: guard || false }, async () => {
  const cases = [
    ['no hub type', (j) => without(j.system, 'HUB_TYPE'), 'Firmware', '2134'],
    ['no firmware', (j) => { without(j.system, 'HUB_VERSION'); j.firmware = {}; }, 'Firmware', 'hub type 2'],
    ['no heating mode', (j) => without(j.system, 'GLOBAL_HC_MODE'), 'System type', 'HeatOnly'],
    ['no system type', (j) => without(j.system, 'GLOBAL_SYSTEM_TYPE', 'GLOBAL_HC_MODE'), 'System type', '—'],
    ['no time zone', (j) => without(j.system, 'TIME_ZONE'), 'Time zone offset', '—'],
    ['no NTP state', (j) => without(j.system, 'NTP_ON'), 'NTP client', '—'],
    ['no DST state', (j) => without(j.system, 'DST_ON'), 'DST', 'Auto'],
    ['no DST at all', (j) => without(j.system, 'DST_ON', 'DST_AUTO'), 'DST', '—'],
    ['no hub clock', (j) => without(j.live, 'HUB_TIME'), 'Hub local time', '—'],
    ['no heating levels', (j) => without(j.system, 'HEATING_LEVELS'), 'Heating levels', '—'],
    ['no zones', (j) => { j.zones = {}; }, 'Zones', '—'],
  ];
  const state = { strip: () => {} };
  const page = await openStubbed(state);
  await page.click('#tabs button[data-tab=hub]');
  await page.waitForSelector('#hubdetail .hubgrid');
  for (const [name, strip, row, want] of cases) {
    state.strip = strip;
    await h.refresh(page, true);
    const info = await kv(page, '#hubdetail table.kv');
    assert.equal(info[row], want, name);
    delete info['Hub address'];
    for (const [k, v] of Object.entries(info)) assert.doesNotMatch(v, DANGLING, `${name}: ${k} reads "${v}"`);
  }
  assert.deepEqual(h.unexpectedErrors(page), []);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { byDeviceKey, deviceKey, isPlaceholder, isThermostat, shown, startTarget } from '../../web/public/js/hub-values.js';

const table = (name, fn, cases) => {
  for (const [args, want] of cases) {
    assert.deepEqual(fn(...args), want, `${name}(${args.map((a) => JSON.stringify(a)).join(', ')})`);
  }
};

test('placeholders stand for "not applicable", by what the value is', () => table('isPlaceholder', isPlaceholder, [
  // Targets: a standby zone reads 255.5; older hubs wrote 239.5 and 255.255.
  [['target', '255.5'], true], [['target', 255.5], true], [['target', '239.5'], true], [['target', '255.255'], true],
  [['target', 100], true], [['target', '99.5'], false], [['target', '21.0'], false], [['target', 5], false],
  [['target', ''], false], [['target', null], false], [['target', 'x'], false], [['target', true], false],
  // Floor temperatures without a probe.
  [['floor', 127], true], [['floor', 127.5], true], [['floor', '127.5'], true], [['floor', 255], true], [['floor', 255.5], true],
  [['floor', 25.5], false], [['floor', 128], false], [['floor', 256], false],
  [['modulation', 170], true], [['modulation', 0], false], [['modulation', 100], false],
  [['engineer', 170], true], [['engineer', '170'], true], [['engineer', 2], false], [['engineer', 0], false],
  [['time', '255:255'], true], [['time', '25:00'], true], [['time', '255.255'], true],
  [['time', '7:00'], false], [['time', '23:59'], false], [['time', ''], false], [['time', undefined], false],
  // A kind the rules do not know has no placeholders.
  [['', 170], false], [['', 255.5], false],
]));

test('placeholders and missing values show as a dash, the rest as the hub wrote them', () => table('shown', shown, [
  [['target', '255.5'], '—'], [['target', '21.0'], '21.0'], [['floor', 127.5], '—'], [['floor', 23.5], '23.5'],
  [['engineer', 170], '—'], [['engineer', 2], '2'], [['engineer', 0], '0'], [['modulation', 170], '—'],
  [['target', undefined], '—'], [['target', null], '—'], [['target', ''], '—'],
]));

test('± and Set start from 20 °C when the target is a placeholder', () => table('startTarget', startTarget, [
  [['255.5'], 20], [[255.5], 20], [['239.5'], 20], [[''], 20], [[undefined], 20], [['x'], 20],
  [['21.5'], 21.5], [[18], 18], [['5.0'], 5],
]));

test('device kinds: a thermostat unless a marker says otherwise', () => table('isThermostat', isThermostat, [
  [[{ THERMOSTAT: true }, { DEVICE_TYPE: 12 }], true],
  [[{}, {}], true],
  [[{ ZONE_NAME: 'x' }, undefined], true],
  [[{ THERMOSTAT: false }, {}], false],
  [[{ THERMOSTAT: false }, { DEVICE_TYPE: 12 }], false],
  [[{ TIMECLOCK: true, THERMOSTAT: true }, {}], false],
  // Engineers' 13 is a time clock or an air thermostat: THERMOSTAT true settles it.
  [[{}, { DEVICE_TYPE: 13 }], false],
  [[{ THERMOSTAT: true }, { DEVICE_TYPE: 13 }], true],
  [[{ THERMOSTAT: 'false' }, {}], true],
  [[null, {}], false],
]));

test('devices are keyed by id, or by name without one, and sorted ids first', () => {
  table('deviceKey', deviceKey, [
    [[{ DEVICE_ID: 3, ZONE_NAME: 'Hall' }], 3], [[{ DEVICE_ID: '4' }], 4], [[{ DEVICE_ID: 0, ZONE_NAME: 'A' }], 0],
    [[{ ZONE_NAME: 'Repeater' }], 'name:Repeater'], [[{ DEVICE_ID: null, ZONE_NAME: 'R' }], 'name:R'], [[{ DEVICE_ID: 'x', ZONE_NAME: 'R' }], 'name:R'],
  ]);
  const list = [{ ZONE_NAME: 'Repeater B' }, { DEVICE_ID: 2, ZONE_NAME: 'Hall' }, { ZONE_NAME: 'Repeater A' }, { DEVICE_ID: 1, ZONE_NAME: 'Hall' }];
  assert.deepEqual(list.sort(byDeviceKey).map((d) => d.DEVICE_ID + ' ' + d.ZONE_NAME),
    ['1 Hall', '2 Hall', 'undefined Repeater A', 'undefined Repeater B']);
});

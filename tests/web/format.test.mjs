// The dashboard's pure formatters, one table per function.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ageText, bytes, capitalWords, fmtDur, formatCode, formatName, formatOf, gaugeLevel, joinParts, pickZones, sampleOk, since, summarise, two, upperFirst,
  withNote,
} from '../../web/public/js/format.js';

const table = (fn, cases) => {
  for (const [args, want] of cases) {
    assert.deepEqual(fn(...args), want, `${fn.name}(${args.map((a) => JSON.stringify(a)).join(', ')})`);
  }
};

const MIN = 60000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

test('fmtDur rounds to minutes and switches unit at an hour and at two days', () => table(fmtDur, [
  [[0], '<1 min'], [[29999], '<1 min'], [[30000], '1 min'], [[59 * MIN], '59 min'], [[59.5 * MIN], '1 h'],
  [[HOUR], '1 h'], [[2 * HOUR + 5 * MIN], '2 h 5 min'], [[47 * HOUR + 59 * MIN], '47 h 59 min'],
  [[2 * DAY], '2 d 0 h'], [[3 * DAY + 4 * HOUR + 30 * MIN], '3 d 4 h'],
]));

test('bytes keeps one decimal below 100 of a unit and reads unknowns as a dash', () => table(bytes, [
  [[0], '0 B'], [[512], '512 B'], [[1023], '1023 B'], [[1024], '1.0 KB'], [[1536], '1.5 KB'],
  [[150 * 1024 * 1024], '150 MB'], [[8 * 1024 ** 3], '8.0 GB'], [[5 * 1024 ** 5], '5120 TB'],
  [['2048'], '2.0 KB'], [[null], '—'], [[undefined], '—'], [[''], '—'], [['abc'], '—'], [[Infinity], '—'],
]));

test('joinParts and withNote leave out what the hub did not give, and no separator with it', () => {
  table(joinParts, [
    [[['HEATING', 'thermostat', 'NONE'], ' · '], 'HEATING · thermostat · NONE'],
    [[['HEATING', 'thermostat', undefined], ' · '], 'HEATING · thermostat'],
    [[[undefined, 'RF 1'], ' / '], 'RF 1'],
    [[[null, '', '  ', 'x'], ' / '], 'x'],
    [[[0, false], ' · '], '0 · false'],
    [[[], ' · '], ''],
  ]);
  table(withNote, [
    [[12, 'stat version 3'], '12 (stat version 3)'],
    [[12, ''], '12'],
    [[undefined, 'stat version 3'], 'stat version 3'],
    [[0, undefined], '0'],
    [[null, null], '—'],
  ]);
});

test('since counts days, hours and minutes back from now', () => {
  const now = 1_700_000_000_000;
  table((t) => since(t, now), [
    [[now], '0 min'], [[now + 5 * MIN], '0 min'], [[now - 59 * 1000], '0 min'], [[now - 12 * MIN], '12 min'],
    [[now - (5 * HOUR + 12 * MIN)], '5 h 12 min'], [[now - (DAY + 3 * HOUR)], '1 day, 3 h'], [[now - 2 * DAY], '2 days, 0 h'],
    [[0], '—'], [[null], '—'], [['x'], '—'],
  ]);
});

test('gaugeLevel: bad from 90, warn from 75, none without a figure', () => table(gaugeLevel, [
  [[0], 'ok'], [[74.9], 'ok'], [[75], 'warn'], [[89.9], 'warn'], [[90], 'bad'], [[100], 'bad'],
  [[null], ''], [[undefined], ''], [[NaN], ''], [['x'], ''],
]));

test('ageText counts 15-minute steps back', () => table(ageText, [
  [[0], 'latest'], [[1], '0h15m ago'], [[3], '0h45m ago'], [[4], '1h ago'], [[95], '23h45m ago'],
]));

test('sampleOk takes plausible room temperatures only', () => table(sampleOk, [
  [[20.5], true], [[0.1], true], [[99.9], true], [[0], false], [[-1], false], [[100], false], [[NaN], false],
]));

test('schedule formats: codes and words map to one format, anything else is unknown', () => {
  const row = (v) => (formatOf(v) || [])[1];
  table(row, [
    [[0], 'NONPROGRAMMABLE'], [[4], '24HOURSFIXED'], [[1], '5DAY/2DAY'], [[2], '7DAY'], [['2'], '7DAY'], [[' 4 '], '24HOURSFIXED'],
    [['ONE'], '24HOURSFIXED'], [['TWO'], '5DAY/2DAY'], [['SEVEN'], '7DAY'], [['seven'], '7DAY'],
    [['ZERO'], 'NONPROGRAMMABLE'], [['NONPROGRAMMABLE'], 'NONPROGRAMMABLE'], [['7DAY'], '7DAY'], [['5DAY/2DAY'], '5DAY/2DAY'],
    [[3], undefined], [['THREE'], undefined], [['x'], undefined], [[''], undefined], [[null], undefined], [[undefined], undefined],
    [[true], undefined], [[2.5], undefined], [[[2]], undefined], [[{}], undefined], [['toString'], undefined], [['constructor'], undefined],
  ]);
  table(formatName, [
    [[0], 'Non-programmable'], [[1], '5 day / 2 day'], [['2'], '7 day'], [[4], '24 hours fixed'], [['SEVEN'], '7 day'], [['ONE'], '24 hours fixed'],
    [[3], 'Unknown (3)'], [['x'], 'Unknown (x)'], [[true], 'Unknown (true)'], [[null], ''], [[undefined], ''], [[''], ''],
  ]);
  table(formatCode, [
    [['NONPROGRAMMABLE'], 0], [['5DAY/2DAY'], 1], [['7DAY'], 2], [['24HOURSFIXED'], 4], [['7 day'], undefined],
  ]);
});

test('text helpers', () => {
  table(two, [[[0], '00'], [[9], '09'], [[12], '12'], [[123], '123']]);
  table(upperFirst, [[['monday'], 'Monday'], [[''], ''], [[null], ''], [[undefined], ''], [['hub lost'], 'Hub lost']]);
  table(capitalWords, [[['monday 09:30'], 'Monday 09:30'], [['a  b'], 'A  B'], [[''], '']]);
});

test('summarise takes the hub\'s own words, else "Done"', () => table(summarise, [
  [[{ result: 'temperature was set' }], 'temperature was set'], [[[{ result: 'ok' }, { result: 'later' }]], 'ok'],
  [[{ result: 0 }], '0'], [[{ error: 'x' }], 'Done'], [[[]], 'Done'], [['text'], 'Done'], [[null], 'Done'], [[[[1]]], 'Done'],
]));

test('pickZones: "*" is all, names match exactly once each, nothing given is null', () => {
  const pool = ['Den', 'Kitchen', 'Living Room'];
  table((a) => pickZones(a, pool), [
    [[null], null], [[undefined], null], [[''], null], [['   '], null],
    [['*'], pool], [[' * '], pool], [['Den'], ['Den']], [['Kitchen, Den'], ['Kitchen', 'Den']],
    [['Den,Den, Den'], ['Den']], [['den'], []], [['Living'], []], [['Living Room ,Nope'], ['Living Room']],
  ]);
  const all = pickZones('*', pool);
  all.push('x');
  assert.equal(pool.length, 3, 'the pool is not handed out to be changed');
});

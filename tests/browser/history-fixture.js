// A generated connectivity history for the history tab: twenty hours of
// samples ending half an hour before the dashboard starts, with a
// three-hour hole, a 12-minute hub outage, a low-battery spell on Hall and
// two hours of stopped time synchronisation.
'use strict';

const MIN = 60000;
const HOUR = 60 * MIN;
const ZONES = ['Living Room', 'Kitchen', 'Hall', 'Main Bedroom', 'Bathroom', 'Study'];

/** The history file's text and the moments it was built around. */
function historyFixture(now) {
  const m = {};
  m.T0 = now - 20 * HOUR;
  m.A = m.T0 + 4 * HOUR; // last sample before the three-hour hole
  m.B = m.A + 3 * HOUR; // polling resumes
  m.C = m.B + HOUR; // the hub stops answering for 12 minutes
  m.D = m.C + HOUR; // Hall on low battery for 40 minutes
  m.E = m.D + 2 * HOUR; // time synchronisation stopped for 2 hours
  m.F = m.E + 2 * HOUR;
  m.L = now - 30 * MIN; // last poll, then "dashboard stopped"

  const lines = [];
  const ok = (t, extra) => lines.push(Object.assign({ t, hub: true, ntp: 'Running', zones: ZONES }, extra));
  const every = (from, to, extra) => {
    for (let t = from; t < to; t += 10 * MIN) ok(t, extra);
  };
  every(m.T0, m.A + 1, {});
  every(m.B, m.C, {});
  lines.push({ t: m.C, hub: false, zones: [], err: 'no answer from the hub' });
  lines.push({ t: m.C + 10 * MIN, hub: false, zones: [], err: 'no answer from the hub' });
  every(m.C + 12 * MIN, m.D, {});
  every(m.D, m.D + 40 * MIN, { low: ['Hall'] });
  every(m.D + 40 * MIN, m.E, {});
  every(m.E, m.F, { ntp: 'Stopped' });
  every(m.F, m.L + 1, { drift: 2 });
  lines.push({ t: m.L + 1000, hub: null, zones: ZONES, note: 'dashboard stopped' });
  m.lines = lines;
  return { text: lines.map((l) => JSON.stringify(l)).join('\n') + '\n', marks: m };
}

module.exports = { historyFixture, ZONES, MIN, HOUR };

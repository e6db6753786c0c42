// The connectivity history as data: each row's stretches of one state and
// the events between them. Pure, so node --test covers it directly.
import { fmtDur, upperFirst } from './format.js';

const LABELS = { ok: 'Online', off: 'Offline', warn: 'Low battery', stopped: 'Stopped', none: 'Not monitored' };

/** A state's name as people read it. */
export function labelFor(state) {
  return LABELS[state] || LABELS.none;
}

/** The rows a reply has: the hub, its clock sync, then each zone in the order first seen. */
export function histRows(snaps, hubLabel) {
  const rows = [{ key: 'hub', label: hubLabel }, { key: 'ntp', label: 'NTP time sync' }];
  const seen = new Set();
  snaps.forEach((s) => (Array.isArray(s.zones) ? s.zones : []).forEach((z) => {
    if (seen.has(z)) return;
    seen.add(z);
    rows.push({ key: 'z:' + z, label: z, zone: z });
  }));
  return rows;
}

/** The longest gap between snapshots that still counts as watched. */
export function gapLimit(reply) {
  return Math.max(2 * (Number(reply.heartbeatMs) || 600000), 5 * (Number(reply.pollMs) || 60000));
}

/** A row's drop-outs: how many, their total and the longest, in milliseconds. */
export function dropTotals(segs) {
  let n = 0;
  let total = 0;
  let longest = 0;
  segs.forEach((s) => {
    if (s.state !== 'off' && s.state !== 'stopped' && s.state !== 'warn') return;
    n += 1;
    total += s.end - s.start;
    longest = Math.max(longest, s.end - s.start);
  });
  return { n, total, longest };
}

/** What one snapshot says about one row. */
export function histState(row, s) {
  if (s.hub === null) return 'none';
  if (s.hub !== true) return row.key === 'hub' ? 'off' : 'none';
  if (row.key === 'hub') return 'ok';
  if (row.key === 'ntp') return s.ntp === 'Running' ? 'ok' : 'stopped';
  if (!(s.zones || []).includes(row.zone)) return 'none';
  if ((s.off || []).includes(row.zone)) return 'off';
  if ((s.low || []).includes(row.zone)) return 'warn';
  return 'ok';
}

/**
 * A row's stretches of one state inside the window. A gap between
 * snapshots longer than the threshold means the dashboard was not running:
 * the last state is trusted for half the threshold, the rest is unknown.
 */
export function histSegments(row, snaps, start, end, gap) {
  const segs = [];
  const push = (a, b, state) => {
    const from = Math.max(a, start);
    const to = Math.min(b, end);
    if (to <= from) return;
    const last = segs[segs.length - 1];
    if (last && last.state === state) last.end = to;
    else segs.push({ start: from, end: to, state });
  };
  snaps.forEach((s, i) => {
    const t0 = Number(s.t);
    const t1 = i + 1 < snaps.length ? Number(snaps[i + 1].t) : end;
    const state = histState(row, s);
    if (t1 - t0 > gap) {
      push(t0, t0 + gap / 2, state);
      push(t0 + gap / 2, t1, 'none');
    } else {
      push(t0, t1, state);
    }
  });
  return segs;
}

/** Drop-outs, recoveries, monitoring gaps and notes, newest first. */
export function histEvents(rows, segsByRow, snaps, start, end) {
  const events = [];
  rows.forEach((row, ri) => {
    const segs = segsByRow[ri];
    for (let i = 1; i < segs.length; i++) {
      const s = segs[i];
      const prev = segs[i - 1];
      if (s.state === prev.state) continue;
      if (s.state === 'none') {
        if (row.key === 'hub') events.push([s.start, 'Monitoring gap (dashboard not running)', 'ev-info', fmtDur(s.end - s.start)]);
      } else if (s.state === 'ok') {
        if (prev.state !== 'none') {
          events.push([s.start, row.label + ' back ' + (row.key === 'ntp' ? 'running' : 'online'), 'ev-ok',
            fmtDur(prev.end - prev.start) + (prev.state === 'warn' ? ' on low battery' : ' ' + labelFor(prev.state).toLowerCase())]);
        }
      } else {
        const what = s.state === 'warn' ? 'low battery' : s.state === 'stopped' ? 'stopped' : 'went offline';
        events.push([s.start, row.label + ' ' + what, s.state === 'warn' ? 'ev-warn' : 'ev-off',
          end - s.end < 60000 ? 'ongoing' : fmtDur(s.end - s.start)]);
      }
    }
  });
  snaps.forEach((s) => {
    if (s.note && Number(s.t) >= start) events.push([Number(s.t), upperFirst(s.note), 'ev-info', '']);
  });
  return events.sort((a, b) => b[0] - a[0]).slice(0, 300);
}

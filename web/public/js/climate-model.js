// The climate log as figures for the zone tab: its chart ranges, heating
// minutes as text, and the heating answer reduced to bars and weeks.
// Pure: tested in node.

/** Range chips: key, label, seconds back from now. */
export const RANGES = [
  ['24h', '24 h', 86400],
  ['7d', '7 days', 7 * 86400],
  ['30d', '30 days', 30 * 86400],
  ['1y', '1 year', 365 * 86400],
];

/** The log stands in for the hub's own 24 hours only once it covers this much. */
export const FEW_HOURS = 3 * 3600;

/** "0 min", "45 min", "3 h", "3 h 5 min". */
export function minutesText(m) {
  const n = Math.max(0, Math.round(Number(m) || 0));
  const h = Math.floor(n / 60);
  const rest = n % 60;
  if (!h) return rest + ' min';
  return h + ' h' + (rest ? ' ' + rest + ' min' : '');
}

/** The local date of a Unix time, "YYYY-MM-DD". */
export function localDate(t) {
  const d = new Date(t * 1000);
  return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
}

/**
 * One zone's heating from GET /api/climate/heating: the days from the
 * range's first day on, their total, and the last seven days against the
 * seven before them.
 */
export function heatingSummary(answer, zone, rangeFrom) {
  const days = answer && Array.isArray(answer.days) ? answer.days : [];
  const z = answer && Array.isArray(answer.zones) ? answer.zones.find((x) => x.zone === zone) : undefined;
  const minutes = days.map((_, i) => (z && Array.isArray(z.minutes) ? Number(z.minutes[i]) || 0 : 0));
  const first = localDate(rangeFrom);
  const bars = [];
  days.forEach((d, i) => { if (d >= first) bars.push({ day: d, minutes: minutes[i] }); });
  const sum = (a) => a.reduce((s, m) => s + m, 0);
  const n = minutes.length;
  return {
    bars,
    total: sum(bars.map((b) => b.minutes)),
    thisWeek: sum(minutes.slice(Math.max(0, n - 7))),
    lastWeek: sum(minutes.slice(Math.max(0, n - 14), Math.max(0, n - 7))),
  };
}

/** "+24 %", "−10 %", or "" when last week had none to compare with. */
export function weekChange(thisWeek, lastWeek) {
  if (!lastWeek) return '';
  const p = Math.round(((thisWeek - lastWeek) / lastWeek) * 100);
  return (p > 0 ? '+' : p < 0 ? '−' : '±') + Math.abs(p) + ' %';
}

/** True when the log's points cover too little of the day to replace the hub's readings. */
export function logTooShort(points) {
  const withTemp = (Array.isArray(points) ? points : []).filter((p) => p[1] !== null);
  if (withTemp.length < 2) return true;
  return withTemp[withTemp.length - 1][0] - withTemp[0][0] < FEW_HOURS;
}

// Pure formatting and picking: no DOM, so node --test covers it directly.

/** Pads clock fields, so 9:05 reads 09:05. */
export function two(n) {
  return String(n).padStart(2, '0');
}

/** First letter in upper case: "monday" reads "Monday". */
export function upperFirst(text) {
  const s = String(text === undefined || text === null ? '' : text);
  return s ? s[0].toUpperCase() + s.slice(1) : s;
}

/** The stat reports its weekday in lower case; shown as a title. */
export function capitalWords(text) {
  return String(text).split(' ').map((w) => (w ? w[0].toUpperCase() + w.slice(1) : w)).join(' ');
}

/** The hub's schedule formats: code, name it takes in commands, and the name people read. */
export const FORMATS = [
  [0, 'NONPROGRAMMABLE', 'Non-programmable'],
  [4, '24HOURSFIXED', '24 hours fixed'],
  [1, '5DAY/2DAY', '5 day / 2 day'],
  [2, '7DAY', '7 day'],
];

// Real hubs write FORMAT as a word; only "ONE" and "SEVEN" were seen, the
// others are taken in case they turn up.
const FORMAT_WORDS = { ZERO: 0, NONPROGRAMMABLE: 0, ONE: 4, TWO: 1, SEVEN: 2 };

/**
 * The hub's FORMAT, as a code (0, 4, 1, 2) or a word ("SEVEN", "ONE"), as
 * its FORMATS row; undefined for anything else, which nothing may act on.
 */
export function formatOf(value) {
  let code;
  if (typeof value === 'number') code = value;
  else if (typeof value === 'string' && /^\s*\d+\s*$/.test(value)) code = Number(value);
  else if (typeof value === 'string') {
    const word = value.trim().toUpperCase();
    code = Object.hasOwn(FORMAT_WORDS, word) ? FORMAT_WORDS[word] : (FORMATS.find(([, n]) => n === word) || [])[0];
  }
  return FORMATS.find(([c]) => c === code);
}

/** The hub's schedule format as people read it; one the page does not know reads "Unknown (value)". */
export function formatName(value) {
  if (value === undefined || value === null || value === '') return '';
  const f = formatOf(value);
  return f ? f[2] : 'Unknown (' + (typeof value === 'string' ? value : JSON.stringify(value)) + ')';
}

/** The hub's code of a format's command name. */
export function formatCode(name) {
  const f = FORMATS.find(([, n]) => n === name);
  return f ? f[0] : undefined;
}

/** A hub time stamp in seconds as local date and time; unset reads "—". */
export function stamp(sec) {
  const n = Number(sec);
  return n ? new Date(n * 1000).toLocaleString() : '—';
}

/** A span as "<1 min", "45 min", "2 h 5 min" or "3 d 4 h". */
export function fmtDur(ms) {
  const m = Math.round(ms / 60000);
  if (m < 1) return '<1 min';
  if (m < 60) return m + ' min';
  if (m < 48 * 60) {
    const rest = m % 60;
    return Math.floor(m / 60) + ' h' + (rest ? ' ' + rest + ' min' : '');
  }
  return Math.floor(m / 1440) + ' d ' + Math.floor((m % 1440) / 60) + ' h';
}

/** A moment as short weekday, day, month and time. */
export function fmtWhen(t) {
  return new Date(t).toLocaleString(undefined, { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

/** Bytes as "512 B", "1.5 KB", "150 MB" or "8.0 GB"; unknown reads "—". */
export function bytes(n) {
  if (n === null || n === undefined || n === '') return '—';
  let v = Number(n);
  if (!Number.isFinite(v)) return '—';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i += 1;
  }
  return (v >= 100 || i === 0 ? v.toFixed(0) : v.toFixed(1)) + ' ' + units[i];
}

/** Time since a moment in milliseconds: "1 day, 3 h", "5 h 12 min", "0 min". */
export function since(ms, now = Date.now()) {
  const t = Number(ms);
  if (!t) return '—';
  const s = Math.max(0, Math.floor((now - t) / 1000));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d >= 1) return d + (d === 1 ? ' day' : ' days') + ', ' + h + ' h';
  if (h >= 1) return h + ' h ' + m + ' min';
  return m + ' min';
}

/** A share in percent as a level: bad from 90, warn from 75, else ok; none without a figure. */
export function gaugeLevel(pct) {
  if (pct === null || pct === undefined || !Number.isFinite(Number(pct))) return '';
  return pct >= 90 ? 'bad' : pct >= 75 ? 'warn' : 'ok';
}

/** Turns an age in 15-minute steps into "latest", "3h ago" or "0h45m ago". */
export function ageText(steps) {
  if (steps === 0) return 'latest';
  const mins = steps * 15;
  const h = Math.floor(mins / 60);
  const m = mins % 60;
  return h + 'h' + (m ? m + 'm' : '') + ' ago';
}

/** A reading counts only when it is a plausible room temperature; zeros are a rejoined stat's empty buffer. */
export function sampleOk(v) {
  return Number.isFinite(v) && v > 0 && v < 100;
}

/** The hub's own confirmation text when it gave one. */
export function summarise(result) {
  const first = Array.isArray(result) ? result[0] : result;
  if (first && typeof first === 'object' && !Array.isArray(first) && 'result' in first) {
    return String(first.result);
  }
  return 'Done';
}

/**
 * The zones a prompt answer names among the pool: "*" is all of them,
 * otherwise the comma-separated names that match exactly. Null when the
 * user cancelled or gave nothing.
 */
export function pickZones(answer, pool) {
  if (answer === null || answer === undefined) return null;
  const a = answer.trim();
  if (!a) return null;
  if (a === '*') return pool.slice();
  const out = [];
  a.split(',').map((s) => s.trim()).forEach((n) => {
    if (pool.includes(n) && !out.includes(n)) out.push(n);
  });
  return out;
}

/** Whether the hub gave a value: not left out, null or empty text. */
export function given(v) {
  return v !== undefined && v !== null && String(v).trim() !== '';
}

/** The given parts joined by sep, so a missing one leaves no stray separator; "" when none is given. */
export function joinParts(parts, sep) {
  return parts.filter(given).map(String).join(sep);
}

/** The value with its note in brackets, either alone when the other is missing, "—" when both are. */
export function withNote(value, note) {
  if (given(value) && given(note)) return value + ' (' + note + ')';
  if (given(value)) return String(value);
  return given(note) ? String(note) : '—';
}

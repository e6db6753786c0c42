// The zone's temperature charts as inline SVG: the stat's own 24-hour
// buffer, and the climate log over a longer range with the set temperature
// stepped and heating shaded. Both share one frame, grid, path builder and
// hover routine. Markup is pure, so node tests it; only the wiring needs a page.
import { ageText, sampleOk, two } from './format.js';

/** Height and margins of the plot, shared by drawing and hover. */
const GEO = { H: 150, L: 34, R: 10, T: 10, B: 24 };
/** Space between the pointer and the tooltip. */
const TIP_GAP = 12;
const f = (n) => n.toFixed(1);

/** The plot at a width: drawn at the real width so its text is never stretched. */
function frame(width) {
  const W = Math.max(320, Math.round(width) || 640);
  const plotW = W - GEO.L - GEO.R;
  const plotH = GEO.H - GEO.T - GEO.B;
  return { ...GEO, W, plotW, plotH, base: GEO.T + plotH };
}

/** Where a temperature sits on the plot, kept inside the scale. */
function scaleY(g, lo, hi) {
  return (v) => g.T + (1 - (Math.min(hi, Math.max(lo, v)) - lo) / (hi - lo)) * g.plotH;
}

/** Scale bounds: whole degrees a degree beyond the values, at least 4 apart. */
export function bounds(values) {
  let lo = Math.floor(Math.min(...values) - 1);
  let hi = Math.ceil(Math.max(...values) + 1);
  if (hi - lo < 4) { lo -= 1; hi += 1; }
  return { lo, hi };
}

/** Lines at the bottom, middle and top of the scale, with their degrees. */
function grid(g, lo, hi, yAt) {
  return [lo, (lo + hi) / 2, hi].map((v) => {
    const y = f(yAt(v));
    return '<line class="grid" x1="' + g.L + '" x2="' + (g.W - g.R) + '" y1="' + y + '" y2="' + y + '"/>' +
      '<text x="' + (g.L - 6) + '" y="' + y + '" text-anchor="end" dominant-baseline="middle">' + Math.round(v) + '°</text>';
  }).join('');
}

/** Time labels under the plot, [x, text] each; the first starts at its x. */
function timeLabels(g, marks) {
  return marks.map(([x, text], k) => '<text class="tlabel" x="' + f(x) + '" y="' + (g.H - 6) + '" text-anchor="' +
    (k === 0 ? 'start' : 'middle') + '">' + text + '</text>').join('');
}

/** The temperature line and the area under it: one piece per run of [x, y] points, so gaps stay gaps. */
function runPaths(runs, base) {
  let line = '';
  let area = '';
  runs.filter((r) => r.length).forEach((r) => {
    const pts = r.map(([x, y]) => f(x) + ' ' + f(y)).join('L');
    line += 'M' + pts;
    area += 'M' + f(r[0][0]) + ' ' + f(base) + 'L' + pts + 'L' + f(r[r.length - 1][0]) + ' ' + f(base) + 'Z';
  });
  return { line, area };
}

/** The amber fade under the line. */
function fade(id) {
  return '<linearGradient id="' + id + '" x1="0" y1="0" x2="0" y2="1">' +
    '<stop offset="0" stop-color="var(--amber-2)" stop-opacity="0.28"/><stop offset="1" stop-color="var(--amber-2)" stop-opacity="0"/></linearGradient>';
}

/** The svg around a chart's own layers, with the hover guide, dot and hit area, and the tooltip after it. */
function svgChart(g, cls, attrs, defs, body) {
  return '<svg class="' + cls + '" viewBox="0 0 ' + g.W + ' ' + g.H + '" preserveAspectRatio="none" width="100%" height="' + g.H + '"' +
    attrs + ' data-w="' + g.W + '"><defs>' + defs + '</defs>' + body +
    '<line class="guide" x1="0" x2="0" y1="' + g.T + '" y2="' + g.base + '" visibility="hidden"/>' +
    '<circle class="hoverdot" r="4" cx="0" cy="0" fill="var(--amber-2)" stroke="var(--ground)" stroke-width="2" visibility="hidden"/>' +
    '<rect class="hit" x="' + g.L + '" y="' + g.T + '" width="' + g.plotW + '" height="' + g.plotH + '"/>' +
    '</svg><div class="chart-tip" hidden></div>';
}

/** The stat's 24-hour buffer: one reading every 15 minutes, oldest first. */
export function chart(readings, time, width) {
  const vals = (Array.isArray(readings) ? readings : []).map((r) => (r === null || r === '' ? NaN : Number(r)));
  const ok = vals.map(sampleOk);
  const usable = vals.filter((v, i) => ok[i]);
  if (usable.length < 2) {
    return '<p class="chart-empty">Not enough readings yet. The thermostat fills its 24-hour buffer one sample every 15 minutes.</p>';
  }
  const g = frame(width);
  const { lo, hi } = bounds(usable);
  const N = vals.length;
  const xAt = (i) => g.L + (i / (N - 1)) * g.plotW;
  const yAt = scaleY(g, lo, hi);

  const runs = [];
  let run = null;
  vals.forEach((v, i) => {
    if (!ok[i]) {
      run = null;
      return;
    }
    if (!run) { run = []; runs.push(run); }
    run.push([xAt(i), yAt(v)]);
  });
  const { line, area } = runPaths(runs, g.base);

  // Labels count back from the stat's own clock when it gave hours and minutes.
  const ref = new Date();
  const m = /^(\d{1,2}):(\d{2})$/.exec(String(time === undefined || time === null ? '' : time).trim());
  if (m) ref.setHours(Number(m[1]), Number(m[2]), 0, 0);
  const marks = [];
  for (let i = 0; i < N; i += 16) {
    const at = new Date(ref.getTime() - (N - 1 - i) * 15 * 60000);
    marks.push([xAt(i), two(at.getHours()) + ':' + two(at.getMinutes())]);
  }

  return svgChart(g, 'chart',
    ' data-values="' + vals.map((v, i) => (ok[i] ? v : '')).join(',') + '" data-lo="' + lo + '" data-hi="' + hi + '"',
    fade('chartfill'),
    grid(g, lo, hi, yAt) + timeLabels(g, marks) +
    '<path class="area" d="' + area + '" fill="url(#chartfill)"/>' +
    '<path class="line" d="' + line + '"/>');
}

/** A time label of the long-range chart: hours for a day or less, else day and month. */
export function timeLabel(t, span) {
  const d = new Date(t * 1000);
  if (span <= 86400 * 1.5) return two(d.getHours()) + ':' + two(d.getMinutes());
  return d.getDate() + '/' + (d.getMonth() + 1);
}

/**
 * The climate log's chart. points: [[t, temp, set, heatingMinutes], ...]
 * from /api/climate, oldest first; from/to bound the x axis (Unix seconds);
 * step is the points' step.
 */
export function climateChart(points, step, from, to, width) {
  const pts = (Array.isArray(points) ? points : []).filter((p) => Array.isArray(p) && p.length >= 4);
  const temps = pts.filter((p) => p[1] !== null).map((p) => p[1]);
  if (temps.length < 2) {
    return '<p class="chart-empty">Not enough readings in the climate log for this range yet.</p>';
  }
  const g = frame(width);
  const { lo, hi } = bounds(temps.concat(pts.filter((p) => p[2] !== null).map((p) => p[2])));
  const span = Math.max(1, to - from);
  const xAt = (t) => g.L + ((t - from) / span) * g.plotW;
  const yAt = scaleY(g, lo, hi);

  // A missing step breaks the line only when the gap is longer than three steps.
  const runs = [];
  let run = [];
  pts.forEach((p, i) => {
    if (p[1] === null || (i > 0 && p[0] - pts[i - 1][0] > step * 3)) {
      runs.push(run);
      run = [];
    }
    if (p[1] !== null) run.push([xAt(p[0]), yAt(p[1])]);
  });
  runs.push(run);
  const { line, area } = runPaths(runs, g.base);

  // The set temperature holds until the next point: a stepped line.
  let setLine = '';
  let prev = null;
  pts.forEach((p) => {
    if (p[2] === null) { prev = null; return; }
    const x = f(xAt(p[0]));
    const y = f(yAt(p[2]));
    setLine += prev === null ? 'M' + x + ' ' + y : 'H' + x + 'V' + y;
    prev = p;
  });
  if (prev) setLine += 'H' + f(xAt(Math.min(to, prev[0] + step)));

  // Heating: a band per step under the curve, stronger the more of the step was heating.
  const bw = Math.max(0.5, (step / span) * g.plotW);
  let heat = '';
  pts.forEach((p) => {
    if (!(p[3] > 0)) return;
    const share = Math.min(1, p[3] / Math.max(1, step / 60));
    heat += '<rect class="heatband" x="' + f(xAt(p[0])) + '" y="' + g.T + '" width="' + f(bw) + '" height="' + g.plotH +
      '" fill-opacity="' + (0.25 + 0.45 * share).toFixed(2) + '"/>';
  });

  const marks = [];
  for (let k = 0; k < 6; k += 1) {
    const t = from + (span * k) / 6;
    marks.push([xAt(t), timeLabel(t, span)]);
  }

  return svgChart(g, 'chart climate',
    ' data-points="' + pts.length + '" data-from="' + from + '" data-to="' + to + '" data-lo="' + lo + '" data-hi="' + hi + '"' +
    ' tabindex="0" role="img" aria-label="Temperature and set temperature; arrow keys step through the readings"',
    fade('climatefill') + '<clipPath id="climateclip"><path d="' + area + '"/></clipPath>',
    grid(g, lo, hi, yAt) + timeLabels(g, marks) + '<g clip-path="url(#climateclip)">' + heat + '</g>' +
    '<path class="area" d="' + area + '" fill="url(#climatefill)"/>' +
    '<path class="line" d="' + line + '"/>' +
    '<path class="setline" d="' + setLine + '"/>');
}

/** The tooltip text of one point of the climate log. */
export function pointText(p, step) {
  const when = new Date(p[0] * 1000);
  const day = when.toLocaleDateString(undefined, { day: 'numeric', month: 'short' });
  const parts = [p[1] === null ? 'no reading' : p[1].toFixed(1) + '°'];
  if (p[2] !== null) parts.push('set ' + p[2].toFixed(1) + '°');
  if (p[3] > 0) parts.push('heating ' + p[3] + ' of ' + Math.round(step / 60) + ' min');
  return parts.join(' · ') + ' · ' + day + ' ' + two(when.getHours()) + ':' + two(when.getMinutes());
}

/**
 * Hover (and arrow keys when keys is set): a guide at the nearest point, a
 * dot on its reading, and the tooltip beside the pointer (beside the dot
 * when the keyboard moved it). The chart tells its points through
 * count, x(i) and value(i) in plot units, text(i), and indexAt(x).
 */
function wireHover(box, { count, x, value, text, indexAt, keys }) {
  const svg = box.querySelector('svg.chart');
  if (!svg || !count) return;
  const tip = box.querySelector('.chart-tip');
  const guide = svg.querySelector('.guide');
  const dot = svg.querySelector('.hoverdot');
  const g = frame(Number(svg.dataset.w));
  const yAt = scaleY(g, Number(svg.dataset.lo), Number(svg.dataset.hi));
  let at = count - 1;

  // SVG elements have no offsets: the tip is placed against its positioned host.
  const place = (px, py) => {
    const host = (tip.offsetParent || box).getBoundingClientRect();
    const w = tip.offsetWidth;
    const h = tip.offsetHeight;
    let left = px - host.left + TIP_GAP;
    if (left + w > host.width) left = px - host.left - TIP_GAP - w;
    left = Math.max(0, Math.min(host.width - w, left));
    tip.style.left = left + 'px';
    tip.style.top = (py - host.top - h / 2) + 'px';
  };
  const show = (i, pointer) => {
    at = i;
    const rect = svg.getBoundingClientRect();
    const sx = rect.width / g.W;
    const sy = rect.height / g.H;
    const cx = x(i);
    const v = value(i);
    guide.setAttribute('x1', f(cx));
    guide.setAttribute('x2', f(cx));
    guide.setAttribute('visibility', 'visible');
    if (v === null) {
      dot.setAttribute('visibility', 'hidden');
    } else {
      dot.setAttribute('cx', f(cx));
      dot.setAttribute('cy', f(yAt(v)));
      dot.setAttribute('visibility', 'visible');
    }
    tip.textContent = text(i);
    tip.hidden = false;
    if (pointer) place(pointer.clientX, pointer.clientY);
    else place(rect.left + cx * sx, rect.top + (v === null ? g.T : yAt(v)) * sy);
  };
  const hide = () => {
    guide.setAttribute('visibility', 'hidden');
    dot.setAttribute('visibility', 'hidden');
    tip.hidden = true;
  };
  svg.addEventListener('pointermove', (ev) => {
    const rect = svg.getBoundingClientRect();
    show(indexAt(((ev.clientX - rect.left) / rect.width) * g.W), ev);
  });
  svg.addEventListener('pointerleave', hide);
  if (!keys) return;
  svg.addEventListener('blur', hide);
  svg.addEventListener('focus', () => show(at));
  svg.addEventListener('keydown', (ev) => {
    if (ev.key !== 'ArrowLeft' && ev.key !== 'ArrowRight') return;
    ev.preventDefault();
    show(Math.min(count - 1, Math.max(0, at + (ev.key === 'ArrowLeft' ? -1 : 1))));
  });
}

/** Hover over the 24-hour chart: each reading with its age. */
export function wireChart(box) {
  const svg = box.querySelector('svg.chart');
  if (!svg) return;
  const vals = svg.dataset.values.split(',').map((s) => (s === '' ? null : Number(s)));
  const N = vals.length;
  const g = frame(Number(svg.dataset.w));
  wireHover(box, {
    count: N,
    x: (i) => g.L + (i / (N - 1)) * g.plotW,
    value: (i) => vals[i],
    text: (i) => (vals[i] === null ? 'no reading' : vals[i].toFixed(1) + '°') + ' · ' + ageText(N - 1 - i),
    indexAt: (px) => Math.round(Math.min(1, Math.max(0, (px - g.L) / g.plotW)) * (N - 1)),
  });
}

/** Hover and arrow keys over the climate log's chart: each point with its figures. */
export function wireClimateChart(box, points, step) {
  const svg = box.querySelector('svg.climate');
  if (!svg || !points.length) return;
  const from = Number(svg.dataset.from);
  const to = Number(svg.dataset.to);
  const g = frame(Number(svg.dataset.w));
  const xAt = (t) => g.L + ((t - from) / Math.max(1, to - from)) * g.plotW;
  wireHover(box, {
    count: points.length,
    x: (i) => xAt(points[i][0]),
    value: (i) => points[i][1],
    text: (i) => pointText(points[i], step),
    indexAt: (px) => {
      const t = from + ((px - g.L) / g.plotW) * (to - from);
      let best = 0;
      points.forEach((p, i) => { if (Math.abs(p[0] - t) < Math.abs(points[best][0] - t)) best = i; });
      return best;
    },
    keys: true,
  });
}

// The long-range chart of the climate log: temperature, the set temperature
// as a stepped line, and heating shaded under the curve. Same look as the
// hub's 24-hour chart; pure markup, so it is tested in node.
import { two } from './format.js';

const GEO = { H: 150, L: 34, R: 10, T: 10, B: 24 };
const f = (n) => n.toFixed(1);

/** A time label: hours for a day or less, else day and month. */
export function timeLabel(t, span) {
  const d = new Date(t * 1000);
  if (span <= 86400 * 1.5) return two(d.getHours()) + ':' + two(d.getMinutes());
  return d.getDate() + '/' + (d.getMonth() + 1);
}

/** Scale bounds as the hub's chart takes them: whole degrees, at least 4 apart. */
export function bounds(values) {
  let lo = Math.floor(Math.min(...values) - 1);
  let hi = Math.ceil(Math.max(...values) + 1);
  if (hi - lo < 4) { lo -= 1; hi += 1; }
  return { lo, hi };
}

/**
 * points: [[t, temp, set, heatingMinutes], ...] from /api/climate, oldest
 * first; from/to bound the x axis (Unix seconds); step is the points' step.
 */
export function climateChart(points, step, from, to, width) {
  const pts = (Array.isArray(points) ? points : []).filter((p) => Array.isArray(p) && p.length >= 4);
  const temps = pts.filter((p) => p[1] !== null).map((p) => p[1]);
  if (temps.length < 2) {
    return '<p class="chart-empty">Not enough readings in the climate log for this range yet.</p>';
  }
  const W = Math.max(320, Math.round(width) || 640);
  const { H, L, R, T, B } = GEO;
  const plotW = W - L - R;
  const plotH = H - T - B;
  const base = T + plotH;
  const { lo, hi } = bounds(temps.concat(pts.filter((p) => p[2] !== null).map((p) => p[2])));
  const span = Math.max(1, to - from);
  const xAt = (t) => L + ((t - from) / span) * plotW;
  const yAt = (v) => T + (1 - (Math.min(hi, Math.max(lo, v)) - lo) / (hi - lo)) * plotH;

  // Runs break where a step is missing, so gaps stay gaps.
  let line = '';
  let area = '';
  let run = [];
  const flush = () => {
    if (run.length) {
      line += 'M' + run.map((p) => f(xAt(p[0])) + ' ' + f(yAt(p[1]))).join('L');
      area += 'M' + f(xAt(run[0][0])) + ' ' + f(base) + 'L' + run.map((p) => f(xAt(p[0])) + ' ' + f(yAt(p[1]))).join('L') +
        'L' + f(xAt(run[run.length - 1][0])) + ' ' + f(base) + 'Z';
    }
    run = [];
  };
  pts.forEach((p, i) => {
    if (p[1] === null || (i > 0 && p[0] - pts[i - 1][0] > step * 3)) flush();
    if (p[1] !== null) run.push(p);
  });
  flush();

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
  const bw = Math.max(0.5, (step / span) * plotW);
  let heat = '';
  pts.forEach((p) => {
    if (!(p[3] > 0)) return;
    const share = Math.min(1, p[3] / Math.max(1, step / 60));
    heat += '<rect class="heatband" x="' + f(xAt(p[0])) + '" y="' + T + '" width="' + f(bw) + '" height="' + plotH +
      '" fill-opacity="' + (0.25 + 0.45 * share).toFixed(2) + '"/>';
  });

  let grid = '';
  [lo, (lo + hi) / 2, hi].forEach((v) => {
    const y = f(yAt(v));
    grid += '<line class="grid" x1="' + L + '" x2="' + (W - R) + '" y1="' + y + '" y2="' + y + '"/>' +
      '<text x="' + (L - 6) + '" y="' + y + '" text-anchor="end" dominant-baseline="middle">' + Math.round(v) + '°</text>';
  });
  let labels = '';
  for (let k = 0; k < 6; k += 1) {
    const t = from + (span * k) / 6;
    labels += '<text class="tlabel" x="' + f(xAt(t)) + '" y="' + (H - 6) + '" text-anchor="' + (k === 0 ? 'start' : 'middle') + '">' +
      timeLabel(t, span) + '</text>';
  }

  return '<svg class="chart climate" viewBox="0 0 ' + W + ' ' + H + '" preserveAspectRatio="none" width="100%" height="' + H + '"' +
    ' data-points="' + pts.length + '" data-from="' + from + '" data-to="' + to + '" data-lo="' + lo + '" data-hi="' + hi + '" data-w="' + W + '"' +
    ' tabindex="0" role="img" aria-label="Temperature and set temperature; arrow keys step through the readings">' +
    '<defs><linearGradient id="climatefill" x1="0" y1="0" x2="0" y2="1">' +
    '<stop offset="0" stop-color="var(--amber-2)" stop-opacity="0.28"/><stop offset="1" stop-color="var(--amber-2)" stop-opacity="0"/></linearGradient>' +
    '<clipPath id="climateclip"><path d="' + area + '"/></clipPath></defs>' +
    grid + labels + '<g clip-path="url(#climateclip)">' + heat + '</g>' +
    '<path class="area" d="' + area + '" fill="url(#climatefill)"/>' +
    '<path class="line" d="' + line + '"/>' +
    '<path class="setline" d="' + setLine + '"/>' +
    '<line class="guide" x1="0" x2="0" y1="' + T + '" y2="' + base + '" visibility="hidden"/>' +
    '<circle class="hoverdot" r="4" cx="0" cy="0" fill="var(--amber-2)" stroke="var(--ground)" stroke-width="2" visibility="hidden"/>' +
    '<rect class="hit" x="' + L + '" y="' + T + '" width="' + plotW + '" height="' + plotH + '"/>' +
    '</svg><div class="chart-tip" hidden></div>';
}

/** The tooltip text of one point. */
export function pointText(p, step) {
  const when = new Date(p[0] * 1000);
  const day = when.toLocaleDateString(undefined, { day: 'numeric', month: 'short' });
  const parts = [p[1] === null ? 'no reading' : p[1].toFixed(1) + '°'];
  if (p[2] !== null) parts.push('set ' + p[2].toFixed(1) + '°');
  if (p[3] > 0) parts.push('heating ' + p[3] + ' of ' + Math.round(step / 60) + ' min');
  return parts.join(' · ') + ' · ' + day + ' ' + two(when.getHours()) + ':' + two(when.getMinutes());
}

/** Hover and arrow keys: a guide at the nearest point, with its figures. */
export function wireClimateChart(box, points, step) {
  const svg = box.querySelector('svg.climate');
  if (!svg || !points.length) return;
  const tip = box.querySelector('.chart-tip');
  const guide = svg.querySelector('.guide');
  const dot = svg.querySelector('.hoverdot');
  const W = Number(svg.dataset.w);
  const from = Number(svg.dataset.from);
  const to = Number(svg.dataset.to);
  const lo = Number(svg.dataset.lo);
  const hi = Number(svg.dataset.hi);
  const plotW = W - GEO.L - GEO.R;
  const plotH = GEO.H - GEO.T - GEO.B;
  const xAt = (t) => GEO.L + ((t - from) / Math.max(1, to - from)) * plotW;
  let at = points.length - 1;
  const show = (i) => {
    at = i;
    const p = points[i];
    const rect = svg.getBoundingClientRect();
    // SVG elements have no offsets: place the tip against its positioned host.
    const host = (tip.offsetParent || box).getBoundingClientRect();
    const ox = rect.left - host.left;
    const oy = rect.top - host.top;
    const sx = rect.width / W;
    const sy = rect.height / GEO.H;
    const cx = xAt(p[0]);
    guide.setAttribute('x1', f(cx));
    guide.setAttribute('x2', f(cx));
    guide.setAttribute('visibility', 'visible');
    tip.hidden = false;
    tip.textContent = pointText(p, step);
    tip.style.left = Math.min(rect.width - tip.offsetWidth / 2, Math.max(tip.offsetWidth / 2, cx * sx)) + ox + 'px';
    if (p[1] === null) {
      dot.setAttribute('visibility', 'hidden');
      tip.classList.add('top');
      tip.style.top = (oy + GEO.T * sy) + 'px';
    } else {
      const cy = GEO.T + (1 - (p[1] - lo) / (hi - lo)) * plotH;
      dot.setAttribute('cx', f(cx));
      dot.setAttribute('cy', f(cy));
      dot.setAttribute('visibility', 'visible');
      tip.classList.remove('top');
      tip.style.top = (oy + cy * sy) + 'px';
    }
  };
  const hide = () => {
    guide.setAttribute('visibility', 'hidden');
    dot.setAttribute('visibility', 'hidden');
    tip.hidden = true;
  };
  svg.addEventListener('pointermove', (ev) => {
    const rect = svg.getBoundingClientRect();
    const t = from + (((ev.clientX - rect.left) / rect.width) * W - GEO.L) / plotW * (to - from);
    let best = 0;
    points.forEach((p, i) => { if (Math.abs(p[0] - t) < Math.abs(points[best][0] - t)) best = i; });
    show(best);
  });
  svg.addEventListener('pointerleave', hide);
  svg.addEventListener('blur', hide);
  svg.addEventListener('focus', () => show(at));
  svg.addEventListener('keydown', (ev) => {
    if (ev.key !== 'ArrowLeft' && ev.key !== 'ArrowRight') return;
    ev.preventDefault();
    show(Math.min(points.length - 1, Math.max(0, at + (ev.key === 'ArrowLeft' ? -1 : 1))));
  });
}

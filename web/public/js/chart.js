// The zone's 24-hour temperature chart and its hover readout.
import { $ } from './dom.js';
import { ageText, sampleOk, two } from './format.js';

/** Height and margins of the plot, shared by drawing and hover. */
const GEO = { H: 150, L: 34, R: 10, T: 10, B: 24 };

/** The 24-hour chart as inline SVG, drawn at the real width so its text is never stretched. */
export function chart(readings, time, width) {
  const vals = (Array.isArray(readings) ? readings : []).map((r) => (r === null || r === '' ? NaN : Number(r)));
  const ok = vals.map(sampleOk);
  const usable = vals.filter((v, i) => ok[i]);
  if (usable.length < 2) {
    return '<p class="chart-empty">Not enough readings yet. The thermostat fills its 24-hour buffer one sample every 15 minutes.</p>';
  }
  const W = Math.max(320, Math.round(width) || 640);
  const { H, L, R, T, B } = GEO;
  const plotW = W - L - R;
  const plotH = H - T - B;
  const base = T + plotH;
  let lo = Math.floor(Math.min(...usable) - 1);
  let hi = Math.ceil(Math.max(...usable) + 1);
  if (hi - lo < 4) { lo -= 1; hi += 1; }
  const N = vals.length;
  const xAt = (i) => L + (i / (N - 1)) * plotW;
  const yAt = (v) => T + (1 - (v - lo) / (hi - lo)) * plotH;
  const f = (n) => n.toFixed(1);

  // Runs of usable readings: each gets its own line and its own area.
  const runs = [];
  let run = null;
  vals.forEach((v, i) => {
    if (ok[i]) {
      if (!run) { run = []; runs.push(run); }
      run.push(i);
    } else {
      run = null;
    }
  });
  let line = '';
  let area = '';
  runs.forEach((r) => {
    line += 'M' + r.map((i) => f(xAt(i)) + ' ' + f(yAt(vals[i]))).join('L');
    area += 'M' + f(xAt(r[0])) + ' ' + f(base) + 'L' + r.map((i) => f(xAt(i)) + ' ' + f(yAt(vals[i]))).join('L') +
      'L' + f(xAt(r[r.length - 1])) + ' ' + f(base) + 'Z';
  });

  let grid = '';
  [lo, (lo + hi) / 2, hi].forEach((v) => {
    const y = f(yAt(v));
    grid += '<line class="grid" x1="' + L + '" x2="' + (W - R) + '" y1="' + y + '" y2="' + y + '"/>' +
      '<text x="' + (L - 6) + '" y="' + y + '" text-anchor="end" dominant-baseline="middle">' + Math.round(v) + '°</text>';
  });

  // Labels count back from the stat's own clock when it gave hours and minutes.
  let ref = new Date();
  const m = /^(\d{1,2}):(\d{2})$/.exec(String(time === undefined || time === null ? '' : time).trim());
  if (m) {
    ref = new Date();
    ref.setHours(Number(m[1]), Number(m[2]), 0, 0);
  }
  let labels = '';
  for (let i = 0; i < N; i += 16) {
    const at = new Date(ref.getTime() - (N - 1 - i) * 15 * 60000);
    labels += '<text class="tlabel" x="' + f(xAt(i)) + '" y="' + (H - 6) + '" text-anchor="' + (i === 0 ? 'start' : 'middle') + '">' +
      two(at.getHours()) + ':' + two(at.getMinutes()) + '</text>';
  }

  return '<svg class="chart" viewBox="0 0 ' + W + ' ' + H + '" preserveAspectRatio="none" width="100%" height="' + H + '"' +
    ' data-values="' + vals.map((v, i) => (ok[i] ? v : '')).join(',') + '" data-lo="' + lo + '" data-hi="' + hi + '" data-w="' + W + '">' +
    '<defs><linearGradient id="chartfill" x1="0" y1="0" x2="0" y2="1">' +
    '<stop offset="0" stop-color="var(--amber-2)" stop-opacity="0.28"/><stop offset="1" stop-color="var(--amber-2)" stop-opacity="0"/></linearGradient></defs>' +
    grid + labels +
    '<path class="area" d="' + area + '" fill="url(#chartfill)"/>' +
    '<path class="line" d="' + line + '"/>' +
    '<line class="guide" x1="0" x2="0" y1="' + T + '" y2="' + base + '" visibility="hidden"/>' +
    '<circle class="hoverdot" r="4" cx="0" cy="0" fill="var(--amber-2)" stroke="var(--ground)" stroke-width="2" visibility="hidden"/>' +
    '<rect class="hit" x="' + L + '" y="' + T + '" width="' + plotW + '" height="' + plotH + '"/>' +
    '</svg><div class="chart-tip" hidden></div>';
}

/** Hover: a guide at the nearest reading, with its value and age. */
export function wireChart(box) {
  const svg = $('svg.chart', box);
  if (!svg) return;
  const tip = $('.chart-tip', box);
  const guide = $('.guide', svg);
  const dot = $('.hoverdot', svg);
  const W = Number(svg.dataset.w);
  const lo = Number(svg.dataset.lo);
  const hi = Number(svg.dataset.hi);
  const vals = svg.dataset.values.split(',').map((s) => (s === '' ? null : Number(s)));
  const N = vals.length;
  svg.addEventListener('pointermove', (ev) => {
    const rect = svg.getBoundingClientRect();
    const x = ((ev.clientX - rect.left) / rect.width) * W;
    const plotW = W - GEO.L - GEO.R;
    const frac = Math.min(1, Math.max(0, (x - GEO.L) / plotW));
    const i = Math.round(frac * (N - 1));
    const cx = GEO.L + (i / (N - 1)) * plotW;
    const sx = rect.width / W;
    const sy = rect.height / GEO.H;
    guide.setAttribute('x1', cx.toFixed(1));
    guide.setAttribute('x2', cx.toFixed(1));
    guide.setAttribute('visibility', 'visible');
    const age = ageText(N - 1 - i);
    const v = vals[i];
    tip.hidden = false;
    tip.style.left = (svg.offsetLeft + cx * sx) + 'px';
    if (v === null) {
      dot.setAttribute('visibility', 'hidden');
      tip.textContent = 'no reading · ' + age;
      tip.classList.add('top');
      tip.style.top = (svg.offsetTop + GEO.T * sy) + 'px';
    } else {
      const cy = GEO.T + (1 - (v - lo) / (hi - lo)) * (GEO.H - GEO.T - GEO.B);
      dot.setAttribute('cx', cx.toFixed(1));
      dot.setAttribute('cy', cy.toFixed(1));
      dot.setAttribute('visibility', 'visible');
      tip.textContent = v.toFixed(1) + '° · ' + age;
      tip.classList.remove('top');
      tip.style.top = (svg.offsetTop + cy * sy) + 'px';
    }
  });
  svg.addEventListener('pointerleave', () => {
    guide.setAttribute('visibility', 'hidden');
    dot.setAttribute('visibility', 'hidden');
    tip.hidden = true;
  });
}

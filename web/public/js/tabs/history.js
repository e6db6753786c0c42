// The History tab: connectivity over a chosen range as a timeline,
// events and totals.
import { $, $$, chip, esc } from '../dom.js';
import { api } from '../api.js';
import { fmtDur, fmtWhen, two } from '../format.js';
import { dropTotals, gapLimit, histEvents, histRows, histSegments, labelFor } from '../history-model.js';
import { nextSeq, state } from '../state.js';

const HIST_ROW = 24;
const HIST_TOP = 46;

/** Reads the chosen range of the connectivity history and draws it. */
async function loadHistory() {
  const latest = nextSeq('history');
  const from = state.histRangeH ? Date.now() - state.histRangeH * 3600000 : 0;
  let reply;
  let hub = null;
  try {
    [reply, hub] = await Promise.all([api('/api/history?since=' + from), api('/api/hub').catch(() => null)]);
  } catch (e) {
    if (latest()) $('#timeline').innerHTML = chip(e.message, 'bad');
    return;
  }
  if (!latest()) return;
  renderHistory(reply, from, hub && hub.host ? 'Hub (' + hub.host + ')' : 'Hub');
}

/** Timeline, events, totals and summary of one history reply. */
function renderHistory(reply, from, hubLabel) {
  const snaps = Array.isArray(reply.snapshots) ? reply.snapshots : [];
  if (!snaps.length) {
    $('#timeline').innerHTML = '<p class="muted">No history yet. The dashboard records a snapshot every minute while it runs.</p>';
    return;
  }
  const start = from ? from : Number(snaps[0].t);
  const end = Number(reply.now);
  const gap = gapLimit(reply);
  const rows = histRows(snaps, hubLabel);
  const segsByRow = rows.map((row) => histSegments(row, snaps, start, end, gap));
  drawTimeline(rows, segsByRow, start, end);

  const events = histEvents(rows, segsByRow, snaps, start, end);
  $('#histevents tbody').innerHTML = events.length
    ? events.map(([t, text, cls, dur]) => '<tr><td class="nowrap">' + esc(fmtWhen(t)) + '</td><td class="' + cls + '">' + esc(text) +
        '</td><td>' + esc(dur) + '</td></tr>').join('')
    : '<tr><td colspan="3" class="muted">No drop-outs in this range.</td></tr>';

  let withDrops = 0;
  $('#histtotals tbody').innerHTML = rows.map((row, ri) => {
    const { n, total, longest } = dropTotals(segsByRow[ri]);
    if (n) withDrops += 1;
    return '<tr><td>' + esc(row.label) + '</td><td>' + n + '</td><td>' + (total ? '<span class="bad-text">' + esc(fmtDur(total)) + '</span>' : '—') +
      '</td><td>' + (longest ? esc(fmtDur(longest)) : '—') + '</td></tr>';
  }).join('');

  $('#histsummary').textContent = '· ' + snaps.length + ' snapshots · ' +
    (withDrops ? withDrops + (withDrops === 1 ? ' device' : ' devices') + ' with drop-outs' : 'no drop-outs') + ' in this range';
}

/** The labels, the time axis and one bar per segment, scrolled so that "now" shows. */
function drawTimeline(rows, segsByRow, start, end) {
  const box = $('#timeline');
  const visible = Math.max(300, box.clientWidth - 140);
  const hours = Math.max((end - start) / 3600000, 1 / 3600);
  // Classed to the minute: the server's "now" runs a little past a range the browser asked for.
  const shown = Math.round(hours * 60) / 60;
  const floor = shown <= 6 ? 120 : shown <= 24 ? 60 : shown <= 72 ? 40 : 24;
  const pph = Math.max(visible / hours, floor);
  const W = Math.ceil(hours * pph);
  const H = HIST_TOP + rows.length * HIST_ROW + 6;
  const x = (t) => ((t - start) / 3600000) * pph;
  const f = (n) => n.toFixed(1);

  const step = shown <= 12 ? 1 : shown <= 48 ? 3 : shown <= 168 ? 12 : 24;
  const tick = new Date(start);
  tick.setMinutes(0, 0, 0);
  tick.setHours(Math.ceil(tick.getHours() / step) * step);
  let axis = '';
  for (let guard = 0; tick.getTime() <= end && guard < 2000; guard++) {
    if (tick.getTime() < start) {
      tick.setHours(tick.getHours() + step);
      continue;
    }
    const tx = f(x(tick.getTime()));
    const major = tick.getHours() === 0;
    const text = major || step === 24
      ? tick.toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' })
      : two(tick.getHours()) + ':00';
    axis += '<line class="tick' + (major ? ' major' : '') + '" x1="' + tx + '" x2="' + tx + '" y1="' + (HIST_TOP - 6) + '" y2="' + H + '"/>' +
      '<text x="' + f(x(tick.getTime()) + 4) + '" y="12">' + esc(text) + '</text>';
    tick.setHours(tick.getHours() + step);
  }

  let bars = '';
  rows.forEach((row, ri) => {
    const top = HIST_TOP + ri * HIST_ROW;
    bars += '<line class="rowline" x1="0" x2="' + W + '" y1="' + (top + HIST_ROW - 0.5) + '" y2="' + (top + HIST_ROW - 0.5) + '"/>';
    segsByRow[ri].forEach((s) => {
      const tip = row.label + ' · ' + labelFor(s.state) + ' · ' + fmtWhen(s.start) + ' → ' +
        (end - s.end < 60000 ? 'now' : fmtWhen(s.end)) + ' (' + fmtDur(s.end - s.start) + ')';
      bars += '<rect class="bar ' + s.state + '" x="' + f(x(s.start)) + '" y="' + (top + 5) + '" width="' + f(Math.max(1.5, x(s.end) - x(s.start))) +
        '" height="14" rx="3" data-tip="' + esc(tip) + '"/>';
    });
  });
  const nowX = f(x(end));

  box.innerHTML = '<div class="tl">' +
    '<div class="tl-labels"><div class="tl-axis"></div><div class="tl-head">Device</div>' +
      rows.map((r) => '<div class="tl-label" title="' + esc(r.label) + '">' + esc(r.label) + '</div>').join('') + '</div>' +
    '<div class="tl-scroll" tabindex="0" role="region" aria-label="Connectivity timeline"><svg class="tl-canvas" width="' + W + '" height="' + H + '" viewBox="0 0 ' + W + ' ' + H + '">' +
      axis + bars +
      '<line class="nowline" x1="' + nowX + '" x2="' + nowX + '" y1="' + (HIST_TOP - 6) + '" y2="' + H + '"/>' +
    '</svg></div></div>';
  const area = $('.tl-scroll', box);
  area.scrollLeft = area.scrollWidth;
  wireTimeline(area);
}

/** The bar tooltip and drag-to-pan of a freshly drawn timeline. */
function wireTimeline(area) {
  let tip = $('#histtip');
  if (!tip) {
    tip = document.createElement('div');
    tip.id = 'histtip';
    tip.className = 'histtip';
    tip.hidden = true;
    document.body.appendChild(tip);
  }
  area.addEventListener('mousemove', (ev) => {
    const bar = ev.target.closest && ev.target.closest('rect.bar');
    if (!bar || state.histDrag) {
      tip.hidden = true;
      return;
    }
    tip.textContent = bar.dataset.tip;
    tip.hidden = false;
    tip.style.left = Math.min(ev.clientX + 12, window.innerWidth - 320) + 'px';
    tip.style.top = (ev.clientY + 14) + 'px';
  });
  area.addEventListener('mouseleave', () => { tip.hidden = true; });
  area.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0) return;
    ev.preventDefault();
    state.histDrag = { area, x: ev.clientX, left: area.scrollLeft };
    area.classList.add('grabbing');
    tip.hidden = true;
  });
}

/** Drags follow the mouse anywhere in the window and end wherever the button is let go. */
function wireHistory() {
  $$('#ranges [data-range]').forEach((b) => b.addEventListener('click', () => {
    state.histRangeH = Number(b.dataset.range);
    $$('#ranges [data-range]').forEach((o) => o.classList.toggle('active', o === b));
    loadHistory();
  }));
  $('#histrefresh').addEventListener('click', () => loadHistory());
  window.addEventListener('mousemove', (ev) => {
    const drag = state.histDrag;
    if (drag) drag.area.scrollLeft = drag.left - (ev.clientX - drag.x);
  });
  window.addEventListener('mouseup', () => {
    if (!state.histDrag) return;
    state.histDrag.area.classList.remove('grabbing');
    state.histDrag = null;
  });
}

export default {
  key: 'history',
  wire: wireHistory,
  show: loadHistory,
  refresh() {},
};

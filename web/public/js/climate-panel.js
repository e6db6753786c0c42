// The zone tab's climate log: range chips over the chart, the "Heating
// time" panel and the CSV link. Answers are kept for a minute, so the
// detail's redraw on every status load does not ask again.
import { $, $$, esc, icon } from './dom.js';
import { api } from './api.js';
import { chart, wireChart } from './chart.js';
import { climateChart, wireClimateChart } from './climate-chart.js';
import { RANGES, heatingSummary, logTooShort, minutesText, weekChange } from './climate-model.js';
import { state } from './state.js';

const FRESH_MS = 60000;
const answers = state.climateAnswers;

/** One GET, shared by every redraw within a minute. */
function fetchOnce(key, url) {
  const hit = answers.get(key);
  if (hit && Date.now() - hit.at < FRESH_MS) return hit.promise;
  const promise = api(url);
  answers.set(key, { at: Date.now(), promise });
  promise.catch(() => answers.delete(key));
  return promise;
}

/** The range in Unix seconds, to the minute so repeated redraws agree. */
function rangeBounds(span) {
  const to = Math.floor(Date.now() / 60000) * 60;
  return { from: to - span, to };
}

function chipsHtml() {
  return '<div class="ranges climate-ranges" role="group" aria-label="Chart range">' + RANGES.map(([key, label]) =>
    '<button type="button" class="btn small' + (key === state.climateRange ? ' active' : '') + '" data-crange="' + key + '" aria-pressed="' +
    (key === state.climateRange) + '">' + esc(label) + '</button>').join('') + '</div>';
}

/** The chart box and the heating panel of zone d; redraws both on a chip. */
export function renderClimate(box, heatBox, d) {
  const z = d.ZONE_NAME;
  const [key, , span] = RANGES.find((r) => r[0] === state.climateRange) || RANGES[0];
  const { from, to } = rangeBounds(span);
  const q = 'zone=' + encodeURIComponent(z) + '&from=' + from + '&to=' + to;
  box.innerHTML = chipsHtml() + '<div class="chartarea"></div>' +
    '<div class="chartfoot"><span class="legend"><span class="key temp"></span>Temperature <span class="key set"></span>Set ' +
    '<span class="key heat"></span>Heating</span>' +
    '<a class="btn small" id="climatecsv" href="/api/climate.csv?' + esc(q) + '" download>Download CSV</a></div>';
  $$('[data-crange]', box).forEach((b) => {
    b.onclick = () => {
      state.climateRange = b.dataset.crange;
      renderClimate(box, heatBox, d);
      const again = $('[data-crange="' + state.climateRange + '"]', box);
      if (again) again.focus();
    };
  });
  const area = $('.chartarea', box);
  const width = box.clientWidth - 28;
  const hubChart = () => {
    area.dataset.source = 'hub';
    area.innerHTML = chart(d.RECENT_TEMPS, d.TIME, width);
    wireChart(area);
  };
  if (key === '24h') hubChart();
  else area.innerHTML = '<p class="chart-empty">Loading the climate log…</p>';

  const current = () => area.isConnected && state.climateRange === key;
  fetchOnce(z + '|' + key + '|' + to, '/api/climate?' + q).then((ans) => {
    if (!current()) return;
    if (key === '24h' && logTooShort(ans.points)) return; // the hub's own readings stay
    area.dataset.source = 'log';
    area.innerHTML = climateChart(ans.points, ans.step, from, to, width);
    wireClimateChart(area, ans.points, ans.step);
  }).catch((e) => {
    if (current() && key !== '24h') area.innerHTML = '<p class="chart-empty">Climate log: ' + esc(e.message) + '</p>';
  });
  renderHeating(heatBox, z, key, from, to);
}

/** Bars per local day for the range, its total, and this week against the last. */
function renderHeating(heatBox, z, key, from, to) {
  if (!heatBox) return;
  const since = Math.min(from, to - 14 * 86400);
  const url = '/api/climate/heating?zone=' + encodeURIComponent(z) + '&from=' + since + '&to=' + to;
  heatBox.innerHTML = '<h2>' + icon('flame') + 'Heating time</h2><div class="heatbody"><p class="faint">Loading…</p></div>';
  const body = $('.heatbody', heatBox);
  fetchOnce('heat|' + z + '|' + to, url).then((ans) => {
    if (!body.isConnected || state.climateRange !== key) return;
    const s = heatingSummary(ans, z, from);
    body.innerHTML = '<p class="heattotal"><strong>' + esc(minutesText(s.total)) + '</strong> over ' + s.bars.length +
      (s.bars.length === 1 ? ' day' : ' days') + '</p>' + heatBars(s.bars, heatBox.clientWidth - 28) +
      '<p class="heatweeks">This week <strong>' + esc(minutesText(s.thisWeek)) + '</strong> · last week ' + esc(minutesText(s.lastWeek)) +
      (weekChange(s.thisWeek, s.lastWeek) ? ' (' + weekChange(s.thisWeek, s.lastWeek) + ')' : '') + '</p>';
  }).catch((e) => {
    if (body.isConnected) body.innerHTML = '<p class="faint">Climate log: ' + esc(e.message) + '</p>';
  });
}

/** One bar per day, scaled to the longest; each carries its day and minutes. */
function heatBars(bars, width) {
  const W = Math.max(280, Math.round(width) || 480);
  const H = 80;
  const max = Math.max(60, ...bars.map((b) => b.minutes));
  const slot = W / Math.max(1, bars.length);
  const bw = Math.max(1, slot * 0.7);
  const rects = bars.map((b, i) => {
    const h = (b.minutes / max) * (H - 4);
    return '<rect class="heatbar" x="' + (i * slot + (slot - bw) / 2).toFixed(1) + '" y="' + (H - h).toFixed(1) + '" width="' + bw.toFixed(1) +
      '" height="' + Math.max(h, 0).toFixed(1) + '" data-day="' + b.day + '" data-minutes="' + b.minutes + '"><title>' +
      esc(b.day + ': ' + minutesText(b.minutes)) + '</title></rect>';
  }).join('');
  const ends = bars.length ? '<div class="heatdays"><span>' + esc(bars[0].day) + '</span><span>' + esc(bars[bars.length - 1].day) + '</span></div>' : '';
  return '<svg class="heatbars" viewBox="0 0 ' + W + ' ' + H + '" preserveAspectRatio="none" width="100%" height="' + H +
    '" role="img" aria-label="Heating minutes per day">' + rects + '</svg>' + ends;
}

// The zone tab's climate log: range chips over the chart, the "Heating
// time" panel and the CSV link. Answers are kept for a minute, so the
// detail's update on every status load does not ask again.
import { $, $$, esc, icon, setHtml as setMarkup } from './dom.js';
import { api } from './api.js';
import { chart, climateChart, wireChart, wireClimateChart } from './chart.js';
import { RANGES, heatingSummary, logTooShort, minutesText, weekChange } from './climate-model.js';
import { devByName, state } from './state.js';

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

/** Replaces a node's markup only when it changed; true when replaced. */
const setHtml = (el, html) => setMarkup(el, html, state.drawn);

/**
 * The chart box and the heating panel of zone d. The chips and the frame
 * are drawn once per zone and range; each status load redraws only what changed.
 */
export function renderClimate(box, heatBox, d) {
  const z = d.ZONE_NAME;
  const [key, , span] = RANGES.find((r) => r[0] === state.climateRange) || RANGES[0];
  const { from, to } = rangeBounds(span);
  const q = 'zone=' + encodeURIComponent(z) + '&from=' + from + '&to=' + to;
  const drawnFor = z + '|' + key;
  if (state.drawn.get(box) !== drawnFor) {
    state.drawn.set(box, drawnFor);
    box.innerHTML = chipsHtml() + '<div class="chartarea"></div>' +
      '<div class="chartfoot"><span class="legend"><span class="key temp"></span>Temperature <span class="key set"></span>Set ' +
      '<span class="key heat"></span>Heating</span>' +
      '<a class="btn small" id="climatecsv" download>Download CSV</a></div>';
    $$('[data-crange]', box).forEach((b) => {
      b.onclick = () => {
        state.climateRange = b.dataset.crange;
        renderClimate(box, heatBox, devByName(z) || d);
        const again = $('[data-crange="' + state.climateRange + '"]', box);
        if (again) again.focus();
      };
    });
  }
  $('#climatecsv', box).setAttribute('href', '/api/climate.csv?' + q);
  const area = $('.chartarea', box);
  const width = box.clientWidth - 28;
  const draw = (source, html, wire) => {
    const fresh = setHtml(area, html);
    area.dataset.source = source;
    if (fresh) wire();
  };
  const hubChart = () => draw('hub', chart(d.RECENT_TEMPS, d.TIME, width), () => wireChart(area));
  // The log's chart stays up while its next answer is on the way.
  if (key === '24h' && area.dataset.source !== 'log') hubChart();
  else if (!area.dataset.source) setHtml(area, '<p class="chart-empty">Loading the climate log…</p>');

  const current = () => area.isConnected && state.climateRange === key;
  fetchOnce(z + '|' + key + '|' + to, '/api/climate?' + q).then((ans) => {
    if (!current()) return;
    if (key === '24h' && logTooShort(ans.points)) {
      hubChart(); // the hub's own readings stay
      return;
    }
    draw('log', climateChart(ans.points, ans.step, from, to, width), () => wireClimateChart(area, ans.points, ans.step));
  }).catch((e) => {
    if (current() && key !== '24h') draw('error', '<p class="chart-empty">Climate log: ' + esc(e.message) + '</p>', () => {});
  });
  renderHeating(heatBox, z, key, from, to);
}

/** Bars per local day for the range, its total, and this week against the last. */
function renderHeating(heatBox, z, key, from, to) {
  if (!heatBox) return;
  const since = Math.min(from, to - 14 * 86400);
  const url = '/api/climate/heating?zone=' + encodeURIComponent(z) + '&from=' + since + '&to=' + to;
  if (state.drawn.get(heatBox) !== z + '|' + key) {
    state.drawn.set(heatBox, z + '|' + key);
    heatBox.innerHTML = '<h2>' + icon('flame') + 'Heating time</h2><div class="heatbody"><p class="faint">Loading…</p></div>';
  }
  const body = $('.heatbody', heatBox);
  fetchOnce('heat|' + z + '|' + to, url).then((ans) => {
    if (!body.isConnected || state.climateRange !== key) return;
    const s = heatingSummary(ans, z, from);
    setHtml(body, '<p class="heattotal"><strong>' + esc(minutesText(s.total)) + '</strong> over ' + s.bars.length +
      (s.bars.length === 1 ? ' day' : ' days') + '</p>' + heatBars(s.bars, heatBox.clientWidth - 28) +
      '<p class="heatweeks">This week <strong>' + esc(minutesText(s.thisWeek)) + '</strong> · last week ' + esc(minutesText(s.lastWeek)) +
      (weekChange(s.thisWeek, s.lastWeek) ? ' (' + weekChange(s.thisWeek, s.lastWeek) + ')' : '') + '</p>');
  }).catch((e) => {
    if (body.isConnected) setHtml(body, '<p class="faint">Climate log: ' + esc(e.message) + '</p>');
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

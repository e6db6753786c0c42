// The Host tab: the machine Emberly runs on, refreshed while shown.
import { $, esc, icon, kvRows } from '../dom.js';
import { api } from '../api.js';
import { bytes, gaugeLevel, joinParts, since } from '../format.js';
import { state } from '../state.js';

/** Figure text split into the large number and its smaller unit ("150 MB"). */
function figure(text) {
  const i = String(text).lastIndexOf(' ');
  return i < 0 ? [esc(text), ''] : [esc(text.slice(0, i)), esc(text.slice(i + 1))];
}

/** The gauges as data, in order; the temperature one only when the machine has a sensor. */
function hostGauges(s) {
  const live = s.live || {};
  const app = s.app || {};
  const cores = s.machine ? s.machine.cores : undefined;
  const known = (v) => v !== null && v !== undefined;
  const out = [];
  const cpu = live.cpuPercent;
  out.push({
    key: 'cpu', icon: 'chipset', label: 'Processor', fig: known(cpu) ? [Number(cpu).toFixed(0), '%'] : ['…', ''],
    pct: known(cpu) ? Number(cpu) : null,
    sub: known(cores) ? esc(cores) + ' core' + (Number(cores) === 1 ? '' : 's') : '',
  });
  const temp = live.temperatureCelsius;
  if (known(temp)) {
    const c = Number(temp);
    out.push({
      key: 'temp', icon: 'thermo', label: 'Processor temperature', fig: [c.toFixed(1), '°C'], pct: null,
      sub: c >= 80 ? 'Hot: it will slow itself down' : c >= 70 ? 'Warm' : 'Fine', cls: 'temp' + (c >= 80 ? ' hot' : c >= 70 ? ' warm' : ''),
    });
  }
  const share = (total, spare, word) => {
    const ok = known(total) && known(spare);
    const used = ok ? Number(total) - Number(spare) : null;
    return {
      fig: ok ? figure(bytes(used)) : ['—', ''],
      pct: ok && Number(total) > 0 ? (used / Number(total)) * 100 : null,
      sub: ok ? 'used of ' + esc(bytes(total)) + ' · <b>' + esc(bytes(spare)) + '</b> ' + word : '',
    };
  };
  out.push(Object.assign({ key: 'mem', icon: 'memory', label: 'Memory' }, share(live.memoryTotal, live.memoryAvailable, 'spare')));
  out.push(Object.assign({ key: 'disk', icon: 'disk', label: 'Disk space' }, share(live.diskTotal, live.diskFree, 'free')));
  out.push({
    key: 'app', icon: 'flame', label: 'Emberly itself', fig: known(app.memory) ? figure(bytes(app.memory)) : ['—', ''],
    pct: known(app.cpuPercent) ? Number(app.cpuPercent) : null,
    sub: 'memory · ' + (known(app.cpuPercent) ? Number(app.cpuPercent).toFixed(1) + '% processor' : '…'),
  });
  return out;
}

/**
 * Draws the gauges. While the same gauges are shown they are updated in
 * place, so the bars ease to their new width instead of being redrawn.
 */
function renderGauges(gauges) {
  const grid = $('#host-gauges');
  const key = gauges.map((g) => g.key + (gaugeLevel(g.pct) ? '+bar' : '') + (g.sub ? '+sub' : '')).join('|');
  const figHtml = (g) => g.fig[0] + (g.fig[1] ? '<small>' + g.fig[1] + '</small>' : '');
  if (state.drawn.get(grid) !== key || !grid.firstElementChild) {
    state.drawn.set(grid, key);
    grid.innerHTML = gauges.map((g) => '<div class="gauge ' + (g.cls || '') + '" data-g="' + g.key + '">' +
      '<div class="gtop"><span class="gicon">' + icon(g.icon) + '</span><span class="glabel">' + esc(g.label) + '</span></div>' +
      '<div class="gfig"></div>' + (gaugeLevel(g.pct) ? '<div class="gbar"><i></i></div>' : '') + (g.sub ? '<div class="gsub"></div>' : '') +
      '</div>').join('');
  }
  gauges.forEach((g) => {
    const el = $('[data-g="' + g.key + '"]', grid);
    el.className = 'gauge ' + (g.cls || '');
    $('.gfig', el).innerHTML = figHtml(g);
    const fill = $('.gbar i', el);
    if (fill) {
      fill.className = gaugeLevel(g.pct);
      fill.style.width = Math.round(Math.min(100, Math.max(0, g.pct))) + '%';
    }
    if (g.sub) $('.gsub', el).innerHTML = g.sub;
  });
}

/** The host report: title, gauges and the three tables. */
export function renderHost(s) {
  const m = s.machine || {};
  const app = s.app || {};
  const net = s.network || {};
  const has = (v) => v !== undefined && v !== null && v !== '';
  $('#host-title').textContent = m.name || 'Host';
  $('#host-sub').textContent = joinParts([m.model || m.name, m.os], ' · ');
  renderGauges(hostGauges(s));

  const cores = has(m.cores) ? m.cores + ' core' + (Number(m.cores) === 1 ? '' : 's') : '';
  const proc = joinParts([joinParts([m.processor, cores], ', '), has(m.architecture) ? '(' + m.architecture + ')' : ''], ' ');
  const machine = [
    ['Name', has(m.name) && esc(m.name)],
    ['Model', has(m.model) && esc(m.model)],
    ['Operating system', has(m.os) && esc(m.os)],
    ['Kernel', has(m.kernel) && esc(m.kernel)],
    ['Processor', proc && esc(proc)],
    ['Up for', Number(m.upSince) ? esc(since(m.upSince)) : ''],
    ['Time here', Number(m.now) ? esc(new Date(Number(m.now)).toLocaleString()) : ''],
    ['Time zone', has(m.timeZone) && esc(m.timeZone)],
  ];
  $('#host-machine').innerHTML = kvRows(machine.filter((r) => r[1]));

  const urls = Array.isArray(net.urls) ? net.urls : [];
  const network = [];
  if (urls.length) network.push(['Open Emberly at', urls.map((u) => '<a href="' + esc(u) + '">' + esc(u) + '</a>').join('<br>')]);
  let ifaces = '';
  (Array.isArray(net.interfaces) ? net.interfaces : []).forEach((i) => {
    ifaces += '<tr><th>' + esc(i.kind) + ' <span class="muted">' + esc(i.name) + '</span></th><td class="mono">' +
      (Array.isArray(i.addresses) ? i.addresses : []).map(esc).join('<br>') + '</td></tr>';
  });
  $('#host-network').innerHTML = kvRows(network) + ifaces ||
    '<tr><td class="muted">No network connection found.</td></tr>';

  const rows = [
    ['Version', has(app.version) && esc(app.version)],
    ['Running on', has(app.runtime) && esc(app.runtime)],
    ['Running for', Number(app.started) ? esc(since(app.started)) : ''],
    ['Hub', has(app.hubHost) ? '<span class="mono">' + esc(app.hubHost) + '</span>' : 'searching…'],
    ['Data', has(app.data) && '<span class="mono">' + esc(app.data) + '</span> <span class="muted">(' + esc(bytes(app.dataSize)) + ')</span>'],
  ];
  $('#host-app').innerHTML = kvRows(rows.filter((r) => r[1]));
}

/**
 * One round of the host refresh: only while the host tab is shown and the
 * page visible; the next round is set after this one is done, so a slow
 * server slows the cadence instead of stacking requests.
 */
export async function loadHost() {
  clearTimeout(state.timers.host);
  state.timers.host = null;
  if (document.body.dataset.tab !== 'host' || document.hidden) return;
  try {
    const snap = await api('/api/host');
    renderHost(snap);
    $('#host-live').textContent = '· updated ' + new Date().toLocaleTimeString();
  } catch (e) {
    const grid = $('#host-gauges');
    state.drawn.delete(grid);
    grid.innerHTML = '<p class="muted">' + esc(e.message) + '</p>';
  }
  clearTimeout(state.timers.host);
  state.timers.host = setTimeout(loadHost, 2000);
}

export default {
  key: 'host',
  wire() {
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden) loadHost();
    });
  },
  show: loadHost,
  refresh() {},
};

// Emberly dashboard: native modules, no build step. Everything it shows
// comes from the JSON API of the same origin; every change goes through
// POST /api/action. This module holds the one table of tabs and starts up.
import { $, $$, fillIcons } from './dom.js';
import { loadStatus } from './api.js';
import { two } from './format.js';
import { state, subscribe } from './state.js';
import { renderZoneSelects } from './zone-strips.js';
import advanced from './tabs/advanced.js';
import history from './tabs/history.js';
import host from './tabs/host.js';
import hub from './tabs/hub.js';
import overview, { renderHeader } from './tabs/overview.js';
import phone from './tabs/phone.js';
import profiles from './tabs/profiles.js';
import schedule from './tabs/schedule.js';
import zone from './tabs/zone.js';

// In tab-bar order; show() runs when the tab opens, refresh() after each snapshot while it is open.
const TABS = [overview, zone, schedule, profiles, hub, history, phone, host, advanced];

/** The backdrop photos, as the stylesheet names them per tab. */
function backdropPhotos() {
  const urls = new Set();
  for (const sheet of document.styleSheets) {
    for (const rule of sheet.cssRules) {
      const m = rule.selectorText && rule.selectorText.includes('.backdrop') ? /url\("?([^")]+)"?\)/.exec(rule.style.backgroundImage) : null;
      if (m) urls.add(m[1]);
    }
  }
  return [...urls];
}

const current = () => document.body.dataset.tab;

/** Whether photos of tabs not yet shown are worth fetching ahead. */
function warmPhotos() {
  const c = navigator.connection;
  if (c && (c.saveData || ['slow-2g', '2g', '3g'].includes(c.effectiveType))) return false;
  return matchMedia('(min-width: 900px)').matches;
}

/** Shows a tab (the body's data-tab picks the photo) and loads what it needs. */
function switchTab(key) {
  if (key !== current()) document.body.classList.add('switched');
  document.body.dataset.tab = key;
  $$('#tabs button').forEach((b) => {
    const on = b.dataset.tab === key;
    b.classList.toggle('active', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  });
  $$('main > section.tab').forEach((s) => s.classList.toggle('active', s.id === 'tab-' + key));
  window.scrollTo(0, 0);
  if (!state.status) return;
  const tab = TABS.find((t) => t.key === key);
  if (tab) tab.show();
}

/** 24-hour time and a short local date; the minute may lag by one tick. */
function tickClock() {
  const now = new Date();
  $('#clocktime').textContent = two(now.getHours()) + ':' + two(now.getMinutes());
  $('#clockdate').textContent = now.toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' });
}

/** Opens the tab a link's fragment names, once the first snapshot is in. */
function followDeepLink() {
  let frag = '';
  try {
    frag = decodeURIComponent(location.hash.slice(1));
  } catch (e) {
    frag = ''; // a malformed fragment names no tab
  }
  if (!frag || !document.getElementById('tab-' + frag)) return;
  let done = false;
  subscribe(() => {
    if (done) return;
    done = true;
    setTimeout(() => switchTab(frag), 0);
  });
}

/** Wires the static controls and starts every timer, then the first, forced load. */
function start() {
  fillIcons();
  subscribe(() => {
    renderHeader();
    overview.refresh();
    renderZoneSelects({ '#zonestrip': zone.refresh, '#schedstrip': schedule.show });
    const tab = TABS.find((t) => t.key === current() && !t.always);
    if (tab) tab.refresh();
  });
  $$('#tabs button').forEach((b) => b.addEventListener('click', () => switchTab(b.dataset.tab)));
  $('#refresh').addEventListener('click', () => loadStatus(true));
  TABS.forEach((t) => t.wire());

  tickClock();
  setInterval(tickClock, 15000);
  followDeepLink();

  window.addEventListener('resize', () => {
    clearTimeout(state.timers.resize);
    state.timers.resize = setTimeout(() => {
      if (state.status && current() === 'zone') zone.refresh();
    }, 200);
  });
  setInterval(() => {
    if (!document.hidden) loadStatus();
  }, 15000);
  // A tab's photo loads when the tab is first shown (the stylesheet picks it);
  // the others are warmed only on a wide screen with data to spare, when idle.
  window.addEventListener('load', () => {
    if (!warmPhotos()) return;
    const idle = window.requestIdleCallback || ((fn) => setTimeout(fn, 1000));
    idle(() => backdropPhotos().forEach((p) => { new Image().src = p; }), { timeout: 4000 });
  });

  loadStatus(true);
}

start();

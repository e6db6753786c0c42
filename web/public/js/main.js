// Emberly dashboard: native modules, no build step. Everything it shows
// comes from the JSON API of the same origin; every change goes through
// POST /api/action. This module holds the one table of tabs and starts up.
import { $, $$, fillIcons } from './dom.js';
import { loadAlerts, startAlerts } from './alerts.js';
import { loadStatus } from './api.js';
import { two } from './format.js';
import { state, subscribe } from './state.js';
import { renderZoneSelects } from './zone-strips.js';
import overview, { renderHeader } from './tabs/overview.js';

// In tab-bar order. Only the first tab is on the page's critical path; the
// others load when first shown (or when the browser is idle). A module's
// show() runs when the tab opens, refresh() after each snapshot while it is open.
const TABS = {
  overview: () => Promise.resolve({ default: overview }),
  zone: () => import('./tabs/zone.js'),
  schedule: () => import('./tabs/schedule.js'),
  profiles: () => import('./tabs/profiles.js'),
  hub: () => import('./tabs/hub.js'),
  history: () => import('./tabs/history.js'),
  phone: () => import('./tabs/phone.js'),
  host: () => import('./tabs/host.js'),
  advanced: () => import('./tabs/advanced.js'),
};
const { loading, ready: loaded } = state.tabs;

/** The tab's module, wired to its static controls on first use. */
function loadTab(key) {
  if (!loading.has(key)) {
    const tab = TABS[key]().then((m) => {
      m.default.wire();
      loaded.set(key, m.default);
      return m.default;
    });
    // A fetch that failed (a phone between networks, say) is tried again
    // the next time the tab is wanted, and a warming that failed says nothing.
    tab.catch(() => loading.delete(key));
    loading.set(key, tab);
  }
  return loading.get(key);
}

/** The wide-screen backdrop photos, as the stylesheet names them per tab. */
function backdropPhotos() {
  const webp = CSS.supports('background-image', 'image-set(url("/x.webp") type("image/webp"))');
  const urls = new Set();
  for (const sheet of document.styleSheets) {
    for (const rule of sheet.cssRules) {
      const value = rule.style ? rule.style.getPropertyValue(webp ? '--webp' : '--jpeg') : '';
      const m = /url\("?([^")]+)"?\)/.exec(value);
      if (m) urls.add(m[1]);
    }
  }
  return [...urls];
}

const current = () => document.body.dataset.tab;

/** Whether the photos and code of tabs not yet shown are worth fetching ahead. */
function warmAhead() {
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
  if (!TABS[key]) return;
  loadTab(key).then((tab) => {
    if (state.status && current() === key) tab.show();
  });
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

/** Wires the static controls and starts every timer, then the first, full load. */
function start() {
  fillIcons();
  // The second frame comes after the first paint.
  requestAnimationFrame(() => requestAnimationFrame(() => document.body.classList.add('photos')));
  const redraw = (key, fn) => () => loadTab(key).then((tab) => tab[fn]());
  subscribe(() => {
    renderHeader();
    overview.refresh();
    renderZoneSelects({ '#zonestrip': redraw('zone', 'refresh'), '#schedstrip': redraw('schedule', 'show') });
    const key = current();
    if (key === 'overview') return;
    // A tab still loading shows the snapshot when it arrives.
    if (loaded.has(key)) loaded.get(key).refresh();
  });
  $$('#tabs button').forEach((b) => b.addEventListener('click', () => switchTab(b.dataset.tab)));
  $('#refresh').addEventListener('click', () => {
    loadStatus('full');
    loadAlerts();
  });
  loadTab('overview');

  tickClock();
  setInterval(tickClock, 15000);
  followDeepLink();

  window.addEventListener('resize', () => {
    clearTimeout(state.timers.resize);
    state.timers.resize = setTimeout(() => {
      if (state.status && current() === 'zone' && loaded.has('zone')) loaded.get('zone').refresh();
    }, 200);
  });
  setInterval(() => {
    if (!document.hidden) loadStatus();
  }, 15000);
  // A tab's photo loads when the tab is first shown (the stylesheet picks it)
  // and its code when the pointer or focus comes near its button. On a wide
  // screen with data to spare both are warmed when idle.
  const warm = (ev) => {
    const b = ev.target.closest && ev.target.closest('#tabs button');
    if (b && TABS[b.dataset.tab]) loadTab(b.dataset.tab);
  };
  ['pointerover', 'pointerdown', 'focusin'].forEach((t) => $('#tabs').addEventListener(t, warm, { passive: true }));
  window.addEventListener('load', () => {
    if (!warmAhead()) return;
    const idle = window.requestIdleCallback || ((fn) => setTimeout(fn, 1000));
    idle(() => {
      Object.keys(TABS).forEach(loadTab);
      backdropPhotos().forEach((p) => { new Image().src = p; });
    }, { timeout: 4000 });
  });

  loadStatus('full');
  startAlerts();
}

start();

// The alerts the server works out on each poll: a banner under the header
// (each one dismissible in this browser until it ends), a badge on the
// affected zone's card, and their count at the start of the page title.
import { $, $$, esc, icon } from './dom.js';
import { api } from './api.js';

/** Most serious first, as the server ranks them. */
const KINDS = ['not-warming', 'cold', 'hub', 'offline', 'battery', 'clock'];
const SERIOUS = new Set(['not-warming', 'cold', 'hub']);
const BADGE = { 'not-warming': 'Not warming', cold: 'Cold', offline: 'Offline', battery: 'Battery low' };
const DISMISSED = 'emberly.dismissedAlerts';
/** Banner lines shown before the rest fold behind a button. */
const FOLD = 3;

const baseTitle = document.title.replace(/^\(\d+\) /, '');
let active = [];
let unfolded = false;

/** The alerts in order of seriousness, then oldest first. */
export function sortAlerts(list) {
  const rank = (a) => {
    const i = KINDS.indexOf(a.kind);
    return i < 0 ? KINDS.length : i;
  };
  return list.slice().sort((a, b) => rank(a) - rank(b) || String(a.since).localeCompare(String(b.since)) || a.id - b.id);
}

function readDismissed() {
  try {
    const ids = JSON.parse(localStorage.getItem(DISMISSED) || '[]');
    return Array.isArray(ids) ? ids : [];
  } catch (e) {
    return []; // storage off or spoilt: nothing dismissed
  }
}

function writeDismissed(ids) {
  try {
    if (ids.length) localStorage.setItem(DISMISSED, JSON.stringify(ids));
    else localStorage.removeItem(DISMISSED);
  } catch (e) {
    // Without storage a dismissal lasts until the page reloads.
  }
}

/** "14:05" of an alert's start, in this browser's time. */
function clockOf(iso) {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', hour12: false });
}

/** The badge markup for a zone's card: its most serious alert's kind (and how many more), every text on hover. */
export function zoneBadge(zone) {
  const mine = active.filter((a) => a.zone === zone && BADGE[a.kind]);
  if (!mine.length) return '';
  const serious = mine.some((a) => SERIOUS.has(a.kind));
  const words = BADGE[mine[0].kind] + (mine.length > 1 ? ' +' + (mine.length - 1) : '');
  const texts = mine.map((a) => a.text).join('\n');
  return '<span class="alertmark' + (serious ? ' serious' : '') + '" title="' + esc(texts) + '" aria-label="' +
    esc('Alert: ' + mine.map((a) => a.text).join('; ')) + '" role="img">' + icon('alert') + '<span>' + esc(words) + '</span></span>';
}

/** Puts the badges on the cards drawn now; cards drawn later take them in their markup. */
function applyBadges() {
  $$('.card[data-zone], .card[data-device]').forEach((card) => {
    const zone = card.dataset.zone || card.dataset.device;
    const old = $('.alertmark', card);
    const html = zoneBadge(zone);
    card.classList.toggle('alerting', Boolean(html));
    if (old) old.remove();
    if (html) $('.card-top .name', card).insertAdjacentHTML('afterend', html);
  });
}

function renderBanner() {
  const dismissed = new Set(readDismissed());
  const shown = active.filter((a) => !dismissed.has(a.id));
  const banner = $('#alertbanner');
  banner.hidden = shown.length === 0;
  const visible = unfolded ? shown : shown.slice(0, FOLD);
  const line = (a) => {
    const since = /\bsince\b/.test(a.text) ? '' : clockOf(a.since);
    return '<li class="alert' + (SERIOUS.has(a.kind) ? ' serious' : '') + '" data-kind="' + esc(a.kind) + '" data-id="' + esc(a.id) + '">' +
      icon('alert') + '<span class="text">' + esc(a.text) + '</span>' +
      (since ? '<span class="since">since ' + esc(since) + '</span>' : '') +
      '<button type="button" class="dismiss" data-dismiss="' + esc(a.id) + '" aria-label="' + esc('Dismiss: ' + a.text) +
      '" title="Hide until it ends">×</button></li>';
  };
  const more = shown.length - visible.length;
  $('#alertlist').innerHTML = visible.map(line).join('') +
    (more > 0 ? '<li class="more"><button type="button" class="btn small" data-unfold>Show ' + more + ' more</button></li>' : '');
}

function render() {
  document.title = (active.length ? '(' + active.length + ') ' : '') + baseTitle;
  // An alert that ended takes its dismissal with it: a new one shows again.
  const ids = new Set(active.map((a) => a.id));
  const kept = readDismissed().filter((id) => ids.has(id));
  writeDismissed(kept);
  renderBanner();
  applyBadges();
}

/** Reads the alerts and redraws; a failed read keeps what is on screen. */
export async function loadAlerts() {
  let body;
  try {
    body = await api('/api/alerts');
  } catch (e) {
    return;
  }
  active = sortAlerts(Array.isArray(body.active) ? body.active : []);
  render();
}

function onBannerClick(ev) {
  const b = ev.target.closest('button');
  if (!b) return;
  if (b.hasAttribute('data-unfold')) {
    unfolded = true;
  } else if (b.dataset.dismiss !== undefined) {
    const id = Number(b.dataset.dismiss);
    writeDismissed(readDismissed().filter((x) => x !== id).concat([id]));
  }
  renderBanner();
}

/** Wires the banner and starts reading, now and with each refresh. */
export function startAlerts() {
  $('#alertbanner').addEventListener('click', onBannerClick);
  // Another window's dismissal shows here too.
  window.addEventListener('storage', (ev) => { if (ev.key === DISMISSED) renderBanner(); });
  loadAlerts();
  setInterval(() => {
    if (!document.hidden) loadAlerts();
  }, 15000);
}

// Markup helpers shared by every tab. Functions only touch the document
// when called, so pure modules may still build markup with them.

export const $ = (sel, root) => (root || document).querySelector(sel);
export const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));
/** Swallows a failure its own toast has already reported. */
export const quiet = () => {};

/** Escapes hub and user text before it goes into markup. */
export function esc(v) {
  if (v === undefined || v === null) return '';
  return String(v).replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  }[c]));
}

const CLOCK_FACE = '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>';
/** Line icons, drawn in the text colour so they follow the theme. */
const ICON = {
  leaf: '<path d="M5 19c0-8.5 5.5-13.5 14-14-.5 8.5-5.5 14-14 14z"/><path d="M5 19l7.5-7.5"/>',
  flame: '<path d="M12 3c1.2 3.2 5 5.4 5 10a5 5 0 0 1-10 0c0-2.6 1.5-4.1 2.5-5.1.3 1.6 1 2.6 2 3.1-.2-2.9.1-5.6.5-8z"/>',
  clock: CLOCK_FACE,
  hold: CLOCK_FACE,
  gear: '<circle cx="12" cy="12" r="3"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/>',
  monitor: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5M12 8h.01"/>',
  pencil: '<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13.5 6.5l4 4"/>',
  power: '<path d="M12 3v8"/><path d="M6.3 7.5a8 8 0 1 0 11.4 0"/>',
  lock: '<rect x="5" y="11" width="14" height="9" rx="2"/><path d="M8 11V8a4 4 0 0 1 8 0v3"/>',
  cal: '<rect x="4" y="5" width="16" height="15" rx="2"/><path d="M4 10h16M9 3v4M15 3v4"/>',
  home: '<path d="M4 11l8-7 8 7"/><path d="M6 10v10h12V10"/>',
  terminal: '<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M7 9l3 3-3 3M13 15h4"/>',
  download: '<path d="M12 4v11M7.5 10.5L12 15l4.5-4.5M5 20h14"/>',
  list: '<path d="M9 6h11M9 12h11M9 18h11M4.5 6h.01M4.5 12h.01M4.5 18h.01"/>',
  chipset: '<rect x="6" y="6" width="12" height="12" rx="2"/><path d="M10 10h4v4h-4zM9 3v3M15 3v3M9 18v3M15 18v3M3 9h3M3 15h3M18 9h3M18 15h3"/>',
  alert: '<path d="M12 4l9 16H3z"/><path d="M12 10v4M12 17h.01"/>',
  thermo: '<path d="M10 14.5V5a2 2 0 0 1 4 0v9.5a4 4 0 1 1-4 0z"/><path d="M12 9v7"/>',
  memory: '<rect x="3" y="7" width="18" height="10" rx="1.5"/><path d="M7 7v10M11 7v10M15 7v10M5 20v-3M19 20v-3"/>',
  disk: '<ellipse cx="12" cy="6" rx="8" ry="3"/><path d="M4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6"/><path d="M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3"/>',
};

/** One inline icon; components size it through CSS when 18 px is wrong. */
export function icon(name) {
  return '<svg class="ic" viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" ' +
    'stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    (ICON[name] || '') + '</svg>';
}

/** The small state pill; cls is '', heat, good, warn or bad. */
export function chip(text, cls, ic) {
  return '<span class="chip' + (cls ? ' ' + cls : '') + '">' + (ic ? icon(ic) : '') + esc(text) + '</span>';
}

/** A zone's state pill; offline replaces it on a card and comes first in full. */
export function stateChips(d, full) {
  const main = d.STANDBY ? chip('Standby', '', 'leaf') : d.HEAT_ON ? chip('Heating', 'heat', 'flame') : chip('Idle');
  if (!d.OFFLINE) return main;
  return chip('Offline', 'bad') + (full ? main : '');
}

/** Label and value rows; values are markup already. */
export function kvRows(rows) {
  return rows.map(([k, v]) => '<tr><th>' + esc(k) + '</th><td>' + v + '</td></tr>').join('');
}

/** One labelled line of controls. */
export function ctl(label, body, cls) {
  return '<div class="ctl' + (cls ? ' ' + cls : '') + '"><span class="label">' + esc(label) + '</span>' + body + '</div>';
}

/**
 * Replaces a node's markup only when it changed, so focus and hover survive
 * a redraw of the same; true when it was replaced. drawn is where the
 * markup of each node is remembered.
 */
export function setHtml(el, html, drawn) {
  if (drawn.get(el) === html) return false;
  drawn.set(el, html);
  el.innerHTML = html;
  return true;
}

/** Puts the named icons into the static markup. */
export function fillIcons() {
  $$('i[data-icon]').forEach((el) => { el.innerHTML = icon(el.dataset.icon); });
}

// The horizontal picker strip used for zones and profiles.
import { $, $$, esc } from './dom.js';
import { state } from './state.js';

/** Updates the arrow and fade classes from the row's scroll position. */
function scrollState(el) {
  const row = $('.strip-row', el);
  if (!row) return;
  el.classList.toggle('can-left', row.scrollLeft > 2);
  el.classList.toggle('can-right', row.scrollLeft + row.clientWidth < row.scrollWidth - 2);
}

/** Builds a picker strip; an unchanged list keeps the row, and so its scroll position. Says whether it rebuilt. */
function build(el, names, onPick) {
  const key = names.join('|');
  const mem = state.drawn.get(el) || {};
  state.drawn.set(el, mem);
  mem.pick = onPick;
  if (mem.key === key) return false;
  mem.key = key;
  el.innerHTML = '<button type="button" class="strip-arrow left" aria-label="Scroll left">‹</button>' +
    '<div class="strip-row" role="tablist">' +
    names.map((n) => '<button type="button" role="tab" aria-selected="false" data-z="' + esc(n) + '">' + esc(n) + '</button>').join('') +
    '</div><button type="button" class="strip-arrow right" aria-label="Scroll right">›</button>';
  const row = $('.strip-row', el);
  row.addEventListener('scroll', () => scrollState(el), { passive: true });
  row.addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-z]');
    if (b && mem.pick) mem.pick(b.dataset.z);
  });
  $$('.strip-arrow', el).forEach((a) => a.addEventListener('click', () => {
    const dir = a.classList.contains('left') ? -1 : 1;
    row.scrollBy({ left: dir * row.clientWidth * 0.7, behavior: 'smooth' });
  }));
  if (mem.observer) mem.observer.disconnect();
  if (window.ResizeObserver) {
    mem.observer = new ResizeObserver(() => scrollState(el));
    mem.observer.observe(row);
  }
  scrollState(el);
  return true;
}

/** Marks the chosen name and scrolls it into view with a margin. */
export function syncStrip(el, name) {
  const row = $('.strip-row', el);
  if (!row) return;
  let active = null;
  $$('button[data-z]', row).forEach((b) => {
    const on = b.dataset.z === name;
    b.classList.toggle('active', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
    if (on) active = b;
  });
  if (active && row.clientWidth > 0) {
    const left = active.offsetLeft;
    const right = left + active.offsetWidth;
    if (left < row.scrollLeft + 48) row.scrollLeft = Math.max(0, left - 48);
    else if (right > row.scrollLeft + row.clientWidth - 48) row.scrollLeft = right - row.clientWidth + 48;
  }
  scrollState(el);
}

/**
 * Shows the names with the selection marked. The mark is redone only when
 * the row was rebuilt or its mark is stale, so a refresh leaves where the
 * user scrolled it alone.
 */
export function showStrip(el, names, selected, onPick) {
  const rebuilt = build(el, names, onPick);
  const marked = $('.strip-row button.active', el);
  if (rebuilt || !marked || marked.dataset.z !== selected) syncStrip(el, selected);
}

/** The selection kept when it is still listed, else the first name. */
export function keepOrFirst(selected, names) {
  return selected && names.includes(selected) ? selected : names.length ? names[0] : null;
}

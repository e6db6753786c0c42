// Form fields that keep what someone typed. A status load writes the hub's
// value into a field only while it is neither focused nor edited since its
// last successful send; after such a send the next load writes it again.
import { act } from './api.js';

const edited = new WeakSet();
const settled = new WeakSet();
const drawnOptions = new WeakMap();

function isField(el) {
  return el instanceof HTMLInputElement || el instanceof HTMLSelectElement || el instanceof HTMLTextAreaElement;
}

/** Marks fields edited as soon as they are typed into or changed, anywhere inside root. */
export function trackEdits(root) {
  const mark = (ev) => {
    if (!isField(ev.target)) return;
    edited.add(ev.target);
    settled.delete(ev.target); // typed again before the reload after a send
  };
  root.addEventListener('input', mark, true);
  root.addEventListener('change', mark, true);
}

/** A change made by the page itself on the user's behalf, such as a ± step. */
export function markEdited(el) {
  edited.add(el);
}

/** Whether a status load must leave the field alone. */
function isHeld(el) {
  if (settled.has(el)) return false;
  return edited.has(el) || el === document.activeElement;
}

/** Shows the hub's value in the field unless someone is at work in it. */
export function fill(el, value) {
  if (!el || isHeld(el)) return;
  settled.delete(el);
  const v = value === undefined || value === null ? '' : String(value);
  if (el.value !== v) el.value = v;
}

/**
 * Replaces a select's options when they differ from what is drawn; a held
 * select keeps its choice when that option is still there.
 */
export function fillSelect(el, optionsHtml, value) {
  if (!el) return;
  if (drawnOptions.get(el) !== optionsHtml) {
    const keep = isHeld(el) ? el.value : null;
    drawnOptions.set(el, optionsHtml);
    el.innerHTML = optionsHtml;
    if (keep !== null) {
      if ([...el.options].some((o) => o.value === keep)) el.value = keep;
      else edited.delete(el);
    }
  }
  fill(el, value);
}

/** Forgets edits: the fields show the hub's values from the next load on, focused or not. */
export function settle(els) {
  els.forEach((el) => {
    if (!el) return;
    edited.delete(el);
    settled.add(el);
  });
}

/**
 * Runs an action from a form; once the hub took it, the fields show the
 * hub's values again (the action's own reload draws them). A failure keeps
 * what was typed.
 */
export function send(els, name, params, okMsg) {
  return act(name, params, okMsg, () => settle(els));
}

// The page's only ways to read and write: JSON reads, actions with their
// toast, and the status snapshot every tab redraws from.
import { $, esc } from './dom.js';
import { pickZones, summarise } from './format.js';
import { state, setStatus } from './state.js';

/** Fetches JSON; a non-success status or an error member becomes a failure with the server's own words. */
export async function api(path, opts) {
  const res = await fetch(path, opts);
  const text = await res.text();
  let body;
  try {
    body = JSON.parse(text);
  } catch (e) {
    body = { error: 'bad JSON from server' };
  }
  const err = body && typeof body === 'object' ? body.error : undefined;
  if (!res.ok || err) {
    const failure = new Error(err ? String(err) : 'HTTP ' + res.status);
    failure.sent = Boolean(body && body.sent);
    throw failure;
  }
  return body;
}

/** Posts one action as JSON. */
export function post(body) {
  return api('/api/action', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

/** Shows one message at a time; errors stay longer so they can be read. */
export function toast(message, isError) {
  const el = $('#toast');
  el.textContent = message;
  el.className = 'toast show' + (isError ? ' err' : '');
  clearTimeout(state.timers.toast);
  state.timers.toast = setTimeout(() => { el.className = 'toast' + (isError ? ' err' : ''); }, isError ? 6000 : 2500);
}

/** What the hub search last reported, when it did; empty otherwise. */
async function hubProblem() {
  try {
    const info = await api('/api/hub');
    return info && info.lastError ? String(info.lastError) : '';
  } catch (e) {
    return '';
  }
}

/**
 * Reads the snapshot and tells every subscriber; a failure keeps the last good one on screen.
 * how: 'full' rereads everything from the hub, true what may have changed, else the cached one.
 */
export async function loadStatus(how) {
  let snap;
  try {
    snap = await api('/api/status' + (how === 'full' ? '?full=1' : how ? '?force=1' : ''));
    if (!snap || typeof snap !== 'object') throw new Error('bad JSON from server');
  } catch (e) {
    $('#statusdot').className = 'dot bad';
    $('#statusline').textContent = 'Hub unreachable';
    // The search's own finding says more than a failed read, such as how
    // to turn on a hub's local API.
    const why = (await hubProblem()) || e.message;
    toast('Hub unreachable: ' + why, true);
    if (!state.status) $('#zonegrid').innerHTML = '<p class="panel empty" role="status">' + esc(why) + '</p>';
    return;
  }
  setStatus(snap);
}

/**
 * The one way tabs write: toast, then a forced reload so every tab shows the
 * hub's new state. accepted, when given, runs once the hub took the change and
 * before that reload.
 */
export async function action(name, params, okMsg, accepted) {
  let reply;
  try {
    reply = await post(Object.assign({ action: name }, params || {}));
  } catch (e) {
    // The hub was sent the change and refused it; hubs have been seen to apply such changes later.
    toast('Failed: ' + e.message + (e.sent ? ' — the hub may still apply it' : ''), true);
    throw e;
  }
  toast(okMsg || summarise(reply.result));
  if (accepted) accepted(reply);
  await loadStatus(true);
  return reply;
}

/** Runs an action from a control; its failure is already on screen as a toast. */
export function act(name, params, okMsg, accepted) {
  return action(name, params, okMsg, accepted).catch(() => {});
}

/** Runs a step only when the user agrees. */
export function confirmThen(message, step) {
  if (window.confirm(message)) return step();
  return undefined;
}

/** Asks which of the pool to act on; null when the user gave none that match (and says so). */
export function askZones(question, pool) {
  const targets = pickZones(window.prompt(question + ' Comma-separated, or * for all:\n' + pool.join(', ')), pool);
  if (targets && !targets.length) {
    toast('No matching zones', true);
    return null;
  }
  return targets;
}

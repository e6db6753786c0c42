// The Advanced tab: a raw hub command, a hub capture and the command log.
import { $, esc } from '../dom.js';
import { api, loadStatus, post, toast } from '../api.js';

const READ_PREFIXES = ['GET_', 'READ_', 'VIEW_', 'INFO', 'FIRMWARE', 'DEVICES_SN', 'STATISTICS', 'ENGINEERS_DATA'];

/** Sends the typed command to the hub as it is; anything that is not plainly a read is asked about first. */
async function sendRaw() {
  const text = $('#rawcmd').value.trim();
  if (!text) return;
  let cmd;
  try {
    cmd = JSON.parse(text);
  } catch (e) {
    toast('Not valid JSON', true);
    return;
  }
  const key = cmd && typeof cmd === 'object' ? Object.keys(cmd)[0] || '' : '';
  if (!READ_PREFIXES.some((p) => key.startsWith(p)) &&
      !window.confirm('"' + key + '" looks like a write command. Send it to the hub?')) return;
  const out = $('#rawout');
  out.textContent = '…';
  try {
    const reply = await post({ action: 'raw', command: cmd });
    out.textContent = JSON.stringify(reply.result, null, 1);
    loadStatus(true);
  } catch (e) {
    out.textContent = 'Error: ' + e.message;
  }
  loadLog();
}

/** The hub command log, newest first; a failed request leaves the table as it was. */
async function loadLog() {
  let list;
  try {
    list = await api('/api/log');
  } catch (e) {
    return;
  }
  if (!Array.isArray(list)) return;
  $('#logtable tbody').innerHTML = list.map((e) => {
    const at = new Date(e.at);
    return '<tr><td class="nowrap">' + esc(isNaN(at) ? e.at : at.toLocaleTimeString()) + '</td><td>' + esc(e.ms) + '</td>' +
      '<td class="mono">' + esc(e.cmd) + '</td><td class="mono' + (e.ok === false ? ' bad' : '') + '">' + esc(e.reply) + '</td></tr>';
  }).join('');
}

/** Takes a hub capture and hands it to the browser as a file; a failure is a toast. */
async function downloadCapture() {
  const button = $('#capture');
  button.disabled = true;
  toast('Taking a hub capture…');
  try {
    const res = await fetch('/api/capture');
    if (!res.ok) {
      let why = 'HTTP ' + res.status;
      try {
        why = (await res.json()).error || why;
      } catch (e) { /* the status says enough */ }
      throw new Error(why);
    }
    const name = (/filename="([^"]+)"/.exec(res.headers.get('Content-Disposition') || '') || [])[1] || 'emberly-capture.json';
    const url = URL.createObjectURL(await res.blob());
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
    toast('Hub capture saved as ' + name);
  } catch (e) {
    toast('Hub capture failed: ' + e.message, true);
  } finally {
    button.disabled = false;
    loadLog();
  }
}

/** The raw command's Send button and Enter key, the capture, and the log's Refresh. */
function wireAdvanced() {
  $('#rawsend').addEventListener('click', () => sendRaw());
  $('#rawcmd').addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    sendRaw();
  });
  $('#logrefresh').addEventListener('click', () => loadLog());
  $('#capture').addEventListener('click', () => downloadCapture());
}

export default {
  key: 'advanced',
  wire: wireAdvanced,
  show: loadLog,
  refresh() {},
};

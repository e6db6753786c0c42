// The Phone tab: the dashboard's address as a QR code and as text.
import { $, esc, icon } from '../dom.js';
import { api } from '../api.js';

const PHONE_TIPS = [
  'Anyone on your home Wi-Fi can open this address. It is not reachable from outside the house.',
  'The address stays the same as long as this computer keeps its network address. If it changes, come back here for a new code.',
  'If a phone cannot open it, check it is on the same Wi-Fi (not mobile data or a guest network).',
];

/** The dashboard's LAN address as a QR code and as text, with advice for phones. */
async function renderPhone() {
  const box = $('#phonedetail');
  let a;
  try {
    a = await api('/api/addresses');
    if (!a || !a.primary) throw new Error('No network address found. Is this computer connected to your home network?');
  } catch (e) {
    box.innerHTML = '<div class="panel phonefail"><h2>' + icon('home') + 'Open on your phone</h2><p class="muted">' + esc(e.message) + '</p>' +
      '<p class="muted">The phone link needs the tray app or the Raspberry Pi service; the development server does not provide it. ' +
      'Other devices can still use this computer\'s network address with port 8484.</p></div>';
    return;
  }
  const primary = a.primary;
  const others = (Array.isArray(a.urls) ? a.urls : []).filter((u) => u !== primary);
  const name = a.nameUrl
    ? '<div class="nameurl">Or type <span class="mono">' + esc(a.nameUrl) + '</span>' +
      '<p class="muted">' + icon('info') + 'Easier to remember, but a name like this may not work on all portable devices. ' +
      'If it does not open, use the address above.</p></div>'
    : '';
  box.innerHTML = '<div class="cols2 phone">' +
    '<div class="panel"><h2>' + icon('home') + 'Open on your phone</h2>' +
      '<div class="qrrow"><img class="qr" src="/qr.png?text=' + encodeURIComponent(primary) + '" width="220" height="220" alt="' +
        esc('QR code for ' + primary) + '">' +
      '<div class="qrtext"><p>Point your phone\'s camera at the code, or type the address:</p>' +
        '<div class="bigurl">' + esc(primary) + '</div>' +
        '<p class="muted">Then tap Share and "Add to Home Screen" (iPhone) or the menu\'s "Add to Home screen" (Android) to keep it as an app.' +
          (others.length ? '<br>Other addresses: ' + others.map(esc).join(', ') : '') + '</p></div></div>' +
      name +
      '<a class="btn" href="/phone" target="_blank" rel="noopener">Open full-screen QR</a>' +
    '</div>' +
    '<div class="panel"><h2>' + icon('info') + 'Good to know</h2><ul class="tips">' +
      PHONE_TIPS.map((t) => '<li>' + esc(t) + '</li>').join('') + '</ul></div>' +
    '</div>';
}

export default {
  key: 'phone',
  wire() {},
  show: renderPhone,
  refresh() {},
};

// The Profiles tab: the hub's stored profiles and the new-profile form.
import { $, chip, esc, icon, setHtml } from '../dom.js';
import { act, action, askZones, confirmThen, toast } from '../api.js';
import { readEditor, scheduleEditor } from '../schedule-editor.js';
import { devices, state, storedProfiles, zoneNames } from '../state.js';
import { keepOrFirst, showStrip } from '../strip.js';

/** The profile strip and the selected profile's card; the new-profile form is drawn once. */
function renderProfiles() {
  const list = storedProfiles();
  const names = list.map((p) => p.name);
  state.selectedProfile = keepOrFirst(state.selectedProfile, names);
  showStrip($('#profstrip'), names, state.selectedProfile, (name) => {
    state.selectedProfile = name;
    renderProfiles();
  });

  const p = list.find((x) => x.name === state.selectedProfile);
  if (!p) {
    setHtml($('#profiles'), '<div class="panel muted">No stored profiles on the hub.</div>', state.drawn);
  } else {
    const users = devices().filter((d) => Number(d.ACTIVE_PROFILE) === Number(p.PROFILE_ID)).map((d) => d.ZONE_NAME);
    // Replaced only when the profile changed, so a focused button stays focused.
    const fresh = setHtml($('#profiles'), '<div class="panel">' +
      '<h2>' + icon('cal') + esc(p.name) + ' <span class="faint">#' + esc(p.PROFILE_ID) + '</span></h2>' +
      '<div class="usedby"><span class="label">Used by</span><span class="chips">' +
        (users.length ? users.map((u) => chip(u, 'warn', 'home')).join('') : chip('No zones')) + '</span></div>' +
      scheduleEditor('prof-' + p.PROFILE_ID, p.info, true) +
      '<div class="row actions"><button type="button" class="btn" id="profapply">Apply to zones…</button>' +
        '<button type="button" class="btn" id="profrename">' + icon('pencil') + 'Rename</button>' +
        '<button type="button" class="btn danger" id="profdelete">Delete</button></div>' +
      '</div>', state.drawn);
    if (fresh) wireProfile(p);
  }
  if (!state.newProfileDrawn) drawNewProfile();
}

/** Apply, rename and delete for the profile on the card. */
function wireProfile(p) {
  const name = p.name;
  $('#profapply').onclick = () => {
    const targets = askZones('Apply "' + name + '" to which zones?', zoneNames());
    if (!targets) return;
    act('runProfile', { profileId: p.PROFILE_ID, zones: targets }, 'Profile applied to ' + targets.length + ' zone(s)');
  };
  $('#profrename').onclick = () => {
    const answer = window.prompt('New name for profile', name);
    const to = answer === null ? '' : answer.trim();
    if (!to || to === name) return;
    state.selectedProfile = to; // so the reload keeps it on the card
    action('renameProfile', { from: name, to }, 'Profile renamed').catch(() => {
      if (state.selectedProfile === to) state.selectedProfile = name;
    });
  };
  $('#profdelete').onclick = () => confirmThen('Delete stored profile "' + name + '"? Zones using it will keep their last-transferred schedule.',
    () => act('deleteProfile', { name }, 'Profile deleted'));
}

/** The new-profile form; drawn once, so refreshes never wipe what is typed into it. */
function drawNewProfile() {
  state.newProfileDrawn = true;
  $('#newprofbody').innerHTML =
    '<p class="muted notice">' + icon('info') + '<span>Hub firmware 2218: when a 5 day / 2 day profile is stored, the hub writes the weekend row ' +
      'over the weekday row as well, so the new profile ends up with the weekend values for both periods. ' +
      'Set both rows the same, or adjust the weekday row afterwards in the Heatmiser app.</span></p>' +
    '<div class="row namerow"><label for="newprofname">Name</label>' +
      '<input type="text" id="newprofname" placeholder="e.g. Winter weekdays" autocomplete="off"></div>' +
    '<div id="newprofeditor">' + scheduleEditor('newprof', null, false) + '</div>' +
    '<div class="row actions"><button type="button" class="btn primary" id="newprofstore">Store profile</button></div>';
  $('#newprofstore').onclick = () => {
    const name = $('#newprofname').value.trim();
    if (!name) {
      toast('Give the profile a name', true);
      return;
    }
    act('storeProfile', { name, info: readEditor('newprof', null) }, 'Profile "' + name + '" stored');
  };
}

export default {
  key: 'profiles',
  wire() {},
  show: renderProfiles,
  refresh: renderProfiles,
};

// The Zones and Schedules tabs share one zone selection, so both strips show it.
import { $ } from './dom.js';
import { state, zoneNames } from './state.js';
import { keepOrFirst, showStrip, syncStrip } from './strip.js';

const STRIPS = ['#zonestrip', '#schedstrip'];

/** Marks the selected zone on both strips. */
export function syncZoneStrips() {
  STRIPS.forEach((sel) => syncStrip($(sel), state.selectedZone));
}

/**
 * Both strips follow the device list; a lost selection falls back to the
 * first zone. after[sel] redraws what a pick on that strip changes.
 */
export function renderZoneSelects(after) {
  const names = zoneNames();
  state.selectedZone = keepOrFirst(state.selectedZone, names);
  STRIPS.forEach((sel) => showStrip($(sel), names, state.selectedZone, (name) => {
    state.selectedZone = name;
    syncZoneStrips();
    after[sel]();
  }));
}

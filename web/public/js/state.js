// Everything the page remembers between events, in one place, and the
// accessors every tab reads the hub snapshot through.
import { byDeviceKey, isThermostat } from './hub-values.js';

export const state = {
  status: null,          // last status snapshot that loaded without error
  selectedZone: null,    // zone on the Zones and Schedules tabs
  selectedProfile: null,
  histRangeH: 24,
  histDrag: null,        // the timeline pan in progress
  newProfileDrawn: false,
  timers: { toast: null, host: null, resize: null },
  // "latest request wins": a reply is drawn only while its number is current
  seq: { schedule: 0, history: 0 },
  // What is drawn in a node, so a redraw of the same can be skipped: per
  // strip its names, pick handler and size watcher; per gauge grid its gauges.
  drawn: new WeakMap(),
  // Each tab's code: its loading promise, and the module once wired.
  tabs: { loading: new Map(), ready: new Map() },
  climateRange: '24h',   // the zone tab's climate chart range
  // Climate answers kept for a short while: url key -> { at, promise }.
  climateAnswers: new Map(),
};

const listeners = [];

/** Calls fn after every snapshot that loaded. */
export function subscribe(fn) {
  listeners.push(fn);
}

/** Takes a new snapshot and tells every subscriber. */
export function setStatus(snap) {
  state.status = snap;
  listeners.forEach((fn) => fn(snap));
}

/** A fresh number for a request; isLatest says whether no newer one started since. */
export function nextSeq(kind) {
  state.seq[kind] += 1;
  const n = state.seq[kind];
  return () => state.seq[kind] === n;
}

/** Every device on the hub, in device-id order (those without an id last, by name). */
export function devices() {
  const s = state.status;
  const list = s && s.live && Array.isArray(s.live.devices) ? s.live.devices.filter((d) => d && typeof d === 'object') : [];
  return list.sort(byDeviceKey);
}

/** The devices that are thermostats: what every zone list, strip and bulk action uses. */
export function thermostats() {
  return devices().filter((d) => isThermostat(d, engByName(d.ZONE_NAME)));
}

/** The zone's live record, by the name the hub reports. */
export function devByName(name) {
  return devices().find((d) => d.ZONE_NAME === name);
}

/** The zone's engineer settings; empty when the hub has none, so fields read as missing. */
export function engByName(name) {
  const eng = state.status && state.status.engineers;
  return (eng && typeof eng === 'object' && eng[name]) || {};
}

/** The stored profiles by id, as every list of them on the page shows them. */
export function storedProfiles() {
  const s = state.status;
  const p = s && s.profiles && typeof s.profiles === 'object' ? Object.values(s.profiles) : [];
  return p.filter((v) => v && typeof v === 'object').sort((a, b) => Number(a.PROFILE_ID) - Number(b.PROFILE_ID));
}

/** A stored profile by id; zones refer to profiles by id only. */
export function profileById(id) {
  return storedProfiles().find((v) => Number(v.PROFILE_ID) === Number(id));
}

/** All thermostat zone names in device-id order: what every bulk action and strip uses. */
export function zoneNames() {
  return thermostats().map((d) => d.ZONE_NAME);
}

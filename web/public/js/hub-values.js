// What the hub's values mean: placeholders that stand for "not applicable"
// and devices that are not thermostats. Pure, so node --test covers it.

/**
 * Whether a value is one of the hub's "not applicable" stand-ins, by what
 * it is: 'target' (100 or more: a standby zone reads 255.5), 'floor' (127,
 * 127.5 or 255.x without a floor probe), 'modulation' and 'engineer' (170),
 * 'time' (an hour past 23, such as "255:255").
 */
export function isPlaceholder(kind, value) {
  if (kind === 'time') {
    const m = /^\s*(\d+)[:.](\d+)\s*$/.exec(String(value === undefined || value === null ? '' : value));
    return !!m && (Number(m[1]) > 23 || Number(m[2]) > 59);
  }
  if (value === '' || value === null || value === undefined || typeof value === 'boolean') return false;
  const n = Number(value);
  if (!Number.isFinite(n)) return false;
  if (kind === 'target') return n >= 100;
  if (kind === 'floor') return n === 127 || n === 127.5 || (n >= 255 && n < 256);
  if (kind === 'modulation' || kind === 'engineer') return n === 170;
  return false;
}

/** The value as shown: "—" for a placeholder or nothing, else as the hub wrote it. */
export function shown(kind, value) {
  if (value === undefined || value === null || value === '' || isPlaceholder(kind, value)) return '—';
  return String(value);
}

/** Where ± and Set start: the target, or 20 °C when the hub gives none. */
export function startTarget(value) {
  const n = Number(value);
  if (value === '' || value === null || value === undefined || !Number.isFinite(n) || isPlaceholder('target', value)) return 20;
  return n;
}

/**
 * Whether a device is a thermostat. Time clocks, plugs and repeaters share
 * the device list; how they are marked is not known for sure, so every sign
 * is read here: THERMOSTAT false, TIMECLOCK true, or engineers' DEVICE_TYPE
 * 13 (time clocks, but also air thermostats, so only when THERMOSTAT does
 * not say true).
 */
export function isThermostat(device, engineers) {
  if (!device || typeof device !== 'object') return false;
  if (device.THERMOSTAT === false || device.TIMECLOCK === true) return false;
  const type = engineers && typeof engineers === 'object' ? Number(engineers.DEVICE_TYPE) : NaN;
  return !(type === 13 && device.THERMOSTAT !== true);
}

/** A device's key: its DEVICE_ID, or its name when it has no id (repeaters may not). */
export function deviceKey(device) {
  const id = device ? device.DEVICE_ID : undefined;
  if (id !== undefined && id !== null && id !== '' && Number.isFinite(Number(id))) return Number(id);
  return 'name:' + String(device && device.ZONE_NAME !== undefined ? device.ZONE_NAME : '');
}

/** Device-list order: ids first, ascending, then the ones keyed by name. */
export function byDeviceKey(a, b) {
  const ka = deviceKey(a);
  const kb = deviceKey(b);
  if (typeof ka === 'number' && typeof kb === 'number') return ka - kb;
  if (typeof ka === 'number') return -1;
  if (typeof kb === 'number') return 1;
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

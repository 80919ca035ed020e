// The telemetry a ground station shows, decoded by node-mavlink: the USB link, started by the autostart
// in USB_MAV_MODE set to the second argument (2 onboard, 0 normal, 5 config), sends every stream of the
// mode whose topic is published at the mode's rate; in mode 2 the values of ATTITUDE, GLOBAL_POSITION_INT,
// GPS_RAW_INT and BATTERY_STATUS equal the records of their topics.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { REG, check, finish, Image, Gcs, sleep } = require('./gcs_client');

// Each mode's table (Hz; -1 unlimited), the streams this image builds. GPS_GLOBAL_ORIGIN goes only when the
// origin moves and is checked on its own; HEARTBEAT, STATUSTEXT and COMMAND_LONG belong to every link.
const MODES = {
  2: { TIMESYNC: 10, HIGHRES_IMU: 50, LOCAL_POSITION_NED: 30, ATTITUDE: 100, ALTITUDE: 10, DISTANCE_SENSOR: 10,
    ESC_INFO: 10, ESC_STATUS: 10, OBSTACLE_DISTANCE: 10, ODOMETRY: 30, ATTITUDE_QUATERNION: 50, ATTITUDE_TARGET: 10,
    AVAILABLE_MODES: 0.3, BATTERY_STATUS: 0.5, CURRENT_MODE: 0.5, EFI_STATUS: 2, ESTIMATOR_STATUS: 1,
    EXTENDED_SYS_STATE: 5, GLOBAL_POSITION_INT: 50, GPS2_RAW: -1, GPS_RAW_INT: -1, GPS_STATUS: 1, HOME_POSITION: 0.5,
    HYGROMETER_SENSOR: 1, NAV_CONTROLLER_OUTPUT: 10, OPTICAL_FLOW_RAD: 10, ORBIT_EXECUTION_STATUS: 5, PING: 1,
    POSITION_TARGET_GLOBAL_INT: 10, POSITION_TARGET_LOCAL_NED: 10, RAW_RPM: 5, RC_CHANNELS: 20, SCALED_PRESSURE: 1,
    SERVO_OUTPUT_RAW_0: 10, SYS_STATUS: 5, SYSTEM_TIME: 1, TIME_ESTIMATE_TO_TARGET: 1, VFR_HUD: 10, VIBRATION: 0.5,
    WIND_COV: 10, DEBUG: 10, DEBUG_FLOAT_ARRAY: 10, DEBUG_VECT: 10, NAMED_VALUE_FLOAT: 10, LINK_NODE_STATUS: 1,
    FIGURE_EIGHT_EXECUTION_STATUS: 5, FUEL_STATUS: 1, OPEN_DRONE_ID_SYSTEM: 1,
    OPEN_DRONE_ID_LOCATION: 1 },
  0: { ALTITUDE: 1, ATTITUDE: 15, ATTITUDE_QUATERNION: 10, ATTITUDE_TARGET: 2, AVAILABLE_MODES: 0.3,
    BATTERY_STATUS: 0.5, CURRENT_MODE: 0.5, DISTANCE_SENSOR: 0.5, EFI_STATUS: 2, ESC_INFO: 1, ESC_STATUS: 1,
    ESTIMATOR_STATUS: 0.5, EXTENDED_SYS_STATE: 1, GLOBAL_POSITION_SENSOR: 5, GLOBAL_POSITION_INT: 5, GPS2_RAW: 1,
    GPS_RAW_INT: 5, GPS_STATUS: 1, HOME_POSITION: 0.5, HYGROMETER_SENSOR: 0.1, LOCAL_POSITION_NED: 1,
    NAV_CONTROLLER_OUTPUT: 1, OBSTACLE_DISTANCE: 1, ORBIT_EXECUTION_STATUS: 2, PING: 0.1, POSITION_TARGET_GLOBAL_INT: 1,
    POSITION_TARGET_LOCAL_NED: 1.5, RAW_RPM: 2, RC_CHANNELS: 5, SCALED_PRESSURE: 1, SERVO_OUTPUT_RAW_0: 1,
    SYS_STATUS: 1, TIME_ESTIMATE_TO_TARGET: 1, VFR_HUD: 4, VIBRATION: 0.1, WIND_COV: 0.5, DEBUG: 1,
    DEBUG_FLOAT_ARRAY: 1, DEBUG_VECT: 1, NAMED_VALUE_FLOAT: 1, LINK_NODE_STATUS: 1, FIGURE_EIGHT_EXECUTION_STATUS: 5,
    FUEL_STATUS: 1, OPEN_DRONE_ID_SYSTEM: 1, OPEN_DRONE_ID_LOCATION: 1 },
  5: { TIMESYNC: 10, LOCAL_POSITION_NED: 30, DISTANCE_SENSOR: 10, ODOMETRY: 30, ALTITUDE: 10, ATTITUDE: 50,
    ATTITUDE_QUATERNION: 50, ATTITUDE_TARGET: 8, AVAILABLE_MODES: 0.3, BATTERY_STATUS: 0.5, CURRENT_MODE: 0.5,
    EFI_STATUS: 10, ESC_INFO: 10, ESC_STATUS: 10, ESTIMATOR_STATUS: 5, EXTENDED_SYS_STATE: 2, GLOBAL_POSITION_INT: 10,
    GPS2_RAW: -1, GPS_RAW_INT: -1, GPS_STATUS: 1, HIGHRES_IMU: 50, HOME_POSITION: 0.5, HYGROMETER_SENSOR: 1,
    MAG_CAL_REPORT: 1, MANUAL_CONTROL: 5, NAV_CONTROLLER_OUTPUT: 10, OPTICAL_FLOW_RAD: 10, ORBIT_EXECUTION_STATUS: 5,
    PING: 1, POSITION_TARGET_GLOBAL_INT: 10, RAW_RPM: 5, RC_CHANNELS: 10, SCALED_IMU: 25, SCALED_IMU2: 25,
    SCALED_IMU3: 25, SCALED_PRESSURE: 1, SCALED_PRESSURE2: 1, SERVO_OUTPUT_RAW_0: 20, SERVO_OUTPUT_RAW_1: 20,
    SYS_STATUS: 1, SYSTEM_TIME: 1, TIME_ESTIMATE_TO_TARGET: 1, VFR_HUD: 20, VIBRATION: 2.5, WIND_COV: 10, DEBUG: 50,
    DEBUG_FLOAT_ARRAY: 50, DEBUG_VECT: 50, NAMED_VALUE_FLOAT: 50, LINK_NODE_STATUS: 1, FIGURE_EIGHT_EXECUTION_STATUS: 5,
    FUEL_STATUS: 2, OPEN_DRONE_ID_SYSTEM: 1, OPEN_DRONE_ID_LOCATION: 1 },
};
const NOT_COUNTED = ['HEARTBEAT', 'STATUSTEXT', 'COMMAND_LONG', 'GPS_GLOBAL_ORIGIN'];

// Streams that send only while their condition holds: counted once they do.
const CONDITIONAL = {
  SERVO_OUTPUT_RAW_0: 'no outputs published while disarmed', SERVO_OUTPUT_RAW_1: 'no outputs published while disarmed',
  POSITION_TARGET_GLOBAL_INT: 'only in position control', MAG_CAL_REPORT: 'only after a parameter change',
};
// Streams sent on each record of a topic published more slowly than some mode's rate (Hz).
const TOPIC_RATE = { TIME_ESTIMATE_TO_TARGET: 0.5 };   // rtl_time_estimate every 2 s

// Message id of each stream; SERVO_OUTPUT_RAW_n by its port field.
const IDS = { TIMESYNC: 111, HIGHRES_IMU: 105, LOCAL_POSITION_NED: 32, ATTITUDE: 30, ALTITUDE: 141, ODOMETRY: 331,
  ATTITUDE_QUATERNION: 31, ATTITUDE_TARGET: 83, BATTERY_STATUS: 147, ESTIMATOR_STATUS: 230, EXTENDED_SYS_STATE: 245,
  GLOBAL_POSITION_INT: 33, GPS_RAW_INT: 24, GPS_STATUS: 25, HOME_POSITION: 242, POSITION_TARGET_LOCAL_NED: 85,
  RC_CHANNELS: 65, SCALED_PRESSURE: 29, SCALED_PRESSURE2: 137, SERVO_OUTPUT_RAW_0: 36, SERVO_OUTPUT_RAW_1: 36,
  SYS_STATUS: 1, SYSTEM_TIME: 2, VFR_HUD: 74, VIBRATION: 241, LINK_NODE_STATUS: 8, GPS_GLOBAL_ORIGIN: 49,
  WIND_COV: 231, MANUAL_CONTROL: 69, SCALED_IMU: 26, SCALED_IMU2: 116, SCALED_IMU3: 129, DISTANCE_SENSOR: 132,
  ESC_INFO: 290, ESC_STATUS: 291, OBSTACLE_DISTANCE: 330, AVAILABLE_MODES: 435, CURRENT_MODE: 436, EFI_STATUS: 225,
  GPS2_RAW: 124, HYGROMETER_SENSOR: 12920, NAV_CONTROLLER_OUTPUT: 62, OPTICAL_FLOW_RAD: 106,
  ORBIT_EXECUTION_STATUS: 360, PING: 4, POSITION_TARGET_GLOBAL_INT: 87, RAW_RPM: 339, TIME_ESTIMATE_TO_TARGET: 380,
  DEBUG: 254, DEBUG_FLOAT_ARRAY: 350, DEBUG_VECT: 250, NAMED_VALUE_FLOAT: 251, FUEL_STATUS: 371,
  GLOBAL_POSITION_SENSOR: 296, MAG_CAL_REPORT: 192, FIGURE_EIGHT_EXECUTION_STATUS: 361,
  OPEN_DRONE_ID_SYSTEM: 12904, OPEN_DRONE_ID_LOCATION: 12901 };

const WINDOW_S = 10;   // virtual seconds counted by the vehicle's 1 Hz heartbeat
// the image runs this many virtual seconds per wall second; the client's heartbeat keeps pace
const PACE = 4;

// The streams the link reports with a size (their topic is published), from `mavlink status streams`.
function activeStreams(out) {
  const active = new Set();
  for (const m of out.matchAll(/^\t([A-Z0-9_]+)\s+(?:unlimited|[\d.]+ \([\d.]+\))\s+(\d+)\s*$/gm)) active.add(m[1]);
  return active;
}

function matches(p, name) {
  if (p.id !== IDS[name]) return false;
  if (p.id === 36) return p.raw.length > 20 ? p.raw[20] === (name.endsWith('1') ? 1 : 0) : name.endsWith('0');
  return true;
}

// Waits (at most 15 s: a loaded machine runs the image late) until the console printed what pattern matches.
async function outputAfter(image, mark, pattern) {
  for (let t = 0; t < 150 && !pattern.test(image.out.slice(mark)); t++) await sleep(100);
}

const MODE_NAMES = { 0: 'Normal', 2: 'Onboard', 5: 'Config' };

// The USB link as the autostart brings it up in USB_MAV_MODE: the booted one in mode 2 (the default),
// others after USB_MAV_MODE is set and the cable unplugged and plugged again.
async function usbLink(image, gcs, mode) {
  if (mode !== 2) {
    image.shell(`param set USB_MAV_MODE ${mode}`);
    image.shell('vbus off');
    await sleep(1500 / PACE);   // two runs of the autostart without power stop the link
    while (await gcs.next(p => p.id === 0, 1500) !== null);   // until the link stopped
    image.shell('vbus on');
    check(await gcs.next(p => p.id === 0, 10000) !== null, `mode ${mode}: the link is back`);
  }
  await sleep(2000 / PACE);   // the streams settle
  // the global position is published once the estimator fuses GNSS
  check(await gcs.next(p => p.id === IDS.GLOBAL_POSITION_INT, 30000) !== null, `mode ${mode}: a global position`);
  const mark = image.out.length;
  image.shell('mavlink status streams');
  await outputAfter(image, mark, /LINK_NODE_STATUS[^\n]*\n(?![\s\S]*instance #)/);
  const statusMark = image.out.length;
  image.shell('mavlink status');
  await outputAfter(image, statusMark, /ttyACM0/);
  await sleep(500 / PACE);
  // the USB link's table is the last one printed
  const text = image.out.slice(mark, statusMark);
  const usb = image.out.slice(statusMark).split('instance #').find(t => t.includes('/dev/ttyACM0')) || '';
  check(usb.includes(`mode: ${MODE_NAMES[mode]}`), `USB_MAV_MODE ${mode}: the USB link in mode ${MODE_NAMES[mode]}`);
  return activeStreams(text.slice(text.lastIndexOf('instance #')));
}

async function countRates(gcs, mode, active) {
  const first = await gcs.next(p => p.id === 0, 5000);
  const start = gcs.packets.length;
  let beats = 0;
  while (beats < WINDOW_S) {
    if (await gcs.next(p => p.id === 0, 15000) === null) break;
    beats++;
  }
  const window = gcs.packets.slice(start);
  check(first !== null && beats === WINDOW_S, `mode ${mode}: ${beats} heartbeats counted`);
  const seen = [];
  const uncounted = [...active].filter(n => !(n in MODES[mode]) && !NOT_COUNTED.includes(n));
  check(uncounted.length === 0, `mode ${mode}: every stream with a published topic is counted (${uncounted})`);
  for (const [name, rate] of Object.entries(MODES[mode])) {
    if (!active.has(name)) continue;
    seen.push(name);
    const n = window.filter(p => matches(p, name)).length;
    if (n === 0 && name in CONDITIONAL) {
      console.log(`skip mode ${mode}: ${name} (${CONDITIONAL[name]})`);
      continue;
    }
    const decoded = window.filter(p => matches(p, name)).every(p => p.data !== null || !REG[p.id]);
    if (rate < 0) {
      check(n > WINDOW_S && decoded, `mode ${mode}: ${name} unlimited (${n} in ${WINDOW_S} s)`);
      continue;
    }
    const expected = Math.min(rate, TOPIC_RATE[name] || rate) * WINDOW_S;
    const tolerance = Math.max(0.1 * expected, 1);
    check(Math.abs(n - expected) <= tolerance && decoded,
      `mode ${mode}: ${name} at ${expected / WINDOW_S} Hz (${n} in ${WINDOW_S} s, expected ${expected})`);
  }
  return seen;
}

// The fields of the last record `listener` printed for a topic.
async function listen(image, topic) {
  const mark = image.out.length;
  image.shell(`listener ${topic} -n 1`);
  await outputAfter(image, mark, new RegExp(`TOPIC: ${topic}[\\s\\S]*\\nnsh> `));
  const text = image.out.slice(mark);
  const at = text.indexOf(`TOPIC: ${topic}`);
  const fields = {};
  if (at < 0) return null;
  for (const m of text.slice(at).matchAll(/^\s+([a-z_0-9]+): (.*)$/gm)) {
    if (m[1] in fields) break;
    fields[m[1]] = m[2];
  }
  return fields;
}

const num = s => parseFloat(s);
const vec = s => s.slice(s.indexOf('[') + 1, s.indexOf(']')).split(',').map(Number);

async function checkValues(image, gcs) {
  // attitude: the message of the same time stamp carries the record's Euler angles
  const att = await listen(image, 'vehicle_attitude');
  const q = att && vec(att.q);
  const t = att && Math.floor(num(att.timestamp) / 1000);
  const am = gcs.packets.filter(p => p.id === 30 && p.data).reduce((best, p) =>
    (best === null || Math.abs(p.data.timeBootMs - t) < Math.abs(best.data.timeBootMs - t)) ? p : best, null);
  if (q && am) {
    const roll = Math.atan2(2 * (q[0] * q[1] + q[2] * q[3]), 1 - 2 * (q[1] * q[1] + q[2] * q[2]));
    const pitch = Math.asin(Math.max(-1, Math.min(1, 2 * (q[0] * q[2] - q[3] * q[1]))));
    const yaw = Math.atan2(2 * (q[0] * q[3] + q[1] * q[2]), 1 - 2 * (q[2] * q[2] + q[3] * q[3]));
    const same = am.data.timeBootMs === t;
    const tol = same ? 1e-4 : 0.01;   // a neighbouring record of a vehicle at rest
    check(Math.abs(am.data.roll - roll) < tol && Math.abs(am.data.pitch - pitch) < tol
      && Math.abs(am.data.yaw - yaw) < tol, `ATTITUDE equals vehicle_attitude (${same ? 'same' : 'nearest'} record)`);
  } else {
    check(false, 'ATTITUDE and vehicle_attitude seen');
  }

  // global position: the message of the record's time stamp carries its position
  const gp = await listen(image, 'vehicle_global_position');
  const gt = gp && Math.floor(num(gp.timestamp) / 1000);
  const gpm = gp && gcs.packets.filter(p => p.id === 33 && p.data).reduce((best, p) =>
    (best === null || Math.abs(p.data.timeBootMs - gt) < Math.abs(best.data.timeBootMs - gt)) ? p : best, null);
  if (gp && gpm) {
    // listener prints degrees with six decimals; a neighbouring record of a vehicle at rest is within 0.1 m
    const same = gpm.data.timeBootMs === gt;
    const [tolDeg, tolMm] = same ? [5, 1] : [10, 100];
    check(Math.abs(gpm.data.lat - num(gp.lat) * 1e7) <= tolDeg && Math.abs(gpm.data.lon - num(gp.lon) * 1e7) <= tolDeg
      && Math.abs(gpm.data.alt - num(gp.alt) * 1000) <= tolMm,
    `GLOBAL_POSITION_INT equals vehicle_global_position (${same ? 'same' : 'nearest'} record)`);
  } else {
    check(false, 'GLOBAL_POSITION_INT and vehicle_global_position seen');
  }

  // GNSS: every receiver record is sent (unlimited), so the one listened to is among them
  const gps = await listen(image, 'sensor_gps');
  if (gps) {
    const utc = BigInt(gps.time_utc_usec.split(' ')[0]);
    const key = utc !== 0n ? utc : BigInt(gps.timestamp.split(' ')[0]);
    const gm = gcs.packets.find(p => p.id === 24 && p.data && BigInt(p.data.timeUsec) === key);
    // listener prints degrees with six decimals
    check(gm !== undefined && Math.abs(gm.data.lat - num(gps.latitude_deg) * 1e7) <= 5
      && Math.abs(gm.data.lon - num(gps.longitude_deg) * 1e7) <= 5
      && Math.abs(gm.data.alt - num(gps.altitude_msl_m) * 1000) <= 1
      && gm.data.fixType === Number(gps.fix_type) && gm.data.satellitesVisible === Number(gps.satellites_used),
    'GPS_RAW_INT equals sensor_gps (same record)');
  } else {
    check(false, 'sensor_gps published');
  }

  // battery: pack voltage without cell data in voltages[0], the rest 65535
  const bat = await listen(image, 'battery_status');
  const bm = [...gcs.packets].reverse().find(p => p.id === 147 && p.data);
  if (bat && bm) {
    const v = bm.data.voltages;
    check(Math.abs(v[0] - num(bat.voltage_v) * 1000) < 100 && v.slice(1).every(x => x === 65535)
      && bm.data.id === Number(bat.id) - 1 && Math.abs(bm.data.currentBattery - num(bat.current_a) * 100) <= 5
      && bm.data.batteryRemaining === (num(bat.remaining) === -1 ? -1 : Math.round(num(bat.remaining) * 100)),
    `BATTERY_STATUS equals battery_status (${v[0]} mV, ${bat.voltage_v} V)`);
  } else {
    check(false, 'BATTERY_STATUS and battery_status seen');
  }
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-streams-'));
  const gcs = new Gcs();
  await gcs.bind();
  const image = new Image(root, ['--pace', String(PACE)]);
  const beat = setInterval(() => gcs.heartbeat(), 1000 / PACE);

  try {
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'HEARTBEAT arrives');
    for (const mode of [Number(process.argv[3])]) {
      const from = gcs.packets.length;
      const active = await usbLink(image, gcs, mode);
      const seen = await countRates(gcs, mode, active);
      check(seen.length >= 12, `mode ${mode}: ${seen.length} streams with a published topic counted`);
      if (mode === 2) {
        await checkValues(image, gcs);
        // the origin goes once when the stream starts, then only when it moves
        const origins = gcs.packets.slice(from).filter(p => p.id === 49 && p.data);
        check(origins.length === 1, `GPS_GLOBAL_ORIGIN sent once for an origin that did not move (${origins.length})`);
      }
    }
  } catch (e) {
    check(false, 'no exception: ' + e.stack);
  }
  await finish(image, gcs, root, beat);
}

main();

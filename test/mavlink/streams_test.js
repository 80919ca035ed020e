// The telemetry a ground station shows, decoded by node-mavlink: the USB link in the mode given as the
// second argument (2 onboard, 0 normal, 5 config) sends every stream of the mode whose topic is published
// at the mode's rate; in mode 2 the values of ATTITUDE, GPS_RAW_INT and BATTERY_STATUS equal the records
// of their topics.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { check, finish, Image, Gcs, sleep } = require('./gcs_client');

// The streams of each mode's table (Hz; -1 unlimited) that this check counts.
const MODES = {
  2: { TIMESYNC: 10, HIGHRES_IMU: 50, LOCAL_POSITION_NED: 30, ATTITUDE: 100, ALTITUDE: 10, ODOMETRY: 30,
    ATTITUDE_QUATERNION: 50, ATTITUDE_TARGET: 10, BATTERY_STATUS: 0.5, ESTIMATOR_STATUS: 1, EXTENDED_SYS_STATE: 5,
    GLOBAL_POSITION_INT: 50, GPS_RAW_INT: -1, GPS_STATUS: 1, HOME_POSITION: 0.5, POSITION_TARGET_LOCAL_NED: 10,
    RC_CHANNELS: 20, SCALED_PRESSURE: 1, SERVO_OUTPUT_RAW_0: 10, SYS_STATUS: 5, SYSTEM_TIME: 1, VFR_HUD: 10,
    VIBRATION: 0.5, LINK_NODE_STATUS: 1, WIND_COV: 10 },
  0: { ALTITUDE: 1, ATTITUDE: 15, ATTITUDE_QUATERNION: 10, ATTITUDE_TARGET: 2, BATTERY_STATUS: 0.5,
    ESTIMATOR_STATUS: 0.5, EXTENDED_SYS_STATE: 1, GLOBAL_POSITION_INT: 5, GPS_RAW_INT: 5, GPS_STATUS: 1,
    HOME_POSITION: 0.5, LOCAL_POSITION_NED: 1, POSITION_TARGET_LOCAL_NED: 1.5, RC_CHANNELS: 5, SCALED_PRESSURE: 1,
    SERVO_OUTPUT_RAW_0: 1, SYS_STATUS: 1, VFR_HUD: 4, VIBRATION: 0.1, LINK_NODE_STATUS: 1, WIND_COV: 0.5 },
  5: { TIMESYNC: 10, LOCAL_POSITION_NED: 30, ODOMETRY: 30, ALTITUDE: 10, ATTITUDE: 50, ATTITUDE_QUATERNION: 50,
    ATTITUDE_TARGET: 8, BATTERY_STATUS: 0.5, ESTIMATOR_STATUS: 5, EXTENDED_SYS_STATE: 2, GLOBAL_POSITION_INT: 10,
    GPS_RAW_INT: -1, GPS_STATUS: 1, HIGHRES_IMU: 50, HOME_POSITION: 0.5, RC_CHANNELS: 10,
    SCALED_IMU: 25, SCALED_IMU2: 25, SCALED_IMU3: 25, SCALED_PRESSURE: 1, SCALED_PRESSURE2: 1,
    SERVO_OUTPUT_RAW_0: 20, SERVO_OUTPUT_RAW_1: 20, SYS_STATUS: 1, SYSTEM_TIME: 1, VFR_HUD: 20, VIBRATION: 2.5,
    LINK_NODE_STATUS: 1, WIND_COV: 10 },
};

// The outputs publish only while armed: counted once they do.
const ARMED_ONLY = ['SERVO_OUTPUT_RAW_0', 'SERVO_OUTPUT_RAW_1'];

// Message id of each stream; SERVO_OUTPUT_RAW_n by its port field.
const IDS = { TIMESYNC: 111, HIGHRES_IMU: 105, LOCAL_POSITION_NED: 32, ATTITUDE: 30, ALTITUDE: 141, ODOMETRY: 331,
  ATTITUDE_QUATERNION: 31, ATTITUDE_TARGET: 83, BATTERY_STATUS: 147, ESTIMATOR_STATUS: 230, EXTENDED_SYS_STATE: 245,
  GLOBAL_POSITION_INT: 33, GPS_RAW_INT: 24, GPS_STATUS: 25, HOME_POSITION: 242, POSITION_TARGET_LOCAL_NED: 85,
  RC_CHANNELS: 65, SCALED_PRESSURE: 29, SCALED_PRESSURE2: 137, SERVO_OUTPUT_RAW_0: 36, SERVO_OUTPUT_RAW_1: 36,
  SYS_STATUS: 1, SYSTEM_TIME: 2, VFR_HUD: 74, VIBRATION: 241, LINK_NODE_STATUS: 8, GPS_GLOBAL_ORIGIN: 49,
  WIND_COV: 231, MANUAL_CONTROL: 69, SCALED_IMU: 26, SCALED_IMU2: 116, SCALED_IMU3: 129 };

const WINDOW_S = 10;   // virtual seconds counted by the vehicle's 1 Hz heartbeat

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

async function restartLink(image, gcs, mode) {
  image.shell('mavlink stop -d /dev/ttyACM0');
  await sleep(1000);
  image.shell(`mavlink start -d /dev/ttyACM0 -m ${mode}`);
  check(await gcs.next(p => p.id === 0, 10000) !== null, `mode ${mode}: the link is back`);
  await sleep(2000);   // the streams settle
  const mark = image.out.length;
  image.shell('mavlink status streams');
  await outputAfter(image, mark, /LINK_NODE_STATUS[^\n]*\n(?![\s\S]*instance #)/);
  await sleep(500);
  // the USB link's table is the last one printed
  const text = image.out.slice(mark);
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
  for (const [name, rate] of Object.entries(MODES[mode])) {
    if (!active.has(name)) continue;
    seen.push(name);
    const n = window.filter(p => matches(p, name)).length;
    if (n === 0 && ARMED_ONLY.includes(name)) {
      console.log(`skip mode ${mode}: ${name} (no outputs published while disarmed)`);
      continue;
    }
    const decoded = window.filter(p => matches(p, name)).every(p => p.data !== null || [8].includes(p.id));
    if (rate < 0) {
      check(n > WINDOW_S && decoded, `mode ${mode}: ${name} unlimited (${n} in ${WINDOW_S} s)`);
      continue;
    }
    const expected = rate * WINDOW_S;
    const tolerance = Math.max(0.1 * expected, 1);
    check(Math.abs(n - expected) <= tolerance && decoded,
      `mode ${mode}: ${name} at ${rate} Hz (${n} in ${WINDOW_S} s, expected ${expected})`);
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
  const image = new Image(root);
  const beat = setInterval(() => gcs.heartbeat(), 1000);

  try {
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'HEARTBEAT arrives');
    for (const mode of [Number(process.argv[3])]) {
      const from = gcs.packets.length;
      const active = await restartLink(image, gcs, mode);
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

// Mission items and their upload, as a ground station does it, shared by the flights that a client
// sends on a mission.
'use strict';
const { common } = require('node-mavlink');
const { bootMs } = require('./gcs_client');

const HOME = { lat: 47.397742, lon: 8.545594 };   // the world's start place
const M_PER_DEG_LAT = 111195;
const M_PER_DEG_LON = M_PER_DEG_LAT * Math.cos(HOME.lat * Math.PI / 180);
const ACK = 47, REQUEST = 40, REQUEST_INT = 51;

// An item north and east (m) of home at alt (frame 6: above home).
function missionItem(command, north, east, alt, params = [], frame = 6) {
  const m = new common.MissionItemInt();
  const [param1 = 0, param2 = 0, param3 = 0, param4 = NaN] = params;
  Object.assign(m, { targetSystem: 1, targetComponent: 1, frame, command, current: 0, autocontinue: 1,
    param1, param2, param3, param4, z: alt, missionType: 0,
    x: Math.round((HOME.lat + north / M_PER_DEG_LAT) * 1e7), y: Math.round((HOME.lon + east / M_PER_DEG_LON) * 1e7) });
  return m;
}

const forUs = p => p.data !== null && p.data.targetSystem === 255;

// The upload: what the vehicle does not answer within a second is sent again (five times at most), so
// one datagram lost on a busy host does not end the transfer. The MISSION_ACK, or null.
async function upload(gcs, items) {
  const count = new common.MissionCount();
  Object.assign(count, { targetSystem: 1, targetComponent: 1, count: items.length, missionType: 0 });
  let last = count;
  await gcs.send(last);
  for (let retries = 0; ;) {
    const p = await gcs.next(q => [REQUEST, REQUEST_INT, ACK].includes(q.id) && forUs(q), 1000);
    if (p === null) {
      if (++retries > 5) return null;
      await gcs.send(last);
      continue;
    }
    if (p.id === ACK) return p;
    if (p.data.seq >= items.length) return null;
    items[p.data.seq].seq = p.data.seq;
    last = items[p.data.seq];
    await gcs.send(last);
  }
}

// MAV_CMD_MISSION_START until the vehicle takes it (the estimator has its position some 20 s after boot).
async function startMission(gcs, count, sleep) {
  for (let i = 0; i < 60; i++) {
    await gcs.command(300, [0, count - 1]);
    const a = await gcs.ack(300, 1000);
    if (a !== null && a.data.result === 0) return true;
    await sleep(1000);
  }
  return false;
}

// Waits (at most s seconds of the vehicle's time; the wall clock only bounds a vehicle that stopped
// talking) until a heartbeat says the vehicle is disarmed. True once it is.
async function untilDisarmed(gcs, s) {
  const start = bootMs(gcs);
  const wallEnd = Date.now() + s * 1000;
  while (bootMs(gcs) - start < s * 1000 && Date.now() < wallEnd) {
    const hb = await gcs.next(p => p.id === 0 && p.header.sysid === 1, 2000);
    if (hb !== null && (hb.data.baseMode & 128) === 0) return true;
  }
  return false;
}

module.exports = { HOME, missionItem, upload, startMission, untilDisarmed };

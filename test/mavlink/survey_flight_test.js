// A survey leg with distance triggering (TRIG_MODE 4, the GPIO interface on AUX 5), flown by a mission of a
// ground station: a takeoff, a waypoint where DO_SET_CAM_TRIGG_DIST 10 m starts the shots, a 60 m leg north,
// DO_SET_CAM_TRIGG_DIST 0 and a landing. Judged on the world's truth: the first shot at once, the shots
// 10 ± 0.5 m apart on the truth's track, each CAMERA_IMAGE_CAPTURED within 1 m and 1.5 m in height of the
// truth at its shot, the image index by one.
'use strict';
const path = require('path');
const { check, finish, readTruth, sleep, bootMs, startFlight, onCard, truthAt } = require('./gcs_client');
const { HOME, missionItem, upload, startMission } = require('./mission_client');

const SCENARIO = process.argv[3];
const PACE = 8;
const ALT_M = 10;
const DIST_M = 10;
const LEG = [[5, 0], [65, 0]];
const HOME_ALT_M = 488;   // the scenario's start altitude
const HEARTBEAT = 0, CAMERA_TRIGGER = 112, CAMERA_IMAGE_CAPTURED = 263;
const M_PER_DEG_LAT = 111195;
const M_PER_DEG_LON = M_PER_DEG_LAT * Math.cos(HOME.lat * Math.PI / 180);

const SETUP = ['TRIG_MODE 4', 'TRIG_INTERFACE 1', 'PWM_AUX_FUNC5 2000', 'NAV_ACC_RAD 2']
  .map(p => `param set ${p}\n`).join('');

const MISSION = [
  missionItem(22, 0, 0, ALT_M),
  missionItem(16, LEG[0][0], LEG[0][1], ALT_M),
  missionItem(206, 0, 0, 0, [DIST_M], 2),
  missionItem(16, LEG[1][0], LEG[1][1], ALT_M),
  missionItem(206, 0, 0, 0, [0], 2),
  missionItem(21, LEG[1][0], LEG[1][1], 0),
];

const armed = hb => hb !== null && (hb.data.baseMode & 128) !== 0;

async function main() {
  const { root, gcs, image, beat } = await startFlight('survey-flight', PACE, SCENARIO, [],
    onCard({ 'etc/config.txt': SETUP }));

  try {
    check(await gcs.next(p => p.id === HEARTBEAT, 20000) !== null, 'the vehicle sends heartbeats');
    const ack = await upload(gcs, MISSION);
    check(ack !== null && ack.data.type === 0, 'mission uploaded');
    const started = await startMission(gcs, MISSION.length, sleep);
    check(started, 'MAV_CMD_MISSION_START accepted');
    let disarmed = false;
    if (started) {
      const start = bootMs(gcs);
      const wallEnd = Date.now() + 150000;
      while (bootMs(gcs) - start < 150000 && Date.now() < wallEnd && !disarmed) {
        const hb = await gcs.next(p => p.id === HEARTBEAT && p.header.sysid === 1, 2000);
        disarmed = hb !== null && !armed(hb);
      }
    }
    check(disarmed, 'disarmed after the landing');
    await sleep(2000 / PACE);

    const truth = readTruth(path.join(root, 'flight.truth'));
    const shots = gcs.packets.filter(p => p.id === CAMERA_TRIGGER && p.header.sysid === 1)
      .map(p => ({ t: Number(p.data.timeUsec), seq: p.data.seq }));
    check(shots.length >= 6 && shots.length <= 7, `${shots.length} shots on the 60 m leg at ${DIST_M} m`);
    check(shots.every((s, i) => s.seq === i), `shot sequence from 0: ${shots.map(s => s.seq)}`);
    const at = shots.map(s => truthAt(truth, s.t));
    if (at.length > 0) {
      const first = Math.hypot(at[0].north_m - LEG[0][0], at[0].east_m - LEG[0][1]);
      check(first < 2.5, `the first shot at once where the distance was set: ${first.toFixed(2)} m from the waypoint`);
    }
    const gaps = at.slice(1).map((s, i) => Math.hypot(s.north_m - at[i].north_m, s.east_m - at[i].east_m));
    check(gaps.length > 0 && gaps.every(g => Math.abs(g - DIST_M) <= 0.5),
      `shots ${DIST_M} ± 0.5 m apart on the truth: ${gaps.map(g => g.toFixed(2)).join(', ')}`);

    const tags = gcs.packets.filter(p => p.id === CAMERA_IMAGE_CAPTURED && p.header.sysid === 1).map(p => p.data);
    check(tags.length === shots.length, `a CAMERA_IMAGE_CAPTURED a shot: ${tags.length} of ${shots.length}`);
    check(tags.every((g, i) => g.imageIndex === i), `image_index by one: ${tags.map(g => g.imageIndex)}`);
    let worst = 0, worstHeight = 0;
    tags.forEach((g, i) => {
      const s = truthAt(truth, i < shots.length ? shots[i].t : Number(g.timeBootMs) * 1000);
      const north = (g.lat / 1e7 - HOME.lat) * M_PER_DEG_LAT;
      const east = (g.lon / 1e7 - HOME.lon) * M_PER_DEG_LON;
      worst = Math.max(worst, Math.hypot(north - s.north_m, east - s.east_m));
      worstHeight = Math.max(worstHeight, Math.abs(g.alt / 1000 - (HOME_ALT_M - s.down_m)));
    });
    check(tags.length > 0 && worst <= 1 && worstHeight <= 1.5,
      `geotags on the truth at the shot: ${worst.toFixed(2)} m, ${worstHeight.toFixed(2)} m in height`);
  } catch (e) {
    check(false, `the client: ${e.stack}`);
  } finally {
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

// A VTOL mission flown by a ground station in the world, judged on the world's truth and on the VTOL
// state the vehicle reports (EXTENDED_SYS_STATE): take-off in hover, DO_VTOL_TRANSITION to forward
// flight, four waypoints on the wing, DO_VTOL_TRANSITION back to hover, landing at home. The front
// transition within its time (the tailsitter's 6 s, else 8 s) and 5 m of its height, then at least
// VT_ARSP_TRANS on the wing; the back transition within VT_B_TRANS_DUR; the touch-down within 1.5 m
// of the landing point; the states 3 -> 1 -> 4 -> 2 -> 3 in that order.
// Argument after the image: the airframe (13200, the tailsitter: its outputs are the board's own).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { check, finish, readTruth, sleep, bootMs, startFlight, paramValue } = require('./gcs_client');
const { missionItem: item, upload, startMission, untilDisarmed } = require('./mission_client');

const AIRFRAME = process.argv[3] || '13200';
const TAILSITTER = AIRFRAME === '13200';
const PACE = 10;
const ALT_M = 25;
const FRONT_MAX_S = TAILSITTER ? 6 : 8;
const HEARTBEAT = 0, EXTENDED_SYS_STATE = 245;
const MC = 3, TO_FW = 1, FW = 4, TO_MC = 2;
// north, east (m) from home; the last leg runs home-wards, the back transition ends short of home
const WAYPOINTS = [[200, 0], [200, 150], [0, 150], [0, 70]];

const MISSION = [
  item(22, 0, 0, ALT_M),
  item(3000, 0, 0, 0, [FW], 2),
  ...WAYPOINTS.map(([n, e]) => item(16, n, e, ALT_M)),
  item(3000, 0, 0, 0, [MC], 2),
  item(21, 0, 0, 0),
];

const height = s => -s.down_m;

// the vehicle's time (s) of each change of the reported VTOL state, with the new state
function stateChanges(gcs) {
  const changes = [];
  gcs.packets.forEach((p, i) => {
    if (p.id !== EXTENDED_SYS_STATE || p.header.sysid !== 1) return;
    const state = p.data.vtolState;
    if (changes.length === 0 || changes[changes.length - 1].state !== state) {
      changes.push({ state, t: bootMs(gcs, i) / 1000 });
    }
  });
  return changes;
}

async function main() {
  const root0 = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-vtol-scn-'));
  const scenario = path.join(root0, 'calm.scn');
  fs.writeFileSync(scenario, 'start 47.397742 8.545594 488 0\nwind 0 0\n');
  const { root, gcs, image, beat } = await startFlight('vtol-flight', PACE, scenario, ['--airframe', AIRFRAME]);

  try {
    check(await gcs.next(p => p.id === HEARTBEAT && p.header.sysid === 1, 20000) !== null, 'the vehicle sends heartbeats');
    const arspTrans = await paramValue(image, 'VT_ARSP_TRANS');
    const backDur = await paramValue(image, 'VT_B_TRANS_DUR');
    const ack = await upload(gcs, MISSION);
    check(ack !== null && ack.data.type === 0, `mission uploaded (${ack === null ? 'no answer' : `result ${ack.data.type}`})`);
    const started = await startMission(gcs, MISSION.length, sleep);
    check(started, 'MAV_CMD_MISSION_START accepted (armed, mission mode)');

    // flown until the land detector disarms it, within 200 s of the vehicle's time
    const disarmed = started && await untilDisarmed(gcs, 200);
    check(disarmed, 'disarmed after the landing');
    await sleep(2000 / PACE);

    const changes = stateChanges(gcs).filter(c => c.state !== 0);
    const order = changes.map(c => c.state);
    check(JSON.stringify(order) === JSON.stringify([MC, TO_FW, FW, TO_MC, MC]),
      `VTOL states ${order.join(' -> ')} (3 -> 1 -> 4 -> 2 -> 3)`);
    const at = state => (changes.find(c => c.state === state) || {}).t;
    const [front, fw, back, mc] = [at(TO_FW), at(FW), at(TO_MC), changes.length ? changes[changes.length - 1].t : undefined];
    const truth = readTruth(path.join(root, 'flight.truth'));
    const between = (a, b) => truth.filter(s => s.time_us >= a * 1e6 && s.time_us <= b * 1e6);

    if (front !== undefined && fw !== undefined) {
      check(fw - front <= FRONT_MAX_S, `front transition in ${(fw - front).toFixed(1)} s (<= ${FRONT_MAX_S})`);
      const during = between(front, fw);
      const h0 = height(during[0]);
      const dz = Math.max(...during.map(s => Math.abs(height(s) - h0)));
      check(dz <= 5, `height held within ${dz.toFixed(2)} m in the front transition (<= 5)`);
    }
    if (fw !== undefined && back !== undefined) {
      // on the wing from a second after the transition to the back transition; the truth's airspeed is
      // true airspeed, a little above the calibrated one here
      const flown = between(fw + 1, back);
      const slowest = Math.min(...flown.map(s => s.airspeed_m_s));
      check(flown.length > 0 && slowest >= arspTrans, `on the wing at ${slowest.toFixed(2)} m/s at least (>= VT_ARSP_TRANS ${arspTrans})`);
      const dz = Math.max(...flown.map(s => Math.abs(height(s) - ALT_M)));
      check(dz <= 5, `the mission's ${ALT_M} m held within ${dz.toFixed(2)} m on the wing (<= 5)`);
      // each waypoint passed on the wing
      WAYPOINTS.forEach(([n, e], i) => {
        const closest = Math.min(...flown.map(s => Math.hypot(s.north_m - n, s.east_m - e)));
        check(closest <= 20, `waypoint ${i + 1} (${n} N, ${e} E) passed within ${closest.toFixed(1)} m (<= 20)`);
      });
    }
    if (back !== undefined && mc !== undefined) {
      check(mc - back <= backDur + 0.5, `back transition in ${(mc - back).toFixed(1)} s (VT_B_TRANS_DUR ${backDur})`);
    }
    const last = truth[truth.length - 1];
    const off = Math.hypot(last.north_m, last.east_m);
    // up to the back transition (pitching up, the wing trades its speed for height)
    const top = Math.max(...truth.filter(s => back === undefined || s.time_us < back * 1e6).map(height));
    check(top > ALT_M - 2 && top < ALT_M + 5, `climbed to the mission's ${ALT_M} m: ${top.toFixed(2)} m`);
    check(disarmed && height(last) < 0.05 && off <= 1.5, `landed within 1.5 m of the landing point: ${off.toFixed(2)} m, height ${height(last).toFixed(2)} m`);
  } finally {
    fs.rmSync(root0, { recursive: true, force: true });
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

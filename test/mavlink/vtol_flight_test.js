// A VTOL mission flown by a ground station in the world, judged on the world's truth and on the VTOL
// state the vehicle reports (EXTENDED_SYS_STATE): take-off in hover, DO_VTOL_TRANSITION to forward
// flight, four waypoints on the wing, DO_VTOL_TRANSITION back to hover, landing at home. The front
// transition within its time (the tailsitter's 6 s, else 8 s) and 5 m of its height, then at least
// VT_ARSP_TRANS on the wing; the back transition within VT_B_TRANS_DUR; the touch-down within 1.5 m
// of the landing point; the states 3 -> 1 -> 4 -> 2 -> 3 in that order.
// "quadchute": the standard VTOL's pusher (motor 5) fails in the front transition: one quad-chute for
// the transition's timeout, the vehicle hovers and returns (COM_QC_ACT 0).
// "hover_wind": the standard VTOL with the forward-thrust assist (VT_FWD_THRUST_EN 4) takes off and
// holds its position in a 6 m/s headwind: the pusher takes the forward force, the nose stays level.
// Argument after the image: the case of the table (the tailsitter's outputs are the board's own, the
// others' on the I/O co-processor's MAIN outputs first).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { check, finish, readTruth, sleep, bootMs, startFlight, paramValue, events, requestMissingEvents,
  vehicleUntil, vehicleSeconds, onCard, armAndTakeOff } = require('./gcs_client');
const { missionItem: item, upload, startMission, untilDisarmed } = require('./mission_client');

// airframe, the front transition's time, parameters set on the SD card, the pusher's failure (s of the
// vehicle's time), the wind (north, east, m/s: where the air goes)
const CASES = {
  tailsitter: { airframe: '13200', frontMaxS: 6 },
  standard: { airframe: '13000', frontMaxS: 8 },
  // the tiltrotors fly the wing on their tilted lift rotors: the builder's trim throttle for level flight
  tiltrotor: { airframe: '13100', frontMaxS: 8, setup: ['FW_THR_TRIM 0.15'] },
  quad_tiltrotor: { airframe: '13030', frontMaxS: 8, setup: ['FW_THR_TRIM 0.1'] },
  // the front transition starts at 32.8-33.6 s of the vehicle's time (the mission starts as soon as the
  // vehicle can arm): the pusher stops 1.4-2.2 s into it
  quadchute: { airframe: '13000', frontMaxS: 8, pusherFailAtS: 35 },
  // facing north into air that moves south
  hover_wind: { airframe: '13000', setup: ['VT_FWD_THRUST_EN 4'], wind: [-6, 0], hover: true },
};
const CASE = CASES[process.argv[3] || 'tailsitter'];
const PACE = 10;
const ALT_M = 25;
const FRONT_MAX_S = CASE.frontMaxS;
const HEARTBEAT = 0, EXTENDED_SYS_STATE = 245;
// custom mode of the return in the heartbeat (main mode AUTO, sub mode RTL)
const CUSTOM_MODE_RTL = (4 << 16) | (5 << 24);
const QUADCHUTE_REASONS = ['tout', 'ext_cmd', 'min_alt', 'alt_loss', 'trans_alt_err', 'max_pitch', 'max_roll'];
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
  const scenario = path.join(root0, 'flight.scn');
  const failure = CASE.pusherFailAtS === undefined ? '' : `at ${CASE.pusherFailAtS} fault motor 5\n`;
  const [windN, windE] = CASE.wind || [0, 0];
  fs.writeFileSync(scenario, `start 47.397742 8.545594 488 0\nwind ${windN} ${windE}\n${failure}`);
  const setup = CASE.setup && onCard({ 'etc/config.txt': CASE.setup.map(p => `param set ${p}\n`).join('') });
  const { root, gcs, image, beat } = await startFlight('vtol-flight', PACE, scenario, ['--airframe', CASE.airframe], setup);

  try {
    check(await gcs.next(p => p.id === HEARTBEAT && p.header.sysid === 1, 20000) !== null, 'the vehicle sends heartbeats');
    if (CASE.hover) {
      await judgeHover(gcs, image, root);
      return;
    }
    const ack = await upload(gcs, MISSION);
    check(ack !== null && ack.data.type === 0, `mission uploaded (${ack === null ? 'no answer' : `result ${ack.data.type}`})`);
    // asked again each second of the vehicle's time: the mission starts as soon as the vehicle can arm
    const started = await startMission(gcs, MISSION.length, ms => sleep(ms / PACE));
    check(started, 'MAV_CMD_MISSION_START accepted (armed, mission mode)');
    if (CASE.pusherFailAtS === undefined) await judgeMission(gcs, image, root, started);
    else await judgeQuadchute(gcs, image, root, started);
  } finally {
    fs.rmSync(root0, { recursive: true, force: true });
    await finish(image, gcs, root, beat);
  }
}

// the vehicle's times (s) of the heartbeats in the return
function returnTimes(gcs) {
  return gcs.packets.map((p, i) => (p.id === HEARTBEAT && p.header.sysid === 1 && p.data.customMode === CUSTOM_MODE_RTL
    ? bootMs(gcs, i) / 1000 : null)).filter(t => t !== null);
}

async function judgeQuadchute(gcs, image, root, started) {
  const timeout = await paramValue(image, 'VT_TRANS_TIMEOUT');
  const openLoop = await paramValue(image, 'VT_F_TR_OL_TM');
  const holdS = await paramValue(image, 'COM_FAIL_ACT_T');
  // the return after the quad-chute, flown in hover to the landing at home
  const returned = started && await vehicleUntil(gcs, 60 + timeout + holdS, () => returnTimes(gcs).length > 0);
  check(returned, 'the vehicle returns (COM_QC_ACT 0)');
  const disarmed = returned && await untilDisarmed(gcs, 120);
  check(disarmed, 'disarmed after the return');
  requestMissingEvents(gcs);
  await sleep(2000 / PACE);

  const changes = stateChanges(gcs).filter(c => c.state !== 0);
  const order = changes.map(c => c.state);
  check(JSON.stringify(order) === JSON.stringify([MC, TO_FW, MC]), `VTOL states ${order.join(' -> ')} (3 -> 1 -> 3)`);
  const front = (changes.find(c => c.state === TO_FW) || {}).t;
  const chutes = events(gcs, 'vtol_att_ctrl_quadchute_tout');
  const others = QUADCHUTE_REASONS.slice(1).filter(r => events(gcs, `vtol_att_ctrl_quadchute_${r}`).length > 0);
  check(chutes.length === 1 && others.length === 0,
    `one "Quad-chute triggered due to transition timeout" (${chutes.length}; others: ${others.join(', ') || 'none'})`);
  if (front === undefined || chutes.length === 0) return;

  check(front < CASE.pusherFailAtS, `the pusher fails ${(CASE.pusherFailAtS - front).toFixed(1)} s into the front transition`);
  // below VT_ARSP_BLEND after the open-loop time, at the latest after VT_TRANS_TIMEOUT (both scaled by
  // the air's density, a few per cent here)
  const chute = chutes[0].t;
  check(chute - front >= openLoop && chute - front <= 1.1 * timeout,
    `quad-chute ${(chute - front).toFixed(1)} s after the transition's start (VT_F_TR_OL_TM ${openLoop}, VT_TRANS_TIMEOUT ${timeout})`);
  const back = changes[changes.length - 1].t;
  check(back >= chute - 0.2 && back - chute <= 0.5, `back in hover ${(back - chute).toFixed(2)} s after the quad-chute`);
  const rtl = returnTimes(gcs)[0];
  // after the failsafe's hold for the pilot to take over (seen in the next heartbeat, once a second)
  check(rtl !== undefined && rtl >= chute + holdS - 0.5 && rtl <= chute + holdS + 1.5,
    `the return ${rtl === undefined ? 'not seen' : `${(rtl - chute).toFixed(1)} s after the quad-chute`} (COM_FAIL_ACT_T ${holdS})`);

  // hovering from the quad-chute to the return: no height lost; then landed at home
  const truth = readTruth(path.join(root, 'flight.truth'));
  const start = truth.find(s => s.time_us >= front * 1e6);
  const hover = truth.filter(s => s.time_us >= chute * 1e6 && (rtl === undefined || s.time_us <= rtl * 1e6));
  const lowest = Math.min(...hover.map(height));
  check(hover.length > 0 && lowest >= height(start) - 5,
    `held up from the quad-chute to the return: ${lowest.toFixed(2)} m at least (transition at ${height(start).toFixed(2)} m)`);
  const last = truth[truth.length - 1];
  const off = Math.hypot(last.north_m, last.east_m);
  check(disarmed && height(last) < 0.05 && off <= 1.5, `returned home: landed ${off.toFixed(2)} m from it, height ${height(last).toFixed(2)} m`);
}

// the nose's pitch (rad) of a truth record
const pitch = s => Math.asin(Math.max(-1, Math.min(1, 2 * (s.qw * s.qy - s.qz * s.qx))));

async function judgeHover(gcs, image, root) {
  const takeoffAlt = await paramValue(image, 'MIS_TAKEOFF_ALT');
  const tookOff = await armAndTakeOff(gcs);
  check(tookOff, 'armed and taking off');
  // the climb at MPC_TKO_SPEED, then 15 s of hovering
  if (tookOff) await vehicleSeconds(gcs, takeoffAlt / 1.5 + 25);
  const truth = readTruth(path.join(root, 'flight.truth'));
  const up = truth.find(s => height(s) >= takeoffAlt - 1);
  // from 5 s after the climb to the end: the position settled in the wind
  const held = up === undefined ? [] : truth.filter(s => s.time_us >= up.time_us + 5e6);
  const heldS = held.length ? (held[held.length - 1].time_us - held[0].time_us) / 1e6 : 0;
  check(heldS >= 10, `hovered ${heldS.toFixed(1)} s at MIS_TAKEOFF_ALT ${takeoffAlt} m (>= 10)`);
  if (heldS < 10) return;
  const start = truth[0];
  const off = Math.max(...held.map(s => Math.hypot(s.north_m - start.north_m, s.east_m - start.east_m)));
  check(off <= 3, `held its position within ${off.toFixed(2)} m of the take-off point (<= 3)`);
  const dz = Math.max(...held.map(s => Math.abs(height(s) - takeoffAlt)));
  check(dz <= 1, `held MIS_TAKEOFF_ALT within ${dz.toFixed(2)} m (<= 1)`);
  const lowest = Math.min(...held.map(pitch)) * 180 / Math.PI;
  check(lowest >= -1, `the nose held up: pitch ${lowest.toFixed(2)} deg at least (>= -1)`);
  const pusher = Math.min(...held.map(s => s.motor5));
  check(pusher >= 0.05, `the pusher (motor 5) pushes against the wind: ${pusher.toFixed(3)} at least (>= 0.05)`);
}

async function judgeMission(gcs, image, root, started) {
  const arspTrans = await paramValue(image, 'VT_ARSP_TRANS');
  const backDur = await paramValue(image, 'VT_B_TRANS_DUR');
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
}

main().catch(e => { console.error(e); process.exit(1); });

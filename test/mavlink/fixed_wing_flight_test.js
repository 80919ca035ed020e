// Flights of the standard plane (airframe 2100) by a ground station, judged on the world's truth. The plane
// is carried at 100 m and 15 m/s northwards, armed and released in position mode from the shell; then, by
// the variant (the argument after the image):
// - "mission" / "mission_windy" (an 8 m/s wind from the east, across the north-south legs): five waypoints
//   and two loiters (80 m clockwise, 80 m counter-clockwise) uploaded over the mission protocol with
//   MIS_TKO_LAND_REQ 0 and flown from the air, ended by a return; the legs, the circles and the return's
//   circle about home are measured against the items' positions as GeographicLib puts them;
// - "tecs": in a loiter, DO_CHANGE_ALTITUDE 40 m up and down again (the climb and sink rates within
//   FW_T_CLMB_R_SP / FW_T_SINK_R_SP + 10 %, no overshoot beyond 2 m) and DO_CHANGE_SPEED to 19 m/s (with
//   the throttle scheduled over the airspeed);
// - "gnss": the receiver lost in a loiter (the sideslip not fused, so the estimator has no air-data
//   dead reckoning): the loiter at the fixed bank FW_GPSF_R for FW_GPSF_LT seconds, then the descent, each
//   with its event.
'use strict';
const { common } = require('node-mavlink');
const { check, finish, readTruth, sleep, bootMs } = require('./gcs_client');
const { upload } = require('./mission_client');
const { HOME, toLatLon, toLocal, itemStarts, easToTas, height, rollDeg, between, climb, eventTime, until, startPlane } =
  require('./fixed_wing_client');

const VARIANT = process.argv[3] || 'mission';
const PACE = 12;
const ALT_M = 100;
const TRIM_EAS = 15;
const HEARTBEAT = 0, HOME_POSITION = 242;

// rates over consecutive seconds (the truth is written at 50 Hz)
function rates(samples) {
  const out = [];
  for (let i = 0; i + 50 < samples.length; i += 50) out.push(climb(samples.slice(i, i + 51)));
  return out;
}

// north, east (m) from home; loiters: 40 s (over a turn) on the radius (negative: counter-clockwise)
const WAYPOINTS = [[700, 0], [700, 400], [100, 400], [100, -200], [700, -200]];
const PLAN = [
  { cmd: 16, at: WAYPOINTS[0] }, { cmd: 16, at: WAYPOINTS[1] }, { cmd: 19, at: [400, 400], radius: 80 },
  { cmd: 16, at: WAYPOINTS[2] }, { cmd: 16, at: WAYPOINTS[3] }, { cmd: 19, at: [400, -200], radius: -80 },
  { cmd: 16, at: WAYPOINTS[4] }, { cmd: 20, at: [0, 0] },
];

function item(seq, p) {
  const m = new common.MissionItemInt();
  const ll = toLatLon(p.at[0], p.at[1]);
  const params = p.cmd === 19 ? [40, 0, p.radius, 0] : [0, 0, 0, NaN];
  // above mean sea level: the plane is armed in the air, and its home (and so a relative altitude) is there
  Object.assign(m, { targetSystem: 1, targetComponent: 1, seq, frame: p.cmd === 20 ? 2 : 5, command: p.cmd,
    current: 0, autocontinue: 1, param1: params[0], param2: params[1], param3: params[2], param4: params[3],
    x: Math.round(ll.lat * 1e7), y: Math.round(ll.lon * 1e7), z: p.cmd === 20 ? 0 : HOME.alt + ALT_M, missionType: 0 });
  return m;
}

function crossTrack(s, a, b) {
  const dn = b[0] - a[0], de = b[1] - a[1];
  return ((s.north_m - a[0]) * de - (s.east_m - a[1]) * dn) / Math.hypot(dn, de);
}

function judgeMission(gcs, truth, windy) {
  const starts = itemStarts(gcs);
  const at = PLAN.map(p => toLocal(toLatLon(p.at[0], p.at[1])));
  check(PLAN.every((_, seq) => starts[seq] !== undefined), `every item became current: ${JSON.stringify(starts)}`);
  if (!PLAN.every((_, seq) => starts[seq] !== undefined)) return;
  const end = Number(truth[truth.length - 1].time_us) * 1e-6;
  const xtLimit = windy ? 8 : 3;
  const radiusLimit = windy ? 10 : 5;
  // legs to a waypoint from the item before (a waypoint, or the centre of a loiter): judged on their
  // middle, from 40 % of the leg on (the turn onto the leg is flown by the guidance's period) to 90 %
  for (let seq = 1; seq < PLAN.length; seq++) {
    if (PLAN[seq].cmd !== 16) continue;
    const a = at[seq - 1], b = at[seq];
    const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
    const along = s => ((s.north_m - a[0]) * (b[0] - a[0]) + (s.east_m - a[1]) * (b[1] - a[1])) / len;
    const leg = between(truth, starts[seq], starts[seq + 1]).filter(s => along(s) > 0.4 * len && along(s) < 0.9 * len);
    const worst = leg.length ? Math.max(...leg.map(s => Math.abs(crossTrack(s, a, b)))) : Infinity;
    check(leg.length > 0 && worst <= xtLimit, `leg to item ${seq}: cross-track ${worst.toFixed(2)} m (<= ${xtLimit})`);
  }
  // loiters: one turn, judged from a quarter turn on; radius and direction about the item's position
  for (let seq = 0; seq < PLAN.length; seq++) {
    if (PLAN[seq].cmd !== 19) continue;
    const c = at[seq];
    const circle = between(truth, starts[seq], starts[seq + 1]).filter(s => Math.hypot(s.north_m - c[0], s.east_m - c[1]) < 200);
    const r = Math.abs(PLAN[seq].radius);
    const settled = circle.slice(Math.floor(circle.length / 4));
    const off = settled.length ? Math.max(...settled.map(s => Math.abs(Math.hypot(s.north_m - c[0], s.east_m - c[1]) - r))) : Infinity;
    // angular momentum about the centre: positive clockwise seen from above (north-east-down)
    const turn = settled.reduce((sum, s) => sum + (s.north_m - c[0]) * s.ve_m_s - (s.east_m - c[1]) * s.vn_m_s, 0);
    check(settled.length > 0 && off <= radiusLimit, `loiter ${seq}: radius ${r} m within ${off.toFixed(2)} m (<= ${radiusLimit})`);
    check(Math.sign(turn) === Math.sign(PLAN[seq].radius), `loiter ${seq}: ${PLAN[seq].radius > 0 ? 'clockwise' : 'counter-clockwise'}`);
  }
  // the altitude from the first waypoint to the return
  const flown = between(truth, starts[1], starts[PLAN.length - 1]);
  const dz = Math.max(...flown.map(s => Math.abs(height(s) - ALT_M)));
  check(dz <= 3, `altitude ${ALT_M} m held within ${dz.toFixed(2)} m (<= 3)`);
  // the return circles home (where the plane was armed) at NAV_LOITER_RAD (80 m)
  const homes = gcs.packets.filter(p => p.id === HOME_POSITION && p.header.sysid === 1);
  check(homes.length > 0, 'HOME_POSITION');
  if (homes.length === 0) return;
  const h = homes[homes.length - 1].data;
  const c = toLocal({ lat: h.latitude * 1e-7, lon: h.longitude * 1e-7 });
  const rHome = between(truth, end - 40, end).map(s => Math.hypot(s.north_m - c[0], s.east_m - c[1]));
  const homeOff = Math.max(...rHome.map(r => Math.abs(r - 80)));
  check(homeOff <= radiusLimit, `the return circles home at 80 m: within ${homeOff.toFixed(2)} m (<= ${radiusLimit})`);
}

function judgeTecs(truth, t) {
  const level = between(truth, t.up - 5, t.up);
  const h0 = level.reduce((sum, s) => sum + height(s), 0) / level.length;
  for (const [name, start, end, dh, limit] of [['up', t.up, t.down, 40, 3 * 1.1], ['down', t.down, t.speed, -40, 2 * 1.1]]) {
    const step = between(truth, start, end);
    const target = h0 + (dh > 0 ? dh : 0);
    const settled = between(truth, end - 5, end);
    const final = settled.reduce((sum, s) => sum + height(s), 0) / settled.length;
    const fastest = Math.max(...rates(step).map(r => Math.sign(dh) * r));
    const over = dh > 0 ? Math.max(...step.map(height)) - final : final - Math.min(...step.map(height));
    const tas = TRIM_EAS * easToTas(final);
    const worstSpeed = Math.max(...step.map(s => Math.abs(s.airspeed_m_s - tas)));
    check(Math.abs(final - target) <= 2, `step ${name}: at ${final.toFixed(2)} m for ${target.toFixed(2)} m`);
    check(fastest <= limit, `step ${name}: ${fastest.toFixed(2)} m/s at most (<= ${limit.toFixed(2)})`);
    check(over <= 2, `step ${name}: overshoot ${over.toFixed(2)} m (<= 2)`);
    check(worstSpeed <= 2, `step ${name}: airspeed within ${worstSpeed.toFixed(2)} m/s of ${tas.toFixed(2)} (<= 2)`);
  }
  // the equivalent airspeed from 8 s after the command on
  const faster = between(truth, t.speed + 8, t.speed + 16);
  const eas = faster.map(s => s.airspeed_m_s / easToTas(height(s)));
  const worst = Math.max(...eas.map(v => Math.abs(v - 19)));
  check(worst <= 1, `DO_CHANGE_SPEED 19 m/s: within ${worst.toFixed(2)} m/s 8 s later (<= 1)`);
}

function judgeGnss(gcs, truth, faultS) {
  // the vehicle's time of the first EVENT message with the event's id
  const at = name => {
    const i = gcs.packets.findIndex(p => p.id === EVENT && p.header.sysid === 1 && p.raw.length >= 4
      && p.raw.readUInt32LE(0) === eventId(name));
    return i < 0 ? undefined : bootMs(gcs, i) / 1000;
  };
  const loiter = at('fixedwing_position_control_fb_loiter');
  const descend = at('fixedwing_position_control_descend');
  check(loiter !== undefined, 'event "Start loiter with fixed bank angle"');
  check(descend !== undefined, 'event "Start descending"');
  if (loiter === undefined || descend === undefined) return;
  check(loiter > faultS && descend - loiter > 29 && descend - loiter < 32,
    `the fixed-bank loiter from ${loiter.toFixed(1)} s to ${descend.toFixed(1)} s (FW_GPSF_LT 30 s)`);
  const banked = between(truth, loiter + 3, descend);
  const h0 = height(banked[0]);
  const worstBank = Math.max(...banked.map(s => Math.abs(rollDeg(s) - 15)));
  const dz = Math.max(...banked.map(s => Math.abs(height(s) - h0)));
  check(worstBank <= 3, `bank FW_GPSF_R 15 deg within ${worstBank.toFixed(2)} deg (<= 3)`);
  check(dz <= 10, `altitude held within ${dz.toFixed(2)} m (<= 10)`);
  const sink = climb(between(truth, descend + 8, descend + 28));
  check(Math.abs(sink + 0.5) <= 0.2, `then descending at ${sink.toFixed(2)} m/s (-0.5 +- 0.2)`);
}

async function main() {
  const windy = VARIANT === 'mission_windy';
  const faultS = 75;
  const { root, gcs, image, beat, truthFile } = await startPlane('fw-flight', PACE, 'vehicle plane\n'
    + (windy ? 'wind 0 -8\n' : '') + 'air 100 15\nat 0 stick 0 0 0 0.5\nat 30 release\n'
    + (VARIANT === 'gnss' ? `at ${faultS} fault gnss\n` : ''));

  try {
    check(await gcs.next(p => p.id === HEARTBEAT && p.header.sysid === 1, 20000) !== null, 'the vehicle sends heartbeats');
    if (VARIANT === 'gnss') image.shell('param set EKF2_FUSE_BETA 0');
    // the world's plane needs 0.78 throttle at FW_AIRSPD_MAX (20 m/s) here: without that schedule the
    // throttle integrator (FW_T_THR_INTEG 0.02) takes tens of seconds to find the throttle of a new airspeed
    if (VARIANT === 'tecs') image.shell('param set FW_THR_ASPD_MAX 0.78');
    image.shell('param set MIS_TKO_LAND_REQ 0');
    check(await until(gcs, 20), 'the vehicle runs');
    image.shell('commander mode posctl');
    image.shell('commander arm');
    let mark = {};
    if (VARIANT.startsWith('mission')) {
      const items = PLAN.map((p, seq) => item(seq, p));
      const ack = await upload(gcs, items);
      check(ack !== null && ack.data.type === 0, `mission uploaded (${ack === null ? 'no answer' : `result ${ack.data.type}`})`);
      await until(gcs, 40);
      await gcs.command(300, [0, PLAN.length - 1]);
      const a = await gcs.ack(300, 3000);
      check(a !== null && a.data.result === 0, 'MAV_CMD_MISSION_START accepted');
      // flown until the return has circled home for a while
      let returning = false;
      for (let i = 0; i < 600 && !returning; i++) {
        if (await gcs.next(p => p.id === HEARTBEAT && p.header.sysid === 1, 5000) === null) break;
        returning = itemStarts(gcs)[PLAN.length - 1] !== undefined;
      }
      check(returning, 'the mission reached its return');
      // the return climbs to RTL_RETURN_ALT over home first
      const back = bootMs(gcs) / 1000;
      await until(gcs, back + 150);
    } else {
      await until(gcs, 40);
      image.shell('commander mode auto:loiter');
      if (VARIANT === 'tecs') {
        mark = { up: 70, down: 110, speed: 150 };
        await until(gcs, mark.up);
        await gcs.command(186, [HOME.alt + ALT_M + 40]);
        await until(gcs, mark.down);
        await gcs.command(186, [HOME.alt + ALT_M]);
        await until(gcs, mark.speed);
        await gcs.command(178, [0, 19, -1]);
        await until(gcs, mark.speed + 16);
      } else {
        await until(gcs, faultS + 75);
      }
    }
    await sleep(2000 / PACE);
    const truth = readTruth(truthFile);
    if (VARIANT.startsWith('mission')) judgeMission(gcs, truth, windy);
    else if (VARIANT === 'tecs') judgeTecs(truth, mark);
    else judgeGnss(gcs, truth, faultS);
  } finally {
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

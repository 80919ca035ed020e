// Take-off and landing of the standard plane (airframe 2100) on its wheels, judged on the world's truth, by
// the variant (the argument after the image):
// - "runway": RWTO_TKOFF 1 in a 3 m/s crosswind, a mission uploaded by the ground station (take-off, loiter,
//   land): the runway states 0..3 in order, the rotation at 0.9 of the take-off airspeed, the ground roll on
//   its line, the approach on the 5 deg glide slope, the flare at max(sink * FW_LND_FL_TIME, FW_LND_FLALT),
//   the touchdown's sink and place, "Landing detected" once the plane has rolled out;
// - "abort": the same mission, DO_GO_AROUND (191) low on the approach: "Landing aborted by operator" and a
//   climb-out with the wings level;
// - "launch": a hand launch (FW_LAUN_DETCN_ON 1, FW_LAUN_MOT_DEL 1.5) by a takeoff from the shell: the motor
//   idle until 1.5 s after the push, the launch texts, never below 1 m; then `commander land` in the loiter
//   that follows lands on its descending circle.
'use strict';
const { check, finish, readTruth, sleep, bootMs } = require('./gcs_client');
const { missionItem, upload, startMission } = require('./mission_client');
const { HEARTBEAT, itemStarts, easToTas, height, rollDeg, pitchDeg, between, events, eventTime, until, startPlane } =
  require('./fixed_wing_client');

const VARIANT = process.argv[3] || 'runway';
const PACE = 12;
const STATUSTEXT = 253;
const DEG = Math.PI / 180;
const AIRSPD_MIN = 10;            // FW_AIRSPD_MIN: the take-off and landing airspeed
const LAND_ANGLE = 5 * DEG;       // FW_LND_ANG
const AIRSPEED_LATENCY = 0.2;     // s from the pitot's samples to airspeed_validated, at most
// take-off towards 200 m north, a loiter 700 m north, the approach entrance 400 m north on the 5 deg slope,
// the landing at home
const PLAN = [
  missionItem(22, 200, 0, 30),
  missionItem(19, 700, 0, 35, [20, 0, 80, 0]),
  missionItem(16, 400, 0, 400 * Math.tan(5 * Math.PI / 180)),
  missionItem(21, 0, 0, 0),
];
const LAND = 3;

const speed = s => Math.hypot(s.vn_m_s, s.ve_m_s);
const eas = s => s.airspeed_m_s / easToTas(height(s));
const worst = (samples, f) => Math.max(...samples.map(f));
const onGround = s => height(s) < 0.005;

// the first truth sample from t_s on that pred takes
function first(truth, t_s, pred) {
  return truth.find(s => s.time_us >= t_s * 1e6 && pred(s));
}

// the vehicle's time (s) of the first STATUSTEXT with the text
function textTime(gcs, text) {
  const i = gcs.packets.findIndex(p => p.id === STATUSTEXT && p.header.sysid === 1 && p.data && p.data.text.includes(text));
  return i < 0 ? undefined : bootMs(gcs, i) / 1000;
}

function judgeTakeoff(gcs, truth, armed, states) {
  const order = states.filter((s, i) => i === 0 || s !== states[i - 1]);
  check(JSON.stringify(order) === '[0,1,2,3]', `fixed_wing_runway_control through 0, 1, 2, 3: ${JSON.stringify(order)}`
    + ` (${states.length} samples)`);
  // the rotation: the pitch limits open when the airspeed passes 0.9 of the take-off airspeed; the airspeed
  // reaches the mode manager up to AIRSPEED_LATENCY late (averaged over 0.1 s, selected at 10 Hz: 1.6 m/s at
  // the roll's 8 m/s^2), so the truth passed that speed (+- 0.5 m/s) within the latency before the rotation
  const climbout = eventTime(gcs, 'runway_takeoff_climbout');
  const window = climbout === undefined ? [] : between(truth, climbout - AIRSPEED_LATENCY, climbout);
  const rotate = 0.9 * AIRSPD_MIN;
  const lo = window.length ? Math.min(...window.map(eas)) : NaN, hi = window.length ? Math.max(...window.map(eas)) : NaN;
  check(lo - 0.5 <= rotate && rotate <= hi + 0.5,
    `rotation on the airspeed of ${lo.toFixed(2)}..${hi.toFixed(2)} m/s (0.9 x ${AIRSPD_MIN} +- 0.5)`);
  const rotation = window.length ? window[0] : undefined;
  const rolling = truth.filter(s => s.time_us >= armed * 1e6 && onGround(s));
  const held = rolling.filter(s => rotation !== undefined && s.time_us < rotation.time_us);
  const rotated = rolling.filter(s => rotation !== undefined && s.time_us >= rotation.time_us);
  check(held.length > 0 && worst(held, pitchDeg) < 0.5 && rotated.length > 0 && worst(rotated, pitchDeg) > 1,
    'the nose wheel on the runway (RWTO_PSP 0) until the rotation, then up');
  const liftoff = first(truth, armed, s => height(s) > 0.2);
  const roll = rolling.filter(s => liftoff && s.time_us < liftoff.time_us);
  const off = roll.length ? worst(roll, s => Math.abs(s.east_m)) : Infinity;
  check(roll.length > 0 && off <= 1.5, `ground roll within ${off.toFixed(2)} m of its line (<= 1.5) in the crosswind`);
}

function judgeLanding(gcs, truth, landStart) {
  // the approach southwards to home: height against the glide slope from 300 m out to the flare
  const flare = eventTime(gcs, 'fixedwing_position_control_landing_flaring');
  check(flare !== undefined, 'event "Landing, flaring"');
  if (flare === undefined) return;
  const approach = between(truth, landStart, flare).filter(s => s.north_m < 300 && s.north_m > 20 && Math.abs(s.east_m) < 20);
  const slope = approach.length ? worst(approach, s => Math.abs(height(s) - Math.tan(LAND_ANGLE) * s.north_m)) : Infinity;
  check(approach.length > 0 && slope <= 2, `approach on the 5 deg slope within ${slope.toFixed(2)} m (<= 2)`);
  const atFlare = first(truth, flare, () => true);
  const sink = atFlare.vd_m_s;
  const expected = Math.max(sink * 1, 0.5);
  check(Math.abs(height(atFlare) - expected) <= 0.3,
    `flare at ${height(atFlare).toFixed(2)} m for max(${sink.toFixed(2)} m/s x 1 s, 0.5 m) (+- 0.3)`);
  const down = first(truth, flare, onGround);
  check(down !== undefined, 'touchdown');
  if (down === undefined) return;
  const before = between(truth, down.time_us * 1e-6 - 0.1, down.time_us * 1e-6);
  const touch = worst(before, s => s.vd_m_s);
  check(touch <= 0.8, `touchdown sinking at ${touch.toFixed(2)} m/s (<= 0.8)`);
  check(-down.north_m >= 0 && -down.north_m <= 30 && Math.abs(down.east_m) <= 2,
    `touchdown ${(-down.north_m).toFixed(1)} m past the point (0..30) and ${down.east_m.toFixed(2)} m beside it (<= 2)`);
  // rolled out: once the land detector's limits hold (ground speed, airspeed, no rotation), landed after
  // LNDFW_TRIG_TIME (2 s; the detector works on its filtered estimates)
  const slow = first(truth, down.time_us * 1e-6, s => speed(s) < 5 && s.airspeed_m_s < 6 && Math.abs(s.r_rad_s) < 0.5 * DEG);
  const landed = textTime(gcs, 'Landing detected');
  const after = slow !== undefined && landed !== undefined ? landed - slow.time_us * 1e-6 : NaN;
  check(Math.abs(after - 2) <= 1, `"Landing detected" ${after.toFixed(2)} s after the limits were met (2 +- 1)`);
}

function judgeAbort(gcs, truth, abortAt) {
  const aborted = eventTime(gcs, 'fixedwing_position_control_landing_abort_operator');
  check(aborted !== undefined && aborted >= abortAt - 0.5, 'event "Landing aborted by operator"');
  if (aborted === undefined) return;
  // the climb-out ends 10 m below the hold altitude (MIS_LND_ABRT_ALT 30 m above the landing point)
  const h0 = height(first(truth, aborted, () => true));
  const out = between(truth, aborted + 1, aborted + 60);
  const end = out.findIndex(s => height(s) > 20);
  const climbing = end < 0 ? [] : out.slice(0, end);
  const bank = climbing.length ? worst(climbing, s => Math.abs(rollDeg(s))) : Infinity;
  check(end > 0, `climbed out from ${h0.toFixed(1)} m to 20 m`);
  check(bank <= 5, `wings level in the climb-out: bank within ${bank.toFixed(2)} deg (<= 5)`);
  const lowest = worst(out, s => -height(s));
  check(-lowest >= h0 - 2, `no lower than ${(-lowest).toFixed(1)} m after the abort at ${h0.toFixed(1)} m`);
  check(out.every(s => !onGround(s)), 'not on the ground after the abort');
}

function judgeLaunch(gcs, truth, pushS, landS) {
  check(eventTime(gcs, 'launch_detection_running') < pushS, 'event "Launch detection running" before the push');
  const waiting = events(gcs, 'launch_detection_wait_for_throttle');
  // EVENT's payload: id, time, sequence, destination, log levels, then the arguments (from byte 13)
  const delay = waiting.length ? waiting[0].raw.readFloatLE(13) : NaN;
  check(waiting.length === 1 && Math.abs(delay - 1.5) < 1e-6,
    `event "Launch detected: enablecontrol, waiting 1.5s until full throttle" (delay ${delay})`);
  const motors = eventTime(gcs, 'launch_detection_enable_motors');
  check(waiting.length && motors !== undefined && Math.abs(motors - waiting[0].t - 1.5) <= 0.2,
    `event "Launch detected: enable motors" ${motors && waiting.length ? (motors - waiting[0].t).toFixed(2) : '-'} s later`);
  // the motor stays at idle (FW_THR_IDLE 0) for FW_LAUN_MOT_DEL after the push, then pulls
  const held = between(truth, pushS, pushS + 1.5);
  const idle = held.length ? worst(held, s => s.motor1) : Infinity;
  check(idle <= 0.02, `motor at ${idle.toFixed(3)} (idle) for 1.5 s after the push`);
  const full = between(truth, pushS + 1.6, pushS + 3);
  check(full.length > 0 && worst(full, s => s.motor1) > 0.5, 'then the motor pulls');
  const flown = between(truth, pushS, landS);
  const low = flown.length ? Math.min(...flown.map(height)) : -Infinity;
  check(low >= 1, `never below 1 m after the launch: ${low.toFixed(2)} m`);
}

function judgeCircle(truth, landS) {
  // the descending circle about where the land command found the plane (NAV_LOITER_RAD 80 m)
  const c = first(truth, landS, () => true);
  const down = first(truth, landS, onGround);
  check(down !== undefined, 'touchdown on the circle');
  if (down === undefined) return;
  const r = Math.hypot(down.north_m - c.north_m, down.east_m - c.east_m);
  check(Math.abs(r - 80) <= 15, `touchdown ${r.toFixed(1)} m from the centre (80 +- 15)`);
}

async function main() {
  const launch = VARIANT === 'launch';
  const pushS = 40;
  const { root, gcs, image, beat, truthFile } = await startPlane('fw-land', PACE, 'vehicle plane\n'
    + (launch ? '' : 'wind 0 3\n') + 'at 0 stick 0 0 0 0.5\n' + (launch ? `at ${pushS} launch 40 0.3\n` : ''),
  ['--external', 'll40ls']);
  const armedNow = () => {
    const hb = gcs.packets.filter(p => p.id === HEARTBEAT && p.header.sysid === 1);
    return hb.length > 0 && (hb[hb.length - 1].data.baseMode & 128) !== 0;
  };

  try {
    check(await gcs.next(p => p.id === HEARTBEAT && p.header.sysid === 1, 20000) !== null, 'the vehicle sends heartbeats');
    image.shell('param set MIS_TKO_LAND_REQ 0');
    image.shell('param set FW_W_EN 1');
    if (launch) {
      image.shell('param set FW_LAUN_DETCN_ON 1');
      image.shell('param set FW_LAUN_MOT_DEL 1.5');
    } else {
      image.shell('param set RWTO_TKOFF 1');
    }
    // a downward LIDAR-Lite gives the landing its terrain (the flare's height); the energy controller's
    // altitude time constant shortened on the approach, so that it keeps to the descending glide slope
    image.shell('param set SYS_HAS_NUM_DIST 1');
    image.shell('param set FW_LND_THRTC_SC 0.2');
    image.shell('ll40ls start -X');
    check(await until(gcs, 20), 'the vehicle runs');
    let landS = 0, armedS = 0, abortAt = 0;
    const states = [];
    if (launch) {
      await until(gcs, 25);
      image.shell('commander takeoff');
      await until(gcs, pushS + 5);
      check(armedNow(), 'armed for the launch');
      // the take-off climbs to MIS_TAKEOFF_ALT, then loiters
      await until(gcs, pushS + 60);
      landS = bootMs(gcs) / 1000;
      image.shell('commander land');
      for (let i = 0; i < 300 && armedNow(); i++) await until(gcs, bootMs(gcs) / 1000 + 1);
    } else {
      const ack = await upload(gcs, PLAN);
      check(ack !== null && ack.data.type === 0, `mission uploaded (${ack === null ? 'no answer' : `result ${ack.data.type}`})`);
      check(await startMission(gcs, PLAN.length, ms => sleep(ms / PACE)), 'MAV_CMD_MISSION_START accepted');
      // the runway states through the take-off from before the arming, the newest message every 10 ms of wall
      // time (an eighth of a second of the vehicle's at its pace, less on a loaded host), until the climb-out
      // has ended (the topic ends with the takeoff item)
      const from = image.out.length;
      const sample = () => { image.shell('listener fixed_wing_runway_control'); return sleep(10); };
      await sample();
      image.shell('commander arm');
      for (let i = 0; i < 200 && !armedNow(); i++) await sample();
      check(armedNow(), 'armed on the runway');
      armedS = bootMs(gcs) / 1000;
      while (!image.out.slice(from).includes('runway_takeoff_state: 3') && bootMs(gcs) < (armedS + 60) * 1000) {
        await sample();
      }
      for (let i = 0; i < 400 && armedNow(); i++) {
        await until(gcs, bootMs(gcs) / 1000 + 1);
        const starts = itemStarts(gcs);
        landS = starts[LAND] || 0;
        if (VARIANT === 'abort' && landS && !abortAt) {
          const truth = readTruth(truthFile);
          const last = truth[truth.length - 1];
          if (last.north_m < 250 && height(last) < 12) {
            abortAt = bootMs(gcs) / 1000;
            let ack = null;
            for (let n = 0; n < 5 && ack === null; n++) {
              await gcs.command(191);
              ack = await gcs.ack(191, 1000);
            }
            check(ack !== null && ack.data.result === 0, `DO_GO_AROUND accepted at ${height(last).toFixed(1)} m`);
          }
        }
        if (abortAt && bootMs(gcs) / 1000 > abortAt + 60) break;
      }
      check(landS > 0, 'the mission reached its landing');
      for (const m of image.out.slice(from).matchAll(/runway_takeoff_state: (\d+)/g)) states.push(Number(m[1]));
    }
    await until(gcs, bootMs(gcs) / 1000 + 2);
    const truth = readTruth(truthFile);
    if (launch) {
      judgeLaunch(gcs, truth, pushS, landS);
      judgeCircle(truth, landS);
    } else {
      judgeTakeoff(gcs, truth, armedS, states);
      if (VARIANT === 'abort') judgeAbort(gcs, truth, abortAt);
      else judgeLanding(gcs, truth, landS);
    }
  } finally {
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

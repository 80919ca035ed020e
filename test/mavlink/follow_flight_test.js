// Follow-target mode by FOLLOW_TARGET from the ground station at 5 Hz, judged on the world's truth: a target
// walking north at 2 m/s, then east, then standing. The vehicle keeps FLW_TGT_DST (8 m) behind it within
// 1 m and its height within 0.5 m, turns the short way round the target at most FLW_TGT_MAX_VEL when the
// target turns, and keeps its angle when the target stops; reports of a second sender that is no ground
// station are ignored.
'use strict';
const path = require('path');
const { common } = require('node-mavlink');
const { check, finish, readTruth, sleep, bootMs, startFlight, armAndTakeOff } = require('./gcs_client');

const SCENARIO = process.argv[3];
const PACE = 5;
const HEARTBEAT = 0, GLOBAL_POSITION = 33;
const HOME = { lat: 47.397742, lon: 8.545594, alt: 488 };
const M_PER_DEG_LAT = 111195;
const M_PER_DEG_LON = M_PER_DEG_LAT * Math.cos(HOME.lat * Math.PI / 180);
const SPEED = 2;                 // m/s
const LEG_S = 30;                // north leg, then east leg, then standing
const STAND_S = 20;
const DIST = 8, MAX_VEL = 5;     // FLW_TGT_DST, FLW_TGT_MAX_VEL
const START = { n: 10, e: 0 };   // the target's start, from home

const vehicleBeat = p => p.id === HEARTBEAT && p.header.sysid === 1;
const wrap = a => Math.atan2(Math.sin(a), Math.cos(a));

// The target at t s after the start (north, east from home, and its velocity).
function target(t) {
  if (t < LEG_S) return { n: START.n + SPEED * t, e: START.e, vn: SPEED, ve: 0 };
  const n = START.n + SPEED * LEG_S;
  if (t < 2 * LEG_S) return { n, e: START.e + SPEED * (t - LEG_S), vn: 0, ve: SPEED };
  return { n, e: START.e + SPEED * LEG_S, vn: 0, ve: 0 };
}

function report(t, offset = { n: 0, e: 0 }) {
  const p = target(t);
  const m = new common.FollowTarget();
  m.timestamp = BigInt(Math.round(t * 1000));
  m.estCapabilities = 3;   // position and velocity
  m.lat = Math.round((HOME.lat + (p.n + offset.n) / M_PER_DEG_LAT) * 1e7);
  m.lon = Math.round((HOME.lon + (p.e + offset.e) / M_PER_DEG_LON) * 1e7);
  m.alt = HOME.alt;
  m.vel = [p.vn, p.ve, 0];
  m.acc = [0, 0, 0];
  m.attitudeQ = [1, 0, 0, 0];
  m.rates = [0, 0, 0];
  m.positionCov = [0, 0, 0];
  m.customState = BigInt(0);
  return m;
}

async function vehicleSeconds(gcs, s) {
  const end = bootMs(gcs) + s * 1000;
  const wallEnd = Date.now() + s * 1000 + 20000;   // a loaded host may run the image below pace 1
  while (bootMs(gcs) < end && Date.now() < wallEnd) await sleep(20);
}

async function main() {
  const { root, gcs, image, beat } = await startFlight('follow-flight', PACE, SCENARIO);

  try {
    check(await gcs.next(vehicleBeat, 20000) !== null, 'the vehicle sends heartbeats');
    image.shell('param set MIS_TAKEOFF_ALT 8');

    check(await armAndTakeOff(gcs), 'armed and taking off');
    await vehicleSeconds(gcs, 15);

    // the target reports at 5 Hz of the vehicle's time; from the middle of the standing part on a second
    // system (no ground station) reports a target 40 m east of it as well
    const t0 = bootMs(gcs) / 1000;
    let sent = 0, stranger = 0;
    const reporter = setInterval(() => {
      const t = bootMs(gcs) / 1000 - t0;
      if (t < 0 || t > 2 * LEG_S + STAND_S || t * 5 < sent) return;
      gcs.send(report(t));
      sent++;
      if (t > 2 * LEG_S + STAND_S / 2) {
        gcs.sendAs(42, 1, report(t, { n: 0, e: 40 }));
        stranger++;
      }
    }, 10);
    await vehicleSeconds(gcs, 1);
    await gcs.command(176, [1, 4, 8]);   // custom mode AUTO, FOLLOW_TARGET
    const mode = await gcs.ack(176, 3000);
    check(mode !== null && mode.data.result === 0, `DO_SET_MODE follow target: ${mode === null ? 'no answer' : mode.data.result}`);
    await vehicleSeconds(gcs, 2 * LEG_S + STAND_S);
    clearInterval(reporter);
    check(sent > 5 * (2 * LEG_S + STAND_S) * 0.9 && stranger > 0, `target reports sent: ${sent}, ${stranger} from system 42`);

    const truth = readTruth(path.join(root, 'flight.truth'));
    const rel = s => {
      const p = target(s.time_us / 1e6 - t0);
      return { d: Math.hypot(s.north_m - p.n, s.east_m - p.e), bearing: Math.atan2(s.east_m - p.e, s.north_m - p.n), p };
    };
    const span = (from, to) => truth.filter(s => s.time_us >= (t0 + from) * 1e6 && s.time_us < (t0 + to) * 1e6);
    const behind = (part, course, label) => {
      const r = part.map(rel);
      const d = r.map(x => x.d);
      const off = r.map(x => Math.abs(wrap(x.bearing - (course + Math.PI))));
      const h = part.map(s => -s.down_m);
      const hMean = h.reduce((a, b) => a + b, 0) / Math.max(h.length, 1);
      check(part.length > 0 && Math.min(...d) > DIST - 1 && Math.max(...d) < DIST + 1,
        `${label}: ${DIST} +- 1 m from the target: ${Math.min(...d).toFixed(2)}..${Math.max(...d).toFixed(2)} m`);
      check(part.length > 0 && Math.max(...off) < 10 * Math.PI / 180,
        `${label}: behind it (within 10 deg): ${(Math.max(...off) * 180 / Math.PI).toFixed(1)} deg`);
      check(part.length > 0 && Math.max(...h) - hMean < 0.5 && hMean - Math.min(...h) < 0.5,
        `${label}: height ${hMean.toFixed(2)} +- 0.5 m: ${Math.min(...h).toFixed(2)}..${Math.max(...h).toFixed(2)} m`);
      return r;
    };

    // walking north: south of it; walking east: west of it (after the turn has settled)
    behind(span(15, LEG_S), 0, 'north');
    behind(span(LEG_S + 20, 2 * LEG_S), Math.PI / 2, 'east');

    // the turn from south of the target to west of it: clockwise seen from above, never the long way,
    // at most FLW_TGT_MAX_VEL round the target
    const turn = span(LEG_S, LEG_S + 20).map(rel);
    let swept = 0, worst = 0;
    for (let i = 1; i < turn.length; i++) {
      const step = wrap(turn[i].bearing - turn[i - 1].bearing);
      swept += step;
      worst = Math.min(worst, swept);
    }
    check(Math.abs(swept - Math.PI / 2) < 0.2 && worst > -0.1,
      `the turn the short way: ${(swept * 180 / Math.PI).toFixed(0)} deg swept, ${(worst * 180 / Math.PI).toFixed(1)} deg the other way`);
    const part = span(LEG_S, LEG_S + 20);
    let fastest = 0;
    for (let i = 1; i < part.length; i++) {
      const [a, b] = [rel(part[i - 1]), rel(part[i])];
      const dt = (part[i].time_us - part[i - 1].time_us) / 1e6;
      fastest = Math.max(fastest, Math.abs(wrap(b.bearing - a.bearing)) * (a.d + b.d) / 2 / dt);
    }
    check(fastest <= MAX_VEL + 0.5, `round the target at most ${MAX_VEL} m/s: ${fastest.toFixed(2)} m/s`);

    // standing: the angle stays (west of it), and the second sender's target 40 m east is not taken
    behind(span(2 * LEG_S + 8, 2 * LEG_S + STAND_S), Math.PI / 2, 'standing, with a second sender');
  } catch (e) {
    check(false, `the client: ${e.stack}`);
  } finally {
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

// Orbits asked for by a ground station with COMMAND_LONG 34, in one flight judged on the world's truth:
// radius 15 m at 3 m/s around a centre 20 m north (facing the centre on the approach, then two clockwise
// turns at 15 +- 0.5 m, 3 +- 0.3 m/s, the height within 0.3 m, as ORBIT_EXECUTION_STATUS reports);
// radius -15 m turns the other way; 10 m/s on a 20 m radius flies sqrt(40) m/s (2 m/s^2 centripetal);
// a 0.5 m radius is refused with its text.
'use strict';
const path = require('path');
const { common } = require('node-mavlink');
const { check, finish, readTruth, sleep, bootMs, startFlight } = require('./gcs_client');

const SCENARIO = process.argv[3];
const PACE = 10;
const HEARTBEAT = 0, TARGET_LOCAL = 85, STATUSTEXT = 253, ORBIT_STATUS = 360;
const HOME = { lat: 47.397742, lon: 8.545594 };
const M_PER_DEG_LAT = 111195;
const M_PER_DEG_LON = M_PER_DEG_LAT * Math.cos(HOME.lat * Math.PI / 180);
const TAKEOFF_M = 10;
// the centre as the command's single-precision fields carry it, in metres from home
const CENTRE_LAT = Math.fround(HOME.lat + 20 / M_PER_DEG_LAT);
const CENTRE_LON = Math.fround(HOME.lon);
const CENTRE = { n: (CENTRE_LAT - HOME.lat) * M_PER_DEG_LAT, e: (CENTRE_LON - HOME.lon) * M_PER_DEG_LON };

const vehicleBeat = p => p.id === HEARTBEAT && p.header.sysid === 1;

function commandLong(command, params) {
  const c = new common.CommandLong();
  c.targetSystem = 1; c.targetComponent = 1; c.command = command;
  [c._param1, c._param2, c._param3, c._param4, c._param5, c._param6, c._param7] = params;
  return c;
}

const orbit = (radius, speed) => commandLong(34, [radius, speed, 0, NaN, CENTRE_LAT, CENTRE_LON, NaN]);

// Waits until the vehicle's clock has moved on by s seconds (a loaded host runs below the pace).
async function vehicleSeconds(gcs, s) {
  const end = bootMs(gcs) + s * 1000;
  const wallEnd = Date.now() + s * 1000 / PACE * 4 + 10000;
  while (bootMs(gcs) < end && Date.now() < wallEnd) await sleep(50);
}

const yawOf = s => Math.atan2(2 * (s.qw * s.qz + s.qx * s.qy), 1 - 2 * (s.qy * s.qy + s.qz * s.qz));
const wrap = a => Math.atan2(Math.sin(a), Math.cos(a));

// The circle through the points (least squares, algebraic fit): centre and radius.
function fitCircle(points) {
  // x^2 + y^2 + D x + E y + F = 0: the normal equations of D, E, F
  const A = [[0, 0, 0], [0, 0, 0], [0, 0, 0]], b = [0, 0, 0];
  for (const [x, y] of points) {
    const row = [x, y, 1], z = -(x * x + y * y);
    for (let i = 0; i < 3; i++) {
      b[i] += row[i] * z;
      for (let j = 0; j < 3; j++) A[i][j] += row[i] * row[j];
    }
  }
  const det = m => m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
    + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  const d = det(A);
  const [D, E, F] = [0, 1, 2].map(k => det(A.map((row, i) => row.map((v, j) => (j === k ? b[i] : v)))) / d);
  const n = -D / 2, e = -E / 2;
  return { n, e, r: Math.sqrt(n * n + e * e - F) };
}

// Over [from, to) (vehicle µs) of the truth: the circle flown (fitted), the spread of the distance from
// its centre, of the ground speed and of the height, and the angle turned around the commanded centre
// (positive clockwise seen from above).
function circleFigures(truth, from, to) {
  const part = truth.filter(s => s.time_us >= from && s.time_us < to);
  const fit = fitCircle(part.map(s => [s.north_m, s.east_m]));
  let turned = 0;
  let prev = null;
  const r = [], v = [], h = [];
  for (const s of part) {
    const a = Math.atan2(s.east_m - CENTRE.e, s.north_m - CENTRE.n);
    if (prev !== null) turned += wrap(a - prev);
    prev = a;
    r.push(Math.hypot(s.north_m - fit.n, s.east_m - fit.e));
    v.push(Math.hypot(s.vn_m_s, s.ve_m_s));
    h.push(-s.down_m);
  }
  const span = x => x.length ? [Math.min(...x), Math.max(...x)] : [NaN, NaN];
  const mean = h.reduce((x, y) => x + y, 0) / Math.max(h.length, 1);
  return { fit, r: span(r), v: span(v), h: span(h), hMean: mean, turned, n: part.length };
}

// The vehicle time (µs) at which the truth has turned `turns` times around the commanded centre after from.
function turnedBy(truth, from, turns) {
  let turned = 0;
  let prev = null;
  for (const s of truth.filter(x => x.time_us >= from)) {
    const a = Math.atan2(s.east_m - CENTRE.e, s.north_m - CENTRE.n);
    if (prev !== null) turned += wrap(a - prev);
    prev = a;
    if (Math.abs(turned) >= Math.abs(turns) * 2 * Math.PI) return s.time_us;
  }
  return null;
}

// Sends the command, retried until acknowledged; the vehicle time (µs) when it was taken.
async function send(gcs, msg, id) {
  for (let i = 0; i < 5; i++) {
    await gcs.send(msg);
    const a = await gcs.ack(id, 1000);
    if (a !== null) return { result: a.data.result, at: bootMs(gcs) * 1000 };
  }
  return { result: -1, at: bootMs(gcs) * 1000 };
}

// The circle flown: its radius, the spread about it, the speed (at most slow below it), the height over
// the turns (the estimator's height drifts from the truth's by up to half a metre in the flight) and
// where the centre is (the estimator's position error on top of the command's).
function orbitChecks(f, radius, speed, height, slow = 0.3, spread = 0.5) {
  check(Math.abs(f.fit.r - radius) < spread && f.r[0] > radius - spread && f.r[1] < radius + spread,
    `radius ${radius} +- ${spread} m: ${f.fit.r.toFixed(2)} m, ${f.r.map(x => x.toFixed(2))}`);
  check(f.v[0] > speed - slow && f.v[1] < speed + 0.3, `speed ${speed.toFixed(2)} -${slow} +0.3 m/s: ${f.v.map(x => x.toFixed(2))}`);
  check(f.h[0] > f.hMean - 0.3 && f.h[1] < f.hMean + 0.3 && Math.abs(f.hMean - height) < 1,
    `height ${f.hMean.toFixed(2)} +- 0.3 m (${height.toFixed(2)} m when ordered): ${f.h.map(x => x.toFixed(2))}`);
  check(Math.hypot(f.fit.n - CENTRE.n, f.fit.e - CENTRE.e) < 1.5,
    `around the centre: ${f.fit.n.toFixed(2)} N ${f.fit.e.toFixed(2)} E`);
}

async function main() {
  const { root, gcs, image, beat } = await startFlight('orbit-flight', PACE, SCENARIO);

  try {
    check(await gcs.next(vehicleBeat, 20000) !== null, 'the vehicle sends heartbeats');
    image.shell(`param set MIS_TAKEOFF_ALT ${TAKEOFF_M}`);

    // the estimator has its position some 20 s after boot: arm and take off until taken
    let flying = false;
    for (let i = 0; i < 60 && !flying; i++) {
      await gcs.command(400, [1]);
      const a = await gcs.ack(400, 1000);
      if (a !== null && a.data.result === 0) {
        flying = (await send(gcs, commandLong(22, [NaN, 0, 0, NaN, NaN, NaN, NaN]), 22)).result === 0;
      }
      if (!flying) await sleep(1000);
    }
    check(flying, 'armed and taking off');
    await vehicleSeconds(gcs, 15);

    // 1: radius 15 m, 3 m/s, clockwise
    const first = await send(gcs, orbit(15, 3), 34);
    check(first.result === 0, `orbit accepted: ${first.result}`);
    await vehicleSeconds(gcs, 5);
    const status = await gcs.next(p => p.id === ORBIT_STATUS && p.header.sysid === 1, 3000);
    await vehicleSeconds(gcs, 70);

    // 2: radius -15 m: counter-clockwise on the same circle
    const second = await send(gcs, orbit(-15, 3), 34);
    await vehicleSeconds(gcs, 3);
    const status2 = await gcs.next(p => p.id === ORBIT_STATUS && p.header.sysid === 1, 3000);
    await vehicleSeconds(gcs, 36);

    // 3: 10 m/s on 20 m: cut to sqrt(40)
    const third = await send(gcs, orbit(20, 10), 34);
    await vehicleSeconds(gcs, 30);

    // 4: 0.5 m refused
    const texts = gcs.packets.length;
    const fourth = await send(gcs, orbit(0.5, 3), 34);
    const refused = await gcs.next(p => p.id === STATUSTEXT && p.header.sysid === 1
      && p.data.text.startsWith('Orbit radius limit exceeded'), 5000);
    check(refused !== null || gcs.packets.slice(texts).some(p => p.id === STATUSTEXT
      && p.data.text.startsWith('Orbit radius limit exceeded')), 'a 0.5 m radius is refused: "Orbit radius limit exceeded"');
    await vehicleSeconds(gcs, 2);

    const truth = readTruth(path.join(root, 'flight.truth'));

    // approach: from home to the circle's nearest point, facing the centre
    const approach = truth.filter(s => s.time_us >= first.at && s.time_us < first.at + 5e6
      && Math.hypot(s.north_m - CENTRE.n, s.east_m - CENTRE.e) > 16);
    const faceErr = Math.max(...approach.map(s => Math.abs(wrap(yawOf(s)
      - Math.atan2(CENTRE.e - s.east_m, CENTRE.n - s.north_m)))));
    check(approach.length > 0 && faceErr < 0.1, `faces the centre on the approach: ${(faceErr * 180 / Math.PI).toFixed(1)} deg`);

    const height = -truth.filter(s => s.time_us <= first.at).pop().down_m;
    const on = truth.find(s => s.time_us > first.at && Math.abs(Math.hypot(s.north_m - CENTRE.n,
      s.east_m - CENTRE.e) - 15) < 0.5);
    check(on !== undefined, 'reaches the circle');
    if (on !== undefined) {
      // two turns after the speed ramp
      const from = on.time_us + 3e6;
      const end = turnedBy(truth, from, 2);
      const nominal = 2 * 2 * Math.PI * 15 / 3 * 1e6;
      check(end !== null, `two turns: in ${end === null ? 'never' : ((end - from) / 1e6).toFixed(1)} s`);
      const f = circleFigures(truth, from, end === null ? from + nominal : end);
      check(f.turned > 0, `clockwise: ${(f.turned / 2 / Math.PI).toFixed(2)} turns`);
      orbitChecks(f, 15, 3, height);
    }
    const statusOk = s => s !== null && Math.abs(s.data.x * 1e-7 - CENTRE_LAT) < 2e-7 && Math.abs(s.data.y * 1e-7 - CENTRE_LON) < 2e-7
      && s.data.frame === 0 && Math.abs(s.data.z - (488 + height)) < 1.5;
    check(statusOk(status) && status.data.radius === 15, 'ORBIT_EXECUTION_STATUS: radius 15, the centre, global frame, ' +
      `the height: ${status === null ? 'none' : [status.data.radius, status.data.x, status.data.y, status.data.z.toFixed(2), status.data.frame]}`);

    check(second.result === 0 && statusOk(status2) && status2.data.radius === -15,
      `radius -15 reported: ${status2 === null ? 'none' : status2.data.radius}`);
    const backFrom = second.at + 6e6;
    const backEnd = turnedBy(truth, backFrom, 1);
    check(backEnd !== null, 'radius -15: a whole turn');
    const back = circleFigures(truth, backFrom, backEnd === null ? backFrom + 2 * Math.PI * 15 / 3 * 1e6 : backEnd);
    check(back.turned < 0, `radius -15: counter-clockwise: ${(back.turned / 2 / Math.PI).toFixed(2)} turns`);
    orbitChecks(back, 15, 3, height);

    // the task orders sqrt(40) m/s (and the small radial correction); the vehicle trails it by the drag
    // its velocity controller leaves on a turning setpoint (about 0.4 m/s at this speed)
    const [fastFrom, fastTo] = [third.at + 15e6, third.at + 28e6];
    const ordered = gcs.packets.filter(p => p.id === TARGET_LOCAL && p.header.sysid === 1
      && p.data.timeBootMs * 1000 >= fastFrom && p.data.timeBootMs * 1000 < fastTo).map(p => Math.hypot(p.data.vx, p.data.vy));
    check(third.result === 0 && ordered.length > 0 && Math.min(...ordered) > Math.sqrt(40) - 0.05
      && Math.max(...ordered) < Math.sqrt(40) + 0.1,
      `10 m/s on 20 m ordered as sqrt(40) = 6.32 m/s: ${ordered.length ? [Math.min(...ordered), Math.max(...ordered)].map(x => x.toFixed(2)) : 'none'}`);
    // at the centripetal limit the velocity loop's lag carries it some 0.4 m outside the circle
    orbitChecks(circleFigures(truth, fastFrom, fastTo), 20, Math.sqrt(40), height, 0.6, 0.75);
    check(fourth.result >= 0, 'the refused orbit is answered');
  } catch (e) {
    check(false, `the client: ${e.stack}`);
  } finally {
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

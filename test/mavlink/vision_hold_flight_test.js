// External odometry by a companion on the USB port: ODOMETRY in the local ENU frame (FLU body) from the
// world's truth with noise at 30 Hz of the vehicle's time; the estimator fuses its position, velocity and
// heading. The vehicle hovers in position mode; the GNSS receiver loses its fix for good and the vehicle
// stays in position mode and holds its place within 0.5 m and its heading within 3 deg on the truth.
'use strict';
const fs = require('fs');
const path = require('path');
const { common } = require('node-mavlink');
const shared = require('./gcs_client');
const { check, finish, readTruth, startFlight, vehicleSeconds, vehicleUntil } = shared;

const SCENARIO = process.argv[3];
const PACE = 4;
const HEARTBEAT = 0, GLOBAL_POSITION = 33;
const CUSTOM_MODE_POSCTL = 3 << 16;
const GNSS_LOST_S = 70;      // the scenario's fault
const SETTLE_S = 3;
const HOLD_S = 20;
const ODOMETRY_PERIOD_US = 33333;
const POS_SIGMA_M = 0.02, VEL_SIGMA_M_S = 0.02, ANGLE_SIGMA_RAD = 0.003;
const FRAME_LOCAL_ENU = 4, ESTIMATOR_VISION = 2;

const vehicleBeat = p => p.id === HEARTBEAT && p.header.sysid === 1;


// Hamilton product [w, x, y, z]
function qmul(a, b) {
  return [a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
    a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
    a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
    a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]];
}
const S = Math.SQRT1_2;
const Q_ENU_NED = [0, S, S, 0];   // half turn about (1, 1, 0)
const Q_FRD_FLU = [0, 1, 0, 0];   // half turn about x
const yawOf = q => Math.atan2(2 * (q[0] * q[3] + q[1] * q[2]), 1 - 2 * (q[2] * q[2] + q[3] * q[3]));

// The truth's newest lines as they are written (the header's columns name the fields).
function truthTail(file) {
  let offset = 0, rest = '', columns = null;
  return () => {
    if (!fs.existsSync(file)) return [];
    const fd = fs.openSync(file, 'r');
    const buf = Buffer.alloc(1 << 16);
    let text = '';
    for (let n; (n = fs.readSync(fd, buf, 0, buf.length, offset)) > 0; offset += n) text += buf.toString('utf8', 0, n);
    fs.closeSync(fd);
    const lines = (rest + text).split('\n');
    rest = lines.pop();
    const out = [];
    for (const l of lines) {
      if (l.startsWith('#')) { columns = l.slice(1).trim().split(/\s+/); continue; }
      if (columns && l.trim().length) out.push(Object.fromEntries(l.trim().split(/\s+/).map((v, i) => [columns[i], Number(v)])));
    }
    return out;
  };
}

// ODOMETRY of a truth record: position and velocity in ENU, the attitude of the FLU body in ENU.
function odometry(s, noise) {
  const n = noise;
  const q = qmul(qmul(Q_ENU_NED, [s.qw, s.qx, s.qy, s.qz]), Q_FRD_FLU);
  const dq = [1, n(ANGLE_SIGMA_RAD) / 2, n(ANGLE_SIGMA_RAD) / 2, n(ANGLE_SIGMA_RAD) / 2];
  const qn = qmul(q, dq);
  const norm = Math.hypot(...qn);
  const cov = new Array(21).fill(0);
  [0, 6, 11].forEach(i => { cov[i] = POS_SIGMA_M ** 2; });
  [15, 18, 20].forEach(i => { cov[i] = ANGLE_SIGMA_RAD ** 2; });
  const vcov = new Array(21).fill(0);
  [0, 6, 11].forEach(i => { vcov[i] = VEL_SIGMA_M_S ** 2; });
  const m = new common.Odometry();
  Object.assign(m, { timeUsec: BigInt(Math.round(s.time_us)), frameId: FRAME_LOCAL_ENU, childFrameId: FRAME_LOCAL_ENU,
    x: s.east_m + n(POS_SIGMA_M), y: s.north_m + n(POS_SIGMA_M), z: -s.down_m + n(POS_SIGMA_M),
    q: qn.map(v => v / norm),
    vx: s.ve_m_s + n(VEL_SIGMA_M_S), vy: s.vn_m_s + n(VEL_SIGMA_M_S), vz: -s.vd_m_s + n(VEL_SIGMA_M_S),
    rollspeed: NaN, pitchspeed: NaN, yawspeed: NaN, poseCovariance: cov, velocityCovariance: vcov,
    resetCounter: 0, estimatorType: ESTIMATOR_VISION, quality: 100 });
  return m;
}

async function main() {
  const { root, gcs, image, beat } = await startFlight('vision-hold-flight', PACE, SCENARIO);
  const { timer: manual } = shared.groundSticks(gcs);
  const noise = shared.gaussian(47);
  const tail = truthTail(path.join(root, 'flight.truth'));
  let lastSent = 0;
  const feed = setInterval(() => {
    for (const s of tail()) {
      if (s.time_us - lastSent >= ODOMETRY_PERIOD_US) {
        lastSent = s.time_us;
        gcs.send(odometry(s, noise));
      }
    }
  }, 5);

  try {
    check(await gcs.next(vehicleBeat, 20000) !== null, 'the vehicle sends heartbeats');
    image.shell('param set EKF2_EV_CTRL 13');   // horizontal position, velocity and heading
    image.shell('param set COM_RC_IN_MODE 1');

    check(await shared.armAndTakeOff(gcs), 'armed and taking off');
    const high = () => {
      const g = gcs.packets.filter(p => p.id === GLOBAL_POSITION && p.header.sysid === 1).pop();
      return g !== undefined && g.data.relativeAlt > 2000;
    };
    check(await vehicleUntil(gcs, 40, high), 'up');
    await vehicleSeconds(gcs, 3);
    image.shell('commander mode posctl');

    const lost = () => shared.bootMs(gcs) >= (GNSS_LOST_S + SETTLE_S + HOLD_S) * 1000;
    await vehicleUntil(gcs, GNSS_LOST_S + SETTLE_S + HOLD_S + 10, lost);
    // every heartbeat from the loss on: armed in position mode (without the odometry the failsafe takes
    // altitude mode)
    const after = gcs.packets.map((p, i) => ({ p, t: shared.bootMs(gcs, i) }))
      .filter(({ p, t }) => vehicleBeat(p) && t >= GNSS_LOST_S * 1000).map(({ p }) => p);
    const off = after.find(p => p.data.customMode !== CUSTOM_MODE_POSCTL || (p.data.baseMode & 128) === 0);
    check(after.length >= HOLD_S && off === undefined,
      `armed in position mode through the GNSS loss (${after.length} beats${off ? `, mode ${off.data.customMode}` : ''})`);

    // the estimator fuses the odometry's position, velocity and heading (a heading not turned from ENU is
    // refused) and no GNSS
    const flags = {};
    for (const f of ['cs_ev_pos', 'cs_ev_vel', 'cs_ev_yaw', 'cs_gnss_pos']) {
      flags[f] = await shared.shellValue(image, 'listener estimator_status_flags -n 1', new RegExp(`\\b${f}: (\\w+)`));
    }
    const yes = v => v !== null && /^(true|1)$/i.test(v);
    check(yes(flags.cs_ev_pos) && yes(flags.cs_ev_vel) && yes(flags.cs_ev_yaw) && !yes(flags.cs_gnss_pos),
      `vision position, velocity and heading fused, GNSS not: ${JSON.stringify(flags)}`);

    const truth = readTruth(path.join(root, 'flight.truth'));
    const from = (GNSS_LOST_S + SETTLE_S) * 1e6, to = from + HOLD_S * 1e6;
    const hold = truth.filter(s => s.time_us >= from && s.time_us <= to);
    check(hold.length > HOLD_S * 40, `the truth covers the hold (${hold.length})`);
    const at = truth.filter(s => s.time_us >= GNSS_LOST_S * 1e6)[0];
    let dMax = 0, yawMax = 0;
    for (const s of hold) {
      dMax = Math.max(dMax, Math.hypot(s.north_m - at.north_m, s.east_m - at.east_m));
      const dy = yawOf([s.qw, s.qx, s.qy, s.qz]) - yawOf([at.qw, at.qx, at.qy, at.qz]);
      yawMax = Math.max(yawMax, Math.abs(Math.atan2(Math.sin(dy), Math.cos(dy))) * 180 / Math.PI);
    }
    check(dMax <= 0.5, `place held within 0.5 m after the GNSS loss: ${dMax.toFixed(2)} m`);
    check(yawMax <= 3, `heading held within 3 deg: ${yawMax.toFixed(2)} deg`);
  } finally {
    clearInterval(feed);
    clearInterval(manual);
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

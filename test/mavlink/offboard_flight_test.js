// An offboard flight by a companion on the USB port: SET_POSITION_TARGET_LOCAL_NED at 10 Hz of the
// vehicle's time climbs to 5 m in OFFBOARD and flies a 10 m square, each corner reached within 0.5 m
// on the world's truth; then the stream stops and after COM_OF_LOSS_T (not before) the vehicle leaves OFFBOARD.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { common } = require('node-mavlink');
const { check, finish, Image, Gcs, readTruth, sleep, bootMs } = require('./gcs_client');

const SCENARIO = process.argv[3];
const PACE = 4;
const HEARTBEAT = 0;
const CUSTOM_MODE_OFFBOARD = 6 << 16;
const ALT_M = 5;
const CORNERS = [[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]];
const HOLD_S = 10;   // vehicle seconds at each corner
const TOL_M = 0.5;
const LOSS_S = 2;      // COM_OF_LOSS_T

const armed = hb => hb !== null && (hb.data.baseMode & 128) !== 0;
const vehicleBeat = p => p.id === HEARTBEAT && p.header.sysid === 1;

function target(north, east) {
  const m = new common.SetPositionTargetLocalNed();
  Object.assign(m, { timeBootMs: 0, targetSystem: 1, targetComponent: 1, coordinateFrame: 1,
    typeMask: 0x0DF8,   // position and yaw
    x: north, y: east, z: -ALT_M, vx: 0, vy: 0, vz: 0, afx: 0, afy: 0, afz: 0, yaw: 0, yawRate: 0 });
  return m;
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-offboard-flight-'));
  const gcs = new Gcs();
  await gcs.bind();
  const image = new Image(root, ['--pace', String(PACE), '--vehicle-setup', '--scenario', SCENARIO,
    '--truth', 'flight.truth']);
  let setpoint = null;
  const beat = setInterval(() => gcs.heartbeat(), 1000 / PACE);
  const stream = setInterval(() => { if (setpoint !== null) gcs.send(setpoint); }, 100 / PACE);

  try {
    check(await gcs.next(vehicleBeat, 20000) !== null, 'the vehicle sends heartbeats');
    image.shell(`param set COM_OF_LOSS_T ${LOSS_S}`);
    image.shell('param set COM_OBL_RC_ACT 0');
    setpoint = target(0, 0);

    // the estimator has its position some 20 s after boot: ask for OFFBOARD and arm until taken
    let flying = false;
    for (let i = 0; i < 60 && !flying; i++) {
      await gcs.command(176, [1, 6]);
      await gcs.ack(176, 1000);
      await gcs.command(400, [1]);
      const a = await gcs.ack(400, 1000);
      flying = a !== null && a.data.result === 0;
      if (!flying) await sleep(1000);
    }
    check(flying, 'armed in OFFBOARD');
    const hb = await gcs.next(p => vehicleBeat(p) && armed(p), 5000);
    check(hb !== null && hb.data.customMode === CUSTOM_MODE_OFFBOARD, 'the heartbeat says OFFBOARD');

    for (const [n, e] of CORNERS) {
      setpoint = target(n, e);
      await sleep(HOLD_S * 1000 / PACE);
    }

    // the stream stops: offboard is lost after COM_OF_LOSS_T, told by the next heartbeat (1 Hz)
    setpoint = null;
    const stopMs = bootMs(gcs);
    const left = await gcs.next(p => vehicleBeat(p) && p.data.customMode !== CUSTOM_MODE_OFFBOARD, 20000 / PACE + 5000);
    check(left !== null, `OFFBOARD left after the stream stopped: ${left === null ? 'never' : left.data.customMode}`);
    if (left !== null) {
      const afterMs = bootMs(gcs, gcs.packets.indexOf(left)) - stopMs;
      check(afterMs >= LOSS_S * 1000 - 200 && afterMs <= LOSS_S * 1000 + 2000,
        `left ${LOSS_S} s after the last setpoint: ${afterMs} ms`);
    }
    await sleep(2000 / PACE);

    const truth = readTruth(path.join(root, 'flight.truth'));
    let after = 0;
    CORNERS.forEach(([n, e], i) => {
      let best = null;
      for (const s of truth.filter(s => s.time_us >= after)) {
        const d = Math.hypot(s.north_m - n, s.east_m - e, -s.down_m - ALT_M);
        if (best === null || d < best.d) best = { d, s };
      }
      check(best !== null && best.d <= TOL_M, `corner ${i} (${n} N, ${e} E, ${ALT_M} m) reached within ${TOL_M} m: ` +
        (best === null ? 'never' : best.d.toFixed(2)));
      if (best !== null) after = best.s.time_us;
    });
  } finally {
    clearInterval(stream);
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

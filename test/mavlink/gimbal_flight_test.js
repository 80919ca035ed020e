// The gimbal manager against the booted quad, judged on the world's truth.
//   roi: a servo gimbal (MNT_MODE_IN 0, MNT_MODE_OUT 0, pitch and yaw on AUX 5 and 6, MNT_DO_STAB 1) and a
//     square flown by mission after a ground station's DO_SET_ROI_LOCATION 30 m off: the angles the pin probe
//     shows on AUX 5/6 are the truth's bearing to the location less the heading and its depression less the
//     vehicle's pitch, within 2 deg; in the loiter at the end `gimbal test pitch -30` points it 30 deg down.
//   device: a MAVLink gimbal device (component 154, MNT_MODE_IN 4, MNT_MODE_OUT 2) answers the vehicle's
//     REQUEST_MESSAGE for its GIMBAL_DEVICE_INFORMATION, then gets GIMBAL_DEVICE_SET_ATTITUDE for the pitch
//     and yaw of the station that took control; a second station is denied control and pointing.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { common, minimal } = require('node-mavlink');
const { check, finish, readTruth, sleep, bootMs, startFlight, onCard, vehicleSeconds, vehicleUntil, truthAt, Gcs,
  GCS_SYS, GCS_COMP } = require('./gcs_client');
const { HOME, missionItem, upload, startMission } = require('./mission_client');

const SCENARIO = process.argv[3];
const VARIANT = process.argv[4];
const PACE = 8;
const HEARTBEAT = 0, COMMAND_LONG = 76, MISSION_ITEM_REACHED = 46, SET_ATTITUDE = 284;
const M_PER_DEG_LAT = 111195;
const M_PER_DEG_LON = M_PER_DEG_LAT * Math.cos(HOME.lat * Math.PI / 180);
const DEG = Math.PI / 180;
const wrap180 = a => ((a + 540) % 360) - 180;

const config = params => onCard({ 'etc/config.txt': params.map(p => `param set ${p}\n`).join('') });

function euler(s) {
  return {
    roll: Math.atan2(2 * (s.qw * s.qx + s.qy * s.qz), 1 - 2 * (s.qx * s.qx + s.qy * s.qy)) / DEG,
    pitch: Math.asin(Math.max(-1, Math.min(1, 2 * (s.qw * s.qy - s.qz * s.qx)))) / DEG,
    yaw: Math.atan2(2 * (s.qw * s.qz + s.qx * s.qy), 1 - 2 * (s.qy * s.qy + s.qz * s.qz)) / DEG,
  };
}

// The probe's lines of a pin: time (us) and high time (us).
function pulses(probe, pin) {
  return fs.readFileSync(probe, 'utf8').trim().split('\n').map(l => l.split(/\s+/)).filter(f => f[1] === pin)
    .map(f => ({ t: Number(f[0]), high: Number(f[3]) }));
}

// A servo's angle (deg) from its pulse: 1000..2000 us are -range..+range.
const servoDeg = (high, range) => (high - 1500) / 500 * range;

async function roiFlight() {
  const ROI = { north: -30, east: 0 };
  const SQUARE = [[15, 0], [15, 15], [0, 15], [0, 0]];
  const ALT_M = 10;
  const mission = [missionItem(22, 0, 0, ALT_M), ...SQUARE.slice(0, 3).map(([n, e]) => missionItem(16, n, e, ALT_M)),
    missionItem(19, 0, 0, ALT_M, [10]), missionItem(21, 0, 0, 0)];
  const loiterSeq = 4;
  const probe = path.join(os.tmpdir(), `kav-gimbal-probe-${process.pid}.txt`);
  const setup = config(['MNT_MODE_IN 0', 'MNT_MODE_OUT 0', 'MNT_DO_STAB 1', 'MNT_TAU 0', 'PWM_AUX_FUNC5 421',
    'PWM_AUX_FUNC6 422', 'MIS_MNT_YAW_CTL 1', 'NAV_ACC_RAD 2', 'MPC_XY_CRUISE 2', 'MPC_ACC_HOR 1',
    'MPC_YAWRAUTO_MAX 8']);
  const { root, gcs, image, beat } = await startFlight('gimbal-roi', PACE, SCENARIO, ['--pin-probe', probe], setup);

  try {
    check(await gcs.next(p => p.id === HEARTBEAT, 20000) !== null, 'the vehicle sends heartbeats');
    const ack = await upload(gcs, mission);
    check(ack !== null && ack.data.type === 0, 'mission uploaded');
    const started = await startMission(gcs, mission.length, sleep);
    check(started, 'MAV_CMD_MISSION_START accepted');

    // the location, on the ground 30 m south of home, once the mission flies (its start clears a region of interest)
    check(await gcs.next(p => p.id === MISSION_ITEM_REACHED && p.data.seq === 0, 60000) !== null, 'taken off');
    const roi = new common.CommandInt();
    Object.assign(roi, { targetSystem: 1, targetComponent: 1, frame: 0, command: 195, current: 0, autocontinue: 0,
      _param1: 0, _param2: 0, _param3: 0, _param4: 0, _param7: 488,
      _param5: Math.round((HOME.lat + ROI.north / M_PER_DEG_LAT) * 1e7),
      _param6: Math.round((HOME.lon + ROI.east / M_PER_DEG_LON) * 1e7) });
    let roiAck = null;
    for (let i = 0; i < 10 && roiAck === null; i++) {
      await gcs.send(roi);
      roiAck = await gcs.ack(195, 1000);
    }
    check(roiAck !== null && roiAck.data.result === 0, 'DO_SET_ROI_LOCATION accepted');
    const roiUs = bootMs(gcs) * 1000;

    const loiter = await gcs.next(p => p.id === MISSION_ITEM_REACHED && p.data.seq === loiterSeq - 1, 120000);
    check(loiter !== null, 'the square flown');
    await vehicleSeconds(gcs, 2);
    const endSquareUs = bootMs(gcs) * 1000;
    image.shell('gimbal test pitch -30');
    await vehicleSeconds(gcs, 2);
    const testUs = bootMs(gcs) * 1000;
    await vehicleSeconds(gcs, 0.5);

    const armed = hb => hb !== null && (hb.data.baseMode & 128) !== 0;
    const disarmed = await vehicleUntil(gcs, 60, () => {
      const hb = gcs.packets.filter(p => p.id === HEARTBEAT && p.header.sysid === 1).pop();
      return hb !== undefined && !armed(hb);
    });
    check(disarmed, 'disarmed after the landing');
    await sleep(2000 / PACE);

    const truth = readTruth(path.join(root, 'flight.truth'));
    const pitchPulses = pulses(probe, 'PD13');
    const yawPulses = pulses(probe, 'PD14');
    check(pitchPulses.length > 100 && yawPulses.length > 100, `the probe on AUX 5 and 6: ${pitchPulses.length}, ${yawPulses.length}`);
    const yawAt = new Map(yawPulses.map(p => [p.t, p.high]));
    let n = 0, worstPitch = 0, worstYaw = 0, ahead = 180, behind = 0;
    for (const p of pitchPulses) {
      if (p.t < roiUs + 2e6 || p.t > endSquareUs || !yawAt.has(p.t)) continue;
      const s = truthAt(truth, p.t);
      if (-s.down_m < ALT_M - 3) continue;
      const att = euler(s);
      const dn = ROI.north - s.north_m, de = ROI.east - s.east_m;
      const bearing = Math.atan2(de, dn) / DEG;
      const depression = Math.atan2(-s.down_m, Math.hypot(dn, de)) / DEG;
      const yaw = wrap180(bearing - att.yaw);
      const pitch = -depression - att.pitch;
      worstPitch = Math.max(worstPitch, Math.abs(servoDeg(p.high, 45) - pitch));
      worstYaw = Math.max(worstYaw, Math.abs(wrap180(servoDeg(yawAt.get(p.t), 180) - yaw)));
      ahead = Math.min(ahead, Math.abs(yaw));
      behind = Math.max(behind, Math.abs(yaw));
      n++;
    }
    check(n > 100, `${n} probe samples over the square`);
    check(behind - ahead > 90, `the yaw servo swept |bearing less heading| ${ahead.toFixed(0)}..${behind.toFixed(0)} deg`);
    check(worstYaw <= 2, `yaw servo on the bearing less the heading: worst ${worstYaw.toFixed(2)} deg`);
    check(worstPitch <= 2, `pitch servo on the depression less the vehicle's pitch: worst ${worstPitch.toFixed(2)} deg`);

    const last = pitchPulses.filter(p => p.t <= testUs).pop();
    if (last !== undefined) {
      const worldPitch = servoDeg(last.high, 45) + euler(truthAt(truth, last.t)).pitch;
      check(Math.abs(worldPitch + 30) <= 1, `gimbal test pitch -30: ${worldPitch.toFixed(2)} deg in the world`);
    } else {
      check(false, 'a probe line after gimbal test');
    }
  } catch (e) {
    check(false, `the client: ${e.stack}`);
  } finally {
    fs.rmSync(probe, { force: true });
    await finish(image, gcs, root, beat);
  }
}

async function deviceCheck() {
  const DEVICE = 154, OTHER = 254;
  const { root, gcs, image, beat } = await startFlight('gimbal-device', PACE, SCENARIO, [],
    config(['MNT_MODE_IN 4', 'MNT_MODE_OUT 2']));
  const hb = new minimal.Heartbeat();
  Object.assign(hb, { type: 26, autopilot: 8, mavlinkVersion: 3 });
  const others = setInterval(() => {
    gcs.sendAs(1, DEVICE, hb);
    gcs.sendAs(OTHER, GCS_COMP, Gcs.heartbeatMessage());
  }, 1000 / PACE);
  const commandFrom = (sys, command, params) => {
    const c = new common.CommandLong();
    Object.assign(c, { targetSystem: 1, targetComponent: 1, command, confirmation: 0 });
    [c._param1, c._param2, c._param3, c._param4, c._param5, c._param6, c._param7] = params;
    return gcs.sendAs(sys, GCS_COMP, c);
  };
  const answer = (sys, command, ms = 3000) => gcs.next(p => p.id === 77 && p.data.command === command
    && p.data.targetSystem === sys, ms);

  try {
    const request = await gcs.next(p => p.id === COMMAND_LONG && p.header.sysid === 1 && p.data.command === 512
      && p.data._param1 === 283, 30000);
    check(request !== null, 'the vehicle asks for GIMBAL_DEVICE_INFORMATION');
    if (request !== null) {
      check(request.data.targetSystem === 0 && request.data.targetComponent === 0, 'asked of every component');
      const ack = new common.CommandAck();
      Object.assign(ack, { command: 512, result: 0, progress: 0, resultParam2: 0, targetSystem: 1, targetComponent: 1 });
      await gcs.sendAs(1, DEVICE, ack);
      const info = new common.GimbalDeviceInformation();
      Object.assign(info, { uid: 7n, timeBootMs: 0, firmwareVersion: 1, hardwareVersion: 1, rollMin: -0.7, rollMax: 0.7,
        pitchMin: -1.5, pitchMax: 0.5, yawMin: -3, yawMax: 3, capFlags: 4095, customCapFlags: 0, vendorName: 'kav',
        modelName: 'test gimbal', customName: '', gimbalDeviceId: 0 });
      await gcs.sendAs(1, DEVICE, info);
    }
    const addressed = await gcs.next(p => p.id === SET_ATTITUDE && p.header.sysid === 1
      && p.data.targetComponent === DEVICE, 10000);
    check(addressed !== null, 'GIMBAL_DEVICE_SET_ATTITUDE addressed to the device once found');
    const requestsBefore = gcs.packets.filter(p => p.id === COMMAND_LONG && p.data.command === 512).length;

    await commandFrom(GCS_SYS, 1001, [GCS_SYS, GCS_COMP, -1, -1, 0, 0, 0]);
    const configured = await answer(GCS_SYS, 1001);
    check(configured !== null && configured.data.result === 0, 'the ground station takes control (nobody held it)');

    await commandFrom(GCS_SYS, 1000, [-20, 30, NaN, NaN, 0, 0, 0]);
    const pointed = await answer(GCS_SYS, 1000);
    check(pointed !== null && pointed.data.result === 0, 'DO_GIMBAL_MANAGER_PITCHYAW from the controller accepted');
    await vehicleSeconds(gcs, 1);
    const setpoint = () => {
      const s = gcs.packets.filter(p => p.id === SET_ATTITUDE && p.data.targetComponent === DEVICE).pop();
      const [w, x, y, z] = s.data.q;
      return { pitch: euler({ qw: w, qx: x, qy: y, qz: z }).pitch, yaw: euler({ qw: w, qx: x, qy: y, qz: z }).yaw,
        flags: s.data.flags };
    };
    let sp = setpoint();
    check(Math.abs(sp.pitch + 20) < 0.1 && Math.abs(sp.yaw - 30) < 0.1 && sp.flags === 32,
      `the device gets pitch -20, yaw 30 in the vehicle frame: ${sp.pitch.toFixed(2)}, ${sp.yaw.toFixed(2)}, flags ${sp.flags}`);

    await commandFrom(OTHER, 1000, [10, -50, NaN, NaN, 0, 0, 0]);
    const denied = await answer(OTHER, 1000);
    check(denied !== null && denied.data.result === 2, 'a second station\'s PITCHYAW is denied');
    await commandFrom(OTHER, 1001, [OTHER, GCS_COMP, -1, -1, 0, 0, 0]);
    const refused = await answer(OTHER, 1001);
    check(refused !== null && refused.data.result === 2, 'a second station cannot take control from the holder');
    await vehicleSeconds(gcs, 1);
    sp = setpoint();
    check(Math.abs(sp.pitch + 20) < 0.1 && Math.abs(sp.yaw - 30) < 0.1, 'the device still points where the controller said');
    const requestsAfter = gcs.packets.filter(p => p.id === COMMAND_LONG && p.data.command === 512).length;
    check(requestsAfter === requestsBefore, 'no more requests once the device is found');
  } catch (e) {
    check(false, `the client: ${e.stack}`);
  } finally {
    clearInterval(others);
    await finish(image, gcs, root, beat);
  }
}

(VARIANT === 'device' ? deviceCheck() : roiFlight()).catch(e => { console.error(e); process.exit(1); });

// Sensor calibration from a ground station: PREFLIGHT_CALIBRATION (241) starts the gyro calibration of
// a new instance with planted errors and its "[cal]" texts run from start to done; during the six-side
// accelerometer calibration (the hand holding the sides, --hand auto) another calibration command is
// DENIED with "command denied during calibration: 241" and the walk goes on, and an all-zero 241 cancels
// it (ACCEPTED, "[cal] calibration cancelled", then "[cal] calibration failed: accel"), nothing saved.
// The RC trims take the ground station's sticks times FW_MAN_*_SC, and an ESC calibration with the
// battery plugged in is DENIED.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { check, finish, Image, Gcs, groundSticks, paramValue } = require('./gcs_client');

const ACCEPTED = 0, TEMPORARILY_REJECTED = 1, DENIED = 2;
const PREFLIGHT_CALIBRATION = 241;
const CRITICAL = 2;

function textIs(prefix) {
  return p => p.id === 253 && p.data !== null && p.data.text.startsWith(prefix);
}

// The answer to a calibration command; a running calibration answers it between the sides it walks.
async function answer(gcs, params, ms = 5000) {
  const from = gcs.packets.length;
  await gcs.command(PREFLIGHT_CALIBRATION, params);
  const ack = await gcs.next(p => p.id === 77 && p.data.command === PREFLIGHT_CALIBRATION && gcs.packets.indexOf(p) >= from,
    ms);
  return ack === null ? null : ack.data.result;
}

// A calibration command sent again, as a ground station does, while unanswered or rejected for now (the
// worker is free once the last calibration's closing pause is over).
async function answerWhenFree(gcs, params) {
  let result = null;
  for (let i = 0; i < 20 && [null, TEMPORARILY_REJECTED].includes(result = await answer(gcs, params, 1000)); i++) {
    await gcs.next(() => false, 200);
  }
  return result;
}

// The "[cal]" texts from index from on.
function calTexts(gcs, from) {
  return gcs.packets.slice(from).filter(p => p.id === 253 && p.data !== null && p.data.text.startsWith('[cal] '))
    .map(p => p.data.text);
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-calibration-'));
  const gcs = new Gcs();
  await gcs.bind();
  const beat = setInterval(() => gcs.heartbeat(), 1000);
  let image = null;
  try {
    image = new Image(root, ['--hand', 'auto']);
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'the vehicle sends heartbeats');
    check(await gcs.next(p => p.id === 30, 20000) !== null, 'the vehicle sends its attitude');

    // gyro: started, progress, done
    const gyroFrom = gcs.packets.length;
    check(await answer(gcs, [1]) === ACCEPTED, 'gyro calibration: ACCEPTED');
    check(await gcs.next(textIs('[cal] calibration done: gyro'), 60000) !== null, 'gyro calibration done');
    // the procedure's texts in order, as the console has them
    const gyro = (image.out.match(/\[cal\] [^\n]*/g) || []);
    check(gyro[0] === '[cal] calibration started: 2 gyro', `gyro texts start (${gyro[0]})`);
    check(gyro.indexOf('[cal] progress <100>') > 0 && gyro.indexOf('[cal] progress <100>') < gyro.indexOf('[cal] calibration done: gyro'),
      'gyro progress reaches 100 before done');
    check(calTexts(gcs, gyroFrom).includes('[cal] calibration done: gyro'), 'the ground station has the done text');

    // accel: a second command is denied while the walk goes on, an all-zero one cancels
    const accelFrom = gcs.packets.length;
    const started = await answerWhenFree(gcs, [0, 0, 0, 0, 1]);
    check(started === ACCEPTED, `accel calibration: ACCEPTED (${started})`);
    check(await gcs.next(textIs('[cal] back side done'), 60000) !== null, 'the back side is done');
    const denyFrom = gcs.packets.length;
    check(await answer(gcs, [1], 30000) === DENIED, 'a gyro calibration during it: DENIED');
    const denied = await gcs.next(textIs('command denied during calibration: 241'), 3000)
      || gcs.packets.slice(denyFrom).find(textIs('command denied during calibration: 241'));
    check(denied !== undefined && denied !== null && denied.data.severity === CRITICAL,
      'the denial is told at critical severity');
    check(await gcs.next(textIs('[cal] front side done'), 60000) !== null, 'the walk goes on: the front side is done');
    const cancelFrom = gcs.packets.length;
    check(await answer(gcs, [0, 0, 0, 0, 0, 0, 0], 30000) === ACCEPTED, 'an all-zero calibration command: ACCEPTED');
    check(await gcs.next(textIs('[cal] calibration failed: accel'), 10000) !== null
      || calTexts(gcs, cancelFrom).includes('[cal] calibration failed: accel'), 'the accel calibration fails');
    const ended = calTexts(gcs, cancelFrom);
    check(ended.includes('[cal] calibration cancelled'), `cancelled (${ended})`);
    check(!calTexts(gcs, accelFrom).includes('[cal] calibration done: accel'), 'the accel calibration is not done');
    image.shell('param show CAL_ACC0_XOFF');
    await gcs.next(() => false, 1000);
    check(/CAL_ACC0_XOFF \[\d+,\d+\] : 0\.0000/.test(image.out), 'nothing saved for the accelerometer');

    // ESC calibration with the battery plugged in: refused
    const escFrom = gcs.packets.length;
    const esc = await answerWhenFree(gcs, [0, 0, 0, 0, 0, 0, 1]);
    check(esc === DENIED, `ESC calibration with the battery connected: DENIED (${esc})`);
    // the text's first chunk (a STATUSTEXT carries 50 characters)
    const disconnect = textIs('[cal] calibration failed: Disconnect battery');
    check(await gcs.next(disconnect, 3000) !== null || gcs.packets.slice(escFrom).some(disconnect), 'told to disconnect it');
    check(!calTexts(gcs, escFrom).includes('[cal] calibration started: 2 esc'), 'the ESC calibration does not start');

    // RC trims from the ground station's sticks, scaled by the manual stick scales
    const scales = { R: 0.5, P: 0.8, Y: 0.6 };
    for (const [axis, scale] of Object.entries(scales)) image.shell(`param set FW_MAN_${axis}_SC ${scale}`);
    image.shell('param set COM_RC_IN_MODE 1');   // the ground station's sticks only
    const { sticks, timer } = groundSticks(gcs);
    sticks.y = 300; sticks.x = 200; sticks.r = -400;   // roll 0.3, pitch 0.2, yaw -0.4
    await gcs.next(() => false, 1000);
    const trimFrom = gcs.packets.length;
    const trim = await answerWhenFree(gcs, [0, 0, 0, 2]);
    check(trim === ACCEPTED, `RC trim calibration: ACCEPTED (${trim})`);
    check(await gcs.next(textIs('trim cal done'), 5000) !== null
      || gcs.packets.slice(trimFrom).some(textIs('trim cal done')), 'trim cal done');
    clearInterval(timer);
    const trims = { ROLL: 0.3 * scales.R, PITCH: -0.2 * scales.P, YAW: -0.4 * scales.Y };
    for (const [axis, want] of Object.entries(trims)) {
      const got = await paramValue(image, `TRIM_${axis}`);
      check(Math.abs(got - want) < 0.005, `TRIM_${axis} ${got} is the stick times its scale (${want})`);
    }
  } finally {
    await finish(image, gcs, root, beat);
  }
}

main();

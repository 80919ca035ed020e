// Failure injection through a ground-station link: COMMAND_LONG 420 is refused while SYS_FAILURE_EN is 0;
// enabled, a motor-off injection is acknowledged, sets the failure detector's motor stop mask, and once
// armed the allocator stops that motor, whose output falls to its disarmed pulse; instance 0 means every
// motor; an unknown failure type or motor is UNSUPPORTED.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { check, finish, Image, Gcs, sleep, waitFor } = require('./gcs_client');

const ACCEPTED = 0, DENIED = 2, UNSUPPORTED = 3;
const INJECT_FAILURE = 420, UNIT_MOTOR = 101, TYPE_OK = 0, TYPE_OFF = 1, TYPE_GARBAGE = 3;
const AUX1 = 'PE14', AUX2 = 'PE13';

async function answer(gcs, params) {
  await gcs.command(INJECT_FAILURE, params);
  const a = await gcs.ack(INJECT_FAILURE, 10000);   // a sanitizer build on a busy machine answers late
  return a === null ? null : a.data.result;
}

// The motor stop mask of the latest failure_detector_status, read with the listener.
async function stopMask(image) {
  const from = image.out.length;
  image.shell('listener failure_detector_status');
  await waitFor(image, 'motor_stop_mask', 3000, from);
  const m = /motor_stop_mask: (\d+)/.exec(image.out.slice(from));
  return m ? Number(m[1]) : null;
}

// The high time (us) of the pin's last probe line, or null.
function lastPulse(probe, pin) {
  if (!fs.existsSync(probe)) return null;
  const lines = fs.readFileSync(probe, 'utf8').trim().split('\n').map(l => l.split(/\s+/))
    .filter(f => f[1] === pin).sort((a, b) => Number(a[0]) - Number(b[0]));
  return lines.length ? Number(lines[lines.length - 1][3]) : null;
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-inject-'));
  const probe = path.join(root, 'probe.txt');
  const gcs = new Gcs();
  await gcs.bind();
  let image = new Image(root);
  const beat = setInterval(() => gcs.heartbeat(), 1000);

  try {
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'the vehicle sends heartbeats');
    // disabled, the link itself refuses the command; the detector never sees it
    check(await answer(gcs, [UNIT_MOTOR, TYPE_OFF, 2]) === DENIED, 'SYS_FAILURE_EN 0: 420 DENIED');
    check(!image.out.includes('CMD_INJECT_FAILURE'), 'SYS_FAILURE_EN 0: nothing injected');

    // enabled (read at the commander's start), motors on AUX 1-4, a failing motor removed by the allocator;
    // an armed motor's least pulse above the disarmed one, so that a driven motor shows at zero thrust too
    // (landed with the sticks down, manual mode asks for none once the estimator has a vertical velocity)
    image.shell('param set SYS_FAILURE_EN 1');
    image.shell('param set CA_FAILURE_MODE 1');
    for (let n = 1; n <= 4; n++) {
      image.shell(`param set PWM_AUX_FUNC${n} ${100 + n}`);
      image.shell(`param set PWM_AUX_MIN${n} 1100`);
    }
    const saved = image.out.length;
    image.shell('param save');
    image.shell('param show SYS_FAILURE_EN');
    check(await waitFor(image, 'SYS_FAILURE_EN [', 10000, saved), 'the parameters are set before the restart');
    await image.stop();
    const first = image.out;
    image = new Image(root, ['--pin-probe', probe]);
    image.out = first + image.out;
    const booted = image.out.length;
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'the restarted vehicle sends heartbeats');

    check(await answer(gcs, [UNIT_MOTOR, TYPE_OFF, 2]) === ACCEPTED, 'INJECT_FAILURE motor 2 off: ACCEPTED');
    check(await waitFor(image, 'CMD_INJECT_FAILURE, motor 2 off', 2000, booted), 'CMD_INJECT_FAILURE, motor 2 off');
    check(await stopMask(image) === 0x2, 'motor_stop_mask 0x2');

    // manual mode runs without estimates; armed, the allocator stops motor 2
    image.shell('commander mode manual');
    await sleep(300);
    const armed = image.out.length;
    image.shell('commander arm -f');
    check(await waitFor(image, 'Stopping motors (2)', 5000, booted), 'the allocator logs "Stopping motors (2)"');
    // the spun-up motors' pulses reach the probe file (late in a sanitizer build on a busy machine)
    const until = Date.now() + 10000;
    while (!(lastPulse(probe, AUX1) > 1050) && Date.now() < until) await sleep(100);
    await sleep(500);
    const aux1 = lastPulse(probe, AUX1), aux2 = lastPulse(probe, AUX2);
    check(aux2 !== null && Math.abs(aux2 - 1000) <= 2, `AUX2 at its disarmed pulse (${aux2} us)`);
    check(aux1 !== null && aux1 > 1050, `AUX1 still driven (${aux1} us)`);
    check(!image.out.slice(armed).includes('Failsafe activated'), 'no failsafe in manual mode');

    check(await answer(gcs, [UNIT_MOTOR, TYPE_GARBAGE, 2]) === UNSUPPORTED, 'an unknown failure type: UNSUPPORTED');
    check(await answer(gcs, [UNIT_MOTOR, TYPE_OFF, 13]) === UNSUPPORTED, 'motor 13: UNSUPPORTED');
    check(await answer(gcs, [UNIT_MOTOR, TYPE_OK, 2]) === ACCEPTED, 'INJECT_FAILURE motor 2 ok: ACCEPTED');
    check(await stopMask(image) === 0, 'motor_stop_mask cleared');
    check(await answer(gcs, [UNIT_MOTOR, TYPE_OFF, 0]) === ACCEPTED, 'INJECT_FAILURE instance 0 off: ACCEPTED');
    check(await stopMask(image) === 0xfff, 'instance 0 sets the 12 bits');
  } finally {
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

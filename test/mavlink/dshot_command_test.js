// The ESC configuration command through a ground-station link: COMMAND_LONG 311 (spin direction 2 on motor 3)
// to a disarmed quad on DShot reaches that ESC as ten frames of DShot command 8 and ten of 12 (save), acked
// ACCEPTED; armed, it is TEMPORARILY_REJECTED and no ESC receives a command. What the ESCs receive is read
// in the simulated ESCs' command log (--esc-log).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { check, finish, Gcs, sleep, waitFor, setUpWithParams } = require('./gcs_client');

const ACCEPTED = 0, TEMPORARILY_REJECTED = 1;
const CONFIGURE_ACTUATOR = 311;
const SPIN_DIRECTION_2 = 5;

// The command runs the ESCs logged: [output, command, count] in order.
function runs(log) {
  if (!fs.existsSync(log)) return [];
  return fs.readFileSync(log, 'utf8').trim().split('\n').filter(l => l.length > 0)
    .map(l => l.split(/\s+/).slice(1).map(Number));
}

async function configure(gcs, action, motor) {
  const from = gcs.packets.length;
  await gcs.command(CONFIGURE_ACTUATOR, [action, 0, 0, 0, motor]);
  const ack = await gcs.next(p => p.id === 77 && p.data.command === CONFIGURE_ACTUATOR, 3000);
  return { ack, count: () => gcs.packets.slice(from).filter(p => p.id === 77 && p.data.command === CONFIGURE_ACTUATOR).length };
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-dshot-cmd-'));
  const log = path.join(root, 'esc.log');
  const gcs = new Gcs();
  await gcs.bind();
  const beat = setInterval(() => gcs.heartbeat(), 1000);
  let image = null;
  try {
    // DShot600 on the first timer
    let boot;
    ({ image, boot } = await setUpWithParams(gcs, root, [['PWM_AUX_TIM0', -3]], ['--esc-log', log]));
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'the restarted vehicle sends heartbeats');
    image.shell('dshot status');
    check(await waitFor(image, 'Output Mask:        0x0f (4 channels)', 5000, boot), 'dshot drives the four motors');
    await sleep(1000);

    // disarmed: motor 3 (output 3) gets 10 x 8, then 10 x 12; no other ESC gets a command
    const before = runs(log).length;
    const disarmed = await configure(gcs, SPIN_DIRECTION_2, 3);
    check(disarmed.ack !== null && disarmed.ack.data.result === ACCEPTED, 'disarmed: ACCEPTED');
    await sleep(1000);
    const sent = runs(log).slice(before);
    check(JSON.stringify(sent) === JSON.stringify([[2, 8, 10], [2, 12, 10]]),
      `ESC 3 receives 10 x 8 then 10 x 12 (${JSON.stringify(sent)})`);
    check(disarmed.count() === 1, 'one acknowledgement');

    // armed: rejected, nothing sent
    image.shell('commander arm -f');
    check(await waitFor(image, 'Armed by', 5000), 'armed');
    await sleep(500);
    const armedFrom = runs(log).length;
    const armed = await configure(gcs, SPIN_DIRECTION_2, 3);
    check(armed.ack !== null && armed.ack.data.result === TEMPORARILY_REJECTED, 'armed: TEMPORARILY_REJECTED');
    await sleep(1000);
    check(runs(log).length === armedFrom, `armed: no ESC receives a command (${JSON.stringify(runs(log).slice(armedFrom))})`);
    image.shell('commander disarm -f');
  } finally {
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

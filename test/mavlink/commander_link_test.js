// The commander through a ground-station link: arming, mode and home commands with their answers,
// parameter storage on the commander's worker, and the supervision of the ground station's heartbeat.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { check, finish, Image, Gcs, sleep } = require('./gcs_client');

const ACCEPTED = 0, TEMPORARILY_REJECTED = 1, DENIED = 2, UNSUPPORTED = 3;

function statusText(gcs, start, text) {
  return gcs.packets.slice(start).some(p => p.id === 253 && p.data !== null && p.data.text.startsWith(text));
}

async function answer(gcs, command, params) {
  await gcs.command(command, params);
  const a = await gcs.ack(command, 3000);
  return a === null ? null : a.data.result;
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-commander-'));
  const gcs = new Gcs();
  await gcs.bind();
  const image = new Image(root);
  let beating = true;
  const beat = setInterval(() => { if (beating) gcs.heartbeat(); }, 1000);

  try {
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'the vehicle sends heartbeats');
    image.shell('param set COM_DL_LOSS_T 5');
    await sleep(2000);

    check(await answer(gcs, 176, [1, 3, 0]) === ACCEPTED, 'DO_SET_MODE position: ACCEPTED');
    const hb = await gcs.next(p => p.id === 0 && p.data.customMode === (3 << 16), 3000);
    check(hb !== null, 'the heartbeat reports position mode');
    check(await answer(gcs, 176, [1, 4, 7]) === TEMPORARILY_REJECTED, 'DO_SET_MODE with an unknown auto mode: TEMPORARILY_REJECTED');

    // armed without an attitude estimate the failsafe terminates, and termination lasts until a restart
    // a link's arm command always runs the checks, which the bare board's uncalibrated sensors fail
    check(await answer(gcs, 400, [1, 21196]) === TEMPORARILY_REJECTED, 'COMPONENT_ARM_DISARM arm: TEMPORARILY_REJECTED');
    image.shell('commander arm -f');
    await sleep(500);
    check(await answer(gcs, 245, [1]) === TEMPORARILY_REJECTED, 'PREFLIGHT_STORAGE while armed: TEMPORARILY_REJECTED');
    check(await answer(gcs, 400, [0, 21196]) === ACCEPTED, 'COMPONENT_ARM_DISARM forced disarm: ACCEPTED');
    check(await answer(gcs, 400, [2]) === null, 'COMPONENT_ARM_DISARM with an unknown action: no answer');

    check(await answer(gcs, 179, [0, 0, 0, 0, 91, 8, 400]) === DENIED, 'DO_SET_HOME at latitude 91: DENIED');
    check(await answer(gcs, 179, [0, 0, 0, 0, 47, 8, 400]) === TEMPORARILY_REJECTED,
      'DO_SET_HOME without a local frame: TEMPORARILY_REJECTED');
    check(await answer(gcs, 31010, []) === UNSUPPORTED, 'an unknown command: UNSUPPORTED');

    image.shell('param set MC_ROLL_P 6.5');
    await sleep(500);
    check(await answer(gcs, 245, [1]) === ACCEPTED, 'PREFLIGHT_STORAGE save: ACCEPTED');
    await sleep(1000);
    check(await answer(gcs, 245, [1]) === ACCEPTED, 'a second save once the first has finished: ACCEPTED');

    // the ground station stops sending heartbeats (the link itself may not carry the loss text)
    beating = false;
    const lostBy = Date.now() + 12000;

    while (!image.out.includes('Connection to ground station lost') && Date.now() < lostBy) {
      await sleep(200);
    }

    check(image.out.includes('Connection to ground station lost'), 'Connection to ground station lost');
    await sleep(2000);
    check(image.out.split('Connection to ground station lost').length === 2, 'the loss is reported once');
    const before = gcs.packets.length;
    beating = true;
    const regained = await gcs.next(p => p.id === 253 && p.data.text.startsWith('GCS connection regained'), 5000);
    check(regained !== null && statusText(gcs, before, 'GCS connection regained'), 'GCS connection regained');

    await image.stop();
    check(/MC_ROLL_P/.test(image.out) && !/Error saving settings/.test(image.out), 'the save did not fail');
    const check_image = new Image(root);
    check_image.shell('bsondump /fs/mtd_params');
    check_image.shell('listener vehicle_status');
    check_image.proc.stdin.end();
    const t = setTimeout(() => check_image.proc.kill('SIGKILL'), 60000);
    await check_image.exited;
    clearTimeout(t);
    check(/MC_ROLL_P.*6\.5/.test(check_image.out), 'the saved value is in the parameter file after a restart');
    image.out += check_image.out;
  } finally {
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

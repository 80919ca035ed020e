// In-flight roll tuning of the standard plane (airframe 2100) asked for by a ground station (command 212),
// judged on the world's truth. The plane is carried at 100 m and 15 m/s, armed and released in position
// mode with its roll rate P and feed-forward at 0.3 of their defaults; the tuning (FW_AT_AXES 1,
// FW_AT_APPLY 2: applied and tested in the air) reports its texts in order and sets a roll feed-forward
// within 20 % of the world's 1 / 2.2 (the plane rolls at 2.2 rad/s per unit torque at 15 m/s); with the
// tuned gains an acro roll step to 90 % of FW_ACRO_X_MAX rises (10-90 %) within 0.35 s and overshoots by
// at most 15 %; a second 212 tunes again. The sticks are the ground station's (MANUAL_CONTROL,
// COM_RC_IN_MODE 1).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const shared = require('./gcs_client');
const { check, finish, readTruth, sleep, bootMs, startFlight } = shared;

const PACE = 4;
const HEARTBEAT = 0, STATUSTEXT = 253;
const WORLD_ROLL_GAIN = 2.2;     // rad/s per unit roll torque at 15 m/s
const STEP_STICK = 0.9;          // of FW_ACRO_X_MAX (90 deg/s)
const STEP_S = 0.8;
const TEXTS = ['Autotune started', 'Autotune finished successfully', 'Autotune returned to idle'];

const vehicleText = p => p.id === STATUSTEXT && p.header.sysid === 1 && p.data !== null;

const until = shared.vehicleUntil;
const { paramValue: param } = shared;

async function main() {
  const scenario = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kav-fw-autotune-scn-')), 'plane.scn');
  fs.writeFileSync(scenario, 'vehicle plane\nair 100 15\nat 30 release\n');
  const { root, gcs, image, beat } = await startFlight('fw-autotune-flight', PACE, scenario, ['--airframe', '2100']);
  const { sticks, timer: manual } = shared.groundSticks(gcs);

  // the vehicle's texts since packet index from
  const textsSince = from => gcs.packets.slice(from).filter(vehicleText).map(p => p.data.text);

  // one tuning by 212: its texts in order, the kff set; null when it did not finish
  async function tune(label) {
    const from = gcs.packets.length;
    await gcs.command(212, [1, 0]);
    const a = await gcs.ack(212, 3000);
    check(a !== null && (a.data.result === 0 || a.data.result === 5),
      `${label}: 212 accepted (${a === null ? 'no answer' : a.data.result})`);
    const ended = () => textsSince(from).some(t => t.startsWith(TEXTS[2]));
    await until(gcs, 150, ended);
    const texts = textsSince(from).filter(t => t.startsWith('Autotune'));
    check(JSON.stringify(texts.map(t => t.trim())) === JSON.stringify(TEXTS), `${label}: the texts in order: ${JSON.stringify(texts)}`);
    return ended();
  }

  try {
    check(await gcs.next(p => p.id === HEARTBEAT && p.header.sysid === 1, 20000) !== null, 'the vehicle sends heartbeats');
    image.shell('param set COM_RC_IN_MODE 1');
    image.shell('param set FW_GC_EN 0');   // the acro step would lower the gains for seconds
    image.shell('param set FW_AT_AXES 1');
    const p = await param(image, 'FW_RR_P');
    const ff = await param(image, 'FW_RR_FF');
    image.shell(`param set FW_RR_P ${(0.3 * p).toFixed(5)}`);
    image.shell(`param set FW_RR_FF ${(0.3 * ff).toFixed(5)}`);
    await until(gcs, 20, () => bootMs(gcs) > 20000);
    image.shell('commander mode posctl');
    image.shell('commander arm');
    await until(gcs, 30, () => bootMs(gcs) > 40000);

    check(await tune('first tuning'), 'first tuning: returned to idle');
    const kff = await param(image, 'FW_RR_FF');
    check(Math.abs(kff * WORLD_ROLL_GAIN - 1) <= 0.2, `FW_RR_FF ${kff} within 20 % of 1 / ${WORLD_ROLL_GAIN}`);
    const tunedP = await param(image, 'FW_RR_P');
    check(tunedP > 0 && Math.abs(tunedP - 0.3 * p) > 1e-6, `FW_RR_P tuned: ${tunedP}`);

    // an acro roll step with the tuned gains
    const step = await shared.acroRollStep(image, gcs, sticks, STEP_STICK, STEP_S);

    check(await tune('second tuning'), 'second tuning: returned to idle');
    await sleep(2000 / PACE);

    const truth = readTruth(path.join(root, 'flight.truth'));
    const target = STEP_STICK * 90 * Math.PI / 180;
    const { riseS, overshoot, n } = shared.rollStepFigures(truth, step, target);
    check(n > 10 && riseS <= 0.35, `the roll-rate step rises in ${riseS.toFixed(3)} s (at most 0.35 s)`);
    check(overshoot <= 0.15, `overshoot ${(overshoot * 100).toFixed(0)} % (at most 15 %)`);
  } catch (e) {
    check(false, `the client: ${e.stack}`);
  } finally {
    clearInterval(manual);
    if (process.env.AT_LOG) fs.writeFileSync(process.env.AT_LOG, image.out);
    fs.rmSync(path.dirname(scenario), { recursive: true, force: true });
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

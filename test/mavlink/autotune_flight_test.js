// In-flight attitude autotuning asked for by a ground station (command 212, MC_AT_APPLY 1), judged on the
// world's truth: from roll and pitch rate gains detuned by 0.4 and by 2.5 the two tunings, each saved on
// disarming, agree within 30 %; an acro roll-rate step with the tuned gains rises within 2 x MC_AT_RISE_TIME
// and overshoots by at most 25 %, and at least twice as fast as with the gains of 0.4. The sticks are the ground
// station's (MANUAL_CONTROL, COM_RC_IN_MODE 1).
'use strict';
const path = require('path');
const shared = require('./gcs_client');
const { check, finish, readTruth, startFlight } = shared;

const SCENARIO = process.argv[3];
const PACE = 5;
const HEARTBEAT = 0, GLOBAL_POSITION = 33;
const TAKEOFF_M = 10;
// the roll and pitch rate gains are detuned; the yaw rate gain is tripled in both flights: with the default
// yaw gains the excitation turns the world's quad too little for the identifier to settle within the 20 s a
// state may take
const RATE_GAINS = ['MC_ROLLRATE_P', 'MC_ROLLRATE_I', 'MC_ROLLRATE_D', 'MC_PITCHRATE_P', 'MC_PITCHRATE_I',
  'MC_PITCHRATE_D'];
// what a tuning writes and the two tunings must agree on
const TUNED = ['MC_ROLLRATE_P', 'MC_ROLLRATE_I', 'MC_PITCHRATE_P', 'MC_PITCHRATE_I', 'MC_YAWRATE_P', 'MC_ROLL_P',
  'MC_PITCH_P'];
const STEP_STICK = 0.5;           // of MC_ACRO_R_MAX (100 deg/s, no expo): 50 deg/s
const STEP_S = 0.6;
const WAIT_STATE = 16;            // autotune: waiting for the disarm to save

const vehicleBeat = p => p.id === HEARTBEAT && p.header.sysid === 1;
const armed = gcs => {
  const b = gcs.packets.filter(vehicleBeat).pop();
  return b !== undefined && (b.data.baseMode & 128) !== 0;
};

const { vehicleSeconds, vehicleUntil: until } = shared;
const { shellValue, paramValue: param } = shared;

async function autotuneState(image) {
  const s = await shellValue(image, 'listener autotune_attitude_control_status -n 1', /\bstate: (\d+)/);
  return s === null ? -1 : Number(s);
}

async function main() {
  // the tuning is judged on the truth's rate response: sensors without planted errors (with them the
  // x 2.5 detuned take-off does not reach its height in time)
  const { root, gcs, image, beat } = await startFlight('autotune-flight', PACE, SCENARIO, ['--ideal-sensors']);
  const { sticks, timer: manual } = shared.groundSticks(gcs);

  // arms, takes off and holds in position mode: true when flying
  async function takeOff() {
    await shared.armAndTakeOff(gcs);
    const high = () => {
      const g = gcs.packets.filter(p => p.id === GLOBAL_POSITION && p.header.sysid === 1).pop();
      return g !== undefined && g.data.relativeAlt > TAKEOFF_M / 2 * 1000;   // up (home's height drifts by a metre)
    };
    // the answer to the take-off can be late: the height tells
    const flying = await until(gcs, 40, high);
    await vehicleSeconds(gcs, 3);
    image.shell('commander mode posctl');
    await vehicleSeconds(gcs, 4);
    return flying;
  }

  const acroStep = () => shared.acroRollStep(image, gcs, sticks, STEP_STICK, STEP_S);

  // tunes in the hover, lands and disarms: the gains written, or null
  async function tune(label) {
    await gcs.command(212, [1, 0]);
    const a = await gcs.ack(212, 3000);
    check(a !== null && (a.data.result === 0 || a.data.result === 5), `${label}: 212 accepted (${a === null ? 'no answer' : a.data.result})`);
    let state = -1;
    for (let i = 0; i < 120 && state !== WAIT_STATE && state !== 15; i++) {
      state = await autotuneState(image);
      await vehicleSeconds(gcs, 1);
    }
    check(state === WAIT_STATE, `${label}: tuned, waiting for the disarm (state ${state})`);
    await gcs.command(21, []);
    check(await until(gcs, 60, () => !armed(gcs)), `${label}: landed and disarmed`);
    await vehicleSeconds(gcs, 3);
    const gains = {};
    for (const name of TUNED) gains[name] = await param(image, name);
    return state === WAIT_STATE ? gains : null;
  }

  try {
    check(await gcs.next(vehicleBeat, 20000) !== null, 'the vehicle sends heartbeats');
    const nominal = {};
    for (const name of RATE_GAINS) nominal[name] = await param(image, name);
    const rise = await param(image, 'MC_AT_RISE_TIME');
    image.shell(`param set MIS_TAKEOFF_ALT ${TAKEOFF_M}`);
    image.shell('param set COM_RC_IN_MODE 1');
    image.shell('param set MC_AT_APPLY 1');
    const yawP = await param(image, 'MC_YAWRATE_P');
    const detune = scale => {
      RATE_GAINS.forEach(n => image.shell(`param set ${n} ${(nominal[n] * scale).toFixed(5)}`));
      image.shell(`param set MC_YAWRATE_P ${(3 * yawP).toFixed(5)}`);
    };

    detune(0.4);
    check(await takeOff(), 'gains x 0.4: armed and taking off');
    const slowStep = await acroStep();
    const low = await tune('gains x 0.4');

    detune(2.5);
    check(await takeOff(), 'gains x 2.5: armed and taking off');
    const fastStep = await acroStep();
    const high = await tune('gains x 2.5');

    check(await takeOff(), 'tuned gains: armed and taking off');
    const tunedStep = await acroStep();
    await gcs.command(21, []);
    await until(gcs, 60, () => !armed(gcs));

    if (low !== null && high !== null) {
      for (const name of TUNED) {
        const d = Math.abs(low[name] - high[name]) / Math.max(Math.abs(low[name]), Math.abs(high[name]));
        check(low[name] > 0 && d <= 0.3, `${name} agrees within 30 %: ${low[name]} and ${high[name]}`);
      }
    }

    // the step on the truth: 10-90 % rise of the roll rate to the commanded rate, and its overshoot
    const truth = readTruth(path.join(root, 'flight.truth'));
    const target = STEP_STICK * 100 * Math.PI / 180;
    const figures = step => shared.rollStepFigures(truth, step, target);
    const tuned = figures(tunedStep);
    check(tuned.n > 10 && tuned.riseS <= 2 * rise, `tuned: the roll-rate step rises in ${tuned.riseS.toFixed(3)} s (at most ${2 * rise} s)`);
    check(tuned.overshoot <= 0.25, `tuned: overshoot ${(tuned.overshoot * 100).toFixed(0)} % (at most 25 %)`);
    // the world's quad has no delay or noise to punish high gains, and 0.4 of the gains still rise within
    // the limit: the slow gains rise at least twice as slowly as the tuned ones
    const shown = f => `rise ${f.riseS.toFixed(3)} s, overshoot ${(f.overshoot * 100).toFixed(0)} %`;
    const [slow, fast] = [figures(slowStep), figures(fastStep)];
    check(slow.n > 10 && slow.riseS >= 2 * tuned.riseS,
      `the gains of 0.4 rise at least twice as slowly: ${shown(slow)} (x 2.5: ${shown(fast)})`);
  } catch (e) {
    check(false, `the client: ${e.stack}`);
  } finally {
    clearInterval(manual);
    if (process.env.AT_LOG) require('fs').writeFileSync(process.env.AT_LOG, image.out);
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

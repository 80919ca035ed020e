// The actuator group test through a ground-station link: COMMAND_LONG 309 to a landed vehicle overrides one
// control axis for half a second (IN_PROGRESS, then ACCEPTED), which the outputs show on the pin probe; the
// refusals come back as acknowledgements; a mode change or a second test cancels a running one. A standard
// plane, always prearmed, moves its aileron on a roll test without being armed.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { common } = require('node-mavlink');
const { check, finish, Image, Gcs, sleep, waitFor } = require('./gcs_client');

const ACCEPTED = 0, TEMPORARILY_REJECTED = 1, DENIED = 2, UNSUPPORTED = 3, IN_PROGRESS = 5, CANCELLED = 6;
const GROUP_TEST = 309;
const AUX = ['PE14', 'PE13', 'PE11', 'PE9', 'PD13'];   // AUX 1-5

// The high time (us) of each pin's last probe line.
function lastPulses(probe) {
  const last = {};
  if (!fs.existsSync(probe)) return last;
  for (const f of fs.readFileSync(probe, 'utf8').trim().split('\n').map(l => l.split(/\s+/))) {
    if (!(f[1] in last) || Number(f[0]) >= last[f[1]].t) last[f[1]] = { t: Number(f[0]), high: Number(f[3]) };
  }
  return Object.fromEntries(Object.entries(last).map(([pin, v]) => [pin, v.high]));
}

// A 309 with its two parameters as given (NaN included).
function groupTest(gcs, group, input) {
  const c = new common.CommandLong();
  Object.assign(c, { targetSystem: 1, targetComponent: 1, command: GROUP_TEST, confirmation: 0 });
  [c._param1, c._param2, c._param3, c._param4, c._param5, c._param6, c._param7] = [group, input, 0, 0, 0, 0, 0];
  return gcs.send(c);
}

// Sends a test and returns the results of the acknowledgements that arrive within ms, in order.
async function acks(gcs, params, ms) {
  const from = gcs.packets.length;
  await groupTest(gcs, ...params);
  await sleep(ms);
  return gcs.packets.slice(from).filter(p => p.id === 77 && p.data.command === GROUP_TEST).map(p => p.data.result);
}

async function reboot(image, root, args, probe) {
  const saved = image.out.length;
  image.shell('param save');
  image.shell('param show PWM_AUX_MIN1');
  await waitFor(image, 'PWM_AUX_MIN1 [', 10000, saved);
  await image.stop();
  if (fs.existsSync(probe)) fs.rmSync(probe);
  const next = new Image(root, [...args, '--pin-probe', probe]);
  next.out = image.out + next.out;
  return next;
}

async function quad(gcs, root, probe) {
  // uncalibrated: a gyro's bias would turn the idle mix through the rate controller
  let image = new Image(root, ['--ideal-sensors']);
  check(await gcs.next(p => p.id === 0, 20000) !== null, 'the vehicle sends heartbeats');
  for (let n = 1; n <= 4; n++) {
    image.shell(`param set PWM_AUX_FUNC${n} ${100 + n}`);
    image.shell(`param set PWM_AUX_MIN${n} 1100`);
  }
  image.shell('param set MC_AIRMODE 1');   // roll and pitch authority at zero thrust, as on the ground
  image = await reboot(image, root, ['--ideal-sensors'], probe);
  check(await gcs.next(p => p.id === 0, 20000) !== null, 'the restarted vehicle sends heartbeats');
  await sleep(3000);   // the land detector's first verdict

  // refusals while disarmed
  const refusals = [
    [[0, 0.5], TEMPORARILY_REJECTED, 'not (pre)armed'],
    [[7, 0.5], UNSUPPORTED, 'unknown actuator group'],
    [[-1, 0.5], UNSUPPORTED, 'unknown actuator group'],
    [[3, 0.5], UNSUPPORTED, 'not a tiltrotor'],
    [[4, 0.5], TEMPORARILY_REJECTED, 'thrust test requires armed'],
    [[NaN, 0.5], DENIED, 'invalid parameters'],
    [[0, NaN], DENIED, 'invalid parameters'],
  ];
  for (const [params, result, reason] of refusals) {
    const from = image.out.length;
    const got = await acks(gcs, params, 400);
    check(got.length === 1 && got[0] === result, `309 ${params}: result ${result} (got ${got})`);
    check(await waitFor(image, `Actuator group preflight check rejected (${reason})`, 1000, from),
      `309 ${params}: "${reason}"`);
  }

  // armed in manual mode on the ground, sticks down: the motors idle at their least pulse
  image.shell('commander mode manual');
  await sleep(300);
  image.shell('commander arm -f');
  const until = Date.now() + 10000;
  while (!(lastPulses(probe)[AUX[0]] >= 1100) && Date.now() < until) await sleep(100);
  await sleep(1500);   // past the spool-up ramp
  const idle = lastPulses(probe);
  check(AUX.slice(0, 4).every(pin => Math.abs(idle[pin] - idle[AUX[0]]) <= 2), `idle pulses equal (${JSON.stringify(idle)})`);

  // roll 0.5: the left motors (2 rear left, 3 front left) rise above the right ones for 0.5 s
  const from = gcs.packets.length;
  await groupTest(gcs, 0, 0.5);
  const inProgress = await gcs.next(p => p.id === 77 && p.data.command === GROUP_TEST, 2000);
  const started = Date.now();
  check(inProgress !== null && inProgress.data.result === IN_PROGRESS, 'roll 0.5: IN_PROGRESS');
  await sleep(200);
  const mix = lastPulses(probe);
  const left = (mix[AUX[1]] + mix[AUX[2]]) / 2, right = (mix[AUX[0]] + mix[AUX[3]]) / 2;
  check(left > right + 100, `roll test on the probe: left ${left} us, right ${right} us`);
  const done = await gcs.next(p => p.id === 77 && p.data.command === GROUP_TEST && p.data.result !== IN_PROGRESS, 3000);
  const took = Date.now() - started;
  check(done !== null && done.data.result === ACCEPTED, 'roll 0.5: ACCEPTED');
  check(took >= 250 && took <= 1500, `ACCEPTED about 0.5 s after IN_PROGRESS (${took} ms)`);
  check(gcs.packets.slice(from).filter(p => p.id === 77 && p.data.command === GROUP_TEST).length === 2, 'two acks');
  await sleep(300);
  const after = lastPulses(probe);
  check(AUX.slice(0, 4).every(pin => Math.abs(after[pin] - after[AUX[0]]) <= 2), 'the mix is back to idle after the test');

  // a second test cancels the first; a mode change cancels a running one
  const second = await acks(gcs, [1, 0.5], 100).then(async a => a.concat(await acks(gcs, [2, -0.5], 200)));
  check(JSON.stringify(second.slice(0, 3)) === JSON.stringify([IN_PROGRESS, CANCELLED, IN_PROGRESS]),
    `a second test: IN_PROGRESS, CANCELLED, IN_PROGRESS (${second})`);
  await sleep(800);
  const pending = gcs.packets.length;
  await groupTest(gcs, 0, 0.5);
  check((await gcs.next(p => p.id === 77 && p.data.command === GROUP_TEST, 2000))?.data.result === IN_PROGRESS,
    'before the mode change: IN_PROGRESS');
  image.shell('commander mode stabilized');
  await sleep(400);
  const results = gcs.packets.slice(pending).filter(p => p.id === 77 && p.data.command === GROUP_TEST).map(p => p.data.result);
  check(results.includes(CANCELLED) && !results.includes(ACCEPTED), `a mode change cancels (${results})`);
  image.shell('commander disarm -f');
  return image;
}

// The standard plane (a new instance), prearmed while disarmed: its left aileron (servo 1 on AUX 5) moves
// on a roll test.
async function plane(gcs, root, probe) {
  let image = new Image(root, ['--airframe', '2100']);
  check(await gcs.next(p => p.id === 0 && p.header.sysid === 1, 20000) !== null, 'the plane sends heartbeats');
  image.shell('param set COM_PREARM_MODE 2');
  image.shell('param set PWM_AUX_FUNC5 201');
  image = await reboot(image, root, [], probe);
  check(await gcs.next(p => p.id === 0 && p.header.sysid === 1, 20000) !== null, 'the restarted plane sends heartbeats');
  await sleep(3000);
  const before = lastPulses(probe)[AUX[4]];
  await groupTest(gcs, 0, 0.5);
  const a = await gcs.next(p => p.id === 77 && p.data.command === GROUP_TEST, 2000);
  check(a !== null && a.data.result === IN_PROGRESS, 'plane prearmed, roll 0.5: IN_PROGRESS');
  await sleep(200);
  const during = lastPulses(probe)[AUX[4]];
  check(Number.isFinite(before) && Number.isFinite(during) && Math.abs(during - before) >= 100,
    `the aileron pulse moves (${before} -> ${during} us)`);
  return image;
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-group-test-'));
  const probe = path.join(root, 'probe.txt');
  const gcs = new Gcs();
  await gcs.bind();
  const beat = setInterval(() => gcs.heartbeat(), 1000);
  let image = null;
  try {
    image = await quad(gcs, root, probe);
    await image.stop();
    const out = image.out;
    fs.rmSync(root, { recursive: true, force: true });
    fs.mkdirSync(root);
    image = await plane(gcs, root, probe);
    image.out = out + image.out;
  } finally {
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

// Precision landings on the world's infrared beacon, flown by missions of a ground station (a takeoff at
// home and a LAND item there with param2 as its land_precision) and judged on the world's truth. The
// image has an IR-LOCK and a LIDAR-Lite on the external bus (SENS_EN_IRLOCK, SENS_EN_LL40LS 2, range
// aiding) and the landing target estimator started from the shell.
// "beacon" (precland_beacon.scn, the beacon 3 m east of home): a Required landing goes to the beacon and
// lands within 0.5 m of it, LANDING_TARGET's x and y within 0.2 m + 3 % of the height of the truth;
// then the beacon goes dark in a second landing's descent: lost, back to the start, search at
// PLD_SRCH_ALT where it is lit again, and down on it.
// "search" (precland_search.scn, the beacon dark): Opportunistic lands in place at once; Required
// searches at PLD_SRCH_ALT and, with the beacon never shown, times out and lands in place; then the
// beacon is lit after the climb: the search finds it and the landing is on it. Last, FD_EXT_ATS_EN 1 and
// the scenario's 2000 us pulses on AUX 5 (pwm_input): fd_ext in failure_detector_status.
'use strict';
const path = require('path');
const { check, finish, readTruth, sleep, bootMs, startFlight, onCard, truthAt } = require('./gcs_client');
const { missionItem, upload, startMission } = require('./mission_client');

const SCENARIO = process.argv[3];
const VARIANT = process.argv[4];
const PACE = 10;
const BEACON = { north: 0, east: 3 };
const SEARCH_ALT_M = 10;   // PLD_SRCH_ALT
const HEARTBEAT = 0, LANDING_TARGET = 149;
const OPPORTUNISTIC = 1, REQUIRED = 2;
// when (vehicle s) the flights start: the scenario's beacon and PWM events are timed from these
const START_S = { beacon: [45, 130], search: [45, 90, 160] };
const DARK_S = [155, 166];   // precland_beacon.scn: the beacon dark in the second descent
const LIT_S = 178;           // precland_search.scn: the beacon lit in the third flight's search
const PWM_ON_S = 240;        // precland_search.scn: the 2000 us pulses from here on

const SETUP = ['SENS_EN_IRLOCK 1', 'SENS_EN_LL40LS 2', 'FD_EXT_ATS_EN 1']
  .map(p => `param set ${p}\n`).join('');

const vehicleBeat = p => p.id === HEARTBEAT && p.header.sysid === 1;
const armed = p => (p.data.baseMode & 128) !== 0;

// Waits until the vehicle's clock reads s seconds (a loaded host runs below the pace).
async function until(gcs, s) {
  const wallEnd = Date.now() + Math.max(0, s * 1000 - bootMs(gcs)) / PACE * 4 + 10000;
  while (bootMs(gcs) < s * 1000 && Date.now() < wallEnd) await sleep(20);
  return bootMs(gcs) >= s * 1000;
}

// The console's lines, each with the vehicle's time (ms) when the client read it.
function stampLines(image, gcs) {
  const lines = [];
  let partial = '';
  const take = d => {
    const parts = (partial + d).split('\n');
    partial = parts.pop();
    for (const text of parts) lines.push({ text, at: bootMs(gcs) });
  };
  image.proc.stdout.on('data', take);
  image.proc.stderr.on('data', take);
  return lines;
}

const PRECLAND_LINE = /Precland: switching to .*|Climbing to search altitude\.|Search timed out|Lost landing target while landing, state: \d/;

// One mission from home: a takeoff to alt m and a LAND item at home with the land precision, started at
// the vehicle time startS, flown until disarmed. Its time span (µs) and the precision-landing lines
// printed in it, in order.
async function fly(ctx, startS, alt, precision, label) {
  const { gcs, lines } = ctx;
  check(await until(gcs, startS) && bootMs(gcs) < startS * 1000 + 1000, `${label}: the previous flight over by ${startS} s`);
  const ack = await upload(gcs, [missionItem(22, 0, 0, alt), missionItem(21, 0, 0, 0, [0, precision])]);
  const from = lines.length;
  // asked again every vehicle second until taken, so that the scenario's times stay where they belong
  const started = ack !== null && ack.data.type === 0 && await startMission(gcs, 2, ms => sleep(ms / PACE));
  const t0 = bootMs(gcs) * 1000;
  check(started && t0 < startS * 1e6 + 2e6, `${label}: mission uploaded and started at ${t0 / 1e6} s`);
  let wasArmed = false, disarmed = false;
  const wallEnd = Date.now() + 120000;
  while (started && !disarmed && bootMs(gcs) * 1000 - t0 < 100e6 && Date.now() < wallEnd) {
    const hb = await gcs.next(vehicleBeat, 2000);
    if (hb !== null && armed(hb)) wasArmed = true;
    disarmed = wasArmed && hb !== null && !armed(hb);
  }
  check(disarmed, `${label}: landed and disarmed`);
  const said = lines.slice(from).filter(l => PRECLAND_LINE.test(l.text))
    .map(l => ({ text: l.text.match(PRECLAND_LINE)[0], at: l.at }));
  return { from: t0, to: bootMs(gcs) * 1000, said, label };
}

// The lines said, in order, are exactly these. (Their times are when the client read them: on a loaded
// host that can be seconds late, so the times checked are the truth's.)
function saidInOrder(flight, expected) {
  const texts = flight.said.map(l => l.text);
  check(JSON.stringify(texts) === JSON.stringify(expected),
    `${flight.label}: ${flight.said.map(l => `"${l.text}" at ${(l.at / 1000).toFixed(1)} s`).join(', ')}`);
}

const truthIn = (truth, f) => truth.filter(s => s.time_us >= f.from && s.time_us <= f.to);
const height = s => -s.down_m - s.ground_m;

// The first sample of the flight from tUs on (µs) that pred takes; its time in s, or NaN.
function firstFrom(truth, f, tUs, pred) {
  const s = truthIn(truth, f).find(x => x.time_us >= tUs && pred(x));
  return s === undefined ? NaN : s.time_us / 1e6;
}

// When the takeoff's climb to alt m has come to its end (s): the truth's height differs from the
// estimator's by up to half a metre, so the climb rate tells.
const takeoffEnd = (truth, f, alt) => firstFrom(truth, f, f.from, s => height(s) > alt / 2 && s.vd_m_s > -0.15);

// Where the flight ended: within bound m of the point (north, east).
function landedFrom(truth, f, at, what, bound = 0.5) {
  const end = truthIn(truth, f).pop();
  const off = Math.hypot(end.north_m - at.north, end.east_m - at.east);
  check(height(end) < 0.05 && off < bound, `${f.label}: down within ${bound} m of ${what}: ${off.toFixed(2)} m`);
}

// A landing in place: where the fall-back began, and the LAND item; both by the estimator's position,
// which wanders from the truth by up to about half a metre in a minute (a landing on the beacon is
// relative to it and does not).
function landedInPlace(truth, f) {
  const fallback = f.said.find(l => l.text === 'Precland: switching to fallback');
  if (fallback === undefined) return;
  const s = truthAt(truth, fallback.at * 1000);
  landedFrom(truth, f, { north: s.north_m, east: s.east_m }, 'where the fall-back began', 1);
  landedFrom(truth, f, { north: 0, east: 0 }, 'the LAND item', 1);
}

// LANDING_TARGET of the flight against the truth: the beacon's place relative to the vehicle.
function poseAgainstTruth(gcs, truth, f) {
  const poses = gcs.packets.filter(p => p.id === LANDING_TARGET && p.header.sysid === 1
    && Number(p.data.timeUsec) >= f.from && Number(p.data.timeUsec) <= f.to);
  let worst = null;
  for (const p of poses) {
    const s = truthAt(truth, Number(p.data.timeUsec));
    const err = Math.hypot(p.data.x - (BEACON.north - s.north_m), p.data.y - (BEACON.east - s.east_m));
    const excess = err - (0.2 + 0.03 * height(s));
    if (worst === null || excess > worst.excess) worst = { excess, err, h: height(s), t: Number(p.data.timeUsec) / 1e6 };
  }
  check(poses.length > 50 && worst.excess <= 0, `${f.label}: ${poses.length} LANDING_TARGET x, y within 0.2 m + 3 % of ` +
    `the height of the truth: worst ${worst === null ? 'none' : `${worst.err.toFixed(2)} m at ${worst.h.toFixed(1)} m, ${worst.t} s`}`);
}

async function beaconFlights(ctx, truthFile) {
  const [first, second] = START_S.beacon;
  const a = await fly(ctx, first, SEARCH_ALT_M, REQUIRED, 'beacon 3 m off the LAND item');
  const b = await fly(ctx, second, SEARCH_ALT_M, REQUIRED, 'beacon dark in the descent');
  const truth = readTruth(truthFile());
  saidInOrder(a, ['Precland: switching to horizontal approach', 'Precland: switching to descend',
    'Precland: switching to final approach']);
  landedFrom(truth, a, BEACON, 'the beacon');
  poseAgainstTruth(ctx.gcs, truth, a);
  saidInOrder(b, ['Precland: switching to horizontal approach', 'Precland: switching to descend',
    'Lost landing target while landing, state: 2', 'Climbing to search altitude.',
    'Precland: switching to horizontal approach', 'Precland: switching to descend',
    'Precland: switching to final approach']);
  // dark in the descent; it goes on to the last pose for PLD_BTOUT 5 s, the start point holds 2 s, then the
  // search climbs (before the beacon is lit again)
  const dark = truthAt(truth, DARK_S[0] * 1e6);
  check(height(dark) > 2 && height(dark) < SEARCH_ALT_M - 0.3 && dark.vd_m_s > 0.3,
    `${b.label}: dark at ${DARK_S[0]} s in the descent (started at ${b.from / 1e6} s), at ${height(dark).toFixed(1)} m`);
  const after = truthIn(truth, b).filter(s => s.time_us >= DARK_S[0] * 1e6 && s.time_us < DARK_S[1] * 1e6);
  const low = after.reduce((m, s) => (height(s) < height(m) ? s : m), after[0]);
  const rise = firstFrom(truth, b, low.time_us, s => height(s) > height(low) + 0.3) - DARK_S[0];
  check(rise > 6.5 && rise < 9, `${b.label}: the search climbs ${rise.toFixed(1)} s after the beacon went dark ` +
    `(lost after 5 s, 2 s at the start point) from ${height(low).toFixed(2)} m`);
  // the climb to the search altitude ends at 1 m above where the beacon is seen
  const searchTop = Math.max(...truthIn(truth, b).filter(s => s.time_us > low.time_us).map(height));
  const seenAt = height(truthAt(truth, DARK_S[1] * 1e6));
  check(searchTop > height(low) + 1 && searchTop < Math.min(seenAt + 1.5, SEARCH_ALT_M + 0.5),
    `${b.label}: seen at ${seenAt.toFixed(2)} m in the search, climbed no further than ${searchTop.toFixed(2)} m`);
  landedFrom(truth, b, BEACON, 'the beacon');
}

async function searchFlights(ctx, truthFile) {
  const [first, second, third] = START_S.search;
  const alt = 5;   // the beacon 3 m east is out of the IR-LOCK's view from here
  const opp = await fly(ctx, first, alt, OPPORTUNISTIC, 'Opportunistic without a beacon');
  const never = await fly(ctx, second, alt, REQUIRED, 'Required, the beacon never shown');
  ctx.image.shell('param set PLD_SRCH_TOUT 20');   // room for the beacon to be lit in the search
  const after = await fly(ctx, third, alt, REQUIRED, 'Required, the beacon shown after the climb');
  const truth = readTruth(truthFile());

  saidInOrder(opp, ['Precland: switching to fallback']);
  const oppTop = Math.max(...truthIn(truth, opp).map(height));
  // the takeoff's altitude reached, then straight down
  const oppUp = takeoffEnd(truth, opp, alt);
  const oppDown = firstFrom(truth, opp, oppUp * 1e6, s => s.vd_m_s > 0.3) - oppUp;
  check(oppTop < alt + 0.5 && oppDown < 1.5, `${opp.label}: down at once, ${oppDown.toFixed(2)} s after reaching ` +
    `${alt} m, no climb: ${oppTop.toFixed(2)} m`);
  landedInPlace(truth, opp);

  saidInOrder(never, ['Climbing to search altitude.', 'Search timed out', 'Precland: switching to fallback']);
  // 2 s at the start point (from the takeoff's end, which comes some 0.5 s after the takeoff item is
  // reached), the climb, PLD_SRCH_TOUT 10 s from the climb's start to the fall-back's descent
  const up = takeoffEnd(truth, never, alt);
  const climbs = firstFrom(truth, never, up * 1e6, s => s.vd_m_s < -0.3);
  const top = firstFrom(truth, never, climbs * 1e6, s => height(s) > SEARCH_ALT_M - 0.3);
  const down = firstFrom(truth, never, top * 1e6, s => s.vd_m_s > 0.3);
  check(climbs - up > 1.2 && climbs - up < 3 && Math.abs(down - climbs - 10) < 1,
    `${never.label}: ${(climbs - up).toFixed(2)} s at the start point, then ${(down - climbs).toFixed(2)} s of search`);
  const neverTop = Math.max(...truthIn(truth, never).map(height));
  check(Math.abs(neverTop - SEARCH_ALT_M) < 1, `${never.label}: searched at ${SEARCH_ALT_M} m: ${neverTop.toFixed(2)} m`);
  landedInPlace(truth, never);

  saidInOrder(after, ['Climbing to search altitude.', 'Precland: switching to horizontal approach',
    'Precland: switching to descend', 'Precland: switching to final approach']);
  const lit = truthAt(truth, LIT_S * 1e6);
  check(Math.abs(height(lit) - SEARCH_ALT_M) < 1, `${after.label}: lit at ${LIT_S} s at ${height(lit).toFixed(2)} m, then on it`);
  landedFrom(truth, after, BEACON, 'the beacon');
  poseAgainstTruth(ctx.gcs, truth, after);

  // the external trigger system: nothing before its pulses, fd_ext with them
  const listen = async () => {
    const mark = ctx.image.out.length;
    ctx.image.shell('listener failure_detector_status -n 1');
    for (let i = 0; i < 100 && !/fd_ext: \S+/.test(ctx.image.out.slice(mark)); i++) await sleep(20);
    return (ctx.image.out.slice(mark).match(/fd_ext: (\S+)/) || [])[1];
  };
  await until(ctx.gcs, PWM_ON_S - 2);
  const before = await listen();
  await until(ctx.gcs, PWM_ON_S + 1);
  const during = await listen();
  check(before === 'False' && during === 'True', `FD_EXT_ATS_EN 1, 2000 us on AUX 5: fd_ext ${before} before, ${during} with it`);
}

async function main() {
  const { root, gcs, image, beat } = await startFlight(`precland-${VARIANT}`, PACE, SCENARIO,
    ['--external', 'irlock', '--external', 'll40ls'], onCard({ 'etc/config.txt': SETUP }));
  const ctx = { gcs, image, lines: stampLines(image, gcs) };
  const truthFile = () => path.join(root, 'flight.truth');

  try {
    check(await gcs.next(vehicleBeat, 20000) !== null, 'the vehicle sends heartbeats');
    image.shell('landing_target_estimator start');
    image.shell('mavlink stream -d /dev/ttyACM0 -s LANDING_TARGET -r 20');
    await (VARIANT === 'beacon' ? beaconFlights : searchFlights)(ctx, truthFile);
  } catch (e) {
    check(false, `the client: ${e.stack}`);
  } finally {
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

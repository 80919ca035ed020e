// A mission flown by the image in the simulated world (the scenario of the command line): takeoff, four waypoints 25 m apart and a
// landing at home uploaded over the mission protocol, started with MAV_CMD_MISSION_START, judged on
// the world's truth (each waypoint passed within NAV_ACC_RAD, landed within 1 m of home, disarmed).
// Variants (the argument after the scenario): "rtl" ends the mission with a return item instead of the
// landing (the return climbs to RTL_RETURN_ALT and lands at home); "reboot" reboots the image between
// the upload and the start (the mission flown is the one the store kept); "hl2" flies it with TELEM 1 as a
// high-latency link (mode 6, 0.1 Hz) and the ground station gone quiet once it started: its
// HIGH_LATENCY2 judged against the truth (high_latency_check.js).
'use strict';
const path = require('path');
const { check, finish, readTruth, sleep, bootMs, startFlight } = require('./gcs_client');
const { missionItem: item, upload: uploadItems, startMission } = require('./mission_client');
const { highLatencySetup, highLatencyClient, judgeHighLatency } = require('./high_latency_check');

const SCENARIO = process.argv[3];
const VARIANT = process.argv[4] || 'land';
// the image runs this many virtual seconds per wall second; the client's heartbeat keeps pace
const PACE = 8;
const ACC_RAD_M = 2;
const ALT_M = 10;
// north, east (m) of the four waypoints from home; the return starts 25 m out (beyond RTL_MIN_DIST)
const WAYPOINTS = VARIANT === 'rtl' ? [[25, 0], [25, 25], [0, 25]] : [[25, 0], [25, 25], [0, 25], [0, 5]];
const RTL_ALT_M = 15;
// custom mode of the return in the heartbeat (main mode AUTO, sub mode RTL)
const CUSTOM_MODE_RTL = (4 << 16) | (5 << 24);
const HEARTBEAT = 0, ITEM_REACHED = 46, MISSION_CURRENT = 42;

const MISSION = [
  item(22, 0, 0, ALT_M),
  ...WAYPOINTS.map(([n, e]) => item(16, n, e, ALT_M)),
  VARIANT === 'rtl' ? item(20, 0, 0, 0, [], 2) : item(21, 0, 0, 0),
];

const upload = gcs => uploadItems(gcs, MISSION);

const armed = hb => hb !== null && (hb.data.baseMode & 128) !== 0;

async function main() {
  const hl2 = VARIANT === 'hl2';
  const { root, gcs, image, beat } = await startFlight('mission-flight', PACE, SCENARIO,
    hl2 ? highLatencySetup.args : [], hl2 ? highLatencySetup.prepare : null);
  const hl = hl2 ? await highLatencyClient() : null;
  let quietMs = 0;

  try {
    check(await gcs.next(p => p.id === HEARTBEAT, 20000) !== null, 'the vehicle sends heartbeats');
    image.shell(`param set NAV_ACC_RAD ${ACC_RAD_M}`);
    if (VARIANT === 'rtl') image.shell(`param set RTL_RETURN_ALT ${RTL_ALT_M}`);
    const ack = await upload(gcs);
    check(ack !== null && ack.data.type === 0, 'mission uploaded');

    if (VARIANT === 'reboot') {
      // the image starts again in the same process and reads the mission from its store
      const uploaded = await gcs.next(p => p.id === MISSION_CURRENT && p.header.sysid === 1
        && p.data.total === MISSION.length, 5000);
      const boots = () => image.out.split('HW arch').length - 1;
      const before = boots();
      image.shell('reboot');
      for (let i = 0; i < 600 && boots() === before; i++) await sleep(100);
      check(boots() > before, 'the image starts again');
      const current = await gcs.next(p => p.id === MISSION_CURRENT && p.header.sysid === 1 && boots() > before
        && p.data.total === MISSION.length, 30000 + 20000 / PACE);
      check(current !== null && uploaded !== null && uploaded.data.missionId !== undefined
        && current.data.missionId === uploaded.data.missionId,
        `the mission of ${MISSION.length} items is back after the reboot, with its id`);
      image.shell(`param set NAV_ACC_RAD ${ACC_RAD_M}`);
    }

    const started = await startMission(gcs, MISSION.length, sleep);
    check(started, 'MAV_CMD_MISSION_START accepted (armed, mission mode)');
    if (hl2) {
      clearInterval(beat);   // the station goes quiet: after COM_DL_LOSS_T the high-latency link takes over
      quietMs = bootMs(gcs);
    }

    // flies until the land detector disarms it, within 150 s of the vehicle's time (a loaded host runs
    // the image below the pace: the wall clock only bounds a vehicle that stopped talking)
    let disarmed = false;
    if (started) {
      const start = bootMs(gcs);
      const wallEnd = Date.now() + 150000;
      while (bootMs(gcs) - start < 150000 && Date.now() < wallEnd && !disarmed) {
        const hb = await gcs.next(p => p.id === HEARTBEAT && p.header.sysid === 1, 2000);
        disarmed = hb !== null && !armed(hb);
      }
    }
    check(disarmed, 'disarmed after the landing');
    await sleep(2000 / PACE);

    const reached = gcs.packets.filter(p => p.id === ITEM_REACHED && p.header.sysid === 1).map(p => p.data.seq);
    // every waypoint, also the last one before a return item (the mission mode ends right after it)
    const seqs = WAYPOINTS.map((_, i) => i + 1);
    const first = seqs.map(seq => reached.indexOf(seq));
    check(first.every((at, i) => at >= 0 && (i === 0 || at > first[i - 1])),
      `MISSION_ITEM_REACHED for ${seqs} in order: ${reached}`);

    // each waypoint passed within the radius at the mission's altitude, in the mission's order
    const truth = readTruth(path.join(root, 'flight.truth'));
    let after = 0;
    WAYPOINTS.forEach(([n, e], i) => {
      let best = null;
      for (const s of truth.filter(s => s.time_us >= after)) {
        const d = Math.hypot(s.north_m - n, s.east_m - e);
        if (best === null || d < best.d) best = { d, s };
      }
      // the height where the vehicle came within the radius (a return climbs right after the last one)
      const arrival = truth.find(s => s.time_us >= after && Math.hypot(s.north_m - n, s.east_m - e) <= ACC_RAD_M);
      check(best !== null && best.d <= ACC_RAD_M && arrival !== undefined && Math.abs(-arrival.down_m - ALT_M) < 1,
        `waypoint ${i + 1} (${n} N, ${e} E) passed within ${ACC_RAD_M} m at ${ALT_M} m: ` +
        (arrival === undefined ? 'never' : `${best.d.toFixed(2)} m, reached at ${(-arrival.down_m).toFixed(2)} m`));
      if (best !== null) after = best.s.time_us;
    });
    if (VARIANT === 'rtl') {
      const returning = gcs.packets.some(p => p.id === HEARTBEAT && p.header.sysid === 1
        && p.data.customMode === CUSTOM_MODE_RTL);
      check(returning, 'the return item switched the vehicle to return mode');
      // from the last waypoint the return climbs to its altitude, then comes home
      const back = truth.filter(s => s.time_us >= after);
      const top = Math.max(...back.map(s => -s.down_m));
      check(top > RTL_ALT_M - 1 && top < RTL_ALT_M + 1.5, `returned at RTL_RETURN_ALT ${RTL_ALT_M} m: ${top.toFixed(2)} m`);
    } else {
      const top = Math.max(...truth.map(s => -s.down_m));
      check(top > ALT_M - 1 && top < ALT_M + 2, `climbed to the mission's ${ALT_M} m: ${top.toFixed(2)} m`);
    }
    const last = truth[truth.length - 1];
    const off = Math.hypot(last.north_m, last.east_m);
    check(-last.down_m < 0.05 && off <= 1.0, `landed within 1 m of home: ${off.toFixed(2)} m, height ${(-last.down_m).toFixed(2)} m`);
    if (hl2) {
      const landed = truth.filter(s => -s.down_m > 0.3).pop();
      judgeHighLatency(hl, gcs, truth, quietMs, 10, landed ? landed.time_us / 1000 : 0);
    }
  } finally {
    if (hl) hl.close();
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

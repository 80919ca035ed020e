// A ground station's link lost in the hover of the first flight (first_flight_calm.scn: armed and
// flown by the scenario's sticks in position mode): the station's heartbeats stop, and after
// COM_DL_LOSS_T the data-link-loss action NAV_DLL_ACT 3 (Land) lands the vehicle where it was, long
// before the sticks' own descent at 56 s; judged on the world's truth and on the vehicle's heartbeat.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { check, finish, Image, Gcs, readTruth } = require('./gcs_client');

const SCENARIO = process.argv[3];
// virtual seconds per wall second; the station beats every 20 ms of wall time, so a client that a busy
// host leaves without the processor for up to a second (COM_DL_LOSS_T / PACE) still keeps the link
const PACE = 4;
const HEARTBEAT = 0, GLOBAL_POSITION_INT = 33;
const CUSTOM_MODE_POSCTL = 3 << 16;
const CUSTOM_MODE_LAND = (4 << 16) | (6 << 24);
const STICK_DESCENT_S = 56;

const armed = p => (p.data.baseMode & 128) !== 0;
const vehicleBeat = p => p.id === HEARTBEAT && p.header.sysid === 1;

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-link-loss-'));
  const gcs = new Gcs();
  await gcs.bind();
  const image = new Image(root, ['--pace', String(PACE), '--vehicle-setup', '--scenario', SCENARIO,
    '--truth', 'flight.truth']);
  let beating = true;
  const beat = setInterval(() => { if (beating) gcs.heartbeat(); }, 20);

  try {
    check(await gcs.next(vehicleBeat, 20000) !== null, 'the vehicle sends heartbeats');
    image.shell('param set NAV_DLL_ACT 3');
    image.shell('param set COM_DL_LOSS_T 5');
    image.shell('param set COM_FAIL_ACT_T 0');

    // the scenario's sticks arm at about 20 s and climb to about 5 m by 30 s (the waits are in wall time
    // for an image that may run slower than its pace on a busy host)
    const armedBeat = await gcs.next(p => vehicleBeat(p) && armed(p), 60000);
    check(armedBeat !== null, 'armed by the stick gesture');
    const climbed = await gcs.next(p => p.id === GLOBAL_POSITION_INT && p.header.sysid === 1
      && p.data.relativeAlt > 4500, 60000);
    check(climbed !== null, 'climbed above 4.5 m');
    const flying = gcs.packets.filter(vehicleBeat).slice(-1)[0];
    check(flying !== undefined && flying.data.customMode === CUSTOM_MODE_POSCTL && armed(flying),
      'in position mode before the loss');
    beating = false;
    const lostAt = gcs.packets.length;

    // landed and disarmed by the land detector
    let disarmed = false;
    const end = Date.now() + 60000;
    while (Date.now() < end && !disarmed) {
      const hb = await gcs.next(vehicleBeat, 2000);
      disarmed = hb !== null && !armed(hb);
    }
    check(disarmed, 'disarmed after the landing');
    const after = gcs.packets.slice(lostAt).filter(vehicleBeat);
    check(after.some(p => p.data.customMode === CUSTOM_MODE_LAND), 'the vehicle switched to land mode after the loss');
    check(!gcs.packets.slice(0, lostAt).some(p => vehicleBeat(p) && p.data.customMode === CUSTOM_MODE_LAND),
      'and not before it');
    check(image.out.includes('Connection to ground station lost'), 'the commander reports the loss');
    check(image.out.includes('Disarmed by landing'), 'disarmed by the landing');

    const truth = readTruth(path.join(root, 'flight.truth'));
    const top = truth.reduce((a, s) => (-s.down_m > -a.down_m ? s : a), truth[0]);
    check(-top.down_m > 3, `climbed before the loss: ${(-top.down_m).toFixed(2)} m`);
    const down = truth.find(s => s.time_us > top.time_us && s.down_m === 0);
    check(down !== undefined && down.time_us < STICK_DESCENT_S * 1e6,
      `landed by the failsafe before the sticks' descent at ${STICK_DESCENT_S} s: ` +
      (down === undefined ? 'never' : `${(down.time_us * 1e-6).toFixed(1)} s`));
    const off = down === undefined ? Infinity : Math.hypot(down.north_m - top.north_m, down.east_m - top.east_m);
    check(off < 1, `landed where it hovered: ${off.toFixed(2)} m`);
  } finally {
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

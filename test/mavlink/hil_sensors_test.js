// Hardware in the loop: with SYS_HITL 1 the image starts no board sensors; a simulator on the USB port sends
// HIL_SENSOR with every field (0x1FFF) at 250 Hz and HIL_GPS at 10 Hz of a vehicle at rest at a place other
// than the world's field. The IMU is the simulated one (device id 1310988), the barometer and magnetometer
// are HIL's too, and the estimator's position comes within 1 m of the sent place.
'use strict';
const { common } = require('node-mavlink');
const shared = require('./gcs_client');
const { check, finish, shellValue, startFlight, onCard, vehicleUntil } = shared;

const SCENARIO = process.argv[3];
const PACE = 2;
const GLOBAL_POSITION = 33;
const LAT = 47.3990, LON = 8.5470, ALT_M = 500;    // some 140 m N and 100 m E of the world's field, 12 m higher
const G = 9.80665;
// the Earth's field there (gauss, NED): about 48 uT at 63.7 deg inclination and 3.5 deg declination
const F_G = 0.483, INC = 63.7 * Math.PI / 180, DEC = 3.5 * Math.PI / 180;
const MAG = [F_G * Math.cos(INC) * Math.cos(DEC), F_G * Math.cos(INC) * Math.sin(DEC), F_G * Math.sin(INC)];
const PRESSURE_HPA = 1013.25 * Math.pow(1 - 2.25577e-5 * ALT_M, 5.25588);
const HIL_IMU = 1310988, HIL_MAG = 197388, HIL_BARO = 6620172;


function sensor(n) {
  const m = new common.HilSensor();
  Object.assign(m, { timeUsec: 0n, xacc: n(0.05), yacc: n(0.05), zacc: -G + n(0.05),
    xgyro: n(0.002), ygyro: n(0.002), zgyro: n(0.002),
    xmag: MAG[0] + n(0.002), ymag: MAG[1] + n(0.002), zmag: MAG[2] + n(0.002),
    absPressure: PRESSURE_HPA + n(0.01), diffPressure: 0, pressureAlt: ALT_M, temperature: 15,
    fieldsUpdated: 0x1FFF, id: 0 });
  return m;
}

function gps() {
  const m = new common.HilGps();
  Object.assign(m, { timeUsec: BigInt(Date.now()) * 1000n, lat: Math.round(LAT * 1e7), lon: Math.round(LON * 1e7),
    alt: ALT_M * 1000, eph: 80, epv: 120, vel: 0, vn: 0, ve: 0, vd: 0, cog: 65535, fixType: 3,
    satellitesVisible: 12, id: 0, yaw: 0 });
  return m;
}

// the device ids in a listener's printout of a topic's instances
async function deviceIds(image, topic) {
  const mark = image.out.length;
  image.shell(`listener ${topic}`);
  await shared.sleep(1500);
  return [...image.out.slice(mark).matchAll(/\bdevice_id: (\d+)/g)].map(m => Number(m[1]));
}

async function main() {
  const { root, gcs, image, beat } = await startFlight('hil-sensors', PACE, SCENARIO, [],
    onCard({ 'etc/config.txt': 'param set SYS_HITL 1\n' }));
  const noise = shared.gaussian(113);
  const imu = setInterval(() => gcs.send(sensor(noise)), 4 / PACE);
  const fix = setInterval(() => gcs.send(gps()), 100 / PACE);

  try {
    check(await gcs.next(p => p.id === 0 && p.header.sysid === 1, 20000) !== null, 'the vehicle sends heartbeats');
    const near = () => {
      const g = gcs.packets.filter(p => p.id === GLOBAL_POSITION && p.header.sysid === 1).pop();
      return g !== undefined && g.data.lat !== 0 && distance(g.data) <= 1;
    };
    const distance = d => {
      const north = (d.lat * 1e-7 - LAT) * Math.PI / 180 * 6371000;
      const east = (d.lon * 1e-7 - LON) * Math.PI / 180 * 6371000 * Math.cos(LAT * Math.PI / 180);
      return Math.hypot(north, east, d.alt / 1000 - ALT_M);
    };
    const placed = await vehicleUntil(gcs, 60, near);
    const g = gcs.packets.filter(p => p.id === GLOBAL_POSITION && p.header.sysid === 1).pop();
    check(placed, `the estimate within 1 m of the sent place: ${g === undefined ? 'none' : distance(g.data).toFixed(2)} m`);

    const accel = await deviceIds(image, 'sensor_accel');
    check(accel.length > 0 && accel.every(id => id === HIL_IMU), `sensor_accel from the simulated IMU: ${accel}`);
    const gyro = await deviceIds(image, 'sensor_gyro');
    check(gyro.length > 0 && gyro.every(id => id === HIL_IMU), `sensor_gyro from the simulated IMU: ${gyro}`);
    const mag = await deviceIds(image, 'sensor_mag');
    check(mag.length > 0 && mag.every(id => id === HIL_MAG), `sensor_mag from HIL: ${mag}`);
    const baro = await deviceIds(image, 'sensor_baro');
    check(baro.length > 0 && baro.every(id => id === HIL_BARO), `sensor_baro from HIL: ${baro}`);
    const cells = await shellValue(image, 'listener battery_status -n 1', /\bcell_count: (\d+)/);
    check(cells !== null, `a HIL battery (${cells} cells)`);
  } finally {
    clearInterval(imu);
    clearInterval(fix);
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

// Remote identification, the transponder streams and traffic avoidance in a flight: the vehicle flies a
// mission to 100 m north of home and hovers there. A ground station on the USB port and a transponder
// client on TELEM 1 (--serial-udp /dev/ttyS0) watch. Judged on the world's truth: OPEN_DRONE_ID_LOCATION
// (position by GeographicLib within eph, direction, speeds, heights, status), BASIC_ID on request,
// SYSTEM at home, UAVIONIX_ADSB_OUT_CFG of ADSB_* and _DYNAMIC's state disarmed and armed. Then traffic
// sent as ADSB_VEHICLE on the USB link: with NAV_TRAFF_AVOID 1 an aircraft 2 km out heading at the
// vehicle at 50 m/s gives the navigator_traffic event only, one that has passed gives nothing, wild
// fields give nothing, the eleventh conflicting aircraft gives buffer_full, reports flying away resolve
// them; with NAV_TRAFF_AVOID 2 a new one gives navigator_traffic_rtl and the return climbs to
// RTL_RETURN_ALT. Each report is relayed on TELEM 1, never echoed on the USB link. Last, the station's
// link lost while armed: LOCATION says EMERGENCY.
'use strict';
const path = require('path');
const { Geodesic } = require('geographiclib-geodesic');
const { common } = require('node-mavlink');
const { PORT, check, finish, Gcs, readTruth, sleep, bootMs, eventId, startFlight, requestMissingEvents } =
  require('./gcs_client');
const { HOME, missionItem, upload, startMission } = require('./mission_client');

const SCENARIO = process.argv[3];
const PACE = 8;
const SERIAL_PORT = PORT + 3;   // TELEM 1: the image sends here and receives on SERIAL_PORT + 6
const HOME_ALT_M = 488;
const ALT_M = 10;
const HOVER_N = 100;
const RTL_ALT_M = 20;
const ACC_RAD_M = 2;
const HEARTBEAT = 0, HOME_POSITION = 242, GLOBAL_POSITION_INT = 33, GPS_RAW_INT = 24, ITEM_REACHED = 46, ADSB_VEHICLE = 246;
const EVENT = 410, BASIC_ID = 12900, LOCATION = 12901, SYSTEM = 12904, CFG = 10001, DYNAMIC = 10002;
const CUSTOM_MODE_RTL = (4 << 16) | (5 << 24);
const GROUND = 1, AIRBORNE = 2, EMERGENCY = 3;
const WGS84 = Geodesic.WGS84;

// ADSB_* of the transponder configuration
const CALLSIGN = 'KAV123  ';
const word = t => ((t.charCodeAt(0) << 24) | (t.charCodeAt(1) << 16) | (t.charCodeAt(2) << 8) | t.charCodeAt(3)) | 0;
const ADSB = { ADSB_ICAO_ID: 0xabcdef, ADSB_EMIT_TYPE: 7, ADSB_LEN_WIDTH: 3, ADSB_GPS_OFF_LAT: 2, ADSB_GPS_OFF_LON: 1,
  ADSB_CALLSIGN_1: word(CALLSIGN.slice(0, 4)), ADSB_CALLSIGN_2: word(CALLSIGN.slice(4)) };

// A payload with the zeros MAVLink 2 trims from its end.
const full = (raw, len) => Buffer.concat([raw, Buffer.alloc(Math.max(0, len - raw.length))]);
const eventOf = p => ({ id: full(p.raw, 53).readUInt32LE(0), icao: full(p.raw, 53).readUInt32LE(13) });

const fromVehicle = id => p => p.id === id && p.header.sysid === 1;
// The first packet since index from that pred takes, received already or within ms.
function seen(client, from, pred, ms) {
  const had = client.packets.slice(from).find(pred);
  return had !== undefined ? Promise.resolve(had) : client.next(pred, ms);
}
const armed = p => (p.data.baseMode & 128) !== 0;

// The truth sample nearest to the vehicle's time t_ms.
function truthAt(truth, tMs) {
  let lo = 0, hi = truth.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (truth[mid].time_us < tMs * 1000) lo = mid + 1; else hi = mid;
  }
  return truth[lo];
}

// North and east (m) of home of a position, by the geodesic between them.
function fromHome(latDeg, lonDeg) {
  const g = WGS84.Inverse(HOME.lat, HOME.lon, latDeg, lonDeg);
  const a = g.azi1 * Math.PI / 180;
  return { north: g.s12 * Math.cos(a), east: g.s12 * Math.sin(a) };
}

let nextIcao = 0x100000;
// ADSB_VEHICLE of an aircraft dist m from the vehicle's position pos (GLOBAL_POSITION_INT) along
// bearing (deg), at the vehicle's altitude, flying heading (deg) at speed m/s; fields overrides any.
function aircraft(pos, bearing, dist, heading, speed, fields = {}) {
  const at = WGS84.Direct(pos.lat * 1e-7, pos.lon * 1e-7, bearing, dist);
  const m = new common.AdsbVehicle();
  Object.assign(m, { ICAOAddress: ++nextIcao, lat: Math.round(at.lat2 * 1e7), lon: Math.round(at.lon2 * 1e7),
    altitude: pos.alt, heading: Math.round(((heading % 360) + 360) % 360 * 100), horVelocity: speed * 100,
    verVelocity: 0, flags: 0x1f, squawk: 1200, altitudeType: 0, callsign: 'TRAF' + String(nextIcao % 1000),
    emitterType: 1, tslc: 1 }, fields);
  return m;
}
const headingAt = bearing => bearing + 180;   // from the aircraft's place back to the vehicle

async function main() {
  const tel = new Gcs(SERIAL_PORT);
  await tel.bind();
  const { root, gcs, image, beat } = await startFlight('traffic-flight', PACE, SCENARIO,
    ['--serial-udp', `/dev/ttyS0=${SERIAL_PORT}`]);
  // s seconds of the vehicle's time (a loaded host runs the image below its pace)
  const vehicleS = async s => {
    const end = bootMs(gcs) + s * 1000;
    const wallEnd = Date.now() + s * 1000 / PACE + 20000;
    while (bootMs(gcs) < end && Date.now() < wallEnd) await sleep(10);
  };
  // what cond gives once it gives something, within ms of wall time (else its last answer)
  // asks again for the events a busy link dropped while it waits
  const waitFor = async (cond, ms = 10000) => {
    const end = Date.now() + ms;
    let v = cond();
    while (!v && Date.now() < end) { requestMissingEvents(gcs); await sleep(10); v = cond(); }
    return v;
  };
  // each event once (by its sequence), resent ones too
  const eventsAfter = (at, name) => {
    const seqs = new Set();
    return gcs.packets.slice(at).filter(fromVehicle(EVENT))
      .filter(p => !seqs.has(full(p.raw, 53).readUInt16LE(8)) && seqs.add(full(p.raw, 53).readUInt16LE(8)))
      .map(eventOf).filter(e => e.id === eventId(name));
  };

  try {
    check(await gcs.next(fromVehicle(HEARTBEAT), 20000) !== null, 'the vehicle sends heartbeats on the USB link');
    check(await tel.next(fromVehicle(HEARTBEAT), 20000) !== null, 'and on TELEM 1, bound to UDP by --serial-udp');
    for (const [name, value] of Object.entries(ADSB)) image.shell(`param set ${name} ${value}`);
    for (const [name, value] of [['NAV_ACC_RAD', ACC_RAD_M], ['RTL_RETURN_ALT', RTL_ALT_M], ['NAV_TRAFF_AVOID', 1],
      ['COM_DL_LOSS_T', 5], ['NAV_DLL_ACT', 3], ['COM_FAIL_ACT_T', 0]]) image.shell(`param set ${name} ${value}`);
    // the transponder's streams on TELEM 1, created now: they read ADSB_* as set
    image.shell('mavlink stream -d /dev/ttyS0 -s UAVIONIX_ADSB_OUT_CFG -r 1');
    image.shell('mavlink stream -d /dev/ttyS0 -s UAVIONIX_ADSB_OUT_DYNAMIC -r 2');
    const guidMark = image.out.length;
    image.shell('ver kavguid');

    const cfg = await tel.next(fromVehicle(CFG), 10000);
    check(cfg !== null && cfg.data.ICAO === ADSB.ADSB_ICAO_ID && cfg.data.emitterType === 7 && cfg.data.aircraftSize === 3
      && cfg.data.gpsOffsetLat === 2 && cfg.data.gpsOffsetLon === 1 && cfg.data.rfSelect === 2
      && full(cfg.raw, 20).subarray(6, 15).toString('latin1') === CALLSIGN + '\0',
      `UAVIONIX_ADSB_OUT_CFG of ADSB_*: ${cfg === null ? 'none' : JSON.stringify(cfg.data)}`);
    const grounded = await tel.next(fromVehicle(DYNAMIC), 5000);
    check(grounded !== null && grounded.data.state === 8, `UAVIONIX_ADSB_OUT_DYNAMIC state 8 disarmed: ${grounded && grounded.data.state}`);

    // the basic id on request: the UA type of the quad and the board's serial number (as much of its
    // end as the field holds)
    let basic = null;
    for (let i = 0; i < 3 && basic === null; i++) {
      const from = gcs.packets.length;
      await gcs.command(512, [BASIC_ID]);
      basic = await seen(gcs, from, fromVehicle(BASIC_ID), 3000);
    }
    const guid = (image.out.slice(guidMark).match(/KAVGUID: (\S+)/) || [])[1] || '';
    const uasId = basic === null ? '' : full(basic.raw, 44).subarray(24, 44).toString('latin1');
    check(basic !== null && full(basic.raw, 44)[23] === 2 && full(basic.raw, 44)[22] === 1 && guid.length >= 20
      && uasId === guid.slice(-20), `OPEN_DRONE_ID_BASIC_ID: ua_type 2, serial number ${uasId}: the end of ${guid}`);

    // the mission: take off at home, fly 100 m north; the vehicle hovers there when it ends
    const items = [missionItem(22, 0, 0, ALT_M), missionItem(16, HOVER_N, 0, ALT_M)];
    const ack = await upload(gcs, items);
    check(ack !== null && ack.data.type === 0, 'mission uploaded');
    const homePos = await seen(gcs, 0, fromVehicle(HOME_POSITION), 30000);
    const system = await seen(gcs, gcs.packets.indexOf(homePos) + 1, fromVehicle(SYSTEM), 10000);
    const fix = gcs.packets.filter(fromVehicle(GPS_RAW_INT)).slice(-1)[0];
    // the operator's altitude over the ellipsoid: home's over the geoid and the receiver's geoid height
    const geoid = fix === undefined ? NaN : (fix.data.altEllipsoid - fix.data.alt) / 1000;
    check(system !== null && homePos !== undefined && Math.abs(system.data.operatorLatitude - homePos.data.latitude) <= 1
      && Math.abs(system.data.operatorLongitude - homePos.data.longitude) <= 1 && system.data.areaCount === 1
      && Math.abs(system.data.operatorAltitudeGeo - (homePos.data.altitude / 1000 + geoid)) < 0.05,
      `OPEN_DRONE_ID_SYSTEM: the operator at home ${system && [system.data.operatorLatitude, system.data.operatorLongitude,
        system.data.operatorAltitudeGeo]}, HOME_POSITION ${homePos && [homePos.data.latitude, homePos.data.longitude,
        homePos.data.altitude]}`);
    const ground = gcs.packets.filter(fromVehicle(LOCATION)).slice(-1)[0];
    check(ground !== undefined && ground.data.status === GROUND, `LOCATION on the ground: status ${ground && ground.data.status}`);
    check(await startMission(gcs, items.length, sleep), 'mission started');
    check(await tel.next(p => fromVehicle(DYNAMIC)(p) && p.data.state === 0, 10000) !== null,
      'UAVIONIX_ADSB_OUT_DYNAMIC state 0 armed');
    const reached = await gcs.next(p => fromVehicle(ITEM_REACHED)(p) && p.data.seq === 1, 120000);
    check(reached !== null, 'the hover point 100 m north reached');
    await vehicleS(5);

    // the hover: the LOCATION messages of 10 s against the truth
    const hoverFrom = gcs.packets.length;
    await vehicleS(10);
    const hoverTo = gcs.packets.length;
    let pos = gcs.packets.filter(fromVehicle(GLOBAL_POSITION_INT)).slice(-1)[0].data;

    // NAV_TRAFF_AVOID 1: an aircraft 2 km east heading at the vehicle: the warning only
    const noEcho = [];
    const send = async m => { noEcho.push(m.ICAOAddress); await gcs.send(m); await vehicleS(0.5); };
    let mark = gcs.packets.length;
    const telMark = tel.packets.length;
    const first = aircraft(pos, 90, 2000, headingAt(90), 50);
    await send(first);
    check(await waitFor(() => eventsAfter(mark, 'navigator_traffic').some(e => e.icao === first.ICAOAddress)),
      'NAV_TRAFF_AVOID 1: navigator_traffic for the aircraft heading at the vehicle');
    const relayed = await seen(tel, telMark, p => fromVehicle(ADSB_VEHICLE)(p) && p.data.ICAOAddress === first.ICAOAddress, 5000);
    // through the topic's floats and back: within a unit of the last digit
    const near = (a, b) => Math.abs(a - b) <= 1;
    check(relayed !== null && near(relayed.data.lat, first.lat) && near(relayed.data.lon, first.lon)
      && near(relayed.data.altitude, first.altitude) && near(relayed.data.heading, first.heading)
      && near(relayed.data.horVelocity, 5000) && relayed.data.flags === 0x1f && relayed.data.tslc === 0,
    `the report relayed on TELEM 1: ${relayed === null ? 'none' : JSON.stringify(relayed.data)}`);

    // passed: 2 km west, flying away west; wild fields: nothing
    mark = gcs.packets.length;
    await send(aircraft(pos, 270, 2000, 270, 50));
    await send(aircraft(pos, 90, 2000, headingAt(90), 50, { lat: 0x7fffffff, lon: -0x7fffffff }));
    await send(aircraft(pos, 90, 2000, headingAt(90), 50, { heading: 65535, horVelocity: 65535, verVelocity: -32768 }));
    await send(aircraft(pos, 90, 2000, headingAt(90), 50, { altitude: 0x7fffffff }));
    await send(aircraft(pos, 90, 2000, headingAt(90), 50, { flags: 0x17 }));   // no valid velocity
    await vehicleS(2);
    const quiet = gcs.packets.slice(mark).filter(fromVehicle(EVENT)).map(eventOf)
      .filter(e => e.id === eventId('navigator_traffic') || e.id === eventId('buffer_full'));
    check(quiet.length === 0, `traffic passed, wild or without velocity: no warning (${quiet.map(e => e.icao)})`);
    check(gcs.packets.slice(mark).some(fromVehicle(HEARTBEAT)), 'the vehicle goes on after the wild reports');

    // ten in conflict fill the list (the first one is in it), the eleventh: buffer_full
    mark = gcs.packets.length;
    const crowd = [];
    for (let i = 0; i < 10; i++) {
      crowd.push(aircraft(pos, 10 + 35 * i, 1500 + 50 * i, headingAt(10 + 35 * i), 50));
      await send(crowd[i]);
    }
    await waitFor(() => eventsAfter(mark, 'buffer_full').length > 0);
    await vehicleS(1);
    const warned = eventsAfter(mark, 'navigator_traffic').map(e => e.icao);
    check(crowd.slice(0, 9).every(m => warned.includes(m.ICAOAddress)) && !warned.includes(crowd[9].ICAOAddress),
      `nine more warnings fill the list of ten: ${warned.length}`);
    check(eventsAfter(mark, 'buffer_full').length === 1, 'the eleventh aircraft: buffer_full');

    // the ten in the list fly away: resolved
    mark = gcs.packets.length;
    for (const m of [first, ...crowd.slice(0, 9)]) {
      await send(Object.assign(new common.AdsbVehicle(), m, { heading: (m.heading + 18000) % 36000 }));
    }
    await waitFor(() => eventsAfter(mark, 'navigator_traffic_resolved').length >= 10);
    await vehicleS(1);
    check(eventsAfter(mark, 'navigator_traffic_resolved').length === 10, 'flying away, the ten are resolved');

    // NAV_TRAFF_AVOID 2: the return, climbing to RTL_RETURN_ALT
    image.shell('param set NAV_TRAFF_AVOID 2');
    await vehicleS(1);
    pos = gcs.packets.filter(fromVehicle(GLOBAL_POSITION_INT)).slice(-1)[0].data;
    mark = gcs.packets.length;
    const threat = aircraft(pos, 180, 2000, headingAt(180), 50);
    await send(threat);
    const rtlEvent = await seen(gcs, mark, p => fromVehicle(EVENT)(p) && eventOf(p).id === eventId('navigator_traffic_rtl')
      && eventOf(p).icao === threat.ICAOAddress, 10000);
    check(rtlEvent !== null, 'NAV_TRAFF_AVOID 2: navigator_traffic_rtl');
    const returning = await seen(gcs, mark, p => fromVehicle(HEARTBEAT)(p) && p.data.customMode === CUSTOM_MODE_RTL, 10000);
    check(returning !== null, 'the vehicle returns');
    const rtlFrom = returning === null ? 0 : bootMs(gcs, gcs.packets.indexOf(returning));
    // home within 5 m, at most 60 s of the vehicle's time
    const home = await gcs.next(p => fromVehicle(GLOBAL_POSITION_INT)(p)
      && Math.hypot(fromHome(p.data.lat * 1e-7, p.data.lon * 1e-7).north, fromHome(p.data.lat * 1e-7, p.data.lon * 1e-7).east) < 5,
    60000 / PACE + 10000);
    check(home !== null, 'back over home');
    const rtlTo = bootMs(gcs);

    // the station's link lost while armed: a failsafe, LOCATION says EMERGENCY
    clearInterval(beat);
    const emergency = await gcs.next(p => fromVehicle(LOCATION)(p) && p.data.status === EMERGENCY, 20000 / PACE + 10000);
    check(emergency !== null, 'a failsafe while armed: LOCATION status EMERGENCY');

    const echoed = gcs.packets.filter(p => fromVehicle(ADSB_VEHICLE)(p) && noEcho.includes(p.data.ICAOAddress));
    check(echoed.length === 0, `no report echoed back on the USB link it came in on (${echoed.length})`);
    const relayedAll = new Set(tel.packets.filter(fromVehicle(ADSB_VEHICLE)).map(p => p.data.ICAOAddress));
    const sent = new Set(noEcho);
    check([...sent].every(icao => relayedAll.has(icao)), `every aircraft's reports relayed on TELEM 1 (${relayedAll.size} of ${sent.size})`);

    // the truth
    await vehicleS(1);
    const truth = readTruth(path.join(root, 'flight.truth'));
    let worst = { d: 0, eph: 0, excess: -Infinity }, hoverOk = 0, heightErr = 0, geoErr = 0;
    for (let i = hoverFrom; i < hoverTo; i++) {
      const p = gcs.packets[i];
      if (!fromVehicle(LOCATION)(p)) continue;
      const s = truthAt(truth, bootMs(gcs, i));
      const raw = gcs.packets.slice(0, i).filter(fromVehicle(GPS_RAW_INT)).slice(-1)[0];
      const eph = raw === undefined ? 0 : raw.data.hAcc / 1000;
      const at = fromHome(p.data.latitude * 1e-7, p.data.longitude * 1e-7);
      const d = Math.hypot(at.north - s.north_m, at.east - s.east_m);
      if (d - eph > worst.excess) worst = { d, eph, excess: d - eph };
      heightErr = Math.max(heightErr, Math.abs(p.data.height + s.down_m));
      geoErr = Math.max(geoErr, Math.abs(p.data.altitudeGeodetic - (HOME_ALT_M - s.down_m)));
      if (p.data.status === AIRBORNE && p.data.heightReference === 0) hoverOk++;
    }
    check(hoverOk >= 8, `LOCATION at 1 Hz in the hover, AIRBORNE: ${hoverOk}`);
    check(worst.excess <= 0 && worst.eph > 0, `LOCATION within eph of the truth: ${worst.d.toFixed(2)} m, eph ${worst.eph.toFixed(2)} m`);
    check(heightErr < 1, `LOCATION height over home within 1 m: ${heightErr.toFixed(2)} m`);
    check(geoErr < 1.5, `LOCATION geodetic altitude within 1.5 m (whole metres): ${geoErr.toFixed(2)} m`);

    // speeds and direction where the vehicle moves (the climb, the flight north, the return)
    let moving = 0, dirErr = 0, speedErr = 0, climbErr = 0;
    gcs.packets.forEach((p, i) => {
      if (!fromVehicle(LOCATION)(p)) return;
      const s = truthAt(truth, bootMs(gcs, i));
      const speed = Math.hypot(s.vn_m_s, s.ve_m_s);
      if (p.data.speedHorizontal === 25500) return;
      speedErr = Math.max(speedErr, Math.abs(p.data.speedHorizontal / 100 - speed));
      climbErr = Math.max(climbErr, Math.abs(p.data.speedVertical / 100 + s.vd_m_s));
      if (speed > 2) {
        moving++;
        const course = (Math.atan2(s.ve_m_s, s.vn_m_s) * 180 / Math.PI + 360) % 360;
        dirErr = Math.max(dirErr, Math.abs(((p.data.direction / 100 - course + 540) % 360) - 180));
      }
    });
    check(moving >= 5, `LOCATION while moving: ${moving}`);
    check(dirErr < 10, `LOCATION direction within 10 degrees of the truth's course: ${dirErr.toFixed(1)}`);
    check(speedErr < 1, `LOCATION horizontal speed within 1 m/s: ${speedErr.toFixed(2)}`);
    check(climbErr < 1, `LOCATION vertical speed within 1 m/s: ${climbErr.toFixed(2)}`);

    // the return: climbs from the hover's 10 m to RTL_RETURN_ALT and comes home at it
    const back = truth.filter(s => s.time_us >= rtlFrom * 1000 && s.time_us <= rtlTo * 1000);
    const leg = back.filter(s => Math.hypot(s.north_m, s.east_m) > 10 && Math.hypot(s.north_m, s.east_m) < 90);
    const low = leg.length ? Math.min(...leg.map(s => -s.down_m)) : 0;
    const high = leg.length ? Math.max(...leg.map(s => -s.down_m)) : 0;
    check(leg.length > 50 && low > RTL_ALT_M - 1.5 && high < RTL_ALT_M + 1.5,
      `the return from 90 to 10 m out at RTL_RETURN_ALT ${RTL_ALT_M} m: ${low.toFixed(2)}..${high.toFixed(2)} m`);
  } finally {
    tel.close();
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

// A capture flight: a self-timed camera on the board's pins (--camera, its strobe on AUX 6 captured by
// camera_capture with CAM_CAP_FBACK 1 and CAM_CAP_MODE 1) and a MAVLink camera (component 100) on TELEM 1
// (--serial-udp, the link in the onboard mode a camera link has) beside the ground station on USB, TRIG_MODE 1 with the MAVLink interface switched on by
// DO_TRIGGER_CONTROL over a mission's 30 m leg. Judged on the camera's exposures and the world's truth:
// one geotag per exposure at mid-exposure, on the truth there (GeographicLib); one IMAGE_START_CAPTURE and
// one DO_DIGICAM_CONTROL per trigger to the MAVLink camera, on its link only. Then on the ground:
// STORAGE_INFORMATION against Python's os.statvfs of the SD folder, the metadata file fetched over FTP
// against its CRC and the parameter and event files it lists, and a second boot without a card.
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { Geodesic } = require('geographiclib-geodesic');
const { minimal, common, registerCustomMessageMagicNumber } = require('node-mavlink');
const { PORT, check, finish, readTruth, sleep, bootMs, startFlight, onCard, Image, Gcs, truthAt, vehicleSeconds } = require('./gcs_client');
const { HOME, missionItem, upload, startMission } = require('./mission_client');
const { ACK, OP, crc32, FtpClient } = require('./ftp_client');

const SCENARIO = process.argv[3];
const EXTRAS = process.argv[4];   // the build's etc/extras, which /etc/extras holds
const PACE = 8;
const SERIAL_PORT = PORT + 3;   // TELEM 1: the image sends here and receives on SERIAL_PORT + 6
const CAMERA_MS = 1000, TRIGGER_MS = 700;
const HOME_ALT_M = 488;
const HEARTBEAT = 0, COMMAND_LONG = 76, COMMAND_ACK = 77, CAMERA_TRIGGER = 112, CAMERA_IMAGE_CAPTURED = 263;
const STORAGE_INFORMATION = 261, COMPONENT_INFORMATION = 395, COMPONENT_METADATA = 397;
registerCustomMessageMagicNumber(String(COMPONENT_METADATA), 182);   // newer than node-mavlink's tables

const SETUP = ['TRIG_MODE 1', 'TRIG_INTERFACE 3', `TRIG_INTERVAL ${TRIGGER_MS}`, 'CAM_CAP_FBACK 1', 'CAM_CAP_MODE 1',
  'PWM_AUX_FUNC6 2032', 'NAV_ACC_RAD 2', 'MAV_0_MODE 2'].map(p => `param set ${p}\n`).join('');
const MISSION = [
  missionItem(22, 0, 0, 8),
  missionItem(16, 30, 0, 8),
  missionItem(21, 30, 0, 0),
];

const fromVehicle = id => p => p.id === id && p.header.sysid === 1 && p.header.compid === 1;
const armed = hb => hb !== null && (hb.data.baseMode & 128) !== 0;
const unxz = bytes => execFileSync('python3', ['-c',
  'import lzma, sys; sys.stdout.buffer.write(lzma.decompress(sys.stdin.buffer.read(), format=lzma.FORMAT_XZ))'],
{ input: bytes });

// The MAVLink camera: beats as component 100 of this system and acknowledges each capture command.
function mavlinkCamera(cam) {
  const hb = new minimal.Heartbeat();
  hb.type = 30; hb.autopilot = 8; hb.mavlinkVersion = 3;   // MAV_TYPE_CAMERA
  cam.taps.push(p => {
    if (p.header.msgid !== COMMAND_LONG || p.header.sysid !== 1) return;
    const c = p.protocol.data(p.payload, common.CommandLong);
    if (c.targetComponent !== 100 || c.command !== 2000) return;
    const ack = new common.CommandAck();
    Object.assign(ack, { command: 2000, result: 0, targetSystem: 1, targetComponent: 1 });
    cam.sendAs(1, 100, ack);
  });
  return setInterval(() => cam.sendAs(1, 100, hb), 1000 / PACE);
}

// A request for a message (REQUEST_MESSAGE), asked again when no answer comes (a busy host may drop a
// datagram): the message of that id that came, or null, and the acknowledgement.
async function requestMessage(gcs, id, param2 = 0) {
  for (let attempt = 0; ; attempt++) {
    const reply = gcs.next(p => p.id === id && p.header.sysid === 1, 2000);
    const ack = gcs.next(p => p.id === COMMAND_ACK && p.data.command === 512, 2000);
    await gcs.command(512, [id, param2]);
    const answer = { ack: await ack, msg: await reply };
    if (answer.ack !== null || attempt === 2) return answer;
  }
}

function checkCapture(gcs, cam, root, window) {
  const exposures = fs.readFileSync(path.join(root, 'camera_exposures.txt'), 'utf8').split('\n')
    .filter(l => l.length > 0 && l[0] !== '#').map(l => l.split(' ').map(Number))
    .map(([start, end]) => ({ start, end, mid: start + (end - start) / 2 }));
  const tags = gcs.packets.filter(fromVehicle(CAMERA_IMAGE_CAPTURED)).map(p => p.data);
  const inWindow = t => t >= window.from && t <= window.to;
  const shots = exposures.filter(e => inWindow(e.mid));
  check(shots.length >= 15, `${shots.length} exposures of the self-timed camera over the leg`);
  const tagged = shots.map(e => tags.filter(g => Math.abs(Number(g.timeBootMs) - e.mid / 1000) <= 1));
  check(tagged.every(t => t.length === 1), `one geotag per exposure, at mid-exposure: ${tagged.map(t => t.length)}`);
  const tagsInWindow = tags.filter(g => inWindow(Number(g.timeBootMs) * 1000));
  check(tagsInWindow.length === shots.length, `no other geotag: ${tagsInWindow.length} for ${shots.length} exposures`);
  check(tags.every((g, i) => i === 0 || g.imageIndex === tags[i - 1].imageIndex + 1),
    `image_index by one: ${tags.map(g => g.imageIndex)}`);

  const truth = readTruth(path.join(root, 'flight.truth'));
  let worst = 0, worstHeight = 0, moved = 0;
  tagged.filter(t => t.length === 1).forEach((t, i) => {
    const g = t[0];
    const s = truthAt(truth, shots[i].mid);
    const r = Geodesic.WGS84.Inverse(HOME.lat, HOME.lon, g.lat / 1e7, g.lon / 1e7);
    const north = r.s12 * Math.cos(r.azi1 * Math.PI / 180), east = r.s12 * Math.sin(r.azi1 * Math.PI / 180);
    worst = Math.max(worst, Math.hypot(north - s.north_m, east - s.east_m));
    worstHeight = Math.max(worstHeight, Math.abs(g.alt / 1000 - (HOME_ALT_M - s.down_m)));
    moved = Math.max(moved, s.north_m);
  });
  check(moved > 20 && worst <= 1 && worstHeight <= 1.5,
    `geotags on the truth at mid-exposure over ${moved.toFixed(1)} m: ${worst.toFixed(2)} m, ${worstHeight.toFixed(2)} m in height`);

  // the capture commands: once per trigger, to the camera on TELEM 1 only
  const triggers = gcs.packets.filter(fromVehicle(CAMERA_TRIGGER));
  const telTriggers = cam.packets.filter(fromVehicle(CAMERA_TRIGGER));
  check(triggers.length >= 10 && telTriggers.length === triggers.length,
    `CAMERA_TRIGGER on both links: ${triggers.length} and ${telTriggers.length}`);
  const commands = cam.packets.filter(fromVehicle(COMMAND_LONG)).map(p => p.data);
  const capture = commands.filter(c => c.command === 2000 && c.confirmation === 0);
  const digicam = commands.filter(c => c.command === 203);
  check(capture.length === triggers.length && capture.every((c, i) => c._param4 === i + 1 && c._param3 === 1
    && c.targetSystem === 1 && c.targetComponent === 100),
  `one IMAGE_START_CAPTURE per trigger, image sequence by one from 1: ${capture.length} (${capture.map(c => c._param4)})`);
  check(digicam.length === triggers.length && digicam.every(c => c._param5 === 1 && c.targetComponent === 100),
    `one DO_DIGICAM_CONTROL per trigger: ${digicam.length}`);
  const onUsb = gcs.packets.filter(fromVehicle(COMMAND_LONG)).filter(p => [2000, 203].includes(p.data.command));
  check(onUsb.length === 0, `no capture command on the USB link, where no camera is: ${onUsb.length}`);
}

async function checkStorageAndMetadata(gcs, root) {
  const storage = await requestMessage(gcs, STORAGE_INFORMATION, 0);
  const host = execFileSync('python3', ['-c',
    'import os, sys; s = os.statvfs(sys.argv[1]); print(s.f_frsize * s.f_blocks, s.f_frsize * s.f_bavail)',
    path.join(root, 'sdcard')], { encoding: 'utf8' }).trim().split(' ').map(Number);
  const mib = 1024 * 1024;
  const s = storage.msg && storage.msg.data;
  check(s !== null && s.storageId === 1 && s.storageCount === 1 && s.status === 2
    && Math.abs(s.totalCapacity - host[0] / mib) <= 1e-6 * host[0] / mib
    && Math.abs(s.availableCapacity - host[1] / mib) <= 64
    && Math.abs(s.usedCapacity + s.availableCapacity - s.totalCapacity) <= 1e-4 * s.totalCapacity,
  `STORAGE_INFORMATION as os.statvfs of the SD folder (${(host[0] / mib).toFixed(1)} MiB, ` +
    `${(host[1] / mib).toFixed(1)} free): ${s && JSON.stringify(s)}`);
  const none = await requestMessage(gcs, STORAGE_INFORMATION, 2);
  check(none.msg === null && none.ack !== null && none.ack.data.result === 2, `no storage 2: denied, nothing sent (${none.msg && JSON.stringify(none.msg.data)}, ${none.ack && none.ack.data.result})`);

  const info = (await requestMessage(gcs, COMPONENT_INFORMATION)).msg;
  const metaMsg = (await requestMessage(gcs, COMPONENT_METADATA)).msg;
  const meta = metaMsg && Buffer.concat([metaMsg.raw, Buffer.alloc(108)]);
  const uri = meta && meta.subarray(8, 108).toString('latin1').replace(/\0.*$/s, '');
  check(info !== null && info.data.generalMetadataUri === 'mftp://etc/extras/component_general.json.xz'
    && meta !== null && uri === info.data.generalMetadataUri && meta.readUInt32LE(4) === info.data.generalMetadataFileCrc,
  `COMPONENT_INFORMATION and COMPONENT_METADATA: ${info && info.data.generalMetadataUri} ${uri}`);
  if (info === null) return;

  const ftp = new FtpClient(gcs);
  const served = async p => {
    const crc = await ftp.request(OP.crc, { data: Buffer.from(p) });
    return crc !== null && crc.opcode === ACK ? crc.data.readUInt32LE(0) : null;
  };
  const file = '/' + uri.slice('mftp://'.length);
  const open = await ftp.request(OP.openRO, { data: Buffer.from(file) });
  const size = open !== null && open.opcode === ACK ? open.data.readUInt32LE(0) : 0;
  const got = size > 0 ? (await ftp.download(size)).bytes : null;
  await ftp.request(OP.terminate);
  const crc = info.data.generalMetadataFileCrc;
  check(got !== null && crc32(got) === crc && (await served(file)) === crc,
    `the metadata file over FTP (${size} bytes) matches its CRC ${crc} (not ${2298063605})`);
  let doc = null;
  try { doc = JSON.parse(unxz(got).toString('utf8')); } catch (e) { doc = null; }
  const types = doc ? doc.metadataTypes : [];
  for (const [type, name] of [[1, 'parameters.json.xz'], [4, 'all_events.json.xz']]) {
    const entry = types.find(t => t.type === type);
    const built = crc32(fs.readFileSync(path.join(EXTRAS, name)));
    const onVehicle = await served(`/etc/extras/${name}`);
    check(entry !== undefined && entry.uri === `mftp://etc/extras/${name}` && entry.fileCrc === built
      && onVehicle === built, `it lists ${name} with its CRC: ${JSON.stringify(entry)}, served ${onVehicle}`);
  }
}

async function main() {
  const cam = new Gcs(SERIAL_PORT);
  await cam.bind();
  const { root, gcs, image, beat } = await startFlight('capture-flight', PACE, SCENARIO,
    ['--serial-udp', `/dev/ttyS0=${SERIAL_PORT}`, '--camera', String(CAMERA_MS)], onCard({ 'etc/config.txt': SETUP }));
  gcs.sock.setRecvBufferSize(4 << 20);   // the USB link's onboard rates at pace 8
  const camBeat = mavlinkCamera(cam);
  let last = image, lastRoot = root;

  try {
    check(await gcs.next(fromVehicle(HEARTBEAT), 20000) !== null, 'the vehicle sends heartbeats on USB');
    check(await cam.next(fromVehicle(HEARTBEAT), 20000) !== null, 'and on TELEM 1');
    const ack = await upload(gcs, MISSION);
    check(ack !== null && ack.data.type === 0, 'mission uploaded');
    const started = await startMission(gcs, MISSION.length, sleep);
    check(started, 'MAV_CMD_MISSION_START accepted');
    const on = gcs.next(p => p.id === COMMAND_ACK && p.data.command === 2003 && p.header.compid === 1, 3000);
    await gcs.command(2003, [1]);
    const onAck = await on;
    check(onAck !== null && onAck.data.result === 0, 'DO_TRIGGER_CONTROL on accepted');
    const window = { from: bootMs(gcs) * 1000 + 500000 };
    let disarmed = false;
    const start = bootMs(gcs);
    const wallEnd = Date.now() + 120000;
    while (started && bootMs(gcs) - start < 120000 && Date.now() < wallEnd && !disarmed) {
      disarmed = !armed(await gcs.next(fromVehicle(HEARTBEAT), 2000));
    }
    check(disarmed, 'landed and disarmed at the end of the leg');
    window.to = bootMs(gcs) * 1000 - 500000;
    await gcs.command(2003, [0]);
    // 2 s of the vehicle's time, not of the wall's: a loaded host can hold the last trigger's commands
    // on the slower link beyond a fixed wall time
    await vehicleSeconds(gcs, 2);
    checkCapture(gcs, cam, root, window);
    await checkStorageAndMetadata(gcs, root);

    // a second boot without a card
    clearInterval(camBeat);
    await image.stop();
    lastRoot = fs.mkdtempSync(path.join(path.dirname(root), 'kav-capture-nocard-'));
    last = new Image(lastRoot, ['--pace', String(PACE), '--no-sdcard']);
    check(await gcs.next(fromVehicle(HEARTBEAT), 20000) !== null, 'without a card: heartbeats');
    const bare = await requestMessage(gcs, STORAGE_INFORMATION, 1);
    const b = bare.msg && bare.msg.data;
    check(b !== null && b.storageCount === 0 && b.status === 0 && b.totalCapacity === 0,
      `STORAGE_INFORMATION without a card: ${b && JSON.stringify(b)}`);
  } catch (e) {
    check(false, `the client: ${e.stack}`);
  } finally {
    clearInterval(camBeat);
    cam.close();
    if (last !== image) {
      await image.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
    await finish(last, gcs, lastRoot, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

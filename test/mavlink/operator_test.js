// What an operator's ground station does besides telemetry, through the image's USB link: the shell
// (`ver all` in replies of at most 70 bytes), a companion's chunked STATUSTEXT shown whole in
// `listener log_message` (and with a lost chunk marked), MANUAL_CONTROL scaled into
// `manual_control_input`, RC_CHANNELS_OVERRIDE into `input_rc`, PING answered and measured, a companion's
// ONBOARD_COMPUTER_STATUS in `listener onboard_computer_status`.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { MavLinkProtocolV2, MavLinkData, MavLinkPacketField, common } = require('node-mavlink');
const { check, finish, Image, Gcs, PORT, sleep } = require('./gcs_client');

async function outputAfter(image, mark, pattern) {
  for (let t = 0; t < 150 && !pattern.test(image.out.slice(mark)); t++) await sleep(100);
  return image.out.slice(mark);
}

function serialControl(bytes, flags) {
  const sc = new common.SerialControl();
  sc.device = 10;
  sc.flags = flags;
  sc.count = bytes.length;
  sc.data = [...bytes, ...Array(70 - bytes.length).fill(0)];
  sc.targetSystem = 1; sc.targetComponent = 1;
  return sc;
}

// A frame as the vehicle's own companion computer (system 1, component 191) sends it.
function fromCompanion(gcs, msg) {
  const buf = new MavLinkProtocolV2(1, 191).serialize(msg, gcs.seq++ & 0xff);
  return new Promise(r => gcs.sock.send(buf, PORT + 6, '127.0.0.1', r));
}

// ONBOARD_COMPUTER_STATUS (390) as published; node-mavlink's installed tables do not have it yet.
class OnboardComputerStatus extends MavLinkData {}
OnboardComputerStatus.MSG_ID = 390;
OnboardComputerStatus.MSG_NAME = 'ONBOARD_COMPUTER_STATUS';
OnboardComputerStatus.PAYLOAD_LENGTH = 240;
OnboardComputerStatus.MAGIC_NUMBER = 156;
OnboardComputerStatus.FIELDS = [
  ['time_usec', 'timeUsec', 0, 8, 'uint64_t'], ['uptime', 'uptime', 8, 4, 'uint32_t'],
  ['ram_usage', 'ramUsage', 12, 4, 'uint32_t'], ['ram_total', 'ramTotal', 16, 4, 'uint32_t'],
  ['storage_type', 'storageType', 20, 4, 'uint32_t[]', 4], ['storage_usage', 'storageUsage', 36, 4, 'uint32_t[]', 4],
  ['storage_total', 'storageTotal', 52, 4, 'uint32_t[]', 4], ['link_type', 'linkType', 68, 4, 'uint32_t[]', 6],
  ['link_tx_rate', 'linkTxRate', 92, 4, 'uint32_t[]', 6], ['link_rx_rate', 'linkRxRate', 116, 4, 'uint32_t[]', 6],
  ['link_tx_max', 'linkTxMax', 140, 4, 'uint32_t[]', 6], ['link_rx_max', 'linkRxMax', 164, 4, 'uint32_t[]', 6],
  ['fan_speed', 'fanSpeed', 188, 2, 'int16_t[]', 4], ['type', 'type', 196, 1, 'uint8_t'],
  ['cpu_cores', 'cpuCores', 197, 1, 'uint8_t[]', 8], ['cpu_combined', 'cpuCombined', 205, 1, 'uint8_t[]', 10],
  ['gpu_cores', 'gpuCores', 215, 1, 'uint8_t[]', 4], ['gpu_combined', 'gpuCombined', 219, 1, 'uint8_t[]', 10],
  ['temperature_board', 'temperatureBoard', 229, 1, 'int8_t'], ['temperature_core', 'temperatureCore', 230, 1, 'int8_t[]', 8],
  ['status_flags', 'statusFlags', 238, 2, 'uint16_t', 0, true],
].map(([source, name, offset, size, type, length = 0, ext = false]) =>
  new MavLinkPacketField(source, name, offset, ext, size, type, '', length));

function onboardComputerStatus() {
  const m = new OnboardComputerStatus();
  const seq = (n, from) => Array.from({ length: n }, (_, i) => from + i);
  Object.assign(m, { timeUsec: 123456789n, uptime: 3600000, ramUsage: 1500, ramTotal: 4096, storageType: seq(4, 10),
    storageUsage: seq(4, 20), storageTotal: seq(4, 30), linkType: seq(6, 50), linkTxRate: seq(6, 60),
    linkRxRate: seq(6, 70), linkTxMax: seq(6, 80), linkRxMax: seq(6, 90), fanSpeed: seq(4, -1003), type: 2,
    cpuCores: seq(8, 100), cpuCombined: seq(10, 110), gpuCores: seq(4, 40), gpuCombined: seq(10, 120),
    temperatureBoard: -12, temperatureCore: seq(8, -27), statusFlags: 0 });
  return m;
}

function statustext(text, id, chunk) {
  const s = new common.StatusText();
  s.severity = 4; s.text = text; s.id = id; s.chunkSeq = chunk;
  return s;
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-operator-'));
  const gcs = new Gcs();
  await gcs.bind();
  const image = new Image(root);
  const beat = setInterval(() => gcs.heartbeat(), 1000);

  try {
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'HEARTBEAT arrives');
    await sleep(2000);

    // the shell: opened by a message without input, then a command line
    const start = gcs.packets.length;
    await gcs.send(serialControl([], 2));
    await sleep(500);
    await gcs.send(serialControl([...Buffer.from('ver all\n')], 2));
    let text = '', last = Date.now();
    while (Date.now() - last < 3000) {
      await sleep(200);
      const replies = gcs.packets.slice(start).filter(p => p.id === 126 && p.data && !p._seen);
      for (const p of replies) {
        p._seen = true;
        last = Date.now();
        check(p.data.count <= 70 && (p.data.flags & 1) === 1, `a reply of ${p.data.count} bytes`);
        text += Buffer.from(p.data.data.slice(0, p.data.count)).toString('latin1');
      }
    }
    check(/HW arch: VELUNORIA_QUORIX_P1/.test(text) && /OS: NuttX/.test(text), `ver all's text comes back (${text.length} bytes)`);
    await gcs.send(serialControl([], 0));   // ends the session

    // sticks from the ground station
    const mc = new common.ManualControl();
    mc.target = 1; mc.x = 500; mc.y = -250; mc.z = 750; mc.r = 100;
    for (let i = 0; i < 5; i++) { await gcs.send(mc); await sleep(100); }
    let mark = image.out.length;
    image.shell('listener manual_control_input -i 1 -n 1');   // instance 0 is the RC receiver's
    let shown = await outputAfter(image, mark, /data_source: \d+/);
    const field = name => parseFloat((shown.match(new RegExp(`\\b${name}: (-?[\\d.]+)`)) || [])[1]);
    check(field('pitch') === 0.5 && field('roll') === -0.25 && field('throttle') === 0.5 && Math.abs(field('yaw') - 0.1) < 1e-6,
      `MANUAL_CONTROL scaled (pitch ${field('pitch')}, roll ${field('roll')}, throttle ${field('throttle')}, yaw ${field('yaw')})`);
    // RC override from the ground station: channels 1-8 set, 9-18 left out (zero) count 8
    const rc = new common.RcChannelsOverride();
    rc.targetSystem = 1; rc.targetComponent = 1;
    for (let n = 1; n <= 18; n++) rc[`chan${n}Raw`] = n <= 8 ? 1000 + 100 * n : 0;
    for (let i = 0; i < 5; i++) { await gcs.send(rc); await sleep(100); }
    mark = image.out.length;
    image.shell('listener input_rc -i 1 -n 1');   // instance 0 is the RC receiver's
    shown = await outputAfter(image, mark, /input_source: \d+/);
    const values = (/\bvalues: \[([^\]]*)\]/.exec(shown) || [, ''])[1].split(',').map(Number);
    check(field('channel_count') === 8 && field('input_source') === 6 && field('rssi') === 100
      && values.length === 18 && values.every((v, i) => v === (i < 8 ? 1100 + 100 * i : 0)),
    `RC_CHANNELS_OVERRIDE in input_rc (count ${field('channel_count')}, values ${values.slice(0, 9)})`);

    // a companion's computer status, every field in the topic
    for (let i = 0; i < 3; i++) { await fromCompanion(gcs, onboardComputerStatus()); await sleep(100); }
    mark = image.out.length;
    image.shell('listener onboard_computer_status -n 1');
    shown = await outputAfter(image, mark, /link_rx_max: \[[^\]]*\]/);
    const arr = name => ((new RegExp(`\\b${name}: \\[([^\\]]*)\\]`).exec(shown) || [, ''])[1]).split(',').map(Number);
    const same = (name, from, n) => { const a = arr(name); return a.length === n && a.every((v, i) => v === from + i); };
    check(field('uptime') === 3600000 && field('ram_usage') === 1500 && field('ram_total') === 4096 && field('type') === 2
      && field('temperature_board') === -12 && same('storage_type', 10, 4) && same('storage_usage', 20, 4)
      && same('storage_total', 30, 4) && same('link_type', 50, 6) && same('link_tx_rate', 60, 6)
      && same('link_rx_rate', 70, 6) && same('link_tx_max', 80, 6) && same('link_rx_max', 90, 6)
      && same('fan_speed', -1003, 4) && same('cpu_cores', 100, 8) && same('cpu_combined', 110, 10)
      && same('gpu_cores', 40, 4) && same('gpu_combined', 120, 10) && same('temperature_core', -27, 8),
    `ONBOARD_COMPUTER_STATUS in onboard_computer_status (uptime ${field('uptime')}, cpu_cores ${arr('cpu_cores')})`);

    // pings: a request comes back addressed to the station; the vehicle's own pings answered by the
    // station give the link's round-trip statistics and ping records
    const ping = new common.Ping();
    ping.timeUsec = 4242n; ping.seq = 17; ping.targetSystem = 0; ping.targetComponent = 0;
    await gcs.send(ping);
    check(await gcs.next(p => p.id === 4 && p.data && p.data.seq === 17 && p.data.targetSystem === 255
      && p.data.targetComponent === 190 && BigInt(p.data.timeUsec) === 4242n, 3000) !== null,
    'a PING request is answered with its sequence and time');
    let answered = 0;
    for (const until = Date.now() + 4000; Date.now() < until && answered < 3;) {
      const own = await gcs.next(p => p.id === 4 && p.header.sysid === 1 && p.data && p.data.targetSystem === 0, 2000);
      if (own === null) continue;
      const back = new common.Ping();
      back.timeUsec = BigInt(own.data.timeUsec); back.seq = own.data.seq;
      back.targetSystem = 1; back.targetComponent = 1;
      await gcs.send(back);
      answered++;
    }
    await sleep(300);
    mark = image.out.length;
    image.shell('mavlink status');
    shown = await outputAfter(image, mark, /transport protocol: serial \(\/dev\/ttyACM0[^\n]*\n(\tping[^\n]*\n(\t  [^\n]*\n){5})?/);
    const usb = shown.split('instance #').find(t => t.includes('/dev/ttyACM0')) || '';
    const stat = name => parseFloat((usb.match(new RegExp(`\\t  ${name}: (-?[\\d.]+)`)) || [])[1]);
    check(answered === 3 && usb.includes('\tping statistics:') && stat('min') >= 0 && stat('min') <= stat('mean')
      && stat('mean') <= stat('max') && stat('max') < 1000 && stat('dropped packets') === 0,
    `three answered pings in the link's statistics (last ${stat('last')}, mean ${stat('mean')} ms, dropped ${stat('dropped packets')})`);

    // a companion's text of 120 characters in three chunks, and one whose middle chunk is lost
    // (the console's own lines are log_message records too: the listener takes the next few)
    const full = 'a'.repeat(50) + 'b'.repeat(50) + 'c'.repeat(20);
    const gapped = `${'a'.repeat(50)}[ missing ... ]${'c'.repeat(20)}`;
    mark = image.out.length;
    image.shell('listener log_message -n 30');
    await sleep(500);
    for (let i = 0; i < 3; i++) await fromCompanion(gcs, statustext(full.substr(50 * i, 50), 11, i));
    await fromCompanion(gcs, statustext(full.substr(0, 50), 12, 0));
    await fromCompanion(gcs, statustext(full.substr(100, 20), 12, 2));
    shown = await outputAfter(image, mark, new RegExp(`text: "${gapped.replace(/[[\].]/g, '\\$&')}"`));
    check(shown.includes(`text: "${full}"`), 'the 120-character text shows whole in log_message');
    check(shown.includes(`text: "${gapped}"`), 'a lost chunk is marked');
    image.shell('');   // a key ends the listener

  } catch (e) {
    check(false, 'no exception: ' + e.stack);
  }
  await finish(image, gcs, root, beat);
}

main();

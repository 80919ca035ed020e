// What an operator's ground station does besides telemetry, through the image's USB link: the shell
// (`ver all` in replies of at most 70 bytes), a companion's chunked STATUSTEXT shown whole in
// `listener log_message` (and with a lost chunk marked), MANUAL_CONTROL scaled into
// `manual_control_input`.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { MavLinkProtocolV2, common } = require('node-mavlink');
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

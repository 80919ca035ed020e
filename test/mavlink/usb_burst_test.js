// A burst on the USB link: 10,000 PING requests sent back to back, as fast as the socket takes them.
// USB has flow control, so the image takes each one in its time and answers every one.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { common } = require('node-mavlink');
const { PORT, check, finish, Image, Gcs } = require('./gcs_client');

const COUNT = 10000;

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-burst-'));
  const gcs = new Gcs();
  await gcs.bind();
  gcs.sock.setRecvBufferSize(4 << 20);   // the replies come back as fast: the client keeps up with them
  const image = new Image(root);
  const beat = setInterval(() => gcs.heartbeat(), 1000);

  try {
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'the vehicle sends heartbeats');
    const answered = new Set();
    const from = gcs.packets.length;
    const t0 = Date.now();
    for (let i = 0; i < COUNT; i++) {
      const ping = new common.Ping();
      ping.timeUsec = BigInt(1000000 + i);
      ping.seq = i;
      ping.targetSystem = 0; ping.targetComponent = 0;
      const buf = gcs.frame(ping);
      await new Promise(r => gcs.sock.send(buf, PORT + 6, '127.0.0.1', r));
    }
    const sent = (Date.now() - t0) / 1000;
    // the replies: every request back, addressed to us; over after 10 s without a new one
    let last = Date.now();
    for (let seen = from; Date.now() - last < 10000 && answered.size < COUNT;) {
      await new Promise(r => setTimeout(r, 100));
      for (; seen < gcs.packets.length; seen++) {
        const p = gcs.packets[seen];
        if (p.id === 4 && p.data.targetSystem === 255 && p.data.targetComponent === 190 &&
            p.data.timeUsec === BigInt(1000000 + p.data.seq)) {
          answered.add(p.data.seq);
          last = Date.now();
        }
      }
    }
    console.log(`${COUNT} requests sent in ${sent.toFixed(2)} s, ${answered.size} answered`);
    check(answered.size === COUNT, `every one of the ${COUNT} requests answered (${COUNT - answered.size} lost)`);
  } catch (e) {
    check(false, String(e.stack || e));
  }
  await finish(image, gcs, root, beat);
}

main();

// A burst on the USB link: 10,000 PING requests sent back to back, as fast as the socket takes them.
// USB has flow control, so the image takes each one in its time and answers every one.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { PassThrough } = require('stream');
const { MavLinkPacketSplitter, MavLinkPacketParser, common } = require('node-mavlink');
const { PORT, GCS_SYS, GCS_COMP, check, finish, Image, Gcs, sleep } = require('./gcs_client');

const COUNT = 10000;

// The frames of the datagrams, decoded after the burst: decoding each as it comes would make the
// client, not the image, the one that falls behind.
function decode(datagrams) {
  return new Promise(resolve => {
    const packets = [];
    const input = new PassThrough();
    input.pipe(new MavLinkPacketSplitter()).pipe(new MavLinkPacketParser())
      .on('data', p => packets.push(p)).on('end', () => resolve(packets));
    for (const d of datagrams) input.write(d);
    input.end();
  });
}

// Datagrams the kernel dropped on the UDP sockets bound to the given port (/proc/net/udp).
function socketDrops(port) {
  const local = `:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  let drops = 0;
  for (const line of fs.readFileSync('/proc/net/udp', 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length > 2 && f[1].endsWith(local)) drops += Number(f[f.length - 1]);
  }
  return drops;
}

// One burst of COUNT PINGs (timestamps distinct per attempt); the number answered when the replies are over.
async function burst(gcs, attempt) {
  const base = BigInt(attempt) * 1000000n;
  const datagrams = [];
  let pings = 0;   // datagrams that begin with a MAVLink 2 PING
  gcs.sock.removeAllListeners('message');
  gcs.sock.on('message', m => {
    datagrams.push(m);
    if (m[0] === 0xfd && m[7] === 4 && m[8] === 0 && m[9] === 0) pings++;
  });
  const t0 = Date.now();
  for (let i = 0; i < COUNT; i++) {
    const ping = new common.Ping();
    ping.timeUsec = base + BigInt(i);
    ping.seq = i;
    ping.targetSystem = 0; ping.targetComponent = 0;
    const buf = gcs.frame(ping);
    await new Promise(r => gcs.sock.send(buf, PORT + 6, '127.0.0.1', r));
  }
  const sent = (Date.now() - t0) / 1000;
  // the replies are over when all have come or after 5 s without one (at most 60 s)
  for (let n = -1, last = Date.now(), until = last + 60000; pings < COUNT && Date.now() - last < 5000 &&
       Date.now() < until;) {
    if (pings !== n) { n = pings; last = Date.now(); }
    await sleep(100);
  }
  const answered = new Set();
  for (const p of await decode(datagrams)) {
    if (p.header.msgid !== 4) continue;
    const r = p.protocol.data(p.payload, common.Ping);
    if (r.targetSystem === GCS_SYS && r.targetComponent === GCS_COMP && r.timeUsec === base + BigInt(r.seq)) {
      answered.add(r.seq);
    }
  }
  return { answered: answered.size, sent };
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-burst-'));
  const gcs = new Gcs();
  await gcs.bind();
  gcs.sock.setRecvBufferSize(4 << 20);
  const image = new Image(root);
  const beat = setInterval(() => gcs.heartbeat(), 1000);

  try {
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'the vehicle sends heartbeats');
    // The client's own socket can overflow on a busy host: a burst whose replies it dropped says nothing
    // of the image and is run again. A request lost anywhere else is a loss of the link.
    for (let attempt = 1; ; attempt++) {
      const before = socketDrops(PORT), beforeImage = socketDrops(PORT + 6);
      const { answered, sent } = await burst(gcs, attempt);
      const dropped = socketDrops(PORT) - before, imageDropped = socketDrops(PORT + 6) - beforeImage;
      console.log(`${COUNT} requests sent in ${sent.toFixed(2)} s, ${answered} answered` +
                  (dropped > 0 ? `, ${dropped} datagrams dropped by the client's own socket` : '') +
                  (imageDropped > 0 ? `, ${imageDropped} requests dropped by the image's socket` : ''));
      if (answered === COUNT || dropped === 0 || attempt === 3) {
        check(answered === COUNT, `every one of the ${COUNT} requests answered (${COUNT - answered} lost)`);
        break;
      }
    }
  } catch (e) {
    check(false, String(e.stack || e));
  }
  await finish(image, gcs, root, beat);
}

main();

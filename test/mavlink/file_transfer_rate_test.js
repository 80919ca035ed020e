// A 4 MB file on the card fetched over the USB link by file-transfer bursts and by LOG_REQUEST_DATA, each
// timed in the vehicle's time (ATTITUDE's time_boot_ms): the download's frames use at least 80 % of the
// link's data rate, and the streams of the link's mode keep at least 90 % of their rates meanwhile.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { common } = require('node-mavlink');
const { check, finish, Image, Gcs, sleep } = require('./gcs_client');
const { FTP, LOG_ENTRY, LOG_DATA, ACK, OP, FtpClient, logDownload } = require('./ftp_client');

const SIZE = 4 << 20;
const PACE = 4;
// streams of the USB link's onboard mode that an idle vehicle on the ground sends: [id, rate (Hz)]
const STREAMS = { HEARTBEAT: [0, 1], SYS_STATUS: [1, 5], SYSTEM_TIME: [2, 1], ATTITUDE: [30, 100],
  ATTITUDE_QUATERNION: [31, 50], VFR_HUD: [74, 10], HIGHRES_IMU: [105, 50], ALTITUDE: [141, 10],
  EXTENDED_SYS_STATE: [245, 5] };

// Counts the frames of one download and the streams' frames in the vehicle's time between its first and
// its last frame.
class Meter {
  constructor(gcs, msgid) {
    this.msgid = msgid;
    this.boot = null;     // ms, from the newest ATTITUDE
    this.first = null;    // vehicle time of the first and last download frame
    this.last = null;
    this.bytes = 0;       // bytes of the download's frames on the link
    this.seen = [];       // [msgid, vehicle time] of the other frames
    this.tap = p => this.count(p);
    this.gcs = gcs;
    gcs.taps.push(this.tap);
  }
  count(p) {
    if (p.header.msgid === 30) this.boot = Number(p.protocol.data(p.payload, common.Attitude).timeBootMs);
    if (this.boot === null) return;
    if (p.header.msgid === this.msgid) {
      if (this.first === null) this.first = this.boot;
      this.last = this.boot;
      this.bytes += p.header.payloadLength + 12 + (p.signature ? 13 : 0);
    } else {
      this.seen.push([p.header.msgid, this.boot]);
    }
  }
  stop() { this.gcs.taps = this.gcs.taps.filter(t => t !== this.tap); }
  seconds() { return this.first === null ? 0 : (this.last - this.first) / 1000; }
  rate(msgid) {
    const n = this.seen.filter(([id, t]) => id === msgid && t >= this.first && t <= this.last).length;
    return n / this.seconds();
  }
}

// The download's checks: its share of the link and every stream's rate against its own.
function judge(what, meter, datarate) {
  const s = meter.seconds();
  const use = meter.bytes / s;
  check(s > 0 && use >= 0.8 * datarate,
    `${what}: ${(use / 1000).toFixed(1)} kB/s of the link's ${datarate / 1000} kB/s over ${s.toFixed(1)} s of the vehicle's time`);
  for (const [name, [id, hz]] of Object.entries(STREAMS)) {
    const r = meter.rate(id);
    check(r >= 0.9 * hz, `${what}: ${name} at ${r.toFixed(2)} Hz of ${hz}`);
  }
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-ftprate-'));
  const content = Buffer.alloc(SIZE);
  for (let i = 0; i < SIZE; i += 4) content.writeUInt32LE(((i * 2654435761) ^ (i >>> 7)) >>> 0, i);
  const dir = path.join(root, 'sdcard', 'log', '2026-01-01');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, '12_00_00.ulg'), content);

  const gcs = new Gcs();
  await gcs.bind();
  gcs.sock.setRecvBufferSize(8 << 20);
  const image = new Image(root, ['--pace', String(PACE)]);
  const beat = setInterval(() => gcs.heartbeat(), 1000 / PACE);
  const ftp = new FtpClient(gcs);

  try {
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'HEARTBEAT arrives');
    image.shell('mavlink status');
    await sleep(2000 / PACE);
    const status = /USB CDC[\s\S]*?tx rate max: (\d+) B\/s[\s\S]*?mode: (\w+)/.exec(image.out);
    check(status !== null && status[2] === 'Onboard', 'the USB link\'s data rate and mode from mavlink status');
    const datarate = status ? Number(status[1]) : 100000;

    const vpath = Buffer.from('/fs/microsd/log/2026-01-01/12_00_00.ulg');
    const open = await ftp.request(OP.openRO, { data: vpath });
    check(open !== null && open.opcode === ACK && open.data.readUInt32LE(0) === SIZE, 'opened, with its size');
    let meter = new Meter(gcs, FTP);
    const burst = await ftp.download(SIZE);
    meter.stop();
    check(burst.bytes !== null && burst.bytes.equals(content), `bursts equal the card's file (${burst.holes} holes read again)`);
    judge('bursts', meter, datarate);
    await ftp.request(OP.terminate);

    const list = new common.LogRequestList();
    list.targetSystem = 1; list.targetComponent = 1; list.start = 0; list.end = 0xFFFF;
    const entry = gcs.next(p => p.id === LOG_ENTRY, 3000);
    await gcs.send(list);
    const e = await entry;
    check(e !== null && e.data.numLogs === 1 && e.data.size === SIZE, 'LOG_ENTRY of the file');
    meter = new Meter(gcs, LOG_DATA);
    const logged = await logDownload(gcs, 0, SIZE);
    meter.stop();
    check(logged.bytes !== null && logged.bytes.equals(content), `LOG_DATA equals the card's file (${logged.holes} pieces asked again)`);
    judge('LOG_DATA', meter, datarate);
  } catch (err) {
    check(false, `exception: ${err.stack}`);
  }

  await finish(image, gcs, root, beat);
}

main();

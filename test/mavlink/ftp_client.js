// A file-transfer and log-download client for the image's USB port, shared by the checks that fetch files.
'use strict';
const { common } = require('node-mavlink');
const { sleep } = require('./gcs_client');

const FTP = 110, LOG_ENTRY = 118, LOG_DATA = 120;
const ACK = 128, NAK = 129;
const OP = { terminate: 1, reset: 2, list: 3, openRO: 4, read: 5, create: 6, write: 7, remove: 8, truncate: 12,
  rename: 13, crc: 14, burst: 15 };
const ERR_EOF = 6;

function crc32(buf) {
  let crc = 0;
  for (const b of buf) {
    crc ^= b;
    for (let k = 0; k < 8; k++) crc = (crc & 1) ? (0xEDB88320 ^ (crc >>> 1)) : (crc >>> 1);
  }
  return crc >>> 0;
}

function decodeFtp(p) {
  const b = Buffer.alloc(251);
  Buffer.from(p.data.payload).copy(b);
  return { seq: b.readUInt16LE(0), session: b[2], opcode: b[3], size: b[4], req: b[5], burstComplete: b[6],
    offset: b.readUInt32LE(8), data: b.subarray(12, 12 + b[4]) };
}

class FtpClient {
  // lost(): whether the client drops the packet that just came (a lossy link)
  constructor(gcs, lost = () => false) { this.gcs = gcs; this.seq = 100; this.lost = lost; }
  message(opcode, { data = Buffer.alloc(0), offset = 0, size } = {}) {
    const b = Buffer.alloc(251);
    b.writeUInt16LE(this.seq, 0);
    b[3] = opcode;
    b[4] = size !== undefined ? size : data.length;
    b.writeUInt32LE(offset >>> 0, 8);
    data.copy(b, 12);
    const m = new common.FileTransferProtocol();
    m.targetNetwork = 0; m.targetSystem = 1; m.targetComponent = 1; m.payload = [...b];
    return m;
  }
  // One request, repeated with the same sequence number until a reply (not lost) arrives.
  async request(opcode, opts = {}, dropReplies = false) {
    const msg = this.message(opcode, opts);
    const want = (this.seq + 1) & 0xffff;
    for (let attempt = 0; attempt < 10; attempt++) {
      const reply = this.gcs.next(p => p.id === FTP && decodeFtp(p).seq === want, 1500);
      await this.gcs.send(msg);
      const r = await reply;
      if (r !== null && !(dropReplies && this.lost())) { this.seq = (this.seq + 2) & 0xffff; return decodeFtp(r); }
    }
    return null;
  }
  async list(dir) {
    const names = [];
    for (let offset = 0; ; ) {
      const r = await this.request(OP.list, { data: Buffer.from(dir), offset });
      if (r === null || r.opcode !== ACK) return names;
      const entries = r.data.toString('latin1').split('\0').filter(e => e.length > 0);
      names.push(...entries);
      offset += entries.length;
    }
  }
  // The open file by bursts; lost packets leave holes that single reads fill.
  async download(size) {
    const got = new Map();
    let next = 0;
    for (let bursts = 0; next < size && bursts < 400; bursts++) {
      const done = new Promise(resolve => {
        const restore = this.gcs.onPacket;
        const onPacket = restore.bind(this.gcs);
        let timer = null;
        const end = () => { clearTimeout(timer); this.gcs.onPacket = restore; resolve(); };
        timer = setTimeout(end, 2000);
        this.gcs.onPacket = p => {
          if (p.header.msgid !== FTP) return onPacket(p);
          const f = decodeFtp({ data: p.protocol.data(p.payload, common.FileTransferProtocol) });
          if (f.req !== OP.burst || this.lost()) return undefined;
          clearTimeout(timer);
          timer = setTimeout(end, 1000);   // the last packet of the burst may be lost
          if (f.opcode === ACK) {
            got.set(f.offset, Buffer.from(f.data));
            next = Math.max(next, f.offset + f.size);
          }
          if (f.opcode === NAK || f.burstComplete) end();
          return undefined;
        };
      });
      await this.gcs.send(this.message(OP.burst, { offset: next }));
      this.seq = (this.seq + 2) & 0xffff;
      await done;
    }
    return this.fill(got, size);
  }
  async fill(got, size) {
    const out = Buffer.alloc(size);
    let holes = 0;
    for (let ofs = 0; ofs < size;) {
      const piece = got.get(ofs);
      if (piece) { piece.copy(out, ofs); ofs += piece.length; continue; }
      holes++;
      const r = await this.request(OP.read, { offset: ofs, size: 239 });
      if (r === null || r.opcode !== ACK || r.size === 0) return { bytes: null, holes };
      got.set(ofs, Buffer.from(r.data));
    }
    return { bytes: out, holes };
  }
}

// A log by LOG_REQUEST_DATA over the whole file, then each piece lost asked for alone.
async function logDownload(gcs, id, size, lost = () => false) {
  const got = new Map();
  const restore = gcs.onPacket;
  const onPacket = restore.bind(gcs);
  let last = Date.now();
  gcs.onPacket = p => {
    if (p.header.msgid !== LOG_DATA) return onPacket(p);
    last = Date.now();
    const d = p.protocol.data(p.payload, common.LogData);
    if (!lost() && d.id === id) got.set(d.ofs, Buffer.from(d.data.slice(0, d.count)));
    return undefined;
  };
  const ask = (ofs, count) => {
    const r = new common.LogRequestData();
    r.targetSystem = 1; r.targetComponent = 1; r.id = id; r.ofs = ofs; r.count = count;
    return gcs.send(r);
  };
  await ask(0, 0xFFFFFFFF);
  await sleep(500);
  while (Date.now() - last < 700) await sleep(100);
  let holes = 0;
  // a new request ends the one before, so each run waits for its last piece (or a second of silence);
  // a busy host may need more passes than a quiet one
  for (let pass = 0; pass < 20; pass++) {
    const missing = [];
    for (let ofs = 0; ofs < size; ofs += 90) if (!got.has(ofs)) missing.push(ofs);
    if (missing.length === 0) break;
    holes += missing.length;
    // runs of lost pieces, each asked for in one request
    for (let i = 0; i < missing.length;) {
      let j = i;
      while (j + 1 < missing.length && missing[j + 1] === missing[j] + 90) j++;
      const asked = Date.now();
      await ask(missing[i], (j - i + 1) * 90);
      while (!got.has(missing[j]) && Date.now() - asked < 5000 &&
             (Date.now() - asked < 200 || Date.now() - Math.max(last, asked) < 1000)) await sleep(10);
      i = j + 1;
    }
  }
  gcs.onPacket = restore;
  const out = Buffer.alloc(size);
  for (let ofs = 0; ofs < size; ofs += 90) {
    const piece = got.get(ofs);
    if (!piece) return { bytes: null, holes };
    piece.copy(out, ofs);
  }
  return { bytes: out, holes };
}

module.exports = { FTP, LOG_ENTRY, LOG_DATA, ACK, NAK, OP, ERR_EOF, crc32, decodeFtp, FtpClient, logDownload };

// The flight log streamed to a ground station: LOGGING_START, the LOGGING_DATA and LOGGING_DATA_ACKED
// frames (each acknowledged one answered with LOGGING_ACK), LOGGING_STOP; the chunks put together as
// a station does it read back with tools/ruzi_info.py.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { common } = require('node-mavlink');
const { check, finish, Image, Gcs, sleep } = require('./gcs_client');

const RUZI_INFO = path.join(__dirname, '..', '..', 'tools', 'ruzi_info.py');
const ACCEPTED = 0, IN_PROGRESS = 5;
const HEADER = 16;

// The byte stream from the chunks by sequence. A lost chunk cuts the stream back to the end of the last
// whole record; it goes on at the first record that begins in a later chunk.
function assemble(chunks) {
  const seqs = [...chunks.keys()].sort((a, b) => a - b);
  let buf = Buffer.alloc(0), whole = 0, prev = -1, lost = false, gaps = 0;
  for (const seq of seqs) {
    const c = chunks.get(seq);
    if (seq !== prev + 1) {
      gaps++;
      buf = buf.subarray(0, whole);
      lost = true;
    }
    prev = seq;
    let from = 0;
    if (lost) {
      if (c.offset === 255) continue;
      from = c.offset;
      lost = false;
    }
    buf = Buffer.concat([buf, Buffer.from(c.data.slice(from, c.length))]);
    if (whole === 0 && buf.length >= HEADER) whole = HEADER;
    while (whole >= HEADER && whole + 3 <= buf.length && whole + 3 + buf.readUInt16LE(whole) <= buf.length) {
      whole += 3 + buf.readUInt16LE(whole);
    }
  }
  return { bytes: buf, gaps };
}

function loggingAck(sequence) {
  const a = new common.LoggingAck();
  a.sequence = sequence; a.targetSystem = 1; a.targetComponent = 1;
  return a;
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-logstream-'));
  const gcs = new Gcs();
  await gcs.bind();
  const image = new Image(root);
  const beat = setInterval(() => gcs.heartbeat(), 1000);
  const chunks = new Map();
  let acked = 0, stopped = false, afterStop = 0;
  // every acknowledged chunk is answered at once, as a station does
  const onPacket = gcs.onPacket.bind(gcs);
  gcs.onPacket = p => {
    if (p.header.msgid !== 266 && p.header.msgid !== 267) return onPacket(p);
    if (stopped) { afterStop++; return; }
    const d = p.protocol.data(p.payload, p.header.msgid === 266 ? common.LoggingData : common.LoggingDataAcked);
    chunks.set(d.sequence, { length: d.length, offset: d.firstMessageOffset, data: d.data });
    if (p.header.msgid === 267) { acked++; gcs.send(loggingAck(d.sequence)); }
  };

  try {
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'HEARTBEAT arrives');
    // the logger starts last at boot: until it runs, the start is not answered
    let result = null;
    for (let i = 0; i < 20 && result !== ACCEPTED; i++) {
      await gcs.command(2510, [0]);
      const a = await gcs.ack(2510, 1000);
      result = a === null ? null : a.data.result;
      if (result !== ACCEPTED) await sleep(1000);
    }
    check(result === ACCEPTED, 'LOGGING_START: ACCEPTED');
    await sleep(4000);
    check(chunks.size > 20, `data frames arrive (${chunks.size} chunks, ${acked} acknowledged)`);
    check(acked > 0, 'acknowledged frames answered, the stream goes on after them');

    await gcs.command(2511, []);
    const progress = await gcs.next(p => p.id === 77 && p.data.command === 2511 && p.data.result === IN_PROGRESS, 3000);
    const done = await gcs.next(p => p.id === 77 && p.data.command === 2511 && p.data.result === ACCEPTED, 5000);
    check(progress !== null && done !== null, 'LOGGING_STOP: IN_PROGRESS, then ACCEPTED');
    await sleep(200);
    stopped = true;
    await sleep(1500);
    check(afterStop === 0, `no data frame after the stop (${afterStop})`);

    const { bytes, gaps } = assemble(chunks);
    check(chunks.has(0) && chunks.get(0).offset === 0, 'the stream begins with chunk 0 at the header');
    const file = path.join(root, 'stream.ulg');
    fs.writeFileSync(file, bytes);
    const summary = execFileSync('python3', [RUZI_INFO, file], { encoding: 'utf8' });
    const head = summary.match(/^version 1, header timestamp \d+ us, (\d+) records, (\d+) bytes left over/);
    check(head !== null && Number(head[1]) > 100, `the reader decodes the stream (${summary.split('\n')[0]}, ${gaps} gaps)`);
    check(head !== null && head[2] === '0', 'nothing left over after the last record');
    check(/info:\n(.*\n)*? {2}sys_name: KAV/.test(summary) && /parameters:\n {2}\w+ = /.test(summary),
      'version block and parameters of the definitions');
    const formats = execFileSync('python3', [RUZI_INFO, file, '--formats'], { encoding: 'utf8' });
    const topics = [...summary.matchAll(/^ {2}(\w+) \d+: (\d+) records/mg)];
    check(topics.length > 5 && topics.every(t => new RegExp(`^ {2}${t[1]}: `, 'm').test(formats)),
      `every logged topic has its format (${topics.length} topics)`);
    const withData = topics.filter(t => Number(t[2]) > 0).map(t => t[1]);
    check(withData.includes('sensor_combined'), `topic data in the stream (${withData.slice(0, 8).join(', ')}, ...)`);
    const table = execFileSync('python3', [RUZI_INFO, file, '--topic', 'sensor_combined'], { encoding: 'utf8' });
    const rows = table.trim().split('\n');
    check(rows[0].startsWith('timestamp') && rows.length > 10, `sensor_combined rows decode (${rows.length - 1})`);
  } catch (e) {
    check(false, `exception: ${e.stack}`);
  }

  await finish(image, gcs, root, beat);
}

main();

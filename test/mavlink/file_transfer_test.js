// Files and logs over the USB link: a log written by the logger fetched by file-transfer bursts and by
// LOG_REQUEST_DATA, each with 5 % of the vehicle's packets dropped by the client (the gaps asked for
// again), equal to the card's file byte for byte and read by tools/ruzi_info.py; the server's CRC-32
// against the client's; the parameter metadata of /etc unpacked (xz) equal to the build's; an upload in
// 239-byte pieces with a repeated request, rename, truncate, remove.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { common } = require('node-mavlink');
const { check, finish, Image, Gcs, sleep } = require('./gcs_client');
const { LOG_ENTRY, ACK, NAK, OP, crc32, FtpClient, logDownload } = require('./ftp_client');

const RUZI_INFO = path.join(__dirname, '..', '..', 'tools', 'ruzi_info.py');
const PARAMS_XZ = process.argv[3];   // the build's parameters.json.xz, which /etc/extras holds
const unxz = bytes => execFileSync('python3', ['-c',
  'import lzma, sys; sys.stdout.buffer.write(lzma.decompress(sys.stdin.buffer.read(), format=lzma.FORMAT_XZ))'],
{ input: bytes, maxBuffer: 64 << 20 });
// 5 % of the vehicle's packets lost, the same ones on every run
let lcg = 12345;
const lost = () => { lcg = (lcg * 1103515245 + 12345) & 0x7fffffff; return lcg % 100 < 5; };

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-ftp-'));
  const gcs = new Gcs();
  await gcs.bind();
  gcs.sock.setRecvBufferSize(4 << 20);   // a whole-file LOG_DATA run comes back to back
  const image = new Image(root);
  const beat = setInterval(() => gcs.heartbeat(), 1000);
  const ftp = new FtpClient(gcs, lost);

  try {
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'HEARTBEAT arrives');
    await sleep(3000);
    image.shell('logger on');
    // while the logger writes: the parameter metadata in the read-only /etc
    const logging = Date.now();
    const metaPath = Buffer.from('/etc/extras/parameters.json.xz');
    const built = fs.readFileSync(PARAMS_XZ);
    const metaOpen = await ftp.request(OP.openRO, { data: metaPath }, true);
    check(metaOpen !== null && metaOpen.opcode === ACK && metaOpen.data.readUInt32LE(0) === built.length,
      `parameters.json.xz opened, with its size (${built.length} bytes)`);
    const meta = await ftp.download(built.length);
    await ftp.request(OP.terminate, {}, true);
    let json = null;
    try { json = JSON.parse(unxz(meta.bytes || Buffer.alloc(0)).toString('utf8')); } catch (e) { json = null; }
    check(json !== null && JSON.stringify(json) === JSON.stringify(JSON.parse(unxz(built).toString('utf8'))) &&
      JSON.stringify(json).includes('"MAV_0_HL_FREQ"'),
    `parameters.json.xz by bursts with 5 % lost unpacks to the build's parameters.json (${meta.holes} holes read again, ${Date.now() - logging} ms)`);

    await sleep(Math.max(0, 3000 - (Date.now() - logging)));
    image.shell('logger off');

    // the log as the card holds it, once the logger has closed it: its size unchanged for a second
    // (a slow host, a sanitizer build, takes longer than the usual moment)
    const logRoot = path.join(root, 'sdcard', 'log');
    const logFiles = () => (fs.existsSync(logRoot) ? fs.readdirSync(logRoot) : [])
      .flatMap(d => fs.readdirSync(path.join(logRoot, d)).map(f => `${d}/${f}`));
    const logBytes = () => logFiles().reduce((n, f) => n + fs.statSync(path.join(logRoot, f)).size, 0);
    await sleep(1500);
    for (let last = -1, still = 0, t = 0; still < 5 && t < 150; t++) {
      const n = logBytes();
      still = n === last ? still + 1 : 0;
      last = n;
      await sleep(200);
    }
    const files = logFiles();
    check(files.length === 1, `one log on the card (${files.join(', ')})`);
    const card = fs.readFileSync(path.join(logRoot, files[0]));

    // FTP: the listings lead to it
    const top = await ftp.list('/fs/microsd/log');
    check(top.includes('D' + files[0].split('/')[0]), `listing of the log folder (${top.join(' ')})`);
    const inDir = await ftp.list('/fs/microsd/log/' + files[0].split('/')[0]);
    check(inDir.includes(`F${files[0].split('/')[1]}\t${card.length}`), `the file with its size (${inDir.join(' ')})`);

    const vpath = Buffer.from('/fs/microsd/log/' + files[0]);
    const open = await ftp.request(OP.openRO, { data: vpath }, true);
    check(open !== null && open.opcode === ACK && open.data.readUInt32LE(0) === card.length, 'opened, with its size');
    const burst = await ftp.download(card.length);
    check(burst.bytes !== null && burst.bytes.equals(card),
      `bursts with 5 % lost equal the card's file (${card.length} bytes, ${burst.holes} holes read again)`);
    check((await ftp.request(OP.terminate, {}, true)).opcode === ACK, 'session terminated');
    const crc = await ftp.request(OP.crc, { data: vpath }, true);
    check(crc !== null && crc.data.readUInt32LE(0) === crc32(card), 'CRC-32 of the server equals the client\'s');

    const file = path.join(root, 'fetched.ulg');
    fs.writeFileSync(file, burst.bytes || Buffer.alloc(0));
    const summary = execFileSync('python3', [RUZI_INFO, file], { encoding: 'utf8' });
    check(/^version 1, header timestamp \d+ us, \d+ records, 0 bytes left over/.test(summary),
      `the reader decodes the fetched log (${summary.split('\n')[0]})`);

    // log download
    const entries = [];
    const onPacket = gcs.onPacket.bind(gcs);
    const restore = gcs.onPacket;
    gcs.onPacket = p => {
      if (p.header.msgid === LOG_ENTRY) entries.push(p.protocol.data(p.payload, common.LogEntry));
      return onPacket(p);
    };
    const list = new common.LogRequestList();
    list.targetSystem = 1; list.targetComponent = 1; list.start = 0; list.end = 0xFFFF;
    await gcs.send(list);
    await sleep(1000);
    gcs.onPacket = restore;
    check(entries.length === 1 && entries[0].numLogs === 1 && entries[0].size === card.length,
      `LOG_ENTRY of the log (${entries.map(e => `${e.id}:${e.size}`).join(' ')})`);
    const logged = await logDownload(gcs, 0, card.length, lost);
    check(logged.bytes !== null && logged.bytes.equals(card),
      `LOG_DATA with 5 % lost equals the card's file (${logged.holes} pieces asked again)`);
    const end = new common.LogRequestEnd();
    end.targetSystem = 1; end.targetComponent = 1;
    await gcs.send(end);

    // upload: 100 kB in 239-byte pieces, one request repeated
    const content = Buffer.alloc(100000);
    for (let i = 0; i < content.length; i++) content[i] = (i * 7 + (i >> 8)) & 0xff;
    check((await ftp.request(OP.create, { data: Buffer.from('/fs/microsd/up.part') })).opcode === ACK, 'created');
    let writes = true;
    for (let ofs = 0; ofs < content.length; ofs += 239) {
      const r = await ftp.request(OP.write, { data: content.subarray(ofs, ofs + 239), offset: ofs }, ofs === 239 * 20);
      writes = writes && r !== null && r.opcode === ACK;
    }
    check(writes, 'every piece acknowledged');
    await ftp.request(OP.terminate);
    const rename = Buffer.concat([Buffer.from('/fs/microsd/up.part\0'), Buffer.from('/fs/microsd/up.dat')]);
    check((await ftp.request(OP.rename, { data: rename })).opcode === ACK, 'renamed');
    const up = path.join(root, 'sdcard', 'up.dat');
    check(fs.existsSync(up) && fs.readFileSync(up).equals(content), 'the upload reads back equal');
    fs.writeFileSync(path.join(root, 'sdcard', 'hundred'), Buffer.alloc(100, 0x68));
    check((await ftp.request(OP.truncate, { data: Buffer.from('/fs/microsd/hundred'), offset: 40 })).opcode === ACK &&
      fs.statSync(path.join(root, 'sdcard', 'hundred')).size === 40 &&
      !fs.existsSync(path.join(root, 'sdcard', '.trunc.tmp')), 'truncated 100 -> 40, no temporary file left');
    check((await ftp.request(OP.remove, { data: Buffer.from('/fs/microsd/up.dat') })).opcode === ACK &&
      !fs.existsSync(up), 'removed');
    const key = await ftp.request(OP.openRO, { data: Buffer.from('/fs/microsd/mavlink/mavlink-signing-key.bin') });
    check(key !== null && key.opcode === NAK && key.data[0] === 9, 'the signing key is not served');
  } catch (e) {
    check(false, `exception: ${e.stack}`);
  }

  await finish(image, gcs, root, beat);
}

main();

// A ground-station client for the image's USB port (UDP) and the image it talks to, shared by the
// interoperability checks.
'use strict';
const dgram = require('dgram');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { PassThrough } = require('stream');
const { MavLinkPacketSplitter, MavLinkPacketParser, MavLinkProtocolV2, MavLinkData, MavLinkPacketField, minimal,
  common, standard, uavionix,
  registerCustomMessageMagicNumber } = require('node-mavlink');

const IMAGE = process.argv[2];
// The image sends to PORT and listens on PORT + 6; ports 8 apart, so that no client's PORT + 6 is another
// client's PORT when several checks run side by side.
const PORT = 20000 + (process.pid % 5000) * 8;
const REG = { ...minimal.REGISTRY, ...standard.REGISTRY, ...common.REGISTRY, ...uavionix.REGISTRY };
registerCustomMessageMagicNumber('300', 217);   // PROTOCOL_VERSION
registerCustomMessageMagicNumber('345', 209);   // PARAM_ERROR
// messages newer than node-mavlink's tables: checked by their raw payload
for (const [id, crc] of [[8, 117], [290, 251], [291, 10], [380, 232], [410, 160], [411, 106], [412, 33], [413, 77],
  [361, 93], [372, 26], [390, 156]]) {
  registerCustomMessageMagicNumber(String(id), crc);
}
const GCS_SYS = 255, GCS_COMP = 190;
const EVENT = 410, CURRENT_EVENT_SEQUENCE = 411;

const result = { failures: 0 };
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) result.failures++;
}

class Image {
  constructor(root, args = []) {
    this.out = '';
    this.proc = spawn(IMAGE, ['--root', root, '--pace', '1', '--airframe', '4001', '--usb-udp', String(PORT), ...args],
      { stdio: ['pipe', 'pipe', 'pipe'] });
    this.proc.stdout.on('data', d => { this.out += d; });
    this.proc.stderr.on('data', d => { this.out += d; });
    this.exited = new Promise(r => this.proc.on('exit', r));
  }
  shell(line) { this.proc.stdin.write(line + '\n'); }
  async stop() {
    if (this.proc.exitCode !== null) return;
    this.shell('reboot -b');
    const t = setTimeout(() => this.proc.kill('SIGKILL'), 30000);   // a sanitizer build shuts down slowly
    await this.exited;
    clearTimeout(t);
  }
}

const sleep = ms => new Promise(r => setTimeout(r, ms));

// The world's truth written by the image (--truth): one record per line, named by the header's columns.
function readTruth(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n').filter(l => l.length > 0);
  const columns = lines[0].slice(1).trim().split(/\s+/);
  return lines.slice(1).map(l => Object.fromEntries(l.trim().split(/\s+/).map((v, i) => [columns[i], Number(v)])));
}

// The truth at a time (us), interpolated between its records.
function truthAt(truth, tUs) {
  let lo = 0, hi = truth.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (truth[mid].time_us < tUs) lo = mid + 1; else hi = mid;
  }
  if (lo === 0) return truth[0];
  const a = truth[lo - 1], b = truth[lo];
  const w = b.time_us === a.time_us ? 0 : (tUs - a.time_us) / (b.time_us - a.time_us);
  return Object.fromEntries(Object.keys(a).map(k => [k, a[k] + w * (b[k] - a[k])]));
}

// A client on UDP: on the USB port (PORT), or on a serial port the image binds with --serial-udp.
class Gcs {
  constructor(port = PORT) {
    this.port = port;
    this.sock = dgram.createSocket('udp4');
    this.packets = [];
    this.waiters = [];
    this.seq = 0;
    this.taps = [];   // functions that see every packet before onPacket does
    const input = new PassThrough();
    input.pipe(new MavLinkPacketSplitter()).pipe(new MavLinkPacketParser()).on('data', p => {
      for (const tap of this.taps) tap(p);
      this.onPacket(p);
    });
    this.sock.on('message', m => input.write(m));
  }
  bind() { return new Promise(r => this.sock.bind(this.port, '127.0.0.1', r)); }
  close() { this.sock.close(); }
  onPacket(p) {
    const cls = REG[p.header.msgid];
    const entry = { id: p.header.msgid, header: p.header, signed: p.signature !== null, raw: p.payload,
      time: Date.now(), data: cls ? p.protocol.data(p.payload, cls) : null };
    this.packets.push(entry);
    this.waiters = this.waiters.filter(w => !(w.pred(entry) && (w.resolve(entry), true)));
  }
  next(pred, ms = 5000) {
    return new Promise(resolve => {
      const w = { pred, resolve };
      this.waiters.push(w);
      setTimeout(() => { this.waiters = this.waiters.filter(x => x !== w); resolve(null); }, ms);
    });
  }
  frame(msg, key, sys = GCS_SYS, comp = GCS_COMP) {
    const proto = new MavLinkProtocolV2(sys, comp, key ? MavLinkProtocolV2.IFLAG_SIGNED : 0);
    let buf = proto.serialize(msg, this.seq++ & 0xff);
    if (key) buf = proto.sign(buf, 7, key);
    return buf;
  }
  send(msg, key) { return this.sendAs(GCS_SYS, GCS_COMP, msg, key); }
  // a frame from another system on the same socket (an authoriser, a second station)
  sendAs(sys, comp, msg, key) {
    const buf = this.frame(msg, key, sys, comp);
    return new Promise(r => this.sock.send(buf, this.port + 6, '127.0.0.1', r));
  }
  // a ground station's heartbeat (MAV_TYPE_GCS)
  static heartbeatMessage() {
    const hb = new minimal.Heartbeat();
    hb.type = 6; hb.autopilot = 8; hb.mavlinkVersion = 3;
    return hb;
  }
  heartbeat(key) { return this.send(Gcs.heartbeatMessage(), key); }
  command(command, params = [], key) {
    const c = new common.CommandLong();
    c.targetSystem = 1; c.targetComponent = 1; c.command = command;
    [c._param1, c._param2, c._param3, c._param4, c._param5, c._param6, c._param7] =
      [0, 1, 2, 3, 4, 5, 6].map(i => params[i] || 0);
    return this.send(c, key);
  }
  ack(command, ms = 3000) { return this.next(p => p.id === 77 && p.data.command === command, ms); }
}

// The vehicle's time (ms since boot) of the newest message (before index end) that carries it.
function bootMs(gcs, end = gcs.packets.length) {
  for (let i = end - 1; i >= 0; i--) {
    const d = gcs.packets[i].data;
    if (d && d.timeBootMs !== undefined) return Number(d.timeBootMs);
  }
  return 0;
}

// Arms and asks for a take-off to MIS_TAKEOFF_ALT over the current position (NaN fields), both retried:
// the estimator has its position some 20 s after boot. True once both are accepted.
async function armAndTakeOff(gcs) {
  for (let i = 0; i < 60; i++) {
    await gcs.command(400, [1]);
    const a = await gcs.ack(400, 1000);
    if (a !== null && a.data.result === 0) {
      const c = new common.CommandLong();
      c.targetSystem = 1; c.targetComponent = 1; c.command = 22;
      [c._param1, c._param2, c._param3, c._param4, c._param5, c._param6, c._param7] = [NaN, 0, 0, NaN, NaN, NaN, NaN];
      await gcs.send(c);
      const t = await gcs.ack(22, 1000);
      if (t !== null && t.data.result === 0) return true;
    }
    await sleep(1000);
  }
  return false;
}

// A prepare step for startFlight that puts files (path: text) on the SD card, such as etc/config.txt.
function onCard(files) {
  return root => {
    for (const [file, text] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(root, 'sdcard', file)), { recursive: true });
      fs.writeFileSync(path.join(root, 'sdcard', file), text);
    }
  };
}

// An event's id: this firmware's component in the top byte, the low 24 bits of the FNV-1a hash of its
// name (as the event metadata lists it).
function eventId(name) {
  let h = 0x811c9dc5;
  for (const c of Buffer.from(name)) h = Math.imul(h ^ c, 0x01000193) >>> 0;
  return ((1 << 24) | (h & 0xffffff)) >>> 0;
}

// Waits until the vehicle's clock has moved on by s seconds; the wall clock only bounds a vehicle that
// stopped talking (a loaded host may run the image below pace 1).
async function vehicleSeconds(gcs, s) {
  const end = bootMs(gcs) + s * 1000;
  const wallEnd = Date.now() + s * 1000 + 20000;
  while (bootMs(gcs) < end && Date.now() < wallEnd) await sleep(20);
}

// Waits in the vehicle's time (at most s seconds) until cond() holds.
async function vehicleUntil(gcs, s, cond) {
  const end = bootMs(gcs) + s * 1000;
  const wallEnd = Date.now() + s * 1000 + 20000;
  while (!cond() && bootMs(gcs) < end && Date.now() < wallEnd) await sleep(50);
  return cond();
}

// Whether the image prints the text (after the mark `from`) within ms of wall time.
async function waitFor(image, text, ms, from = 0) {
  const until = Date.now() + ms;
  while (!image.out.slice(from).includes(text) && Date.now() < until) await sleep(50);
  return image.out.slice(from).includes(text);
}

// A new instance set up as a ready vehicle (its calibrations run first: some 100 virtual s as fast as it
// goes), the parameters ([name, value] pairs) set and saved, then the image started again with the
// options; its output holds both starts. { image, boot: where the second start's output begins }.
async function setUpWithParams(gcs, root, params, options) {
  let image = new Image(root, ['--vehicle-setup']);
  check(await gcs.next(p => p.id === 0, 120000) !== null, 'the vehicle sends heartbeats');
  for (const [name, value] of params) image.shell(`param set ${name} ${value}`);
  image.shell('param save');
  const last = params[params.length - 1][0];
  image.shell(`param show ${last}`);
  check(await waitFor(image, `${last} [`, 10000), `set and saved: ${params.map(p => p.join(' ')).join(', ')}`);
  await image.stop();
  const out = image.out;
  image = new Image(root, ['--vehicle-setup', ...options]);
  image.out = out + image.out;
  return { image, boot: out.length };
}

// The value a shell line prints after the mark that matches the pattern (its first group), or null.
async function shellValue(image, line, pattern) {
  const mark = image.out.length;
  image.shell(line);
  for (let t = 0; t < 200; t++) {
    const m = pattern.exec(image.out.slice(mark));
    if (m) return m[1];
    await sleep(50);
  }
  return null;
}

// A parameter's value as `param show` prints it.
const paramValue = async (image, name) =>
  Number(await shellValue(image, `param show ${name}`, new RegExp(`\\b${name} \\[[^\\]]*\\] : (-?[\\d.]+)`)));

// The ground station's sticks (MANUAL_CONTROL every 20 ms, throttle centred): change them in sticks,
// clearInterval(timer) at the end.
function groundSticks(gcs) {
  const sticks = { x: 0, y: 0, z: 500, r: 0 };
  const timer = setInterval(() => {
    const mc = new common.ManualControl();
    mc.target = 1; mc.x = sticks.x; mc.y = sticks.y; mc.z = sticks.z; mc.r = sticks.r;
    gcs.send(mc);
  }, 20);
  return { sticks, timer };
}

// A roll-rate step flown in acro mode by the stick (the sticks' y, of its full deflection) for s seconds,
// back to position mode after it: its window in the vehicle's time (us).
async function acroRollStep(image, gcs, sticks, stick, s) {
  image.shell('commander mode acro');
  await vehicleSeconds(gcs, 1);
  const from = bootMs(gcs) * 1000;
  sticks.y = stick * 1000;
  await vehicleSeconds(gcs, s);
  sticks.y = 0;
  const to = bootMs(gcs) * 1000;
  await vehicleSeconds(gcs, 0.3);
  image.shell('commander mode posctl');
  await vehicleSeconds(gcs, 8);
  return { from, to };
}

// The truth's roll rate in a step's window against its target: the 10-90 % rise (s), the overshoot
// (of the target) and the samples.
function rollStepFigures(truth, step, target) {
  const part = truth.filter(s => s.time_us >= step.from && s.time_us < step.to);
  const t10 = part.find(s => s.p_rad_s >= 0.1 * target);
  const t90 = part.find(s => s.p_rad_s >= 0.9 * target);
  const riseS = t10 && t90 ? (t90.time_us - t10.time_us) / 1e6 : Infinity;
  const peak = Math.max(...part.map(s => s.p_rad_s));
  return { riseS, overshoot: (peak - target) / target, n: part.length };
}

// EVENT's payload with the zeros MAVLink 2 trims from its end restored: id, time (ms), sequence, destination,
// log levels, then the arguments from byte 13.
const eventPayload = p => Buffer.concat([p.raw, Buffer.alloc(Math.max(0, 53 - p.raw.length))]);
const isEvent = p => p.id === EVENT && p.header.sysid === 1 && p.raw.length >= 4;

// The EVENT messages of the event by its name (once each, resent ones too): their payload and the vehicle's
// time (s) the event was sent at.
function events(gcs, name) {
  const id = eventId(name);
  const seen = new Set();
  return gcs.packets.filter(isEvent).map(eventPayload).filter(raw => raw.readUInt32LE(0) === id)
    .filter(raw => !seen.has(raw.readUInt16LE(8)) && seen.add(raw.readUInt16LE(8)))
    .map(raw => ({ t: raw.readUInt32LE(4) / 1000, raw }));
}

// REQUEST_EVENT (412); node-mavlink's installed tables do not have it.
class RequestEvent extends MavLinkData {}
RequestEvent.MSG_ID = 412;
RequestEvent.MSG_NAME = 'REQUEST_EVENT';
RequestEvent.PAYLOAD_LENGTH = 6;
RequestEvent.MAGIC_NUMBER = 33;
RequestEvent.FIELDS = [['first_sequence', 'firstSequence', 0, 2, 'uint16_t'], ['last_sequence', 'lastSequence', 2, 2, 'uint16_t'],
  ['target_system', 'targetSystem', 4, 1, 'uint8_t'], ['target_component', 'targetComponent', 5, 1, 'uint8_t']]
  .map(([source, name, offset, size, type]) => new MavLinkPacketField(source, name, offset, false, size, type, ''));

// Asks the vehicle again for the events missing between those received (a busy link drops some), as a
// ground station does: the sequence counts up by one an event (wrapping at 65536), and the newest one sent
// (CURRENT_EVENT_SEQUENCE) closes a gap at the end; each gap once.
function requestMissingEvents(gcs) {
  gcs.requestedEvents = gcs.requestedEvents || new Set();
  const seqs = gcs.packets.filter(isEvent).map(p => eventPayload(p).readUInt16LE(8));
  const current = gcs.packets.filter(p => p.id === CURRENT_EVENT_SEQUENCE && p.header.sysid === 1 && p.raw.length >= 2);
  if (current.length) seqs.push((current[current.length - 1].raw.readUInt16LE(0) + 1) & 0xffff);
  let last = seqs.length ? seqs[0] : 0;
  for (const seq of seqs.slice(1)) {
    const ahead = (seq - last) & 0xffff;
    if (ahead > 1 && ahead < 200 && !gcs.requestedEvents.has(last)) {
      gcs.requestedEvents.add(last);
      const m = new RequestEvent();
      Object.assign(m, { firstSequence: (last + 1) & 0xffff, lastSequence: (seq - 1) & 0xffff, targetSystem: 1,
        targetComponent: 1 });
      gcs.send(m);
    }
    if (ahead > 0 && ahead < 0x8000) last = seq;
  }
}

// the vehicle's time (s) of the event's first message, or undefined
function eventTime(gcs, name) {
  const e = events(gcs, name);
  return e.length ? e[0].t : undefined;
}

// A seeded normal sampler (Box-Muller over a 32-bit LCG): the same noise in every run; returns sigma => sample.
function gaussian(seed) {
  let s = seed >>> 0;
  const uniform = () => { s = (Math.imul(s, 1664525) + 1013904223) >>> 0; return (s + 1) / 4294967297; };
  return sigma => sigma * Math.sqrt(-2 * Math.log(uniform())) * Math.cos(2 * Math.PI * uniform());
}

// A new instance set up by --vehicle-setup flying the scenario at the pace, its truth in flight.truth, and a
// ground station beating at the vehicle's 1 Hz; args: more image options; prepare(root) runs before the boot.
async function startFlight(name, pace, scenario, args = [], prepare = null) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `kav-${name}-`));
  if (prepare) prepare(root);
  const gcs = new Gcs();
  await gcs.bind();
  const image = new Image(root, ['--pace', String(pace), '--vehicle-setup', '--scenario', scenario,
    '--truth', 'flight.truth', ...args]);
  const beat = setInterval(() => gcs.heartbeat(), 1000 / pace);
  return { root, gcs, image, beat };
}

// Stops the image and the client, removes the instance folder and ends with the result of the checks.
async function finish(image, gcs, root, beat) {
  clearInterval(beat);
  await image.stop();
  gcs.close();
  fs.rmSync(root, { recursive: true, force: true });
  console.log(result.failures ? `${result.failures} checks failed` : 'all checks passed');
  if (result.failures) console.log(image.out.slice(-6000));
  process.exit(result.failures ? 1 : 0);
}

module.exports = { IMAGE, PORT, REG, GCS_SYS, GCS_COMP, check, finish, Image, Gcs, readTruth, sleep, bootMs, eventId,
  startFlight, onCard, armAndTakeOff, events, eventTime, requestMissingEvents, vehicleSeconds, vehicleUntil, shellValue,
  paramValue, groundSticks, acroRollStep, rollStepFigures, truthAt, gaussian, waitFor, setUpWithParams };

// What the flights of a plane share: points about home on the ellipsoid, the atmosphere's equivalent
// airspeed, attitudes and rates from the world's truth, events and mission items by the vehicle's time,
// and waits in it (asking for the events a busy link dropped).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Geodesic } = require('geographiclib-geodesic');
const { MavLinkData, MavLinkPacketField } = require('node-mavlink');
const { Image, Gcs, bootMs, eventId } = require('./gcs_client');

const HOME = { lat: 47.397742, lon: 8.545594, alt: 488 };
const HEARTBEAT = 0, MISSION_CURRENT = 42, EVENT = 410, CURRENT_EVENT_SEQUENCE = 411;
const WGS84 = Geodesic.WGS84;

// a point north and east of home (m) on the ellipsoid, and back
function toLatLon(north, east) {
  const r = WGS84.Direct(HOME.lat, HOME.lon, Math.atan2(east, north) * 180 / Math.PI, Math.hypot(north, east));
  return north === 0 && east === 0 ? { lat: HOME.lat, lon: HOME.lon } : { lat: r.lat2, lon: r.lon2 };
}
function toLocal(p) {
  const r = WGS84.Inverse(HOME.lat, HOME.lon, p.lat, p.lon);
  const azi = r.azi1 * Math.PI / 180;
  return [r.s12 * Math.cos(azi), r.s12 * Math.sin(azi)];
}

// the standard atmosphere's true airspeed per equivalent airspeed at a height over home
function easToTas(height) {
  const t = 288.15 - 0.0065 * (HOME.alt + height);
  const rho = 101325 * Math.pow(t / 288.15, 5.25588) / (287.05 * t);
  return Math.sqrt(1.225 / rho);
}
const height = s => -s.down_m;
const rollDeg = s => Math.atan2(2 * (s.qw * s.qx + s.qy * s.qz), 1 - 2 * (s.qx * s.qx + s.qy * s.qy)) * 180 / Math.PI;
const pitchDeg = s => Math.asin(Math.max(-1, Math.min(1, 2 * (s.qw * s.qy - s.qz * s.qx)))) * 180 / Math.PI;
const between = (truth, a, b) => truth.filter(s => s.time_us >= a * 1e6 && s.time_us <= b * 1e6);
const span = samples => (samples[samples.length - 1].time_us - samples[0].time_us) * 1e-6;
const climb = samples => (height(samples[samples.length - 1]) - height(samples[0])) / span(samples);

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

// the vehicle's time (s) at which each mission item became current
function itemStarts(gcs) {
  const starts = {};
  gcs.packets.forEach((p, i) => {
    if (p.id === MISSION_CURRENT && p.header.sysid === 1 && starts[p.data.seq] === undefined) {
      starts[p.data.seq] = bootMs(gcs, i) / 1000;
    }
  });
  return starts;
}

// waits until the vehicle's clock has reached t_s (or the link falls silent)
async function until(gcs, t_s) {
  while (bootMs(gcs) < t_s * 1000) {
    if (await gcs.next(p => p.id === HEARTBEAT && p.header.sysid === 1, 5000) === null) return false;
    requestMissingEvents(gcs);
  }
  return true;
}

// A new standard plane (airframe 2100, --vehicle-setup) flying the scenario's text at the pace, its truth in
// truthFile, and a ground station beating at the vehicle's 1 Hz; args: more image options.
async function startPlane(name, pace, scenarioText, args = []) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `kav-${name}-`));
  const scenario = path.join(root, 'plane.scn');
  fs.writeFileSync(scenario, scenarioText);
  const gcs = new Gcs();
  await gcs.bind();
  const image = new Image(path.join(root, 'instance'), ['--pace', String(pace), '--airframe', '2100', '--vehicle-setup',
    '--scenario', scenario, '--truth', 'flight.truth', ...args]);
  const beat = setInterval(() => gcs.heartbeat(), 1000 / pace);
  return { root, gcs, image, beat, truthFile: path.join(root, 'instance', 'flight.truth') };
}

module.exports = { HOME, HEARTBEAT, EVENT, toLatLon, toLocal, itemStarts, easToTas, height, rollDeg, pitchDeg, between, span, climb, events,
  eventTime, until, startPlane };

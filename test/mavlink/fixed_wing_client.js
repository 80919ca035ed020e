// What the flights of a plane share: points about home on the ellipsoid, the atmosphere's equivalent
// airspeed, attitudes and rates from the world's truth, events and mission items by the vehicle's time,
// and waits in it (asking for the events a busy link dropped).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Geodesic } = require('geographiclib-geodesic');
const { Image, Gcs, bootMs, events, eventTime, requestMissingEvents } = require('./gcs_client');

const HOME = { lat: 47.397742, lon: 8.545594, alt: 488 };
const HEARTBEAT = 0, MISSION_CURRENT = 42, EVENT = 410;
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

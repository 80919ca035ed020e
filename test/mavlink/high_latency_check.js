// HIGH_LATENCY2 of a flight on TELEM 1 (MAV_0_MODE 6, MAV_0_HL_FREQ 0.1, set by the card's
// etc/config.txt before the links start; the port on UDP by --serial-udp) judged against the world's truth.
'use strict';
const { PORT, check, Gcs, onCard, eventTime } = require('./gcs_client');

const HL_PORT = PORT + 1;   // sends to PORT + 1, listens on PORT + 7: clear of the USB port's pair
const HIGH_LATENCY2 = 235, MISSION_CURRENT = 42;
const CUSTOM_MODE_MISSION = 4 | (4 << 8);   // main mode AUTO, sub mode MISSION
const PERIOD_MS = 10000;
const HOME = { lat: 47.397742, lon: 8.545594, alt: 488 };
const M_PER_DEG_LAT = 111195;
const M_PER_DEG_LON = M_PER_DEG_LAT * Math.cos(HOME.lat * Math.PI / 180);

// What the estimate may differ from the truth by, beyond a field's resolution.
const SPEED_EST = 0.15, CLIMB_EST = 0.3, POS_EST_M = 1.5, ALT_EST_M = 1.0, HEADING_EST_DEG = 2,
  BATTERY_EST = 3, THROTTLE_EST = 3;

const highLatencySetup = {
  prepare: onCard({ 'etc/config.txt': 'param set MAV_0_MODE 6\nparam set MAV_0_HL_FREQ 0.1\n' }),
  args: ['--serial-udp', `/dev/ttyS0=${HL_PORT}`],
};

async function highLatencyClient() {
  const hl = new Gcs(HL_PORT);
  await hl.bind();
  return hl;
}

const mean = xs => xs.reduce((a, b) => a + b, 0) / xs.length;
const yawDeg = s => {
  const yaw = Math.atan2(2 * (s.qw * s.qz + s.qx * s.qy), 1 - 2 * (s.qy * s.qy + s.qz * s.qz)) * 180 / Math.PI;
  return (yaw + 360) % 360;
};
const angleOff = (a, b) => Math.abs(((a - b) % 360 + 540) % 360 - 180);

// hl: the client on TELEM 1, gcs the ground station on USB; lostMs: the vehicle's time of the station's last heartbeat; lossS:
// COM_DL_LOSS_T; endMs: the vehicle's time of the landing.
function judgeHighLatency(hl, gcs, truth, lostMs, lossS, endMs) {
  const hlPackets = hl.packets.filter(p => p.id === HIGH_LATENCY2);
  const msgs = hlPackets.map(p => p.data);
  const before = msgs.filter(m => m.timestamp < lostMs + lossS * 1000);
  check(before.length === 0, `no HIGH_LATENCY2 while the ground station is in contact (${before.length})`);
  // the link takes over when the vehicle finds the station lost: the time of its event (the client's own
  // reading of the vehicle's clock lags it on a loaded host)
  const lost = eventTime(gcs, 'commander_gcs_lost');
  const lossMs = lost === undefined ? NaN : lost * 1000;
  check(lost !== undefined && msgs.length > 0 && msgs[0].timestamp - lossMs < 3000 && lossMs - lostMs >= lossS * 1000,
    `the first within 3 s of the station's loss, found ${lossS} s or more after its last heartbeat: ` +
    (msgs.length ? `${((msgs[0].timestamp - lossMs) / 1000).toFixed(2)} s, lost ${((lossMs - lostMs) / 1000).toFixed(2)} s` : 'none'));
  const gaps = msgs.slice(1).map((m, i) => m.timestamp - msgs[i].timestamp);
  check(gaps.length >= 3 && gaps.every(g => Math.abs(g - PERIOD_MS) <= 20), `then one every 10 s: ${gaps.join(' ')} ms`);

  // each period between two messages in flight against the truth of that period
  const at = ms => truth.reduce((best, s) => Math.abs(s.time_us / 1000 - ms) < Math.abs(best.time_us / 1000 - ms) ? s : best);
  const motors = Object.keys(truth[0]).filter(k => /^motor\d+$/.test(k));
  const rows = [];
  for (let i = 1; i < msgs.length; i++) {
    const [a, b] = [msgs[i - 1].timestamp, msgs[i].timestamp];
    if (b > endMs) break;
    const period = truth.filter(s => s.time_us / 1000 > a && s.time_us / 1000 <= b);
    const m = msgs[i];
    const now = at(b);
    const speed = mean(period.map(s => Math.hypot(s.vn_m_s, s.ve_m_s)));
    const climb = Math.max(...period.map(s => Math.abs(s.vd_m_s)));
    const battery = mean(period.map(s => s.battery_remaining)) * 100;
    const throttle = mean(period.map(s => mean(motors.map(k => s[k])))) * 100;
    const north = (m.latitude / 1e7 - HOME.lat) * M_PER_DEG_LAT;
    const east = (m.longitude / 1e7 - HOME.lon) * M_PER_DEG_LON;
    const off = {
      groundspeed: Math.abs(m.groundspeed / 5 - speed) - 0.1 - SPEED_EST,
      climb: Math.abs(m.climbRate / 10 - climb) - 0.05 - CLIMB_EST,
      heading: angleOff(m.heading * 2, yawDeg(now)) - 2 - HEADING_EST_DEG,
      position: Math.hypot(north - now.north_m, east - now.east_m) - 0.01 - POS_EST_M,
      altitude: Math.abs(m.altitude - (HOME.alt - now.down_m)) - 0.5 - ALT_EST_M,
      battery: Math.abs(m.battery - battery) - 0.5 - BATTERY_EST,
      throttle: Math.abs(m.throttle - throttle) - 0.5 - THROTTLE_EST,
    };
    rows.push({ b, off, text: `gs ${m.groundspeed / 5}/${speed.toFixed(2)} climb ${m.climbRate / 10}/${climb.toFixed(2)} ` +
      `hdg ${m.heading * 2}/${yawDeg(now).toFixed(1)} pos ${north.toFixed(1)},${east.toFixed(1)}/` +
      `${now.north_m.toFixed(1)},${now.east_m.toFixed(1)} alt ${m.altitude}/${(HOME.alt - now.down_m).toFixed(1)} ` +
      `bat ${m.battery}/${battery.toFixed(1)} thr ${m.throttle}/${throttle.toFixed(1)}` });
  }
  check(rows.length >= 3, `${rows.length} periods in flight`);
  // the item flown: the vehicle's last MISSION_CURRENT on the USB port before the message (wall time);
  // 65535 when the mission's result did not change in the period
  const inFlight = hlPackets.filter(p => p.data.timestamp > msgs[0].timestamp && p.data.timestamp <= endMs);
  const seqAt = p => {
    const q = gcs.packets.filter(c => c.id === MISSION_CURRENT && c.header.sysid === 1 && c.time <= p.time).pop();
    return q ? q.data.seq : -1;
  };
  const items = inFlight.map((p, i) => ({ sent: p.data.wpNum, seq: seqAt(p),
    before: seqAt(i > 0 ? inFlight[i - 1] : hlPackets[0]) }));
  check(items.length > 0 && items.every(t => t.sent === t.seq || (t.sent === 65535 && t.seq === t.before)),
    `wp_num is the mission's current item (sent/MISSION_CURRENT): ${items.map(t => `${t.sent}/${t.seq}`).join(' ')}`);
  check(inFlight.every(p => p.data.type === 2 && p.data.autopilot === 12 && p.data.customMode === CUSTOM_MODE_MISSION),
    'type quadrotor, autopilot 12, custom mode AUTO mission in flight');
  for (const r of rows) {
    const bad = Object.entries(r.off).filter(([, v]) => !(v <= 0)).map(([k]) => k);
    check(bad.length === 0, `period to ${(r.b / 1000).toFixed(1)} s (sent/truth): ${r.text}` +
      (bad.length ? ` -- off: ${bad.join(', ')}` : ''));
  }
}

module.exports = { highLatencySetup, highLatencyClient, judgeHighLatency };

// The ROS 2 bridge in a flight, seen from a Cyclone DDS participant (kav_dds_check) through the agent
// (kav_xrce_agent) on TELEM 1, bound to UDP by --serial-udp. Set up as a user would: MAV_0_CONFIG 0 and
// UXRCE_DDS_CFG 101, reboot. At pace 1 (the agent's heartbeats run on the wall clock) the checker takes
// every outgoing topic: each at most at its interval, the steady ones at it, the values of the still
// ones equal to `listener`'s; arms through the vehicle-command service (reply ACCEPTED), then flies a
// 10 m square by offboard_control_mode and trajectory_setpoint, each corner reached within 0.5 m on
// the world's truth. External modes over the bridge: one with an arming check registered before arming
// ("External Mode 1: nav_state: 23"), selected through the service and flown; one replacing POSCTL,
// which runs when POSCTL is selected and, fallen silent, gives one "External mode is unresponsive,
// falling back to internal" and POSCTL.
//
// usage: node dds_flight_test.js KAV_IMAGE SCENARIO KAV_XRCE_AGENT KAV_DDS_CHECK IDL_DIR
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { spawn } = require('child_process');
const { PORT, check, finish, Image, Gcs, readTruth, sleep, eventId } = require('../mavlink/gcs_client');

const [SCENARIO, AGENT, CHECKER, IDL_DIR] = process.argv.slice(3, 7);
const TOPICS = path.join(__dirname, '..', '..', 'src', 'modules', 'uxrce_dds_client', 'dds_topics.list');
const SERIAL_PORT = PORT + 3;   // TELEM 1: the image sends here (the agent) and receives on SERIAL_PORT + 6
// a domain of this check's own (26-50; the bridge test takes 1-25): its ports stay below the UDP ports (20000 on)
const DOMAIN = 26 + process.pid % 25;
const ALT_M = 5;
const CORNERS = [[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]];
const TOL_M = 0.5;
const LEG_S = 10;   // at most per corner
const RATE_WINDOW_S = 4;
// topics the system publishes faster than their interval: taken at the interval
const STEADY = ['vehicle_attitude', 'vehicle_local_position', 'vehicle_odometry', 'sensor_combined'];
// topics whose values do not change on the ground: equal to listener's
const STILL = ['vehicle_status', 'home_position', 'vehicle_control_mode', 'vehicle_land_detected', 'failsafe_flags'];
const TYPE = t => `kav_msgs::msg::dds_::${t}_`;
const NAN = 'nan';
const ACCEPTED = 0;

// The outgoing topics of the bridge's table: name, DDS topic, type, interval.
function outTopics() {
  return fs.readFileSync(TOPICS, 'utf8').split('\n').map(l => l.trim().split(/\s+/)).filter(w => w[0] === 'out')
    .map(([, topic, type, version, , interval]) => ({ topic, type, interval: Number(interval),
      dds: `rt/fmu/out/${topic}${Number(version) > 0 ? `_v${version}` : ''}` }));
}

// The names of a type's values in the order the checker prints them: definition order, arrays as
// name[i], nested structures as outer.inner.
function fieldNames(type) {
  const text = fs.readFileSync(path.join(IDL_DIR, `${type}.idl`), 'utf8');
  const body = text.split(`struct ${type}_ {`)[1].split('};')[0];
  const names = [];
  for (const line of body.split('\n')) {
    const m = /^\s*([A-Za-z_:][A-Za-z0-9_: ]*?)\s+([A-Za-z_]\w*)(?:\[(\d+)\])?;/.exec(line);
    if (!m) continue;
    const inner = m[1].startsWith('kav_msgs::') ? fieldNames(m[1].split('::').pop().replace(/_$/, '')) : null;
    const count = m[3] ? Number(m[3]) : 0;
    const each = count ? [...Array(count).keys()].map(i => `${m[2]}[${i}]`) : [m[2]];
    for (const n of each) names.push(...(inner ? inner.map(x => `${n}.${x}`) : [n]));
  }
  return names;
}

// listener's fields of a topic: name (arrays as name[i]) to its printed text.
function listenerFields(text) {
  const fields = {};
  for (const line of text.split('\n')) {
    const m = /^ {4}(\w+): (.*)$/.exec(line);
    if (!m) continue;
    const arr = /^\[([^\]]*)\]/.exec(m[2]);
    if (arr) arr[1].split(',').forEach((v, i) => { fields[`${m[1]}[${i}]`] = v.trim(); });
    else fields[m[1]] = m[2].split(' ')[0];
  }
  return fields;
}

// A value the checker printed against listener's text: equal to the digits listener prints.
function sameValue(dds, shown) {
  if (shown === 'True' || shown === 'False') return Number(dds) === (shown === 'True' ? 1 : 0);
  if (shown === 'nan') return dds === 'nan' || dds === '-nan';
  const decimals = (shown.split('.')[1] || '').length;
  return Math.abs(Number(dds) - Number(shown)) <= 0.5 * 10 ** -decimals * 1.001 + 1e-12;
}

class Checker {
  constructor() {
    this.samples = {};
    this.answers = [];
    this.onSample = null;   // (reader, sample) as each arrives
    this.proc = spawn(CHECKER, ['--domain', String(DOMAIN)], { stdio: ['pipe', 'pipe', 'inherit'],
      env: { ...process.env, CYCLONEDDS_URI: `file://${path.join(__dirname, 'cyclone_loopback.xml')}` } });
    readline.createInterface({ input: this.proc.stdout }).on('line', line => {
      const w = line.split(' ');
      if (w[0] === 'sample') {
        const sample = { t: Number(w[2]), v: w.slice(3) };
        (this.samples[w[1]] = this.samples[w[1]] || []).push(sample);
        if (this.onSample) this.onSample(w[1], sample);
      } else {
        this.answers.push(line);
      }
    });
    this.exited = new Promise(r => this.proc.on('exit', r));
  }
  send(line) { this.proc.stdin.write(line + '\n'); }
  async answer(line, ms = 5000) {
    const from = this.answers.length;
    this.send(line);
    const end = Date.now() + ms;
    while (this.answers.length === from && Date.now() < end) await sleep(5);
    return this.answers[from] || null;
  }
  async endpoint(kind, name, topic, type, reliable = false) {
    return (await this.answer(`${kind} ${name} ${topic} ${type} ${reliable ? 'rel' : 'be'}`)) === `ok ${name}`;
  }
  async matched(name) {
    const a = await this.answer(`matched ${name}`);
    return a !== null && Number(a.split(' ')[2]) > 0;
  }
  taken(name, from = 0) { return (this.samples[name] || []).slice(from); }
  async stop() {
    this.send('quit');
    const t = setTimeout(() => this.proc.kill('SIGKILL'), 10000);
    await this.exited;
    clearTimeout(t);
  }
}

// The value of a field in a printed sample.
const valueOf = (names, sample, field) => sample.v[names.indexOf(field)];

async function waitFor(cond, ms) {
  const end = Date.now() + ms;
  let v = await cond();
  while (!v && Date.now() < end) { await sleep(50); v = await cond(); }
  return v;
}

async function main() {
  const t0 = Date.now();
  const elapsed = () => `${((Date.now() - t0) / 1000).toFixed(1)} s after the start`;
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-dds-flight-'));
  const gcs = new Gcs();
  await gcs.bind();
  const beat = setInterval(() => gcs.heartbeat(), 1000);
  const vehicleBeat = p => p.id === 0 && p.header.sysid === 1;

  // the agent on TELEM 1's UDP port from the start: until the reboot the port carries MAVLink, which
  // the agent drops and counts
  const agentOut = [];
  const agent = spawn(AGENT, ['--udp', String(SERIAL_PORT), '--profiles', path.join(__dirname, 'fastdds_loopback.xml')],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  agent.stderr.on('data', d => agentOut.push(String(d)));
  const checker = new Checker();
  const topics = outTopics();
  for (const tp of topics) {
    check(await checker.endpoint('reader', tp.topic, tp.dds, TYPE(tp.type)), `a Cyclone reader of ${tp.dds}`);
  }

  // as a user sets it up: TELEM 1 from MAVLink to the bridge at 921600 baud, and a reboot
  const image = new Image(root, ['--vehicle-setup', '--scenario', SCENARIO, '--truth', 'flight.truth',
    '--serial-udp', `/dev/ttyS0=${SERIAL_PORT}`]);
  check(await gcs.next(vehicleBeat, 30000) !== null, 'the vehicle boots');
  for (const [name, value] of [['MAV_0_CONFIG', 0], ['UXRCE_DDS_CFG', 101], ['SER_TEL1_BAUD', 921600],
    ['UXRCE_DDS_DOM_ID', DOMAIN], ['COM_OF_LOSS_T', 2], ['COM_OBL_RC_ACT', 0]]) {
    image.shell(`param set ${name} ${value}`);
  }
  image.shell('param save');
  const mark = image.out.length;
  image.shell('reboot');
  check(await waitFor(() => image.out.slice(mark).includes('Starting uXRCE-DDS client on /dev/ttyS0'), 30000),
    'after the reboot the start script starts the client on TELEM 1');
  console.log(`rebooted ${elapsed()}`);
  let setpoint = null;
  // timestamps in the agent's time base (its real-time clock), as a ROS 2 node stamps them
  const stream = setInterval(() => {
    if (setpoint === null) return;
    const now = Date.now() * 1000;
    checker.send(`write ocm ${now} 1 0 0 0 0 0 0`);   // position control only
    checker.send(`write traj ${now} ${setpoint[0]} ${setpoint[1]} ${-ALT_M} ${Array(9).fill(NAN).join(' ')} 0 ${NAN}`);
  }, 50);

  try {
    // every writer of the table meets its Cyclone reader
    const met = await waitFor(async () => {
      for (const tp of topics) if (!(await checker.matched(tp.topic))) return false;
      return true;
    }, 30000);
    check(met, `the ${topics.length} writers meet the Cyclone readers`);
    console.log(`bridge up ${elapsed()}`);

    // rates over a window, and listener's values of the still topics
    const from = Object.fromEntries(topics.map(tp => [tp.topic, checker.taken(tp.topic).length]));
    const wallFrom = Date.now();
    await sleep(RATE_WINDOW_S * 1000);
    const seconds = (Date.now() - wallFrom) / 1000;
    const listener = {};
    for (const topic of STILL) {
      const mark = image.out.length;
      image.shell(`listener ${topic}`);
      await waitFor(() => /\nnsh> /.test(image.out.slice(mark)) || image.out.slice(mark).includes('never published'), 5000);
      listener[topic] = listenerFields(image.out.slice(mark));
    }
    // rates in the vehicle's time (a loaded host runs the image below pace 1): by the samples' own
    // time stamps
    for (const tp of topics) {
      const got = checker.taken(tp.topic, from[tp.topic]);
      const names = fieldNames(tp.type);
      const span = got.length < 3 ? 0 : (Number(valueOf(names, got[got.length - 1], 'timestamp'))
        - Number(valueOf(names, got[0], 'timestamp'))) / 1e6;
      const rate = span > 0 ? (got.length - 1) / span : 0, most = 1000 / tp.interval;
      check(got.length < 3 || rate <= most * 1.15, `${tp.dds}: ${got.length} in ${seconds.toFixed(1)} s, ` +
        `${rate.toFixed(1)}/s, at most ${most.toFixed(1)}/s`);
      if (STEADY.includes(tp.topic)) {
        check(rate >= most * 0.75, `${tp.dds}: steady at its interval ${tp.interval} ms (${rate.toFixed(1)}/s)`);
      }
    }
    for (const topic of STILL) {
      const tp = topics.find(x => x.topic === topic);
      const names = fieldNames(tp.type);
      const shown = listener[topic];
      const compared = names.filter(n => n in shown && !/timestamp|_time$/.test(n));
      // one of the last samples (a field may have changed while the shell answered)
      const recent = checker.taken(topic).slice(-5).reverse();
      const differ = recent.map(r => compared.filter(n => !sameValue(valueOf(names, r, n), shown[n]))
        .map(n => `${n} ${valueOf(names, r, n)} vs ${shown[n]}`));
      check(compared.length > 5 && differ.some(d => d.length === 0),
        `${tp.dds} equals listener's ${compared.length} fields: ${recent.length ? differ[0].join(', ') : 'no sample'}`);
    }
    // timestamps in the agent's time base: near its real-time clock
    const status = checker.taken('vehicle_status').slice(-1)[0];
    const stamp = status ? Number(valueOf(fieldNames('VehicleStatus'), status, 'timestamp')) : 0;
    check(Math.abs(stamp / 1000 - Date.now()) < 3000, `vehicle_status timestamp in the agent's time: ${stamp}`);

    // the vehicle-command service and the setpoint streams
    check(await checker.endpoint('writer', 'rq', 'rq/fmu/vehicle_commandRequest', 'kav_msgs::srv::dds_::VehicleCommand_Request_', true)
      && await checker.endpoint('reader', 'rr', 'rr/fmu/vehicle_commandReply', 'kav_msgs::srv::dds_::VehicleCommand_Response_', true)
      && await checker.endpoint('writer', 'ocm', 'rt/fmu/in/offboard_control_mode', TYPE('OffboardControlMode'))
      && await checker.endpoint('writer', 'traj', 'rt/fmu/in/trajectory_setpoint', TYPE('TrajectorySetpoint')),
    'the service and setpoint endpoints');
    check(await waitFor(() => checker.matched('rq'), 10000) && await waitFor(() => checker.matched('rr'), 10000),
      'the service\'s request and reply topics meet the replier');
    const ackNames = fieldNames('VehicleCommandAck');   // the reply's one member
    const command = async (cmd, p1, p2 = 0) => {
      const from = checker.taken('rr').length;
      checker.send(`write rq 0 ${p1} ${p2} 0 0 0 0 0 ${cmd} 1 1 1 1 0 1`);
      const reply = await waitFor(() => checker.taken('rr', from).find(s => Number(valueOf(ackNames, s, 'command')) === cmd), 3000);
      return reply ? Number(valueOf(ackNames, reply, 'result')) : null;
    };
    // an external mode with an arming check, registered before arming; its checks answered at once
    check(await checker.endpoint('writer', 'reg', 'rt/fmu/in/register_ext_component_request_v2', TYPE('RegisterExtComponentRequest'))
      && await checker.endpoint('writer', 'acr', 'rt/fmu/in/arming_check_reply_v1', TYPE('ArmingCheckReply'))
      && await checker.endpoint('writer', 'ccs', 'rt/fmu/in/config_control_setpoints', TYPE('VehicleControlMode'))
      && await waitFor(() => checker.matched('reg'), 10000) && await waitFor(() => checker.matched('acr'), 10000),
    'the external mode\'s endpoints');
    const regNames = fieldNames('RegisterExtComponentReply');
    const reqNames = fieldNames('ArmingCheckRequest');
    const replyNames = fieldNames('ArmingCheckReply');
    // the registrations whose arming checks are answered, each as soon as its request comes
    const answered = [];
    checker.onSample = (reader, sample) => {
      if (reader !== 'arming_check_request') return;
      for (const r of answered.filter(x => x.answering)) {
        const fields = { timestamp: Date.now() * 1000, request_id: valueOf(reqNames, sample, 'request_id'),
          registration_id: r.check, can_arm_and_run: 1, mode_req_angular_velocity: 1, mode_req_attitude: 1,
          mode_req_local_alt: 1, mode_req_local_position: 1 };
        checker.send(`write acr ${replyNames.map(n => fields[n] || 0).join(' ')}`);
      }
    };
    let requestId = 0;
    const register = async (text, replace) => {
      const name = [...Array(25).keys()].map(i => (i < text.length ? text.charCodeAt(i) : 0)).join(' ');
      for (let i = 0; i < 20; i++) {
        const from = checker.taken('register_ext_component_reply').length;
        checker.send(`write reg ${Date.now() * 1000} ${++requestId} ${name} 1 1 1 0 ${replace === null ? '0 0' : `1 ${replace}`} 0 0 0`);
        const r = await waitFor(() => checker.taken('register_ext_component_reply', from)[0], 1000);
        if (r && Number(valueOf(regNames, r, 'success')) === 1) {
          const reg = { check: Number(valueOf(regNames, r, 'arming_check_id')), mode: Number(valueOf(regNames, r, 'mode_id')),
            answering: true };
          answered.push(reg);
          return reg;
        }
      }
      return null;
    };
    const NAME = 'dds hold';
    const registration = await register(NAME, null);
    check(registration !== null && registration.mode === 23, `the mode registered: ${JSON.stringify(registration)}`);
    const POSCTL = 2;
    const replacement = await register('dds posctl', POSCTL);
    check(replacement !== null && replacement.mode === 24, `a mode replacing POSCTL registered: ${JSON.stringify(replacement)}`);
    const statusMark = image.out.length;
    image.shell('commander status');
    check(await waitFor(() => image.out.slice(statusMark).includes(`External Mode 1: nav_state: 23, name: ${NAME}`), 5000),
      '`commander status` lists it: "External Mode 1: nav_state: 23"');

    setpoint = CORNERS[0];
    // the estimator has its position some 20 s after boot: OFFBOARD and arm until taken
    let result = null;
    for (let i = 0; i < 40 && result !== ACCEPTED; i++) {
      await command(176, 1, 6);
      result = await command(400, 1);
      if (result !== ACCEPTED) await sleep(1000);
    }
    check(result === ACCEPTED, `armed through the service: reply result ${result}`);
    console.log(`armed ${elapsed()}`);

    // each corner until the vehicle's position, as the bridge sends it, is there
    const posNames = fieldNames('VehicleLocalPosition');
    const there = ([n, e]) => {
      const last = checker.taken('vehicle_local_position').slice(-1)[0];
      const at = f => Number(valueOf(posNames, last, f));
      return last !== undefined && Math.hypot(at('x') - n, at('y') - e, at('z') + ALT_M) < TOL_M / 2;
    };
    for (const corner of CORNERS) {
      setpoint = corner;
      check(await waitFor(() => there(corner), LEG_S * 1000), `vehicle_local_position at ${corner}`);
      await sleep(500);
    }
    // the external mode: its controllers configured, selected through the service, flown to a point
    const ccsNames = fieldNames('VehicleControlMode');
    const config = { flag_armed: 1, flag_multicopter_position_control_enabled: 1, flag_control_position_enabled: 1,
      flag_control_velocity_enabled: 1, flag_control_altitude_enabled: 1, flag_control_climb_rate_enabled: 1,
      flag_control_acceleration_enabled: 1, flag_control_attitude_enabled: 1, flag_control_rates_enabled: 1,
      flag_control_allocation_enabled: 1, source_id: 23 };
    checker.send(`write ccs ${ccsNames.map(n => (n === 'timestamp' ? Date.now() * 1000 : config[n] || 0)).join(' ')}`);
    const HOLD = [5, 5];
    setpoint = HOLD;
    const statusNames = fieldNames('VehicleStatus');
    const navState = () => { const l = checker.taken('vehicle_status').slice(-1)[0]; return l ? Number(valueOf(statusNames, l, 'nav_state')) : -1; };
    check(await command(100001, 23) === ACCEPTED, 'EXTERNAL1 selected through the service');
    check(await waitFor(() => navState() === 23, 5000), `vehicle_status says nav_state 23: ${navState()}`);
    check(await waitFor(() => there(HOLD), LEG_S * 1000), `the external mode flies to ${HOLD}`);
    console.log(`external mode flown ${elapsed()}`);

    // POSCTL selected: its replacement runs; the replacement falls silent: one fallback, POSCTL flown
    // (on the scenario's transmitter, its throttle stick low: holding its place over the ground, descending)
    {
      checker.send(`write ccs ${ccsNames.map(n => (n === 'timestamp' ? Date.now() * 1000 : n === 'source_id' ? 24 : config[n] || 0)).join(' ')}`);
      check(await command(100001, POSCTL) === ACCEPTED, 'POSCTL selected through the service');
      check(await waitFor(() => navState() === 24, 5000), `its replacement runs: nav_state ${navState()}`);
      const eventsFrom = gcs.packets.length;
      replacement.answering = false;
      check(await waitFor(() => navState() === POSCTL, 5000), `the silent replacement gives way to POSCTL: nav_state ${navState()}`);
      const position = () => {
        const l = checker.taken('vehicle_local_position').slice(-1)[0];
        return l === undefined ? [NaN, NaN, NaN] : ['x', 'y', 'z'].map(f => Number(valueOf(posNames, l, f)));
      };
      const held = position();
      await sleep(2000);
      const now = position();
      // the EVENT may come after the switch on a loaded host: wait for it a while, then count them all
      const fallbackEvents = () => new Set(gcs.packets.slice(eventsFrom).filter(p => p.id === 410 && p.header.sysid === 1)
        .map(p => Buffer.concat([p.raw, Buffer.alloc(53)])).filter(b => b.readUInt32LE(0) === eventId('commander_mode_fallback_internal'))
        .map(b => b.readUInt16LE(8)));
      await waitFor(() => fallbackEvents().size > 0, 8000);
      const fallbacks = fallbackEvents();
      check(fallbacks.size === 1, `one "External mode is unresponsive, falling back to internal": ${fallbacks.size}`);
      const moved = Math.hypot(now[0] - held[0], now[1] - held[1]);
      check(navState() === POSCTL && moved < TOL_M && now[2] > held[2] && now[2] < -2,
        `POSCTL flown, holding its place over the ground for 2 s: nav_state ${navState()}, moved ${moved.toFixed(2)} m, ` +
        `from ${held.map(v => v.toFixed(2))} to ${now.map(v => v.toFixed(2))}`);
    }
    console.log(`fallback to POSCTL ${elapsed()}`);

    // the truth is complete once the image has stopped
    await image.stop();
    // each corner in turn, reached after the one before (the truth of the boot before the reboot is on
    // the ground, 5 m from every corner)
    const truth = readTruth(path.join(root, 'flight.truth'));
    let after = 0;
    CORNERS.forEach(([n, e], i) => {
      const dist = s => Math.hypot(s.north_m - n, s.east_m - e, -s.down_m - ALT_M);
      const later = truth.filter(s => s.time_us >= after);
      const reached = later.find(s => dist(s) <= TOL_M);
      const best = later.reduce((m, s) => Math.min(m, dist(s)), Infinity);
      check(reached !== undefined, `corner ${i} (${n} N, ${e} E, ${ALT_M} m) reached within ${TOL_M} m: ${best.toFixed(2)}`);
      if (reached !== undefined) after = reached.time_us;
    });
  } finally {
    clearInterval(stream);
    await checker.stop();
    const agentExit = new Promise(r => agent.on('exit', r));
    agent.kill('SIGTERM');
    await agentExit;
    console.log(`agent: ${agentOut.join('').trim().split('\n').slice(-1)[0]}`);
    console.log(`flight wall time ${((Date.now() - t0) / 1000).toFixed(1)} s`);
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

// A ground-station client on the image's USB port (UDP): heartbeat and status, version requests,
// the whole parameter list, a parameter set that survives a restart, a command and its
// acknowledgement, TIMESYNC, and message signing set up over the link.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { common } = require('node-mavlink');
const { check, finish, Image, Gcs, sleep } = require('./gcs_client');

async function downloadParameters(gcs) {
  const seen = new Map();
  let hash = null, count = -1, last = Date.now(), bad = [];
  const start = gcs.packets.length;
  const req = new common.ParamRequestList();
  req.targetSystem = 1; req.targetComponent = 1;
  await gcs.send(req);
  // the list is over after 5 s of silence (a sanitizer build on a loaded machine can pause that long)
  while (Date.now() - last < 5000) {
    await sleep(100);
    for (const p of gcs.packets.splice(start)) {
      gcs.packets.push(p);
    }
    for (const p of gcs.packets.slice(start)) {
      if (p.id !== 22 || p._counted) continue;
      p._counted = true;
      last = Date.now();
      const v = p.data;
      if (v.paramId === '_HASH_CHECK') { hash = v; continue; }
      count = v.paramCount;
      if (v.paramType !== 6 && v.paramType !== 9) bad.push(v.paramId);
      // a value changed meanwhile comes again under its index; another name there is a fault
      if (seen.has(v.paramIndex) && seen.get(v.paramIndex).paramId !== v.paramId) {
        bad.push(`index ${v.paramIndex} twice (${seen.get(v.paramIndex).paramId}, ${v.paramId})`);
      }
      seen.set(v.paramIndex, v);
    }
  }
  return { seen, hash, count, bad };
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-mavlink-'));
  const gcs = new Gcs();
  await gcs.bind();
  let image = new Image(root);
  const beat = setInterval(() => gcs.heartbeat(gcs.key), 1000);

  try {
    // heartbeat at 1 Hz with the vehicle's identity, and status
    const first = await gcs.next(p => p.id === 0, 20000);
    check(first !== null, 'HEARTBEAT arrives');
    if (!first) throw new Error('no link:\n' + image.out);
    const t0 = Date.now();
    await sleep(4200);
    // the image runs at most at the wall clock's pace, later on a loaded machine: at most 6 beats in 4.2 s,
    // and the second one comes, however late
    const early = gcs.packets.filter(p => p.id === 0 && p.time >= t0).length;
    for (let i = 0; i < 160 && gcs.packets.filter(p => p.id === 0 && p.time >= t0).length < 2; i++) await sleep(100);
    const beats = gcs.packets.filter(p => p.id === 0 && p.time >= t0);
    check(beats.length >= 2 && early <= 6, `HEARTBEAT at 1 Hz (${early} in 4.2 s)`);
    const hb = beats[beats.length - 1].data;
    check(beats[0].header.sysid === 1 && beats[0].header.compid === 1, 'system 1, component 1');
    check(hb.type === 2 && hb.autopilot === 12 && hb.mavlinkVersion === 3,
      `type quadrotor, autopilot 12 (${hb.type}, ${hb.autopilot})`);
    check(gcs.packets.some(p => p.id === 1), 'SYS_STATUS arrives');

    // version requests
    await gcs.command(512, [300]);
    const pv = await gcs.next(p => p.id === 300);
    check(pv !== null && pv.raw.readUInt16LE(0) === 200 && pv.raw.readUInt16LE(4) === 203, 'PROTOCOL_VERSION on request');
    const pvAck = await gcs.ack(512);
    check(pvAck !== null && pvAck.data.result === 0, 'REQUEST_MESSAGE acknowledged ACCEPTED');
    await gcs.command(512, [148]);
    const av = await gcs.next(p => p.id === 148);
    const avAck = await gcs.ack(512);
    check(av !== null && av.data !== null && av.data.capabilities > 0n && avAck !== null && avAck.data.result === 0,
      'AUTOPILOT_VERSION on request');

    // a command for the commander, answered through the link
    await gcs.command(400, [0]);
    const armAck = await gcs.ack(400, 5000);
    check(armAck !== null && armAck.header.compid === 1, `COMPONENT_ARM_DISARM answered (${armAck && armAck.data.result})`);

    // a command the link handles, and its acknowledgement
    await gcs.command(511, [1, 500000]);
    const siAck = await gcs.ack(511);
    check(siAck !== null && siAck.data.result === 0, 'SET_MESSAGE_INTERVAL acknowledged ACCEPTED');
    // counted against the 1 Hz heartbeat, so that a loaded machine (the image lags the wall clock) does not matter
    const since = Date.now();
    await sleep(4000);
    const recent = gcs.packets.filter(p => p.time > since);
    const sys = recent.filter(p => p.id === 1).length, hbs = recent.filter(p => p.id === 0).length;
    check(hbs > 0 && sys >= 1.5 * hbs, `SYS_STATUS now at 2 Hz (${sys} per ${hbs} heartbeats)`);

    // the whole parameter list
    const list = await downloadParameters(gcs);
    check(list.hash !== null && list.hash.paramType === 5, '_HASH_CHECK first, as UINT32');
    // the list holds the parameters that the modules of this image use
    check(list.count > 100 && list.seen.size === list.count, `all ${list.count} parameters (${list.seen.size} received)`);
    check(list.bad.length === 0, `types right and no index with two names ${list.bad.slice(0, 5).join(' ')}`);

    // set a parameter
    const set = new common.ParamSet();
    // an integer parameter travels as the bits of its value
    const bits = Buffer.alloc(4);
    bits.writeInt32LE(7);
    set.targetSystem = 1; set.targetComponent = 1; set.paramId = 'MAV_RADIO_TOUT'; set.paramValue = bits.readFloatLE(0);
    set.paramType = 6;
    await gcs.send(set);
    const echo = await gcs.next(p => p.id === 22 && p.data.paramId === 'MAV_RADIO_TOUT');
    check(echo !== null && echo.raw.readInt32LE(0) === 7 && echo.data.paramType === 6, 'PARAM_SET echoed with the new value');
    const wrong = new common.ParamSet();
    wrong.targetSystem = 1; wrong.targetComponent = 1; wrong.paramId = 'MAV_SYS_ID'; wrong.paramValue = 3; wrong.paramType = 9;
    await gcs.send(wrong);
    const err = await gcs.next(p => p.id === 345);
    check(err !== null && err.raw[20] === 7, 'a float set of an integer parameter answers TYPE_MISMATCH');
    image.shell('param show MAV_RADIO_TOUT');   // the console is read when the image has ended

    // time synchronisation
    const ts = new common.TimeSync();
    ts.tc1 = 0n; ts.ts1 = 123456789n;
    await gcs.send(ts);
    // the vehicle's own requests (tc1 0) go out on the same link: wait for the answer to ours
    const tsr = await gcs.next(p => p.id === 111 && BigInt(p.data.tc1) !== 0n);
    check(tsr !== null && BigInt(tsr.data.ts1) === 123456789n && BigInt(tsr.data.tc1) > 0n, 'TIMESYNC answered');

    // signing set up over the link: unsigned commands are dropped, signed ones accepted
    const key = crypto.randomBytes(32);
    const setup = new common.SetupSigning();
    setup.targetSystem = 1; setup.targetComponent = 1; setup.secretKey = Array.from(key);
    setup.initialTimestamp = BigInt(Math.floor((Date.now() - Date.UTC(2015, 0, 1)) * 100));
    await gcs.send(setup);
    const text = await gcs.next(p => p.id === 253 && p.data.text.startsWith('MAVLink signing key accepted'), 5000);
    check(text !== null, 'SETUP_SIGNING accepted (STATUSTEXT)');
    gcs.key = key;
    const signedBeat = await gcs.next(p => p.id === 0, 3000);
    check(signedBeat !== null && signedBeat.signed, 'the vehicle now signs its frames');
    await gcs.command(511, [1, 1000000]);
    check(await gcs.ack(511, 2000) === null, 'an unsigned command is dropped');
    await gcs.command(511, [1, 1000000], key);
    const signedAck = await gcs.ack(511, 3000);
    check(signedAck !== null && signedAck.data.result === 0, 'a signed command is accepted');
    const keyFile = path.join(root, 'sdcard', 'mavlink', 'mavlink-signing-key.bin');
    const st = fs.existsSync(keyFile) ? fs.statSync(keyFile) : null;
    check(st !== null && st.size === 40 && (st.mode & 0o077) === 0, 'key file of 40 bytes, owner only');

    // the parameter survives a restart
    await sleep(3000);   // autosave
    await image.stop();
    check(/MAV_RADIO_TOUT \[[\d,]+\] : 7\n/.test(image.out), 'param show has the new value');
    check(!image.out.includes(key.toString('hex')), 'the key is never printed');
    image = new Image(root);
    image.shell('param show MAV_RADIO_TOUT');
    image.proc.stdin.end();
    const t = setTimeout(() => image.proc.kill('SIGKILL'), 60000);
    await image.exited;
    clearTimeout(t);
    check(/MAV_RADIO_TOUT \[[\d,]+\] : 7\n/.test(image.out), 'the value survives a restart');
  } finally {
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

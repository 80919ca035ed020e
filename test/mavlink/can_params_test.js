// A DroneCAN node's parameters through a ground-station link, and the node's broadcasts on the bus.
// The simulated node with parameters (--can-node params, node 30) answers as MAVLink component 30:
// PARAM_REQUEST_LIST lists its four parameters with their count, PARAM_SET changes one, COMMAND_LONG
// 245 (1) saves and restarts the node and the value survives its restart; 245 (2) erases them and the
// restarted node is back at its defaults; armed, 245 sends the node nothing. The bus's candump log
// (--can-log) shows ArmingStatus following arming every 100 ms, SafetyState, beeps and the light; the
// shell's `uavcan param set` checks the node's range and reads a boolean's text.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { common } = require('node-mavlink');
const { check, finish, Gcs, sleep, waitFor, setUpWithParams } = require('./gcs_client');

const NODE = 30;
const NAMES = ['ESC_INDEX', 'LED_BRIGHTNESS', 'CTL_BITRATE', 'TELEM_ENABLE'];

function valuesFrom(gcs, from) {
  return gcs.packets.slice(from).filter(p => p.id === 22 && p.header.compid === NODE);
}

// The node's parameters by PARAM_REQUEST_LIST, asked again while the node is being counted.
async function list(gcs) {
  const from = gcs.packets.length;
  for (let i = 0; i < 8 && new Set(valuesFrom(gcs, from).map(p => p.data.paramIndex)).size < NAMES.length; i++) {
    const req = new common.ParamRequestList();
    req.targetSystem = 1; req.targetComponent = NODE;
    await gcs.send(req);
    await sleep(1500);
  }
  return valuesFrom(gcs, from);
}

async function read(gcs, name) {
  for (let i = 0; i < 4; i++) {
    const req = new common.ParamRequestRead();
    req.targetSystem = 1; req.targetComponent = NODE; req.paramId = name; req.paramIndex = -1;
    await gcs.send(req);
    const v = await gcs.next(p => p.id === 22 && p.header.compid === NODE && p.data.paramId === name, 1500);
    if (v) return v.raw.readInt32LE(0);
  }
  return null;
}

// [time s, data type, payload] of the single-frame messages in a candump log.
function messages(log) {
  return fs.readFileSync(log, 'utf8').split('\n').map(l => /^\((\S+)\) \w+ ([0-9A-F]{8})#(\S*)$/.exec(l))
    .filter(m => m && !(parseInt(m[2], 16) & 0x80)).map(m => {
      const id = parseInt(m[2], 16), data = Buffer.from(m[3], 'hex');
      return { t: Number(m[1]), type: (id >> 8) & 0xffff, src: id & 0x7f, prio: id >>> 24, data, single: (data[data.length - 1] & 0xc0) === 0xc0 };
    });
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-can-params-'));
  const log = path.join(root, 'can.log');
  const saved = path.join(root, 'can_node_30.params');
  const gcs = new Gcs();
  await gcs.bind();
  const beat = setInterval(() => gcs.heartbeat(), 1000);
  let image = null;
  try {
    // arming status and a light configured
    let boot;
    ({ image, boot } = await setUpWithParams(gcs, root, [['UAVCAN_PUB_ARM', 1], ['UAVCAN_LGT_ID0', 5], ['UAVCAN_LGT_FN0', 5]],
      ['--can-node', 'params', '--can-log', log]));
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'the vehicle with the node sends heartbeats');
    check(await waitFor(image, `advertising node_id ${NODE}`, 10000, boot), 'the node is heard');

    const listed = await list(gcs);
    const names = new Map(listed.map(p => [p.data.paramIndex, p.data.paramId]));
    check(NAMES.every((n, i) => names.get(i) === n), `PARAM_REQUEST_LIST lists the node's parameters (${JSON.stringify([...names])})`);
    check(listed.length > 0 && listed.every(p => p.data.paramCount === NAMES.length), 'each with the count 4');
    check(listed.some(p => p.data.paramId === 'LED_BRIGHTNESS' && Math.abs(p.data.paramValue - 0.5) < 1e-6 && p.data.paramType === 9),
      'a real parameter as REAL32');

    // the shell's operations on the node
    const shellMark = image.out.length;
    image.shell(`uavcan param set ${NODE} ESC_INDEX 99`);
    check(await waitFor(image, 'Invalid value for: ESC_INDEX must be between 0 and 15', 5000, shellMark),
      'shell: an integer outside the node\'s range is refused');
    image.shell(`uavcan param set ${NODE} TELEM_ENABLE yes`);
    image.shell(`uavcan param get ${NODE} TELEM_ENABLE`);
    check(await waitFor(image, 'name: TELEM_ENABLE 0', 5000, shellMark), 'shell: a boolean set with "yes" is false');

    // set ESC_INDEX to 7 (an integer travels as the bits of its value)
    const set = new common.ParamSet();
    const bits = Buffer.alloc(4);
    bits.writeInt32LE(7);
    set.targetSystem = 1; set.targetComponent = NODE; set.paramId = 'ESC_INDEX'; set.paramValue = bits.readFloatLE(0);
    set.paramType = 6;
    await gcs.send(set);
    const echo = await gcs.next(p => p.id === 22 && p.header.compid === NODE && p.data.paramId === 'ESC_INDEX', 3000);
    check(echo !== null && echo.raw.readInt32LE(0) === 7, 'PARAM_SET changes ESC_INDEX to 7');

    // save: the node stores and restarts, the value survives
    let mark = image.out.length;
    await gcs.command(245, [1]);
    const ack = await gcs.next(p => p.id === 77 && p.data.command === 245, 3000);
    check(ack !== null && ack.data.result === 0, '245 (1) ACCEPTED');
    check(await waitFor(image, `save request for node ${NODE} completed OK, restarting.`, 5000, mark), 'the node saved');
    check(await waitFor(image, 'sent RestartNode', 3000, mark), 'and was restarted');
    check(fs.existsSync(saved) && /ESC_INDEX 7\n/.test(fs.readFileSync(saved, 'utf8')), 'its file holds ESC_INDEX 7');
    await sleep(1500);
    check(await read(gcs, 'ESC_INDEX') === 7, 'ESC_INDEX is 7 after the restart');

    // armed: nothing goes to the node
    image.shell('commander arm -f');
    check(await waitFor(image, 'Armed by', 5000, mark), 'armed');
    await sleep(1000);
    mark = image.out.length;
    await gcs.command(245, [2]);
    await sleep(1500);
    check(!image.out.slice(mark).includes('sent ExecuteOpcode'), 'armed: 245 sends the node nothing');
    image.shell('commander disarm -f');
    await sleep(1000);

    // erase: back to the defaults after the restart
    mark = image.out.length;
    await gcs.command(245, [2]);
    check(await waitFor(image, `save request for node ${NODE} completed OK, restarting.`, 5000, mark), 'disarmed: 245 (2) erases');
    await sleep(1500);
    check(!fs.existsSync(saved), 'the file is gone');
    check(await read(gcs, 'ESC_INDEX') === 0, 'ESC_INDEX is back at 0 after the restart');
    await image.stop();

    // the broadcasts on the bus, from node 1
    const m = messages(log).filter(x => x.src === 1 && x.single);
    const arming = m.filter(x => x.type === 1100);
    const gaps = arming.slice(1).map((x, i) => x.t - arming[i].t);
    check(arming.length > 10 && arming.every(x => x.prio === 16), `ArmingStatus at priority 16 (${arming.length})`);
    check(gaps.length > 0 && Math.min(...gaps) > 0.095, `at most every 100 ms (shortest ${Math.min(...gaps).toFixed(3)} s)`);
    const armedAt = arming.findIndex(x => x.data[0] === 255);
    check(armedAt > 0 && arming[armedAt - 1].data[0] === 0 && arming.slice(armedAt).some(x => x.data[0] === 0),
      'ArmingStatus 0, 255 while armed, 0 again');
    const safety = m.filter(x => x.type === 20000);
    check(safety.some(x => x.data[0] === 0) && safety.some(x => x.data[0] === 255), 'SafetyState on, and off while armed');
    const beeps = m.filter(x => x.type === 1080);
    check(beeps.length > 0 && beeps.every(x => x.prio === 24 && x.data.length === 5), `BeepCommand notes (${beeps.length})`);
    const lights = m.filter(x => x.type === 1081);
    const lgaps = lights.slice(1).map((x, i) => x.t - lights[i].t);
    check(lights.length > 0 && lights.every(x => x.prio === 31 && x.data[0] === 5), `LightsCommand to light 5 (${lights.length})`);
    check(lgaps.length > 0 && Math.min(...lgaps) > 0.045, 'at most 20 a second');
    // armed, StatusOrRed shows full red: RGB565 31, 0, 0
    check(lights.some(x => x.data[1] === 0xf8 && x.data[2] === 0), 'the light full red while armed');
  } finally {
    await finish(image, gcs, root, beat);
  }
}

main();

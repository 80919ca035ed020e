// The mission protocol through the image's USB link: mission, fence and rally lists uploaded (the
// _INT and the float variant), downloaded equal with the opaque id the client computes, cleared, and
// kept in the mission store across a reboot.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { common } = require('node-mavlink');
const { check, finish, Image, Gcs, sleep } = require('./gcs_client');

const MISSION = 0, FENCE = 1, RALLY = 2;
const ACK = 47, REQUEST = 40, REQUEST_INT = 51, COUNT = 44, ITEM = 39, ITEM_INT = 73;

// CRC-32, reflected polynomial 0xEDB88320, no initial or final inversion, continued from `crc`
const TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes, crc) {
  for (const b of bytes) crc = (TABLE[(crc ^ b) & 0xff] ^ (crc >>> 8)) >>> 0;
  return crc;
}

// The opaque id of a list as the client sees it: frame, command, autocontinue and the seven words.
function opaqueId(items, intMode) {
  let crc = 0;
  for (const it of items) {
    const b = Buffer.alloc(32);
    b.writeUInt8(it.frame, 0);
    b.writeUInt16LE(it.command, 1);
    b.writeUInt8(it.autocontinue, 3);
    [it.param1, it.param2, it.param3, it.param4].forEach((v, i) => b.writeFloatLE(v, 4 + 4 * i));
    if (intMode) { b.writeInt32LE(it.x, 20); b.writeInt32LE(it.y, 24); } else { b.writeFloatLE(it.x, 20); b.writeFloatLE(it.y, 24); }
    b.writeFloatLE(it.z, 28);
    crc = crc32(b, crc);
  }
  return crc;
}

function item(command, frame, x, y, z, params = [], autocontinue = 1) {
  const [param1 = 0, param2 = 0, param3 = 0, param4 = 0] = params;
  return { command, frame, x, y, z, param1, param2, param3, param4, autocontinue };
}

const LISTS = [
  { type: MISSION, intMode: true, what: 'mission', items: [
    item(22, 6, 473977420, 85455940, 10),
    item(16, 6, 473980000, 85460000, 20, [2, 3]),
    item(177, 2, 0, 0, 0, [1, 2]),
    item(16, 6, 473990000, 85470000, 30, [0, 5]),
    item(21, 6, 473977420, 85455940, 0),
  ] },
  { type: FENCE, intMode: true, what: 'fence', items: [
    item(5001, 5, 473970000, 85450000, 0, [3], 0),
    item(5001, 5, 473990000, 85450000, 0, [3], 0),
    item(5001, 5, 473990000, 85470000, 0, [3], 0),
    item(5003, 5, 473980000, 85460000, 0, [500], 0),
  ] },
  { type: RALLY, intMode: false, what: 'rally points', items: [
    item(5100, 3, 47.39750, 8.54520, 15),
    item(5100, 3, 47.39850, 8.54620, 25),
  ] },
];

function toMessage(it, seq, type, intMode) {
  const m = intMode ? new common.MissionItemInt() : new common.MissionItem();
  Object.assign(m, { targetSystem: 1, targetComponent: 1, seq, frame: it.frame, command: it.command, current: 0,
    autocontinue: it.autocontinue, param1: it.param1, param2: it.param2, param3: it.param3, param4: it.param4,
    x: it.x, y: it.y, z: it.z, missionType: type });
  return m;
}

const forUs = p => p.data !== null && p.data.targetSystem === 255;

// Answers the vehicle's requests until its MISSION_ACK; the ACK or null.
async function upload(gcs, list) {
  const count = new common.MissionCount();
  Object.assign(count, { targetSystem: 1, targetComponent: 1, count: list.items.length, missionType: list.type });
  await gcs.send(count);
  for (;;) {
    const p = await gcs.next(q => [REQUEST, REQUEST_INT, ACK].includes(q.id) && forUs(q), 5000);
    if (p === null || p.id === ACK) return p;
    const seq = p.data.seq;
    if (seq >= list.items.length) return null;
    await gcs.send(toMessage(list.items[seq], seq, list.type, list.intMode));
  }
}

// Asks for every item of a list: { opaqueId, items } or null.
async function download(gcs, type, intMode) {
  const req = new common.MissionRequestList();
  Object.assign(req, { targetSystem: 1, targetComponent: 1, missionType: type });
  await gcs.send(req);
  const c = await gcs.next(q => q.id === COUNT && forUs(q) && q.data.missionType === type, 5000);
  if (c === null) return null;
  const items = [];
  for (let seq = 0; seq < c.data.count; seq++) {
    const r = intMode ? new common.MissionRequestInt() : new common.MissionRequest();
    Object.assign(r, { targetSystem: 1, targetComponent: 1, seq, missionType: type });
    await gcs.send(r);
    const it = await gcs.next(q => q.id === (intMode ? ITEM_INT : ITEM) && forUs(q) && q.data.seq === seq, 5000);
    if (it === null) return null;
    items.push(it.data);
  }
  const ack = new common.MissionAck();
  Object.assign(ack, { targetSystem: 1, targetComponent: 1, type: 0, missionType: type });
  await gcs.send(ack);
  return { opaqueId: c.data.opaqueId, items };
}

function equalLists(got, list) {
  if (got === null || got.items.length !== list.items.length) return false;
  const fields = ['command', 'frame', 'x', 'y', 'z', 'param1', 'param2', 'param3', 'param4', 'autocontinue'];
  return got.items.every((g, i) => fields.every(f => Math.fround(g[f]) === Math.fround(list.items[i][f])));
}

async function clearList(gcs, type) {
  const c = new common.MissionClearAll();
  Object.assign(c, { targetSystem: 1, targetComponent: 1, missionType: type });
  await gcs.send(c);
  const a = await gcs.next(q => q.id === ACK && forUs(q), 5000);
  return a === null ? null : a.data.type;
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-mission-'));
  const gcs = new Gcs();
  await gcs.bind();
  const image = new Image(root);
  const beat = setInterval(() => gcs.heartbeat(), 1000);

  try {
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'the vehicle sends heartbeats');
    const none = await gcs.next(p => p.id === 42, 5000);
    check(none !== null && none.data.total === 65535, 'MISSION_CURRENT without a mission: total 65535');

    for (const list of LISTS) {
      const ack = await upload(gcs, list);
      const id = opaqueId(list.items, list.intMode);
      check(ack !== null && ack.data.type === 0, `${list.what}: upload accepted`);
      check(ack !== null && ack.data.opaqueId === id, `${list.what}: opaque id is the client's CRC-32`);
      const got = await download(gcs, list.type, list.intMode);
      check(equalLists(got, list), `${list.what}: download equals the upload`);
      check(got !== null && got.opaqueId === id, `${list.what}: MISSION_COUNT carries the same id`);
    }

    const current = await gcs.next(p => p.id === 42 && p.data.total === LISTS[0].items.length, 5000);
    check(current !== null && current.data.missionId === opaqueId(LISTS[0].items, true)
      && current.data.fenceId === opaqueId(LISTS[1].items, true)
      && current.data.rallyPointsId === opaqueId(LISTS[2].items, false), 'MISSION_CURRENT names the three lists');

    // the lists are in the store: a reboot (the image starts again in the same process) keeps them
    const boots = () => image.out.split('HW arch').length - 1;
    const before = boots();
    image.shell('reboot');
    for (let i = 0; i < 600 && boots() === before; i++) await sleep(100);
    check(boots() > before, 'the image starts again');
    // MISSION_CURRENT comes once the new image's mission protocol has read the store
    const back = await gcs.next(p => p.id === 42, 30000);
    check(back !== null && back.data.total === LISTS[0].items.length, 'the vehicle comes back with the mission');

    for (const list of LISTS) {
      const got = await download(gcs, list.type, list.intMode);
      check(equalLists(got, list), `${list.what}: equal after the reboot`);
      check(got !== null && got.opaqueId === opaqueId(list.items, list.intMode), `${list.what}: same id after the reboot`);
    }

    check(await clearList(gcs, 7) === 5, 'clearing an unknown list: MAV_MISSION_INVALID');
    check(await clearList(gcs, RALLY) === 0, 'rally points cleared');
    const rally = await download(gcs, RALLY, true);
    check(rally !== null && rally.items.length === 0 && rally.opaqueId === 0, 'no rally points after clearing');
    check(await clearList(gcs, 255) === 0, 'all lists cleared');
    const mission = await download(gcs, MISSION, true);
    check(mission !== null && mission.items.length === 0, 'no mission after clearing all');
    await sleep(100);
  } finally {
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

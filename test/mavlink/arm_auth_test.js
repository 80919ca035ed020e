// Arming authorisation with an authoriser (system 10) on the USB link of a ready quad: with
// COM_ARM_AUTH_REQ 1 every `commander arm` asks the authoriser (COMMAND_LONG 3001) first. Without an
// answer: "Arm auth: No response" after COM_ARM_AUTH_TO while the commander keeps publishing and the
// link keeps beating; each denial: its text and no arming; a grant from the ground station (system 255):
// ignored; the one-request method: armed on the authoriser's grant; the two-request method: refused once
// ("Arm auth: Requesting authorization..."), armed by the next request within the grant.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { common } = require('node-mavlink');
const { check, finish, Image, Gcs, sleep, bootMs } = require('./gcs_client');

const PACE = 5;
const AUTHORISER = 10, AUTHORISER_COMP = 1;
const ARM_AUTHORIZATION_REQUEST = 3001;
const ACCEPTED = 0, TEMPORARILY_REJECTED = 1, DENIED = 2;
const TIMEOUT_S = 3;   // COM_ARM_AUTH_TO

const wall = virtualS => virtualS * 1000 / PACE;

// The authoriser's answer to the vehicle's request, from the given system.
function answer(gcs, sys, result, param1 = 0, param2 = 0) {
  const a = new common.CommandAck();
  a.command = ARM_AUTHORIZATION_REQUEST;
  a.result = result;
  a.progress = param1;   // result_param1: the denial reason
  a.resultParam2 = param2;
  a.targetSystem = 1;
  a.targetComponent = 1;
  return gcs.sendAs(sys, sys === AUTHORISER ? AUTHORISER_COMP : 190, a);
}

function armed(gcs) {
  for (let i = gcs.packets.length - 1; i >= 0; i--) {
    const p = gcs.packets[i];
    if (p.id === 0 && p.header.sysid === 1 && p.header.compid === 1) return (p.data.baseMode & 128) !== 0;
  }
  return false;
}

// The vehicle's next request to the authoriser after packet index `from`.
function request(gcs, from, ms = wall(2)) {
  const seen = gcs.packets.slice(from).find(isRequest);
  return seen ? Promise.resolve(seen) : gcs.next(isRequest, ms);
}

function isRequest(p) {
  return p.id === 76 && p.data.command === ARM_AUTHORIZATION_REQUEST && p.data.targetSystem === AUTHORISER;
}

// Output of the image since `mark` (an index into image.out).
const since = (image, mark) => image.out.slice(mark);

async function waitFor(image, mark, text, ms) {
  const end = Date.now() + ms;
  while (!since(image, mark).includes(text) && Date.now() < end) await sleep(20);
  return since(image, mark).includes(text);
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-arm-auth-'));
  const gcs = new Gcs();
  await gcs.bind();
  const image = new Image(root, ['--pace', String(PACE), '--vehicle-setup']);
  const beat = setInterval(() => gcs.heartbeat(), wall(1));

  try {
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'the vehicle sends heartbeats');
    image.shell('param set COM_ARM_AUTH_REQ 1');
    image.shell(`param set COM_ARM_AUTH_TO ${TIMEOUT_S}`);
    // ready to arm once the estimator has its position
    await sleep(wall(25));

    // no authoriser: the arming waits for the answer while the loop runs, then gives up
    let mark = image.out.length;
    let from = gcs.packets.length;
    image.shell('commander arm');
    check(await request(gcs, from) !== null, 'commander arm sends COMMAND_LONG 3001 to system 10');
    image.shell('vidi top -a -1');
    const noResponse = await waitFor(image, mark, 'Arm auth: No response', wall(TIMEOUT_S + 3));
    check(noResponse, 'no authoriser: "Arm auth: No response"');
    const waited = gcs.packets.slice(from);
    const beats = waited.filter(p => p.id === 0 && p.header.sysid === 1 && p.header.compid === 1).length;
    const span = (bootMs(gcs) - bootMs(gcs, from + 1)) / 1000;
    check(span >= TIMEOUT_S - 0.5 && beats >= Math.floor(span) - 1 && beats <= Math.ceil(span) + 1,
      `HEARTBEAT at 1 Hz meanwhile (${beats} in ${span.toFixed(1)} s)`);
    const top = since(image, mark).split('\n').find(l => /^\S*actuator_armed\s/.test(l.replace(/\x1b\[K/g, '')));
    const rate = top ? Number(top.replace(/\x1b\[K/g, '').trim().split(/\s+/)[3]) : -1;
    check(rate >= 1, `actuator_armed published meanwhile (${rate} Hz)`);
    check(!armed(gcs), 'not armed');

    // each denial: its text, not armed
    const denials = [
      [TEMPORARILY_REJECTED, 0, 0, 'Arm auth: Temporarily rejected'],
      [DENIED, 0, 0, 'Arm auth: Denied'],
      [DENIED, 2, 4, 'Arm auth: Denied, waypoint 4 have a invalid value'],
      [DENIED, 3, 0, 'Arm auth: Denied by timeout in authorizer'],
      [DENIED, 4, 0, 'Arm auth: Denied because airspace is in use'],
      [DENIED, 5, 0, 'Arm auth: Denied because of bad weather'],
    ];

    for (const [result, reason, param2, text] of denials) {
      mark = image.out.length;
      from = gcs.packets.length;
      image.shell('commander arm');
      const r = await request(gcs, from);
      await answer(gcs, AUTHORISER, result, reason, param2);
      const said = r !== null && await waitFor(image, mark, text, wall(2));
      await sleep(wall(0.5));
      check(said && !armed(gcs) && !since(image, mark).includes('Armed by'), `result ${result} reason ${reason}: "${text}", not armed`);
    }

    // a grant from the ground station's system does not count
    mark = image.out.length;
    from = gcs.packets.length;
    image.shell('commander arm');
    await request(gcs, from);
    await answer(gcs, 255, ACCEPTED, 0, 60);
    check(await waitFor(image, mark, 'Arm auth: No response', wall(TIMEOUT_S + 3)) && !armed(gcs)
      && !since(image, mark).includes('Authorized'), 'a grant from system 255: ignored, "No response"');

    // the two-request method: refused with the request, armed by the next arming within the grant
    image.shell('param set COM_ARM_AUTH_MET 1');
    await sleep(wall(0.5));
    mark = image.out.length;
    from = gcs.packets.length;
    image.shell('commander arm');
    const twoRequest = await request(gcs, from);
    check(await waitFor(image, mark, 'Arm auth: Requesting authorization...', wall(1)), 'method 1: "Arm auth: Requesting authorization..."');
    await answer(gcs, AUTHORISER, ACCEPTED, 0, 5);
    check(twoRequest !== null && await waitFor(image, mark, 'Arm auth: Authorized for the next 5 seconds', wall(2)),
      'method 1: the grant for 5 s');
    await sleep(wall(0.5));
    check(!armed(gcs) && !since(image, mark).includes('Armed by'), 'method 1: the first arming refused');
    image.shell('commander arm');
    check(await waitFor(image, mark, 'Armed by', wall(2)), 'method 1: the second arming arms');
    await sleep(wall(1.5));
    check(armed(gcs), 'method 1: the heartbeat reports armed');
    image.shell('commander disarm');
    await sleep(wall(6));   // the grant runs out

    // the one-request method: the grant arms
    image.shell('param set COM_ARM_AUTH_MET 0');
    await sleep(wall(0.5));
    mark = image.out.length;
    from = gcs.packets.length;
    image.shell('commander arm');
    check(await request(gcs, from) !== null, 'method 0: a new request after the grant ran out');
    await answer(gcs, AUTHORISER, ACCEPTED, 0, 60);
    check(await waitFor(image, mark, 'Arm auth: Authorized for the next 60 seconds', wall(2)),
      'method 0: "Arm auth: Authorized for the next 60 seconds"');
    check(await waitFor(image, mark, 'Armed by', wall(2)), 'method 0: armed on the grant');
    await sleep(wall(1.5));
    check(armed(gcs), 'method 0: the heartbeat reports armed');
    image.shell('commander disarm');
    await sleep(wall(1));
  } finally {
    await finish(image, gcs, root, beat);
  }
}

main().catch(e => { console.error(e); process.exit(1); });

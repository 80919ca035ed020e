// The USB port's autostart as a host sees it on the image's USB link (UDP): MAVLink at once with
// SYS_USB_AUTO 2; with 1 the first bytes decide: three carriage returns give the shell's prompt, a
// HEARTBEAT starts MAVLink (a reboot command with param1 2 in the same bytes asks nothing), a reboot
// COMMAND_LONG with param1 3 enters the boot loader; losing the USB power stops MAVLink, but not while armed.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { MavLinkProtocolV1, common } = require('node-mavlink');
const { PORT, GCS_SYS, GCS_COMP, check, finish, Image, Gcs, sleep } = require('./gcs_client');

const REBOOT_SHUTDOWN = 246;

async function waitFor(image, pattern, ms, from) {
  const until = Date.now() + ms;
  while (!pattern.test(image.out.slice(from)) && Date.now() < until) await sleep(100);
  return pattern.test(image.out.slice(from));
}

// The autostart's state and protocol as `cdcacm_autostart status` prints them.
async function status(image) {
  const from = image.out.length;
  image.shell('cdcacm_autostart status');
  await waitFor(image, /Protocol: \w+/, 5000, from);
  const m = /State: (\w+)[\s\S]*?Protocol: (\w+)/.exec(image.out.slice(from));
  return m ? `${m[1]}/${m[2]}` : null;
}

async function waitStatus(image, want, ms) {
  const until = Date.now() + ms;
  let s = await status(image);
  while (s !== want && Date.now() < until) {
    await sleep(250);
    s = await status(image);
  }
  return s;
}

// Whether the vehicle's heartbeats keep coming (n in a row, each within 3 s) or stop (a gap of 3 s
// within 10 s: two runs of the autostart without VBUS, the link's last frames, a slow image).
async function beating(gcs, n = 2) {
  for (let i = 0; i < n; i++) {
    if (await gcs.next(p => p.id === 0, 3000) === null) return false;
  }
  return true;
}
async function silent(gcs) {
  for (const until = Date.now() + 10000; Date.now() < until;) {
    if (await gcs.next(p => p.id === 0, 3000) === null) return true;
  }
  return false;
}

// A MAVLink 1 COMMAND_LONG PREFLIGHT_REBOOT_SHUTDOWN to system 1 with the given param1.
function rebootFrame(param1) {
  const c = new common.CommandLong();
  c.targetSystem = 1; c.targetComponent = 1; c.command = REBOOT_SHUTDOWN;
  [c._param1, c._param2, c._param3, c._param4, c._param5, c._param6, c._param7] = [param1, 0, 0, 0, 0, 0, 0];
  return new MavLinkProtocolV1(GCS_SYS, GCS_COMP).serialize(c, 0);
}

function sendRaw(gcs, buf) {
  return new Promise(r => gcs.sock.send(buf, PORT + 6, '127.0.0.1', r));
}

// Unplugs and plugs the cable again; the autostart then sniffs the first bytes (SYS_USB_AUTO 1).
async function replug(image, gcs) {
  image.shell('vbus off');
  check(await silent(gcs), 'USB power lost: MAVLink stops');
  check(await waitStatus(image, 'disconnected/none', 5000) === 'disconnected/none', 'USB power lost: disconnected');
  image.shell('vbus on');
  check(await waitStatus(image, 'connecting/none', 5000) === 'connecting/none', 'USB power back: connecting');
  await sleep(1500);   // the port is opened 1 s after the device registered
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kav-usb-'));
  const gcs = new Gcs();
  await gcs.bind();
  const raw = [];
  gcs.sock.on('message', m => raw.push(m));
  const image = new Image(root);

  try {
    // SYS_USB_AUTO 2: MAVLink in USB_MAV_MODE 2 without a byte from the host
    check(await gcs.next(p => p.id === 0, 20000) !== null, 'SYS_USB_AUTO 2: heartbeats without a host byte');
    check(await waitFor(image, /Starting mavlink on \/dev\/ttyACM0 \(SYS_USB_AUTO=2\)/, 1000, 0)
      && /mode: Onboard[^\n]*\/dev\/ttyACM0/.test(image.out), 'the USB link in mode 2 (Onboard)');
    check(await status(image) === 'connected/mavlink', 'status: connected, mavlink');

    image.shell('param set SYS_USB_AUTO 1');
    image.shell('param save');
    await replug(image, gcs);

    // three carriage returns: the shell on the USB port
    let from = image.out.length;
    raw.length = 0;
    // fewer than 3 waiting bytes stay on the port until more come
    await sendRaw(gcs, Buffer.from('\r\r'));
    await sleep(1200);
    check(await status(image) === 'connecting/none' && !/launching/.test(image.out.slice(from)),
      'two carriage returns: still waiting');
    await sendRaw(gcs, Buffer.from('\r'));
    check(await waitFor(image, /\/dev\/ttyACM0: launching nshterm/, 5000, from), '"launching nshterm"');
    const until = Date.now() + 5000;
    while (!Buffer.concat(raw).toString('latin1').includes('nsh> ') && Date.now() < until) await sleep(100);
    check(Buffer.concat(raw).toString('latin1').includes('nsh> '), 'three carriage returns: the prompt on USB');
    raw.length = 0;
    await sendRaw(gcs, Buffer.from('echo over-usb\n'));
    const echoed = Date.now() + 5000;
    while (!/over-usb\r?\n[\s\S]*nsh> /.test(Buffer.concat(raw).toString('latin1')) && Date.now() < echoed) await sleep(100);
    check(/over-usb\r?\n[\s\S]*nsh> /.test(Buffer.concat(raw).toString('latin1')), 'the USB shell runs a command');
    check(await status(image) === 'connected/nsh', 'status: connected, nsh');
    check(await gcs.next(p => p.id === 0, 2000) === null, 'no MAVLink beside the shell');

    // a new life with SYS_USB_AUTO 1: a reboot request with param1 2 asks nothing, the heartbeat behind
    // it in the same bytes starts MAVLink
    from = image.out.length;
    image.shell('reboot');
    check(await waitFor(image, /Starting CDC\/ACM autostart/, 20000, from), 'rebooted: the autostart runs again');
    check(await waitStatus(image, 'connecting/none', 5000) === 'connecting/none', 'SYS_USB_AUTO 1: connecting');
    await sleep(1500);
    check(await gcs.next(p => p.id === 0, 2000) === null, 'SYS_USB_AUTO 1: no MAVLink before the host speaks');
    from = image.out.length;
    await sendRaw(gcs, Buffer.concat([rebootFrame(2), gcs.frame(Gcs.heartbeatMessage())]));
    check(await waitFor(image, /MAV_CMD_PREFLIGHT_REBOOT_SHUTDOWN param 1: 2 \(SYSID:255 COMPID:190\)/, 5000, from),
      'a reboot request with param1 2 is logged');
    check(await waitFor(image, /launching mavlink \(HEARTBEAT v2 from SYSID:255 COMPID:190\)/, 5000, from),
      'a HEARTBEAT starts MAVLink');
    check(await beating(gcs), 'MAVLink runs after the HEARTBEAT');
    check(!/Reboot NOW/.test(image.out.slice(from)), 'param1 2: no reboot');

    // armed, the port is left alone; disarmed, the lost power stops MAVLink
    image.shell('commander arm -f');
    check(await waitFor(image, /Armed by internal command/, 5000, from), 'armed');
    image.shell('vbus off');
    check(await beating(gcs, 5), 'USB power lost while armed: MAVLink goes on');
    check(await status(image) === 'connected/mavlink', 'armed: still connected');
    image.shell('commander disarm -f');
    check(await silent(gcs), 'disarmed without USB power: MAVLink stops');

    // the reboot command with param1 3 enters the boot loader
    image.shell('vbus on');
    check(await waitStatus(image, 'connecting/none', 5000) === 'connecting/none', 'USB power back: connecting');
    await sleep(1500);
    from = image.out.length;
    await sendRaw(gcs, rebootFrame(3));
    check(await waitFor(image, /MAV_CMD_PREFLIGHT_REBOOT_SHUTDOWN param 1: 3 \(SYSID:255 COMPID:190\)/, 5000, from),
      'a reboot request with param1 3 is logged');
    const exited = await Promise.race([image.exited.then(() => true), sleep(20000).then(() => false)]);
    check(exited && /boot loader: reset mode 0x[0-9a-f]+ \(stay in the boot loader\)/.test(image.out.slice(from)),
      'param1 3: the vehicle stops in the boot loader');
  } catch (e) {
    check(false, 'no exception: ' + e.stack);
  }
  await finish(image, gcs, root, null);
}

main();

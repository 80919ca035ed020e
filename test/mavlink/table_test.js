// The project's MAVLink message table against node-mavlink's definitions: ids, base lengths, CRC
// extras, and every field's order, offset, type, array length and extension flag.
'use strict';
const fs = require('fs');
const path = require('path');
const mavlink = require('node-mavlink');

const defsDir = process.argv[2];
const files = ['mavlink_messages.txt', 'mavlink_messages_extra.txt'].map(f => path.join(defsDir, f));

function parseDefs(text) {
  const messages = [];
  let cur = null;
  for (const line of text.split('\n')) {
    const w = line.trim().split(/\s+/);
    if (w[0] === 'msg') {
      cur = { id: +w[1], name: w[2], len: +w[3], crc: +w[4], fields: [] };
      messages.push(cur);
    } else if (w[0] === 'f' && cur) {
      cur.fields.push({ name: w[1], type: w[2], count: +w[3], offset: +w[4], ext: w[5] === '1' });
    }
  }
  return messages;
}

const SIZE = { char: 1, int8_t: 1, uint8_t: 1, int16_t: 2, uint16_t: 2, int32_t: 4, uint32_t: 4, float: 4,
  int64_t: 8, uint64_t: 8, double: 8 };
const camel = s => s.toLowerCase().replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());

const registry = {};
for (const set of ['minimal', 'common', 'standard', 'development', 'uavionix']) {
  Object.assign(registry, mavlink[set].REGISTRY);
}

let failures = 0, checked = 0;
const unknown = [];
const fail = msg => { failures++; console.error('MISMATCH ' + msg); };

for (const m of files.flatMap(f => parseDefs(fs.readFileSync(f, 'utf8')))) {
  const cls = registry[m.id];
  if (!cls) { unknown.push(m.name); continue; }
  checked++;
  if (cls.MSG_NAME !== m.name) fail(`${m.id}: name ${m.name} vs ${cls.MSG_NAME}`);
  if (cls.MAGIC_NUMBER !== m.crc) fail(`${m.name}: CRC extra ${m.crc} vs ${cls.MAGIC_NUMBER}`);
  const maxLen = m.fields.reduce((n, f) => n + SIZE[f.type] * Math.max(f.count, 1), 0);
  const baseLen = m.fields.filter(f => !f.ext).reduce((n, f) => n + SIZE[f.type] * Math.max(f.count, 1), 0);
  // node-mavlink's length counts the extension fields too
  if (cls.PAYLOAD_LENGTH !== maxLen) fail(`${m.name}: length ${maxLen} vs ${cls.PAYLOAD_LENGTH}`);
  if (baseLen !== m.len) fail(`${m.name}: base length ${m.len}, the fields give ${baseLen}`);
  if (cls.FIELDS.length !== m.fields.length) {
    fail(`${m.name}: ${m.fields.length} fields vs ${cls.FIELDS.length}`);
    continue;
  }
  m.fields.forEach((f, i) => {
    const g = cls.FIELDS[i];
    const base = g.type.replace('[]', '').replace('_mavlink_version', '');
    const count = g.type.endsWith('[]') ? g.length : 0;
    const what = `${m.name}.${f.name}`;
    // node-mavlink names the command parameters _param1.._param7
    if (!g.name.startsWith('_') && camel(f.name).toLowerCase() !== g.name.toLowerCase()) fail(`${what}: name vs ${g.name}`);
    if (g.offset !== f.offset) fail(`${what}: offset ${f.offset} vs ${g.offset}`);
    if (base !== f.type) fail(`${what}: type ${f.type} vs ${base}`);
    if (count !== f.count) fail(`${what}: array length ${f.count} vs ${count}`);
    if (Boolean(g.extension) !== f.ext) fail(`${what}: extension ${f.ext} vs ${g.extension}`);
    if (g.size !== SIZE[f.type]) fail(`${what}: element size ${SIZE[f.type]} vs ${g.size}`);
  });
}

console.log(`${checked} messages compared with node-mavlink; not known to it: ${unknown.join(', ') || 'none'}\n`);
if (checked < 100) fail('too few messages compared');
process.exit(failures ? 1 : 0);

#!/usr/bin/env python3
"""Reads a flight log: prints its header, topics (with rates), info keys, parameters, console texts,
and with --topic the data of one topic as a table.

    tools/ruzi_info.py FILE [--topic NAME [--instance N]] [--formats] [--params] [--info] [--console]
"""

import argparse
import struct
import sys

MAGIC = bytes([0x55, 0x4C, 0x6F, 0x67, 0x01, 0x12, 0x35])
SYNC_MAGIC = bytes([0x2F, 0x73, 0x13, 0x20, 0x25, 0x0C, 0xBB, 0x12])

BASIC = {
    'int8_t': 'b', 'uint8_t': 'B', 'int16_t': 'h', 'uint16_t': 'H', 'int32_t': 'i', 'uint32_t': 'I',
    'int64_t': 'q', 'uint64_t': 'Q', 'float': 'f', 'double': 'd', 'bool': '?', 'char': 'c',
}


class LogError(Exception):
    pass


def split_type(text):
    """'uint8_t[3]' -> ('uint8_t', 3); 'float' -> ('float', None)."""
    if text.endswith(']') and '[' in text:
        base, count = text[:-1].split('[', 1)
        return base, int(count)
    return text, None


class Log:
    def __init__(self, data):
        self.data = data
        self.header_timestamp = 0
        self.version = 0
        self.flags = None
        self.formats = {}        # name -> [(type, count, field name)]
        self.info = {}           # key name -> value
        self.info_multiple = {}  # key name -> [pieces]
        self.params = {}         # name -> value (last one wins)
        self.param_changes = []  # (name, value) in the data section
        self.defaults = {}       # name -> {types: value}
        self.subscriptions = {}  # msg_id -> (name, instance)
        self.data_records = {}   # msg_id -> [payload bytes]
        self.console = []        # (timestamp, level, text)
        self.dropouts = []       # milliseconds
        self.syncs = 0
        self.records = 0
        self.leftover = 0        # bytes after the last complete record
        self._last_key = None
        self._parse()

    # --- decoding ---
    def _parse(self):
        d = self.data
        if len(d) < 16 or d[:7] != MAGIC:
            raise LogError('not a log file (bad magic)')
        self.version = d[7]
        self.header_timestamp = struct.unpack_from('<Q', d, 8)[0]
        pos = 16
        while pos + 3 <= len(d):
            size, kind = struct.unpack_from('<HB', d, pos)
            if pos + 3 + size > len(d):
                break
            self._record(chr(kind), d[pos + 3:pos + 3 + size])
            self.records += 1
            pos += 3 + size
        self.leftover = len(d) - pos

    @staticmethod
    def _key(payload, at):
        key_len = payload[at]
        key = payload[at + 1:at + 1 + key_len].decode('ascii', 'replace')
        type_text, _, name = key.partition(' ')
        return type_text, name, payload[at + 1 + key_len:]

    @staticmethod
    def _value(type_text, raw):
        base, count = split_type(type_text)
        if base == 'char':
            return raw.decode('utf-8', 'replace')
        if count is not None:
            return bytes(raw)
        fmt = '<' + BASIC.get(base, 'B')
        if len(raw) < struct.calcsize(fmt):
            return None
        return struct.unpack_from(fmt, raw)[0]

    def _record(self, kind, p):
        if kind == 'B':
            self.flags = p
        elif kind == 'F':
            text = p.decode('ascii', 'replace')
            name, _, members = text.partition(':')
            fields = []
            for member in members.split(';'):
                if member:
                    type_text, _, field = member.partition(' ')
                    base, count = split_type(type_text)
                    fields.append((base, count, field))
            self.formats[name] = fields
        elif kind == 'I':
            t, name, raw = self._key(p, 0)
            self.info[name] = self._value(t, raw)
        elif kind == 'M':
            t, name, raw = self._key(p, 1)
            pieces = self.info_multiple.setdefault(name, [])
            value = self._value(t, raw)
            if p[0] and pieces and self._last_key == name:
                pieces[-1] = pieces[-1] + value
            else:
                pieces.append(value)
            self._last_key = name
        elif kind == 'P':
            t, name, raw = self._key(p, 0)
            value = self._value(t, raw)
            if name in self.params and self.data_records:
                self.param_changes.append((name, value))
            self.params[name] = value
        elif kind == 'Q':
            t, name, raw = self._key(p, 1)
            self.defaults.setdefault(name, {})[p[0]] = self._value(t, raw)
        elif kind == 'A':
            multi_id, msg_id = struct.unpack_from('<BH', p)
            self.subscriptions[msg_id] = (p[3:].decode('ascii', 'replace'), multi_id)
        elif kind == 'D':
            msg_id = struct.unpack_from('<H', p)[0]
            self.data_records.setdefault(msg_id, []).append(bytes(p[2:]))
        elif kind == 'L':
            level = p[0] - ord('0')
            timestamp = struct.unpack_from('<Q', p, 1)[0]
            self.console.append((timestamp, level, p[9:].decode('utf-8', 'replace')))
        elif kind == 'S':
            self.syncs += 1
        elif kind == 'O':
            self.dropouts.append(struct.unpack_from('<H', p)[0])

    def _size(self, name, seen=()):
        size = 0
        for base, count, _ in self.formats[name]:
            if base in BASIC:
                one = struct.calcsize('<' + BASIC[base])
            elif base in self.formats and base not in seen:
                one = self._size(base, seen + (name,))
            else:
                raise LogError('format %s uses unknown type %s' % (name, base))
            size += one * (count or 1)
        return size

    def _decode(self, name, raw, at=0, prefix=''):
        """Decodes one record of format name from raw at offset at; (columns, values, end)."""
        columns, values = [], []
        for base, count, field in self.formats[name]:
            if field.startswith('_padding'):
                at += (count or 1) * (struct.calcsize('<' + BASIC[base]) if base in BASIC else self._size(base))
                continue
            for i in range(count or 1):
                label = prefix + field + ('[%d]' % i if count is not None else '')
                if base in BASIC:
                    fmt = '<' + BASIC[base]
                    n = struct.calcsize(fmt)
                    if at + n > len(raw):
                        return columns, values, at   # cut at the size without padding
                    v = struct.unpack_from(fmt, raw, at)[0]
                    values.append(v.decode('latin-1') if isinstance(v, bytes) else v)
                    columns.append(label)
                    at += n
                else:
                    c, v, at = self._decode(base, raw, at, label + '.')
                    columns += c
                    values += v
        return columns, values, at

    def rows(self, topic, instance=0):
        """Columns and decoded rows of one topic instance."""
        for msg_id, (name, multi) in self.subscriptions.items():
            if name == topic and multi == instance:
                columns = None
                rows = []
                for raw in self.data_records.get(msg_id, []):
                    c, v, _ = self._decode(name, raw)
                    columns = columns or c
                    rows.append(v)
                if columns is None:
                    columns, _, _ = self._decode(name, b'\0' * 65536)
                return columns, rows
        raise LogError('topic %s instance %d is not in the log' % (topic, instance))

    def topics(self):
        """(name, instance, count, rate in Hz) of every announced topic."""
        out = []
        for msg_id, (name, multi) in sorted(self.subscriptions.items()):
            recs = self.data_records.get(msg_id, [])
            times = [struct.unpack_from('<Q', r)[0] for r in recs if len(r) >= 8]
            rate = 0.0
            if len(times) > 1 and times[-1] > times[0]:
                rate = (len(times) - 1) / ((times[-1] - times[0]) * 1e-6)
            out.append((name, multi, len(recs), rate))
        return out


def format_value(v):
    if isinstance(v, float):
        return '%.6g' % v
    if isinstance(v, (bytes, bytearray)):
        return v.hex()
    return str(v)


def main(argv=None):
    ap = argparse.ArgumentParser(description='Show the contents of a flight log.')
    ap.add_argument('file')
    ap.add_argument('--topic', help='print the data of this topic as a table')
    ap.add_argument('--instance', type=int, default=0)
    ap.add_argument('--formats', action='store_true', help='print every format')
    ap.add_argument('--params', action='store_true', help='print the parameters with their defaults')
    ap.add_argument('--info', action='store_true', help='print the info records')
    ap.add_argument('--console', action='store_true', help='print the console texts')
    args = ap.parse_args(argv)

    try:
        with open(args.file, 'rb') as f:
            log = Log(f.read())
        if args.topic:
            columns, rows = log.rows(args.topic, args.instance)
            print('\t'.join(columns))
            for row in rows:
                print('\t'.join(format_value(v) for v in row))
            return 0
    except (OSError, LogError) as e:
        print('ruzi_info: %s' % e, file=sys.stderr)
        return 1

    show_all = not (args.formats or args.params or args.info or args.console)
    print('version %d, header timestamp %d us, %d records, %d bytes left over'
          % (log.version, log.header_timestamp, log.records, log.leftover))
    if log.dropouts:
        print('dropouts: %d, %d ms lost' % (len(log.dropouts), sum(log.dropouts)))
    if show_all:
        print('topics:')
        for name, multi, count, rate in log.topics():
            print('  %s %d: %d records, %.1f Hz' % (name, multi, count, rate))
    if show_all or args.info:
        print('info:')
        for name, value in log.info.items():
            print('  %s: %s' % (name, format_value(value)))
        for name, pieces in log.info_multiple.items():
            print('  %s: %d pieces' % (name, len(pieces)))
    if args.formats:
        print('formats:')
        for name, fields in log.formats.items():
            print('  %s: %s' % (name, ' '.join('%s%s %s' % (b, '[%d]' % c if c is not None else '', f)
                                                for b, c, f in fields)))
    if show_all or args.params:
        print('parameters:')
        for name, value in log.params.items():
            d = log.defaults.get(name, {})
            extra = ''.join(' (%s default %s)' % ({1: 'system', 2: 'airframe', 3: 'both'}.get(k, k), format_value(v))
                            for k, v in sorted(d.items()))
            print('  %s = %s%s' % (name, format_value(value), extra))
    if show_all or args.console:
        print('console:')
        for timestamp, level, text in log.console:
            print('  %10.6f %d %s' % (timestamp * 1e-6, level, text))
    return 0


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/env python3
"""Assembles the compiled parameter table from the modules' definition files.

Every module declares its parameters in a `*.def` file in its own directory:

    # comment
    group <group name>                 (applies to the lines below it)
    NAME TYPE DEFAULT [unit=U] [min=X] [max=Y] [volatile] [reboot] [-- short description]

TYPE is INT32 or FLOAT. The generator checks the definitions against the master
list (tools/parameters_master.txt: every name with its type, in table order) and
fails on a missing, extra, duplicate or mistyped name. It writes the C++ table
(names in ascending byte order, defaults, types, the volatile handles and the
`kav::params` enumeration) and the compressed metadata file parameters.json.xz.
"""
import argparse
import json
import lzma
import math
import pathlib
import re
import struct
import sys

NAME_RE = re.compile(r'^[A-Z][A-Z0-9_]{0,15}$')
TYPES = ('INT32', 'FLOAT')
FLAGS = ('volatile', 'reboot')
KEYS = ('unit', 'min', 'max')


class DefinitionError(Exception):
    pass


def parse_value(kind, text, where):
    try:
        if kind == 'INT32':
            value = int(text, 0)
            if not -2**31 <= value < 2**31:
                raise ValueError
            return value
        value = float(text)
        if not math.isfinite(value):
            raise ValueError
        # the table stores single precision
        return struct.unpack('<f', struct.pack('<f', value))[0]
    except (ValueError, OverflowError):
        raise DefinitionError(f'{where}: invalid {kind} value "{text}"') from None


def parse_definitions(path, text=None):
    """Returns the list of parameter records of one definitions file."""
    if text is None:
        text = pathlib.Path(path).read_text(encoding='utf-8')
    group = None
    records = []
    for number, raw in enumerate(text.splitlines(), 1):
        where = f'{path}:{number}'
        line, _, desc = raw.partition(' -- ')
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        if line.startswith('group '):
            group = line[6:].strip()
            continue
        fields = line.split()
        if len(fields) < 3:
            raise DefinitionError(f'{where}: expected NAME TYPE DEFAULT')
        name, kind, default = fields[:3]
        if not NAME_RE.match(name):
            raise DefinitionError(f'{where}: invalid parameter name "{name}"')
        if kind not in TYPES:
            raise DefinitionError(f'{where}: {name}: type must be INT32 or FLOAT, not "{kind}"')
        if group is None:
            raise DefinitionError(f'{where}: {name} is not in a group')
        rec = {'name': name, 'type': kind, 'default': parse_value(kind, default, where),
               'written': default,
               'group': group, 'where': where, 'volatile': False, 'reboot': False}
        if desc.strip():
            rec['desc'] = desc.strip()
        for extra in fields[3:]:
            key, eq, value = extra.partition('=')
            if not eq and key in FLAGS:
                rec[key] = True
            elif eq and key in KEYS:
                if key == 'unit':
                    rec[key] = value
                else:
                    parsed = parse_value(kind, value, where)
                    rec[key] = parsed if kind == 'INT32' else float(value)
            else:
                raise DefinitionError(f'{where}: {name}: unknown field "{extra}"')
        records.append(rec)
    return records


def read_master(path):
    master = []
    for number, raw in enumerate(pathlib.Path(path).read_text(encoding='utf-8').splitlines(), 1):
        line = raw.split('#', 1)[0].strip()
        if not line:
            continue
        name, kind = line.split()
        if kind not in TYPES:
            raise DefinitionError(f'{path}:{number}: bad type "{kind}"')
        master.append((name, kind))
    names = [n for n, _ in master]
    if names != sorted(names, key=lambda n: n.encode()) or len(set(names)) != len(names):
        raise DefinitionError(f'{path}: names must be unique and in ascending byte order')
    return master


def find_definitions(roots):
    files = []
    for root in roots:
        files.extend(p for p in pathlib.Path(root).rglob('*.def') if p.is_file())
    return sorted(set(files))


def assemble(master, records):
    """Checks the definitions against the master list; returns them in table order."""
    errors = []
    by_name = {}
    for rec in records:
        if rec['name'] in by_name:
            errors.append(f"{rec['where']}: duplicate parameter {rec['name']} "
                          f"(first defined at {by_name[rec['name']]['where']})")
        else:
            by_name[rec['name']] = rec
    expected = dict(master)
    for name, rec in sorted(by_name.items()):
        if name not in expected:
            errors.append(f"{rec['where']}: extra parameter {name} (not in the master list)")
        elif rec['type'] != expected[name]:
            errors.append(f"{rec['where']}: {name} is {rec['type']}, the master list says {expected[name]}")
    for name, _ in master:
        if name not in by_name:
            errors.append(f'missing parameter {name}')
    if errors:
        raise DefinitionError('\n'.join(errors))
    return [by_name[name] for name, _ in master]


def c_float(text):
    if not re.search(r'[.eE]', text):
        text += '.0'
    return text + 'f'


def write_header(table, path):
    lines = [
        '// Generated by tools/gen_params.py from the parameter definitions. Do not edit.',
        '#pragma once',
        '',
        '#include <lib/parameters/param_types.h>',
        '',
        'namespace kav',
        '{',
        '',
        f'constexpr param_t param_count = {len(table)};',
        f'constexpr param_t param_volatile_count = {sum(r["volatile"] for r in table)};',
        '',
        '// Handle of every parameter, by name.',
        'enum class params : param_t {',
    ]
    lines += [f'\t{rec["name"]} = {i},' for i, rec in enumerate(table)]
    lines += [
        '};',
        '',
        'extern const param_info_s parameters[param_count];',
        'extern const param_type_t parameters_type[param_count];',
        'extern const param_t parameters_volatile[param_volatile_count];',
        '',
        '// Open-addressed index of the names: slot param_name_hash(name) & (param_hash_size - 1), then the',
        '// next slots in turn; each holds a handle + 1, or 0 where the probe ends.',
        f'constexpr unsigned param_hash_size = {hash_size(table)};',
        'extern const uint16_t parameters_by_hash[param_hash_size];',
        '',
        '} // namespace kav',
        '',
    ]
    pathlib.Path(path).write_text('\n'.join(lines), encoding='utf-8')


def name_hash(name):
    """FNV-1a of the name's bytes, as param_name_hash() in param_types.h."""
    h = 2166136261
    for c in name.encode('ascii'):
        h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    return h


def hash_size(table):
    size = 16
    while size < 2 * len(table):
        size *= 2
    return size


def hash_index(table):
    size = hash_size(table)
    slots = [0] * size
    for i, rec in enumerate(table):
        s = name_hash(rec['name']) & (size - 1)
        while slots[s]:
            s = (s + 1) & (size - 1)
        slots[s] = i + 1
    return slots


def write_source(table, path, header_include):
    lines = [
        '// Generated by tools/gen_params.py from the parameter definitions. Do not edit.',
        f'#include <{header_include}>',
        '',
        'namespace kav',
        '{',
        '',
        'const param_info_s parameters[param_count] = {',
    ]
    for rec in table:
        if rec['type'] == 'INT32':
            value = f'int32_t({rec["default"]})'
        else:
            value = c_float(rec['written'])
        lines.append(f'\t{{"{rec["name"]}", {value}}},')
    lines += ['};', '', 'const param_type_t parameters_type[param_count] = {']
    lines += [f'\tPARAM_TYPE_{rec["type"]},' for rec in table]
    lines += ['};', '', 'const param_t parameters_volatile[param_volatile_count] = {']
    lines += [f'\t{i}, // {rec["name"]}' for i, rec in enumerate(table) if rec['volatile']]
    lines += ['};', '', 'const uint16_t parameters_by_hash[param_hash_size] = {']
    slots = hash_index(table)
    lines += ['\t' + ' '.join(f'{v},' for v in slots[i:i + 16]) for i in range(0, len(slots), 16)]
    lines += ['};', '', '} // namespace kav', '']
    pathlib.Path(path).write_text('\n'.join(lines), encoding='utf-8')


def metadata(table):
    params = []
    for rec in sorted(table, key=lambda r: (r['group'], r['name'])):
        kind = 'Int32' if rec['type'] == 'INT32' else 'Float'
        default = rec['default'] if rec['type'] == 'INT32' else float(rec['written'])
        entry = {'name': rec['name'], 'type': kind, 'default': default,
                 'group': rec['group'], 'category': 'Standard', 'shortDesc': rec.get('desc', '')}
        for key in ('min', 'max'):
            if key in rec:
                entry[key] = rec[key]
        if rec.get('unit'):
            entry['units'] = rec['unit']
        if rec['reboot']:
            entry['rebootRequired'] = True
        if rec['volatile']:
            entry['volatile'] = True
        params.append(entry)
    return {'version': 1, 'parameters': params,
            'translation': {'items': {'shortDesc': {}, 'longDesc': {}, 'values': {'list': {'description': {}}},
                                      'bitmask': {'list': {'description': {}}}, 'category': {}, 'group': {}}}}


def write_metadata(table, path):
    text = json.dumps(metadata(table), indent=None, separators=(',', ':'), sort_keys=False)
    pathlib.Path(path).parent.mkdir(parents=True, exist_ok=True)
    pathlib.Path(path).write_bytes(lzma.compress(text.encode('utf-8'), format=lzma.FORMAT_XZ))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--master', required=True, help='master list of names and types')
    ap.add_argument('--scan', action='append', default=[], help='directory searched for *.def files')
    ap.add_argument('--header', help='generated header')
    ap.add_argument('--source', help='generated table source')
    ap.add_argument('--header-include', default='lib/parameters/parameters_table.hpp')
    ap.add_argument('--metadata', help='parameters.json.xz to write')
    ap.add_argument('defs', nargs='*', help='additional definition files')
    args = ap.parse_args(argv)
    try:
        files = sorted(set(find_definitions(args.scan)) | {pathlib.Path(p) for p in args.defs})
        records = []
        for path in files:
            records += parse_definitions(path)
        table = assemble(read_master(args.master), records)
    except DefinitionError as e:
        print(f'gen_params: error:\n{e}', file=sys.stderr)
        return 1
    if args.header:
        write_header(table, args.header)
    if args.source:
        write_source(table, args.source, args.header_include)
    if args.metadata:
        write_metadata(table, args.metadata)
    return 0


if __name__ == '__main__':
    sys.exit(main())

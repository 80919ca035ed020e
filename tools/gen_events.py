#!/usr/bin/env python3
"""Assembles the event metadata file all_events.json (stored xz-compressed) from the modules' event files.

Every module that sends events lists them in a `*.events` file in its own directory, one per line:

    # comment
    name | arguments | message [| description]

`arguments` is a comma-separated list of `type name` (empty for none), in the order the code packs
them; types are int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t and float.
The message and the description refer to argument n as {n} (from 1). An event's id is this
firmware's component (1) in bits 24..31 and the low 24 bits of the FNV-1a hash of its name, the
same value `events::ID(name)` computes in the code. The generator fails on a malformed line, a name
given twice, two names with the same id, arguments beyond the 25 bytes of a record or a placeholder
without its argument.
"""
import argparse
import json
import lzma
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from msg_definitions import fnv1a32  # noqa: E402

COMPONENT = 1
NAMESPACE = 'kav'
MAX_ARGUMENT_BYTES = 25

NAME_RE = re.compile(r'^[a-z][a-z0-9_]*$')
ARG_RE = re.compile(r'^([a-z0-9_]+)\s+([a-z][a-z0-9_]*)$')
PLACEHOLDER_RE = re.compile(r'\{(\d+)(?::[^}]*)?\}')
ARG_SIZES = {'int8_t': 1, 'uint8_t': 1, 'int16_t': 2, 'uint16_t': 2, 'int32_t': 4, 'uint32_t': 4,
             'int64_t': 8, 'uint64_t': 8, 'float': 4}


class DefinitionError(Exception):
    pass


def sub_id(name):
    return fnv1a32(name.encode()) & 0xFFFFFF


def event_id(name):
    return (COMPONENT << 24) | sub_id(name)


def _check_placeholders(text, count, where, what):
    for m in PLACEHOLDER_RE.finditer(text):
        n = int(m.group(1))
        if n < 1 or n > count:
            raise DefinitionError(f'{where}: {what} refers to {{{n}}} but the event has {count} arguments')


def parse_events(path, text=None):
    """The event records of one file."""
    if text is None:
        text = pathlib.Path(path).read_text(encoding='utf-8')
    records = []
    for number, raw in enumerate(text.splitlines(), 1):
        where = f'{path}:{number}'
        line = raw.strip()
        if not line or line.startswith('#'):
            continue
        parts = [p.strip() for p in line.split('|')]
        if len(parts) not in (3, 4):
            raise DefinitionError(f'{where}: expected "name | arguments | message [| description]"')
        name, args_text, message = parts[:3]
        description = parts[3] if len(parts) == 4 else ''
        if not NAME_RE.match(name):
            raise DefinitionError(f'{where}: invalid event name "{name}"')
        if not message:
            raise DefinitionError(f'{where}: {name} has no message')
        arguments = []
        size = 0
        for arg in filter(None, (a.strip() for a in args_text.split(','))):
            m = ARG_RE.match(arg)
            if not m or m.group(1) not in ARG_SIZES:
                raise DefinitionError(f'{where}: {name}: bad argument "{arg}"')
            arguments.append({'type': m.group(1), 'name': m.group(2)})
            size += ARG_SIZES[m.group(1)]
        if size > MAX_ARGUMENT_BYTES:
            raise DefinitionError(f'{where}: {name}: arguments take {size} bytes, more than {MAX_ARGUMENT_BYTES}')
        _check_placeholders(message, len(arguments), where, 'the message')
        _check_placeholders(description, len(arguments), where, 'the description')
        records.append({'name': name, 'message': message, 'description': description,
                        'arguments': arguments, 'where': where})
    return records


def assemble(records):
    """Checks names and ids across all files; returns the records by sub-id."""
    by_name = {}
    by_id = {}
    for rec in records:
        if rec['name'] in by_name:
            raise DefinitionError(f'{rec["where"]}: event "{rec["name"]}" already defined at '
                                  f'{by_name[rec["name"]]["where"]}')
        sid = sub_id(rec['name'])
        if sid in by_id:
            raise DefinitionError(f'{rec["where"]}: event "{rec["name"]}" has the id of "{by_id[sid]["name"]}"')
        by_name[rec['name']] = rec
        by_id[sid] = rec
    return dict(sorted(by_id.items()))


def metadata(events):
    entries = {}
    for sid, rec in events.items():
        entry = {'name': rec['name'], 'message': rec['message']}
        if rec['description']:
            entry['description'] = rec['description']
        if rec['arguments']:
            entry['arguments'] = rec['arguments']
        entries[str(sid)] = entry
    return {'version': 2,
            'components': {str(COMPONENT): {'namespace': NAMESPACE,
                                            'event_groups': {'default': {'events': entries}}}}}


def write_metadata(events, path):
    text = json.dumps(metadata(events), separators=(',', ':'))
    pathlib.Path(path).parent.mkdir(parents=True, exist_ok=True)
    pathlib.Path(path).write_bytes(lzma.compress(text.encode('utf-8'), format=lzma.FORMAT_XZ))


def find_files(roots):
    files = []
    for root in roots:
        files.extend(p for p in pathlib.Path(root).rglob('*.events') if p.is_file())
    return sorted(set(files))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--scan', action='append', default=[], help='directory searched for *.events files')
    ap.add_argument('--metadata', required=True, help='all_events.json.xz to write')
    ap.add_argument('files', nargs='*', help='additional event files')
    args = ap.parse_args(argv)
    try:
        records = []
        for path in sorted(set(find_files(args.scan)) | {pathlib.Path(p) for p in args.files}):
            records += parse_events(path)
        events = assemble(records)
    except DefinitionError as e:
        print(f'gen_events: error:\n{e}', file=sys.stderr)
        return 1
    write_metadata(events, args.metadata)
    return 0


if __name__ == '__main__':
    sys.exit(main())

"""Message definitions: parsing, validation and memory layout.

A definition file (msg/<name>.msg) describes one message structure <name>_s:

    # comment
    topics vehicle_status                 the topics that use this structure
    uint64 timestamp                      a field: type name
    float[3] xyz                          an array field: type[N] name
    esc_report[12] esc                    a field of another structure
    uint8 ARMING_STATE_DISARMED = 1       a constant: type NAME = value

The topic registry (msg/topics.list) gives every topic in ORB_ID order with its
queue length. Fields are laid out largest alignment first (stable among equal
alignments), so that all padding falls at the end of the structure.
"""
import pathlib
import re

# name: (size, C++ type, format-table type byte)
BASIC_TYPES = {
    "int8": (1, "int8_t", 0x82),
    "int16": (2, "int16_t", 0x83),
    "int32": (4, "int32_t", 0x84),
    "int64": (8, "int64_t", 0x85),
    "uint8": (1, "uint8_t", 0x86),
    "uint16": (2, "uint16_t", 0x87),
    "uint32": (4, "uint32_t", 0x88),
    "uint64": (8, "uint64_t", 0x89),
    "float": (4, "float", 0x8A),
    "double": (8, "double", 0x8B),
    "bool": (1, "bool", 0x8C),
    "char": (1, "char", 0x8D),
}

INTEGER_RANGES = {
    "int8": (-2**7, 2**7 - 1), "int16": (-2**15, 2**15 - 1),
    "int32": (-2**31, 2**31 - 1), "int64": (-2**63, 2**63 - 1),
    "uint8": (0, 2**8 - 1), "uint16": (0, 2**16 - 1),
    "uint32": (0, 2**32 - 1), "uint64": (0, 2**64 - 1),
    "char": (-2**7, 2**7 - 1),
}

CPP_KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char16_t char32_t class compl
const constexpr const_cast continue decltype default delete do double dynamic_cast else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not not_eq nullptr
operator or or_eq private protected public register reinterpret_cast return short signed sizeof static
static_assert static_cast struct switch template this thread_local throw true try typedef typeid typename
union unsigned using virtual void volatile wchar_t while xor xor_eq
""".split())

MAX_INSTANCES_PER_STRUCT = 10
MAX_TOPICS = 65535

_IDENT = r"[A-Za-z_][A-Za-z0-9_]*"
_FIELD_RE = re.compile(r"^(" + _IDENT + r")(?:\[([0-9]+)\])?\s+(" + _IDENT + r")$")
_CONST_RE = re.compile(r"^(" + _IDENT + r")\s+(" + _IDENT + r")\s*=\s*(\S+)$")
_NAME_RE = re.compile(r"^[a-z][a-z0-9_]*$")


class DefinitionError(Exception):
    """A malformed definition; the message names the file and line."""


class Field:
    def __init__(self, type_name, array, name):
        self.type_name = type_name
        self.array = array  # None for a scalar
        self.name = name
        self.struct = None  # the nested Message, resolved later

    @property
    def count(self):
        return self.array if self.array is not None else 1

    @property
    def element_size(self):
        return self.struct.size if self.struct else BASIC_TYPES[self.type_name][0]

    @property
    def alignment(self):
        return self.struct.alignment if self.struct else BASIC_TYPES[self.type_name][0]

    @property
    def size(self):
        return self.element_size * self.count

    def type_text(self):
        return self.type_name + ("[%d]" % self.array if self.array is not None else "")


class Constant:
    def __init__(self, type_name, name, value):
        self.type_name = type_name
        self.name = name
        self.value = value  # int, float or bool


class Message:
    def __init__(self, name, path):
        self.name = name
        self.path = path
        self.topics = []
        self.fields = []  # definition order
        self.constants = []
        self.layout = []  # memory order, padding excluded
        self.size = 0
        self.size_no_padding = 0
        self.alignment = 1
        self.hash = 0

    @property
    def struct_name(self):
        return self.name + "_s"

    @property
    def padding(self):
        return self.size - self.size_no_padding

    def nested(self):
        """The distinct nested structures, in memory order."""
        seen = []
        for f in self.layout:
            if f.struct and f.struct not in seen:
                seen.append(f.struct)
        return seen


def _parse_value(type_name, text, where):
    if type_name == "bool":
        if text in ("true", "false"):
            return text == "true"
        raise DefinitionError("%s: bool constant must be true or false" % where)
    if type_name in ("float", "double"):
        try:
            return float(text)
        except ValueError:
            raise DefinitionError("%s: bad %s constant '%s'" % (where, type_name, text))
    try:
        value = int(text, 0)
    except ValueError:
        raise DefinitionError("%s: bad integer constant '%s'" % (where, text))
    low, high = INTEGER_RANGES[type_name]
    if not low <= value <= high:
        raise DefinitionError("%s: constant %s out of range for %s" % (where, text, type_name))
    return value


def parse_definition(path, text):
    """Parses one definition file into a Message (nested types unresolved)."""
    name = pathlib.Path(path).stem
    if not _NAME_RE.match(name):
        raise DefinitionError("%s: bad structure name '%s'" % (path, name))
    msg = Message(name, str(path))
    names = set()
    for number, raw in enumerate(text.splitlines(), 1):
        where = "%s:%d" % (path, number)
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("topics ") or line == "topics":
            if msg.topics:
                raise DefinitionError("%s: second topics line" % where)
            msg.topics = line.split()[1:]
            if not msg.topics:
                raise DefinitionError("%s: topics line names no topic" % where)
            continue
        m = _CONST_RE.match(line)
        if m:
            type_name, cname, value = m.groups()
            if type_name not in BASIC_TYPES:
                raise DefinitionError("%s: constant of unknown type '%s'" % (where, type_name))
            if not re.match(r"^[A-Z][A-Z0-9_]*$", cname):
                raise DefinitionError("%s: constant name '%s' is not upper case" % (where, cname))
            if cname in names:
                raise DefinitionError("%s: duplicate name '%s'" % (where, cname))
            names.add(cname)
            msg.constants.append(Constant(type_name, cname, _parse_value(type_name, value, where)))
            continue
        m = _FIELD_RE.match(line)
        if not m:
            raise DefinitionError("%s: cannot parse '%s'" % (where, raw.strip()))
        type_name, array, fname = m.groups()
        if not _NAME_RE.match(fname) and not fname.startswith("_padding"):
            raise DefinitionError("%s: bad field name '%s'" % (where, fname))
        if fname.startswith("_padding"):
            raise DefinitionError("%s: padding is added by the generator" % where)
        if fname in CPP_KEYWORDS:
            raise DefinitionError("%s: field name '%s' is a C++ keyword" % (where, fname))
        if fname in names:
            raise DefinitionError("%s: duplicate name '%s'" % (where, fname))
        if array is not None:
            array = int(array)
            if array < 1 or array > 65535:
                raise DefinitionError("%s: bad array size %d" % (where, array))
        names.add(fname)
        msg.fields.append(Field(type_name, array, fname))
    if not msg.topics:
        raise DefinitionError("%s: no topics line" % path)
    if len(set(msg.topics)) != len(msg.topics):
        raise DefinitionError("%s: a topic is named twice" % path)
    if len(msg.topics) > MAX_INSTANCES_PER_STRUCT:
        raise DefinitionError("%s: more than %d topics" % (path, MAX_INSTANCES_PER_STRUCT))
    if not msg.fields or msg.fields[0].name != "timestamp" or msg.fields[0].type_text() != "uint64":
        raise DefinitionError("%s: the first field must be 'uint64 timestamp'" % path)
    return msg


def content_lines(path, text):
    """(file:line, text) of each line that holds more than a comment, the comment cut off."""
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if line:
            yield "%s:%d" % (path, number), line


def parse_topic_list(path, text):
    """Parses the registry: one 'name queue_length' per line, in ORB_ID order."""
    topics = []
    seen = set()
    for where, line in content_lines(path, text):
        parts = line.split()
        if len(parts) != 2 or not _NAME_RE.match(parts[0]) or not parts[1].isdigit():
            raise DefinitionError("%s: expected 'topic queue_length'" % where)
        queue = int(parts[1])
        if queue < 1 or queue > 255 or queue & (queue - 1):
            raise DefinitionError("%s: queue length must be a power of two up to 128" % where)
        if parts[0] in seen:
            raise DefinitionError("%s: topic '%s' listed twice" % (where, parts[0]))
        seen.add(parts[0])
        topics.append((parts[0], queue))
    if len(topics) > MAX_TOPICS:
        raise DefinitionError("%s: too many topics" % path)
    return topics


def fnv1a32(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def normalised_text(msg):
    """The layout as text: fields in memory order, nested structures spelled out."""
    parts = []
    for f in msg.layout:
        if f.struct:
            parts.append("%s{%s}%s %s;" % (f.struct.name, normalised_text(f.struct),
                                          "[%d]" % f.array if f.array is not None else "", f.name))
        else:
            parts.append("%s %s;" % (f.type_text(), f.name))
    if msg.padding:
        parts.append("uint8[%d] _padding0;" % msg.padding)
    return "".join(parts)


def _lay_out(msg, by_name, visiting):
    if msg.layout:
        return
    if msg.name in visiting:
        raise DefinitionError("%s: structure nests itself" % msg.path)
    visiting.add(msg.name)
    for f in msg.fields:
        if f.type_name in BASIC_TYPES:
            continue
        nested = by_name.get(f.type_name)
        if nested is None:
            raise DefinitionError("%s: unknown type '%s' of field '%s'" % (msg.path, f.type_name, f.name))
        _lay_out(nested, by_name, visiting)
        f.struct = nested
    visiting.discard(msg.name)
    msg.layout = sorted(msg.fields, key=lambda f: -f.alignment)  # stable
    msg.alignment = max(f.alignment for f in msg.layout)
    msg.size_no_padding = sum(f.size for f in msg.layout)
    msg.size = -(-msg.size_no_padding // msg.alignment) * msg.alignment
    if msg.size > 65535:
        raise DefinitionError("%s: structure larger than 65535 bytes" % msg.path)
    if len(msg.nested()) > 1:
        raise DefinitionError("%s: more than one nested structure type" % msg.path)
    msg.hash = fnv1a32((msg.name + ":" + normalised_text(msg)).encode())


class Registry:
    """All definitions, resolved against the topic list."""

    def __init__(self, messages, topics):
        self.messages = sorted(messages, key=lambda m: m.name)
        self.topics = topics  # [(name, queue)] in ORB_ID order
        self.topic_ids = {name: i for i, (name, _) in enumerate(topics)}
        self.topic_message = {}
        by_name = {}
        for m in self.messages:
            if m.name in by_name:
                raise DefinitionError("%s: structure defined twice" % m.path)
            by_name[m.name] = m
            for t in m.topics:
                if t not in self.topic_ids:
                    raise DefinitionError("%s: topic '%s' is not in the topic list" % (m.path, t))
                if t in self.topic_message:
                    raise DefinitionError("%s: topic '%s' already uses %s" % (
                        m.path, t, self.topic_message[t].struct_name))
                self.topic_message[t] = m
        missing = [t for t, _ in topics if t not in self.topic_message]
        if missing:
            raise DefinitionError("no definition uses the topics: %s" % ", ".join(missing))
        for m in self.messages:
            _lay_out(m, by_name, set())
        for m in self.messages:
            for n in m.nested():
                if n.name not in self.topic_ids:
                    raise DefinitionError("%s: nested structure '%s' must be named after one of its topics"
                                          % (m.path, n.name))

    def message_of(self, topic):
        return self.topic_message[topic]


def load(msg_dir, topic_list):
    msg_dir = pathlib.Path(msg_dir)
    topics = parse_topic_list(topic_list, pathlib.Path(topic_list).read_text())
    messages = [parse_definition(p, p.read_text()) for p in sorted(msg_dir.glob("*.msg"))]
    return Registry(messages, topics)

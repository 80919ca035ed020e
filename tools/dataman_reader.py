#!/usr/bin/env python3
"""Reads a mission store file (the dataman file on the SD card): the compatibility key, the state
records of the mission, fence and rally-point lists (newest intact slot) and the lists themselves.

    dataman_reader.py FILE          prints the state records and the lists in use
"""
import struct
import sys
import zlib

KEY = 0x000000063828A388
HEADER = 4
SECTOR = 512

# (name, records, payload bytes) of the item types, in the order of the image
TYPES = [
    ("SAFE_POINTS_0", 32, 56), ("SAFE_POINTS_1", 32, 56), ("SAFE_POINTS_STATE", 1, 8),
    ("FENCE_POINTS_0", 64, 32), ("FENCE_POINTS_1", 64, 32), ("FENCE_POINTS_STATE", 1, 8),
    ("WAYPOINTS_OFFBOARD_0", 1000, 56), ("WAYPOINTS_OFFBOARD_1", 1000, 56), ("MISSION_STATE", 1, 40),
    ("COMPAT", 1, 8),
]
SAFE_POINTS_STATE, FENCE_POINTS_STATE, MISSION_STATE, COMPAT = 2, 5, 8, 9
STATE_TYPES = (SAFE_POINTS_STATE, FENCE_POINTS_STATE, MISSION_STATE)


def layout():
    """Offsets of the first record of each type, of the second state slots, and the image size."""
    offsets, nxt = [], 0
    for _, count, size in TYPES:
        offsets.append(nxt)
        nxt += count * (size + HEADER)
    second = {}
    for t in STATE_TYPES:
        second[t] = nxt
        nxt += TYPES[t][2] + HEADER
    return offsets, second, nxt


OFFSETS, SECOND_SLOT, TOTAL = layout()


def checksum(payload):
    """Low 24 bits of the CRC-32 (reflected 0xEDB88320, no inversions) seeded with the key's low word."""
    seed = KEY & 0xFFFFFFFF
    return (~zlib.crc32(payload, ~seed & 0xFFFFFFFF)) & 0xFFFFFF


class CorruptRecord(Exception):
    pass


class Store:
    def __init__(self, data):
        self.data = data

    def _slot(self, offset, size):
        """The stored payload (b"" when empty), or CorruptRecord when the record is not intact."""
        raw = self.data[offset:offset + HEADER + size]
        if len(raw) == 0 or raw[0] == 0:
            return b""
        length = raw[0]
        if length > size or len(raw) < HEADER + length:
            raise CorruptRecord("record at %d" % offset)
        payload = raw[HEADER:HEADER + length]
        if checksum(payload) != raw[1] | raw[2] << 8 | raw[3] << 16:
            raise CorruptRecord("record at %d" % offset)
        return payload

    def key_valid(self):
        try:
            payload = self._slot(OFFSETS[COMPAT], 8)
        except CorruptRecord:
            return False
        return len(payload) == 8 and struct.unpack("<Q", payload)[0] == KEY

    def record(self, item, index):
        name, count, size = TYPES[item]
        if not 0 <= index < count:
            raise IndexError("%s index %d" % (name, index))
        if item in STATE_TYPES:
            return self.state(item)
        return self._slot(OFFSETS[item] + index * (size + HEADER), size)

    def state(self, item):
        """The newest intact slot of a state record, its generation byte cleared; b"" when none."""
        size = TYPES[item][2]
        slots = []
        for offset in (OFFSETS[item], SECOND_SLOT[item]):
            try:
                p = self._slot(offset, size)
            except CorruptRecord:
                p = b""
            slots.append(p if len(p) == size else None)
        good = [s for s in slots if s is not None]
        if not good:
            return b""
        if len(good) == 2:
            g0, g1 = slots[0][-1], slots[1][-1]
            best = slots[1] if ((g1 - g0) & 0xFF) and ((g1 - g0) & 0xFF) < 128 else slots[0]
        else:
            best = good[0]
        return best[:-1] + b"\0"

    def mission(self):
        p = self.state(MISSION_STATE)
        if not p:
            return None
        f = struct.unpack("<QiiiIIIHBBB3x", p)
        names = ("timestamp", "current_seq", "land_start_index", "land_index", "mission_id", "geofence_id",
                 "safe_points_id", "count", "mission_dataman_id", "fence_dataman_id", "safepoint_dataman_id")
        return dict(zip(names, f))

    def stats(self, item):
        p = self.state(item)
        if not p:
            return None
        opaque_id, num_items, dataman_id = struct.unpack("<IHBx", p)
        return {"opaque_id": opaque_id, "num_items": num_items, "dataman_id": dataman_id}

    def mission_items(self):
        m = self.mission()
        return [] if m is None else [mission_item(self.record(m["mission_dataman_id"], i)) for i in range(m["count"])]

    def fence_points(self):
        s = self.stats(FENCE_POINTS_STATE)
        return [] if s is None else [fence_point(self.record(s["dataman_id"], i)) for i in range(s["num_items"])]

    def rally_points(self):
        s = self.stats(SAFE_POINTS_STATE)
        return [] if s is None else [mission_item(self.record(s["dataman_id"], i)) for i in range(s["num_items"])]


def mission_item(p):
    p = p.ljust(56, b"\0")
    lat, lon = struct.unpack_from("<dd", p, 0)
    params = struct.unpack_from("<7f", p, 16)
    nav_cmd, jump_index, jump_repeat, jump_current, bits = struct.unpack_from("<HhHHH", p, 44)
    return {"lat": lat, "lon": lon, "params": params, "altitude": params[6], "nav_cmd": nav_cmd,
            "do_jump_mission_index": jump_index, "do_jump_repeat_count": jump_repeat,
            "do_jump_current_count": jump_current, "frame": bits & 0xF, "origin": (bits >> 4) & 7,
            "altitude_is_relative": bool(bits & (1 << 9)), "autocontinue": bool(bits & (1 << 10))}


def fence_point(p):
    p = p.ljust(32, b"\0")
    lat, lon, alt = struct.unpack_from("<ddf", p, 0)
    vertex_count, = struct.unpack_from("<H", p, 20)
    radius, = struct.unpack_from("<f", p, 20)
    nav_cmd, frame = struct.unpack_from("<HB", p, 24)
    return {"lat": lat, "lon": lon, "alt": alt, "vertex_count": vertex_count, "circle_radius": radius,
            "nav_cmd": nav_cmd, "frame": frame}


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        store = Store(f.read())
    if not store.key_valid():
        print("no valid store (the image empties it at its next start)")
        return 1
    print("mission:", store.mission())
    for item in store.mission_items():
        print("  ", item)
    print("fence:", store.stats(FENCE_POINTS_STATE))
    for p in store.fence_points():
        print("  ", p)
    print("rally points:", store.stats(SAFE_POINTS_STATE))
    for p in store.rally_points():
        print("  ", p)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

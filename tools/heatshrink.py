"""Heatshrink (LZSS) compression of the message-format table.

Bit stream, most significant bit first: a tag bit 1 is followed by an 8-bit
literal byte; a tag bit 0 by a back-reference of window_bits bits holding
(offset - 1) and lookahead_bits bits holding (count - 1). Offsets count back
from the current output position; a reference may overlap the bytes it
produces. The last byte is padded with zero bits.
"""


class _BitWriter:
    def __init__(self):
        self.out = bytearray()
        self._byte = 0
        self._bits = 0

    def put(self, value, bits):
        for shift in range(bits - 1, -1, -1):
            self._byte = (self._byte << 1) | ((value >> shift) & 1)
            self._bits += 1
            if self._bits == 8:
                self.out.append(self._byte)
                self._byte = 0
                self._bits = 0

    def finish(self):
        if self._bits:
            self.out.append(self._byte << (8 - self._bits))
            self._byte = 0
            self._bits = 0
        return bytes(self.out)


def _match_cost(window_bits, lookahead_bits):
    return 1 + window_bits + lookahead_bits


def compress(data, window_bits=8, lookahead_bits=4):
    """Greedy longest-match encoding; a reference is used only when cheaper than literals."""
    window = 1 << window_bits
    max_count = 1 << lookahead_bits
    min_count = _match_cost(window_bits, lookahead_bits) // 9 + 1
    data = bytes(data)
    # positions of every byte pair seen so far, newest last
    chains = {}
    writer = _BitWriter()
    i = 0
    n = len(data)

    def remember(pos):
        if pos + 1 < n:
            chains.setdefault(data[pos:pos + 2], []).append(pos)

    while i < n:
        best_len = 0
        best_off = 0
        limit = min(max_count, n - i)
        if limit >= min_count:
            for start in reversed(chains.get(data[i:i + 2], ())):
                off = i - start
                if off > window:
                    break
                length = 0
                while length < limit and data[start + length] == data[i + length]:
                    length += 1
                if length > best_len:
                    best_len, best_off = length, off
                    if length == limit:
                        break
        if best_len >= min_count:
            writer.put(0, 1)
            writer.put(best_off - 1, window_bits)
            writer.put(best_len - 1, lookahead_bits)
            for k in range(best_len):
                remember(i + k)
            i += best_len
        else:
            writer.put(1, 1)
            writer.put(data[i], 8)
            remember(i)
            i += 1
    return writer.finish()


def decompress(data, window_bits=8, lookahead_bits=4):
    """Reference decoder; references before the start of the output read zero bytes."""
    bits = []
    for b in data:
        bits.extend((b >> s) & 1 for s in range(7, -1, -1))
    pos = 0
    out = bytearray()

    def take(count):
        nonlocal pos
        value = 0
        for b in bits[pos:pos + count]:
            value = (value << 1) | b
        pos += count
        return value

    while pos < len(bits):
        if bits[pos]:
            if pos + 9 > len(bits):
                break
            pos += 1
            out.append(take(8))
        else:
            if pos + 1 + window_bits + lookahead_bits > len(bits):
                break
            pos += 1
            offset = take(window_bits) + 1
            count = take(lookahead_bits) + 1
            for _ in range(count):
                out.append(out[-offset] if offset <= len(out) else 0)
    return bytes(out)

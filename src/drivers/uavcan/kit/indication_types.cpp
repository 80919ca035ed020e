// Indicator broadcasts (see indication_types.h).

#include "indication_types.h"

#include "bit_codec.h"
#include "data_types.h"

#include <errno.h>

namespace uavcan
{

namespace
{

// Packs the indicator messages into a caller's buffer through a BitWriter, returning the byte
// count or -EMSGSIZE when the buffer is too small.
int encodeByte(uint8_t v, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	return w.write(v, 8) ? int(w.bytes()) : -EMSGSIZE;
}

} // namespace

int encode(const ArmingStatus &m, uint8_t *buf, size_t capacity)
{
	return encodeByte(m.status, buf, capacity);
}

int encode(const SafetyState &m, uint8_t *buf, size_t capacity)
{
	return encodeByte(m.status, buf, capacity);
}

int encode(const BeepCommand &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	return w.write(floatToHalf(m.frequency), 16) && w.write(floatToHalf(m.duration), 16) ? int(w.bytes()) : -EMSGSIZE;
}

int encode(const LightsCommand &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	bool ok = true;

	// The list goes out without a count, 3 bytes per command: two lights take 6 bytes and none
	// gives 0. Entries beyond MaxCommands are dropped.
	for (unsigned i = 0; ok && i < m.count && i < LightsCommand::MaxCommands; i++) {
		const LightsCommand::Command &c = m.commands[i];
		// The masks keep the low bits and do not clamp: a red of 33 is sent as 1.
		ok = w.write(c.light_id, 8) && w.write(c.red & 0x1f, 5) && w.write(c.green & 0x3f, 6) && w.write(c.blue & 0x1f, 5);
	}

	return ok ? int(w.bytes()) : -EMSGSIZE;
}

} // namespace uavcan

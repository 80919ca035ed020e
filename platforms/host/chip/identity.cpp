// The chip's read-only identity registers: the 96-bit unique id and the debug unit's id code.

#include "identity.h"

#include <atomic>

namespace kav::chip
{

namespace
{
// An STM32H743 of silicon revision V.
constexpr uint32_t kIdCode = 0x20036450u;
std::atomic<uint32_t> g_uid[3] = {{0x00350041u}, {0x3235510bu}, {0x38363832u}};
std::atomic<uint32_t> g_idcode{kIdCode};
} // namespace

uint32_t UniqueId::read(uint32_t offset)
{
	return offset < 12 && (offset & 3) == 0 ? g_uid[offset / 4].load() : 0;
}

uint32_t DebugId::read(uint32_t offset)
{
	return offset == 0 ? g_idcode.load() : 0;
}

void set_unique_id(uint32_t w0, uint32_t w1, uint32_t w2)
{
	g_uid[0] = w0;
	g_uid[1] = w1;
	g_uid[2] = w2;
}

void set_idcode(uint32_t idcode)
{
	g_idcode = idcode;
}

UniqueId &unique_id_model()
{
	static UniqueId *m = new UniqueId();
	return *m;
}

DebugId &debug_id_model()
{
	static DebugId *m = new DebugId();
	return *m;
}

} // namespace kav::chip

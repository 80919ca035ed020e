// The register bus: address ranges to peripheral models; everything else is plain memory.

#include <chip/regs.h>
#include <kav_chip/timer_counter.h>

#include "peripheral.h"
#include "adc.h"
#include "fdcan.h"
#include "identity.h"
#include "rtc.h"
#include "usart.h"

#include <chip/stm32h7_adc.h>
#include <chip/stm32h7_fdcan.h>
#include <chip/stm32h7_rtc.h>
#include <chip/stm32h7_usart.h>
#include "stm32_timer.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kav::chip
{

namespace
{

struct Range {
	uintptr_t base;
	uint32_t size;
	Peripheral *p;
};

// Changes with the map: the threads' look-up caches start again.
std::atomic<unsigned> g_generation{1};

struct Bus {
	std::vector<Range> ranges;
	std::mutex memory_lock;
	std::unordered_map<uintptr_t, uint32_t> memory;
};

Bus &bus()
{
	static Bus *b = [] {
		Bus *nb = new Bus();

		for (const TimerInstance &t : kTimerInstances) {
			nb->ranges.push_back({t.base, 0x400, &timer_model(t.number)});
		}

		nb->ranges.push_back({STM32_ADC1_BASE, 0x100, &adc_model(1)});
		nb->ranges.push_back({STM32_ADC2_BASE, 0x100, &adc_model(2)});
		nb->ranges.push_back({STM32_ADC3_BASE, 0x100, &adc_model(3)});
		nb->ranges.push_back({STM32_RTC_BASE, 0x400, &backup_domain_model()});
		nb->ranges.push_back({STM32_PWR_BASE, 4, &power_control_model()});
		nb->ranges.push_back({kUniqueIdBase, 12, &unique_id_model()});
		nb->ranges.push_back({kDbgMcuIdCode, 4, &debug_id_model()});
		nb->ranges.push_back({STM32_FDCAN1_BASE, 0x400, &fdcan_model(0)});
		nb->ranges.push_back({STM32_FDCAN2_BASE, 0x400, &fdcan_model(1)});
		nb->ranges.push_back({STM32_FDCAN_RAM_BASE, STM32_FDCAN_RAM_SIZE, &fdcan_ram_model()});
		nb->ranges.push_back({STM32_USART6_BASE, 0x400, &usart_model(6)});

		return nb;
	}();
	return *b;
}

Peripheral *search(uintptr_t addr, uint32_t &offset)
{
	const auto &r = bus().ranges;

	for (auto it = r.rbegin(); it != r.rend(); ++it) {
		if (addr >= it->base && addr < it->base + it->size) {
			offset = uint32_t(addr - it->base);
			return it->p;
		}
	}

	return nullptr;
}

// The calling thread's last look-ups by exact address (the timer's counter is read at every time stamp).
struct CacheSlot {
	uintptr_t addr{0};
	unsigned generation{0};
	uint32_t offset{0};
	Peripheral *p{nullptr};
};

constexpr unsigned kCacheBits = 8;
thread_local CacheSlot t_cache[1u << kCacheBits];

// Peripherals sit 0x400 apart and use the same offsets: a multiplicative hash spreads them.
inline CacheSlot &slot_of(uintptr_t addr)
{
	return t_cache[(uint32_t(addr >> 2) * 0x9e3779b1u) >> (32 - kCacheBits)];
}

inline bool current(const CacheSlot &c, uintptr_t addr)
{
	return c.addr == addr && c.generation == g_generation.load(std::memory_order_acquire);
}

// The slot of addr, looked up again if it holds another address or an older map.
__attribute__((noinline)) CacheSlot &find_slow(uintptr_t addr)
{
	CacheSlot &c = slot_of(addr);

	if (!current(c, addr)) {
		c.generation = g_generation.load(std::memory_order_acquire);
		c.p = search(addr, c.offset);
		c.addr = addr;
	}

	return c;
}

// A register the cache does not hold, or plain memory (out of line: the peripherals' path stays short).
__attribute__((noinline)) uint32_t read_slow(uintptr_t addr)
{
	const CacheSlot &c = find_slow(addr);

	if (c.p) {
		return c.p->read(c.offset);
	}

	std::lock_guard<std::mutex> g(bus().memory_lock);
	auto it = bus().memory.find(addr);
	return it == bus().memory.end() ? 0 : it->second;
}

__attribute__((noinline)) void write_slow(uintptr_t addr, uint32_t value)
{
	const CacheSlot &c = find_slow(addr);

	if (c.p) {
		c.p->write(c.offset, value);
		return;
	}

	std::lock_guard<std::mutex> g(bus().memory_lock);
	bus().memory[addr] = value;
}

} // namespace

void map_peripheral(uintptr_t base, uint32_t size, Peripheral *p)
{
	bus().ranges.push_back({base, size, p});
	g_generation.fetch_add(1, std::memory_order_release);
}

uint32_t bus_read32(uintptr_t addr)
{
	const CacheSlot &c = slot_of(addr);
	return current(c, addr) && c.p ? c.p->read(c.offset) : read_slow(addr);
}

} // namespace kav::chip

using namespace kav::chip;

extern "C" {

uint32_t kav_getreg32(uintptr_t addr)
{
	const int timer = kav_timer_counter_slot(addr);

	// the time base reads a counter at every time stamp
	return timer >= 0 ? kav_timer_counter_of_slot(unsigned(timer)) : bus_read32(addr);
}

void kav_putreg32(uint32_t value, uintptr_t addr)
{
	const CacheSlot &c = slot_of(addr);

	if (current(c, addr) && c.p) {
		c.p->write(c.offset, value);

	} else {
		write_slow(addr, value);
	}
}

uint16_t kav_getreg16(uintptr_t addr)
{
	return uint16_t(kav_getreg32(addr));
}

void kav_putreg16(uint16_t value, uintptr_t addr)
{
	kav_putreg32(value, addr);
}

} // extern "C"

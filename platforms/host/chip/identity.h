#pragma once
// Read-only identity registers of the chip; tests may change the values.

#include <cstdint>

#include "peripheral.h"

#include <chip/sim_identity.h>

namespace kav::chip
{

constexpr uintptr_t kUniqueIdBase = 0x1ff1e800u;
constexpr uintptr_t kDbgMcuIdCode = 0x5c001000u;

class UniqueId : public Peripheral
{
public:
	uint32_t read(uint32_t offset) override;
	void write(uint32_t, uint32_t) override {}
};

class DebugId : public Peripheral
{
public:
	uint32_t read(uint32_t offset) override;
	void write(uint32_t, uint32_t) override {}
};

UniqueId &unique_id_model();
DebugId &debug_id_model();


} // namespace kav::chip

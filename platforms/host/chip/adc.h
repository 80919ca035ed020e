#pragma once

#include <cstdint>

#include "peripheral.h"

namespace kav::chip
{

class StmAdc : public Peripheral
{
public:
	StmAdc() = default;
	uint32_t read(uint32_t offset) override;
	void write(uint32_t offset, uint32_t value) override;
	void set_channel(int channel, uint16_t raw);
	void set_stuck(bool stuck);

private:
	uint32_t _regs[0x44 / 4] {};
	uint16_t _channels[32] {};
	bool _stuck{false};
};

StmAdc &adc_model(int number);

} // namespace kav::chip

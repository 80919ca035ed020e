#pragma once
// A simulated smart battery pack on SMBus (I2C with packet error codes), measuring the world's
// battery: the Smart Battery System word registers (voltage, current, charge, capacity, times,
// temperature, identity) answered with their PEC, the manufacturer name block, and per gauge:
// - BQ40Z50: four cell voltages in words 0x3F..0x3C;
// - BQ40Z80: seven cells through manufacturer block access (DAStatus1 0x0071, DAStatus3 0x007B);
// - battery-monitor board: up to 16 cells in words 0x3F..0x30, the cell count in word 0x40;
// the BQ40Z gauges with the lifetime data block (0x0060), sealing (0x0030), the two-word unseal key on
// ManufacturerAccess and a data flash (0x4000..0x5FFF) written through block access while unsealed.
// Word writes and block writes with a wrong PEC are not acknowledged.

#include <kav_chip/i2c_model.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kav::devices
{

class SimSmartBattery : public kav::chip::I2cDevice
{
public:
	enum class Gauge { Bq40z50, Bq40z80, Batmon };

	static constexpr uint8_t kAddress = 0x0B;
	static constexpr uint16_t kUnsealKey[2] {0x0414, 0x3672};
	static constexpr uint16_t kFlashStart = 0x4000;
	static constexpr uint16_t kFlashEnd = 0x6000;
	static constexpr uint16_t kCuvAddress = 0x4938;
	static constexpr uint16_t kSerialNumber = 4711;

	SimSmartBattery(Gauge gauge, int cells, double capacity_mah = 5000.0, uint8_t address = kAddress);

	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *data, size_t len) override;

	// Test hooks; call with the big lock held while the chip is attached (or before attaching).
	// The lifetime maximum difference between cells (mV) the pack recorded.
	void set_lifetime_max_delta_mv(uint16_t mv) { _lifetime_max_delta_mv = mv; }
	// The current (A, discharging positive) the pack measures instead of the world's; NaN: the world's.
	void set_current_a(double a) { _current_override = a; }
	bool sealed() const { return _sealed; }
	uint8_t flash(uint16_t address) const { return _flash[address - kFlashStart]; }
	unsigned flash_writes() const { return _flash_writes; }

private:
	struct Reading {
		double voltage_v;
		double current_a;
		double remaining;
	};

	Reading reading() const;
	uint16_t word(uint8_t cmd) const;
	// The block a read of cmd answers: count byte first.
	void block(uint8_t cmd, std::vector<uint8_t> &out) const;
	void manufacturer_block(std::vector<uint8_t> &out) const;
	void manufacturer_command(uint16_t command);
	bool pec_ok(const uint8_t *data, size_t len) const;
	uint16_t cell_mv(int cell) const;

	const Gauge _gauge;
	const int _cells;
	const double _capacity_mah;
	const uint8_t _address;
	uint8_t _pointer{0};
	uint16_t _mba_command{0};
	bool _sealed{true};
	int _unseal_step{0};
	uint16_t _lifetime_max_delta_mv{40};
	double _current_override;
	std::vector<uint8_t> _flash;
	unsigned _flash_writes{0};
};

} // namespace kav::devices

#pragma once
// A simulated register-map magnetometer, one model for a family of parts, each described by a table
// (MagPart): identity and power-on values, the soft reset, the writable registers, the measurement
// modes with their periods, the data block (the chip's axes, byte order, width), the gain of each
// range, the data-ready and overflow bits, and hooks for what a part does beyond the table (fuse
// ROM, trim, OTP words, self test, power modes). On I2C the first written byte selects the register;
// on SPI the first byte holds the register and the read bit. Both auto-increment.
//
// Each measurement reads the world's field at the vehicle (body axes, gauss), turns it into the
// chip's axes (the part's axis map after the board's mounting) and adds the part's noise.

#include <kav_chip/i2c_model.h>
#include <kav_chip/spi_model.h>
#include <Eigen/Dense>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kav::devices
{

class SimRegisterMag;

struct MagRegisterValue {
	uint8_t reg;
	uint8_t value;
};

// A measurement mode: (mode register & mode_mask) == value.
struct MagMode {
	uint8_t value;
	uint32_t period_us;   // continuous: the output data period; 0: one measurement, then back to idle
};

// Gain of a range: (range register & range_mask) == value.
struct MagRange {
	uint8_t value;
	double counts_per_gauss;
};

// What a part does beyond its table; any hook may be null.
struct MagHooks {
	// A bus write before the table's handling; true when the hook took it.
	bool (*write)(SimRegisterMag &chip, uint8_t reg, uint8_t value, uint64_t now_us);
	// A bus read of reg whose stored value is value: what the bus sees.
	uint8_t (*read)(SimRegisterMag &chip, uint8_t reg, uint8_t value);
	// Puts a measurement (chip axes, gauss, with noise) into the data registers; true when done
	// (else the table's encoding runs). Sets *overflow when the field is out of range.
	bool (*encode)(SimRegisterMag &chip, const Eigen::Vector3d &field, bool *overflow);
	// After the registers are back at their power-on values.
	void (*reset)(SimRegisterMag &chip);
	// With the time, before a transaction: a part's own timed steps (self test, ...).
	void (*advance)(SimRegisterMag &chip, uint64_t now_us);
};

struct MagPart {
	const char *name{""};
	uint16_t i2c_address{0};
	uint8_t i2c_increment_bit{0};    // set in the register byte to auto-increment (0: always)
	uint8_t i2c_dummy_bytes{0};      // sent before the data of every I2C read
	uint8_t spi_increment_bit{0};    // likewise after the SPI read bit (0: always, 7 address bits)

	std::vector<MagRegisterValue> power_on;   // identity, fuse ROM, trim and reset values; the rest 0
	std::vector<uint8_t> writable;            // the registers the bus can change
	std::vector<uint16_t> otp;                // one-time-programmable words, the unit's otp[] from the start

	uint8_t reset_reg{0};            // a write with reset_bits set resets the chip (the bits clear)
	uint8_t reset_bits{0};

	uint8_t mode_reg{0};
	uint8_t mode_mask{0};
	std::vector<MagMode> modes;
	uint32_t single_us{0};           // duration of one measurement

	uint8_t data_reg{0};             // first byte of the three axes
	bool big_endian{false};
	int8_t axis_map[3] {1, 2, 3};    // per data slot x, y, z: the chip axis as +-(body axis 1..3)
	int32_t full_scale{32767};       // largest count (the least is one below its negative); beyond, it clamps and overflows
	int32_t overflow_value{0};       // not 0: what an axis beyond the full scale reads instead of clamping
	uint8_t range_reg{0};
	uint8_t range_mask{0};
	std::vector<MagRange> ranges;    // range_mask 0: ranges[0] is the gain
	double noise_gauss{0.0};         // RMS per axis

	uint8_t drdy_reg{0}, drdy_bit{0};   // drdy_bit 0: no data-ready bit
	uint8_t ovf_reg{0}, ovf_bit{0};     // ovf_bit 0: no overflow bit
	uint8_t drdy_clear_reg{0};          // reading it clears data ready and overflow
	uint8_t self_test_reg{0}, self_test_bit{0};   // while set, measurements add self_test_gauss on
	double self_test_gauss{0.0};                  // each axis (not with Fault::SelfTestFail)

	MagHooks hooks{};
};

// The parts of the model.
namespace mag_parts
{
extern const MagPart ak09916;
extern const MagPart ak8963;
extern const MagPart bmm150;
extern const MagPart bmm350;
extern const MagPart ist8308;
extern const MagPart ist8310;
extern const MagPart qmc5883l;
extern const MagPart qmc5883p;
extern const MagPart hmc5883;
extern const MagPart lis3mdl;
extern const MagPart iis2mdc;
extern const MagPart mmc5983ma;
extern const MagPart lsm303agr;
extern const MagPart af9838;
} // namespace mag_parts

class SimRegisterMag : public kav::chip::SpiDevice, public kav::chip::I2cDevice
{
public:
	enum class Fault {
		None,
		Stale,          // the chip stops measuring: the data stays as it is, data ready clear
		SelfTestFail,   // a part's self test fails
	};

	// board_from_body: the unit's mounting in the vehicle (the driver's -R undoes it).
	explicit SimRegisterMag(const MagPart &part, const Eigen::Matrix3d &board_from_body = Eigen::Matrix3d::Identity());

	void select(bool active) override;
	void transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len) override;
	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *data, size_t len) override;
	void stop() override { _in_write = false; }

	const MagPart &part() const { return _part; }

	// Test hooks; call with the big lock held while the chip is attached (or before attaching).
	void set_fault(Fault fault) { _fault = fault; }
	Fault fault() const { return _fault; }
	void set_noise(double sigma_gauss) { _noise = sigma_gauss; }
	// A field added to the world's (chip axes, gauss): a magnet near the unit.
	void set_offset(const Eigen::Vector3d &gauss) { _offset = gauss; }
	// A power-on value (identity, fuse ROM, trim) that the next reset also restores; applied now.
	void set_power_on(uint8_t reg, uint8_t value);
	// A register changed behind the driver's back (a brown-out, a glitch).
	void disturb(uint8_t reg, uint8_t value) { _regs[reg] = value; }
	uint8_t peek(uint8_t reg) const { return _regs[reg]; }
	unsigned resets() const { return _resets; }
	unsigned measurements() const { return _measurements; }

	// The field (chip axes, gauss) the chip measures at a time, without noise or offset.
	Eigen::Vector3d true_field(uint64_t time_us) const;
	// Counts per gauss of the range set now.
	double counts_per_gauss() const;

	// For the hooks.
	uint8_t *regs() { return _regs; }
	uint16_t otp[32] {};
	uint32_t user{0};   // a hook's own state
	void reset();
	// Starts the configured mode at now_us (continuous from now, or one measurement).
	void restart_mode(uint64_t now_us);
	void measure(uint64_t at_us);

private:
	void advance(uint64_t now_us);
	uint8_t bus_read(uint8_t reg);
	void bus_write(uint8_t reg, uint8_t value, uint64_t now_us);
	const MagMode *mode() const;
	bool writable(uint8_t reg) const;

	const MagPart &_part;
	Eigen::Matrix3d _chip_from_body;
	uint8_t _regs[256] {};
	uint8_t _power_on[256] {};

	// SPI transaction
	bool _first{false};
	bool _read{false};
	// I2C transaction
	bool _in_write{false};
	uint8_t _pointer{0};
	bool _increment{true};

	bool _continuous{false};
	double _origin_us{0};
	uint64_t _done{0};
	bool _single_pending{false};
	double _single_end_us{0};

	Fault _fault{Fault::None};
	double _noise;
	Eigen::Vector3d _offset{Eigen::Vector3d::Zero()};
	std::mt19937 _random;
	unsigned _resets{0};
	unsigned _measurements{0};
};

} // namespace kav::devices

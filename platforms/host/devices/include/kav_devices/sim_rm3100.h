#pragma once
// A simulated PNI RM3100 magnetometer on SPI (address byte, bit 7 set for a read) or I2C (first
// written byte is the register): the revision id, cycle counts, continuous mode at the rate of TMRC,
// single measurements, the built-in self test, the data-ready bit and the 24-bit results.
//
// Each measurement reads the world's field at the vehicle (body axes, gauss) in the chip's axes
// (sensor_from_body) under its hard and soft iron, with the gain of the cycle count (75 counts per microtesla at 200 cycles).

#include <kav_chip/i2c_model.h>
#include <kav_chip/spi_model.h>
#include <Eigen/Dense>

#include <cstddef>
#include <cstdint>
#include <random>

namespace kav::devices
{

class SimRm3100 : public kav::chip::SpiDevice, public kav::chip::I2cDevice
{
public:
	enum class Fault {
		None,
		WrongRevision,        // the revision id reads kWrongRevision
		Stale,                // the results stop changing and data ready stays clear
		SelfTestIncomplete,   // a self-test measurement never finishes
		SelfTestFail,         // the self test finishes with the axes of set_self_test_pass() only
	};

	static constexpr uint8_t kRevision = 0x22;
	static constexpr uint8_t kWrongRevision = 0x21;
	static constexpr double kNoiseGauss = 15e-5;   // 15 nT RMS at 200 cycles
	static constexpr double kCountsPerGauss = 7500.0;   // at 200 cycles

	// The board's mounting: rolled 180 degrees from the body (the start script's -R 8).
	static Eigen::Matrix3d board_mounting();

	explicit SimRm3100(const Eigen::Matrix3d &sensor_from_body = board_mounting());

	void select(bool active) override;
	void transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len) override;
	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *data, size_t len) override;
	void stop() override { _in_write = false; }

	// Test hooks; call with the big lock held while the chip is attached (or before attaching).
	void set_fault(Fault fault) { _fault = fault; }
	// Axes (bit 0 x, 1 y, 2 z) that pass the self test under Fault::SelfTestFail.
	void set_self_test_pass(uint8_t axes) { _self_test_pass = axes; }
	void set_noise(double sigma_gauss) { _noise = sigma_gauss; }
	void set_sensor_from_body(const Eigen::Matrix3d &r) { _sensor_from_body = r; }
	// Hard and soft iron in the chip's axes: measured = soft * true + hard (gauss).
	void set_iron(const Eigen::Vector3d &hard, const Eigen::Matrix3d &soft)
	{
		_hard_iron = hard;
		_soft_iron = soft;
	}
	uint8_t peek(uint8_t reg) const { return _regs[reg & 0x7f]; }

	// The field (chip axes, gauss) the chip measures at a time, without noise.
	Eigen::Vector3d true_field(uint64_t time_us) const;
	// Counts per gauss of the current cycle count of an axis (0 x, 1 y, 2 z).
	double counts_per_gauss(int axis) const;

	// Observations for tests.
	unsigned measurements() const { return _measurements; }
	unsigned self_tests() const { return _self_tests; }

private:
	void advance(uint64_t now_us);
	void measure(uint64_t at_us);
	uint8_t read_register(uint8_t reg, uint64_t now_us);
	void write_register(uint8_t reg, uint8_t value, uint64_t now_us);
	double period_us() const;

	Eigen::Matrix3d _sensor_from_body;
	Eigen::Vector3d _hard_iron{Eigen::Vector3d::Zero()};
	Eigen::Matrix3d _soft_iron{Eigen::Matrix3d::Identity()};
	uint8_t _regs[128] {};

	// SPI transaction
	bool _first{false};
	bool _read{false};
	uint8_t _pointer{0};
	// I2C transaction
	bool _in_write{false};

	bool _continuous{false};
	double _origin_us{0};
	uint64_t _done{0};            // continuous measurements finished since the start
	bool _poll_pending{false};
	double _poll_end_us{0};

	Fault _fault{Fault::None};
	uint8_t _self_test_pass{0x7};
	double _noise{kNoiseGauss};
	std::mt19937 _random{3100};
	unsigned _measurements{0};
	unsigned _self_tests{0};
};

} // namespace kav::devices

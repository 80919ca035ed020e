#pragma once
// A simulated InvenSense ICM-20649 on SPI: four register banks behind REG_BANK_SEL with their reset
// values, the sample clock (gyroscope 9 kHz, accelerometer 4.5 kHz), the 512-byte FIFO of 12-byte
// big-endian records (accelerometer, gyroscope), burst reads from FIFO_COUNTH into FIFO_R_W, the
// temperature registers, and fault hooks for tests.
//
// Samples come from the world's truth at the chip's sample instants, in the chip's axes.

#include <kav_chip/spi_model.h>
#include <kav_devices/invensense_spi.h>
#include <kav_devices/temperature_counts.h>
#include <world/world.h>

#include <cstddef>
#include <cstdint>

namespace kav::devices
{

class SimIcm20649 : public kav::chip::SpiDevice
{
public:
	enum class Fault {
		None,
		WrongIdentity,   // WHO_AM_I reads kWrongIdentity
		FifoOverflow,    // the FIFO is held full, as if its reader had stalled
	};

	static constexpr uint8_t kIdentity = 0xe1;
	static constexpr uint8_t kWrongIdentity = 0xe0;
	static constexpr size_t kFifoSize = 512;
	static constexpr double kGyroPeriodUs = 1e6 / 9000.0;

	// The board's mounting: chip x forward, y left, z up (the body is forward, right, down).
	static Eigen::Matrix3d board_mounting();

	// Noise of the datasheet, no bias, the board's warming; the seed tells the board's chips apart.
	static kav::world::ImuErrorModel datasheet_errors(uint64_t seed = 2);

	explicit SimIcm20649(const kav::world::ImuErrorModel &errors = datasheet_errors(),
			     const Eigen::Matrix3d &sensor_from_body = board_mounting());

	void select(bool active) override;
	void transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len) override;

	// Test hooks; call with the big lock held while the chip is attached (or before attaching).
	void set_fault(Fault fault) { _fault = fault; }
	// A register of a bank (0..3) changed behind the driver's back.
	void poke(int bank, uint8_t reg, uint8_t value) { _regs[bank & 3][reg & 0x7f] = value; }
	uint8_t peek(int bank, uint8_t reg) const { return _regs[bank & 3][reg & 0x7f]; }

	// Full scales of the current configuration: rad/s and m/s^2 per count.
	double gyro_scale() const;
	double accel_scale() const;
	// Time (stand-in clock, us) of the gyro sample with the index since the FIFO started.
	double sample_time(uint64_t index) const { return _origin_us + double(int64_t(index)) * kGyroPeriodUs; }
	unsigned device_resets() const { return _device_resets; }
	size_t fifo_bytes() const { return _fifo_count; }
	unsigned bank_selects() const { return _bank_selects; }

private:
	void reset_registers();
	void advance(uint64_t now_us);
	// The samples due by now (one at least) into the FIFO and the data registers.
	void push_samples(uint64_t now_us);
	// the register side of the SPI framing
	friend class InvenSenseSpi;
	uint8_t read_register(uint8_t reg);
	void write_register(uint8_t reg, uint8_t value);
	bool on_fifo(uint8_t reg) const;
	bool fifo_bursts() const { return true; }
	void fifo_read(uint8_t *rx, size_t n);
	bool awake() const;
	bool fifo_writing() const;
	uint8_t &reg(int bank, uint8_t r) { return _regs[bank][r]; }

	kav::world::ImuSensorModel _imu;
	TemperatureCounts _temperature{21.0, 333.87};
	uint8_t _regs[4][128] {};
	int _bank{0};

	uint8_t _fifo[kFifoSize] {};
	size_t _fifo_head{0};
	size_t _fifo_count{0};

	bool _running{false};
	double _origin_us{0};
	uint64_t _next_sample{0};
	uint64_t _accel{0};          // the latest accelerometer value, as the FIFO holds it (bytes 0-5 on the host)

	InvenSenseSpi _spi;

	Fault _fault{Fault::None};
	unsigned _device_resets{0};
	unsigned _bank_selects{0};
};

} // namespace kav::devices

#pragma once
// A simulated InvenSense ICM-20602 on SPI: register map with its reset values and factory trim, the
// sample clock (gyroscope and temperature at 8 kHz, accelerometer at 4 kHz), the 1008-byte FIFO of
// big-endian records, burst reads from FIFO_COUNTH into FIFO_R_W, and fault hooks for tests.
//
// Samples are taken from the world's truth at the chip's own sample instants, in the chip's axes
// (sensor_from_body), whenever the bus next touches the chip.

#include <kav_chip/spi_model.h>
#include <kav_devices/invensense_spi.h>
#include <kav_devices/temperature_counts.h>
#include <world/world.h>

#include <cstddef>
#include <cstdint>

namespace kav::devices
{

class SimIcm20602 : public kav::chip::SpiDevice
{
public:
	enum class Fault {
		None,
		NotResponding,   // MISO floats high, writes are lost
		WrongIdentity,   // WHO_AM_I reads kWrongIdentity
		FifoGarbage,     // FIFO data reads as pseudo-random bytes (the count stays right)
		FifoOverflow,    // the FIFO is held full, as if its reader had stalled
	};

	static constexpr uint8_t kIdentity = 0x12;
	static constexpr uint8_t kWrongIdentity = 0xaf;
	static constexpr size_t kFifoSize = 1008;

	// Register addresses the tests use.
	static constexpr uint8_t CONFIG = 0x1a;
	static constexpr uint8_t GYRO_CONFIG = 0x1b;
	static constexpr uint8_t ACCEL_CONFIG = 0x1c;
	static constexpr uint8_t XG_OFFS_TC_H = 0x04;
	static constexpr uint8_t ZA_OFFSET_L = 0x7e;
	static constexpr uint8_t PWR_MGMT_1 = 0x6b;
	static constexpr uint8_t WHO_AM_I = 0x75;

	// The board's mounting: chip x forward, y left, z up (the body is forward, right, down).
	static Eigen::Matrix3d board_mounting();
	// Noise of the datasheet, no bias, 25 degC warming by 8 degC over a few minutes.
	static kav::world::ImuErrorModel datasheet_errors();

	explicit SimIcm20602(const kav::world::ImuErrorModel &errors = datasheet_errors(),
			     const Eigen::Matrix3d &sensor_from_body = board_mounting());

	void select(bool active) override;
	void transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len) override;

	// Test hooks; call with the big lock held while the chip is attached (or before attaching).
	void set_fault(Fault fault) { _fault = fault; }
	Fault fault() const { return _fault; }
	// Frequency error of the chip's oscillator; positive: samples come faster.
	void set_clock_error_ppm(double ppm) { _clock_ppm = ppm; }
	// Time from the wake-up to the first sample (parts differ in their oscillator's start).
	void set_first_sample_delay_us(double delay) { _first_sample_us = delay; }
	void set_errors(const kav::world::ImuErrorModel &errors)
	{
		_imu.set_errors(errors);
		_temperature.reset();
	}
	// A register changed behind the driver's back (e.g. a trim value that drifts).
	void poke(uint8_t reg, uint8_t value) { _regs[reg & 0x7f] = value; }
	uint8_t peek(uint8_t reg) const { return _regs[reg & 0x7f]; }
	// Fills the FIFO with records up to its end, as a stalled reader would leave it.
	void fill_fifo();

	// Observations for tests.
	unsigned device_resets() const { return _device_resets; }
	unsigned fifo_resets() const { return _fifo_resets; }
	unsigned overflows() const { return _overflows; }
	size_t fifo_bytes() const { return _fifo_count; }
	// Time (stand-in clock, us) of the sample with the given index since the chip woke up, and the
	// number of samples taken so far; -1 / 0 while asleep.
	double sample_time(uint64_t index) const;
	uint64_t samples_taken() const { return _next_sample; }
	// Gyro and accelerometer full scale in physical units of the current configuration.
	double gyro_range() const;
	double accel_range() const;

	// Fastest clock the chip follows (its SPI limit); faster transfers read as zeros.
	uint32_t max_frequency{10000000};

private:
	// A record as the data registers and the FIFO hold it (big-endian counts; the words as the host
	// stores them): accelerometer x, y, z and temperature in front, the gyro x, y, z in the low six
	// bytes of back.
	struct Record {
		uint64_t front;
		uint64_t back;
	};

	// The configuration's figures, fixed while the samples due are taken.
	struct Config {
		double gyro_period;    // us, nominal
		double clock;          // clock_factor()
		double accel_period;   // us, on the chip's oscillator
		double gyro_rate;      // Hz, nominal
		double accel_rate;
		double gyro_range;
		double accel_range;
		bool accel_in_fifo;
		bool gyro_in_fifo;
	};

	void reset_registers();
	void advance(uint64_t now_us);
	void restart_clock(uint64_t now_us);
	Config config() const;
	// the records of n samples from index on (n <= kBatch): the world is asked once for them
	static constexpr size_t kBatch = 32;
	void make_records(uint64_t index, size_t n, const Config &c, Record *out);
	Record make_record(uint64_t index, const Config &c);
	void push_record(const Record &r, const Config &c);
	void latch_data_registers(const Record &r);
	size_t record_size() const;
	bool fifo_writing() const;
	bool awake() const;
	// Nominal sample periods of the configuration, us.
	uint32_t gyro_period_us() const;
	uint32_t accel_period_us() const;
	double clock_factor() const { return 1.0 / (1.0 + _clock_ppm * 1e-6); }

	// the register side of the SPI framing
	friend class InvenSenseSpi;
	uint8_t read_register(uint8_t reg);
	void write_register(uint8_t reg, uint8_t value);
	bool on_fifo(uint8_t reg) const;
	bool fifo_bursts() const { return _fault != Fault::FifoGarbage; }
	void fifo_read(uint8_t *rx, size_t n);
	uint8_t fifo_pop();
	void fifo_clear();

	kav::world::ImuSensorModel _imu;
	TemperatureCounts _temperature;
	uint8_t _regs[128] {};

	// FIFO ring of bytes
	uint8_t _fifo[kFifoSize] {};
	size_t _fifo_head{0};
	size_t _fifo_count{0};
	uint16_t _count_latch{0};

	// sample clock: sample n at _origin_us + n * period
	bool _running{false};
	double _origin_us{0};
	uint64_t _next_sample{0};
	double _accel_origin_us{0};   // the accelerometer's grid runs from the wake-up
	int64_t _accel_index{-1};
	uint64_t _accel{0};   // the latest accelerometer value, as a record's front holds it

	InvenSenseSpi _spi;

	Fault _fault{Fault::None};
	double _clock_ppm{0};
	double _first_sample_us{67.0};
	uint32_t _garbage{0x2545f491u};
	unsigned _device_resets{0};
	unsigned _fifo_resets{0};
	unsigned _overflows{0};
};

} // namespace kav::devices

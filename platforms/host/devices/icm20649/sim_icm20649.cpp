/*
 * Simulates an ICM-20649 IMU as seen over SPI: banked registers, a byte FIFO and samples taken
 * from the world model. Nothing runs in the background: each transfer first brings the chip up to
 * the host clock, making the samples that have come due, and then hands the bytes to the SPI
 * framing. Registers written by the driver decide whether the chip is awake, which ranges scale
 * the counts and whether records reach the FIFO. The sampling clock starts at wake-up and is
 * dropped by sleep or a device reset.
 */
#include <kav_devices/sim_icm20649.h>

#include <kav_devices/counts.h>
#include <kav_devices/fifo_ring.h>
#include <kav_devices/imu_datasheet.h>

#include <kav_host/lockstep.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kav::devices
{
namespace
{

constexpr uint8_t WHO_AM_I = 0x00;
constexpr uint8_t USER_CTRL = 0x03;
constexpr uint8_t PWR_MGMT_1 = 0x06;
constexpr uint8_t TEMP_OUT_H = 0x39;
constexpr uint8_t TEMP_OUT_L = 0x3a;
constexpr uint8_t FIFO_EN_2 = 0x67;
constexpr uint8_t FIFO_RST = 0x68;
constexpr uint8_t FIFO_COUNTH = 0x70;
constexpr uint8_t FIFO_COUNTL = 0x71;
constexpr uint8_t FIFO_R_W = 0x72;
constexpr uint8_t REG_BANK_SEL = 0x7f;
// bank 2
constexpr uint8_t GYRO_CONFIG_1 = 0x01;
constexpr uint8_t ACCEL_CONFIG = 0x14;

constexpr uint8_t kFifoEnable = 0x40;         // USER_CTRL
constexpr uint8_t kFifoSensors = 0x1e;        // FIFO_EN_2: accelerometer and gyro axes
constexpr double kDegToRad = M_PI / 180.0;

} // namespace

Eigen::Matrix3d SimIcm20649::board_mounting()
{
	// The determinant is +1, so this is a true half turn about x and not a mirror image.
	return Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();   // upside down: x stays
}

kav::world::ImuErrorModel SimIcm20649::datasheet_errors(uint64_t seed)
{
	return imu_datasheet_errors(0.0175, 285.0, seed);   // dps/sqrt(Hz), ug/sqrt(Hz)
}

SimIcm20649::SimIcm20649(const kav::world::ImuErrorModel &errors, const Eigen::Matrix3d &sensor_from_body) :
	_imu(errors, sensor_from_body)
{
	reset_registers();
}

// Shared by the constructor and the device reset bit. _accel may keep its old value, because
// sampling restarts at index 0, and an even index takes a new accelerometer value before any
// record uses it.
void SimIcm20649::reset_registers()
{
	for (auto &bank : _regs) {
		std::fill(bank, bank + 128, uint8_t(0));
	}

	_regs[0][WHO_AM_I] = kIdentity;
	_regs[0][PWR_MGMT_1] = 0x41;   // asleep, clock auto-select
	_regs[2][GYRO_CONFIG_1] = 0x01;
	_regs[2][ACCEL_CONFIG] = 0x01;
	_bank = 0;
	_fifo_head = 0;
	_fifo_count = 0;
	_running = false;
}

bool SimIcm20649::awake() const
{
	return (_regs[0][PWR_MGMT_1] & 0x40) == 0;
}

// All four sensor bits must be set: 0x1e records, 0x1c does not. While this is false, samples are
// still taken, so the temperature and the held accelerometer value stay current.
bool SimIcm20649::fifo_writing() const
{
	return (_regs[0][USER_CTRL] & kFifoEnable) && (_regs[0][FIFO_EN_2] & kFifoSensors) == kFifoSensors
	       && (_regs[0][FIFO_RST] & 0x1f) == 0;
}

double SimIcm20649::gyro_scale() const
{
	static constexpr double kRangeDps[4] = {500.0, 1000.0, 2000.0, 4000.0};
	// Radians per second for one count. The range is in bits 1 and 2: 0x06 gives index 3, so 4000
	// dps / 32768, while the reset value 0x01 gives index 0, 500 dps.
	return kRangeDps[(_regs[2][GYRO_CONFIG_1] >> 1) & 3] / 32768.0 * kDegToRad;
}

double SimIcm20649::accel_scale() const
{
	// 8192, 4096, 2048, 1024 counts per g
	static constexpr double kCountsPerG[4] = {8192.0, 4096.0, 2048.0, 1024.0};
	return kav::world::kGravity / kCountsPerG[(_regs[2][ACCEL_CONFIG] >> 1) & 3];
}

// The caller must have checked that a sample is due, since both loops take one before they test
// the time.
void SimIcm20649::push_samples(uint64_t now_us)
{
	// the configuration cannot change while the samples due are taken
	const double gyro_counts = gyro_scale();
	const double accel_counts = accel_scale();
	const bool fifo = fifo_writing();
	const double now = double(now_us);
	uint64_t index = _next_sample;
	double t = sample_time(index);
	// the world is asked for the samples due a batch at a time
	constexpr size_t kBatch = 32;
	uint64_t times[kBatch];
	size_t n = 0;
	// kept here for the batch: the ring's bytes are written through a byte pointer, which the compiler
	// must assume to change any member
	uint64_t accel = _accel;
	const size_t head = _fifo_head;
	size_t count = _fifo_count;

	do {
		const uint64_t first = index;
		n = 0;

		do {
			// Only the time given to the model is rounded. t comes from the index again for each
			// sample, so rounding errors do not add up.
			times[n++] = uint64_t(round_half_away(t));
			t = sample_time(++index);
		} while (t <= now && n < kBatch);

		// the accelerometer runs at half the rate: a new value every other gyro sample
		const auto accel_sample = [first](size_t k) { return (first + k) % 2 == 0; };
		// Parity counts from the sample index, not from the place in the batch, so the
		// accelerometer pairs do not depend on how the samples are split: 50 due go as 32 and 18.
		_imu.motions(times, n, 9000.0, 9000.0, accel_sample, [&](size_t k, const kav::world::ImuSensorModel::Motion &s) {
			// the record (accelerometer, gyro) as two words, as the FIFO holds it
			uint64_t front;
			uint32_t back;

			if (accel_sample(k)) {
				front = scaled_counts4_be(s.accel(0), s.accel(1), s.accel(2), s.gyro(0), accel_counts, accel_counts,
							  accel_counts, gyro_counts, 1.0);
				back = scaled_counts2_be(s.gyro(1), s.gyro(2), gyro_counts, gyro_counts, 1.0);
				// The low 48 bits are the record's first six bytes, x, y and z, kept for the odd
				// sample that follows.
				accel = front & 0xffffffffffffull;

			} else {
				const uint64_t gyro = scaled_counts4_be(s.gyro(0), s.gyro(1), s.gyro(2), 0.0, gyro_counts, gyro_counts,
									gyro_counts, 1.0, 1.0);
				// The gyro's x fills bytes 6 and 7, above the held accelerometer values; its y and
				// z make up the last four bytes.
				front = accel | gyro << 48;
				back = uint32_t(gyro >> 16);
			}

			if (fifo) {
				// straight into the ring where it fits there whole
				constexpr size_t kRecord = 12;
				const size_t tail = (head + count) % kFifoSize;

				// With a 512-byte ring, a tail at 504 leaves 8 bytes before the end, so that
				// record takes the slower path below.
				if (count + kRecord <= kFifoSize && tail + kRecord <= kFifoSize) {
					std::memcpy(_fifo + tail, &front, 8);
					std::memcpy(_fifo + tail + 8, &back, 4);
					count += kRecord;

				} else {
					// snapshot mode: a full FIFO takes no more bytes
					uint8_t bytes[kRecord];
					std::memcpy(bytes, &front, 8);
					std::memcpy(bytes + 8, &back, 4);
					fifo_ring_push(_fifo, kFifoSize, head, count, bytes, kRecord);
				}
			}
		});
	} while (t <= now);

	_next_sample = index;
	_accel = accel;
	_fifo_count = count;

	// the temperature registers hold the latest sample's (nothing reads them within a batch)
	put_be16(&_regs[0][TEMP_OUT_H], _temperature.at(_imu, times[n - 1]));
	static_assert(TEMP_OUT_L == TEMP_OUT_H + 1, "big-endian pair");
}

void SimIcm20649::advance(uint64_t now_us)
{
	if (!awake()) {
		_running = false;
		return;
	}

	// First call since waking: sample numbering restarts from this moment, so time spent asleep
	// yields no records.
	if (!_running) {
		_running = true;
		_origin_us = double(now_us);
		_next_sample = 0;
	}

	if (sample_time(_next_sample) <= double(now_us)) {
		push_samples(now_us);
	}

	// Must follow push_samples, which stores its own count. Repeated on every transfer, so
	// draining the FIFO does not clear the fault.
	if (_fault == Fault::FifoOverflow) {
		_fifo_count = kFifoSize;
	}
}

uint8_t SimIcm20649::read_register(uint8_t r)
{
	// Tested before the bank, as this register answers in all four; bank 2 reads back as 0x20.
	if (r == REG_BANK_SEL) {
		return uint8_t(_bank << 4);
	}

	if (_bank == 0) {
		switch (r) {
		case WHO_AM_I:
			return _fault == Fault::WrongIdentity ? kWrongIdentity : kIdentity;

		case FIFO_COUNTH:
			return uint8_t(_fifo_count >> 8);

		case FIFO_COUNTL:
			return uint8_t(_fifo_count);

		// Reading consumes: each read takes the oldest byte, and an empty FIFO gives 0xff without
		// moving the head.
		case FIFO_R_W: {
				if (_fifo_count == 0) {
					return 0xff;
				}

				const uint8_t b = _fifo[_fifo_head];
				_fifo_head = (_fifo_head + 1) % kFifoSize;
				_fifo_count--;
				return b;
			}
		}
	}

	return _regs[_bank][r];
}

void SimIcm20649::write_register(uint8_t r, uint8_t value)
{
	if (r == REG_BANK_SEL) {
		_bank = (value >> 4) & 3;
		_bank_selects++;
		return;
	}

	if (_bank == 0) {
		switch (r) {
		case WHO_AM_I:
		case FIFO_COUNTH:
		case FIFO_COUNTL:
		case TEMP_OUT_H:
		case TEMP_OUT_L:
			return;   // read-only

		case PWR_MGMT_1:
			if (value & 0x80) {
				_device_resets++;
				reset_registers();
				return;
			}

			_regs[0][PWR_MGMT_1] = value;
			// Runs after the value is stored, so the sampling clock starts or stops at the write
			// itself and not at the next transfer.
			advance(kav::host::now());
			return;

		case FIFO_RST:
			if (value & 0x1f) {
				_fifo_head = 0;
				_fifo_count = 0;
			}

			// The value is stored as well, so recording stays off until the driver writes the low
			// five bits back to zero.
			break;

		case USER_CTRL:
			if (value & 0x04) {   // SRAM_RST: the FIFO memory
				_fifo_head = 0;
				_fifo_count = 0;
			}

			// The reset bit clears itself: writing 0x44 empties the FIFO and leaves 0x40, still
			// enabled.
			value &= uint8_t(~0x04);
			break;
		}
	}

	_regs[_bank][r] = value;
}

void SimIcm20649::select(bool active)
{
	_spi.select(active);
}

bool SimIcm20649::on_fifo(uint8_t reg) const
{
	static_assert(FIFO_COUNTL == FIFO_COUNTH + 1 && FIFO_R_W == FIFO_COUNTH + 2, "the framing's FIFO registers");
	// The bank matters because address 0x72 is an ordinary register in the other banks.
	return _bank == 0 && reg == FIFO_R_W;
}

void SimIcm20649::fifo_read(uint8_t *rx, size_t n)
{
	fifo_ring_pop(_fifo, kFifoSize, _fifo_head, _fifo_count, rx, n);
}

void SimIcm20649::transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len)
{
	(void)settings;
	// Done before any byte is handled, so samples already due use the old configuration, and a
	// count and the records read in the same burst agree.
	advance(kav::host::now());
	_spi.transfer(*this, FIFO_COUNTH, tx, rx, len);
}

} // namespace kav::devices

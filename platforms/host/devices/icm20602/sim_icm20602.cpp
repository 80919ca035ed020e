// The ICM-20602 model. Only what a driver can observe is modelled: registers and their reset values,
// self-clearing bits, the sample clock and the FIFO. The 32 kHz bypass modes are not modelled.

#include <kav_devices/sim_icm20602.h>

#include <kav_devices/imu_datasheet.h>

#include <kav_devices/counts.h>
#include <kav_devices/fifo_ring.h>

#include <kav_host/lockstep.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kav::devices
{

namespace
{

constexpr uint8_t SMPLRT_DIV = 0x19;
constexpr uint8_t ACCEL_CONFIG2 = 0x1d;
constexpr uint8_t FIFO_EN = 0x23;
constexpr uint8_t INT_STATUS = 0x3a;
constexpr uint8_t ACCEL_XOUT_H = 0x3b;
constexpr uint8_t GYRO_ZOUT_L = 0x48;
constexpr uint8_t SIGNAL_PATH_RESET = 0x68;
constexpr uint8_t USER_CTRL = 0x6a;
constexpr uint8_t FIFO_COUNTH = 0x72;
constexpr uint8_t FIFO_COUNTL = 0x73;
constexpr uint8_t FIFO_R_W = 0x74;

// Paired by index with kTrimValues; both must keep the same length and order.
constexpr uint8_t kTrimRegisters[12] = {0x04, 0x05, 0x07, 0x08, 0x0a, 0x0b, 0x77, 0x78, 0x7a, 0x7b, 0x7d, 0x7e};
// This part's factory values.
constexpr uint8_t kTrimValues[12] = {0x81, 0x3c, 0x02, 0xd9, 0x7f, 0x11, 0xe8, 0x4a, 0x17, 0x06, 0x21, 0xb4};

constexpr uint8_t PWR_DEVICE_RESET = 0x80;
constexpr uint8_t PWR_SLEEP = 0x40;
constexpr uint8_t CONFIG_FIFO_MODE = 0x40;    // 1: a full FIFO takes no more records
constexpr uint8_t ACCEL_FCHOICE_B = 0x08;     // accelerometer at 4 kHz without its filter
constexpr uint8_t FIFO_EN_GYRO = 0x10;        // temperature and gyroscope
constexpr uint8_t FIFO_EN_ACCEL = 0x08;
constexpr uint8_t USER_FIFO_EN = 0x40;
constexpr uint8_t USER_FIFO_RST = 0x04;
constexpr uint8_t USER_SIG_COND_RST = 0x01;
constexpr uint8_t INT_FIFO_OFLOW = 0x10;

constexpr double kTemperatureSensitivity = 326.8;   // LSB per degC, 0 at 25 degC

} // namespace

Eigen::Matrix3d SimIcm20602::board_mounting()
{
	return Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();   // upside down: x stays
}

kav::world::ImuErrorModel SimIcm20602::datasheet_errors()
{
	return imu_datasheet_errors(0.004, 100.0, 1);   // dps/sqrt(Hz), ug/sqrt(Hz)
}

SimIcm20602::SimIcm20602(const kav::world::ImuErrorModel &errors, const Eigen::Matrix3d &sensor_from_body)
	: _imu(errors, sensor_from_body), _temperature(25.0, kTemperatureSensitivity)
{
	reset_registers();
}

// Leaves the part asleep, as 0x41 has the sleep bit set: no samples are taken until the driver
// clears it in PWR_MGMT_1. The counters of resets and overflows are kept, since they count across
// resets.
void SimIcm20602::reset_registers()
{
	std::memset(_regs, 0, sizeof(_regs));
	_regs[PWR_MGMT_1] = 0x41;
	_regs[CONFIG] = 0x80;
	_regs[WHO_AM_I] = kIdentity;

	for (size_t i = 0; i < sizeof(kTrimRegisters); i++) {
		_regs[kTrimRegisters[i]] = kTrimValues[i];   // reloaded from the part's OTP
	}

	fifo_clear();
	_count_latch = 0;
	_running = false;
	_next_sample = 0;
	_accel_index = -1;
}

bool SimIcm20602::awake() const
{
	return (_regs[PWR_MGMT_1] & (PWR_SLEEP | PWR_DEVICE_RESET)) == 0;
}

uint32_t SimIcm20602::gyro_period_us() const
{
	const uint8_t dlpf = _regs[CONFIG] & 0x07;
	// With the filter setting at 0 or 7 the gyro runs at 8 kHz and the divider has no effect.
	// Otherwise the divider slows a 1 kHz clock: a divider of 4 gives 5000 us.
	return (dlpf == 0 || dlpf == 7) ? 125 : 1000u * (1u + _regs[SMPLRT_DIV]);
}

// The accelerometer keeps its own rate whatever SMPLRT_DIV holds, which is why make_records
// follows a second time grid.
uint32_t SimIcm20602::accel_period_us() const
{
	return (_regs[ACCEL_CONFIG2] & ACCEL_FCHOICE_B) ? 250 : 1000;
}

double SimIcm20602::gyro_range() const
{
	// Bits 3 and 4 double the range per step: 0 is 250 degrees per second, 3 is 2000, or about
	// 34.9 rad/s.
	return 250.0 * double(1 << ((_regs[GYRO_CONFIG] >> 3) & 3)) * M_PI / 180.0;
}

double SimIcm20602::accel_range() const
{
	return 2.0 * double(1 << ((_regs[ACCEL_CONFIG] >> 3) & 3)) * kav::world::kGravity;
}

// Six bytes of accelerometer and eight of temperature and gyro, so 14 with both. It is 0 when
// neither is enabled, and callers must not divide by it then; fifo_writing checks this.
size_t SimIcm20602::record_size() const
{
	return ((_regs[FIFO_EN] & FIFO_EN_ACCEL) ? 6 : 0) + ((_regs[FIFO_EN] & FIFO_EN_GYRO) ? 8 : 0);
}

bool SimIcm20602::fifo_writing() const
{
	return (_regs[USER_CTRL] & USER_FIFO_EN) && record_size() > 0;
}

double SimIcm20602::sample_time(uint64_t index) const
{
	// Time of a sample in microseconds on the part's own oscillator, whose deviation is
	// clock_factor. A stopped clock gives -1.
	return _running ? _origin_us + double(index) * double(gyro_period_us()) * clock_factor() : -1.0;
}

// Both sample grids start at the same origin, a start-up delay after the wake-up. The
// accelerometer index of -1 matches no grid position, so the first record takes a new
// accelerometer sample.
void SimIcm20602::restart_clock(uint64_t now_us)
{
	_origin_us = double(now_us) + _first_sample_us;
	_accel_origin_us = _origin_us;
	_next_sample = 0;
	_accel_index = -1;
	_running = true;
}

// A snapshot of the decoded registers, so that a batch of records does not decode them each time.
// It holds only until the next register write.
SimIcm20602::Config SimIcm20602::config() const
{
	Config c;
	const uint32_t gp = gyro_period_us();
	const uint32_t ap = accel_period_us();
	c.gyro_period = double(gp);
	c.clock = clock_factor();
	// This period already includes the clock factor while gyro_period does not; make_records
	// applies the factor to the gyro period alone.
	c.accel_period = double(ap) * c.clock;
	c.gyro_rate = 1e6 / gp;
	c.accel_rate = 1e6 / ap;
	c.gyro_range = gyro_range();
	c.accel_range = accel_range();
	c.accel_in_fifo = (_regs[FIFO_EN] & FIFO_EN_ACCEL) != 0;
	c.gyro_in_fifo = (_regs[FIFO_EN] & FIFO_EN_GYRO) != 0;
	return c;
}

// Makes n consecutive records, at most kBatch because of the local arrays. It carries _accel and
// _accel_index over from the previous call, so indices have to be asked for in rising order.
inline void SimIcm20602::make_records(uint64_t index, size_t n, const Config &c, Record *out)
{
	// the instants asked for, in the order of the records: each record's gyro sample, then the
	// accelerometer's sample where its slower grid (on the same oscillator) has a new one; both in one
	// where they fall on the same microsecond
	constexpr uint8_t kGyro = 1;
	constexpr uint8_t kAccel = 2;
	uint64_t times[2 * kBatch];
	uint8_t what[2 * kBatch];
	size_t m = 0;
	int64_t accel_index = _accel_index;

	for (size_t k = 0; k < n; k++) {
		// as sample_time(index + k)
		const double t = _origin_us + double(int64_t(index + k)) * c.gyro_period * c.clock;   // index < 2^63
		times[m] = uint64_t(round_half_away(t));
		what[m++] = kGyro;
		// The small addend keeps a gyro sample that falls on an accelerometer sample from being
		// rounded down to the one before. With 125 us against 1000 us the index changes once in
		// eight records, and the others repeat the last acceleration.
		const int64_t j = floor_to_int((t - _accel_origin_us) / c.accel_period + 1e-9);

		if (j != accel_index) {
			// The accelerometer sample lies at or before the gyro sample, but its entry comes
			// after it in the array. The callback below relies on that order.
			const double ta = _accel_origin_us + double(j) * c.accel_period;
			const uint64_t accel_time = uint64_t(round_half_away(ta));
			accel_index = j;

			if (accel_time == times[m - 1]) {
				what[m - 1] |= kAccel;

			} else {
				times[m] = accel_time;
				what[m++] = kAccel;
			}
		}
	}

	_accel_index = accel_index;
	size_t k = 0;   // records made

	const auto accel_sample = [&what](size_t e) { return (what[e] & kAccel) != 0; };
	_imu.motions(times, m, c.gyro_rate, c.accel_rate, accel_sample, [&](size_t e, const kav::world::ImuSensorModel::Motion &s) {
		// the fourth count of each word is that of 0 (its bytes 0): the temperature comes below
		if (what[e] & kAccel) {
			_accel = scaled_counts4_be(s.accel(0), s.accel(1), s.accel(2), 0.0, c.accel_range, c.accel_range,
						   c.accel_range, 1.0, 32768.0);
		}

		if (what[e] & kGyro) {
			Record &r = out[k++];
			r.front = _accel;
			r.back = scaled_counts4_be(s.gyro(0), s.gyro(1), s.gyro(2), 0.0, c.gyro_range, c.gyro_range, c.gyro_range,
						   1.0, 32768.0);

		} else {
			// An entry with the accelerometer alone always follows the gyro entry of its own
			// record, so that record is already made and gets the new acceleration here.
			out[k - 1].front = _accel;
		}
	});

	// each record's temperature at its gyro sample
	for (size_t e = 0, j = 0; e < m; e++) {
		if (what[e] & kGyro) {
			// Bits 48 to 63 are bytes 6 and 7 in little-endian memory, just behind the three
			// accelerometer words. They are still zero, so OR is enough; doing this earlier would
			// let a later accelerometer entry overwrite the temperature.
			out[j++].front |= uint64_t(be16(_temperature.at(_imu, times[e]))) << 48;
		}
	}
}

// A call also moves the accelerometer state forward, just as a batch does, so it should be used
// only for the latest sample.
SimIcm20602::Record SimIcm20602::make_record(uint64_t index, const Config &c)
{
	Record r;
	make_records(index, 1, c, &r);
	return r;
}

inline void SimIcm20602::push_record(const Record &r, const Config &c)
{
	const size_t n = (c.accel_in_fifo ? 6 : 0) + (c.gyro_in_fifo ? 8 : 0);

	if (_fifo_count + n > kFifoSize) {
		if (_regs[CONFIG] & CONFIG_FIFO_MODE) {
			return;   // full: the record is lost
		}

		// the oldest bytes make room
		const size_t drop = _fifo_count + n - kFifoSize;
		// Only as many bytes go as are needed, counted in bytes and not in records.
		_fifo_head = (_fifo_head + drop) % kFifoSize;
		_fifo_count -= drop;
	}

	// the record goes straight into the ring where it fits there whole
	const size_t end = _fifo_head + _fifo_count;   // head < size, count <= size
	const size_t tail = end < kFifoSize ? end : end - kFifoSize;
	// When the record would cross the end of the buffer it is built in bytes first, and
	// fifo_ring_push then does the wrapping.
	const bool direct = tail + n <= kFifoSize;
	uint8_t bytes[14];
	uint8_t *p = direct ? _fifo + tail : bytes;

	if (c.accel_in_fifo && c.gyro_in_fifo) {
		std::memcpy(p, &r.front, 8);
		std::memcpy(p + 8, &r.back, 6);

	} else if (c.accel_in_fifo) {
		std::memcpy(p, &r.front, 6);

	} else if (c.gyro_in_fifo) {
		// The temperature sits in the last two bytes of front, so a record without accelerometer
		// data starts from there.
		std::memcpy(p, reinterpret_cast<const uint8_t *>(&r.front) + 6, 2);   // the temperature
		std::memcpy(p + 2, &r.back, 6);
	}

	if (direct) {
		_fifo_count += n;

	} else {
		fifo_ring_push(_fifo, kFifoSize, _fifo_head, _fifo_count, bytes, n);
	}
}

void SimIcm20602::latch_data_registers(const Record &r)
{
	static_assert(GYRO_ZOUT_L == ACCEL_XOUT_H + 13, "accelerometer, temperature, gyro");
	std::memcpy(&_regs[ACCEL_XOUT_H], &r.front, 8);
	std::memcpy(&_regs[ACCEL_XOUT_H + 8], &r.back, 6);
}

// Samples are not produced by a timer: this catches up with all that fell due since the last call,
// so the cost arises only when the driver selects the part.
void SimIcm20602::advance(uint64_t now_us)
{
	if (!_running || double(now_us) < _origin_us) {
		return;
	}

	const double period = double(gyro_period_us()) * clock_factor();
	// Sample 0 lies at the origin itself, hence the added 1: with a period of 1000 us, 2500 us
	// after the origin samples 0, 1 and 2 are due, which makes 3.
	const uint64_t due = uint64_t(floor_to_int((double(now_us) - _origin_us) / period)) + 1;   // taken by now

	if (due <= _next_sample) {
		return;
	}

	const Config c = config();

	uint64_t first = _next_sample;
	_next_sample = due;
	Record last{};
	bool made_last = false;   // the record of the latest sample is made already

	if (fifo_writing()) {
		// records that could never be read out are skipped rather than made
		const size_t rs = record_size();
		const uint64_t capacity = kFifoSize / rs;
		const uint64_t room = (kFifoSize - _fifo_count) / rs;
		const uint64_t n = due - first;
		const bool stop_when_full = _regs[CONFIG] & CONFIG_FIFO_MODE;

		// One catch-up counts as one overflow, however many records are lost in it.
		if (n > room) {
			_regs[INT_STATUS] |= INT_FIFO_OFLOW;
			_overflows++;
		}

		// When old data gives way, only the last records that fit are made: with samples 0 to 99
		// due and room for 72 in the FIFO, it starts at 28. When a full FIFO stops, the earliest
		// records are kept instead, as many as there is room for.
		const uint64_t from = stop_when_full ? first : (n > capacity ? due - capacity : first);
		const uint64_t to = stop_when_full ? first + std::min(n, room) : due;

		Record records[kBatch];

		for (uint64_t i = from; i < to;) {
			const size_t n = size_t(std::min<uint64_t>(kBatch, to - i));
			make_records(i, n, c, records);

			for (size_t k = 0; k < n; k++) {
				push_record(records[k], c);
			}

			last = records[n - 1];
			i += n;
		}

		// In a FIFO that stops when full, the last record made may be older than the latest sample
		// and must not reach the data registers.
		made_last = from < to && to == due;
	}

	// The data registers follow the latest sample even when the FIFO is off or full.
	latch_data_registers(made_last ? last : make_record(due - 1, c));
}

void SimIcm20602::fill_fifo()
{
	// Without an enabled source the record size is 0 and the loop below would never end. At least
	// one sample must also have been taken, as the latest one is repeated.
	if (!fifo_writing() || !_running || _next_sample == 0) {
		return;
	}

	const Config c = config();
	const Record r = make_record(_next_sample - 1, c);

	while (_fifo_count + record_size() <= kFifoSize) {
		push_record(r, c);
	}

	_regs[INT_STATUS] |= INT_FIFO_OFLOW;
	_overflows++;
}

void SimIcm20602::fifo_clear()
{
	_fifo_head = 0;
	_fifo_count = 0;
}

uint8_t SimIcm20602::fifo_pop()
{
	if (_fifo_count == 0) {
		return 0xff;
	}

	uint8_t v = _fifo[_fifo_head];
	_fifo_head = (_fifo_head + 1) % kFifoSize;
	_fifo_count--;

	if (_fault == Fault::FifoGarbage) {
		// A xorshift step replaces the byte, while the count goes down as usual, so the driver
		// sees a plausible length with wrong contents.
		_garbage ^= _garbage << 13;
		_garbage ^= _garbage >> 17;
		_garbage ^= _garbage << 5;
		v = uint8_t(_garbage >> 24);
	}

	return v;
}

// Some reads change state: the FIFO data register removes a byte, and the interrupt status clears
// itself.
uint8_t SimIcm20602::read_register(uint8_t reg)
{
	switch (reg) {
	case FIFO_COUNTH:
		// Reading the high byte freezes the count for the low byte, so both belong to the same
		// value. The low byte alone returns the count of the last freeze.
		_count_latch = uint16_t(_fifo_count);
		return uint8_t((_count_latch >> 8) & 0x1f);

	case FIFO_COUNTL:
		return uint8_t(_count_latch & 0xff);

	case FIFO_R_W:
		return fifo_pop();

	case WHO_AM_I:
		return _fault == Fault::WrongIdentity ? kWrongIdentity : kIdentity;

	case INT_STATUS: {
			const uint8_t v = _regs[INT_STATUS];
			_regs[INT_STATUS] = 0;   // cleared by the read
			return v;
		}

	default:
		return _regs[reg];
	}
}

void SimIcm20602::write_register(uint8_t reg, uint8_t value)
{
	if ((reg >= ACCEL_XOUT_H && reg <= GYRO_ZOUT_L) || reg == INT_STATUS || reg == FIFO_COUNTH
	    || reg == FIFO_COUNTL || reg == FIFO_R_W || reg == WHO_AM_I) {
		return;   // read-only
	}

	switch (reg) {
	case PWR_MGMT_1: {
			if (value & PWR_DEVICE_RESET) {
				// The written value is not stored, so the reset bit reads back as cleared and the
				// part is asleep again.
				reset_registers();
				_device_resets++;
				return;
			}

			const bool was_awake = awake();
			_regs[PWR_MGMT_1] = value;

			// Only a change from asleep to awake restarts the sample clock; a write that leaves
			// the part awake does not disturb the sample times.
			if (!was_awake && awake()) {
				restart_clock(kav::host::now());

			} else if (!awake()) {
				_running = false;
			}

			return;
		}

	case USER_CTRL:
		if (value & USER_FIFO_RST) {
			fifo_clear();
			_fifo_resets++;
		}

		if (value & USER_SIG_COND_RST) {
			// Clears the 14 bytes of accelerometer, temperature and gyro data; the FIFO keeps its
			// contents.
			std::memset(&_regs[ACCEL_XOUT_H], 0, GYRO_ZOUT_L - ACCEL_XOUT_H + 1);
		}

		// Both reset bits clear themselves and are never read back as set.
		_regs[USER_CTRL] = value & uint8_t(~(USER_FIFO_RST | USER_SIG_COND_RST));
		return;

	case SIGNAL_PATH_RESET:
		_regs[SIGNAL_PATH_RESET] = 0;   // self-clearing
		return;

	case SMPLRT_DIV:
	case CONFIG:
	case ACCEL_CONFIG2: {
			// The old periods have to be read before the register is stored, both to detect a
			// change and to place the new origin.
			const uint32_t gp = gyro_period_us();
			const uint32_t ap = accel_period_us();
			_regs[reg] = value;

			if (_running && gp != gyro_period_us()) {
				// the new rate starts with the next sample of the old one
				_origin_us += double(_next_sample) * double(gp) * clock_factor();
				// The origin now stands at the next sample of the old rate, so counting starts
				// again from 0: after 5 samples at 1000 us it moves on by 5000 us.
				_next_sample = 0;
			}

			if (ap != accel_period_us()) {
				// The old index counts in the former period and means nothing in the new one; -1
				// makes the next record take a new accelerometer sample.
				_accel_index = -1;
			}

			return;
		}

	default:
		_regs[reg] = value;
		return;
	}
}

void SimIcm20602::select(bool active)
{
	_spi.select(active);

	if (active && _fault != Fault::NotResponding) {
		// Samples are brought up to date once, at the start of a transaction, so the registers and
		// the FIFO do not move while it is read out. fill_fifo has to follow, as it repeats the
		// latest sample.
		advance(kav::host::now());

		if (_fault == Fault::FifoOverflow) {
			fill_fifo();
		}
	}
}

bool SimIcm20602::on_fifo(uint8_t reg) const
{
	// transfer gives the framing only the address of FIFO_COUNTH, so the count and data registers
	// must follow each other directly.
	static_assert(FIFO_COUNTL == FIFO_COUNTH + 1 && FIFO_R_W == FIFO_COUNTH + 2, "the framing's FIFO registers");
	return reg == FIFO_R_W;
}

void SimIcm20602::fifo_read(uint8_t *rx, size_t n)
{
	fifo_ring_pop(_fifo, kFifoSize, _fifo_head, _fifo_count, rx, n);
}

void SimIcm20602::transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len)
{
	if (_fault == Fault::NotResponding) {
		// A part that does not answer reads as all ones, and the transaction leaves its state
		// untouched.
		std::memset(rx, 0xff, len);
		return;
	}

	if (settings.frequency > max_frequency) {
		std::memset(rx, 0, len);
		// A clock that is too fast reads as zeros and also ends the framing, so no register is
		// read or written by this transfer.
		_spi.select(false);
		return;
	}

	_spi.transfer(*this, FIFO_COUNTH, tx, rx, len);
}

} // namespace kav::devices

/*
 * Simulates three differential pressure sensors at the level of their bus bytes. Each turns the
 * simulated world's dynamic pressure, plus noise, and air temperature into raw counts by running
 * the conversion of its chip backwards, then packs them as the chip would. The first chip samples
 * when it is written to, the second when a timed conversion is found finished, and the third on
 * each read while it is running. An injected fault changes the status bits or a checksum, or holds
 * the last sample.
 */
#include <kav_devices/sim_airspeed.h>
#include <kav_devices/prom_crc4.h>

#include <kav_host/lockstep.h>
#include <world/world.h>

#include <algorithm>
#include <cmath>

namespace kav::devices
{

namespace
{

constexpr double kPaPerPsi = 6894.757;

template <typename T>
T clamped_round(double v, double lo, double hi)
{
	return T(std::clamp(std::round(v), lo, hi));
}

} // namespace

AirspeedSample airspeed_truth()
{
	const world::Truth t = world::World::instance().truth(kav::host::now());
	return AirspeedSample{t.dynamic_pressure_pa, t.air_temperature_c};
}

// CRC-8 with the most significant bit first, polynomial 0x31 and start value 0xff; read() appends
// one to each 16-bit word.
uint8_t sdp3x_crc8(const uint8_t *data, size_t len)
{
	uint8_t crc = 0xff;

	for (size_t i = 0; i < len; i++) {
		crc ^= data[i];

		for (int bit = 0; bit < 8; bit++) {
			crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0x31) : uint8_t(crc << 1);
		}
	}

	return crc;
}

// MS4525DO

uint16_t SimMs4525do::pressure_counts(double pa)
{
	// 10 % to 90 % of the 14 bits span -1..1 psi; more pressure from the front gives fewer counts
	return clamped_round<uint16_t>(1638.3 + (1.0 - pa / kPaPerPsi) * 6553.2, 0.0, 16383.0);
}

uint16_t SimMs4525do::temperature_counts(double celsius)
{
	// The span of -50 to 150 degrees maps onto 0 to 2047: 25 degrees gives 75 * 2047 / 200 =
	// 767.6, so 768.
	return clamped_round<uint16_t>((celsius + 50.0) * 2047.0 / 200.0, 0.0, 2047.0);
}

bool SimMs4525do::write(const uint8_t *, size_t)
{
	// a measurement request
	if (_fault != AirspeedFault::Frozen) {
		const AirspeedSample s = airspeed_truth();
		_p14 = pressure_counts(s.pressure_pa + _noise.sample());
		_t11 = temperature_counts(s.temperature_c);
	}

	// Set under Frozen too, so a frozen sensor still reports new data while its counts stand
	// still.
	_fresh = true;
	return true;
}

bool SimMs4525do::read(uint8_t *data, size_t len)
{
	// Status goes in the top two bits of the first byte: 0 for new data, 2 for data already read,
	// 3 for a fault.
	const uint8_t status = _fault == AirspeedFault::FaultStatus ? 3 : (_fresh ? 0 : 2);
	// The 14 pressure bits fill the rest of the first two bytes. The 11 temperature bits are
	// left-aligned in the last two, leaving five zero bits at the end.
	const uint8_t bytes[4] {uint8_t((status << 6) | (_p14 >> 8)), uint8_t(_p14), uint8_t(_t11 >> 3), uint8_t((_t11 & 7) << 5)};

	for (size_t i = 0; i < len; i++) {
		data[i] = i < 4 ? bytes[i] : 0;
	}

	_fresh = false;
	return true;
}

// MS5525DSO

SimMs5525dso::SimMs5525dso()
{
	// calibration words of a plausible part
	const uint16_t words[8] = {0x0000, 40000, 30000, 20000, 20000, 31000, 28000, 0x0000};
	std::copy(words, words + 8, _prom);
	_prom[7] = uint16_t((_prom[7] & 0xfff0) | prom_crc4(_prom));
}

void SimMs5525dso::set_fault(AirspeedFault fault)
{
	_fault = fault;
	const uint16_t crc = prom_crc4(_prom);
	// Only the low four bits of the last word hold the CRC. The XOR with 5 flips two of them, so
	// the bad value differs from the right one whatever that is; any other fault value restores
	// the right one.
	_prom[7] = uint16_t((_prom[7] & 0xfff0) | (fault == AirspeedFault::BadCrc ? (crc ^ 0x5) : crc));
}

uint32_t SimMs5525dso::raw_temperature(double celsius) const
{
	const double dT = (celsius * 100.0 - 2000.0) * 2097152.0 / _prom[6];
	// At 20 degrees dT is 0 and the result is 31000 * 128 = 3968000. The lower limit is 1 because
	// 0 stands for "no sample yet" in finish() and "no result" in read().
	return clamped_round<uint32_t>(dT + double(_prom[5]) * 128.0, 1.0, 16777215.0);
}

uint32_t SimMs5525dso::raw_pressure(double pa, double celsius) const
{
	// dT comes from the rounded temperature counts, not from celsius, so it matches what a driver
	// computes from the same reading.
	const double dT = double(int64_t(raw_temperature(celsius)) - int64_t(_prom[5]) * 128);
	const double sens = _prom[1] * 32768.0 + _prom[3] * dT / 128.0;
	const double off = _prom[2] * 131072.0 + _prom[4] * dT / 32.0;
	const double p = pa / kPaPerPsi / 0.0001;   // 0.0001 psi
	// Solves the compensation formula for the raw value. With 0 Pa at 20 degrees, off / sens is 3,
	// which gives 3 * 2097152 = 6291456.
	return clamped_round<uint32_t>((p * 32768.0 + off) * 2097152.0 / sens, 1.0, 16777215.0);
}

void SimMs5525dso::finish(uint64_t now_us)
{
	if (_converting && now_us >= _conversion_end_us) {
		_converting = false;

		// A frozen sensor still takes one sample if it has none, so it has a nonzero value to
		// repeat.
		if (_fault != AirspeedFault::Frozen || _last_d1 == 0 || _last_d2 == 0) {
			const AirspeedSample s = airspeed_truth();
			_last_d1 = raw_pressure(s.pressure_pa + _noise.sample(), s.temperature_c);
			_last_d2 = raw_temperature(s.temperature_c);
		}

		// Chosen by _conversion, since _command may already hold a later command.
		_result = _conversion == 0x48 ? _last_d1 : _last_d2;
	}
}

bool SimMs5525dso::write(const uint8_t *data, size_t len)
{
	if (len == 0) {
		return true;
	}

	const uint64_t now = kav::host::now();
	// Must run before the new command is stored and acted on: a conversion already due is
	// completed here, and one still running is ended by a reset or timed afresh by a new start.
	finish(now);
	_command = data[0];
	_read_pos = 0;

	if (_command == 0x1e) {
		_converting = false;
		_result = 0;

	} else if (_command == 0x48 || _command == 0x58) {
		_converting = true;
		_conversion = _command;
		_conversion_end_us = now + uint64_t(kConversionUs);
		_result = 0;
	}

	return true;
}

bool SimMs5525dso::read(uint8_t *data, size_t len)
{
	finish(kav::host::now());

	if (_command >= 0xa0 && _command <= 0xae) {
		// Commands step by two for each word: 0xa2 selects word 1, 40000, sent as 0x9c 0x40.
		const uint16_t word = _prom[(_command - 0xa0) / 2];

		for (size_t i = 0; i < len; i++) {
			data[i] = i == 0 ? uint8_t(word >> 8) : (i == 1 ? uint8_t(word) : 0);
		}

		return true;
	}

	// the ADC: 0 unless a conversion has ended since the last read
	const uint32_t value = (_command == 0x00 && !_converting) ? _result : 0;

	for (size_t i = 0; i < len; i++) {
		data[i] = i < 3 ? uint8_t(value >> (16 - 8 * i)) : 0;
	}

	if (_command == 0x00) {
		// A result can be read once; another read gives 0 until a new conversion ends.
		_result = 0;
	}

	return true;
}

// SDP3x

bool SimSdp3x::write(const uint8_t *data, size_t len)
{
	for (size_t i = 0; i < len; i++) {
		if (_nbytes < 2) {
			_command[_nbytes++] = data[i];
		}

		if (_nbytes == 2) {
			const uint16_t command = uint16_t((_command[0] << 8) | _command[1]);

			if (command == 0x3615) {
				_running = true;

			} else if (command == 0x3ff9) {
				_running = false;
			}
		}
	}

	return true;
}

bool SimSdp3x::read(uint8_t *data, size_t len)
{
	if (!_running) {
		return false;   // no measurement to give
	}

	int16_t words[3];

	// The last words given before the fault are repeated. If there are none, the first read under
	// the fault takes a sample and stores it.
	if (_fault == AirspeedFault::Frozen && _have_frozen) {
		words[0] = _frozen[0];
		words[1] = _frozen[1];

	} else {
		const AirspeedSample s = airspeed_truth();
		words[0] = clamped_round<int16_t>((s.pressure_pa + _noise.sample()) * _scale, -32768.0, 32767.0);
		words[1] = clamped_round<int16_t>(s.temperature_c * 200.0, -32768.0, 32767.0);
		_frozen[0] = words[0];
		_frozen[1] = words[1];
		_have_frozen = true;
	}

	// The scale travels with the data, so a reader can divide the pressure word by it to get
	// pascals.
	words[2] = int16_t(_scale);
	uint8_t bytes[9];

	for (int w = 0; w < 3; w++) {
		bytes[3 * w] = uint8_t(uint16_t(words[w]) >> 8);
		bytes[3 * w + 1] = uint8_t(words[w]);
		// Each word has its own CRC, and BadCrc spoils all three by flipping their lowest bit.
		bytes[3 * w + 2] = sdp3x_crc8(&bytes[3 * w], 2) ^ (_fault == AirspeedFault::BadCrc ? 0x01 : 0x00);
	}

	for (size_t i = 0; i < len; i++) {
		data[i] = i < 9 ? bytes[i] : 0;
	}

	return true;
}

} // namespace kav::devices

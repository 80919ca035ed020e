/*
 * Answers a barometer's command bytes over SPI or I2C with PROM words and conversion results.
 * Either transport passes the command byte to load_response(), which fills _response or hands
 * resets and conversion starts to command(); later bytes drain that buffer. Results are worked
 * backwards from the world's true pressure and temperature, so a driver's compensation arrives at
 * the truth again. Conversions have no timer: one is finished by the first ADC read after its end
 * time.
 */
#include <kav_devices/sim_ms5611.h>
#include <kav_devices/prom_crc4.h>

#include <kav_host/lockstep.h>
#include <world/world.h>

#include <algorithm>

namespace kav::devices
{
namespace
{

constexpr uint8_t kReset = 0x1e;
constexpr uint8_t kAdcRead = 0x00;
constexpr double k2p7 = 128.0, k2p8 = 256.0, k2p15 = 32768.0, k2p16 = 65536.0, k2p17 = 131072.0;
constexpr double k2p21 = 2097152.0, k2p23 = 8388608.0;

} // namespace

SimMs5611::SimMs5611(Variant variant) : _variant(variant)
{
	// Calibration words of a typical part (the data sheet's example values).
	const uint16_t words[8] = {0x0062, 40127, 36924, 23317, 23282, 33464, 28312, 0x4d20};
	std::copy(words, words + 8, _prom);
	// The CRC takes only the low four bits of word 7; the upper twelve stay as they are.
	_prom[7] = uint16_t((_prom[7] & 0xfff0) | prom_crc4(_prom));
}

// A finite _temperature overrides the model. Otherwise the chip warms itself above the air,
// reaching about 63 % of _warming after one time constant.
double SimMs5611::true_temperature(uint64_t time_us) const
{
	if (std::isfinite(_temperature)) {
		return _temperature;
	}

	const double air = kav::world::World::instance().truth(time_us).air_temperature_c;
	const double t = double(time_us) * 1e-6;
	return air + _warming * (1.0 - std::exp(-t / _warming_tau_s));
}

double SimMs5611::true_pressure(uint64_t time_us) const
{
	return kav::world::World::instance().truth(time_us).air_pressure_pa + _offset_pa;
}

// Inverts the data sheet's compensation. At 20.00 degrees dT is 0, so D2 is 33464 * 256 = 8566784.
uint32_t SimMs5611::convert(bool pressure, uint64_t at_us)
{
	const double c1 = _prom[1], c2 = _prom[2], c3 = _prom[3], c4 = _prom[4], c5 = _prom[5], c6 = _prom[6];
	const bool ms5607 = _variant == Variant::Ms5607;

	// TEMP = 2000 + dT C6 / 2^23 (hundredths of a degree), solved for dT at the chip's temperature
	const double a = c6 / k2p23;
	double dT = (true_temperature(at_us) * 100.0 - 2000.0) / a;
	const double d2 = std::clamp(std::round(c5 * k2p8 + dT), 0.0, 16777215.0);

	if (!pressure) {
		return uint32_t(d2);
	}

	// Take dT back from the rounded and clamped D2, because that count is what a driver works
	// from; the exact dT would leave a small pressure error.
	dT = d2 - c5 * k2p8;
	const double temp = 2000.0 + dT * a;
	double off = ms5607 ? c2 * k2p17 + c4 * dT / 64.0 : c2 * k2p16 + c4 * dT / k2p7;
	double sens = ms5607 ? c1 * k2p16 + c3 * dT / k2p7 : c1 * k2p15 + c3 * dT / k2p8;

	// Second-order correction below 20 degrees, with a further term below -15. On an MS5611 at
	// 10.00 degrees f is 1000000, so off2 is 2500000 and sens2 is 1250000.
	if (temp < 2000.0) {
		const double f = (temp - 2000.0) * (temp - 2000.0);
		double off2 = ms5607 ? 61.0 * f / 16.0 : 5.0 * f / 2.0;
		double sens2 = ms5607 ? 2.0 * f : 5.0 * f / 4.0;

		if (temp < -1500.0) {
			const double g = (temp + 1500.0) * (temp + 1500.0);
			off2 += ms5607 ? 15.0 * g : 7.0 * g;
			sens2 += ms5607 ? 8.0 * g : 11.0 * g / 2.0;
		}

		off -= off2;
		sens -= sens2;
	}

	double p = true_pressure(at_us);

	// A normal distribution needs a positive deviation; at zero noise the generator isn't advanced
	// either.
	if (_noise_pa > 0.0) {
		p += std::normal_distribution<double>(0.0, _noise_pa)(_random);
	}

	// P = (D1 SENS / 2^21 - OFF) / 2^15
	const double d1 = (p * k2p15 + off) * k2p21 / sens;
	return uint32_t(std::clamp(std::round(d1), 0.0, 16777215.0));
}

void SimMs5611::command(uint8_t cmd, uint64_t now_us)
{
	const double now = double(now_us);

	if (now < _reset_end_us) {
		return;   // still reloading its PROM
	}

	if (cmd == kReset) {
		_resets++;
		_reset_end_us = now + kResetUs;
		_converting = false;
		_result_ready = false;
		return;
	}

	// D1 0x40..0x48, D2 0x50..0x58 (the oversampling in bits 1-3; all convert alike here)
	if ((cmd & 0xe1) == 0x40 && (cmd & 0x0e) <= 0x08 && !_converting) {
		_converting = true;
		// Bit 4 tells the two apart: 0x48 converts pressure, 0x58 temperature. A start during a
		// running conversion is ignored and does not move its end.
		_pressure_conversion = (cmd & 0x10) == 0;
		_conversion_end_us = now + kConversionUs;
		_result_ready = false;
		_conversions++;
	}
}

void SimMs5611::load_response(uint8_t cmd, uint64_t now_us)
{
	_response_len = 0;
	_response_pos = 0;

	if (double(now_us) < _reset_end_us) {
		return;   // reads as zeros
	}

	if (cmd == kAdcRead) {
		if (_converting && double(now_us) >= _conversion_end_us) {
			_converting = false;
			// Sampled at the conversion's end and not at the read, so a late read doesn't shift
			// the measurement in time.
			_result = convert(_pressure_conversion, uint64_t(_conversion_end_us));
			_result_ready = true;
		}

		// Before the end of a conversion, or read a second time: 0.
		const uint32_t value = (_result_ready && _fault != Fault::ZeroResult) ? _result : 0;
		// Each result is handed out once.
		_result_ready = false;
		_response[0] = uint8_t(value >> 16);
		_response[1] = uint8_t(value >> 8);
		_response[2] = uint8_t(value);
		_response_len = 3;
		return;
	}

	if ((cmd & 0xf1) == 0xa0) {
		// Bits 1-3 select the word: 0xa6 reads word 3.
		uint16_t word = _prom[(cmd >> 1) & 7];

		if (_fault == Fault::BadPromCrc && ((cmd >> 1) & 7) == 7) {
			// Spoils only the CRC bits of the copy sent; _prom stays intact.
			word ^= 0x0005;
		}

		_response[0] = uint8_t(word >> 8);
		_response[1] = uint8_t(word);
		_response_len = 2;
		return;
	}

	command(cmd, now_us);
}

void SimMs5611::select(bool active)
{
	_first = active;
}

// The first byte after select(true) is the command and reads back 0. An ADC read of four bytes
// therefore returns 0, then the value's high, middle and low bytes. The response position carries
// over between transfers, and reading past the end gives zeros.
void SimMs5611::transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len)
{
	(void)settings;

	for (size_t i = 0; i < len; ++i) {
		if (_first) {
			_first = false;
			rx[i] = 0;
			load_response(tx[i], kav::host::now());
			continue;
		}

		rx[i] = _response_pos < _response_len ? _response[_response_pos++] : 0;
	}
}

// Only the first byte counts as a command; read() then fetches the answer.
bool SimMs5611::write(const uint8_t *data, size_t len)
{
	if (len > 0) {
		load_response(data[0], kav::host::now());
	}

	return true;
}

bool SimMs5611::read(uint8_t *data, size_t len)
{
	for (size_t i = 0; i < len; ++i) {
		data[i] = _response_pos < _response_len ? _response[_response_pos++] : 0;
	}

	return true;
}

} // namespace kav::devices

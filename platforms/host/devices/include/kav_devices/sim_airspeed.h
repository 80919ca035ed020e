#pragma once
// Simulated differential-pressure (airspeed) sensors on I2C, measuring the world's dynamic pressure
// along the body's x axis (a pitot on the nose) and the air's temperature:
// - MS4525DO (0x28): a measurement request (any write) takes a sample; each read returns it as 14-bit
//   pressure and 11-bit temperature counts of the 1 psi differential part, with status 0 the first
//   time and 2 (stale) afterwards;
// - MS5525DSO (0x76): reset, the PROM with its CRC-4, pressure and temperature conversions (0x48,
//   0x58) whose raw values follow from the inverse of the data sheet's compensation, the 24-bit
//   result read by command 0x00 (0 before a conversion has ended, or read twice);
// - SDP3x (0x21 or 0x22): continuous measurement started by 0x3615 and stopped by 0x3FF9; reads
//   give pressure, temperature and the part's scale factor, each word followed by its CRC-8.
// Each part may add the zero-mean Gaussian noise of its sensing element to the pressure (none by
// default), so that steady flight does not give the same counts for seconds.
// Faults: a fault status (MS4525DO), a bad CRC (SDP3x, MS5525DSO's PROM), frozen data (all: the
// values of the moment stay); a missing acknowledge comes from the bus model.

#include <kav_chip/i2c_model.h>

#include <cstddef>
#include <cstdint>
#include <random>

namespace kav::devices
{

enum class AirspeedFault { None, FaultStatus, BadCrc, Frozen };

// What the sensors measure now: Pa (positive with air from the front) and degrees Celsius.
struct AirspeedSample {
	double pressure_pa;
	double temperature_c;
};
AirspeedSample airspeed_truth();

// The CRC-8 of the SDP3x words: polynomial 0x31, initial 0xFF, no reflection, no final XOR.
uint8_t sdp3x_crc8(const uint8_t *data, size_t len);

// Pressure noise of a sensing element, repeatable for a seed; sigma 0 gives none.
class PressureNoise
{
public:
	void set(double sigma_pa, uint32_t seed)
	{
		_sigma_pa = sigma_pa;
		_rng.seed(seed);
		_normal.reset();
	}

	double sample() { return _sigma_pa > 0.0 ? _sigma_pa * _normal(_rng) : 0.0; }

private:
	double _sigma_pa{0.0};
	std::mt19937 _rng{1};
	std::normal_distribution<double> _normal{0.0, 1.0};
};

class SimMs4525do : public kav::chip::I2cDevice
{
public:
	static constexpr uint8_t kAddress = 0x28;

	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *data, size_t len) override;

	void set_fault(AirspeedFault fault) { _fault = fault; }
	// Standard deviation (Pa) of the noise added to each pressure sample.
	void set_pressure_noise(double sigma_pa, uint32_t seed) { _noise.set(sigma_pa, seed); }
	// Counts of a pressure (Pa) and a temperature (degC), as the chip quantises them.
	static uint16_t pressure_counts(double pa);
	static uint16_t temperature_counts(double celsius);

private:
	AirspeedFault _fault{AirspeedFault::None};
	PressureNoise _noise;
	uint16_t _p14{8192};
	uint16_t _t11{0};
	bool _fresh{true};   // a measurement since power-up
};

class SimMs5525dso : public kav::chip::I2cDevice
{
public:
	static constexpr uint8_t kAddress = 0x76;
	static constexpr double kConversionUs = 8220.0;   // oversampling 4096

	SimMs5525dso();

	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *data, size_t len) override;

	void set_fault(AirspeedFault fault);
	// Standard deviation (Pa) of the noise added to each pressure sample.
	void set_pressure_noise(double sigma_pa, uint32_t seed) { _noise.set(sigma_pa, seed); }
	const uint16_t *prom() const { return _prom; }
	// The raw values whose compensation gives the pressure (Pa) and temperature (degC).
	uint32_t raw_pressure(double pa, double celsius) const;
	uint32_t raw_temperature(double celsius) const;

private:
	void finish(uint64_t now_us);

	uint16_t _prom[8] {};
	AirspeedFault _fault{AirspeedFault::None};
	PressureNoise _noise;
	uint8_t _command{0};
	bool _converting{false};
	uint8_t _conversion{0};
	uint64_t _conversion_end_us{0};
	uint32_t _result{0};
	uint32_t _last_d1{0};
	uint32_t _last_d2{0};
	size_t _read_pos{0};
};

class SimSdp3x : public kav::chip::I2cDevice
{
public:
	// scale: counts per Pa (60 SDP31, 240 SDP32, 20 SDP33)
	explicit SimSdp3x(uint16_t scale = 60) : _scale(scale) {}

	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *data, size_t len) override;
	void stop() override { _nbytes = 0; }

	void set_fault(AirspeedFault fault) { _fault = fault; }
	// Standard deviation (Pa) of the noise added to each pressure sample.
	void set_pressure_noise(double sigma_pa, uint32_t seed) { _noise.set(sigma_pa, seed); }
	bool running() const { return _running; }

private:
	uint16_t _scale;
	AirspeedFault _fault{AirspeedFault::None};
	PressureNoise _noise;
	bool _running{false};
	uint8_t _command[2] {};
	size_t _nbytes{0};
	int16_t _frozen[2] {};
	bool _have_frozen{false};
};

} // namespace kav::devices

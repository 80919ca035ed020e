#pragma once
// A simulated MEAS MS5611 (or MS5607) barometer on SPI or I2C: the factory PROM with its CRC-4, the
// reset and the D1/D2 conversion commands with their conversion time, and the 24-bit ADC read that
// gives 0 before a conversion has finished or when it is read twice.
//
// Each conversion measures the world when it ends: the standard atmosphere's pressure at the
// vehicle's altitude and the chip's temperature, turned into raw D1/D2 values through the inverse of
// the data sheet's compensation (first and second order) with the chip's calibration words.

#include <kav_chip/i2c_model.h>
#include <kav_chip/spi_model.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>

namespace kav::devices
{

class SimMs5611 : public kav::chip::SpiDevice, public kav::chip::I2cDevice
{
public:
	enum class Variant { Ms5611, Ms5607 };

	enum class Fault {
		None,
		BadPromCrc,   // the CRC nibble of PROM word 7 does not match the words
		ZeroResult,   // every ADC read gives 0, as when no conversion ran
	};

	static constexpr double kConversionUs = 2280.0;   // longest conversion at oversampling 1024
	static constexpr double kResetUs = 2800.0;        // PROM reload after a reset
	static constexpr double kPressureNoisePa = 2.7;   // RMS at oversampling 1024

	explicit SimMs5611(Variant variant = Variant::Ms5611);

	// SPI face
	void select(bool active) override;
	void transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len) override;
	// I2C face
	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *data, size_t len) override;

	// Test hooks; call with the big lock held while the chip is attached (or before attaching).
	void set_fault(Fault fault) { _fault = fault; }
	// The chip's temperature (degC); NaN follows the air of the standard atmosphere.
	void set_temperature(double celsius) { _temperature = celsius; }
	void set_pressure_noise(double sigma_pa) { _noise_pa = sigma_pa; }
	// A constant error on the pressure the chip measures (a part's offset).
	void set_pressure_offset(double pa) { _offset_pa = pa; }
	// Warming of the board after power-up: offset (degC) reached with the time constant (s).
	void set_warming(double offset, double time_constant_s)
	{
		_warming = offset;
		_warming_tau_s = time_constant_s;
	}
	const uint16_t *prom() const { return _prom; }

	// What the chip measures now: pressure (Pa) and temperature (degC) without noise.
	double true_pressure(uint64_t time_us) const;
	double true_temperature(uint64_t time_us) const;
	// The pressure resolution after compensation at oversampling 1024 (Pa).
	static constexpr double kResolutionPa = 3.6;

	// Observations for tests.
	unsigned resets() const { return _resets; }
	unsigned conversions() const { return _conversions; }

private:
	void command(uint8_t cmd, uint64_t now_us);
	// The bytes the chip shifts out after the command byte.
	void load_response(uint8_t cmd, uint64_t now_us);
	uint32_t convert(bool pressure, uint64_t at_us);

	const Variant _variant;
	uint16_t _prom[8] {};

	bool _first{false};
	uint8_t _response[3] {};
	size_t _response_len{0};
	size_t _response_pos{0};

	double _reset_end_us{0};
	bool _converting{false};
	bool _pressure_conversion{false};
	double _conversion_end_us{0};
	uint32_t _result{0};
	bool _result_ready{false};

	Fault _fault{Fault::None};
	double _temperature{NAN};
	double _noise_pa{kPressureNoisePa};
	double _offset_pa{0.0};
	double _warming{0.0};
	double _warming_tau_s{120.0};
	std::mt19937 _random{5611};
	unsigned _resets{0};
	unsigned _conversions{0};
};

} // namespace kav::devices

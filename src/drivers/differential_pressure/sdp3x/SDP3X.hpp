#pragma once
// Sensirion SDP31/SDP32/SDP33 airspeed sensor on I2C: continuous measurement, words checked by their
// CRC-8, the scale factor (and so the part) read from the sensor; one sample every 10 ms.

#include <differential_pressure_publish.hpp>
#include <drivers/drv_hrt.h>
#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <perf/perf_counter.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/differential_pressure.h>

#include <cstddef>

// CRC-8 of the sensor's words: polynomial 0x31, initial 0xFF, no reflection, no final XOR.
uint8_t sdp3x_crc(const uint8_t *data, size_t len);

class SDP3X : public device::I2C, public I2CSPIDriver<SDP3X>
{
public:
	static constexpr uint8_t kDefaultAddress = 0x21;
	static constexpr uint8_t kDeviceTypeSdp31 = 0x4A;
	static constexpr uint8_t kDeviceTypeSdp32 = 0x4B;
	static constexpr uint8_t kDeviceTypeSdp33 = 0x4C;

	SDP3X(const I2CSPIDriverConfig &config, bool keep_retrying);
	~SDP3X() override;

	static I2CSPIDriverBase *instantiate(const I2CSPIDriverConfig &config, int runtime_instance);
	static void print_usage();

	int init() override;
	void print_status() override;
	void RunImpl();

protected:
	int probe() override;

private:
	enum class State { RequireConfig = 0, Configuring = 1, Running = 2 };

	int write_command(uint16_t command);
	int configure();
	int read_scale();
	int collect();
	// words[i] from n words each followed by its CRC; false on a CRC mismatch
	static bool words_of(const uint8_t *data, int n, int16_t *words);

	uint16_t _scale{0};
	const bool _keep_retrying;
	State _state{State::RequireConfig};
	vIDI::PublicationMulti<differential_pressure_s> _differential_pressure_pub{ORB_ID(differential_pressure)};
	perf_counter_t _sample_perf{perf_alloc(PC_ELAPSED, MODULE_NAME ": read")};
	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, MODULE_NAME ": communication errors")};
};

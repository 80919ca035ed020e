#pragma once
// TI INA226 current/voltage monitor on I2C: bus voltage and current every 100 ms into a battery
// model; the configuration and calibration registers are re-checked one per reading, and the chip
// is reset and reconfigured after 20 failed readings in a row.

#include <drivers/drv_hrt.h>
#include <lib/battery/battery.h>
#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <lib/parameters/module_params.h>
#include <perf/perf_counter.h>

namespace ina226
{
enum class Register : uint8_t {
	CONFIGURATION = 0x00,
	SHUNTVOLTAGE = 0x01,
	BUSVOLTAGE = 0x02,
	POWER = 0x03,
	CURRENT = 0x04,
	CALIBRATION = 0x05,
	MASKENABLE = 0x06,
	ALERTLIMIT = 0x07,
	MFG_ID = 0xFE,
	DIE_ID = 0xFF,
};

constexpr uint16_t MFG_ID_VALUE = 0x5449;
constexpr uint16_t DIE_ID_VALUE = 0x2260;

constexpr uint16_t RST = 0x8000;
constexpr uint16_t AVERAGES_64 = 0x0600;
constexpr uint16_t VBUSCT_588US = 0x00C0;
constexpr uint16_t VSHCT_588US = 0x0018;
constexpr uint16_t MODE_SHUNT_BUS_CONT = 0x0007;
} // namespace ina226

class INA226 : public device::I2C, public ModuleParams, public I2CSPIDriver<INA226>
{
public:
	static constexpr uint8_t kDefaultAddress = 0x41;
	static constexpr uint8_t kDeviceType = 0xD0;
	static constexpr hrt_abstime kSampleIntervalUs = 100000;
	static constexpr hrt_abstime kRetryUs = 500000;

	INA226(const I2CSPIDriverConfig &config, int battery_index);
	~INA226() override;

	static I2CSPIDriverBase *instantiate(const I2CSPIDriverConfig &config, int runtime_instance);
	static void print_usage();

	int init() override;
	void print_status() override;
	void RunImpl();

	enum class State : uint8_t { UNINITIALIZED = 0, RESET = 1, CONFIGURE = 2, MEASURE = 3 };

protected:
	int probe() override;

private:
	int read_register(ina226::Register reg, uint16_t &value);
	int write_register(ina226::Register reg, uint16_t value);
	// One register check, then the bus voltage and current into the battery. 0 or a negative errno.
	int collect();
	void publish_disconnected();

	Battery _battery;
	State _state{State::UNINITIALIZED};
	uint8_t _consecutive_failures{0};
	uint8_t _next_reg_to_check{0};
	float _current_lsb{0.f};
	uint16_t _calibration{0};
	uint16_t _config_value{ina226::AVERAGES_64 | ina226::VBUSCT_588US | ina226::VSHCT_588US |
			       ina226::MODE_SHUNT_BUS_CONT};

	perf_counter_t _sample_perf{perf_alloc(PC_ELAPSED, "ina226_read")};
	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, "ina226_com_err")};
	perf_counter_t _collection_errors{perf_alloc(PC_COUNT, "ina226_collection_err")};
	perf_counter_t _bad_register_perf{perf_alloc(PC_COUNT, "ina226_bad_register")};
	perf_counter_t _reinit_perf{perf_alloc(PC_COUNT, "ina226_reinit")};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::INA226_CURRENT>) _param_ina226_current,
		(ParamFloat<kav::params::INA226_SHUNT>) _param_ina226_shunt
	)
};

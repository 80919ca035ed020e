#pragma once
// Bosch BMM350 magnetometer on I2C: after a soft reset the calibration words, a flux-guide and a bit
// reset, a self test of four forced measurements, then normal mode at the configured rate; every
// sample compensated for offset, sensitivity, temperature and cross-axis coupling.

#include <drivers/drv_hrt.h>
#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <lib/drivers/magnetometer/KAVMagnetometer.hpp>
#include <lib/parameters/module_params.h>
#include <perf/perf_counter.h>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/parameter_update.h>

#include "bmm350_compensation.hpp"

namespace Bosch_BMM350
{
enum class Register : uint8_t {
	CHIP_ID = 0x00,
	PAD_CTRL = 0x03,
	PMU_CMD_AGGR_SET = 0x04,
	PMU_CMD_AXIS_EN = 0x05,
	PMU_CMD = 0x06,
	PMU_STATUS_0 = 0x07,
	DATAX_XLSB = 0x31,
	OTP_CMD = 0x50,
	OTP_DATA_MSB = 0x52,
	OTP_DATA_LSB = 0x53,
	OTP_STATUS = 0x55,
	TMR_SELF_TEST_USER = 0x60,
	CMD = 0x7E,
};

constexpr uint8_t I2C_ADDRESS_DEFAULT = 0x14;
constexpr uint8_t DEVICE_TYPE = 0xE5;
constexpr uint8_t CHIP_ID_VALUE = 0x33;
constexpr uint8_t SOFT_RESET = 0xB6;

enum PMU_CMD_VALUE : uint8_t {
	PMU_CMD_SUSPEND = 0,
	PMU_CMD_NM = 1,
	PMU_CMD_UPD_OAE = 2,
	PMU_CMD_FM = 3,
	PMU_CMD_FM_FAST = 4,
	PMU_CMD_FGR = 5,
	PMU_CMD_FGR_FAST = 6,
	PMU_CMD_BR = 7,
	PMU_CMD_BR_FAST = 8,
};

constexpr uint8_t PMU_STATUS_NORMAL = 0x08;
// The power mode in bits 7..5 of PMU_STATUS_0.
constexpr uint8_t pmu_status_mode(uint8_t status) { return uint8_t(status >> 5); }

constexpr uint8_t AXIS_EN_XYZ = 0x07;
constexpr uint8_t AGGR_SET_FGR = 0x14;

constexpr uint8_t OTP_CMD_DIR_READ = 0x20;
constexpr uint8_t OTP_CMD_PWR_OFF = 0x80;
constexpr uint8_t OTP_STATUS_DONE = 0x01;

constexpr uint8_t SELF_TEST_POS_X = 0x0D;
constexpr uint8_t SELF_TEST_NEG_X = 0x0B;
constexpr uint8_t SELF_TEST_POS_Y = 0x15;
constexpr uint8_t SELF_TEST_NEG_Y = 0x13;
constexpr uint8_t SELF_TEST_OFF = 0x00;
// The least change of the tested axis in each step, microtesla.
constexpr float SELF_TEST_MIN_UT = 130.f;

// Rate codes 2 (400 Hz) to 10 (1.5625 Hz); averaging codes 0 (none) to 3 (eight samples).
constexpr uint8_t ODR_400HZ = 2, ODR_200HZ = 3, ODR_100HZ = 4, ODR_MIN = 2, ODR_MAX = 10;

// BMM350_ODR 0..8 as its rate code; anything else the 200 Hz code.
constexpr uint8_t odr_code(int32_t param) { return param >= 0 && param <= 8 ? uint8_t(param + ODR_MIN) : ODR_200HZ; }
// BMM350_AVG 0..3 as its code; anything else two samples.
constexpr uint8_t avg_code(int32_t param) { return param >= 0 && param <= 3 ? uint8_t(param) : 1; }

// The averaging a rate allows: none at 400 Hz, at most two samples at 200 Hz, four at 100 Hz.
constexpr uint8_t limit_avg(uint8_t odr, uint8_t avg)
{
	return odr == ODR_400HZ ? 0 : odr == ODR_200HZ && avg > 1 ? 1 : odr == ODR_100HZ && avg > 2 ? 2 : avg;
}

// What PMU_CMD_AGGR_SET receives.
constexpr uint8_t aggr_set(uint8_t odr, uint8_t avg) { return uint8_t(((avg << 4) & 0x30) | (odr & 0x0F)); }

// The sample period of a rate code; 5000 us outside 2..10.
constexpr uint32_t odr_period_us(uint8_t odr)
{
	return odr >= ODR_MIN && odr <= ODR_MAX ? uint32_t(2500u << (odr - ODR_MIN)) : 5000u;
}
} // namespace Bosch_BMM350

enum class BMM350_STATE : uint8_t {
	RESET = 0, WAIT_FOR_RESET = 1, FGR = 2, BR = 3, AFTER_RESET = 4, MEASURE_FORCED = 5, SELF_TEST_CHECK = 6,
	CONFIGURE = 7, READ = 8
};

enum class BMM350_SELF_TEST_STATE : uint8_t { INIT = 0, POS_X = 1, NEG_X = 2, POS_Y = 3, NEG_Y = 4 };

class BMM350 : public device::I2C, public I2CSPIDriver<BMM350>, public ModuleParams
{
public:
	using STATE = BMM350_STATE;
	using SELF_TEST_STATE = BMM350_SELF_TEST_STATE;

	explicit BMM350(const I2CSPIDriverConfig &config);
	~BMM350() override;

	int init() override;
	void print_status() override;
	static void print_usage();
	void RunImpl();

	// Soft reset, then RESET after 1 ms.
	void Reset();

	// Whether a self-test step's sample moved its axis far enough from the reference (INIT always).
	static bool SelfTestStepPassed(SELF_TEST_STATE step, const Bosch_BMM350::mag_sample &sample,
				       const Bosch_BMM350::mag_sample &initial);

	// Bounds of the polls the start-up makes.
	static constexpr unsigned kOtpStatusPolls = 20;
	static constexpr hrt_abstime kResetTimeoutUs = 1000000;
	// In operation: a configuration check at most this often, and a reset above this many failures
	// (net of the samples published since).
	static constexpr hrt_abstime kConfigCheckIntervalUs = 100000;
	static constexpr int32_t kMaxFailures = 10;

protected:
	int probe() override;
	void updateParamsImpl() override;

private:
	int RegisterRead(Bosch_BMM350::Register reg, uint8_t &value);
	int RegisterWrite(Bosch_BMM350::Register reg, uint8_t value);
	// Written and read back; -EIO when it reads otherwise.
	int RegisterWriteVerified(Bosch_BMM350::Register reg, uint8_t value);
	int ReadOTPWord(uint8_t address, uint16_t &word);
	int UpdateMagOffsets();
	int ReadOutRawData(Bosch_BMM350::mag_sample &sample);
	int Configure();
	void UpdateMagParams();

	void WaitForReset(hrt_abstime now);
	void SelfTestCheck();
	void Read(hrt_abstime now);
	// In operation: the chip still in normal mode at the configured rate.
	bool ConfigurationHolds();

	KAVMagnetometer _kav_mag;
	perf_counter_t _reset_perf{perf_alloc(PC_COUNT, "bmm350: reset")};
	perf_counter_t _bad_read_perf{perf_alloc(PC_COUNT, "bmm350: bad read")};
	perf_counter_t _self_test_failed_perf{perf_alloc(PC_COUNT, "bmm350: self test failed")};

	hrt_abstime _reset_timestamp{0};
	hrt_abstime _last_config_check_timestamp{0};

	Bosch_BMM350::mag_compensate_vals _mag_comp_vals{};
	Bosch_BMM350::mag_sample _initial_self_test_values{};

	uint8_t _mag_odr_mode{3};
	uint8_t _mag_avg_mode{1};
	uint8_t _mag_pad_drive{7};
	uint8_t _configured_aggr_set{0};
	int32_t _failure_count{0};

	STATE _state{STATE::RESET};
	SELF_TEST_STATE _self_test_state{SELF_TEST_STATE::INIT};

	ParamInt<kav::params::BMM350_ODR> _param_bmm350_odr;
	ParamInt<kav::params::BMM350_AVG> _param_bmm350_avg;
	ParamInt<kav::params::BMM350_DRIVE> _param_bmm350_drive;
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
};

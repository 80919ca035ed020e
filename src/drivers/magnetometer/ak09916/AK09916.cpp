#include "AK09916.hpp"

#include <kav_platform_common/log.h>

using AKM_AK09916::Register;
using AKM_AK09916::Company_ID;
using AKM_AK09916::ST1_DRDY;
using AKM_AK09916::ST2_HOFL;
using AKM_AK09916::CNTL3_SRST;
using register_table_mag::le16;

namespace
{
constexpr hrt_abstime kResetDelayUs = 100000;
constexpr hrt_abstime kPollUs = 100000;
constexpr hrt_abstime kResetTimeoutUs = 30000000;
constexpr uint32_t kReadIntervalUs = 20000;
constexpr float kGaussPerCount = 0.0015f;

const register_config_t kRegisterCfg[] = {
	{uint8_t(Register::CNTL2), 0x06, 0x19},   // continuous measurement at 50 Hz
};

constexpr RegisterTableMag::CounterNames kCounters{"ak09916: reset", PC_COUNT, "ak09916: bad register",
		"ak09916: bad transfer"};

bool known_variant(uint8_t wia2)
{
	return wia2 == AKM_AK09916::AK09916 || wia2 == AKM_AK09916::AK09918 || wia2 == AKM_AK09916::AK09915;
}
} // namespace

AK09916::AK09916(const I2CSPIDriverConfig &config) :
	RegisterTableMagDriver(config, kRegisterCfg, sizeof(kRegisterCfg) / sizeof(kRegisterCfg[0]), 0x00, kCounters,
{kResetTimeoutUs, kPollUs, kPollUs})
{
	_extra_error_perf = _magnetic_sensor_overflow_perf;
}

AK09916::~AK09916()
{
	perf_free(_magnetic_sensor_overflow_perf);
}

const char *AK09916::variant_name(uint8_t wia2)
{
	switch (wia2) {
	case AKM_AK09916::AK09916: return "AK09916";

	case AKM_AK09916::AK09918: return "AK09918";

	case AKM_AK09916::AK09915: return "AK09915";

	default: return "Unknown";
	}
}

int AK09916::probe()
{
	for (int attempt = 0; attempt < 3; attempt++) {
		if (RegisterRead(Register::WIA1) != Company_ID) {
			return -EIO;
		}

		const uint8_t wia2 = RegisterRead(Register::WIA2);

		if (known_variant(wia2)) {
			_device = wia2;
			return 0;
		}
	}

	return -EIO;
}

void AK09916::RunImpl()
{
	const hrt_abstime now = hrt_absolute_time();

	switch (_state) {
	case STATE::RESET:
		RegisterWrite(Register::CNTL3, CNTL3_SRST);
		ResetSent(now, kResetDelayUs);
		break;

	case STATE::WAIT_FOR_RESET:
		if (RegisterRead(Register::WIA1) != Company_ID || RegisterRead(Register::WIA2) != _device) {
			if (TimedOut(now)) {
				KAV_WARN("Reset failed, retrying");
				Reset();

			} else {
				ScheduleDelayed(kPollUs);
			}

		} else {
			_state = STATE::CONFIGURE;
			ScheduleDelayed(kPollUs);
		}

		break;

	case STATE::CONFIGURE:
		_retries = 2;

		if (ConfigureTable(kGaussPerCount)) {
			_state = STATE::READ;
			ScheduleOnInterval(kReadIntervalUs, kReadIntervalUs);

		} else if (TimedOut(now)) {
			KAV_WARN("Configure failed, resetting");
			Reset();

		} else {
			ScheduleDelayed(kConfigRetryUs);
		}

		break;

	case STATE::READ: {
			uint8_t buf[9] {};   // ST1, HX, HY, HZ, a spare byte, ST2
			bool published = false;

			if (ReadBlock(uint8_t(Register::ST1), buf, sizeof(buf)) != 0) {
				perf_count(_bad_transfer_perf);

			} else if (buf[8] & ST2_HOFL) {
				perf_count(_magnetic_sensor_overflow_perf);

			} else if (buf[0] & ST1_DRDY) {
				Publish(now, le16(&buf[1]), le16(&buf[3]), le16(&buf[5]));
				published = true;
			}

			SampleDone(now, published);
		}
		break;
	}
}

void AK09916::print_status()
{
	RegisterTableMagDriver::print_status();
	perf_print_counter(_magnetic_sensor_overflow_perf);
	KAV_INFO_RAW("Variant: %s\n", variant_name(_device));
}

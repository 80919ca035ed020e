#include "AK8963.hpp"

using namespace AKM_AK8963;
using register_table_mag::le16;
using register_table_mag::negate;

namespace
{
constexpr hrt_abstime kStepUs = 100000;
constexpr uint32_t kReadIntervalUs = 10000;
constexpr float kGaussPerCount = 0.0015f;

const register_config_t kRegisterCfg[] = {
	{uint8_t(Register::CNTL1), CNTL1_BIT_16 | CNTL1_CONTINUOUS_MODE_2, 0x00},
};

constexpr RegisterTableMag::CounterNames kCounters{"ak8963: transfer", PC_ELAPSED, "ak8963: bad register",
		"ak8963: bad transfer"};
} // namespace

bool AKM_AK8963::sensitivity_from_asa(uint8_t asa, float *factor)
{
	if (asa == 0 || asa == 255) {
		return false;
	}

	*factor = 1.f + (float(asa) - 128.f) / 256.f;
	return true;
}

AK8963::AK8963(const I2CSPIDriverConfig &config) :
	RegisterTableMagDriver(config, kRegisterCfg, sizeof(kRegisterCfg) / sizeof(kRegisterCfg[0]), 0x00, kCounters,
{1000000, kStepUs, kStepUs})
{
	_report_errors = false;
}

AK8963::~AK8963()
{
	perf_free(_magnetic_sensor_overflow_perf);
}

int AK8963::probe()
{
	return RegisterRead(Register::WIA) == Company_ID ? 0 : -EIO;
}

void AK8963::ReadSensitivityAdjustments()
{
	uint8_t asa[3] {};   // 0 where the read failed: not loaded
	bool loaded = ReadBlock(uint8_t(Register::ASAX), asa, sizeof(asa)) == 0;

	for (int axis = 0; axis < 3; axis++) {
		loaded = sensitivity_from_asa(asa[axis], &_sensitivity[axis]) && loaded;
	}

	_sensitivity_adjustments_loaded = loaded;
}

void AK8963::RunImpl()
{
	const hrt_abstime now = hrt_absolute_time();

	switch (_state) {
	case STATE::RESET:
		RegisterWrite(Register::CNTL2, CNTL2_SRST);
		ResetSent(now, kStepUs, false);
		break;

	case STATE::WAIT_FOR_RESET: {
			const bool back = RegisterRead(Register::WIA) == Company_ID;

			if (back) {
				RegisterWrite(Register::CNTL1, _sensitivity_adjustments_loaded ? CNTL1_BIT_16 | CNTL1_CONTINUOUS_MODE_2 :
					      CNTL1_BIT_16 | CNTL1_FUSE_ROM_ACCESS);
			}

			WaitForReset(now, back, _sensitivity_adjustments_loaded ? STATE::CONFIGURE : STATE::READ_SENSITIVITY_ADJUSTMENTS,
				     kStepUs);
		}
		break;

	case STATE::READ_SENSITIVITY_ADJUSTMENTS:
		ReadSensitivityAdjustments();
		RegisterWrite(Register::CNTL1, 0x00);   // power down
		_state = STATE::RESET;
		ScheduleDelayed(kStepUs);
		break;

	case STATE::CONFIGURE:
		RegisterWrite(Register::CNTL1, CNTL1_BIT_16 | CNTL1_CONTINUOUS_MODE_2);
		_kav_mag.set_scale(kGaussPerCount);

		Configured(now, VerifyTable(), STATE::READ, kReadIntervalUs);

		break;

	case STATE::READ: {
			uint8_t buf[8] {};   // ST1, HX, HY, HZ, ST2
			perf_begin(_first_perf);
			const int ret = ReadBlock(uint8_t(Register::ST1), buf, sizeof(buf));
			perf_end(_first_perf);
			bool published = false;

			if (ret != 0) {
				perf_count(_bad_transfer_perf);

			} else if (buf[7] & ST2_HOFL) {
				perf_count(_magnetic_sensor_overflow_perf);

			} else if ((buf[0] & ST1_DRDY) && (buf[7] & ST2_BITM)) {
				const int16_t hx = le16(&buf[1]), hy = le16(&buf[3]), hz = le16(&buf[5]);
				Publish(now, hy * _sensitivity[1], negate(hx) * _sensitivity[0], hz * _sensitivity[2]);
				_failure_count = 0;
				published = true;
			}

			SampleDone(now, published);
		}
		break;
	}
}

void AK8963::print_status()
{
	RegisterTableMagDriver::print_status();
	perf_print_counter(_magnetic_sensor_overflow_perf);
}

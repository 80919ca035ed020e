#include "IST8310.hpp"

#include <kav_os/time.h>

using namespace iSentek_IST8310;
using register_table_mag::le16;
using register_table_mag::negate;

namespace
{
constexpr hrt_abstime kResetDelayUs = 50000;
constexpr hrt_abstime kPollUs = 10000;
constexpr hrt_abstime kMeasureUs = 20000;
constexpr hrt_abstime kProbeTimeUs = 50000;
constexpr float kGaussPerCount = 1.f / 1320.f;

const register_config_t kRegisterCfg[] = {
	{uint8_t(Register::CNTL2), 0x00, CNTL2_SRST},
	{uint8_t(Register::CNTL3), 0x70, 0x00},
	{uint8_t(Register::AVGCNTL), 0x24, 0x1B},
	{uint8_t(Register::PDCNTL), 0xC0, 0x00},
};

constexpr RegisterTableMag::CounterNames kCounters{"ist8310: reset", PC_COUNT, "ist8310: bad register",
		"ist8310: bad transfer"};
} // namespace

IST8310::IST8310(const I2CSPIDriverConfig &config) :
	RegisterTableMagDriver(config, kRegisterCfg, sizeof(kRegisterCfg) / sizeof(kRegisterCfg[0]), 0xFF, kCounters,
{1000000, kPollUs, 100000})
{
}

int IST8310::probe()
{
	const hrt_abstime start = hrt_absolute_time();
	const uint8_t address = get_device_address();

	for (;;) {
		if (IsIST8310(RegisterRead(Register::WAI))) {
			return 0;
		}

		if (hrt_elapsed_time(&start) >= kProbeTimeUs) {
			return -EIO;
		}

		// A soft reset of an IST8310 at any of its addresses; only where one answers, since another
		// chip there (an AK8963 at 0x0C) takes the same write as its own reset.
		bool reset = false;

		for (uint8_t a = 0x0C; a <= 0x0F; a++) {
			set_device_address(a);

			if (IsIST8310(RegisterRead(Register::WAI))) {
				reset = RegisterWrite(Register::CNTL2, CNTL2_SRST) == 0 || reset;
			}
		}

		set_device_address(address);

		// nothing reset, nothing to wait for
		if (!reset) {
			return -EIO;
		}

		kav_usleep(10000);
	}
}

void IST8310::RunImpl()
{
	const hrt_abstime now = hrt_absolute_time();

	switch (_state) {
	case STATE::RESET:
		RegisterWrite(Register::CNTL2, CNTL2_SRST);
		ResetSent(now, kResetDelayUs);
		break;

	case STATE::WAIT_FOR_RESET:
		WaitForReset(now, IsIST8310(RegisterRead(Register::WAI)) && (RegisterRead(Register::CNTL2) & CNTL2_SRST) == 0,
			     STATE::CONFIGURE, kPollUs);
		break;

	case STATE::CONFIGURE:
		if (ConfigureTable(kGaussPerCount)) {
			_state = STATE::MEASURE;
			ScheduleDelayed(kMeasureUs);

		} else {
			ConfigureFailed(now);
		}

		break;

	case STATE::MEASURE:
		RegisterWrite(Register::CNTL1, CNTL1_MODE_SINGLE_MEASUREMENT);
		_state = STATE::READ;
		ScheduleDelayed(kMeasureUs);
		break;

	case STATE::READ: {
			uint8_t buf[7] {};   // STAT1, X, Y, Z
			bool published = false;

			if (ReadBlock(uint8_t(Register::STAT1), buf, sizeof(buf)) != 0) {
				perf_count(_bad_transfer_perf);

			} else if (buf[0] & STAT1_DRDY) {
				Publish(now, le16(&buf[1]), le16(&buf[3]), negate(le16(&buf[5])));
				published = true;
			}

			if (!SampleDone(now, published)) {
				RegisterWrite(Register::CNTL1, CNTL1_MODE_SINGLE_MEASUREMENT);
				ScheduleDelayed(kMeasureUs);
			}
		}
		break;
	}
}

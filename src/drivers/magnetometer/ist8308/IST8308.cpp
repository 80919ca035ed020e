#include "IST8308.hpp"

using namespace iSentek_IST8308;
using register_table_mag::le16;
using register_table_mag::negate;

namespace
{
constexpr hrt_abstime kResetDelayUs = 50000;
constexpr hrt_abstime kPollUs = 10000;
constexpr uint32_t kReadIntervalUs = 20000;
constexpr float kGaussPerCount = 1.f / 1320.f;

const register_config_t kRegisterCfg[] = {
	{uint8_t(Register::ACTR), 0x00, 0x02},
	{uint8_t(Register::CNTL1), 0x00, 0x60},
	{uint8_t(Register::CNTL2), 0x06, 0x09},
	{uint8_t(Register::CNTL3), 0x00, CNTL3_SRST},
	{uint8_t(Register::CNTL4), 0x01, 0x02},
	{uint8_t(Register::OSRCNTL), 0x2D, 0x12},
};

constexpr RegisterTableMag::CounterNames kCounters{"ist8308: reset", PC_COUNT, "ist8308: bad register",
		"ist8308: bad transfer"};
} // namespace

IST8308::IST8308(const I2CSPIDriverConfig &config) :
	RegisterTableMagDriver(config, kRegisterCfg, sizeof(kRegisterCfg) / sizeof(kRegisterCfg[0]), 0x00, kCounters,
{1000000, kPollUs, 100000})
{
}

int IST8308::probe()
{
	for (int attempt = 0; attempt < 3; attempt++) {
		if (RegisterRead(Register::WAI) == Device_ID) {
			_retries = 1;
			return 0;
		}
	}

	return -EIO;
}

void IST8308::RunImpl()
{
	const hrt_abstime now = hrt_absolute_time();

	switch (_state) {
	case STATE::RESET:
		RegisterWrite(Register::CNTL3, CNTL3_SRST);
		ResetSent(now, kResetDelayUs);
		break;

	case STATE::WAIT_FOR_RESET:
		WaitForReset(now, RegisterRead(Register::WAI) == Device_ID && (RegisterRead(Register::CNTL3) & CNTL3_SRST) == 0,
			     STATE::CONFIGURE, kPollUs);
		break;

	case STATE::CONFIGURE:
		Configured(now, ConfigureTable(kGaussPerCount), STATE::READ, kReadIntervalUs);

		break;

	case STATE::READ: {
			uint8_t buf[7] {};   // STAT, X, Y, Z
			bool published = false;

			if (ReadBlock(uint8_t(Register::STAT), buf, sizeof(buf)) != 0) {
				perf_count(_bad_transfer_perf);

			} else if (buf[0] & STAT_DRDY) {
				Publish(now, le16(&buf[1]), le16(&buf[3]), negate(le16(&buf[5])));
				published = true;
			}

			SampleDone(now, published);
		}
		break;
	}
}

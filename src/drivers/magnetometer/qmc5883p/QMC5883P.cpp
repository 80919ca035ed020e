/*
 * Runs the chip as a four-state machine in which each scheduled call of RunImpl does one step:
 * reset, wait for the chip, configure, then read at a fixed interval. The base class moves the
 * state on and sets the time of the next call. It also goes back to RESET when failed samples pile
 * up or a register check does not hold.
 */
#include "QMC5883P.hpp"

using namespace QST_QMC5883P;
using register_table_mag::le16;
using register_table_mag::negate;

namespace
{
constexpr hrt_abstime kResetDelayUs = 100000;
constexpr hrt_abstime kPollUs = 10000;
constexpr uint32_t kReadIntervalUs = 20000;
constexpr float kGaussPerCount = 1.f / 12000.f;

const register_config_t kRegisterCfg[] = {
	{uint8_t(Register::CNTL1), 0x8F, 0x30},   // continuous, 200 Hz
	{uint8_t(Register::CNTL2), 0x0C, 0x40},   // 2 G
};

constexpr RegisterTableMag::CounterNames kCounters{"qmc5883p: reset", PC_COUNT, "qmc5883p: bad register",
		"qmc5883p: bad transfer"};
} // namespace

QMC5883P::QMC5883P(const I2CSPIDriverConfig &config) :
	RegisterTableMagDriver(config, kRegisterCfg, sizeof(kRegisterCfg) / sizeof(kRegisterCfg[0]), 0x00, kCounters,
{1000000, kPollUs, 10000})
{
	_report_errors = false;
	_log_bad_bits = true;
}

int QMC5883P::probe()
{
	_retries = 1;

	for (int attempt = 0; attempt < 3; attempt++) {
		uint8_t id = 0;

		if (ReadBlock(uint8_t(Register::CHIP_ID), &id, 1) == 0 && id == Chip_ID) {
			return 0;
		}
	}

	return -EIO;
}

void QMC5883P::RunImpl()
{
	const hrt_abstime now = hrt_absolute_time();

	switch (_state) {
	case STATE::RESET:
		RegisterWrite(Register::CNTL2, 0x00);
		ResetSent(now, kResetDelayUs);
		break;

	case STATE::WAIT_FOR_RESET:
		RegisterRead(Register::CNTL2);   // read once after the reset, the value does not matter
		// A failed read comes back as 0x00, which cannot match the ID 0x80, so a bus error counts
		// as not back yet.
		WaitForReset(now, RegisterRead(Register::CHIP_ID) == Chip_ID, STATE::CONFIGURE, kPollUs);
		break;

	case STATE::CONFIGURE:
		RegisterWrite(Register::REG_29, 0x06);

		Configured(now, ConfigureTable(kGaussPerCount), STATE::READ, kReadIntervalUs);

		break;

	case STATE::READ: {
			uint8_t buf[9] {};   // X, Y, Z, two more bytes, STATUS
			bool published = false;

			if (ReadBlock(uint8_t(Register::X_LSB), buf, sizeof(buf)) != 0) {
				perf_count(_bad_transfer_perf);

			} else if ((buf[8] & STATUS_OVL) == 0 && (buf[8] & STATUS_DRDY)) {
				// X and Y change places and every axis changes sign: raw (100, 200, 300) is
				// published as (-200, -100, -300).
				Publish(now, negate(le16(&buf[2])), negate(le16(&buf[0])), negate(le16(&buf[4])));
				published = true;
			}

			// A sample without DRDY or with overflow counts as a failure here, though not as a bad
			// transfer.
			SampleDone(now, published);
		}
		break;
	}
}

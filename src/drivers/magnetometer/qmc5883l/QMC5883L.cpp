/*
 * Runs the magnetometer as a state machine that resets the chip, waits for it to come back,
 * configures it from a register table and then reads it periodically. RunImpl handles one state
 * per call and reports the outcome to the base class helpers, passing the next state and interval
 * where they apply. Samples that overflowed or repeat the last published one are not published.
 */
#include "QMC5883L.hpp"

using namespace QST_QMC5883L;
using register_table_mag::le16;
using register_table_mag::negate;

namespace
{
constexpr hrt_abstime kResetDelayUs = 100000;
constexpr hrt_abstime kPollUs = 10000;
constexpr uint32_t kReadIntervalUs = 20000;
constexpr float kGaussPerCount = 1.f / 12000.f;

const register_config_t kRegisterCfg[] = {
	{uint8_t(Register::CNTL1), 0x05, 0xF0},   // continuous, 50 Hz, 2 G, 512 times oversampling
	{uint8_t(Register::CNTL2), 0x40, CNTL2_SOFT_RST},   // pointer roll-over
	{uint8_t(Register::SET_RESET_PERIOD), 0x01, 0x00},
};

constexpr RegisterTableMag::CounterNames kCounters{"qmc5883l: reset", PC_COUNT, "qmc5883l: bad register",
		"qmc5883l: bad transfer"};
} // namespace

QMC5883L::QMC5883L(const I2CSPIDriverConfig &config) :
	RegisterTableMagDriver(config, kRegisterCfg, sizeof(kRegisterCfg) / sizeof(kRegisterCfg[0]), 0x00, kCounters,
{1000000, kPollUs, 100000})
{
	_report_errors = false;
}

int QMC5883L::probe()
{
	_retries = 1;

	for (int attempt = 0; attempt < 3; attempt++) {
		uint8_t first = 0;

		// An undriven I2C line also reads as 0xFF, the expected id, so the id counts only after a
		// block read has succeeded.
		if (ReadBlock(uint8_t(Register::X_LSB), &first, 1) == 0 && RegisterRead(Register::CHIP_ID) == Chip_ID) {
			return 0;
		}
	}

	return -EIO;
}

void QMC5883L::RunImpl()
{
	const hrt_abstime now = hrt_absolute_time();

	switch (_state) {
	case STATE::RESET:
		RegisterWrite(Register::CNTL2, CNTL2_SOFT_RST);
		ResetSent(now, kResetDelayUs);
		break;

	case STATE::WAIT_FOR_RESET:
		WaitForReset(now, RegisterRead(Register::CHIP_ID) == Chip_ID
			     && (RegisterRead(Register::CNTL2) & CNTL2_SOFT_RST) == 0, STATE::CONFIGURE, kPollUs);
		break;

	case STATE::CONFIGURE:
		Configured(now, ConfigureTable(kGaussPerCount), STATE::READ, kReadIntervalUs);

		break;

	case STATE::READ: {
			// Seven bytes from register 0x00 reach the status at 0x06, so one transfer brings the
			// axes and their overflow flag.
			uint8_t buf[7] {};   // X, Y, Z, STATUS
			bool published = false;

			if (ReadBlock(uint8_t(Register::X_LSB), buf, sizeof(buf)) != 0) {
				perf_count(_bad_transfer_perf);

			} else if ((buf[6] & STATUS_OVL) == 0) {
				const int16_t data[3] {le16(&buf[0]), le16(&buf[2]), le16(&buf[4])};

				// the chip repeats stale data
				if (data[0] != _prev_data[0] || data[1] != _prev_data[1] || data[2] != _prev_data[2]) {
					// Y and Z are negated only for publishing; the comparison and _prev_data both
					// use the raw values and must stay in the same form.
					Publish(now, data[0], negate(data[1]), negate(data[2]));
					published = true;

					for (int i = 0; i < 3; i++) {
						_prev_data[i] = data[i];
					}
				}
			}

			// Reached after a failed, overflowed or repeated read too, with published still false.
			SampleDone(now, published);
		}
		break;
	}
}

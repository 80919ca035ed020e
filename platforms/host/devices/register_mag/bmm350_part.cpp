// The BMM350 part of the register-map magnetometer model. Every I2C read starts with two dummy
// bytes. PMU_CMD (0x06) takes power-mode commands and reads back the last one; PMU_STATUS_0 (0x07)
// shows the last mode in bits 7..5 and normal mode in bit 3. Normal mode measures at the rate that
// the last update command (2) took from PMU_CMD_AGGR_SET (0x04); a forced measurement (3, 4) is one
// sample. The 32 calibration words are read through OTP_CMD (0x50): a read command puts the word in
// OTP_DATA_MSB/LSB (0x52, 0x53) and bit 0 of OTP_STATUS (0x55) reads as done from the second look
// on; after 0x80 (power off) the memory answers no more until a reset. The self test (0x60: 0x0D +X,
// 0x0B -X, 0x15 +Y, 0x13 -Y) adds its field to the raw reading. X, Y, Z and the temperature (0x31..
// 0x3C, 24 bits little-endian) are the counts that the calibration turns back into the field and the
// die temperature.

#include <kav_devices/bmm350_part.h>
#include <kav_devices/sim_register_mag.h>

#include <kav_host/lockstep.h>
#include <world/world.h>

#include <algorithm>
#include <cmath>

namespace kav::devices::mag_parts
{
namespace
{

using namespace kav::devices::bmm350_part;

constexpr uint8_t kAggrSet = 0x04, kPmuCmd = 0x06, kPmuStatus = 0x07, kData = 0x31;
constexpr uint8_t kOtpCmd = 0x50, kOtpMsb = 0x52, kOtpLsb = 0x53, kOtpStatus = 0x55, kSelfTest = 0x60, kCmd = 0x7E;

// Model state in registers the chip does not have: the measuring mode (rate code << 4 | 1 normal,
// 3 or 4 one forced sample, 0 idle), the rate code in use, the mode PMU_STATUS_0 shows, and the
// calibration memory (bit 0 a read not yet looked at, bit 1 powered off).
constexpr uint8_t kMode = 0xF0, kRate = 0xF1, kShownMode = 0xF2, kOtpState = 0xF3;
constexpr uint8_t kOtpUnseen = 0x01, kOtpOff = 0x02;

constexpr double kUtPerCountXY = 0.0070699784, kUtPerCountZ = 0.0071749641;
constexpr double kDegcPerCount = 0.00098128186, kTemperatureZero = -25.49;
constexpr double kFullScaleUt = 2000.0;
constexpr uint32_t kForcedUs = 3000;

uint8_t lo(uint16_t w) { return uint8_t(w); }
uint8_t hi(uint16_t w) { return uint8_t(w >> 8); }
double sb(uint8_t b) { return double(int8_t(b)); }
double twelve(unsigned v) { return (v & 0x800) ? double(int(v & 0xFFF) - 0x1000) : double(v & 0xFFF); }

// The calibration as the chip's maker gives it, from the unit's words.
struct Calibration {
	double t_offs, t_sens, t0;
	double offset[3], sens[3], tco[3], tcs[3];
	double xy, yx, zx, zy;   // cross-axis coupling
};

Calibration calibration(const uint16_t *w)
{
	Calibration c{};
	c.t_offs = sb(lo(w[13])) / 5.0;
	c.t_sens = sb(hi(w[13])) / 512.0;
	c.t0 = 23.0 + double(int16_t(w[24])) / 512.0;
	c.offset[0] = twelve(w[14]);
	c.offset[1] = twelve(((w[14] >> 12) << 8) | lo(w[15]));
	c.offset[2] = twelve((((w[15] >> 8) & 0x0F) << 8) | lo(w[16]));
	c.sens[0] = sb(hi(w[16])) / 256.0;
	c.sens[1] = sb(lo(w[17])) / 256.0 + 0.01;
	c.sens[2] = sb(hi(w[17])) / 256.0;

	for (int axis = 0; axis < 3; axis++) {
		c.tco[axis] = sb(lo(w[18 + axis])) / 32.0;
		c.tcs[axis] = sb(hi(w[18 + axis])) / 16384.0;
	}

	c.tcs[2] -= 0.0001;
	c.xy = sb(lo(w[21])) / 800.0;
	c.yx = sb(hi(w[21])) / 800.0;
	c.zx = sb(lo(w[22])) / 800.0;
	c.zy = sb(hi(w[22])) / 800.0;
	return c;
}

void put24(uint8_t *p, double counts)
{
	const int32_t v = int32_t(std::clamp(std::round(counts), -8388608.0, 8388607.0));
	p[0] = uint8_t(v);
	p[1] = uint8_t(v >> 8);
	p[2] = uint8_t(v >> 16);
}

bool bmm350_encode(SimRegisterMag &chip, const Eigen::Vector3d &field, bool *overflow)
{
	uint8_t *r = chip.regs();
	const Calibration c = calibration(chip.otp);
	const double die = kav::world::World::instance().truth(kav::host::now()).air_temperature_c + kSelfHeatingC;
	const double dt = die - c.t0;

	// undo the cross-axis coupling, then per axis the temperature, sensitivity and offset
	const Eigen::Vector3d b = field * 100.0;
	const double d = 1.0 - c.yx * c.xy;
	Eigen::Vector3d v(b(0) + c.xy * b(1), b(1) + c.yx * b(0), 0.0);
	v(2) = b(2) - (v(0) * (c.yx * c.zy - c.zx) - v(1) * (c.zy - c.xy * c.zx)) / d;
	Eigen::Vector3d raw;

	for (int axis = 0; axis < 3; axis++) {
		const double before_tcs = v(axis) * (1.0 + c.tcs[axis] * dt);
		raw(axis) = (before_tcs - c.tco[axis] * dt - c.offset[axis]) / (1.0 + c.sens[axis]);
	}

	if (chip.fault() != SimRegisterMag::Fault::SelfTestFail) {
		const double st = r[kSelfTestUtKnob];

		switch (r[kSelfTest]) {
		case 0x0D: raw(0) += st; break;

		case 0x0B: raw(0) -= st; break;

		case 0x15: raw(1) += st; break;

		case 0x13: raw(1) -= st; break;

		default: break;
		}
	}

	for (int axis = 0; axis < 3; axis++) {
		if (std::fabs(raw(axis)) > kFullScaleUt) {
			*overflow = true;
			raw(axis) = std::clamp(raw(axis), -kFullScaleUt, kFullScaleUt);
		}

		put24(r + kData + 3 * axis, raw(axis) / (axis == 2 ? kUtPerCountZ : kUtPerCountXY));
	}

	const double t = (die - c.t_offs) / (1.0 + c.t_sens);
	put24(r + kData + 9, (t - kTemperatureZero) / kDegcPerCount);
	return true;
}

void pmu_command(SimRegisterMag &chip, uint8_t cmd, uint64_t now_us)
{
	uint8_t *r = chip.regs();

	if ((cmd == 5 || cmd == 6) && r[kNoFluxGuideResetKnob] != 0) {
		return;
	}

	r[kPmuCmd] = cmd;

	switch (cmd) {
	case 0: r[kMode] = 0; r[kShownMode] = 0; break;

	case 1: r[kMode] = uint8_t(r[kRate] << 4 | 1); r[kShownMode] = 1; break;

	case 2:
		r[kRate] = r[kAggrSet] & 0x0F;

		if ((r[kMode] & 0x0F) == 1) {
			r[kMode] = uint8_t(r[kRate] << 4 | 1);
		}

		break;

	case 3:
	case 4: r[kMode] = cmd; r[kShownMode] = 3; break;

	case 5:
	case 6: r[kMode] = 0; r[kShownMode] = 5; break;

	case 7:
	case 8: r[kMode] = 0; r[kShownMode] = 7; break;

	default: return;   // not a command
	}

	chip.restart_mode(now_us);
}

bool bmm350_write(SimRegisterMag &chip, uint8_t reg, uint8_t value, uint64_t now_us)
{
	uint8_t *r = chip.regs();

	if (reg == kCmd) {
		if (value == 0xB6) {
			chip.reset();
		}

		return true;
	}

	if (reg == kPmuCmd) {
		pmu_command(chip, value, now_us);
		return true;
	}

	if (reg == kAggrSet && r[kAggrSetStuckKnob] != 0) {
		return true;
	}

	if (reg == kOtpCmd) {
		if (value == 0x80) {
			r[kOtpState] |= kOtpOff;

		} else if ((value & 0xE0) == 0x20 && !(r[kOtpState] & kOtpOff) && r[kOtpStuckKnob] == 0) {
			const uint16_t word = chip.otp[value & 0x1F];
			r[kOtpMsb] = hi(word);
			r[kOtpLsb] = lo(word);
			r[kOtpStatus] = 0x01;
			r[kOtpState] |= kOtpUnseen;

		} else {
			r[kOtpStatus] = 0x00;
		}

		return true;
	}

	return false;
}

uint8_t bmm350_read(SimRegisterMag &chip, uint8_t reg, uint8_t value)
{
	uint8_t *r = chip.regs();

	if (reg == kPmuStatus) {
		return uint8_t(r[kShownMode] << 5 | ((r[kMode] & 0x0F) == 1 ? 0x08 : 0x00));
	}

	if (reg == kOtpStatus && (r[kOtpState] & kOtpUnseen)) {
		r[kOtpState] &= uint8_t(~kOtpUnseen);
		return 0x00;   // still reading
	}

	return value;
}

MagPart make_bmm350()
{
	MagPart p;
	p.name = "bmm350";
	p.i2c_address = 0x14;
	p.i2c_dummy_bytes = 2;
	p.power_on = {{0x00, 0x33}, {0x03, 0x07}, {kAggrSet, 0x14}, {0x05, 0x07}, {kRate, 0x04},
		{kSelfTestUtKnob, kSelfTestUtDefault}};
	p.writable = {0x03, kAggrSet, 0x05, kSelfTest};
	p.otp.assign(std::begin(kOtpWords), std::end(kOtpWords));
	p.mode_reg = kMode;
	p.mode_mask = 0xFF;

	for (uint8_t rate = 2; rate <= 10; rate++) {
		p.modes.push_back({uint8_t(rate << 4 | 1), 2500u << (rate - 2)});
	}

	p.modes.push_back({3, 0});
	p.modes.push_back({4, 0});
	p.single_us = kForcedUs;
	p.data_reg = kData;
	p.noise_gauss = 0.0015;
	p.hooks.write = bmm350_write;
	p.hooks.read = bmm350_read;
	p.hooks.encode = bmm350_encode;
	return p;
}

} // namespace

const MagPart bmm350 = make_bmm350();

} // namespace kav::devices::mag_parts

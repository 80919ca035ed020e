// The parts of the register-map magnetometer model: one table each, with hooks where a part does
// more than the table says (the AK8963's fuse ROM and output width, the BMM150's power modes, self
// test and trim compensation).

#include <kav_devices/sim_register_mag.h>

#include <algorithm>
#include <cmath>

namespace kav::devices::mag_parts
{
namespace
{

// AKM parts: 0.15 uT per count in 16-bit output.
constexpr double kAkmCountsPerGauss = 1.0 / 0.0015;

// AK8963: CNTL1 0x0A (mode in bits 0..3, 16-bit output in bit 4), fuse ROM ASAX..ASAZ 0x10..0x12
// readable in the fuse-ROM mode only; the output is the field divided by the axis's adjustment
// 1 + (ASA - 128) / 256, which the host applies back.
constexpr uint8_t AK8963_ST2 = 0x09, AK8963_CNTL1 = 0x0A, AK8963_ASAX = 0x10;

uint8_t ak8963_read(SimRegisterMag &chip, uint8_t reg, uint8_t value)
{
	const bool fuse_rom = (chip.regs()[AK8963_CNTL1] & 0x0F) == 0x0F;
	return (reg >= AK8963_ASAX && reg <= AK8963_ASAX + 2 && !fuse_rom) ? 0 : value;
}

bool ak8963_encode(SimRegisterMag &chip, const Eigen::Vector3d &field, bool *overflow)
{
	uint8_t *r = chip.regs();
	const bool bit16 = (r[AK8963_CNTL1] & 0x10) != 0;
	const double gain = bit16 ? kAkmCountsPerGauss : kAkmCountsPerGauss / 4.0;
	const double full = bit16 ? 32760.0 : 8190.0;

	for (int axis = 0; axis < 3; axis++) {
		const double adjustment = 1.0 + (double(r[AK8963_ASAX + axis]) - 128.0) / 256.0;
		double c = std::round(field(axis) * gain / adjustment);

		if (std::fabs(c) > full) {
			*overflow = true;
			c = std::clamp(c, -full, full);
		}

		const uint16_t raw = uint16_t(int16_t(c));
		r[0x03 + 2 * axis] = uint8_t(raw);
		r[0x04 + 2 * axis] = uint8_t(raw >> 8);
	}

	r[AK8963_ST2] = uint8_t(bit16 ? 0x10 : 0x00);   // BITM; the overflow bit follows
	return true;
}

// BMM150: POWER_CONTROL 0x4B (bit 0 power, 0x82 soft reset), OP_MODE 0x4C (rate bits 3..5, mode
// bits 1..2 with 3 = sleep, bit 0 self test), data X, Y (13 bits), Z (15 bits), RHALL (14 bits, bit 0
// of its low byte is data ready), STATUS 0x4A (bit 6 overflow). Suspended (power bit clear) it
// answers zeros except for POWER_CONTROL. The counts are those the trim compensation turns back
// into the field.
constexpr uint8_t BMM_DATAX = 0x42, BMM_POWER = 0x4B, BMM_OPMODE = 0x4C;
constexpr uint8_t kBmmSleep = 0x06;
constexpr uint32_t kBmmSelfTestUs = 2000;
constexpr int kBmmRhall = 6200;

int16_t le16(const uint8_t *r, uint8_t reg)
{
	return int16_t(uint16_t(r[reg] | (r[reg + 1] << 8)));
}

bool bmm150_write(SimRegisterMag &chip, uint8_t reg, uint8_t value, uint64_t now_us)
{
	uint8_t *r = chip.regs();

	if (reg == BMM_POWER) {
		const bool was_on = (r[BMM_POWER] & 0x01) != 0;

		if (value & 0x82) {
			chip.reset();
		}

		r[BMM_POWER] = value & 0x01;

		if ((value & 0x01) && (!was_on || (value & 0x82))) {
			r[BMM_OPMODE] = kBmmSleep;
			chip.restart_mode(now_us);
		}

		return true;
	}

	if (!(r[BMM_POWER] & 0x01)) {
		return true;   // suspended
	}

	if (reg == BMM_OPMODE && (value & 0x01) && (value & 0x06) == kBmmSleep) {
		r[BMM_OPMODE] = value;
		chip.user = uint32_t(now_us + kBmmSelfTestUs);
		return true;
	}

	return false;
}

uint8_t bmm150_read(SimRegisterMag &chip, uint8_t reg, uint8_t value)
{
	return (reg == BMM_POWER || (chip.regs()[BMM_POWER] & 0x01)) ? value : 0;
}

void bmm150_advance(SimRegisterMag &chip, uint64_t now_us)
{
	if (chip.user != 0 && now_us >= chip.user) {
		uint8_t *r = chip.regs();
		chip.user = 0;
		r[BMM_OPMODE] &= uint8_t(~0x01);
		const uint8_t pass = chip.fault() == SimRegisterMag::Fault::SelfTestFail ? 0 : 1;

		for (uint8_t reg : {uint8_t(0x42), uint8_t(0x44), uint8_t(0x46)}) {
			r[reg] = uint8_t((r[reg] & ~0x01) | pass);
		}
	}
}

bool bmm150_encode(SimRegisterMag &chip, const Eigen::Vector3d &field, bool *overflow)
{
	uint8_t *r = chip.regs();
	const double x1 = int8_t(r[0x5D]), y1 = int8_t(r[0x5E]), x2 = int8_t(r[0x64]), y2 = int8_t(r[0x65]);
	const double z4 = le16(r, 0x62), z2 = le16(r, 0x68), z3 = le16(r, 0x6E);
	const double z1 = uint16_t(le16(r, 0x6A)), xyz1 = uint16_t(le16(r, 0x6C)) & 0x7FFF;
	const double xy2 = int8_t(r[0x70]), xy1 = r[0x71];
	const double rhall = kBmmRhall;
	const Eigen::Vector3d ut = field * 100.0;

	// inverse of the compensation of x and y
	const double t = xyz1 * 16384.0 / rhall - 16384.0;
	const double u = xy2 * t * t / 268435456.0 + xy1 * t / 16384.0;
	const double c1[2] = {x1, y1}, c2[2] = {x2, y2};
	int32_t counts[3];

	for (int axis = 0; axis < 2; axis++) {
		const double c = std::round((ut(axis) * 16.0 - c1[axis] * 8.0) * 8192.0 / ((c2[axis] + 160.0) * (u + 256.0)));
		const bool over = std::fabs(c) > 4095.0;
		*overflow = *overflow || over;
		counts[axis] = over ? -4096 : int32_t(c);
	}

	const double cz = std::round((ut(2) * (z2 + z1 * rhall / 32768.0) * 64.0 - (xyz1 - rhall) * z3) / 131072.0 + z4);
	const bool over_z = std::fabs(cz) > 16383.0;
	*overflow = *overflow || over_z;
	counts[2] = over_z ? -16384 : int32_t(cz);

	for (int axis = 0; axis < 2; axis++) {
		const uint16_t v = uint16_t(int16_t(counts[axis]));
		r[BMM_DATAX + 2 * axis] = uint8_t(((v << 3) & 0xF8) | (r[BMM_DATAX + 2 * axis] & 0x01));
		r[BMM_DATAX + 2 * axis + 1] = uint8_t(int16_t(counts[axis]) >> 5);
	}

	const uint16_t vz = uint16_t(int16_t(counts[2]));
	r[0x46] = uint8_t(((vz << 1) & 0xFE) | (r[0x46] & 0x01));
	r[0x47] = uint8_t(int16_t(counts[2]) >> 7);
	r[0x48] = uint8_t((kBmmRhall << 2) & 0xFC);
	r[0x49] = uint8_t(kBmmRhall >> 6);
	return true;
}

MagPart make_ak09916()
{
	MagPart p;
	p.name = "ak09916";
	p.i2c_address = 0x0C;
	p.power_on = {{0x00, 0x48}, {0x01, 0x09}};
	p.writable = {0x31};
	p.reset_reg = 0x32;
	p.reset_bits = 0x01;
	p.mode_reg = 0x31;
	p.mode_mask = 0x1F;
	p.modes = {{0x01, 0}, {0x02, 100000}, {0x04, 50000}, {0x06, 20000}, {0x08, 10000}};
	p.single_us = 8000;
	p.data_reg = 0x11;
	p.full_scale = 32752;
	p.ranges = {{0, kAkmCountsPerGauss}};
	p.noise_gauss = 0.0008;
	p.drdy_reg = 0x10;
	p.drdy_bit = 0x01;
	p.ovf_reg = 0x18;
	p.ovf_bit = 0x08;
	p.drdy_clear_reg = 0x18;
	return p;
}

MagPart make_ak8963()
{
	MagPart p;
	p.name = "ak8963";
	p.i2c_address = 0x0C;
	p.power_on = {{0x00, 0x48}, {0x01, 0x9A}, {0x10, 0xA8}, {0x11, 0x6E}, {0x12, 0x94}};
	p.writable = {0x0A, 0x0C};
	p.reset_reg = 0x0B;
	p.reset_bits = 0x01;
	p.mode_reg = AK8963_CNTL1;
	p.mode_mask = 0x0F;
	p.modes = {{0x01, 0}, {0x02, 125000}, {0x06, 10000}};
	p.single_us = 7200;
	p.data_reg = 0x03;
	p.axis_map[0] = -2;   // the driver publishes (HY, -HX, HZ)
	p.axis_map[1] = 1;
	p.axis_map[2] = 3;
	p.ranges = {{0, kAkmCountsPerGauss}};
	p.noise_gauss = 0.0008;
	p.drdy_reg = 0x02;
	p.drdy_bit = 0x01;
	p.ovf_reg = AK8963_ST2;
	p.ovf_bit = 0x08;
	p.drdy_clear_reg = AK8963_ST2;
	p.hooks.read = ak8963_read;
	p.hooks.encode = ak8963_encode;
	return p;
}

MagPart make_bmm150()
{
	MagPart p;
	p.name = "bmm150";
	p.i2c_address = 0x10;
	// trim: dig_x1 3, dig_y1 -2, dig_z4 -35, dig_x2 26, dig_y2 -12, dig_z2 763, dig_z1 24747,
	// dig_xyz1 6615, dig_z3 -120, dig_xy2 -3, dig_xy1 29
	p.power_on = {{0x40, 0x32}, {BMM_OPMODE, kBmmSleep}, {0x51, 0x04}, {0x52, 0x0E},
		{0x5D, 0x03}, {0x5E, 0xFE}, {0x62, 0xDD}, {0x63, 0xFF}, {0x64, 26}, {0x65, 0xF4},
		{0x68, 0xFB}, {0x69, 0x02}, {0x6A, 0xAB}, {0x6B, 0x60}, {0x6C, 0xD7}, {0x6D, 0x19},
		{0x6E, 0x88}, {0x6F, 0xFF}, {0x70, 0xFD}, {0x71, 29}};
	p.writable = {BMM_OPMODE, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52};
	p.mode_reg = BMM_OPMODE;
	p.mode_mask = 0x3E;   // rate and mode; bit 0 is the self test
	p.modes = {{0x00, 100000}, {0x08, 500000}, {0x10, 166667}, {0x18, 125000}, {0x20, 66667}, {0x28, 50000},
		{0x30, 40000}, {0x38, 33333}};
	p.data_reg = BMM_DATAX;
	p.noise_gauss = 0.003;
	p.drdy_reg = 0x48;
	p.drdy_bit = 0x01;
	p.ovf_reg = 0x4A;
	p.ovf_bit = 0x40;
	p.drdy_clear_reg = 0x4A;
	p.hooks.write = bmm150_write;
	p.hooks.read = bmm150_read;
	p.hooks.encode = bmm150_encode;
	p.hooks.advance = bmm150_advance;
	return p;
}

// iSentek parts: 1320 counts per gauss as configured; the driver publishes (X, Y, -Z).
MagPart make_ist8308()
{
	MagPart p;
	p.name = "ist8308";
	p.i2c_address = 0x0C;
	p.power_on = {{0x00, 0x08}};
	p.writable = {0x20, 0x30, 0x31, 0x32, 0x34, 0x41};
	p.reset_reg = 0x32;
	p.reset_bits = 0x01;
	p.mode_reg = 0x31;
	p.mode_mask = 0x0F;
	p.modes = {{0x01, 0}, {0x02, 100000}, {0x04, 50000}, {0x06, 20000}, {0x08, 10000}, {0x0A, 5000}};
	p.single_us = 6000;
	p.data_reg = 0x11;
	p.axis_map[2] = -3;
	p.ranges = {{0, 1320.0}};
	p.noise_gauss = 0.0015;
	p.drdy_reg = 0x10;
	p.drdy_bit = 0x01;
	p.drdy_clear_reg = 0x10;
	return p;
}

MagPart make_ist8310()
{
	MagPart p;
	p.name = "ist8310";
	p.i2c_address = 0x0E;
	p.power_on = {{0x00, 0x10}};
	p.writable = {0x0A, 0x0B, 0x0D, 0x41, 0x42};
	p.reset_reg = 0x0B;
	p.reset_bits = 0x01;
	p.mode_reg = 0x0A;
	p.mode_mask = 0x0F;
	p.modes = {{0x01, 0}};
	p.single_us = 6000;
	p.data_reg = 0x03;
	p.axis_map[2] = -3;
	p.ranges = {{0, 1320.0}};
	p.noise_gauss = 0.0015;
	p.drdy_reg = 0x02;
	p.drdy_bit = 0x01;
	p.drdy_clear_reg = 0x02;
	return p;
}

// QST parts: 12000 counts per gauss in the 2 G range.
MagPart make_qmc5883l()
{
	MagPart p;
	p.name = "qmc5883l";
	p.i2c_address = 0x0D;
	p.power_on = {{0x0D, 0xFF}};
	p.writable = {0x09, 0x0A, 0x0B};
	p.reset_reg = 0x0A;
	p.reset_bits = 0x80;
	p.mode_reg = 0x09;
	p.mode_mask = 0x0F;
	p.modes = {{0x01, 100000}, {0x05, 20000}, {0x09, 10000}, {0x0D, 5000}};
	p.data_reg = 0x00;
	p.axis_map[1] = -2;   // the driver publishes (X, -Y, -Z)
	p.axis_map[2] = -3;
	p.range_reg = 0x09;
	p.range_mask = 0x30;
	p.ranges = {{0x00, 12000.0}, {0x10, 3000.0}};
	p.noise_gauss = 0.0002;
	p.drdy_reg = 0x06;
	p.drdy_bit = 0x01;
	p.ovf_reg = 0x06;
	p.ovf_bit = 0x02;
	p.drdy_clear_reg = 0x06;
	return p;
}

MagPart make_qmc5883p()
{
	MagPart p;
	p.name = "qmc5883p";
	p.i2c_address = 0x2C;
	p.power_on = {{0x00, 0x80}};
	p.writable = {0x0A, 0x0B, 0x29};
	p.reset_reg = 0x0B;
	p.reset_bits = 0x80;
	p.mode_reg = 0x0A;
	p.mode_mask = 0x0F;
	p.modes = {{0x03, 100000}, {0x07, 20000}, {0x0B, 10000}, {0x0F, 5000}};
	p.data_reg = 0x01;
	p.axis_map[0] = -2;   // the driver publishes (-Y, -X, -Z)
	p.axis_map[1] = -1;
	p.axis_map[2] = -3;
	p.range_reg = 0x0B;
	p.range_mask = 0x0C;
	p.ranges = {{0x0C, 12000.0}, {0x08, 3750.0}, {0x04, 2500.0}, {0x00, 1000.0}};
	p.noise_gauss = 0.0002;
	p.drdy_reg = 0x09;
	p.drdy_bit = 0x01;
	p.ovf_reg = 0x09;
	p.ovf_bit = 0x02;
	p.drdy_clear_reg = 0x09;
	return p;
}

// Honeywell HMC5883: 12-bit X, Z, Y big-endian, -4096 on an overflow; the gain in configuration B
// bits 5..7; identity "H43" at 10..12, temperature at 0x31 (128 counts per degree, 0 = 25 degrees
// Celsius; 30 here). The driver publishes (-Y, X, Z). SPI: bit 6 increments.
MagPart make_hmc5883()
{
	MagPart p;
	p.name = "hmc5883";
	p.i2c_address = 0x1E;
	p.spi_increment_bit = 0x40;
	p.power_on = {{0x00, 0x10}, {0x01, 0x20}, {0x02, 0x01}, {0x0A, 'H'}, {0x0B, '4'}, {0x0C, '3'}, {0x31, 0x02}, {0x32, 0x80}};
	p.writable = {0x00, 0x01, 0x02};
	p.mode_reg = 0x02;
	p.mode_mask = 0x03;
	p.modes = {{0x01, 0}};
	p.single_us = 6000;
	p.data_reg = 0x03;
	p.big_endian = true;
	p.axis_map[0] = 2;
	p.axis_map[1] = 3;
	p.axis_map[2] = -1;
	p.full_scale = 2047;
	p.overflow_value = -4096;
	p.range_reg = 0x01;
	p.range_mask = 0xE0;
	p.ranges = {{0x00, 1370.0}, {0x20, 1090.0}, {0x40, 820.0}, {0x60, 660.0}, {0x80, 440.0}, {0xA0, 390.0},
		{0xC0, 330.0}, {0xE0, 230.0}};
	p.noise_gauss = 0.002;
	p.drdy_reg = 0x09;
	p.drdy_bit = 0x01;
	p.drdy_clear_reg = 0x08;
	return p;
}

// ST LIS3MDL: CTRL_REG2 0x21 (full scale bits 5..6, soft reset and reboot bits 2..3), CTRL_REG3 0x22
// (continuous at 80 Hz as configured, or single), data 0x28 little-endian, temperature 0x2E (8 counts
// per degree, 0 = 25 degrees Celsius; 30 here). SPI: bit 6 increments.
MagPart make_lis3mdl()
{
	MagPart p;
	p.name = "lis3mdl";
	p.i2c_address = 0x1E;
	p.spi_increment_bit = 0x40;
	p.power_on = {{0x0F, 0x3D}, {0x20, 0x10}, {0x22, 0x03}, {0x2E, 40}};
	p.writable = {0x20, 0x21, 0x22, 0x23, 0x24};
	p.reset_reg = 0x21;
	p.reset_bits = 0x0C;
	p.mode_reg = 0x22;
	p.mode_mask = 0x03;
	p.modes = {{0x00, 12500}, {0x01, 0}};
	p.single_us = 6000;
	p.data_reg = 0x28;
	p.range_reg = 0x21;
	p.range_mask = 0x60;
	p.ranges = {{0x00, 6842.0}, {0x20, 3421.0}, {0x40, 2281.0}, {0x60, 1711.0}};
	p.noise_gauss = 0.003;
	p.drdy_reg = 0x27;
	p.drdy_bit = 0x08;
	p.drdy_clear_reg = 0x2D;
	return p;
}

// ST IIS2MDC: CFG_REG_A 0x60 (rate bits 2..3, mode bits 0..1, soft reset bit 5), STATUS 0x67 (new data
// bits 0..3), data 0x68 little-endian, temperature 0x6E (8 counts per degree, 0 = 25 degrees
// Celsius; 35 here). The gain is the driver's 100/65535 gauss per count; it publishes (X, Y, -Z).
MagPart make_iis2mdc()
{
	MagPart p;
	p.name = "iis2mdc";
	p.i2c_address = 0x1E;
	p.power_on = {{0x4F, 0x40}, {0x60, 0x03}, {0x6E, 80}};
	p.writable = {0x60, 0x61, 0x62};
	p.reset_reg = 0x60;
	p.reset_bits = 0x20;
	p.mode_reg = 0x60;
	p.mode_mask = 0x0F;
	p.modes = {{0x00, 100000}, {0x04, 50000}, {0x08, 20000}, {0x0C, 10000}};
	p.data_reg = 0x68;
	p.axis_map[2] = -3;
	p.ranges = {{0, 655.35}};
	p.noise_gauss = 0.003;
	p.drdy_reg = 0x67;
	p.drdy_bit = 0x0F;
	p.drdy_clear_reg = 0x6D;
	return p;
}

// ST LSM303AGR magnetometer on SPI: the IIS2MDC's registers (read bit 7, 7 address bits), 1.5 mgauss
// per count, single measurements in mode 1 of CFG_REG_A; the self test (bit 1 of CFG_REG_C) adds
// 0.1 gauss on each axis.
MagPart make_lsm303agr()
{
	MagPart p = make_iis2mdc();
	p.name = "lsm303agr";
	p.i2c_address = 0;
	p.modes.insert(p.modes.end(), {{0x01, 0}, {0x05, 0}, {0x09, 0}, {0x0D, 0}});
	p.single_us = 6000;
	p.ranges = {{0, 1.0 / 0.0015}};
	p.self_test_reg = 0x62;
	p.self_test_bit = 0x02;
	p.self_test_gauss = 0.1;
	return p;
}

// MEMSIC MMC5983MA: single measurements started by TM_M (bit 0 of control 0, 0x09) after a SET
// (bit 3) or RESET (bit 4) pulse, which flips the sensor's polarity but not its bridge offset; done
// in bit 0 of the status 0x08; 18-bit offset-binary axes (out0, out1 and two bits of XYZout2) at
// the driver's 16000 counts per gauss about 8 gauss; a software reset in bit 7 of control 1 (0x0A).
// user: 1 after a RESET pulse. The driver publishes (X, -Y, Z). SPI: bit 6 increments.
constexpr uint8_t MMC_STATUS = 0x08, MMC_CONTROL0 = 0x09;
constexpr double kMmcCountsPerGauss = 16000.0;
const double kMmcBridgeOffset[3] = {0.031, -0.047, 0.022};   // gauss

bool mmc5983ma_write(SimRegisterMag &chip, uint8_t reg, uint8_t value, uint64_t now_us)
{
	(void)now_us;

	if (reg == MMC_CONTROL0) {
		chip.user = (value & 0x10) ? 1 : (value & 0x08) ? 0 : chip.user;

		if (value & 0x01) {
			chip.regs()[MMC_STATUS] &= uint8_t(~0x01);
		}
	}

	return false;
}

bool mmc5983ma_encode(SimRegisterMag &chip, const Eigen::Vector3d &field, bool *overflow)
{
	uint8_t *r = chip.regs();
	const double polarity = chip.user == 1 ? -1.0 : 1.0;
	r[6] = 0;

	for (int axis = 0; axis < 3; axis++) {
		double c = std::round((polarity * field(axis) + kMmcBridgeOffset[axis] + 8.0) * kMmcCountsPerGauss);

		if (c < 0.0 || c > 262143.0) {
			*overflow = true;
			c = std::clamp(c, 0.0, 262143.0);
		}

		const uint32_t v = uint32_t(c);
		r[2 * axis] = uint8_t(v >> 10);
		r[2 * axis + 1] = uint8_t(v >> 2);
		r[6] = uint8_t(r[6] | ((v & 0x03) << (6 - 2 * axis)));
	}

	return true;
}

MagPart make_mmc5983ma()
{
	MagPart p;
	p.name = "mmc5983ma";
	p.i2c_address = 0x30;
	p.spi_increment_bit = 0x40;
	p.power_on = {{0x07, 0x80}, {0x2F, 0x30}};
	p.writable = {MMC_CONTROL0, 0x0A, 0x0B, 0x0C};
	p.reset_reg = 0x0A;
	p.reset_bits = 0x80;
	p.mode_reg = MMC_CONTROL0;
	p.mode_mask = 0x01;
	p.modes = {{0x01, 0}};
	p.single_us = 4000;
	p.axis_map[1] = -2;
	p.noise_gauss = 0.0005;
	p.drdy_reg = MMC_STATUS;
	p.drdy_bit = 0x01;
	p.drdy_clear_reg = 0xFF;   // cleared by the next start
	p.hooks.write = mmc5983ma_write;
	p.hooks.encode = mmc5983ma_encode;
	return p;
}

// AF9838: product code at 0x00, X, Y, Z little-endian from 0x03 at 1 mgauss per count, one
// measurement started by bit 0 of control 0x0A (also with the built-in self calibration, 0x09), a
// soft reset by bit 7 of 0x11; no data-ready bit.
MagPart make_af9838()
{
	MagPart p;
	p.name = "af9838";
	p.i2c_address = 0x0C;
	p.power_on = {{0x00, 0x38}};
	p.writable = {0x0A, 0x11};
	p.reset_reg = 0x11;
	p.reset_bits = 0x80;
	p.mode_reg = 0x0A;
	p.mode_mask = 0x01;
	p.modes = {{0x01, 0}};
	p.single_us = 4000;
	p.data_reg = 0x03;
	p.ranges = {{0, 1000.0}};
	p.noise_gauss = 0.001;
	return p;
}

} // namespace

const MagPart ak09916 = make_ak09916();
const MagPart ak8963 = make_ak8963();
const MagPart bmm150 = make_bmm150();
const MagPart ist8308 = make_ist8308();
const MagPart ist8310 = make_ist8310();
const MagPart qmc5883l = make_qmc5883l();
const MagPart qmc5883p = make_qmc5883p();
const MagPart hmc5883 = make_hmc5883();
const MagPart lis3mdl = make_lis3mdl();
const MagPart iis2mdc = make_iis2mdc();
const MagPart mmc5983ma = make_mmc5983ma();
const MagPart lsm303agr = make_lsm303agr();
const MagPart af9838 = make_af9838();

} // namespace kav::devices::mag_parts

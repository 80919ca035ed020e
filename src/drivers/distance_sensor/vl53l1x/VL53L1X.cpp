/*
 * Configures the chip for continuous timed ranging and then polls it from a scheduled work item.
 * init() loads the default configuration, proves with one trial measurement that data arrives,
 * applies mode, budget and period on top, and starts ranging. Each run of RunImpl() checks
 * data-ready; when a measurement is there, collect() publishes it and selects the other region of
 * interest for the next one. _zone_index links the two halves: it names the centre the chip is
 * measuring with now. Register access goes through the VL53L1_ helpers, which send 16-bit
 * addresses, high byte first, and count failures.
 */
#include "VL53L1X.hpp"

#include <kav_os/time.h>
#include <matrix/math.hpp>

namespace
{
// the two region-of-interest centres, used in turn
constexpr uint8_t roi_center[] = {0xE7, 0xA7};

// range status register (low 5 bits) to status
constexpr uint8_t status_rtn[24] = {255, 255, 255, 5, 2, 4, 1, 7, 3, 0, 255, 255, 9, 13, 255, 255, 255, 255, 10, 6,
				    255, 255, 11, 12
				   };

// written to 0x002D..0x0087 in order
constexpr uint8_t VL51L1X_DEFAULT_CONFIGURATION[] = {
	0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x08, 0x00, 0x08, 0x10, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00,
	0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x0B, 0x00, 0x00, 0x02, 0x0A, 0x21, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
	0x00, 0xC8, 0x00, 0x00, 0x38, 0xFF, 0x01, 0x00, 0x08, 0x00, 0x00, 0x01, 0xCC, 0x0F, 0x01, 0xF1, 0x0D, 0x01, 0x68,
	0x00, 0x80, 0x08, 0xB8, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x89, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x0F,
	0x0D, 0x0E, 0x0E, 0x00, 0x00, 0x02, 0xC7, 0xFF, 0x9B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
};
// That is 0x87 - 0x2D + 1 = 91 bytes. The last one lands on SYSTEM__MODE_START and is 0x00, so
// loading the table does not start ranging.
static_assert(sizeof(VL51L1X_DEFAULT_CONFIGURATION) == 0x0087 - 0x002D + 1, "one byte per register");

// One supported pair of mode and budget, with the two register words that go with it.
struct Budget {
	uint16_t mode;
	uint16_t budget_ms;
	uint16_t a;   // 0x005E
	uint16_t b;   // 0x0061
};

// Looked up by exact match, without interpolation: 15 ms exists only in mode 1 and 500 ms only in
// mode 2.
constexpr Budget kBudgets[] = {
	{1, 15, 0x001D, 0x0027}, {1, 20, 0x0051, 0x006E}, {1, 33, 0x00D6, 0x006E}, {1, 50, 0x01AE, 0x01E8},
	{1, 100, 0x02E1, 0x0388}, {1, 200, 0x03E1, 0x0496},
	{2, 20, 0x001E, 0x0022}, {2, 33, 0x0060, 0x006E}, {2, 50, 0x00AD, 0x00C6}, {2, 100, 0x01CC, 0x01EA},
	{2, 200, 0x02D9, 0x02F8}, {2, 500, 0x048F, 0x04A4},
};

constexpr uint16_t I2C_SLAVE__DEVICE_ADDRESS = 0x0001, GPIO_HV_MUX__CTRL = 0x0030,
		   GPIO__TIO_HV_STATUS = 0x0031, SYSTEM__INTERMEASUREMENT_PERIOD = 0x006C, SYSTEM__INTERRUPT_CLEAR = 0x0086,
		   SYSTEM__MODE_START = 0x0087, RESULT__RANGE_STATUS = 0x0089, RESULT__DISTANCE = 0x0096,
		   RESULT__OSC_CALIBRATE_VAL = 0x00DE, ROI_CONFIG__USER_ROI_CENTRE_SPAD = 0x013E;
constexpr uint8_t kStatusInvalid = 14;
} // namespace

VL53L1X::VL53L1X(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config),
	_sensor_orientation(uint8_t(config.rotation)),
	_kav_rangefinder(get_device_id(), uint8_t(config.rotation))
{
	_kav_rangefinder.set_device_type(kDeviceType);
	_kav_rangefinder.set_rangefinder_type(distance_sensor_s::MAV_DISTANCE_SENSOR_LASER);
	_kav_rangefinder.set_min_distance(0.f);
	_kav_rangefinder.set_max_distance(4.f);
	_kav_rangefinder.set_fov(0.4712f);   // 27 degrees
	// Applies while the chip is being probed; probe() lowers it to 1 once the chip has answered.
	_retries = 3;
}

VL53L1X::~VL53L1X()
{
	perf_free(_comms_errors);
	perf_free(_sample_perf);
}

float VL53L1X::roi_yaw(uint8_t centre)
{
	// 0.1178 rad is a quarter of the 0.4712 rad field of view, so the two centres look to either
	// side of the axis. Any other centre counts as straight ahead.
	return centre == 0xA7 ? -0.1178f : (centre == 0xE7 ? 0.1178f : 0.f);
}

uint8_t VL53L1X::range_status(uint8_t reg)
{
	// The upper three bits are ignored: 0x29 gives index 9 and status 0. Indexes 24 to 31 lie past
	// the table and give 255.
	const uint8_t index = reg & 0x1F;
	return index < sizeof(status_rtn) ? status_rtn[index] : 255;
}

int VL53L1X::writeBytes(uint16_t index, const uint8_t *data, unsigned len)
{
	// Room for the two address bytes and four data bytes, so len must not exceed 4; the callers
	// pass 1, 2 or 4.
	uint8_t cmd[6] {uint8_t(index >> 8), uint8_t(index)};

	for (unsigned i = 0; i < len && i < 4; i++) {
		cmd[2 + i] = data[i];
	}

	const int ret = transfer(cmd, 2 + len, nullptr, 0);

	if (ret != 0) {
		perf_count(_comms_errors);
	}

	return ret;
}

int VL53L1X::VL53L1_RdByte(uint16_t index, uint8_t &data)
{
	const uint8_t addr[2] = {uint8_t(index >> 8), uint8_t(index)};
	int ret = transfer(addr, 2, nullptr, 0);
	ret = ret != 0 ? ret : transfer(nullptr, 0, &data, 1);

	if (ret != 0) {
		perf_count(_comms_errors);
	}

	return ret;
}

int VL53L1X::VL53L1_RdWord(uint16_t index, uint16_t &data)
{
	const uint8_t addr[2] = {uint8_t(index >> 8), uint8_t(index)};
	uint8_t val[2] {};
	int ret = transfer(addr, 2, nullptr, 0);
	ret = ret != 0 ? ret : transfer(nullptr, 0, val, 2);

	if (ret != 0) {
		perf_count(_comms_errors);
	}

	// If the address transfer fails, val is still zero and data becomes 0, unlike in
	// VL53L1_RdByte(), which then leaves data alone. Check the return value before using either.
	data = uint16_t(val[0] << 8 | val[1]);
	return ret;
}

int VL53L1X::VL53L1_WrByte(uint16_t index, uint8_t data)
{
	return writeBytes(index, &data, 1);
}

int VL53L1X::VL53L1_WrWord(uint16_t index, uint16_t data)
{
	const uint8_t val[2] = {uint8_t(data >> 8), uint8_t(data)};
	return writeBytes(index, val, 2);
}

int VL53L1X::VL53L1_WrDWord(uint16_t index, uint32_t data)
{
	// High byte first: 111800 is sent as 00 01 B4 B8.
	const uint8_t val[4] = {uint8_t(data >> 24), uint8_t(data >> 16), uint8_t(data >> 8), uint8_t(data)};
	return writeBytes(index, val, 4);
}

int VL53L1X::VL53L1X_StartRanging()
{
	return VL53L1_WrByte(SYSTEM__MODE_START, 0x40);
}

int VL53L1X::VL53L1X_StopRanging()
{
	// Also drops any pending run of RunImpl(), so whoever stops ranging must schedule again after
	// restarting it.
	ScheduleClear();
	return VL53L1_WrByte(SYSTEM__MODE_START, 0x00);
}

int VL53L1X::VL53L1X_ClearInterrupt()
{
	return VL53L1_WrByte(SYSTEM__INTERRUPT_CLEAR, 0x01);
}

int VL53L1X::VL53L1X_SetROICenter(uint8_t zone)
{
	return VL53L1_WrByte(ROI_CONFIG__USER_ROI_CENTRE_SPAD, zone);
}

int VL53L1X::VL53L1X_GetDistance(uint16_t &distance_mm)
{
	return VL53L1_RdWord(RESULT__DISTANCE, distance_mm);
}

int VL53L1X::VL53L1X_GetRangeStatus(uint8_t &status)
{
	uint8_t reg = 0;
	const int ret = VL53L1_RdByte(RESULT__RANGE_STATUS, reg);
	status = range_status(reg);
	return ret;
}

int VL53L1X::VL53L1X_GetInterruptPolarity(uint8_t &polarity)
{
	uint8_t mux = 0;
	const int ret = VL53L1_RdByte(GPIO_HV_MUX__CTRL, mux);
	// Bit 4 is inverted: clear means the line is active high, reported as 1.
	polarity = (mux & 0x10) == 0 ? 1 : 0;
	return ret;
}

int VL53L1X::VL53L1X_CheckForDataReady(uint8_t &ready)
{
	uint8_t polarity = 0;
	uint8_t status = 0;
	int ret = VL53L1X_GetInterruptPolarity(polarity);
	ret = ret != 0 ? ret : VL53L1_RdByte(GPIO__TIO_HV_STATUS, status);
	// Ready means that the status bit equals the active level. With 0x01 in the mux register, as
	// the default configuration sets it, the polarity is 1 and the bit must be 1. A failure in
	// either read gives not ready.
	ready = ret == 0 && (status & 0x01) == polarity ? 1 : 0;
	return ret;
}

int VL53L1X::VL53L1X_SetInterMeasurementInMs(uint32_t period_ms)
{
	uint16_t clock_pll = 0;
	const int ret = VL53L1_RdWord(RESULT__OSC_CALIBRATE_VAL, clock_pll);

	if (ret != 0) {
		return ret;
	}

	// Only the low ten bits are the oscillator value. A register of 0xFDA0 gives 416, and a period
	// of 250 ms then becomes 416 x 250 x 1.075 = 111800.
	clock_pll &= 0x3FF;
	return VL53L1_WrDWord(SYSTEM__INTERMEASUREMENT_PERIOD, uint32_t(float(clock_pll) * float(period_ms) * 1.075f));
}

int VL53L1X::VL53L1X_ConfigBig(uint16_t mode, uint16_t budget_ms)
{
	int ret = 0;

	// Mode 0 is refused before anything is written; other unknown modes write nothing either,
	// match no row below and also return 1.
	switch (mode) {
	case 0:
		return 1;

	case 1:
		ret |= VL53L1_WrByte(0x004B, 0x14);
		ret |= VL53L1_WrByte(0x0060, 0x07);
		ret |= VL53L1_WrByte(0x0063, 0x05);
		ret |= VL53L1_WrByte(0x0069, 0x38);
		ret |= VL53L1_WrWord(0x0078, 0x0705);
		ret |= VL53L1_WrWord(0x007A, 0x0606);
		break;

	case 2:
		ret |= VL53L1_WrByte(0x004B, 0x0A);
		ret |= VL53L1_WrByte(0x0060, 0x0F);
		ret |= VL53L1_WrByte(0x0063, 0x0D);
		ret |= VL53L1_WrByte(0x0069, 0xB8);
		ret |= VL53L1_WrWord(0x0078, 0x0F0D);
		ret |= VL53L1_WrWord(0x007A, 0x0E0E);
		break;

	default:
		break;
	}

	if (ret != 0) {
		// The errors were combined with |=, so the number no longer names one errno and is
		// replaced.
		return -EIO;
	}

	for (const Budget &b : kBudgets) {
		if (b.mode == mode && b.budget_ms == budget_ms) {
			// For init()'s mode 2 and 200 ms these are 0x02D9 and 0x02F8.
			ret |= VL53L1_WrWord(0x005E, b.a);
			ret |= VL53L1_WrWord(0x0061, b.b);
			return ret != 0 ? -EIO : 0;
		}
	}

	// An unsupported budget ends here after the mode registers have already been written.
	return 1;
}

int VL53L1X::waitForDataReady()
{
	// Sleeps at least one second in all before giving up; a failed check counts as not ready.
	for (int poll = 0; poll < kMaxPolls; poll++) {
		uint8_t ready = 0;

		if (VL53L1X_CheckForDataReady(ready) == 0 && ready) {
			return 0;
		}

		kav_usleep(kPollUs);
	}

	return -ETIMEDOUT;
}

int VL53L1X::probe()
{
	uint8_t address = 0;

	// The chip must report the very address it was reached at, which tells it from another device
	// answering there.
	if (VL53L1_RdByte(I2C_SLAVE__DEVICE_ADDRESS, address) != 0 || address != get_device_address()) {
		return -EIO;
	}

	_retries = 1;
	return 0;
}

int VL53L1X::VL53L1X_SensorInit()
{
	int ret = 0;

	for (uint16_t i = 0; i < sizeof(VL51L1X_DEFAULT_CONFIGURATION) && ret == 0; i++) {
		ret = VL53L1_WrByte(uint16_t(0x002D + i), VL51L1X_DEFAULT_CONFIGURATION[i]);
	}

	ret = ret != 0 ? ret : VL53L1X_StartRanging();
	// a chip that never has data is not started
	ret = ret != 0 ? ret : waitForDataReady();
	// The trial measurement is discarded: its interrupt is cleared so that it can't pass for the
	// first real one.
	ret = ret != 0 ? ret : VL53L1X_ClearInterrupt();
	ret = ret != 0 ? ret : VL53L1X_StopRanging();
	ret = ret != 0 ? ret : VL53L1_WrByte(0x0008, 0x09);
	ret = ret != 0 ? ret : VL53L1_WrByte(0x000B, 0x00);
	return ret;
}

int VL53L1X::init()
{
	int ret = I2C::init();

	if (ret != 0) {
		return ret;
	}

	ret = VL53L1X_SensorInit();
	// Mode, budget and period lie inside the range the default table covers, so they must be
	// written after it or they would be overwritten.
	ret = ret != 0 ? ret : VL53L1X_ConfigBig(_distance_mode, 200);
	ret = ret != 0 ? ret : VL53L1_WrByte(0x0080, 0xF7);
	// Matches the initial _zone_index of 0, so the first measurement is given the right direction.
	ret = ret != 0 ? ret : VL53L1X_SetROICenter(roi_center[0]);
	ret = ret != 0 ? ret : VL53L1X_SetInterMeasurementInMs(250);
	ret = ret != 0 ? ret : VL53L1X_StartRanging();

	if (ret != 0) {
		perf_count(_comms_errors);
		// VL53L1X_ConfigBig() can return a positive 1, which callers expecting a negative errno
		// must not see.
		return ret < 0 ? ret : -EIO;
	}

	ScheduleNow();
	return 0;
}

void VL53L1X::collect()
{
	perf_begin(_sample_perf);
	uint8_t status = 0;

	if (VL53L1X_GetRangeStatus(status) != 0 || status == kStatusInvalid) {
		perf_count(_comms_errors);
		perf_end(_sample_perf);
		return;
	}

	// A poor status doesn't suppress the sample: it is published with quality 0.
	const int8_t quality = status == 0 ? 100 : 0;
	const hrt_abstime timestamp_sample = hrt_absolute_time();
	// the centre of this measurement: the next one is selected below
	const uint8_t measured_centre = roi_center[_zone_index];
	uint16_t distance_mm = 0;
	int ret = VL53L1X_GetDistance(distance_mm);
	// Combined with |= so that the interrupt is cleared and the zone advanced even when the
	// distance read failed.
	ret |= VL53L1X_ClearInterrupt();
	_zone_index = uint8_t((_zone_index + 1) % _zone_limit);
	ret |= VL53L1X_SetROICenter(roi_center[_zone_index]);

	if (ret != 0) {
		perf_count(_comms_errors);
		perf_end(_sample_perf);
		return;
	}

	const float pitch = _sensor_orientation == distance_sensor_s::ROTATION_DOWNWARD_FACING ? -1.57f : 0.f;
	// Uses the centre saved before the switch; _zone_index already points to the next measurement.
	const matrix::Quatf q(matrix::Eulerf(0.f, pitch, roi_yaw(measured_centre)));
	const float qv[4] = {q(0), q(1), q(2), q(3)};
	_kav_rangefinder.update(timestamp_sample, distance_mm * 0.001f, quality, qv, 4);
	perf_end(_sample_perf);
}

void VL53L1X::RunImpl()
{
	uint8_t ready = 0;

	// Data comes every 250 ms and is looked for every 50 ms, so most runs find nothing. A failed
	// check doesn't stop the schedule.
	if (VL53L1X_CheckForDataReady(ready) == 0 && ready) {
		collect();
	}

	ScheduleDelayed(kMeasurementIntervalUs);
}

void VL53L1X::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_sample_perf);
	perf_print_counter(_comms_errors);
}

/*
 * Reads a BQ40Z50 or BQ40Z80 battery gauge over SMBus, publishes its state and switches its cell
 * undervoltage protection according to load. Startup collects the pack's fixed data and lifetime
 * record, and then the cycle is scheduled. Plain values are single words; cell data of the
 * BQ40Z80, lifetime data and flash writes go through manufacturer commands, which are written as a
 * block and, for reads, answered with a block. Writing flash means unsealing the gauge, writing
 * and sealing it again. Each cycle publishes only if all its reads succeeded, and keeps that
 * report for the next cell delta.
 */
#include "batt_smbus.h"

#include <lib/drivers/smbus_sbs/sbs.h>

#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace
{
constexpr uint8_t kCell1Voltage = 0x3F;   // cells 2..4 in the words below

// BQ40Z manufacturer commands
constexpr uint16_t kMacLifetimeFlush = 0x002E;
constexpr uint16_t kMacSeal = 0x0030;
constexpr uint16_t kMacLifetimeBlock1 = 0x0060;
constexpr uint16_t kMacDaStatus1 = 0x0071;
constexpr uint16_t kMacDaStatus3 = 0x007B;

// The flash byte that holds the undervoltage protection setting; the two values below differ in
// the lowest bit alone.
constexpr uint16_t kCuvAddress = 0x4938;
constexpr uint8_t kCuvDisabled = 0xCE;
constexpr uint8_t kCuvEnabled = 0xCF;
constexpr float kCuvCurrentA = 5.f;
constexpr float kCuvEnableCellV = 3.4f;
constexpr hrt_abstime kCuvMinIntervalUs = 10000000;   // flash wear: one write per 10 s at most

constexpr float kDamagedCellDeltaV = 1.5f;

// Joins two bytes with the low one first: 0x10, 0x0E gives 0x0E10, or 3600.
uint16_t le16(const uint8_t *p)
{
	return uint16_t(p[0] | (p[1] << 8));
}

float param_float(const char *name, float fallback)
{
	float v = fallback;
	param_get(param_find(name), &v);
	return v;
}

int32_t param_int(const char *name, int32_t fallback)
{
	int32_t v = fallback;
	param_get(param_find(name), &v);
	return v;
}

void param_set_int(const char *name, int32_t value)
{
	param_set(param_find(name), &value);
}
} // namespace

// Marks the battery source parameter as in use for as long as the object lives; the destructor
// sets it back to 0. Model 2 selects the BQ40Z80 and any other value the BQ40Z50, which decides
// the cell limit, the way cells are read and the lifetime offset.
BATT_SMBUS::BATT_SMBUS(SMBus *interface, const I2CSPIDriverConfig &config) :
	I2CSPIDriver(config),
	_interface(interface)
{
	param_set_int("BAT1_SOURCE", 1);
	_device_type = param_int("BAT1_SMBUS_MODEL", 0) == 2 ? SMBUS_DEVICE_TYPE::BQ40Z80 : SMBUS_DEVICE_TYPE::BQ40Z50;
}

// The driver owns the SMBus interface that instantiate() created and deletes it here.
BATT_SMBUS::~BATT_SMBUS()
{
	perf_free(_cycle);
	delete _interface;
	param_set_int("BAT1_SOURCE", 0);
}

I2CSPIDriverBase *BATT_SMBUS::instantiate(const I2CSPIDriverConfig &config, int)
{
	SMBus *interface = new (std::nothrow) SMBus(kDeviceType, config.bus, config.i2c_address);
	return instantiate_on_interface(interface, config);
}

int BATT_SMBUS::init()
{
	const int ret = get_startup_info();

	if (ret != 0) {
		return ret;
	}

	ScheduleOnInterval(kIntervalUs);
	return 0;
}

int BATT_SMBUS::get_startup_info()
{
	_crit_thr = param_float("BAT_CRIT_THR", 0.07f);
	_low_thr = param_float("BAT_LOW_THR", 0.15f);
	_emergency_thr = param_float("BAT_EMERGEN_THR", 0.05f);
	_c_mult = param_float("BAT1_C_MULT", 1.f);
	const int32_t cells = param_int("BAT1_N_CELLS", 0);
	// no more than the gauge measures: cells it does not have would read 0 V
	const int32_t max_cells = _device_type == SMBUS_DEVICE_TYPE::BQ40Z80 ? 7 : 4;
	_cell_count = uint8_t(cells < 0 ? 0 : (cells > max_cells ? max_cells : cells));

	char name[22] {};
	uint16_t serial = 0, remaining = 0, cycles = 0, full = 0, date = 0, health = 0;
	// One byte of the 22 stays zero, so the name is terminated even when the pack fills all 21.
	int ret = _interface->block_read(sbs::ManufacturerName, name, 21, true);
	ret |= _interface->read_word(sbs::SerialNumber, serial);
	ret |= _interface->read_word(sbs::RemainingCapacity, remaining);
	ret |= _interface->read_word(sbs::CycleCount, cycles);
	ret |= _interface->read_word(sbs::FullChargeCapacity, full);
	ret |= _interface->read_word(sbs::ManufactureDate, date);
	ret |= _interface->read_word(sbs::StateOfHealth, health);
	ret |= _interface->write_word(sbs::ManufacturerAccess, 0x0001);
	kav_usleep(30000);

	// Everything was read into locals, so a failed transfer leaves the members untouched and
	// init() fails before scheduling.
	if (ret != 0) {
		return -EIO;
	}

	memcpy(_manufacturer_name, name, sizeof(_manufacturer_name) - 1);
	_serial_number = serial;
	// The multiplier corrects the gauge's capacity and current readings alike, and RunImpl()
	// subtracts a remaining capacity scaled the same way.
	_batt_startup_capacity = uint16_t(float(remaining) * _c_mult);
	_cycle_count = cycles;
	_batt_capacity = uint16_t(float(full) * _c_mult);
	_manufacture_date = date;
	_state_of_health = float(health);

	// Lifetime data is optional: if flushing or reading it fails, that is logged and startup still
	// succeeds, with the maximum delta left as it was.
	if (lifetime_data_flush() != 0) {
		KAV_WARN("Failed to flush lifetime data");

	} else {
		// Gives the gauge time to finish the flush before the block is read back.
		kav_usleep(200000);

		if (lifetime_read_block_one() != 0) {
			KAV_INFO("Failed to read lifetime block 1.");
		}
	}

	return 0;
}

int BATT_SMBUS::lifetime_data_flush()
{
	return manufacturer_write(kMacLifetimeFlush, nullptr, 0);
}

int BATT_SMBUS::lifetime_read_block_one()
{
	uint8_t block[32] {};

	// 34 bytes are the two echoed command bytes plus the 32 that fit into block.
	if (manufacturer_read(kMacLifetimeBlock1, block, 34) != 0) {
		return -EIO;
	}

	// The position of the maximum cell delta in the block depends on the gauge. It is in
	// millivolts: 1600 becomes 1.6 V, which is above the damage limit and makes RunImpl() report a
	// critical warning.
	const size_t offset = _device_type == SMBUS_DEVICE_TYPE::BQ40Z80 ? 28 : 16;
	_lifetime_max_delta_cell_voltage = float(le16(&block[offset])) / 1000.f;
	KAV_INFO("Max Cell Delta: %4.2f", double(_lifetime_max_delta_cell_voltage));

	if (_lifetime_max_delta_cell_voltage > kDamagedCellDeltaV) {
		KAV_WARN("Battery Damaged Will Not Fly. Lifetime max voltage difference: %4.2f",
			 double(_lifetime_max_delta_cell_voltage));
	}

	return 0;
}

// Writes the command, low byte first, and reads the answer from the same register. The length
// counts the two echoed command bytes, so data receives length - 2 bytes and has to be at least
// that large. On failure data is not touched.
int BATT_SMBUS::manufacturer_read(uint16_t cmd, void *data, uint8_t length)
{
	if (length < 2 || length > SMBus::kBlockMax) {
		return -EINVAL;
	}

	const uint8_t address[2] {uint8_t(cmd), uint8_t(cmd >> 8)};
	int ret = _interface->block_write(sbs::ManufacturerBlockAccess, address, 2, false);

	if (ret != 0) {
		return ret;
	}

	uint8_t rx[SMBus::kBlockMax] {};
	ret = _interface->block_read(sbs::ManufacturerBlockAccess, rx, length, true);

	if (ret == 0) {
		memcpy(data, &rx[2], length - 2u);   // without the echoed command
	}

	return ret;
}

int BATT_SMBUS::manufacturer_write(uint16_t cmd, const void *data, uint8_t length)
{
	if (length > kMaxFlashBytes) {
		return -EINVAL;
	}

	// Sized for the command plus the largest payload, which is why the length is checked first.
	// With length 0 only the command goes out, and data may be null.
	uint8_t tx[2 + kMaxFlashBytes] {uint8_t(cmd), uint8_t(cmd >> 8)};

	if (length > 0) {
		memcpy(&tx[2], data, length);
	}

	return _interface->block_write(sbs::ManufacturerBlockAccess, tx, uint8_t(2 + length), false);
}

int BATT_SMBUS::dataflash_write(uint16_t address, const void *data, uint8_t length)
{
	if (!flash_range_ok(address, length)) {
		return -EINVAL;
	}

	return manufacturer_write(address, data, length);
}

// The range is checked before unsealing, so a bad request never opens the gauge. Once unsealed, it
// is sealed again even if the write failed. The write's error is returned first; a failed seal is
// reported only after a good write.
int BATT_SMBUS::unsealed_dataflash_write(uint16_t address, const void *data, uint8_t length)
{
	if (!flash_range_ok(address, length)) {
		return -EINVAL;
	}

	int ret = unseal();

	if (ret == 0) {
		ret = dataflash_write(address, data, length);
		const int sealed = seal();
		ret = ret != 0 ? ret : sealed;
	}

	return ret;
}

int BATT_SMBUS::unseal()
{
	// the key: its first word in the upper half of the parameter
	const uint32_t key = uint32_t(param_int("BAT1_SMBUS_KEY", 0));

	// Zero means that no key is configured, and nothing is sent to the gauge.
	if (key == 0) {
		KAV_WARN("no unseal key (BAT1_SMBUS_KEY)");
		return -EPERM;
	}

	// The two halves go out as separate words, upper first: 0x12345678 would be sent as 0x1234 and
	// then 0x5678.
	int ret = _interface->write_word(sbs::ManufacturerAccess, uint16_t(key >> 16));

	if (ret == 0) {
		ret = _interface->write_word(sbs::ManufacturerAccess, uint16_t(key & 0xFFFF));
	}

	return ret;
}

int BATT_SMBUS::seal()
{
	return manufacturer_write(kMacSeal, nullptr, 0);
}

int BATT_SMBUS::get_cell_voltages()
{
	if (_device_type == SMBUS_DEVICE_TYPE::BQ40Z80) {
		uint8_t status1[32] {};
		uint8_t status3[18] {};

		// Each length is the array size plus the two echoed bytes: 32 + 2 and 18 + 2.
		if (manufacturer_read(kMacDaStatus1, status1, 34) != 0 || manufacturer_read(kMacDaStatus3, status3, 20) != 0) {
			return -EIO;
		}

		for (int c = 0; c < 4; c++) {
			_cell_voltages[c] = float(le16(&status1[2 * c])) * 0.001f;
		}

		_pack_power = float(le16(&status1[28])) * 0.01f;
		_pack_average_power = float(le16(&status1[30])) * 0.01f;

		// Cells 5 to 7 start at bytes 0, 6 and 12, as each takes up six bytes of this answer and
		// only its first word is used.
		for (int c = 0; c < 3; c++) {
			_cell_voltages[4 + c] = float(le16(&status3[6 * c])) * 0.001f;
		}

	} else {
		for (int c = 0; c < 4; c++) {
			uint16_t mv = 0;

			// The registers run downwards, from 0x3F for cell 1 to 0x3C for cell 4.
			if (_interface->read_word(uint8_t(kCell1Voltage - c), mv) != 0) {
				return -EIO;
			}

			_cell_voltages[c] = float(mv) * 0.001f;
		}

		for (int c = 4; c < 7; c++) {
			_cell_voltages[c] = 0.f;
		}
	}

	// Also updates _min_cell_voltage, which set_undervoltage_protection() relies on, so the cells
	// have to be read before that is called.
	_max_cell_voltage_delta = sbs::cell_delta(_cell_voltages, _cell_count < 7 ? _cell_count : 7,
				  _last_report.max_cell_voltage_delta, _min_cell_voltage);
	return 0;
}

// Disables the protection above 5 A average discharge, and enables it again at or below 5 A once
// the weakest cell is above 3.4 V. At 4 A with a cell at 3.3 V it stays disabled. The stored
// status prevents repeated writes of a value already set.
void BATT_SMBUS::set_undervoltage_protection(float average_current)
{
	const hrt_abstime now = hrt_absolute_time();

	if (_cuv_written && now - _last_cuv_write < kCuvMinIntervalUs) {
		return;
	}

	if (average_current > kCuvCurrentA && _cell_undervoltage_protection_status != 0) {
		const uint8_t value = kCuvDisabled;
		// The time is taken before the write and counts whether or not it succeeds, so a failed
		// write is tried again no sooner than 10 s later.
		_last_cuv_write = now;
		_cuv_written = true;

		if (unsealed_dataflash_write(kCuvAddress, &value, 1) == 0) {
			_cell_undervoltage_protection_status = 0;
			KAV_WARN("Disabled CUV");

		} else {
			KAV_WARN("Failed to disable CUV");
		}

	} else if (average_current <= kCuvCurrentA && _cell_undervoltage_protection_status == 0
		   && _min_cell_voltage > kCuvEnableCellV) {
		const uint8_t value = kCuvEnabled;
		_last_cuv_write = now;
		_cuv_written = true;

		if (unsealed_dataflash_write(kCuvAddress, &value, 1) == 0) {
			_cell_undervoltage_protection_status = 1;
			KAV_WARN("Enabled CUV");

		} else {
			KAV_WARN("Failed to enable CUV");
		}
	}
}

void BATT_SMBUS::RunImpl()
{
	if (should_exit()) {
		return;
	}

	perf_begin(_cycle);
	const hrt_abstime start = hrt_absolute_time();
	battery_status_s report{};
	uint16_t v = 0;

	int ret = _interface->read_word(sbs::Voltage, v);
	report.voltage_v = float(v) * 0.001f;
	ret |= get_cell_voltages();

	for (int c = 0; c < _cell_count && c < 7; c++) {
		report.voltage_cell_v[c] = _cell_voltages[c];
	}

	ret |= _interface->read_word(sbs::Current, v);
	// The gauge reports discharge as negative and the report as positive: -6000 mA with a
	// multiplier of 1 becomes +6 A, which is the sign set_undervoltage_protection() expects.
	report.current_a = -(float(int16_t(v)) * 0.001f) * _c_mult;
	ret |= _interface->read_word(sbs::AverageCurrent, v);
	report.current_average_a = -(float(int16_t(v)) * 0.001f) * _c_mult;

	// Runs only if all reads so far succeeded, so that a failed read cannot trigger a flash write.
	if (ret == 0) {
		set_undervoltage_protection(report.current_average_a);
	}

	ret |= _interface->read_word(sbs::RunTimeToEmpty, v);
	report.time_remaining_s = float(v) * 60.f;
	ret |= _interface->read_word(sbs::AverageTimeToEmpty, v);
	report.average_time_to_empty = v;
	ret |= _interface->read_word(sbs::RemainingCapacity, v);
	report.discharged_mah = float(_batt_startup_capacity) - float(v) * _c_mult;
	ret |= _interface->read_word(sbs::RelativeStateOfCharge, v);
	report.remaining = float(v) * 0.01f;
	ret |= _interface->read_word(sbs::MaxError, v);
	report.max_error = v;
	ret |= _interface->read_word(sbs::Temperature, v);
	report.temperature = float(v) * 0.1f - 273.15f;

	report.capacity = _batt_capacity;
	report.cycle_count = _cycle_count;
	report.max_cell_voltage_delta = _max_cell_voltage_delta;
	report.cell_count = _cell_count;
	report.state_of_health = uint16_t(_state_of_health);
	report.interface_error = uint16_t(_interface->interface_errors());
	report.connected = true;
	report.id = 1;
	report.timestamp = start;

	// A pack whose lifetime delta exceeds 1.5 V is reported as critical whatever its charge;
	// otherwise the remaining charge decides.
	if (_lifetime_max_delta_cell_voltage > kDamagedCellDeltaV) {
		report.warning = battery_status_s::WARNING_CRITICAL;

	} else {
		report.warning = sbs::warning(report.remaining, _low_thr, _crit_thr, _emergency_thr);
	}

	// A single failed read suppresses both topics for this cycle, and _last_report keeps the last
	// complete values.
	if (ret == 0) {
		_batt_topic.publish(report);
		battery_info_s info{};
		info.timestamp = start;
		info.id = 1;
		snprintf(info.serial_number, sizeof(info.serial_number), "%u", unsigned(_serial_number));
		_battery_info_topic.publish(info);
		_last_report = report;
	}

	perf_end(_cycle);
}

bool BATT_SMBUS::armed()
{
	vehicle_status_s status{};
	return _vehicle_status_sub.copy(&status) && status.arming_state == vehicle_status_s::ARMING_STATE_ARMED;
}

void BATT_SMBUS::custom_method(const BusCLIArguments &cli)
{
	switch (cli.custom1) {
	case MAN_INFO:
		KAV_INFO("The manufacturer name: %s", _manufacturer_name);
		KAV_INFO("The manufacturer date: %d", int(_manufacture_date));
		KAV_INFO("The serial number: %dd", int(_serial_number));
		break;

	case UNSEAL: unseal(); break;

	case SEAL: seal(); break;

	// Clears the schedule but leaves the instance alive, so RESUME can start the same interval
	// again.
	case SUSPEND: ScheduleClear(); break;

	case RESUME: ScheduleOnInterval(kIntervalUs); break;

	case WRITE_FLASH: {
			// custom_data must point to a BattSmbusFlashWrite that stays valid until this call
			// returns.
			const BattSmbusFlashWrite *w = static_cast<const BattSmbusFlashWrite *>(cli.custom_data);

			// Checked before the gauge is unsealed, so a refused request causes no bus traffic.
			if (armed()) {
				KAV_WARN("refused while armed");
				break;
			}

			if (unsealed_dataflash_write(w->address, w->data, w->length) != 0) {
				KAV_ERR("Dataflash write failed: %u", unsigned(w->address));
			}

			kav_usleep(100000);
			break;
		}

	default: break;
	}
}

void BATT_SMBUS::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_cycle);
}

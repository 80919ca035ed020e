/*
 * Gives the register-table drivers their bus access and decides when a chip needs a reset.
 * ConfigureTable writes and verifies the whole table at once; after that the samples drive the
 * checks, one entry at a time. The failure count, the index of the next entry and the time of the
 * last good check carry over between calls. Nothing here resets or schedules: a true result from
 * SampleFailed or SamplePublished leaves that to the caller.
 */
#include "RegisterTableMag.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <stdlib.h>

// The table is kept by pointer, so it must outlive the driver. It needs at least one entry,
// because CheckNextRegister reads an entry and divides by the size.
RegisterTableMag::RegisterTableMag(const I2CSPIDriverConfig &config, const register_config_t *table,
				   unsigned table_size, uint8_t failed_read_value, const CounterNames &names) :
	I2C(config),
	_kav_mag(get_device_id(), config.rotation),
	_first_perf(perf_alloc(names.first_type, names.first)),
	_bad_register_perf(perf_alloc(PC_COUNT, names.bad_register)),
	_bad_transfer_perf(perf_alloc(PC_COUNT, names.bad_transfer)),
	_register_cfg(table),
	_register_cfg_size(table_size),
	_failed_read_value(failed_read_value)
{
}

RegisterTableMag::~RegisterTableMag()
{
	perf_free(_first_perf);
	perf_free(_bad_register_perf);
	perf_free(_bad_transfer_perf);
}

uint8_t RegisterTableMag::RegisterRead(uint8_t reg)
{
	uint8_t value = 0;
	return transfer(&reg, 1, &value, 1) == 0 ? value : _failed_read_value;
}

int RegisterTableMag::RegisterWrite(uint8_t reg, uint8_t value)
{
	const uint8_t buf[2] {reg, value};
	return transfer(buf, sizeof(buf), nullptr, 0);
}

void RegisterTableMag::RegisterSetAndClearBits(uint8_t reg, uint8_t setbits, uint8_t clearbits)
{
	const uint8_t orig = RegisterRead(reg);
	// Setting comes after clearing, so a bit in both masks ends up set. With 0x70 read, 0x8F to
	// set and 0x30 to clear, 0x40 survives and 0xCF is written.
	const uint8_t value = uint8_t((orig & ~clearbits) | setbits);

	if (orig != value) {
		RegisterWrite(reg, value);
	}
}

bool RegisterTableMag::RegisterCheck(const register_config_t &entry)
{
	const uint8_t value = RegisterRead(entry.reg);
	bool success = true;

	// The whole mask must match, not just one bit of it: 0x3F against 0x8F leaves 0x0F and fails.
	if (entry.set_bits && (value & entry.set_bits) != entry.set_bits) {
		if (_log_bad_bits) {
			KAV_INFO("0x%02hhX: 0x%02hhX (0x%02hhX not set)", entry.reg, value, entry.set_bits);
		}

		success = false;
	}

	if (entry.clear_bits && (value & entry.clear_bits) != 0) {
		if (_log_bad_bits) {
			KAV_INFO("0x%02hhX: 0x%02hhX (0x%02hhX not cleared)", entry.reg, value, entry.clear_bits);
		}

		success = false;
	}

	return success;
}

int RegisterTableMag::ReadBlock(uint8_t reg, uint8_t *data, unsigned len)
{
	return transfer(&reg, 1, data, len) == 0 ? 0 : -1;
}

void RegisterTableMag::ApplyTable()
{
	for (unsigned i = 0; i < _register_cfg_size; i++) {
		RegisterSetAndClearBits(_register_cfg[i].reg, _register_cfg[i].set_bits, _register_cfg[i].clear_bits);
	}
}

bool RegisterTableMag::VerifyTable()
{
	for (unsigned i = 0; i < _register_cfg_size; i++) {
		if (!RegisterCheck(_register_cfg[i])) {
			return false;
		}
	}

	return true;
}

bool RegisterTableMag::ConfigureTable(float gauss_per_count)
{
	ApplyTable();
	_kav_mag.set_scale(gauss_per_count);
	return VerifyTable();
}

void RegisterTableMag::Publish(hrt_abstime timestamp_sample, float x, float y, float z)
{
	if (_report_errors) {
		uint64_t errors = perf_event_count(_bad_register_perf) + perf_event_count(_bad_transfer_perf);

		if (_extra_error_perf != nullptr) {
			errors += perf_event_count(_extra_error_perf);
		}

		_kav_mag.set_error_count(uint32_t(errors));
	}

	_kav_mag.update(timestamp_sample, x, y, z);
}

// A failed check moves neither the index nor the time, so the same entry is the first one looked
// at after the reset. With two entries the good checks go 0, 1, 0.
bool RegisterTableMag::CheckNextRegister(hrt_abstime now)
{
	if (!RegisterCheck(_register_cfg[_checked_register])) {
		perf_count(_bad_register_perf);
		return false;
	}

	_last_config_check_timestamp = now;
	_checked_register = uint8_t((_checked_register + 1) % _register_cfg_size);
	return true;
}

bool RegisterTableMag::SampleFailed(hrt_abstime now)
{
	_failure_count++;
	// The count is raised first, so the eleventh net failure asks for the reset without another
	// bus read. Below that, each failure checks an entry at once, whatever the interval, to find a
	// chip that lost its setup.
	return _failure_count > kMaxFailures || !CheckNextRegister(now);
}

bool RegisterTableMag::SamplePublished(hrt_abstime now)
{
	// One good sample cancels one failure, so a chip that fails every other sample does not reach
	// the limit by count.
	if (_failure_count > 0) {
		_failure_count--;
	}

	return now - _last_config_check_timestamp > kConfigCheckIntervalUs && !CheckNextRegister(now);
}

void RegisterTableMag::print_counters()
{
	perf_print_counter(_first_perf);
	perf_print_counter(_bad_register_perf);
	perf_print_counter(_bad_transfer_perf);
}

namespace register_table_mag
{

void print_usage(const char *name, uint8_t default_address)
{
	PRINT_MODULE_USAGE_NAME(name, "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("magnetometer");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(default_address);
	PRINT_MODULE_USAGE_PARAM_INT('R', 0, 0, 35, "Rotation", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

bool parse_rotation(const char *text, enum Rotation *rotation)
{
	char *end = nullptr;
	const long value = strtol(text, &end, 10);

	// No digits at all ("x") leaves end at text, and trailing characters ("8x") leave it short of
	// the terminator. The output is not touched on failure.
	if (end == text || *end != '\0' || value < 0 || value >= long(ROTATION_MAX)) {
		return false;
	}

	*rotation = static_cast<enum Rotation>(value);
	return true;
}

} // namespace register_table_mag

/*
 * Polls a smart battery over SMBus and publishes its state. Starting reads the pack's fixed data,
 * the warning thresholds and the cell count, and only if that succeeds does init() schedule the
 * cycle. Each cycle then reads voltage, cells, current, capacity and temperature one word at a
 * time and publishes them only when all reads succeeded. The last good report is kept, because its
 * cell delta feeds the next cycle's calculation. The shell command starts, stops and queries
 * instances, or sends them one of three custom methods that print pack data or pause and resume
 * the schedule.
 */
#include "batmon.h"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <lib/parameters/param.h>

#include <string.h>

namespace
{
// The variable passed to param_get() already holds the fallback, so the fallback is what returns
// if nothing is written to it.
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
} // namespace

// Publishes one empty record on each topic at construction, so both exist before the first cycle
// has completed.
Batmon::Batmon(SMBus *interface, const I2CSPIDriverConfig &config) : SMBUS_SBS_BaseClass<Batmon>(interface, config)
{
	battery_info_s info{};
	_battery_info_topic.publish(info);
	battery_status_s status{};
	_batt_topic.publish(status);
}

I2CSPIDriverBase *Batmon::instantiate(const I2CSPIDriverConfig &config, int)
{
	SMBus *interface = new (std::nothrow) SMBus(kDeviceType, config.bus, config.i2c_address);
	return instantiate_on_interface(interface, config);
}

// Scheduling comes last: a pack that does not answer makes init() fail and no cycle is ever set up
// for it.
int Batmon::init()
{
	if (get_startup_info() != 0) {
		return -EIO;
	}

	ScheduleOnInterval(kIntervalUs);
	return 0;
}

// Extends the base class's startup read, which has to succeed first. The thresholds are read here
// and not in the cycle, so RunImpl() works with the values found at startup.
int Batmon::get_startup_info()
{
	if (SMBUS_SBS_BaseClass<Batmon>::get_startup_info() != 0) {
		return -EIO;
	}

	_crit_thr = param_float("BAT_CRIT_THR", 0.07f);
	_low_thr = param_float("BAT_LOW_THR", 0.15f);
	_emergency_thr = param_float("BAT_EMERGEN_THR", 0.05f);
	uint16_t cells = 0;

	if (_interface->read_word(BATT_SMBUS_CELL_COUNT, cells) != 0) {
		return -EIO;
	}

	// Clamped to the size of _cell_voltages, which RunImpl() fills by this count: a pack reporting
	// 20 cells is treated as having 16.
	_cell_count = uint8_t(cells > kMaxCells ? kMaxCells : cells);
	const int32_t n = _cell_count;
	// Stores the clamped count as a parameter, so the configured cell number follows the pack.
	param_set(param_find("BAT1_N_CELLS"), &n);
	return 0;
}

void Batmon::RunImpl()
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

	for (int c = 0; c < _cell_count; c++) {
		// Cell registers run downwards: cell 1 is at 0x3F, cell 2 at 0x3E and cell 16 at 0x30.
		// Errors are OR-ed into ret, which therefore only tells zero from non-zero.
		ret |= _interface->read_word(uint8_t(BATT_SMBUS_CELL_1_VOLTAGE - c), v);
		_cell_voltages[c] = float(v) * 0.001f;
	}

	_max_cell_voltage_delta = sbs::cell_delta(_cell_voltages, _cell_count, _last_report.max_cell_voltage_delta,
				  _min_cell_voltage);

	// the record has room for 14
	for (int c = 0; c < _cell_count && c < 14; c++) {
		report.voltage_cell_v[c] = _cell_voltages[c];
	}

	ret |= _interface->read_word(sbs::Current, v);
	// The word is signed milliamperes, negative on discharge, and the report uses the opposite
	// sign: 0xFC18 is -1000 and becomes +1.0 A.
	report.current_a = -float(int16_t(v)) * 0.001f;
	ret |= _interface->read_word(sbs::AverageCurrent, v);
	report.current_average_a = -float(int16_t(v)) * 0.001f;
	ret |= _interface->read_word(sbs::RunTimeToEmpty, v);
	report.time_remaining_s = float(v) * 60.f;
	ret |= _interface->read_word(sbs::AverageTimeToEmpty, v);
	report.average_time_to_empty = v;
	ret |= _interface->read_word(sbs::RemainingCapacity, v);
	// Counted from the charge found at startup, not from a full pack: 5000 mAh then and 4600 now
	// gives 400.
	report.discharged_mah = float(_batt_startup_capacity) - float(v);
	ret |= _interface->read_word(sbs::RelativeStateOfCharge, v);
	report.remaining = float(v) * 0.01f;
	ret |= _interface->read_word(sbs::Temperature, v);
	// The word is in tenths of a kelvin: 2982 is 298.2 K, or 25.05 degC.
	report.temperature = float(v) * 0.1f - 273.15f;

	report.capacity = _batt_capacity;
	report.cycle_count = _cycle_count;
	report.max_cell_voltage_delta = _max_cell_voltage_delta;
	report.cell_count = _cell_count;
	report.interface_error = uint16_t(_interface->interface_errors());
	report.connected = true;
	report.id = 1;
	report.timestamp = start;
	report.warning = sbs::warning(report.remaining, _low_thr, _crit_thr, _emergency_thr);

	// One failed read drops the whole cycle, so no partly filled report goes out and _last_report
	// stays at the last complete one.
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

void Batmon::custom_method(const BusCLIArguments &cli)
{
	switch (cli.custom1) {
	case MAN_INFO:
		KAV_INFO("The manufacturer name: %s", _manufacturer_name);
		KAV_INFO("The manufacturer date: %d", int(_manufacture_date));
		KAV_INFO("The serial number: %d", int(_serial_number));
		break;

	case SUSPEND: ScheduleClear(); break;

	case RESUME: ScheduleOnInterval(kIntervalUs); break;

	default: break;
	}
}

void Batmon::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_cycle);
}

void Batmon::print_usage()
{
	PRINT_MODULE_USAGE_NAME("batmon", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("smart_battery");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(0x0B);
	PRINT_MODULE_USAGE_COMMAND_DESCR("man_info", "Prints manufacturer info.");
	PRINT_MODULE_USAGE_COMMAND_DESCR("suspend", "Suspends the driver from rescheduling the cycle.");
	PRINT_MODULE_USAGE_COMMAND_DESCR("resume", "Resumes the driver from suspension.");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int batmon_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = uint8_t(param_int("BATMON_ADDR_DFLT", 11));
	cli.default_i2c_frequency = 100000;
	const char *verb = cli.parseDefaultArguments(argc, argv);

	if (verb == nullptr) {
		Batmon::print_usage();
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, Batmon::kDeviceType);

	// The enable parameter gates start alone; stop, status and the custom methods work without it.
	if (strcmp(verb, "start") == 0 && param_int("BATMON_DRIVER_EN", 0) == 0) {
		return -1;
	}

	if (strcmp(verb, "start") == 0 || strcmp(verb, "stop") == 0 || strcmp(verb, "status") == 0) {
		return Batmon::run_default_verb(verb, cli, iterator);
	}

	static const struct {
		const char *verb;
		Batmon::Method method;
	} kMethods[] = {{"man_info", Batmon::MAN_INFO}, {"suspend", Batmon::SUSPEND}, {"resume", Batmon::RESUME}};

	// Turns the verb into the method number that custom_method() switches on; a verb missing from
	// the table falls through to the usage text.
	for (const auto &m : kMethods) {
		if (strcmp(verb, m.verb) == 0) {
			cli.custom1 = m.method;
			return Batmon::module_custom_method(cli, iterator);
		}
	}

	Batmon::print_usage();
	return -1;
}

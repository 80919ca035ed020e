// dshot: rate-group set-up, the output cycle (throttle or command frames), bidirectional telemetry,
// vehicle commands, status.

#include "DShot.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <new>

ModuleBase::Descriptor DShot::desc{DShot::task_spawn, DShot::custom_command, DShot::print_usage};

namespace
{

constexpr hrt_abstime kBdshotStartDelay = 5000000;   // bidirectional telemetry from 5 s after boot
constexpr int kCommandRepetitions = 10;

bool get_int(const char *name, int32_t &value)
{
	const param_t h = param_find(name);
	return h != PARAM_INVALID && param_get(h, &value) == 0;
}

} // namespace

DShot::DShot() :
	OutputModuleInterface(MODULE_NAME, kav::wq_configurations::hp_default),
	_cycle_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": cycle")),
	_bdshot_error_perf(perf_alloc(PC_COUNT, MODULE_NAME": bdshot error"))
{
	_mixing_output.setMaxNumOutputs(kNumOutputs);
	_mixing_output.setAllDisarmedValues(0);
	_mixing_output.setAllMinValues(1);
	_mixing_output.setAllMaxValues(kMaxThrottle);
	_mixing_output.setAllFailsafeValues(UINT16_MAX);
	_esc_status_pub.advertise();
	update_params();
}

DShot::~DShot()
{
	if (_hardware_initialized) {
		up_dshot_arm(false);
	}

	perf_free(_cycle_perf);
	perf_free(_bdshot_error_perf);
}

void DShot::request_stop()
{
	ModuleBase::request_stop();
	ScheduleNow();
}

int DShot::init()
{
	update_params();

	if (initialize_dshot() != 0) {
		return -1;
	}

	ScheduleNow();
	return 0;
}

int DShot::initialize_dshot()
{
	for (int g = 0; g < MAX_IO_TIMERS; g++) {
		const uint32_t group = io_timer_get_group(g);

		if (group == 0) {
			continue;
		}

		char name[17];
		snprintf(name, sizeof(name), "PWM_AUX_TIM%d", g);
		int32_t tim = 0;

		if (!get_int(name, tim) || tim < -8 || tim > -3) {
			continue;
		}

		static const unsigned rates[3] = {600000, 300000, 150000};   // -3/-6, -4/-7, -5/-8
		const bool bidirectional = tim <= -6;
		const unsigned rate = rates[bidirectional ? -6 - tim : -3 - tim];

		if (_dshot_frequency != 0 && _dshot_frequency != rate) {
			KAV_WARN("Mixed DShot frequencies across timers, using freq: %lu", (unsigned long)rate);
		}

		_dshot_frequency = rate;
		_dshot_channels |= group;

		if (bidirectional) {
			_bdshot_timer_channels |= group;
		}
	}

	if (_dshot_channels == 0) {
		KAV_INFO("No channels configured");
		return -1;
	}

	// The other groups belong to pwm_out.
	for (int i = 0; i < kNumOutputs; i++) {
		if (!(_dshot_channels & (1u << i))) {
			_mixing_output.disableFunction(i);
		}
	}

	return 0;
}

void DShot::update_params()
{
	updateParams();
	float min = 0.055f;
	const param_t h = param_find("DSHOT_MIN");

	if (h != PARAM_INVALID) {
		param_get(h, &min);
	}

	_param_min = min;
	int32_t v = 0;
	_param_3d_enable = get_int("DSHOT_3D_ENABLE", v) && v != 0;
	_param_3d_dead_l = get_int("DSHOT_3D_DEAD_L", v) ? v : 1000;
	_param_3d_dead_h = get_int("DSHOT_3D_DEAD_H", v) ? v : 1000;
	_param_bidir_edt = get_int("DSHOT_BIDIR_EDT", v) && v != 0;
	_param_esc_type = get_int("DSHOT_ESC_TYPE", v) ? v : 0;

	int32_t minimum = int32_t(_param_min * kMaxThrottle);
	minimum = minimum < 1 ? 1 : minimum > kMaxThrottle ? kMaxThrottle : minimum;
	_mixing_output.setAllMinValues(uint16_t(minimum));

	for (int i = 0; i < kNumOutputs; i++) {
		if (_mixing_output.reversibleOutputs() & (1u << i)) {
			_mixing_output.setMinValue(i, 1);
		}
	}

	for (int m = 0; m < kMaxMotors; m++) {
		char name[17];
		snprintf(name, sizeof(name), "DSHOT_MOT_POL%d", m + 1);
		_motor_poles[m] = get_int(name, v) ? v : 14;
	}
}

int DShot::motor_index_from_output(int channel) const
{
	if (!(_dshot_channels & (1u << channel))) {
		return -1;
	}

	const int function = int(_mixing_output.outputFunction(channel));
	const int motor = function - int(OutputFunction::Motor1);
	return motor >= 0 && motor < kMaxMotors ? motor : -1;
}

void DShot::mixerChanged()
{
	for (int i = 0; i < kNumOutputs; i++) {
		const int m = motor_index_from_output(i);

		if (m >= 0) {
			_esc_status.esc[m].actuator_function = uint8_t(_mixing_output.outputFunction(i));
		}
	}

	if (_hardware_initialized) {
		return;   // the set-up stays until restart
	}

	for (int i = 0; i < kNumOutputs; i++) {
		const int m = motor_index_from_output(i);

		if (m < 0) {
			continue;
		}

		_output_mask |= 1u << i;
		_motor_mask |= uint16_t(1u << m);
		_motor_count++;

		if (_bdshot_timer_channels & (1u << i)) {
			_bdshot_output_mask |= uint16_t(1u << i);
			_bdshot_motor_mask |= uint16_t(1u << m);
		}
	}

	const int ret = up_dshot_init(_output_mask, _bdshot_output_mask, _dshot_frequency, _param_bidir_edt);

	if (ret <= 0) {
		KAV_ERR("up_dshot_init failed (%d)", ret);
		return;
	}

	up_dshot_arm(true);
	_hardware_initialized = true;
}

uint16_t DShot::convert_output_to_3d_scaling(uint16_t value) const
{
	if (value >= _param_3d_dead_l && value <= _param_3d_dead_h) {
		return 0;
	}

	const float a = value < 1000 ? float(999 - value) : float(value - 1000);
	const float k = _param_min;
	float x = 999.f * k + a * (999.f - 999.f * k) / 999.f;
	x = x > 999.f ? 999.f : x;
	const uint16_t scaled = uint16_t(x);
	return value < 1000 ? scaled : uint16_t(scaled + 1000);
}

uint16_t DShot::calculate_output_value(uint16_t raw, int channel) const
{
	if (raw == 0) {
		return 0;
	}

	uint16_t v = raw;

	if (_param_3d_enable || (_mixing_output.reversibleOutputs() & (1u << channel))) {
		v = convert_output_to_3d_scaling(v);
	}

	v = v > kMaxThrottle ? kMaxThrottle : v;
	return v == 0 ? 0 : uint16_t(v + kThrottleOffset);
}

void DShot::update_motor_outputs(const float outputs[MAX_ACTUATORS], unsigned num_outputs)
{
	for (unsigned i = 0; i < num_outputs && i < unsigned(kNumOutputs); i++) {
		if (!(_output_mask & (1u << i))) {
			dshot_motor_data_set(i, 0, false);
			continue;
		}

		dshot_motor_data_set(i, calculate_output_value(uint16_t(lroundf(outputs[i])), int(i)), false);
	}
}

void DShot::update_motor_commands(unsigned num_outputs)
{
	for (unsigned i = 0; i < num_outputs && i < unsigned(kNumOutputs); i++) {
		const int m = motor_index_from_output(int(i));
		const bool selected = (_output_mask & (1u << i)) && m >= 0 && (_current_command.motor_mask & (1u << m));
		dshot_motor_data_set(i, selected ? _current_command.command : 0, false);
	}

	if (--_current_command.num_repetitions == 0 && _current_command.save) {
		_current_command.save = false;
		_current_command.command = kCmdSaveSettings;
		_current_command.num_repetitions = kCommandRepetitions;
	}
}

bool DShot::updateOutputs(float outputs[MAX_ACTUATORS], unsigned num_outputs, unsigned)
{
	if (!_hardware_initialized || _motor_count == 0) {
		return false;
	}

	uint16_t armed_flags = 0;

	for (unsigned i = 0; i < num_outputs && i < unsigned(kNumOutputs); i++) {
		outputs[i] = roundf(outputs[i]);
		const int m = motor_index_from_output(int(i));

		if (m >= 0 && (_output_mask & (1u << i)) && outputs[i] != 0.f) {
			armed_flags |= uint16_t(1u << m);
		}
	}

	_esc_status.esc_armed_flags = armed_flags;

	if (armed_flags == 0 && _current_command.num_repetitions > 0) {
		update_motor_commands(num_outputs);

	} else {
		update_motor_outputs(outputs, num_outputs);
	}

	up_dshot_trigger();
	return true;
}

bool DShot::process_bdshot_telemetry()
{
	if (_bdshot_output_mask == 0 || hrt_absolute_time() < kBdshotStartDelay) {
		return false;
	}

	if ((up_bdshot_get_ready_mask() & _bdshot_output_mask) != _bdshot_output_mask) {
		return false;
	}

	const hrt_abstime now = hrt_absolute_time();

	for (int i = 0; i < kNumOutputs; i++) {
		const int m = motor_index_from_output(i);

		if (m < 0 || !(_bdshot_output_mask & (1u << i))) {
			continue;
		}

		esc_report_s &esc = _esc_status.esc[m];
		_bdshot_telem_errors[m] = up_bdshot_num_errors(uint8_t(i));
		esc.esc_errorcount = _bdshot_telem_errors[m];
		int erpm = 0;
		const bool have_erpm = up_bdshot_get_erpm(uint8_t(i), &erpm) == 0;

		if (up_bdshot_channel_online(uint8_t(i))) {
			if (!(_bdshot_online_mask & (1u << m))) {
				_bdshot_online_mask |= uint16_t(1u << m);
				_bdshot_online_since[m] = now;
			}

			const int poles = _motor_poles[m] < 2 ? 2 : _motor_poles[m];

			if (have_erpm) {
				esc.esc_rpm = int32_t(erpm * 100 / (poles / 2));
			}

			esc.timestamp = now;
			_esc_status.esc_online_flags |= uint16_t(1u << m);

		} else {
			_bdshot_online_mask &= uint16_t(~(1u << m));
			_bdshot_online_since[m] = 0;
			_esc_status.esc_online_flags &= uint16_t(~(1u << m));
			esc.esc_rpm = 0;
			esc.esc_voltage = 0.f;
			esc.esc_current = 0.f;
			esc.esc_temperature = 0.f;
			esc.timestamp = now;
			perf_count(_bdshot_error_perf);
		}
	}

	return true;
}

void DShot::send_ack(const vehicle_command_s &command, uint8_t result)
{
	vehicle_command_ack_s ack{};
	ack.command = command.command;
	ack.result = result;
	ack.target_system = command.source_system;
	ack.target_component = command.source_component;
	ack.timestamp = hrt_absolute_time();
	_command_ack_pub.publish(ack);
}

void DShot::handle_configure_actuator(const vehicle_command_s &command)
{
	const int target = int(lround(command.param5));
	int function = target;

	if (target >= 1 && target <= 16) {
		function = int(OutputFunction::Motor1) + target - 1;

	} else if (target > 1000) {
		function = target - 1000;
	}

	int motor = -1;

	for (int i = 0; i < kNumOutputs; i++) {
		if ((_output_mask & (1u << i)) && int(_mixing_output.outputFunction(i)) == function) {
			motor = motor_index_from_output(i);
		}
	}

	if (motor < 0) {
		send_ack(command, vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED);
		return;
	}

	// Configuration frames would stop a spinning motor: only while disarmed.
	if (_mixing_output.armed().armed) {
		send_ack(command, vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
		return;
	}

	Command c{};
	c.motor_mask = uint16_t(1u << motor);
	c.num_repetitions = kCommandRepetitions;

	switch (int(lroundf(command.param1))) {
	case 1: c.command = kCmdBeep; break;

	case 2: c.command = kCmd3dModeOn; c.save = true; break;

	case 3: c.command = kCmd3dModeOff; c.save = true; break;

	case 4: c.command = kCmdSpinDirection1; c.save = true; break;

	case 5: c.command = kCmdSpinDirection2; c.save = true; break;

	default:
		KAV_WARN("unknown command: %i", int(lroundf(command.param1)));
		send_ack(command, vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED);
		return;
	}

	_current_command = c;
	send_ack(command, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
}

void DShot::handle_esc_request_eeprom(const vehicle_command_s &command)
{
	const int index = int(lroundf(command.param2));

	if (index != 255 && (index < 0 || index >= kMaxMotors)) {
		KAV_ERR("ESC_REQUEST_EEPROM: invalid esc_index %d", index);
	}

	// Settings are read over serial telemetry, which this driver does not run yet: nothing to clear.
}

void DShot::handle_vehicle_commands()
{
	vehicle_command_s command;

	while (_current_command.num_repetitions == 0 && _vehicle_command_sub.update(&command)) {
		if (command.command == vehicle_command_s::VEHICLE_CMD_CONFIGURE_ACTUATOR) {
			handle_configure_actuator(command);

		} else if (command.command == vehicle_command_s::VEHICLE_CMD_ESC_REQUEST_EEPROM) {
			handle_esc_request_eeprom(command);
		}
	}
}

void DShot::Run()
{
	if (should_exit()) {
		ScheduleClear();
		_mixing_output.unregister();
		exit_and_cleanup(desc);
		return;
	}

	perf_begin(_cycle_perf);
	_mixing_output.update();

	if (process_bdshot_telemetry()) {
		_esc_status.timestamp = hrt_absolute_time();
		_esc_status.esc_count = uint8_t(_motor_count);
		_esc_status.esc_connectiontype = esc_status_s::ESC_CONNECTION_TYPE_DSHOT;
		_esc_status.counter++;
		_esc_status_pub.publish(_esc_status);
	}

	if (_parameter_update_sub.updated()) {
		parameter_update_s update;
		_parameter_update_sub.copy(&update);
		update_params();
	}

	handle_vehicle_commands();
	_mixing_output.updateSubscriptions(true);
	perf_end(_cycle_perf);
}

int DShot::print_status()
{
	const char *line = "----------------------------------------------------------------";
	KAV_INFO_RAW("%s\n", line);
	KAV_INFO_RAW("DShot Driver Status\n");
	KAV_INFO_RAW("%s\n", line);
	KAV_INFO_RAW("Configuration:\n");
	unsigned channels = 0;

	for (int i = 0; i < kNumOutputs; i++) {
		channels += (_output_mask >> i) & 1u;
	}

	KAV_INFO_RAW("  Output Mask:        0x%02lx (%u channels)\n", (unsigned long)_output_mask, channels);
	KAV_INFO_RAW("  BDShot Telemetry:   %s\n", _bdshot_output_mask ? "Enabled" : "Disabled");
	KAV_INFO_RAW("  Serial Telemetry:   %s\n", "Disabled");
	KAV_INFO_RAW("  Extended DShot:     %s\n", _param_bidir_edt ? "Enabled" : "Disabled");
	KAV_INFO_RAW("  ESC Type:           %s (%ld)\n", _param_esc_type == 1 ? "AM32" : "Unknown", (long)_param_esc_type);
	KAV_INFO_RAW("  3D Mode:            %s\n", _param_3d_enable ? "Enabled" : "Disabled");
	KAV_INFO_RAW("  Motor Poles:\n");

	for (int m = 0; m < kMaxMotors; m++) {
		if (_motor_mask & (1u << m)) {
			KAV_INFO_RAW("    Motor %d: %d poles\n", m + 1, int(_motor_poles[m]));
		}
	}

	if (_bdshot_output_mask) {
		KAV_INFO_RAW("Telemetry Status:\n");
		KAV_INFO_RAW("  %-4s %-6s %-8s %-8s %-12s %-12s\n", "Ch", "Motor", "BDShot", "Serial", "BDShot Err", "Serial Err");

		for (int i = 0; i < kNumOutputs; i++) {
			const int m = motor_index_from_output(i);

			if (m < 0 || !(_output_mask & (1u << i))) {
				continue;
			}

			const char *bdshot = !(_bdshot_output_mask & (1u << i)) ? "-" :
					     !up_bdshot_channel_capture_supported(uint8_t(i)) ? "No DMA" :
					     up_bdshot_channel_online(uint8_t(i)) ? "Online" : "Offline";
			KAV_INFO_RAW("  %-4d %-6d %-8s %-8s %-12lu %-12lu\n", i, m + 1, bdshot, "-",
				     (unsigned long)_bdshot_telem_errors[m], 0ul);
		}

		KAV_INFO_RAW("Bidirectional DShot Hardware:\n");
		up_bdshot_status();
	}

	KAV_INFO_RAW("Mixer Information:\n");
	_mixing_output.printStatus();
	KAV_INFO_RAW("Performance Counters:\n");
	perf_print_counter(_cycle_perf);
	perf_print_counter(_bdshot_error_perf);
	KAV_INFO_RAW("%s\n", line);
	return 0;
}

int DShot::task_spawn(int, char *[])
{
	DShot *instance = new (std::nothrow) DShot();

	if (instance == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	desc.object.store(instance);
	desc.task_id.store(ModuleBase::task_id_is_work_queue);

	if (instance->init() != 0) {
		KAV_INFO("Exiting");
		desc.object.store(nullptr);
		desc.task_id.store(-1);
		delete instance;
		return -1;
	}

	return 0;
}

int DShot::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int DShot::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s\n", reason);
	}

	PRINT_MODULE_USAGE_NAME("dshot", "driver");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int dshot_main(int argc, char *argv[])
{
	return ModuleBase::main(DShot::desc, argc, argv);
}

// dshot: rate-group set-up, the output cycle (throttle or command frames), the driver's cycle, status.

#include "DShot.hpp"

#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <initializer_list>
#include <new>

ModuleBase::Descriptor DShot::desc{DShot::task_spawn, DShot::custom_command, DShot::print_usage};
char DShot::_telemetry_device[20] {};
bool DShot::_telemetry_swap_rxtx{false};
kav::atomic_bool DShot::_request_telemetry_init{false};

namespace
{

bool get_int(const char *name, int32_t &value)
{
	const param_t h = param_find(name);
	return h != PARAM_INVALID && param_get(h, &value) == 0;
}

} // namespace

DShot::DShot() :
	OutputModuleInterface(MODULE_NAME, kav::wq_configurations::hp_default),
	_cycle_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": cycle")),
	_bdshot_recv_perf(perf_alloc(PC_COUNT, MODULE_NAME": bdshot recv")),
	_bdshot_error_perf(perf_alloc(PC_COUNT, MODULE_NAME": bdshot error")),
	_serial_success_perf(perf_alloc(PC_COUNT, MODULE_NAME": serial telem success")),
	_serial_error_perf(perf_alloc(PC_COUNT, MODULE_NAME": serial telem error")),
	_serial_timeout_perf(perf_alloc(PC_COUNT, MODULE_NAME": serial telem timeout")),
	_serial_all_sampled_perf(perf_alloc(PC_COUNT, MODULE_NAME": serial telem all sampled"))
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

	delete _telemetry;
	perf_free(_cycle_perf);
	perf_free(_bdshot_recv_perf);
	perf_free(_bdshot_error_perf);
	perf_free(_serial_success_perf);
	perf_free(_serial_error_perf);
	perf_free(_serial_timeout_perf);
	perf_free(_serial_all_sampled_perf);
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

	// built anew until the back-end takes a set-up
	_output_mask = 0;
	_motor_mask = _bdshot_output_mask = _bdshot_motor_mask = 0;
	_motor_count = 0;

	for (int8_t &c : _motor_channel) { c = -1; }

	for (int i = 0; i < kNumOutputs; i++) {
		const int m = motor_index_from_output(i);

		if (m < 0) {
			continue;
		}

		_output_mask |= 1u << i;
		_motor_mask |= uint16_t(1u << m);
		_motor_channel[m] = int8_t(i);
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
	// The polled motor's frame asks for its serial telemetry answer.
	int request_channel = -1;

	if (_serial_telemetry_enabled && _telemetry_motor_index >= 0 && _telemetry->telemetryResponseFinished()
	    && _telemetry->commandResponseFinished() && hrt_absolute_time() >= _serial_telem_delay_until) {
		request_channel = _motor_channel[_telemetry_motor_index];
	}

	for (unsigned i = 0; i < num_outputs && i < unsigned(kNumOutputs); i++) {
		if (!(_output_mask & (1u << i))) {
			dshot_motor_data_set(i, 0, false);
			continue;
		}

		const bool request = int(i) == request_channel;
		dshot_motor_data_set(i, calculate_output_value(uint16_t(lroundf(outputs[i])), int(i)), request);

		if (request) {
			_telemetry->startTelemetryRequest();
		}
	}
}

void DShot::update_motor_commands(unsigned num_outputs)
{
	for (unsigned i = 0; i < num_outputs && i < unsigned(kNumOutputs); i++) {
		const int m = motor_index_from_output(int(i));
		const bool selected = (_output_mask & (1u << i)) && m >= 0 && (_current_command.motor_mask & (1u << m));
		dshot_motor_data_set(i, selected ? _current_command.command : 0, false);
	}

	if (_current_command.expect_response && _serial_telemetry_enabled) {
		// once, at the first frame: the answer may begin before the last repetition
		for (int m = 0; m < kMaxMotors; m++) {
			if (_current_command.motor_mask & (1u << m)) {
				_telemetry->setExpectCommandResponse(m, _current_command.command);
				break;
			}
		}

		_current_command.expect_response = false;
	}

	if (--_current_command.num_repetitions == 0 && _current_command.save) {
		_current_command.save = false;
		_current_command.command = kCmdSaveSettings;
		_current_command.num_repetitions = 10;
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

	// Commands and settings writes only while disarmed with every motor at 0: a command frame stops a
	// motor, and an ESC in programming mode takes throttle frames for addresses and values.
	const bool disarmed = !_mixing_output.armed().armed;

	if (!disarmed) {
		abort_commands();
	}

	bool send_command = false;

	if (armed_flags == 0 && disarmed && (_telemetry == nullptr || _telemetry->telemetryResponseFinished())) {
		if (_current_command.num_repetitions <= 0 && (_telemetry == nullptr || _telemetry->commandResponseFinished())) {
			select_next_command();
		}

		send_command = _current_command.num_repetitions > 0;
	}

	if (send_command) {
		update_motor_commands(num_outputs);

	} else {
		update_motor_outputs(outputs, num_outputs);
	}

	up_dshot_trigger();
	return true;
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

	const bool serial_data = process_serial_telemetry();
	const bool bdshot_data = process_bdshot_telemetry();

	if (serial_data || bdshot_data) {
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

	if (_request_telemetry_init.load() && _hardware_initialized) {
		init_telemetry();
		_request_telemetry_init.store(false);
	}

	poll_esc_eeprom_write();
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
	KAV_INFO_RAW("  Serial Telemetry:   %s\n", _serial_telemetry_enabled ? "Enabled" : "Disabled");
	KAV_INFO_RAW("  Extended DShot:     %s\n", _param_bidir_edt ? "Enabled" : "Disabled");
	KAV_INFO_RAW("  ESC Type:           %s (%ld)\n", _param_esc_type == 1 ? "AM32" : "Unknown", (long)_param_esc_type);
	KAV_INFO_RAW("  3D Mode:            %s\n", _param_3d_enable ? "Enabled" : "Disabled");
	KAV_INFO_RAW("  Motor Poles:\n");

	for (int m = 0; m < kMaxMotors; m++) {
		if (_motor_mask & (1u << m)) {
			KAV_INFO_RAW("    Motor %d: %d poles\n", m + 1, int(_motor_poles[m]));
		}
	}

	if (_bdshot_output_mask || _serial_telemetry_enabled) {
		print_telemetry_status();
	}

	KAV_INFO_RAW("Mixer Information:\n");
	_mixing_output.printStatus();
	KAV_INFO_RAW("Performance Counters:\n");
	for (perf_counter_t c : {_cycle_perf, _bdshot_recv_perf, _bdshot_error_perf, _serial_success_perf, _serial_error_perf,
				 _serial_timeout_perf, _serial_all_sampled_perf}) {
		perf_print_counter(c);
	}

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

int DShot::custom_command(int argc, char *argv[])
{
	if (argc >= 1 && strcmp(argv[0], "telemetry") == 0) {
		int myoptind = 1;
		const char *myoptarg = nullptr;
		const char *device = nullptr;
		bool swap = false;
		int ch;

		while ((ch = kav_getopt(argc, argv, "d:x", &myoptind, &myoptarg)) != -1) {
			switch (ch) {
			case 'd': device = myoptarg; break;

			case 'x': swap = true; break;

			default: return print_usage("unrecognized flag");
			}
		}

		if (device == nullptr || device[0] == '\0' || strlen(device) >= sizeof(_telemetry_device)) {
			return print_usage("telemetry needs -d <device> (at most 19 characters)");
		}

		// the driver thread reads them once it sees the flag
		strncpy(_telemetry_device, device, sizeof(_telemetry_device) - 1);
		_telemetry_device[sizeof(_telemetry_device) - 1] = '\0';
		_telemetry_swap_rxtx = swap;
		_request_telemetry_init.store(true);
		return 0;
	}

	return print_usage("unknown command");
}

int DShot::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s\n", reason);
	}

	PRINT_MODULE_USAGE_NAME("dshot", "driver");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_COMMAND_DESCR("telemetry", "Enable Telemetry on a UART");
	PRINT_MODULE_USAGE_PARAM_STRING('d', nullptr, "<device>", "UART device", false);
	PRINT_MODULE_USAGE_PARAM_FLAG('x', "Swap RX/TX pins", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int dshot_main(int argc, char *argv[])
{
	return ModuleBase::main(DShot::desc, argc, argv);
}

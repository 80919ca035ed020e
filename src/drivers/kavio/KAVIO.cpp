// kavio: start-up handshake, the output cycle, status poll, RC input, arming mirror, parameters.

#include "KAVIO.hpp"

#include <lib/mixer_module/new_function_defaults.hpp>
#include "kavio_ioctl.h"

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>

#include <errno.h>
#include <math.h>
#include <stdio.h>

using namespace kavio;

namespace
{
// Both the shortest gap between two status and RC polls and the delay after which Run() wakes
// itself again, in microseconds. 20000 gives at most about 50 polls a second, however often new
// mixing input triggers Run().
constexpr hrt_abstime kPollIntervalUs = 20000;
constexpr hrt_abstime kStatusPublishIntervalUs = 1000000;
constexpr hrt_abstime kCommTimeoutUs = 700000;
// Passed to the mixing layer as its topic update limit: 2500 us between updates is 400 Hz.
constexpr uint32_t kMinOutputIntervalUs = 2500;
constexpr int32_t kFlightTerminationBreaker = 121200;
constexpr unsigned kMaxRcChannels = input_rc_s::RC_INPUT_MAX_CHANNELS;

// Builds the parameter name from the group or channel number, so "TIM" and 0 look up
// PWM_MAIN_TIM0. The result is PARAM_INVALID when no such parameter exists, and callers have to
// test for that.
param_t findParam(const char *kind, int number)
{
	// Room for a 16-character parameter name and its terminator; snprintf() cuts off anything
	// longer, and the lookup would then be for a different name.
	char name[17];
	snprintf(name, sizeof(name), "PWM_MAIN_%s%d", kind, number);
	return param_find(name);
}

constexpr events::LogLevels kCriticalEvent{events::LogLevel::Critical, events::LogLevelInternal::Critical};
} // namespace

KAVIO::KAVIO(device::Device *interface) :
	cdev::CDev(KAVIO_DEVICE_PATH),
	OutputModuleInterface(MODULE_NAME, kav::wq_configurations::ttyS3),
	_interface(interface),
	_cycle_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": cycle")),
	_interval_perf(perf_alloc(PC_INTERVAL, MODULE_NAME": interval")),
	_interface_read_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": interface read")),
	_interface_write_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": interface write"))
{
	_mixing_output.setLowrateSchedulingInterval(20000);
}

KAVIO::~KAVIO()
{
	delete _interface;
	perf_free(_cycle_perf);
	perf_free(_interval_perf);
	perf_free(_interface_read_perf);
	perf_free(_interface_write_perf);
}

// Setting the stop flag alone would only be noticed at the next scheduled cycle. Scheduling at
// once lets Run() see it and do the teardown in its own work-queue context.
void KAVIO::request_stop()
{
	ModuleBase::request_stop();
	ScheduleNow();
}

// Brings the co-processor to a known state in a fixed order: wait for an answer, match the
// protocol, read the limits, reset safety and arming, then load parameters. The lock is held
// throughout, so each early return has to release it. Run() is first scheduled at the very end,
// when the limits it depends on are valid.
int KAVIO::init()
{
	lock();
	int ret = cdev::CDev::init();

	if (ret != 0) {
		KAV_ERR("init failed %d", ret);
		unlock();
		return ret;
	}

	const hrt_abstime start = hrt_absolute_time();
	uint32_t protocol = _io_reg_get_error;

	// The co-processor may still be booting, so the version register is read every 2 ms until it
	// answers or 700 ms have passed. A single successful read ends the wait, whatever version it
	// returns; the version is judged afterwards.
	while (true) {
		protocol = io_reg_get(PAGE_CONFIG, CONFIG_PROTOCOL_VERSION);

		if (protocol != _io_reg_get_error || hrt_elapsed_time(&start) > kCommTimeoutUs) {
			break;
		}

		kav_usleep(2000);
	}

	if (protocol == _io_reg_get_error) {
		mavlink_log_critical(&_mavlink_log_pub, "Failed to communicate with IO, abort.\t");
		KAV_ERR("Failed to communicate with IO, abort.");
		events::send(events::ID("kavio_comm_failed"), kCriticalEvent, "Failed to communicate with IO, aborting initialization");
		unlock();
		return -1;
	}

	// Register pages and offsets are only meaningful if both sides use the same protocol, so
	// nothing else is read or written before this test has passed.
	if (protocol != PROTOCOL_VERSION) {
		mavlink_log_critical(&_mavlink_log_pub, "IO protocol/firmware mismatch, abort.\t");
		KAV_ERR("IO protocol/firmware mismatch, abort.");
		events::send(events::ID("kavio_proto_fw_mismatch"), kCriticalEvent, "IO protocol/firmware mismatch, aborting initialization");
		unlock();
		return -1;
	}

	_hardware = io_reg_get(PAGE_CONFIG, CONFIG_HARDWARE_VERSION);
	_max_actuators = io_reg_get(PAGE_CONFIG, CONFIG_ACTUATOR_COUNT);
	_max_controls = io_reg_get(PAGE_CONFIG, CONFIG_CONTROL_COUNT);
	const uint32_t transfer = io_reg_get(PAGE_CONFIG, CONFIG_MAX_TRANSFER);
	// A failed read (0x80000000) and a reported size of 0 or 1, which wraps to a huge unsigned
	// number, both end up above 255 and are caught by the range check below.
	_max_transfer = transfer == _io_reg_get_error ? transfer : transfer - 2;
	_max_rc_input = io_reg_get(PAGE_CONFIG, CONFIG_RC_INPUT_COUNT);

	// Failed reads need no test of their own, since the error value exceeds every upper limit
	// here. The actuator limit protects the 8-entry arrays in updateFailsafe() and
	// updateDisarmed(), and the minimum of 16 bytes lets a block of 8 output registers through in
	// one transfer.
	if (_max_actuators < 1 || _max_actuators > KAVIO_MAX_ACTUATORS || _max_transfer < 16 || _max_transfer > 255
	    || _max_rc_input < 1 || _max_rc_input > 255) {
		KAV_ERR("config read error");
		mavlink_log_critical(&_mavlink_log_pub, "[IO] config read fail, abort.\t");
		events::send(events::ID("kavio_config_read_failed"), kCriticalEvent, "IO config read failed, aborting initialization");
		// A reported size of 3, for example, would leave a limit of 1 byte, and io_reg_set() would
		// refuse even a single register because 1 / 2 is 0.
		_max_transfer = 16;   // the reboot request still has to pass
		io_reg_set(PAGE_SETUP, SETUP_REBOOT_BL, REBOOT_BL_MAGIC);
		unlock();
		return -1;
	}

	// Starts with safety on, which matches _previous_safety_off being false. io_handle_status()
	// sends changes only, so the two have to agree from the beginning.
	io_reg_set(PAGE_SETUP, SETUP_SAFETY_OFF, 0);

	// The co-processor may support more channels than input_rc can carry. io_publish_raw_rc()
	// sizes its register buffer for kMaxRcChannels and relies on this cap.
	if (_max_rc_input > kMaxRcChannels) {
		_max_rc_input = kMaxRcChannels;
	}

	uint16_t arming = 0;
	ret = io_reg_get(PAGE_SETUP, SETUP_ARMING, &arming, 1);

	if (ret != 0) {
		unlock();
		return ret;
	}

	// The co-processor can still hold these bits from before this driver started. A leftover
	// lockdown bit would stay set, because io_set_arming_state() clears it only after having set
	// it itself.
	io_reg_modify(PAGE_SETUP, SETUP_ARMING, ARMING_FMU_ARMED | ARMING_LOCKDOWN, 0);

	uint16_t groups[RATE_GROUPS] {};

	// Has to come before update_params(), which hands the channel masks to the function defaults.
	// If the read fails, the masks stay zero and start-up goes on.
	if (io_reg_get(PAGE_PWM_INFO, 0, groups, RATE_GROUPS) == 0) {
		for (unsigned g = 0; g < RATE_GROUPS; g++) {
			_group_channels[g] = groups[g];
		}
	}

	_mixing_output.setMaxNumOutputs(uint8_t(_max_actuators));
	_mixing_output.setMaxTopicUpdateRate(kMinOutputIntervalUs);
	_kavio_status_pub.advertise();
	update_params();
	unlock();
	ScheduleNow();
	return 0;
}

// One work-queue cycle. It is triggered by the mixing layer's subscriptions or by its own 20 ms
// delay, and everything after the exit test runs under the device lock shared with ioctl().
void KAVIO::Run()
{
	// Teardown happens before the lock is taken, and no member is touched after
	// exit_and_cleanup().
	if (should_exit()) {
		ScheduleClear();
		_mixing_output.unregister();
		exit_and_cleanup(desc);
		return;
	}

	lock();
	perf_begin(_cycle_perf);
	perf_count(_interval_perf);

	// Calls back into updateOutputs(). It comes first so that new output values do not wait behind
	// the register reads of the poll below.
	_mixing_output.update();

	const hrt_abstime now = hrt_absolute_time();

	if (now - _poll_last >= kPollIntervalUs) {
		_poll_last = now;
		// The order matters: io_publish_raw_rc() takes the RC valid and decoder flags from
		// _status, which io_get_status() has just refreshed.
		io_get_status();
		io_publish_raw_rc();
	}

	if (_t_actuator_armed.updated()) {
		io_set_arming_state();
	}

	// Commands and parameter changes wait until the vehicle is disarmed. Binding a receiver blocks
	// for over half a second, and parameters rewrite the failsafe and disarmed values. A parameter
	// update that arrives while armed stays pending and is handled after disarming.
	if (!_mixing_output.armed().armed) {
		handle_vehicle_commands();

		if (_parameter_update_sub.updated() || _param_update_force) {
			_param_update_force = false;
			parameter_update_s update;
			_parameter_update_sub.copy(&update);
			update_params();
			update_setup_registers();
		}
	}

	ScheduleDelayed(kPollIntervalUs);
	_mixing_output.updateSubscriptions(true);
	// Cleared only at the end, so that the forced parameter pass of the first cycle still counts
	// as start-up in update_params().
	_first_update_cycle = false;
	perf_end(_cycle_perf);
	unlock();
}

void KAVIO::update_setup_registers()
{
	const bool termination_enabled = _param_cbrk_flightterm.get() != kFlightTerminationBreaker;
	io_reg_set(PAGE_SETUP, SETUP_ENABLE_FLIGHTTERMINATION, termination_enabled ? 1 : 0);

	if (_param_sens_en_themal.get() != _thermal_control) {
		_thermal_control = _param_sens_en_themal.get();
		io_reg_set(PAGE_SETUP, SETUP_THERMAL, _thermal_control < 0 ? THERMAL_IGNORE : 0);
	}

	switch (_param_pwm_sbus_mode.get()) {
	case 1: io_reg_modify(PAGE_SETUP, SETUP_FEATURES, 0, FEATURE_SBUS1_OUT); break;

	case 2: io_reg_modify(PAGE_SETUP, SETUP_FEATURES, 0, FEATURE_SBUS2_OUT); break;

	default: io_reg_modify(PAGE_SETUP, SETUP_FEATURES, FEATURE_SBUS1_OUT | FEATURE_SBUS2_OUT, 0); break;
	}
}

// Callback from _mixing_output.update(), so it runs inside Run() with the lock already held.
// Values are rounded to whole register units, for example 1499.6 to 1500, and sent as one block
// starting at channel 0.
bool KAVIO::updateOutputs(float outputs[MAX_ACTUATORS], unsigned num_outputs, unsigned)
{
	uint16_t values[KAVIO_MAX_ACTUATORS];

	if (num_outputs > KAVIO_MAX_ACTUATORS) {
		num_outputs = KAVIO_MAX_ACTUATORS;
	}

	for (unsigned i = 0; i < num_outputs; i++) {
		// A channel without an assigned function is sent as 0. It cannot be left out, because the
		// block has to stay contiguous for each value to reach its own register.
		if (!_mixing_output.isFunctionSet(int(i))) {
			outputs[i] = 0.f;
		}

		values[i] = uint16_t(lroundf(outputs[i]));
	}

	if (!_test_fmu_fail && num_outputs > 0) {
		io_reg_set(PAGE_DIRECT_PWM, 0, values, num_outputs);
	}

	return true;
}

// Reloads the parameters and, unless armed, pushes the values derived from them to the
// co-processor. Called from init() and again from Run() on parameter updates.
void KAVIO::update_params()
{
	const bool armed = _mixing_output.armed().armed;
	NewFunctionDefaults defaults;
	// Has to run before updateParams() so that it sees the configuration as it was before the
	// reload; apply() then works with the state after it.
	defaults.before(_mixing_output, int(KAVIO_MAX_ACTUATORS), _group_channels, int(RATE_GROUPS));
	updateParams();

	if (armed) {
		return;
	}

	// Skipped in init() and in the first cycle, where the configuration is being loaded rather
	// than changed by a user.
	if (!_first_update_cycle) {
		defaults.apply(_mixing_output, MODULE_NAME);
	}

	// Rates are written once per driver start; a later change of a TIM parameter takes effect only
	// after a restart of the driver.
	if (!_timer_rates_configured) {
		updateTimerRateGroups();
		_timer_rates_configured = true;
	}

	updateFailsafe();
	updateDisarmed();
}

void KAVIO::updateTimerRateGroups()
{
	for (unsigned g = 0; g < RATE_GROUPS; g++) {
		const param_t tim = findParam("TIM", int(g));
		int32_t rate = 0;

		// Groups are numbered without gaps, so the first missing parameter ends the loop and the
		// remaining groups keep their rate.
		if (tim == PARAM_INVALID || param_get(tim, &rate) != 0) {
			break;
		}

		const uint16_t value = rate > 0 ? uint16_t(rate) : 0;   // -1 and anything else: OneShot
		const int ret = io_reg_set(PAGE_SETUP, uint8_t(SETUP_PWM_RATE_GROUP0 + g), value);

		if (ret != 0) {
			KAV_ERR("io_reg_set failed (%i)", ret);
		}
	}
}

// Copies the failsafe value of each channel into the co-processor, which can then apply them
// without further output values from this side. One transfer is enough, since init() guarantees at
// most 8 actuators and room for 8 registers.
void KAVIO::updateFailsafe()
{
	uint16_t values[KAVIO_MAX_ACTUATORS];

	for (unsigned i = 0; i < _max_actuators; i++) {
		values[i] = _mixing_output.actualFailsafeValue(int(i));
	}

	io_reg_set(PAGE_FAILSAFE_PWM, 0, values, _max_actuators);
}

void KAVIO::updateDisarmed()
{
	uint16_t values[KAVIO_MAX_ACTUATORS];

	for (unsigned i = 0; i < _max_actuators; i++) {
		values[i] = _mixing_output.disarmedValue(int(i));
	}

	io_reg_set(PAGE_DISARMED_PWM, 0, values, _max_actuators);
}

// Reads the status block in one transfer, lets io_handle_status() react, filters the RSSI voltage
// and publishes kavio_status when due. If the block read fails, it returns early and the cached
// status, alarms and arming values stay as they were.
int KAVIO::io_get_status()
{
	uint16_t regs[6];   // status offsets 2-7
	const int ret = io_reg_get(PAGE_STATUS, STATUS_FLAGS, regs, 6);

	if (ret != 0) {
		return ret;
	}

	const uint16_t status = regs[0];
	const uint16_t alarms = regs[1];
	// Has to run before _status is overwritten below, because it compares the new flags with those
	// of the previous poll.
	io_handle_status(status);

	const float rssi_v = regs[STATUS_VRSSI - STATUS_FLAGS] * 0.001f;

	// The negative start value marks an empty filter. Seeding it with the first reading avoids a
	// slow climb from -1 V, as each later sample contributes only 1 percent.
	if (_analog_rc_rssi_volt < 0.f) {
		_analog_rc_rssi_volt = rssi_v;
	}

	_analog_rc_rssi_volt = _analog_rc_rssi_volt * 0.99f + rssi_v * 0.01f;

	// A latch: once the filtered voltage has passed 2.5 V, an RSSI signal is taken to be
	// connected, and later low voltages count as weak reception rather than as a missing wire.
	if (_analog_rc_rssi_volt > 2.5f) {
		_analog_rc_rssi_stable = true;
	}

	const uint32_t arming = io_reg_get(PAGE_SETUP, SETUP_ARMING);
	// A failed read falls back to the previous value, so it does not look like an arming change
	// and trigger a publication.
	const uint16_t setup_arming = arming == _io_reg_get_error ? _setup_arming : uint16_t(arming);
	const hrt_abstime now = hrt_absolute_time();

	// Publishes once a second, or at once when a flag, an alarm or the arming register changes.
	// The many extra register reads inside are therefore not made on each poll.
	if (now - _last_status_publish >= kStatusPublishIntervalUs || _status != status || _alarms != alarms
	    || _setup_arming != setup_arming) {
		kavio_status_s s{};
		s.voltage_v = regs[STATUS_VSERVO - STATUS_FLAGS] * 0.001f;
		s.rssi_v = rssi_v;
		const uint32_t free_memory = io_reg_get(PAGE_STATUS, STATUS_FREEMEM);
		s.free_memory_bytes = free_memory == _io_reg_get_error ? 0 : uint16_t(free_memory);
		io_reg_get(PAGE_SERVOS, 0, s.pwm, _max_actuators);
		io_reg_get(PAGE_DISARMED_PWM, 0, s.pwm_disarmed, _max_actuators);
		io_reg_get(PAGE_FAILSAFE_PWM, 0, s.pwm_failsafe, _max_actuators);
		io_reg_get(PAGE_SETUP, SETUP_PWM_RATE_GROUP0, s.pwm_rate_hz, RATE_GROUPS);

		uint16_t raw_count = 0;

		if (io_reg_get(PAGE_RAW_RC_INPUT, RAW_RC_COUNT, &raw_count, 1) == 0) {
			const unsigned n = raw_count < _max_rc_input ? raw_count : _max_rc_input;

			// Channels are fetched in blocks of at most nine registers: 12 channels take a block
			// of 9 and one of 3. If a block fails, the remaining entries stay 0 and the message is
			// still published.
			for (unsigned done = 0; done < n;) {
				const unsigned chunk = n - done > 9 ? 9 : n - done;

				if (io_reg_get(PAGE_RAW_RC_INPUT, uint8_t(RAW_RC_BASE + done), &s.raw_inputs[done], chunk) != 0) {
					break;
				}

				done += chunk;
			}
		}

		s.status_arm_sync = status & FLAG_ARM_SYNC;
		s.status_failsafe = status & FLAG_FAILSAFE;
		s.status_fmu_initialized = status & FLAG_FMU_INITIALIZED;
		s.status_fmu_ok = status & FLAG_FMU_OK;
		s.status_init_ok = status & FLAG_INIT_OK;
		s.status_outputs_armed = status & FLAG_OUTPUTS_ARMED;
		s.status_raw_pwm = status & FLAG_RAW_PWM;
		s.status_rc_ok = status & FLAG_RC_OK;
		s.status_rc_dsm = status & FLAG_RC_DSM;
		s.status_rc_ppm = status & FLAG_RC_PPM;
		s.status_rc_sbus = status & FLAG_RC_SBUS;
		s.status_rc_st24 = status & FLAG_RC_ST24;
		s.status_rc_sumd = status & FLAG_RC_SUMD;
		s.status_safety_button_event = status & FLAG_SAFETY_BUTTON_EVENT;
		s.alarm_pwm_error = alarms & ALARM_PWM_ERROR;
		s.alarm_rc_lost = alarms & ALARM_RC_LOST;
		s.arming_failsafe_custom = setup_arming & ARMING_FAILSAFE_CUSTOM;
		s.arming_fmu_armed = setup_arming & ARMING_FMU_ARMED;
		s.arming_fmu_prearmed = setup_arming & ARMING_FMU_PREARMED;
		s.arming_termination = setup_arming & ARMING_TERMINATION;
		s.arming_io_arm_ok = setup_arming & ARMING_IO_ARM_OK;
		s.arming_lockdown = setup_arming & ARMING_LOCKDOWN;
		s.arming_termination_failsafe = setup_arming & ARMING_TERMINATION_FAILSAFE;
		s.timestamp = hrt_absolute_time();
		_kavio_status_pub.publish(s);
		_last_status_publish = now;
	}

	_status = status;
	_alarms = alarms;
	_setup_arming = setup_arming;
	return 0;
}

int KAVIO::io_handle_status(uint16_t status)
{
	int ret = 0;

	// The flag is written unless both this poll and the previous one showed it. At start-up that
	// means two writes: the first poll finds it missing, the second still has the old flags in
	// _status. If the flag disappears later, it is set again.
	if (!((status & FLAG_ARM_SYNC) && (_status & FLAG_ARM_SYNC))) {
		ret = io_reg_modify(PAGE_STATUS, STATUS_FLAGS, 0, FLAG_ARM_SYNC);
	}

	// The event flag is acknowledged first and then passed on as a button event.
	if (status & FLAG_SAFETY_BUTTON_EVENT) {
		io_reg_set(PAGE_SETUP, SETUP_SAFETY_ACK, 0);
		_button_publisher.safetyButtonTriggerEvent();
	}

	vehicle_status_s vehicle_status;

	if (_t_vehicle_status.update(&vehicle_status) && vehicle_status.safety_off != _previous_safety_off) {
		io_reg_set(PAGE_SETUP, SETUP_SAFETY_OFF, vehicle_status.safety_off ? 1 : 0);
		_previous_safety_off = vehicle_status.safety_off;
	}

	return ret;
}

// Publishes input_rc when a new frame has arrived. The co-processor's frame counter is compared
// for inequality, so its wrap from 65535 to 0 also counts as a new frame.
int KAVIO::io_publish_raw_rc()
{
	const uint32_t frames = io_reg_get(PAGE_RAW_RC_INPUT, RAW_FRAME_COUNT);

	if (frames == _io_reg_get_error || !(_status & FLAG_RC_OK) || uint16_t(frames) == _rc_valid_update_count) {
		return 0;
	}

	_rc_valid_update_count = uint16_t(frames);

	uint16_t regs[RAW_RC_BASE + kMaxRcChannels] {};
	const unsigned head = RAW_RC_BASE + 9;   // offsets 0-14: header and nine channels

	if (io_reg_get(PAGE_RAW_RC_INPUT, 0, regs, head) != 0) {
		return -EIO;
	}

	unsigned count = regs[RAW_RC_COUNT];

	if (count > _max_rc_input) {
		count = _max_rc_input;
	}

	// Only what lies beyond the first nine channels needs a second transfer: with 12 channels, 3
	// registers starting at offset 15. With nine or fewer, the first read already has everything.
	if (count > 9 && io_reg_get(PAGE_RAW_RC_INPUT, head, &regs[head], count - 9) != 0) {
		return -EIO;
	}

	input_rc_s rc{};
	rc.timestamp_last_signal = hrt_absolute_time();
	rc.channel_count = uint8_t(count);
	rc.rc_failsafe = regs[RAW_RC_FLAGS] & RC_FLAGS_FAILSAFE;
	rc.rc_lost = !(regs[RAW_RC_FLAGS] & RC_FLAGS_FRAME_VALID);
	rc.rc_lost_frame_count = regs[RAW_LOST_FRAME_COUNT];
	rc.rc_total_frame_count = regs[RAW_FRAME_COUNT];
	rc.rc_ppm_frame_length = regs[RAW_RC_DATA];

	for (unsigned i = 0; i < count; i++) {
		rc.values[i] = regs[RAW_RC_BASE + i];
	}

	if (_analog_rc_rssi_stable) {
		// Maps 0.2 V to 0 percent and 3.2 V to 100 percent, clamped at both ends; 1.7 V gives
		// about 50.
		float rssi = (_analog_rc_rssi_volt - 0.2f) / 3.f * 100.f;
		rc.rssi = int32_t(rssi < 0.f ? 0.f : (rssi > 100.f ? 100.f : rssi));

	} else {
		rc.rssi = regs[RAW_RC_NRSSI];
	}

	const int32_t rssi_channel = _param_rc_rssi_pwm_chan.get();
	const int32_t rssi_min = _param_rc_rssi_pwm_min.get();
	const int32_t rssi_max = _param_rc_rssi_pwm_max.get();

	// A configured RSSI channel overrides both sources above. Minimum may be larger than maximum
	// for an inverted signal: with 2000 and 1000, a value of 1250 gives -75000 / -1000 = 75
	// percent. Equal limits are excluded because they would divide by zero.
	if (rssi_channel > 0 && rssi_channel <= int32_t(kMaxRcChannels) && rssi_min != rssi_max) {
		const int32_t rssi = (int32_t(rc.values[rssi_channel - 1]) - rssi_min) * 100 / (rssi_max - rssi_min);
		rc.rssi = rssi < 0 ? 0 : (rssi > 100 ? 100 : rssi);
	}

	rc.rssi_dbm = NAN;
	rc.link_quality = -1;
	rc.link_snr = -1;

	if (_status & FLAG_RC_PPM) {
		rc.input_source = input_rc_s::RC_INPUT_SOURCE_KAVIO_PPM;

	} else if (_status & FLAG_RC_DSM) {
		rc.input_source = input_rc_s::RC_INPUT_SOURCE_KAVIO_SPEKTRUM;

	} else if (_status & FLAG_RC_SBUS) {
		rc.input_source = input_rc_s::RC_INPUT_SOURCE_KAVIO_SBUS;

	} else if (_status & FLAG_RC_ST24) {
		rc.input_source = input_rc_s::RC_INPUT_SOURCE_KAVIO_ST24;

	} else {
		return 0;
	}

	rc.timestamp = hrt_absolute_time();
	_input_rc_pub.publish(rc);
	return 0;
}

// Translates actuator_armed into a set mask and a clear mask for the arming register. Except for
// lockdown, each flag goes into exactly one of the two, so its bit on the co-processor follows the
// topic whatever it was before.
int KAVIO::io_set_arming_state()
{
	actuator_armed_s armed;

	if (!_t_actuator_armed.copy(&armed)) {
		return 0;
	}

	uint16_t set = 0;
	uint16_t clear = 0;

	// ESC calibration is reported as armed although the vehicle itself is not.
	if (armed.armed || armed.in_esc_calibration_mode) {
		set |= ARMING_FMU_ARMED;

	} else {
		clear |= ARMING_FMU_ARMED;
	}

	if (armed.prearmed) {
		set |= ARMING_FMU_PREARMED;

	} else {
		clear |= ARMING_FMU_PREARMED;
	}

	const bool lockdown = armed.lockdown || armed.kill;

	// Lockdown enters a mask only when it changes. On the next sample the masks lack this bit and
	// so differ from the stored ones, which causes one more write that leaves the lockdown bit
	// untouched.
	if (lockdown && !_lockdown_override) {
		set |= ARMING_LOCKDOWN;
		_lockdown_override = true;

	} else if (!lockdown && _lockdown_override) {
		clear |= ARMING_LOCKDOWN;
		_lockdown_override = false;
	}

	if (armed.termination) {
		set |= ARMING_TERMINATION;

	} else {
		clear |= ARMING_TERMINATION;
	}

	if (armed.ready_to_arm) {
		set |= ARMING_IO_ARM_OK;

	} else {
		clear |= ARMING_IO_ARM_OK;
	}

	if (set == _last_written_arming_s && clear == _last_written_arming_c) {
		return 0;
	}

	const int ret = io_reg_modify(PAGE_SETUP, SETUP_ARMING, clear, set);

	// Stored only after success, so a failed write does not make the next identical pair of masks
	// look already sent.
	if (ret == 0) {
		_last_written_arming_s = set;
		_last_written_arming_c = clear;
	}

	return ret;
}

// Drains the command queue but answers only receiver pairing requests with a first parameter of 0;
// others are skipped without an acknowledgement. The second parameter selects the pulse count: 0
// gives 3, 1 gives 7, anything else 9.
void KAVIO::handle_vehicle_commands()
{
	vehicle_command_s cmd;

	while (_t_vehicle_command.update(&cmd)) {
		if (cmd.command != ButtonPublisher::kStartRxPairCommand || lroundf(cmd.param1) != 0) {
			continue;
		}

		const int mode = lroundf(cmd.param2);
		const int pulses = mode == 0 ? 3 : (mode == 1 ? 7 : 9);
		const int ret = dsm_bind_ioctl(pulses);
		answer_command(cmd, ret == 0 ? vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED
			       : vehicle_command_ack_s::VEHICLE_CMD_RESULT_FAILED);
	}
}

void KAVIO::answer_command(const vehicle_command_s &cmd, uint8_t result)
{
	vehicle_command_ack_s ack{};
	ack.command = cmd.command;
	ack.result = result;
	// The reply goes back to the sender, so the command's source becomes the target.
	ack.target_system = cmd.source_system;
	ack.target_component = cmd.source_component;
	ack.timestamp = hrt_absolute_time();
	_command_ack_pub.publish(ack);
}

bool KAVIO::system_armed()
{
	actuator_armed_s armed{};
	return _t_actuator_armed.copy(&armed) && armed.armed;
}

// Puts a receiver into bind mode by cutting its power, restoring it and sending a number of pulses
// within the time window after power-up. Both callers hold the device lock, and the pauses add up
// to 622 ms without an output cycle, which is why an armed system is refused.
int KAVIO::dsm_bind_ioctl(int dsmMode)
{
	if (system_armed()) {
		KAV_WARN("Not binding DSM, system is armed.");
		return -EINVAL;
	}

	const char *name = nullptr;

	switch (dsmMode) {
	case 3: name = "2"; break;

	case 7: name = "-X"; break;

	case 9: name = "-X8"; break;

	default:
		KAV_ERR("Unknown DSM mode: %d", dsmMode);
		return -EINVAL;
	}

	KAV_INFO("Binding DSM%s RX", name);
	int ret = io_reg_set(PAGE_SETUP, SETUP_DSM, DSM_BIND_POWER_DOWN);
	kav_usleep(500000);
	// From here on each step runs only if the previous ones succeeded, so ret keeps the first
	// error. The pauses are taken either way.
	ret = ret == 0 ? io_reg_set(PAGE_SETUP, SETUP_DSM, DSM_BIND_SET_RX_OUT) : ret;
	ret = ret == 0 ? io_reg_set(PAGE_SETUP, SETUP_DSM, DSM_BIND_POWER_UP) : ret;
	kav_usleep(72000);
	// The pulse count sits above the low four bits, which hold the step code: 7 pulses contribute
	// 0x70.
	ret = ret == 0 ? io_reg_set(PAGE_SETUP, SETUP_DSM, uint16_t((dsmMode << 4) | DSM_BIND_SEND_PULSES)) : ret;
	kav_usleep(50000);
	ret = ret == 0 ? io_reg_set(PAGE_SETUP, SETUP_DSM, DSM_BIND_REINIT_UART) : ret;

	if (ret != 0) {
		KAV_ERR("Binding DSM failed");
	}

	return ret;
}

// The guard value comes from the caller and is passed on as its low 16 bits; the co-processor
// decides whether to accept it.
int KAVIO::reboot_into_bootloader(unsigned long guard)
{
	if (system_armed()) {
		KAV_ERR("not upgrading IO firmware, system is armed");
		return -EINVAL;
	}

	int ret = io_reg_set(PAGE_SETUP, SETUP_SAFETY_ACK, SAFETY_MAGIC);
	kav_usleep(1);
	ret = ret == 0 ? io_reg_set(PAGE_SETUP, SETUP_REBOOT_BL, uint16_t(guard)) : ret;

	if (ret != 0) {
		KAV_ERR("IO refused to reboot");
	}

	return ret;
}

// Device control entry, called from other threads than Run(). All cases leave through the common
// end, because a direct return would keep the lock and stall the output cycle.
int KAVIO::ioctl(cdev::file_t *, int cmd, unsigned long arg)
{
	int ret = 0;
	lock();

	switch (cmd) {
	case DSM_BIND_START:
		ret = dsm_bind_ioctl(int(arg));
		break;

	case KAVIO_SBUS_CONTROL:
		if (arg == 1) {
			ret = io_reg_modify(PAGE_SETUP, SETUP_FEATURES, 0, FEATURE_SBUS1_OUT);

		} else if (arg == 2) {
			ret = io_reg_modify(PAGE_SETUP, SETUP_FEATURES, 0, FEATURE_SBUS2_OUT);

		} else {
			ret = io_reg_modify(PAGE_SETUP, SETUP_FEATURES, FEATURE_SBUS1_OUT | FEATURE_SBUS2_OUT, 0);
		}

		break;

	case KAVIO_HEATER_CONTROL: {
			const long mode = long(arg);
			// Three outcomes: disabled hands over the ignore value, on gives full power, and any
			// other mode writes 0.
			const uint16_t level = mode == HEATER_MODE_DISABLED ? THERMAL_IGNORE : (mode == HEATER_MODE_ON ? THERMAL_MAX : 0);
			ret = io_reg_set(PAGE_SETUP, SETUP_THERMAL, level);
			break;
		}

	case KAVIO_SET_DEBUG:
		ret = io_reg_set(PAGE_SETUP, SETUP_DEBUG, uint16_t(arg));
		break;

	case KAVIO_REBOOT_BOOTLOADER:
		ret = reboot_into_bootloader(arg);
		break;

	case KAVIO_CHECK_CRC: {
			uint16_t crc[2];
			ret = io_reg_get(PAGE_SETUP, SETUP_CRC, crc, 2);

			// The CRC comes as two registers, low half first: 0x5678 and 0x1234 combine to
			// 0x12345678.
			if (ret == 0 && (uint32_t(crc[0]) | uint32_t(crc[1]) << 16) != uint32_t(arg)) {
				ret = -EINVAL;
			}

			break;
		}

	default:
		ret = -ENOTTY;
		break;
	}

	unlock();
	return ret;
}

// All register writes pass through here. The limit is in bytes and a register takes two, hence the
// division; oversized blocks are refused, not split. A short transfer counts as a failure just
// like a negative result, so callers only need to compare with 0.
int KAVIO::io_reg_set(uint8_t page, uint8_t offset, const uint16_t *values, unsigned num_values)
{
	if (num_values > _max_transfer / 2) {
		return -EINVAL;
	}

	perf_begin(_interface_write_perf);
	const int ret = _interface->write(address(page, offset), const_cast<uint16_t *>(values), num_values);
	perf_end(_interface_write_perf);
	return ret == int(num_values) ? 0 : -1;
}

int KAVIO::io_reg_set(uint8_t page, uint8_t offset, uint16_t value)
{
	return io_reg_set(page, offset, &value, 1);
}

int KAVIO::io_reg_get(uint8_t page, uint8_t offset, uint16_t *values, unsigned num_values)
{
	if (num_values > _max_transfer / 2) {
		return -EINVAL;
	}

	perf_begin(_interface_read_perf);
	const int ret = _interface->read(address(page, offset), values, num_values);
	perf_end(_interface_read_perf);
	return ret == int(num_values) ? 0 : -1;
}

// Returns the register value, or an error marker that lies outside the 16-bit range, so even
// 0xFFFF remains a valid reading. Callers have to compare before narrowing the result, as the cast
// to uint16_t would turn the marker into 0.
uint32_t KAVIO::io_reg_get(uint8_t page, uint8_t offset)
{
	uint16_t value = 0;
	return io_reg_get(page, offset, &value, 1) == 0 ? value : _io_reg_get_error;
}

// Read, change and write back as two separate transfers, so callers must hold the lock to keep
// another update from slipping in between. If the read fails, nothing is written.
int KAVIO::io_reg_modify(uint8_t page, uint8_t offset, uint16_t clearbits, uint16_t setbits)
{
	uint16_t value = 0;
	const int ret = io_reg_get(page, offset, &value, 1);

	if (ret != 0) {
		return ret;
	}

	// Clearing comes first, so a bit in both masks ends up set. Example: 0x6 with clear 0x2 and
	// set 0x1 becomes 0x5.
	value = uint16_t((value & ~clearbits) | setbits);
	return io_reg_set(page, offset, &value, 1);
}

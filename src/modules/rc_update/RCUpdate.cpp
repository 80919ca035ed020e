/*
 * Turns raw receiver frames into scaled channels, stick input, switch positions and parameter
 * changes. Run() refreshes the parameters, scales the channels of a new frame, judges whether the
 * signal is lost and publishes the channels. Sticks, switches and tuned parameters follow only
 * from frames whose source and channel count match the ones before. The table _rc.function
 * connects the mapping parameters to the code that reads channels by function; it holds a channel
 * index, or -1 for none, and updateParams() rebuilds it.
 */
#include "RCUpdate.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <math.h>
#include <new>
#include <stdio.h>
#include <string.h>

namespace rc_update
{

namespace
{
// These intervals are in microseconds, like the hrt clock they are compared with.
constexpr hrt_abstime kInputRepublishUs = 300000;
constexpr hrt_abstime kSwitchRepublishUs = 1000000;
constexpr hrt_abstime kParamFromRcIntervalUs = 1000000;
constexpr float kEpsilon = 1.1920929e-7f;

float clamp1(float v) { return v < -1.f ? -1.f : (v > 1.f ? 1.f : v); }

// Saturates instead of wrapping: NaN, zero and negative values give 0, 70000 gives 65535, and
// 1500.7 is cut to 1500.
uint16_t whole_us(float value)
{
	if (!(value > 0.f)) { return 0; }

	return value >= 65535.f ? 65535 : uint16_t(value);
}

// Leaves out the timestamps and switch_changes, which can differ between two messages with the
// same switch positions.
bool switches_equal(const manual_control_switches_s &a, const manual_control_switches_s &b)
{
	return a.mode_slot == b.mode_slot && a.arm_switch == b.arm_switch && a.return_switch == b.return_switch
	       && a.loiter_switch == b.loiter_switch && a.offboard_switch == b.offboard_switch
	       && a.kill_switch == b.kill_switch && a.termination_switch == b.termination_switch
	       && a.gear_switch == b.gear_switch && a.transition_switch == b.transition_switch
	       && a.photo_switch == b.photo_switch && a.video_switch == b.video_switch
	       && a.engage_main_motor_switch == b.engage_main_motor_switch
	       && a.payload_power_switch == b.payload_power_switch;
}
} // namespace

ModuleBase::Descriptor RCUpdate::desc{RCUpdate::task_spawn, RCUpdate::custom_command, RCUpdate::print_usage};

RCUpdate::RCUpdate() :
	ModuleParams(nullptr),
	WorkItem(MODULE_NAME, kav::wq_configurations::hp_default),
	_loop_perf(perf_alloc(PC_ELAPSED, "rc_update: cycle")),
	_loop_interval_perf(perf_alloc(PC_INTERVAL, "rc_update: cycle interval")),
	_valid_data_interval_perf(perf_alloc(PC_INTERVAL, "rc_update: valid data interval"))
{
	char name[17];

	for (int i = 0; i < RC_MAX_CHAN_COUNT; i++) {
		snprintf(name, sizeof(name), "RC%d_MIN", i + 1);
		_parameter_handles.min[i] = param_find(name);
		snprintf(name, sizeof(name), "RC%d_TRIM", i + 1);
		_parameter_handles.trim[i] = param_find(name);
		snprintf(name, sizeof(name), "RC%d_MAX", i + 1);
		_parameter_handles.max[i] = param_find(name);
		snprintf(name, sizeof(name), "RC%d_REV", i + 1);
		_parameter_handles.rev[i] = param_find(name);
	}

	for (int i = 0; i < rc_parameter_map_s::RC_PARAM_MAP_NCHAN; i++) {
		snprintf(name, sizeof(name), "RC_MAP_PARAM%d", i + 1);
		_parameter_handles.rc_map_param[i] = param_find(name);
		_parameter_handles.rc_param[i] = PARAM_INVALID;
	}

	// Index 0 is a real channel, so a function without one needs -1. This has to come before the
	// poll below, which already reads the table.
	for (int8_t &f : _rc.function) { f = -1; }

	rc_parameter_map_poll(true);
	updateParams();
}

RCUpdate::~RCUpdate()
{
	perf_free(_loop_perf);
	perf_free(_loop_interval_perf);
	perf_free(_valid_data_interval_perf);
}

bool RCUpdate::init()
{
	if (!_input_rc_sub.registerCallback()) {
		KAV_ERR("callback registration failed");
		return false;
	}

	return true;
}

// Runs only on frames: a stop must wake it.
void RCUpdate::request_stop()
{
	ModuleBase::request_stop();
	// The stop is requested first, so that the Run() scheduled here sees it, unregisters the
	// callback and cleans up.
	ScheduleNow();
}

void RCUpdate::updateParams()
{
	ModuleParams::updateParams();

	for (int i = 0; i < RC_MAX_CHAN_COUNT; i++) {
		float min = 1000.f, trim = 1500.f, max = 2000.f;
		int32_t rev = 1;
		param_get(_parameter_handles.min[i], &min);
		param_get(_parameter_handles.trim[i], &trim);
		param_get(_parameter_handles.max[i], &max);
		param_get(_parameter_handles.rev[i], &rev);
		ChannelCalibration &cal = _parameters.cal[i];
		cal.min = whole_us(min);
		cal.trim = whole_us(trim);
		cal.max = whole_us(max);
		cal.rev = rev < 0;
		// Zero marks the cached scaling as stale, so the next frame is scaled with the new
		// calibration even if the stick has not moved.
		_scaled_input[i] = 0;
	}

	// Read ahead of update_rc_functions(), which maps the PARAM functions from these values.
	for (int i = 0; i < rc_parameter_map_s::RC_PARAM_MAP_NCHAN; i++) {
		param_get(_parameter_handles.rc_map_param[i], &_parameters.rc_map_param[i]);
	}

	update_rc_functions();
	// a map that came before its channel was assigned takes effect now
	resolve_rc_parameter_map();

	if (_param_rc_map_mode_sw.get() != 0) {
		KAV_WARN("RC_MAP_MODE_SW deprecated");
		param_reset(_param_rc_map_mode_sw.handle());
		_param_rc_map_mode_sw.update();
	}

	const int throttle = _rc.function[rc_channels_s::FUNCTION_THROTTLE];

	if (throttle >= 0 && throttle < RC_MAX_CHAN_COUNT) {
		ChannelCalibration &cal = _parameters.cal[throttle];

		// A throttle trim at the low end of the stick (min, or max when reversed) is moved to the
		// middle of the range: min 1000, max 2000 and trim 1000 give a trim of 1500.
		if ((!cal.rev && cal.trim == cal.min) || (cal.rev && cal.trim == cal.max)) {
			cal.trim = uint16_t((uint32_t(cal.min) + cal.max) / 2);
		}
	}

	// an empty range (min >= max) or a trim outside it is refused: the channel reads 0 and,
	// when it carries a stick, the pilot's input is not valid
	bool stick_refused = false;

	// Comes after the throttle correction, so the check sees the trim that will be used. The
	// warning is given only when a channel becomes refused, not at each parameter update while it
	// stays so.
	for (int i = 0; i < RC_MAX_CHAN_COUNT; i++) {
		const ChannelCalibration &cal = _parameters.cal[i];
		const bool refused = !calibration_valid(cal);

		if (refused && !_channel_refused[i]) {
			KAV_WARN("RC%d calibration refused (min %d trim %d max %d)", i + 1, cal.min, cal.trim, cal.max);
		}

		_channel_refused[i] = refused;
	}

	// Relies on the stick functions being numbered in a row from throttle to yaw.
	for (int f = rc_channels_s::FUNCTION_THROTTLE; f <= rc_channels_s::FUNCTION_YAW; f++) {
		const int ch = _rc.function[f];
		stick_refused |= ch >= 0 && ch < RC_MAX_CHAN_COUNT && _channel_refused[ch];
	}

	// One mapped stick is enough. The result becomes the valid flag of the stick message and does
	// not stop it from being published.
	_rc_calibrated = _param_rc_chan_cnt.get() > 0 && !stick_refused
			 && (_param_rc_map_throttle.get() > 0 || _param_rc_map_roll.get() > 0
			     || _param_rc_map_pitch.get() > 0 || _param_rc_map_yaw.get() > 0);
}

void RCUpdate::update_rc_functions()
{
	// The parameters count channels from 1 and the table counts from 0: 5 becomes 4, while 0,
	// negative numbers and numbers above RC_MAX_CHAN_COUNT become -1.
	auto map = [this](int function, int32_t parameter) {
		_rc.function[function] = int8_t(parameter > 0 && parameter <= RC_MAX_CHAN_COUNT ? parameter - 1 : -1);
	};

	map(rc_channels_s::FUNCTION_THROTTLE, _param_rc_map_throttle.get());
	map(rc_channels_s::FUNCTION_ROLL, _param_rc_map_roll.get());
	map(rc_channels_s::FUNCTION_PITCH, _param_rc_map_pitch.get());
	map(rc_channels_s::FUNCTION_YAW, _param_rc_map_yaw.get());
	map(rc_channels_s::FUNCTION_RETURN, _param_rc_map_return_sw.get());
	map(rc_channels_s::FUNCTION_LOITER, _param_rc_map_loiter_sw.get());
	map(rc_channels_s::FUNCTION_OFFBOARD, _param_rc_map_offb_sw.get());
	map(rc_channels_s::FUNCTION_KILLSWITCH, _param_rc_map_kill_sw.get());
	map(rc_channels_s::FUNCTION_TERMINATION, _param_rc_map_term_sw.get());
	map(rc_channels_s::FUNCTION_ARMSWITCH, _param_rc_map_arm_sw.get());
	map(rc_channels_s::FUNCTION_TRANSITION, _param_rc_map_trans_sw.get());
	map(rc_channels_s::FUNCTION_GEAR, _param_rc_map_gear_sw.get());
	map(rc_channels_s::FUNCTION_FLAPS, _param_rc_map_flaps.get());
	map(rc_channels_s::FUNCTION_AUX_1, _param_rc_map_aux1.get());
	map(rc_channels_s::FUNCTION_AUX_2, _param_rc_map_aux2.get());
	map(rc_channels_s::FUNCTION_AUX_3, _param_rc_map_aux3.get());
	map(rc_channels_s::FUNCTION_AUX_4, _param_rc_map_aux4.get());
	map(rc_channels_s::FUNCTION_AUX_5, _param_rc_map_aux5.get());
	map(rc_channels_s::FUNCTION_AUX_6, _param_rc_map_aux6.get());
	map(rc_channels_s::FUNCTION_PAYLOAD_POWER, _param_rc_map_pay_sw.get());

	for (int i = 0; i < rc_parameter_map_s::RC_PARAM_MAP_NCHAN; i++) {
		map(rc_channels_s::FUNCTION_PARAM_1 + i, _parameters.rc_map_param[i]);
	}

	map(rc_channels_s::FUNCTION_ENGAGE_MAIN_MOTOR, _param_rc_map_eng_mot.get());

	// Cleared first, since the loop below writes only as many slots as there are bits set; a
	// removed button would otherwise keep its slot.
	for (int slot = 0; slot < 6; slot++) {
		_rc.function[rc_channels_s::FUNCTION_FLTBTN_SLOT_1 + slot] = -1;
	}

	const int32_t buttons = _param_rc_map_fltm_btn.get();
	int slot = 0;

	for (int ch = 0; ch < RC_MAX_CHAN_COUNT && slot < 6 && buttons != 0; ch++) {
		// Bit n stands for channel index n, and the slots fill in ascending order: 80 has bits 4
		// and 6 set, so slot 1 gets index 4 and slot 2 gets index 6. After six slots the remaining
		// bits are ignored.
		if (buttons & (1 << ch)) {
			_rc.function[rc_channels_s::FUNCTION_FLTBTN_SLOT_1 + slot++] = int8_t(ch);
		}
	}
}

void RCUpdate::rc_parameter_map_poll(bool forced)
{
	// update() stands first in the condition, so a forced call also takes in a waiting map.
	if (!_rc_parameter_map_sub.update(&_rc_parameter_map) && !forced) {
		return;
	}

	resolve_rc_parameter_map();
}

// The parameters of the map's entries whose PARAM function has a channel.
void RCUpdate::resolve_rc_parameter_map()
{
	for (int i = 0; i < rc_parameter_map_s::RC_PARAM_MAP_NCHAN; i++) {
		// Cleared first, so an entry that is withdrawn or loses its channel stops changing its
		// former parameter.
		_parameter_handles.rc_param[i] = PARAM_INVALID;

		if (!_rc_parameter_map.valid[i] || _rc.function[rc_channels_s::FUNCTION_PARAM_1 + i] < 0) {
			continue;
		}

		// A negative index means that the parameter is given by name. The names lie in one flat
		// array, PARAM_ID_LEN + 1 bytes apart; the terminator is written here and not taken from
		// the message.
		if (_rc_parameter_map.param_index[i] < 0) {
			char name[rc_parameter_map_s::PARAM_ID_LEN + 1];
			memcpy(name, &_rc_parameter_map.param_id[i * (rc_parameter_map_s::PARAM_ID_LEN + 1)],
			       rc_parameter_map_s::PARAM_ID_LEN);
			name[rc_parameter_map_s::PARAM_ID_LEN] = '\0';
			_parameter_handles.rc_param[i] = param_find(name);

		} else {
			_parameter_handles.rc_param[i] = param_for_used_index(unsigned(_rc_parameter_map.param_index[i]));
		}
	}
}

void RCUpdate::set_params_from_rc()
{
	for (int i = 0; i < rc_parameter_map_s::RC_PARAM_MAP_NCHAN; i++) {
		const int function = rc_channels_s::FUNCTION_PARAM_1 + i;

		if (!_rc_parameter_map.valid[i] || _rc.function[function] < 0
		    || _parameter_handles.rc_param[i] == PARAM_INVALID) {
			continue;
		}

		const float v = clamp1(channel(function));

		// Writes only when the channel has moved, so a held knob does not set the parameter again
		// on each pass. With value0 10, scale 4 and v 0.5 the value is 12, which is then limited
		// to value_min and value_max.
		if (fabsf(v - _param_rc_values[i]) > kEpsilon) {
			_param_rc_values[i] = v;
			float value = _rc_parameter_map.value0[i] + _rc_parameter_map.scale[i] * v;
			value = fmaxf(_rc_parameter_map.value_min[i], fminf(_rc_parameter_map.value_max[i], value));
			param_set(_parameter_handles.rc_param[i], &value);
		}
	}
}

float RCUpdate::channel(int function) const
{
	// A function without a channel reads 0, the same as a centred stick, so callers that must tell
	// the two apart test _rc.function themselves.
	const int ch = _rc.function[function];
	return (ch >= 0 && ch < RC_MAX_CHAN_COUNT) ? _rc.channels[ch] : 0.f;
}

bool RCUpdate::signal_lost(const input_rc_s &input) const
{
	if (input.rc_lost || input.rc_failsafe || input.channel_count < 4) {
		return true;
	}

	// A PPM frame of 16 channels also counts as lost when its first twelve values are 0 or 1000 to
	// 1004 and its last four are 0, even if the flags above report nothing.
	if ((input.input_source == input_rc_s::RC_INPUT_SOURCE_KAVFMU_PPM
	     || input.input_source == input_rc_s::RC_INPUT_SOURCE_KAVIO_PPM) && input.channel_count == 16) {
		bool all_low = true;

		for (int i = 0; i < 12; i++) {
			all_low &= input.values[i] == 0 || (input.values[i] >= 1000 && input.values[i] <= 1004);
		}

		for (int i = 12; i < 16; i++) {
			all_low &= input.values[i] == 0;
		}

		if (all_low) {
			return true;
		}
	}

	const int32_t threshold = _param_rc_fails_thr.get();

	// The threshold works only outside the channel's calibrated range: with a range of 1000 to
	// 2000, a threshold of 950 means lost below 950 and one of 2100 means lost above 2100, while
	// 1500 has no effect. RC_MAP_FAILSAFE counts channels from 1; when it is not set, the throttle
	// channel is tested.
	if (threshold > 0) {
		const int ch = _param_rc_map_failsafe.get() > 0 ? _param_rc_map_failsafe.get() - 1
			       : _rc.function[rc_channels_s::FUNCTION_THROTTLE];

		if (ch >= 0 && ch < RC_MAX_CHAN_COUNT && ch < input.channel_count) {
			const ChannelCalibration &cal = _parameters.cal[ch];

			if (threshold < cal.min) {
				return input.values[ch] < threshold;
			}

			if (threshold > cal.max) {
				return input.values[ch] > threshold;
			}
		}
	}

	return false;
}

void RCUpdate::Run()
{
	if (should_exit()) {
		_input_rc_sub.unregisterCallback();
		exit_and_cleanup(desc);
		return;
	}

	perf_begin(_loop_perf);
	perf_count(_loop_interval_perf);

	// Handled ahead of the frame, so that a frame arriving together with new parameters is already
	// scaled and mapped by them.
	if (_parameter_update_sub.updated()) {
		parameter_update_s update{};
		_parameter_update_sub.copy(&update);
		updateParams();
	}

	rc_parameter_map_poll(false);

	input_rc_s input;

	if (!_input_rc_sub.update(&input)) {
		perf_end(_loop_perf);
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	// Saved before the update below, because the later test compares this frame with the one
	// before. After a change from 16 to 8 channels, the first frame with 8 drives no sticks or
	// switches; the second one can.
	uint8_t channel_count_previous = _channel_count_previous;
	uint8_t input_source_previous = _input_source_previous;

	if (!input.rc_lost) {
		if (_channel_count_previous != 0 && _channel_count_previous != input.channel_count) {
			KAV_WARN("channel count changed %d -> %d", _channel_count_previous, input.channel_count);
		}

		if (_input_source_previous != 0 && _input_source_previous != input.input_source) {
			KAV_WARN("input source changed %d -> %d", _input_source_previous, input.input_source);
		}

		_channel_count_previous = input.channel_count;
		_input_source_previous = input.input_source;
	}

	// Limits the loops and the copy below to the size of the channel arrays, while the comparison
	// with the previous frame uses the reported count.
	const uint8_t count = input.channel_count < RC_MAX_CHAN_COUNT ? input.channel_count : RC_MAX_CHAN_COUNT;

	if (count > _channel_count_max) {
		_channel_count_max = count;
	}

	const bool lost = signal_lost(input);

	for (int i = 0; i < count; i++) {
		// the scaling is a function of the input and the calibration alone: a held stick is not scaled again
		const uint32_t key = uint32_t(input.values[i]) + 1;

		// The key is the input value plus one, so an input of 0 has key 1 and cannot match the 0
		// that marks a stale entry.
		if (_scaled_input[i] != key) {
			_scaled[i] = scale_channel(input.values[i], _parameters.cal[i]);
			_scaled_input[i] = key;
		}

		_rc.channels[i] = _scaled[i];
	}

	// Channels absent from this frame go to 0 instead of keeping a value from a longer frame.
	for (int i = count; i < RC_MAX_CHAN_COUNT; i++) {
		_rc.channels[i] = 0.f;
	}

	// Delays the way out of the lost state: the published flag clears only after 100 ms of good
	// signal. The sticks and switches below go by this frame's own result instead.
	_rc_signal_lost_hysteresis.set_hysteresis_time_from(true, 100000);
	_rc_signal_lost_hysteresis.set_state_and_update(lost, now);
	_rc.channel_count = count;
	_rc.rssi = uint8_t(input.rssi < 0 ? 0 : (input.rssi > 255 ? 255 : input.rssi));
	_rc.signal_lost = _rc_signal_lost_hysteresis.get_state();
	_rc.timestamp = input.timestamp_last_signal;
	_rc.frame_drop_count = input.rc_lost_frame_count;
	_rc_channels_pub.publish(_rc);

	if (input.input_source == input_source_previous && input.channel_count == channel_count_previous && !lost) {
		// The first comparison also guards the unsigned subtraction, which would wrap if the
		// timestamp went back. A repeated sample and the first one after a long gap are skipped.
		if (input.timestamp_last_signal > _last_timestamp_signal
		    && input.timestamp_last_signal - _last_timestamp_signal < VALID_DATA_MIN_INTERVAL_US) {
			perf_count(_valid_data_interval_perf);
			bool changed = false;

			for (int i = 0; i < count; i++) {
				changed |= input.values[i] != _rc_values_previous[i];
			}

			// the first valid frame is published at once, unchanged frames every 300 ms
			if (changed || _last_manual_control_input_publish == 0
			    || now > _last_manual_control_input_publish + kInputRepublishUs) {
				UpdateManualControlInput(input.timestamp_last_signal);
			}

			UpdateManualSwitches(input.timestamp_last_signal);

			if (now > _last_rc_to_param_map_time + kParamFromRcIntervalUs) {
				set_params_from_rc();
				_last_rc_to_param_map_time = now;
			}
		}

		// Stored for skipped samples as well; otherwise the gap would keep growing and no later
		// sample could pass.
		_last_timestamp_signal = input.timestamp_last_signal;

	} else {
		// Forgets what was last sent, so the next switches are compared with default values and
		// the republish interval counts from time 0.
		_manual_switches_last_publish = manual_control_switches_s{};
	}

	// Done for unused frames too, so the next change test compares with the frame directly before
	// it.
	memcpy(_rc_values_previous, input.values, sizeof(uint16_t) * count);
	perf_end(_loop_perf);
}

void RCUpdate::UpdateManualControlInput(hrt_abstime timestamp_sample)
{
	manual_control_setpoint_s input{};
	input.data_source = manual_control_setpoint_s::SOURCE_RC;
	input.timestamp_sample = timestamp_sample;
	input.roll = clamp1(channel(rc_channels_s::FUNCTION_ROLL));
	input.pitch = clamp1(channel(rc_channels_s::FUNCTION_PITCH));
	input.yaw = clamp1(channel(rc_channels_s::FUNCTION_YAW));
	input.throttle = clamp1(channel(rc_channels_s::FUNCTION_THROTTLE));
	input.flaps = clamp1(channel(rc_channels_s::FUNCTION_FLAPS));
	// Pairs each field with FUNCTION_AUX_1 plus its index, which needs the six AUX functions to be
	// numbered in a row.
	float *aux[] {&input.aux1, &input.aux2, &input.aux3, &input.aux4, &input.aux5, &input.aux6};

	for (int i = 0; i < 6; i++) {
		*aux[i] = clamp1(channel(rc_channels_s::FUNCTION_AUX_1 + i));
	}

	// Without a usable calibration the message still goes out, marked as not valid.
	input.valid = _rc_calibrated;
	input.timestamp = hrt_absolute_time();
	_manual_control_input_pub.publish(input);
	_last_manual_control_input_publish = input.timestamp;
}

void RCUpdate::UpdateManualSwitches(hrt_abstime timestamp_sample)
{
	manual_control_switches_s switches{};
	switches.timestamp_sample = timestamp_sample;
	const int32_t mode_channel = _param_rc_map_fltmode.get();

	// A mode channel takes precedence over mode buttons; with neither configured, mode_slot stays
	// 0.
	if (mode_channel > 0 && mode_channel <= RC_MAX_CHAN_COUNT) {
		switches.mode_slot = mode_slot_from_value(_rc.channels[mode_channel - 1]);

	} else if (_param_rc_map_fltm_btn.get() > 0) {
		bool consistent = false;

		for (int slot = 0; slot < 6; slot++) {
			const int function = rc_channels_s::FUNCTION_FLTBTN_SLOT_1 + slot;

			// The lowest pressed slot wins. A new press only becomes the candidate at first; from
			// the next frame on it is consistent, and it is reported once that has lasted 50 ms.
			// With slot 3 held, mode_slot reads 0 until then and 3 afterwards.
			if (_rc.function[function] >= 0 && clamp1(channel(function)) > 0.5f) {
				consistent = _potential_button_press_slot == slot + 1;
				_potential_button_press_slot = uint8_t(slot + 1);
				break;
			}
		}

		// Timed by the sample timestamps and not by the clock, so a delay in processing does not
		// count as holding time.
		_button_pressed_hysteresis.set_hysteresis_time_from(false, 50000);
		_button_pressed_hysteresis.set_state_and_update(consistent, timestamp_sample);
		switches.mode_slot = _button_pressed_hysteresis.get_state() ? _potential_button_press_slot : 0;
	}

	// Passes on whether the function has a channel, because the 0 read for a missing one could
	// also be a real position.
	auto two = [this](int function, float threshold) {
		return two_position_switch(_rc.function[function] >= 0, channel(function), threshold);
	};

	switches.return_switch = two(rc_channels_s::FUNCTION_RETURN, _param_rc_return_th.get());
	switches.loiter_switch = two(rc_channels_s::FUNCTION_LOITER, _param_rc_loiter_th.get());
	switches.offboard_switch = two(rc_channels_s::FUNCTION_OFFBOARD, _param_rc_offb_th.get());
	switches.kill_switch = two(rc_channels_s::FUNCTION_KILLSWITCH, _param_rc_killswitch_th.get());
	switches.termination_switch = two(rc_channels_s::FUNCTION_TERMINATION, 0.75f);
	switches.arm_switch = two(rc_channels_s::FUNCTION_ARMSWITCH, _param_rc_armswitch_th.get());
	switches.transition_switch = two(rc_channels_s::FUNCTION_TRANSITION, _param_rc_trans_th.get());
	switches.gear_switch = two(rc_channels_s::FUNCTION_GEAR, _param_rc_gear_th.get());
	switches.engage_main_motor_switch = two(rc_channels_s::FUNCTION_ENGAGE_MAIN_MOTOR, _param_rc_eng_mot_th.get());
	switches.payload_power_switch = three_position_switch(_rc.function[rc_channels_s::FUNCTION_PAYLOAD_POWER] >= 0,
					channel(rc_channels_s::FUNCTION_PAYLOAD_POWER), _param_rc_payload_th.get(),
					_param_rc_payload_midth.get());

	// A position must appear in two samples in a row, close together, before it is sent. If a
	// switch flips in sample 8, that sample differs from 7 and nothing goes out; sample 9 agrees
	// with 8 and is published with switch_changes raised by one. Unchanged positions are repeated
	// once a second without raising it.
	if (switches_equal(switches, _manual_switches_previous)
	    && timestamp_sample < _manual_switches_previous.timestamp_sample + VALID_DATA_MIN_INTERVAL_US) {
		const hrt_abstime now = hrt_absolute_time();
		const bool differs = !switches_equal(switches, _manual_switches_last_publish);

		if (differs || now >= _manual_switches_last_publish.timestamp + kSwitchRepublishUs) {
			switches.switch_changes = _manual_switches_last_publish.switch_changes + (differs ? 1 : 0);
			// Reports the earlier of the two matching samples, which for a change is the one where
			// the new position first appeared.
			switches.timestamp_sample = _manual_switches_previous.timestamp_sample;
			switches.timestamp = now;
			_manual_control_switches_pub.publish(switches);
			_manual_switches_last_publish = switches;
			// The sample's own time is put back, since the next call measures its gap from the
			// stored copy.
			switches.timestamp_sample = timestamp_sample;
		}
	}

	_manual_switches_previous = switches;
}

int RCUpdate::print_status()
{
	KAV_INFO_RAW("Running\n");

	if (_channel_count_max > 0) {
		KAV_INFO_RAW(" #  MIN  MAX TRIM REV\n");

		// Rows count from 0, so row 0 shows the RC1 values, and they end at the highest channel
		// count received so far. The trim is the one in use, including a throttle trim moved to
		// the middle.
		for (int i = 0; i < _channel_count_max; i++) {
			const ChannelCalibration &cal = _parameters.cal[i];
			KAV_INFO_RAW("%2d %4d %4d %4d %3d\n", i, cal.min, cal.max, cal.trim, cal.rev ? -1 : 1);
		}
	}

	perf_print_counter(_loop_perf);
	perf_print_counter(_loop_interval_perf);
	perf_print_counter(_valid_data_interval_perf);
	return 0;
}

int RCUpdate::task_spawn(int, char *[])
{
	return spawn_work_item<RCUpdate>(desc);
}

int RCUpdate::custom_command(int, char *[])
{
	// There are no commands of the module's own, so whatever arrives here is answered with the
	// usage text.
	return print_usage("unknown command");
}

int RCUpdate::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_ERR("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("rc_update", "system");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start the background task");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

} // namespace rc_update

// C linkage keeps the entry point's name unmangled, so it can be found under exactly this name.
extern "C" int rc_update_main(int argc, char *argv[])
{
	return ModuleBase::main(rc_update::RCUpdate::desc, argc, argv);
}

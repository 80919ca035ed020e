/*
 * A new input_rc frame wakes this work item, and Run() takes the frame through loss detection and
 * scaling to the published topics. signal_lost() judges the frame and a hysteresis delays the
 * return of the signal; scaled channels collect in _rc. The stick input, the switch positions and
 * the channel-driven parameters are derived from those channels. Calibration and mapping are
 * working copies of parameters, so the copies and the cached scaled values have to change
 * together.
 */
#pragma once
// rc_update: receiver frames to calibrated channels, the pilot's input and decoded switch positions.

#include "rc_calibration.hpp"

#include <drivers/drv_hrt.h>
#include <hysteresis/hysteresis.h>
#include <kav_platform_common/kav_work_queue/WorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/parameters/param.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/input_rc.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/manual_control_switches.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/rc_channels.h>
#include <vidi/topics/rc_parameter_map.h>

namespace rc_update
{

class RCUpdate : public ModuleBase, public ModuleParams, public kav::WorkItem
{
public:
	// Bounds the per-channel arrays below. Mapped channel numbers count from 1, so channel 18 is
	// the last that fits and sits at index 17.
	static constexpr int RC_MAX_CHAN_COUNT = 18;
	static constexpr hrt_abstime VALID_DATA_MIN_INTERVAL_US = 333333;
	static Descriptor desc;

	RCUpdate();
	~RCUpdate() override;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	int print_status() override;
	kav::WorkItem *module_work_item() override { return this; }
	void request_stop() override;

	bool init();

private:
	void Run() override;
	void updateParams() override;
	void update_rc_functions();
	void rc_parameter_map_poll(bool forced);
	void resolve_rc_parameter_map();
	// Moves a parameter to value0 + scale * channel, held within value_min..value_max: 0.5 + 0.25
	// * -0.5 gives 0.375.
	void set_params_from_rc();
	// Judges one frame and, being const, leaves the hysteresis to the caller. A receiver failsafe
	// flag, too few channels, a throttle pulse below RC_FAILS_THR or the PPM all-low pattern count
	// as loss.
	bool signal_lost(const input_rc_s &input) const;
	float channel(int function) const;
	void UpdateManualControlInput(hrt_abstime timestamp_sample);
	void UpdateManualSwitches(hrt_abstime timestamp_sample);

	struct Parameters {
		// Indexed from 0 while parameter names count from 1: cal[0] holds RC1_MIN, RC1_TRIM,
		// RC1_MAX and RC1_REV, where a REV of -1 means reversed.
		ChannelCalibration cal[RC_MAX_CHAN_COUNT];
		int32_t rc_map_param[rc_parameter_map_s::RC_PARAM_MAP_NCHAN];
	} _parameters{};

	struct ParameterHandles {
		param_t min[RC_MAX_CHAN_COUNT];
		param_t trim[RC_MAX_CHAN_COUNT];
		param_t max[RC_MAX_CHAN_COUNT];
		param_t rev[RC_MAX_CHAN_COUNT];
		param_t rc_map_param[rc_parameter_map_s::RC_PARAM_MAP_NCHAN];
		param_t rc_param[rc_parameter_map_s::RC_PARAM_MAP_NCHAN];
	} _parameter_handles{};

	vIDI::SubscriptionCallbackWorkItem _input_rc_sub{this, ORB_ID(input_rc)};
	// Limited to one update per 1000000 us, so a changed calibration can take up to a second to
	// reach the channels.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _rc_parameter_map_sub{ORB_ID(rc_parameter_map)};

	vIDI::Publication<rc_channels_s> _rc_channels_pub{ORB_ID(rc_channels)};
	vIDI::PublicationMulti<manual_control_setpoint_s> _manual_control_input_pub{ORB_ID(manual_control_input)};
	vIDI::Publication<manual_control_switches_s> _manual_control_switches_pub{ORB_ID(manual_control_switches)};

	manual_control_switches_s _manual_switches_previous{};
	manual_control_switches_s _manual_switches_last_publish{};
	rc_channels_s _rc{};
	bool _rc_calibrated{false};
	bool _channel_refused[RC_MAX_CHAN_COUNT] {};
	rc_parameter_map_s _rc_parameter_map{};
	float _param_rc_values[rc_parameter_map_s::RC_PARAM_MAP_NCHAN] {};

	hrt_abstime _last_manual_control_input_publish{0};
	hrt_abstime _last_rc_to_param_map_time{0};
	// Tells a new signal from a receiver repeating its last frame: a repeat carries a fresh
	// timestamp but the same timestamp_last_signal.
	hrt_abstime _last_timestamp_signal{0};

	uint16_t _rc_values_previous[RC_MAX_CHAN_COUNT] {};
	// Each channel's last scaled value and the input it came from + 1 (0: none since the calibration was read).
	uint32_t _scaled_input[RC_MAX_CHAN_COUNT] {};
	// Usable only while the matching _scaled_input is nonzero. Without clearing that on a
	// calibration change, a stick held at 1750 would keep its old value. The input is kept in 32
	// bits because 65535 + 1 does not fit in 16.
	float _scaled[RC_MAX_CHAN_COUNT] {};
	uint8_t _channel_count_previous{0};
	uint8_t _input_source_previous{input_rc_s::RC_INPUT_SOURCE_UNKNOWN};
	// The slot waiting out the 50 ms debounce; a button released earlier never becomes the
	// selected mode slot.
	uint8_t _potential_button_press_slot{0};
	systemlib::Hysteresis _button_pressed_hysteresis{false};
	// Starts as lost, so a receiver has to deliver a good signal for 100 ms before its sticks
	// count.
	systemlib::Hysteresis _rc_signal_lost_hysteresis{true};
	uint8_t _channel_count_max{0};

	perf_counter_t _loop_perf;
	perf_counter_t _loop_interval_perf;
	perf_counter_t _valid_data_interval_perf;

	// RC_MAP_* hold channel numbers from 1, except RC_MAP_FLTM_BTN, a bit mask in which 0x30 means
	// channels 5 and 6. Switch thresholds are fractions of the travel, and a negative one reverses
	// the switch.
	DEFINE_PARAMETERS(
		(ParamInt<kav::params::RC_MAP_ROLL>) _param_rc_map_roll,
		(ParamInt<kav::params::RC_MAP_PITCH>) _param_rc_map_pitch,
		(ParamInt<kav::params::RC_MAP_YAW>) _param_rc_map_yaw,
		(ParamInt<kav::params::RC_MAP_THROTTLE>) _param_rc_map_throttle,
		(ParamInt<kav::params::RC_MAP_FAILSAFE>) _param_rc_map_failsafe,
		(ParamInt<kav::params::RC_MAP_FLTMODE>) _param_rc_map_fltmode,
		(ParamInt<kav::params::RC_MAP_FLTM_BTN>) _param_rc_map_fltm_btn,
		(ParamInt<kav::params::RC_MAP_FLAPS>) _param_rc_map_flaps,
		(ParamInt<kav::params::RC_MAP_RETURN_SW>) _param_rc_map_return_sw,
		(ParamInt<kav::params::RC_MAP_LOITER_SW>) _param_rc_map_loiter_sw,
		(ParamInt<kav::params::RC_MAP_OFFB_SW>) _param_rc_map_offb_sw,
		(ParamInt<kav::params::RC_MAP_KILL_SW>) _param_rc_map_kill_sw,
		(ParamInt<kav::params::RC_MAP_TERM_SW>) _param_rc_map_term_sw,
		(ParamInt<kav::params::RC_MAP_ARM_SW>) _param_rc_map_arm_sw,
		(ParamInt<kav::params::RC_MAP_TRANS_SW>) _param_rc_map_trans_sw,
		(ParamInt<kav::params::RC_MAP_GEAR_SW>) _param_rc_map_gear_sw,
		(ParamInt<kav::params::RC_MAP_AUX1>) _param_rc_map_aux1,
		(ParamInt<kav::params::RC_MAP_AUX2>) _param_rc_map_aux2,
		(ParamInt<kav::params::RC_MAP_AUX3>) _param_rc_map_aux3,
		(ParamInt<kav::params::RC_MAP_AUX4>) _param_rc_map_aux4,
		(ParamInt<kav::params::RC_MAP_AUX5>) _param_rc_map_aux5,
		(ParamInt<kav::params::RC_MAP_AUX6>) _param_rc_map_aux6,
		(ParamInt<kav::params::RC_MAP_ENG_MOT>) _param_rc_map_eng_mot,
		(ParamInt<kav::params::RC_MAP_PAY_SW>) _param_rc_map_pay_sw,
		(ParamInt<kav::params::RC_MAP_MODE_SW>) _param_rc_map_mode_sw,
		(ParamInt<kav::params::RC_FAILS_THR>) _param_rc_fails_thr,
		(ParamInt<kav::params::RC_CHAN_CNT>) _param_rc_chan_cnt,
		(ParamFloat<kav::params::RC_RETURN_TH>) _param_rc_return_th,
		(ParamFloat<kav::params::RC_LOITER_TH>) _param_rc_loiter_th,
		(ParamFloat<kav::params::RC_OFFB_TH>) _param_rc_offb_th,
		(ParamFloat<kav::params::RC_KILLSWITCH_TH>) _param_rc_killswitch_th,
		(ParamFloat<kav::params::RC_ARMSWITCH_TH>) _param_rc_armswitch_th,
		(ParamFloat<kav::params::RC_TRANS_TH>) _param_rc_trans_th,
		(ParamFloat<kav::params::RC_GEAR_TH>) _param_rc_gear_th,
		(ParamFloat<kav::params::RC_ENG_MOT_TH>) _param_rc_eng_mot_th,
		(ParamFloat<kav::params::RC_PAYLOAD_TH>) _param_rc_payload_th,
		(ParamFloat<kav::params::RC_PAYLOAD_MIDTH>) _param_rc_payload_midth
	)
};

} // namespace rc_update

/*
 * Declares a module that runs as a work item and passes pilot input through in stages. Three
 * instances of manual_control_input go to a selector, and the chosen one is published as
 * manual_control_setpoint. Its sticks also feed hysteresis timers that become arm, disarm and kill
 * requests, while switch records are compared with the previous one so that a change, not a held
 * position, causes a request. Requests leave as action_request, landing_gear or a camera command,
 * so this class asks for actions and does not carry them out.
 */
#pragma once
// manual_control: selects the pilot's input and turns gestures and switch changes into requests.

#include "ManualControlSelector.hpp"
#include "MovingDiff.hpp"

#include <drivers/drv_hrt.h>
#include <hysteresis/hysteresis.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/action_request.h>
#include <vidi/topics/landing_gear.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/manual_control_switches.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/vehicle_status.h>

class ManualControl : public ModuleBase, public ModuleParams, public kav::ScheduledWorkItem
{
public:
	static constexpr int MAX_MANUAL_INPUT_COUNT = 3;
	static Descriptor desc;

	ManualControl();
	~ManualControl() override;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	int print_status() override;
	kav::WorkItem *module_work_item() override { return this; }
	void request_stop() override;

private:
	void Run() override;
	void updateParams() override;
	void processInput(hrt_abstime now);
	void processStickArming(const manual_control_setpoint_s &input);
	void processSwitches(hrt_abstime now);
	// Slots count from 1, so slot 3 reads COM_FLTMODE3. A slot parameter of -1 gives no request,
	// and a value of 7 is translated to navigation state 14 before it is sent.
	void evaluateModeSlot(uint8_t slot);
	// The default mode of 0 serves requests that carry no mode, such as kill or arm.
	void sendActionRequest(uint8_t action, uint8_t source, int8_t mode = 0);
	void sendCameraCommand(uint32_t command, float param2, float param3 = 0.f, float param4 = 0.f);

	// The instance numbers are written out by hand, so a change of MAX_MANUAL_INPUT_COUNT needs a
	// matching change in this list.
	vIDI::SubscriptionCallbackWorkItem _manual_control_input_subs[MAX_MANUAL_INPUT_COUNT] {
		{this, ORB_ID(manual_control_input), 0},
		{this, ORB_ID(manual_control_input), 1},
		{this, ORB_ID(manual_control_input), 2},
	};
	vIDI::SubscriptionCallbackWorkItem _manual_control_switches_sub{this, ORB_ID(manual_control_switches)};
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};

	vIDI::Publication<action_request_s> _action_request_pub{ORB_ID(action_request)};
	vIDI::Publication<landing_gear_s> _landing_gear_pub{ORB_ID(landing_gear)};
	vIDI::Publication<manual_control_setpoint_s> _manual_control_setpoint_pub{ORB_ID(manual_control_setpoint)};

	ManualControlSelector _selector;
	orb_advert_t _mavlink_log_pub{nullptr};
	hrt_abstime _timestamp_last_loop{0};
	// Starts at -1, the same value the selector gives when no input is chosen.
	int _previous_manual_control_input_instance{-1};
	// Tells a real earlier record from the zeroed one below, which must not count as a switch
	// position.
	bool _previous_switches_initialized{false};
	manual_control_switches_s _previous_switches{};
	bool _published_invalid_once{false};

	// Each gesture has its own timer, so that holding one does not count towards another.
	systemlib::Hysteresis _stick_arm_hysteresis{false};
	systemlib::Hysteresis _stick_disarm_hysteresis{false};
	systemlib::Hysteresis _stick_kill_hysteresis{false};
	systemlib::Hysteresis _button_arm_hysteresis{false};

	MovingDiff _roll_diff;
	MovingDiff _pitch_diff;
	MovingDiff _yaw_diff;
	MovingDiff _throttle_diff;

	perf_counter_t _loop_perf;
	perf_counter_t _loop_interval_perf;

	uint32_t _image_sequence{0};
	// The video switch works as a toggle: one move to ON starts recording and the next move to ON
	// stops it, so the state has to be remembered here.
	bool _video_recording{false};
	bool _armed{false};
	uint8_t _system_id{1};
	bool _rotary_wing{false};
	bool _vtol{false};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::COM_RC_IN_MODE>) _param_com_rc_in_mode,
		(ParamFloat<kav::params::COM_RC_LOSS_T>) _param_com_rc_loss_t,
		(ParamFloat<kav::params::COM_RC_STICK_OV>) _param_com_rc_stick_ov,
		(ParamInt<kav::params::MAN_ARM_GESTURE>) _param_man_arm_gesture,
		(ParamFloat<kav::params::MAN_KILL_GEST_T>) _param_man_kill_gest_t,
		(ParamInt<kav::params::COM_ARM_SWISBTN>) _param_com_arm_swisbtn,
		(ParamInt<kav::params::COM_FLTMODE1>) _param_fltmode_1,
		(ParamInt<kav::params::COM_FLTMODE2>) _param_fltmode_2,
		(ParamInt<kav::params::COM_FLTMODE3>) _param_fltmode_3,
		(ParamInt<kav::params::COM_FLTMODE4>) _param_fltmode_4,
		(ParamInt<kav::params::COM_FLTMODE5>) _param_fltmode_5,
		(ParamInt<kav::params::COM_FLTMODE6>) _param_fltmode_6
	)
};

/*
 * Declares a work item that a new torque setpoint can wake; thrust, vehicle state, motor failures
 * and parameter changes arrive through subscriptions that Run() has to poll. An effectiveness
 * object stands for the airframe, and an array of allocation objects, one slot per effectiveness
 * matrix, stands for the solving side. Both are held by raw pointer. Results leave through motor,
 * servo and servo trim topics, with two status publishers beside them.
 */
#pragma once
// control_allocator: body torque and thrust demands to normalized motor and servo setpoints through
// the vehicle's effectiveness model, on wq:rate_ctrl behind the rate controller.

#include "ActuatorGroupPreflightCheck.hpp"

#include <ActuatorEffectiveness.hpp>
#include <ControlAllocation.hpp>

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/actuator_motors.h>
#include <vidi/topics/actuator_servos.h>
#include <vidi/topics/actuator_servos_trim.h>
#include <vidi/topics/control_allocator_status.h>
#include <vidi/topics/failure_detector_status.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_status.h>
#include <vidi/topics/vehicle_thrust_setpoint.h>
#include <vidi/topics/vehicle_torque_setpoint.h>

class ControlAllocator : public ModuleBase, public ModuleParams, public kav::ScheduledWorkItem
{
public:
	// These limits are borrowed from the allocation class and the message definitions, so the
	// arrays sized by them follow a change made there.
	static constexpr int NUM_ACTUATORS = ControlAllocation::NUM_ACTUATORS;
	static constexpr int NUM_AXES = ControlAllocation::NUM_AXES;
	static constexpr int MAX_NUM_MOTORS = actuator_motors_s::NUM_CONTROLS;
	static constexpr int MAX_NUM_SERVOS = actuator_servos_s::NUM_CONTROLS;
	// In seconds, while hrt_abstime counts microseconds: 2 s must be compared as 2000000.
	static constexpr float ICE_SHEDDING_ON_SEC = 2.f;
	static constexpr float ICE_SHEDDING_OUTPUT = 0.01f;

	using ActuatorVector = ActuatorEffectiveness::ActuatorVector;

	// NONE is negative because 0 is a real airframe; the initial state therefore differs from each
	// selectable value. Enumerators are numbered explicitly so that inserting one does not shift
	// the others.
	enum class EffectivenessSource {
		NONE = -1,
		MULTIROTOR = 0,
		FIXED_WING = 1,
		STANDARD_VTOL = 2,
		TILTROTOR_VTOL = 3,
		TAILSITTER_VTOL = 4,
		ROVER_ACKERMANN = 5,
		ROVER_DIFFERENTIAL = 6,
		MOTORS_6DOF = 7,
		MULTIROTOR_WITH_TILT = 8,
		CUSTOM = 9,
		HELICOPTER_TAIL_ESC = 10,
		HELICOPTER_TAIL_SERVO = 11,
		HELICOPTER_COAXIAL = 12,
		ROVER_MECANUM = 13,
		SPACECRAFT_2D = 14,
	};

	enum class FailureMode {
		IGNORE = 0,
		REMOVE_FIRST_FAILING_MOTOR = 1,
	};

	ControlAllocator();
	~ControlAllocator() override;

	static Descriptor desc;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	bool init();

	int print_status() override;
	void request_stop() override;
	kav::WorkItem *module_work_item() override { return this; }

private:
	void Run() override;

	void parameters_updated();
	bool update_effectiveness_source();
	void update_allocation_method(bool force);
	void update_effectiveness_matrix_if_needed(EffectivenessUpdateReason reason)
	{
		// Takes the time stamp itself, for callers that have no cycle time at hand, and leaves the
		// work to the two-argument overload.
		update_effectiveness_matrix_if_needed(reason, hrt_absolute_time());
	}
	// The same at the cycle's time now.
	void update_effectiveness_matrix_if_needed(EffectivenessUpdateReason reason, hrt_abstime now);
	void check_for_motor_failures();
	void handle_stopped_motors(hrt_abstime now);
	float get_ice_shedding_output(hrt_abstime now) const;
	void publish_actuator_controls();
	void publish_control_allocator_status(int matrix_index);
	void print_matrix_table(int instance) const;

	AllocationMethod _allocation_method_id{AllocationMethod::NONE};
	// All slots start null and the count starts at 0, so nothing may be dereferenced before the
	// allocation objects exist.
	ControlAllocation *_control_allocation[ActuatorEffectiveness::MAX_NUM_MATRICES] {};
	int _num_control_allocation{0};
	hrt_abstime _last_effectiveness_update{0};

	EffectivenessSource _effectiveness_source_id{EffectivenessSource::NONE};
	ActuatorEffectiveness *_actuator_effectiveness{nullptr};

	uint8_t _control_allocation_selection_indexes[NUM_ACTUATORS * 2] {};
	// Indexed by ActuatorType cast to int, which requires COUNT to stay the last enumerator.
	int _num_actuators[(int)ActuatorType::COUNT] {};

	// The one subscription here that can schedule this work item. A thrust message alone starts no
	// cycle, so a publisher should send thrust before torque; in the other order a run may pair
	// new torque with the previous thrust.
	vIDI::SubscriptionCallbackWorkItem _vehicle_torque_setpoint_sub{this, ORB_ID(vehicle_torque_setpoint), 0};
	vIDI::Subscription _vehicle_thrust_setpoint_sub{ORB_ID(vehicle_thrust_setpoint), 0};
	// Instance 1 of both setpoints is read by polling only, so it takes effect in cycles that
	// something else has started.
	vIDI::Subscription _vehicle_torque_setpoint1_sub{ORB_ID(vehicle_torque_setpoint), 1};
	vIDI::Subscription _vehicle_thrust_setpoint1_sub{ORB_ID(vehicle_thrust_setpoint), 1};

	// Two multi-instance publishers on the same topic, so each gets its own instance and
	// subscribers can tell the two status streams apart.
	vIDI::PublicationMulti<control_allocator_status_s> _control_allocator_status_pub[2] {
		vIDI::PublicationMulti<control_allocator_status_s>{ORB_ID(control_allocator_status)},
		vIDI::PublicationMulti<control_allocator_status_s>{ORB_ID(control_allocator_status)}};
	vIDI::Publication<actuator_motors_s> _actuator_motors_pub{ORB_ID(actuator_motors)};
	vIDI::Publication<actuator_servos_s> _actuator_servos_pub{ORB_ID(actuator_servos)};
	vIDI::Publication<actuator_servos_trim_s> _actuator_servos_trim_pub{ORB_ID(actuator_servos_trim)};

	// The interval is in microseconds: updates are reported at most once per second, so a burst of
	// parameter changes does not cause a reload for each one.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _vehicle_control_mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::Subscription _failure_detector_status_sub{ORB_ID(failure_detector_status)};

	ActuatorGroupPreflightCheck _actuator_group_preflight_check;

	matrix::Vector3f _torque_sp;
	matrix::Vector3f _thrust_sp;

	bool _publish_controls{true};
	// Sixteen bits leave room for 16 motors at one bit each; a larger MAX_NUM_MOTORS would need
	// wider masks here and in _motor_stop_mask.
	uint16_t _handled_motor_failure_bitmask{0};
	uint16_t _motor_stop_mask{0};

	// Has no default initializer, unlike the plain state around it, so the constructor must set it
	// before use.
	perf_counter_t _loop_perf;

	bool _is_vtol{false};
	// Starts at 0, so a time step computed from it in the first cycle would span the time since
	// boot rather than one cycle.
	hrt_abstime _last_run{0};
	hrt_abstime _timestamp_sample{0};
	hrt_abstime _last_status_pub{0};

	// Mirrors Params element by element: the handle at index i belongs to the value at index i, so
	// both structs must change together.
	struct ParamHandles {
		param_t slew_rate_motors[MAX_NUM_MOTORS];
		param_t slew_rate_servos[MAX_NUM_SERVOS];
	};
	struct Params {
		float slew_rate_motors[MAX_NUM_MOTORS];
		float slew_rate_servos[MAX_NUM_SERVOS];
	};
	ParamHandles _param_handles{};
	Params _params{};
	bool _has_slew_rate{false};

	// Refreshed together by ModuleParams::updateParams(). The per-actuator slew rates are arrays
	// and go through the param_t handles above instead.
	DEFINE_PARAMETERS(
		(ParamInt<kav::params::CA_AIRFRAME>) _param_ca_airframe,
		(ParamInt<kav::params::CA_METHOD>) _param_ca_method,
		(ParamInt<kav::params::CA_FAILURE_MODE>) _param_ca_failure_mode,
		(ParamInt<kav::params::CA_R_REV>) _param_r_rev,
		(ParamFloat<kav::params::CA_ICE_PERIOD>) _param_ice_shedding_period
	)
};

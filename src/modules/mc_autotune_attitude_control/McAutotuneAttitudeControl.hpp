/*
 * Runs a tune as a state machine on a work queue. A start command wakes it, each torque sample
 * then feeds the filters and the estimator of the axis being excited, and about every 100 ms the
 * state steps, the gains are recomputed and the status goes out with the next excitation value.
 * Gains pass from the estimator into _kid, from there into one slot per axis, and reach the
 * parameters after all three axes have been checked. The sample interval must be known before the
 * first axis starts. Sticks, a mode change or a timeout lead to the fail state.
 */
#pragma once
// mc_autotune_attitude_control: on request, excites roll, pitch and yaw in turn, identifies each rate
// loop, computes rate and attitude gains by pole placement, checks them and applies them by MC_AT_APPLY.

#include "autotune_gains.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/WorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <matrix/math.hpp>
#include <autotune_status.hpp>
#include <sample_interval.hpp>
#include <step_train.hpp>
#include <system_identification.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/topics/actuator_controls_status.h>
#include <vidi/topics/autotune_attitude_control_status.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_status.h>
#include <vidi/topics/vehicle_torque_setpoint.h>

class McAutotuneAttitudeControl : public ModuleBase, public ModuleParams, public kav::WorkItem
{
public:
	McAutotuneAttitudeControl();
	~McAutotuneAttitudeControl() override;

	static Descriptor desc;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	bool init();

	int print_status() override;
	void request_stop() override;
	kav::WorkItem *module_work_item() override { return this; }

private:
	// The values are those of the status message, so publishStatus() can cast the state directly.
	// The state machine adds 1 to get from an axis to its pause, so each pause has to be numbered
	// right after its axis.
	enum class state : uint8_t {
		idle = autotune_attitude_control_status_s::STATE_IDLE,
		init = autotune_attitude_control_status_s::STATE_INIT,
		roll = autotune_attitude_control_status_s::STATE_ROLL,
		roll_pause = autotune_attitude_control_status_s::STATE_ROLL_PAUSE,
		pitch = autotune_attitude_control_status_s::STATE_PITCH,
		pitch_pause = autotune_attitude_control_status_s::STATE_PITCH_PAUSE,
		yaw = autotune_attitude_control_status_s::STATE_YAW,
		yaw_pause = autotune_attitude_control_status_s::STATE_YAW_PAUSE,
		verification = autotune_attitude_control_status_s::STATE_VERIFICATION,
		apply = autotune_attitude_control_status_s::STATE_APPLY,
		test = autotune_attitude_control_status_s::STATE_TEST,
		complete = autotune_attitude_control_status_s::STATE_COMPLETE,
		fail = autotune_attitude_control_status_s::STATE_FAIL,
		wait_for_disarm = autotune_attitude_control_status_s::STATE_WAIT_FOR_DISARM,
	};

	void Run() override;

	void takeCommands();
	void checkFilters();
	void updateStateMachine(hrt_abstime now);
	void setState(state s, hrt_abstime now);
	void startAxis(state s, hrt_abstime now, float input_scale);
	// Keeps the gains of the axis just identified; true once the axis has converged.
	bool axisDone(int axis, hrt_abstime now);
	bool abortRequested(hrt_abstime now);
	// Can be called with the callback already registered; it then changes nothing and returns
	// true.
	bool registerActuatorControlsCallback();
	void updateGains();
	matrix::Vector3f getIdentificationSignal();
	void publishStatus(hrt_abstime now);
	void saveGainsToParams();
	void backupAndSaveGainsToParams();
	float riseTime() const;
	// Time step of the estimator in seconds; the gains are computed for this step and not for the
	// sample interval.
	float modelDt() const { return float(_model_update_scaler) * _filter_dt; }
	int axisOfState() const;

	SystemIdentification _sys_id;
	autotune::StepTrain _signal;

	state _state{state::idle};
	// Set on every state change; the axis minimum, the pauses, the test window and the timeout are
	// all measured from it.
	hrt_abstime _state_start_time{0};

	autotune::VehicleState _vehicle;
	uint8_t _start_flight_mode{0};
	// Stays set for the whole tune and is cleared on the return to idle.
	bool _vehicle_cmd_start_autotune{false};

	// Gains of the latest pass for the current axis, recomputed while the estimate still moves;
	// they count once axisDone() has copied them.
	mc_autotune::AxisGains _kid{};
	// Indexed roll, pitch, yaw and in ideal form: the integral and derivative gains are relative
	// to _rate_k. After gains are applied in flight with a backup, these vectors hold the previous
	// gains instead.
	matrix::Vector3f _rate_k{};
	matrix::Vector3f _rate_i{};
	matrix::Vector3f _rate_d{};
	matrix::Vector3f _att_p{};
	matrix::Vector3f _control_power{};
	// True when the vectors above hold the previous gains. Starting an axis or the verification
	// clears it, so a backup from an earlier tune cannot be written back.
	bool _gains_backup_available{false};
	// Factor on the torque before identification, the inverse of the axis's P times K. It must
	// stay the same from the estimator reset until the gains of that axis are kept.
	float _input_scale{1.f};

	autotune::SampleInterval _interval;
	// Zero means nothing has been published yet, which lets the first sample publish without
	// waiting.
	hrt_abstime _last_publish{0};
	hrt_abstime _last_model_update{0};
	float _sample_interval_avg{0.01f};
	// Interval the filters are set up for. It follows the measured average when that differs by
	// more than 1 %; the starting value is a placeholder until _are_filters_initialized is set.
	float _filter_dt{0.01f};
	bool _are_filters_initialized{false};
	// Samples per estimator update, at least 1.
	int _model_update_scaler{1};
	int _model_update_counter{0};

	// Bounds in seconds for the desired estimator step, before it is rounded down to whole
	// samples.
	static constexpr float kModelDtMin = 0.002f;
	static constexpr float kModelDtMax = 0.01f;
	// Also the step length of the excitation, whose low-pass factor is worked out for 100 ms.
	static constexpr hrt_abstime kPublishingDtUs = 100000;

	vIDI::SubscriptionCallbackWorkItem _vehicle_torque_setpoint_sub{this, ORB_ID(vehicle_torque_setpoint), 0};
	// wakes the module for a start request while the torque callback is off
	vIDI::SubscriptionCallbackWorkItem _vehicle_command_sub{this, ORB_ID(vehicle_command)};
	vIDI::Subscription _parameter_update_sub{ORB_ID(parameter_update)};
	vIDI::Subscription _actuator_controls_status_sub{ORB_ID(actuator_controls_status_0)};
	vIDI::Subscription _manual_control_setpoint_sub{ORB_ID(manual_control_setpoint)};
	vIDI::Subscription _vehicle_angular_velocity_sub{ORB_ID(vehicle_angular_velocity)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};

	vIDI::Publication<autotune_attitude_control_status_s> _autotune_attitude_control_status_pub{
		ORB_ID(autotune_attitude_control_status)};

	// Allocated in the constructor and freed in the destructor.
	perf_counter_t _cycle_perf;

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::MC_AT_APPLY>) _param_mc_at_apply,
		(ParamFloat<kav::params::MC_AT_SYSID_AMP>) _param_mc_at_sysid_amp,
		(ParamFloat<kav::params::MC_AT_RISE_TIME>) _param_mc_at_rise_time,
		(ParamFloat<kav::params::IMU_GYRO_CUTOFF>) _param_imu_gyro_cutoff,
		(ParamFloat<kav::params::MC_ROLLRATE_P>) _param_mc_rollrate_p,
		(ParamFloat<kav::params::MC_ROLLRATE_K>) _param_mc_rollrate_k,
		(ParamFloat<kav::params::MC_ROLLRATE_I>) _param_mc_rollrate_i,
		(ParamFloat<kav::params::MC_ROLLRATE_D>) _param_mc_rollrate_d,
		(ParamFloat<kav::params::MC_ROLL_P>) _param_mc_roll_p,
		(ParamFloat<kav::params::MC_PITCHRATE_P>) _param_mc_pitchrate_p,
		(ParamFloat<kav::params::MC_PITCHRATE_K>) _param_mc_pitchrate_k,
		(ParamFloat<kav::params::MC_PITCHRATE_I>) _param_mc_pitchrate_i,
		(ParamFloat<kav::params::MC_PITCHRATE_D>) _param_mc_pitchrate_d,
		(ParamFloat<kav::params::MC_PITCH_P>) _param_mc_pitch_p,
		(ParamFloat<kav::params::MC_YAWRATE_P>) _param_mc_yawrate_p,
		(ParamFloat<kav::params::MC_YAWRATE_K>) _param_mc_yawrate_k,
		(ParamFloat<kav::params::MC_YAWRATE_I>) _param_mc_yawrate_i,
		(ParamFloat<kav::params::MC_YAWRATE_D>) _param_mc_yawrate_d,
		(ParamFloat<kav::params::MC_YAW_P>) _param_mc_yaw_p
	)
};

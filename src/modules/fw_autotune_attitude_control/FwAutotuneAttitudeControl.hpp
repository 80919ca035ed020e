/*
 * Runs a tuning sequence as a state machine on a work queue, woken by torque setpoints once init()
 * has registered the callbacks. A request leads from idle through roll, pitch and yaw, then
 * through verification to applying the gains. Each torque sample and the latest body rate feed the
 * estimator; about every 20 ms the state advances, the gains are recomputed and a status with the
 * excitation as a rate setpoint is published. Identification, saving and reverting share the gain
 * members, so what these hold depends on the state.
 */
#pragma once
// fw_autotune_attitude_control: on request, finds an excitation amplitude per axis, excites roll, pitch
// and yaw in turn with a sine sweep or a step train, identifies each rate loop, computes its P, I and
// feed-forward and the attitude time constant, checks them and applies them by FW_AT_APPLY.

#include "fw_autotune_gains.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/WorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <mathlib/math/filter/AlphaFilter.hpp>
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

#include <cfloat>
#include <cmath>

class FwAutotuneAttitudeControl : public ModuleBase, public ModuleParams, public kav::WorkItem
{
public:
	explicit FwAutotuneAttitudeControl(bool vtol);
	~FwAutotuneAttitudeControl() override;

	static Descriptor desc;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	bool init();

	int print_status() override;
	void request_stop() override;
	kav::WorkItem *module_work_item() override { return this; }

private:
	using Status = autotune_attitude_control_status_s;

	// The values are the published status numbers, and the code also relies on their order: an
	// amplitude detection state plus one must be its identification state, and init to test is the
	// range in which aborts and timeouts apply.
	enum class state : uint8_t {
		idle = Status::STATE_IDLE,
		init = Status::STATE_INIT,
		roll_amp_detection = Status::STATE_ROLL_AMPLITUDE_DETECTION,
		roll = Status::STATE_ROLL,
		roll_pause = Status::STATE_ROLL_PAUSE,
		pitch_amp_detection = Status::STATE_PITCH_AMPLITUDE_DETECTION,
		pitch = Status::STATE_PITCH,
		pitch_pause = Status::STATE_PITCH_PAUSE,
		yaw_amp_detection = Status::STATE_YAW_AMPLITUDE_DETECTION,
		yaw = Status::STATE_YAW,
		yaw_pause = Status::STATE_YAW_PAUSE,
		verification = Status::STATE_VERIFICATION,
		apply = Status::STATE_APPLY,
		test = Status::STATE_TEST,
		complete = Status::STATE_COMPLETE,
		fail = Status::STATE_FAIL,
		wait_for_disarm = Status::STATE_WAIT_FOR_DISARM,
	};

	// Progress of the amplitude search within one axis: startAxis puts it back to init, and
	// complete lets updateAxis go on to identification.
	enum class amplitudeDetectionState : uint8_t {
		init = 0,
		first_period,
		second_period,
		increase_amplitude,
		set_amplitude,
		complete,
	};

	void Run() override;

	void takeCommands();
	bool auxSwitchOn();
	void checkFilters();
	void updateStateMachine(hrt_abstime now);
	void setState(state s, hrt_abstime now);
	void startAxis(state s, hrt_abstime now, float rate_p);
	// Amplitude detection, then identification, of one axis; its pause follows.
	void updateAxis(int axis, hrt_abstime now);
	void checkAbortAndTimeout(hrt_abstime now);
	// rate is a magnitude and target a share of the axis limit, both in rad/s; updateAxis reads
	// the outcome from _amplitude_detection_state.
	void updateAmplitudeDetectionState(hrt_abstime now, float rate, float target);
	float rateLimit(int axis) const;
	int axisOfState() const;
	bool amplitudeDetecting() const;
	matrix::Vector3f excitation(hrt_abstime now);
	float getIdentificationSignal(hrt_abstime now);
	matrix::Vector3f scaleInputSignal(float s);
	void publishStatus(hrt_abstime now);
	void saveGainsToParams();
	void backupAndSaveGainsToParams();
	// 1 / x, or 1 for an x of 0
	static float inverse(float x) { return fabsf(x) > FLT_EPSILON ? 1.f / x : 1.f; }

	SystemIdentification _sys_id;
	autotune::StepTrain _step_train;

	state _state{state::idle};
	hrt_abstime _state_start_time{0};
	amplitudeDetectionState _amplitude_detection_state{amplitudeDetectionState::init};

	float _signal_amp{kSignalAmpStep};
	bool _rate_reached{false};
	// Restarts the timeout during the search, so that a slowly growing amplitude is not taken for
	// a stuck one.
	hrt_abstime _time_last_amplitude_increase{0};

	matrix::Vector3f _angular_velocity{};
	autotune::VehicleState _vehicle;
	// The navigation state at the start of the run; leaving it aborts the tuning.
	uint8_t _start_flight_mode{0};
	bool _aux_switch_en{false};
	// Latched by a command and cleared on the return to idle, unlike the switch, which is read
	// anew at each wake-up.
	bool _vehicle_cmd_start_autotune{false};
	bool _want_start_autotune{false};

	// Gains from the model as it stands, recomputed before each status; they are copied into the
	// vectors below only on convergence.
	fw_autotune::AxisGains _kiff{};
	matrix::Vector3f _rate_k{};
	matrix::Vector3f _rate_i{};
	matrix::Vector3f _rate_ff{};
	matrix::Vector3f _att_p{};
	matrix::Vector3f _control_power{};
	// False from the start of each axis until the vectors above hold the old gains; while it is
	// false, a failed test writes nothing back.
	bool _gains_backup_available{false};
	float _input_scale{1.f};

	autotune::SampleInterval _interval;
	// 0 means that nothing was published yet, which lets the first torque sample through at once.
	hrt_abstime _last_publish{0};
	// Stays above zero: it starts at 0.01 s and checkFilters replaces it only with positive
	// averages.
	float _sample_interval_avg{0.01f};
	float _filter_sample_rate{1.f};
	bool _are_filters_initialized{false};

	// the scaled excitation's low-pass (0.2 s at the 20 ms publications)
	AlphaFilter<float> _signal_filter{0.02f, 0.2f};

	static constexpr float kSignalAmpMax = 5.f;
	static constexpr float kSignalAmpStep = 0.1f;
	static constexpr hrt_abstime kPublishingDtUs = 20000;

	// Its callback wakes Run; the constructor picks instance 1 for VTOL and 0 otherwise.
	vIDI::SubscriptionCallbackWorkItem _vehicle_torque_setpoint_sub;
	vIDI::SubscriptionCallbackWorkItem _parameter_update_sub{this, ORB_ID(parameter_update)};
	vIDI::Subscription _actuator_controls_status_sub;
	vIDI::Subscription _manual_control_setpoint_sub{ORB_ID(manual_control_setpoint)};
	vIDI::Subscription _vehicle_angular_velocity_sub{ORB_ID(vehicle_angular_velocity)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _vehicle_command_sub{ORB_ID(vehicle_command)};

	vIDI::Publication<autotune_attitude_control_status_s> _autotune_attitude_control_status_pub{
		ORB_ID(autotune_attitude_control_status)};

	orb_advert_t _mavlink_log_pub{nullptr};
	perf_counter_t _cycle_perf;

	// Loaded by updateParams() in the constructor and again on each parameter update.
	DEFINE_PARAMETERS(
		(ParamInt<kav::params::FW_AT_AXES>) _param_fw_at_axes,
		(ParamInt<kav::params::FW_AT_MAN_AUX>) _param_fw_at_man_aux,
		(ParamInt<kav::params::FW_AT_APPLY>) _param_fw_at_apply,
		(ParamInt<kav::params::FW_AT_SYSID_TYPE>) _param_fw_at_sysid_type,
		(ParamFloat<kav::params::FW_AT_SYSID_F0>) _param_fw_at_sysid_f0,
		(ParamFloat<kav::params::FW_AT_SYSID_F1>) _param_fw_at_sysid_f1,
		(ParamInt<kav::params::FW_AT_SYSID_TIME>) _param_fw_at_sysid_time,
		(ParamFloat<kav::params::IMU_GYRO_CUTOFF>) _param_imu_gyro_cutoff,
		(ParamFloat<kav::params::FW_RR_P>) _param_fw_rr_p,
		(ParamFloat<kav::params::FW_RR_I>) _param_fw_rr_i,
		(ParamFloat<kav::params::FW_RR_FF>) _param_fw_rr_ff,
		(ParamFloat<kav::params::FW_R_RMAX>) _param_fw_r_rmax,
		(ParamFloat<kav::params::FW_R_TC>) _param_fw_r_tc,
		(ParamFloat<kav::params::FW_PR_P>) _param_fw_pr_p,
		(ParamFloat<kav::params::FW_PR_I>) _param_fw_pr_i,
		(ParamFloat<kav::params::FW_PR_FF>) _param_fw_pr_ff,
		(ParamFloat<kav::params::FW_P_RMAX_POS>) _param_fw_p_rmax_pos,
		(ParamFloat<kav::params::FW_P_RMAX_NEG>) _param_fw_p_rmax_neg,
		(ParamFloat<kav::params::FW_P_TC>) _param_fw_p_tc,
		(ParamFloat<kav::params::FW_YR_P>) _param_fw_yr_p,
		(ParamFloat<kav::params::FW_YR_I>) _param_fw_yr_i,
		(ParamFloat<kav::params::FW_YR_FF>) _param_fw_yr_ff,
		(ParamFloat<kav::params::FW_Y_RMAX>) _param_fw_y_rmax
	)
};

/*
 * Declares a detector that turns estimator and sensor topics into one flag per kind of failure,
 * and the injector it owns, which turns failure commands into bit masks of motors. The caller runs
 * update() once per cycle with the vehicle status and control mode, then reads the flags through
 * getStatus() and the masks through injector(), both read-only. publishStatus() is a separate call
 * and takes the ESC and motor results as arguments, because the caller supplies them.
 */
#pragma once
// Flight-critical failures the estimator and sensors do not report themselves (attitude beyond limits,
// uncommanded altitude loss, an external trigger, an imbalanced propeller), and the failure injector
// that switches motors off or marks their ESC telemetry for tests.

#include <drivers/drv_hrt.h>
#include <lib/hysteresis/hysteresis.h>
#include <lib/parameters/module_params.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/failure_detector_status.h>
#include <vidi/topics/pwm_input.h>
#include <vidi/topics/sensor_selection.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_imu_status.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_local_position_setpoint.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_status.h>

#include <math.h>
#include <stdint.h>

class FailureInjector
{
public:
	static constexpr uint16_t kCommandInjectFailure = 420;
	static constexpr int kUnitSystemMotor = 101;
	// Motor instances run from 1 to 12 and instance n owns bit n - 1 of each mask, so motor 2 is
	// 0x2 and all twelve are 0xFFF.
	static constexpr int kMotors = 12;

	// Injection starts disabled; while it is, a command changes no mask and gets no answer.
	void setEnabled(bool enabled) { _failure_injection_enabled = enabled; }
	void update();

	uint32_t motorStopMask() const { return _motor_stop_mask; }
	uint32_t escTelemetryBlockedMask() const { return _esc_telemetry_blocked_mask; }
	uint32_t escTelemetryWrongMask() const { return _esc_telemetry_wrong_mask; }

private:
	vIDI::Subscription _vehicle_command_sub{ORB_ID(vehicle_command)};
	vIDI::Publication<vehicle_command_ack_s> _command_ack_pub{ORB_ID(vehicle_command_ack)};
	bool _failure_injection_enabled{false};
	uint32_t _motor_stop_mask{0};
	uint32_t _esc_telemetry_blocked_mask{0};
	uint32_t _esc_telemetry_wrong_mask{0};
};

class FailureDetector : public ModuleParams
{
public:
	struct Status {
		bool roll{false};
		bool pitch{false};
		bool alt{false};
		bool ext{false};
		bool arm_escs{false};
		bool battery{false};
		bool imbalanced_prop{false};
		bool motor{false};

		// Compares field by field, so a flag added to the struct must be added here too, or two
		// statuses that differ only in it count as equal.
		bool operator!=(const Status &o) const
		{
			return roll != o.roll || pitch != o.pitch || alt != o.alt || ext != o.ext || arm_escs != o.arm_escs
			       || battery != o.battery || imbalanced_prop != o.imbalanced_prop || motor != o.motor;
		}
	};

	explicit FailureDetector(ModuleParams *parent);

	// One cycle; true when the status changed.
	bool update(const vehicle_status_s &vehicle_status, const vehicle_control_mode_s &vehicle_control_mode);
	void publishStatus(bool esc_arm_failure, uint16_t motor_failure_mask);

	const Status &getStatus() const { return _status; }
	float getImbalancedPropMetric() const { return _imbalanced_prop_lpf; }
	const FailureInjector &injector() const { return _failure_injector; }

private:
	void updateAttitudeStatus(const vehicle_status_s &vehicle_status);
	void updateAltitudeStatus(const vehicle_status_s &vehicle_status, const vehicle_control_mode_s &control_mode);
	void updateExternalAtsStatus();
	void updateImbalancedPropStatus();

	Status _status{};
	// Each hysteresis starts false, and a condition has to hold for its trigger time before the
	// flag rises: a roll beyond the limit for 0.2 s against a trigger time of 0.3 s leaves it
	// down.
	systemlib::Hysteresis _roll_failure_hysteresis{false};
	systemlib::Hysteresis _pitch_failure_hysteresis{false};
	systemlib::Hysteresis _alt_failure_hysteresis{false};
	systemlib::Hysteresis _ext_failure_hysteresis{false};
	// NAN marks that no reference is held yet, which 0 could not do because it is a valid local z.
	float _alt_loss_ref_z{NAN};
	uint8_t _alt_loss_z_reset_counter{0};
	// Starts at 0 and climbs with the filter's 5 s time constant: a steady metric of 35 is near
	// 27.8 after 8 s and 31.7 after 12 s.
	float _imbalanced_prop_lpf{0.f};
	uint32_t _selected_accel_device_id{0};
	hrt_abstime _imu_status_timestamp_prev{0};

	vIDI::Subscription _vehicle_attitude_sub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription _vehicle_local_position_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _vehicle_local_position_setpoint_sub{ORB_ID(vehicle_local_position_setpoint)};
	vIDI::Subscription _pwm_input_sub{ORB_ID(pwm_input)};
	vIDI::Subscription _sensor_selection_sub{ORB_ID(sensor_selection)};
	vIDI::Subscription _vehicle_imu_status_sub{ORB_ID(vehicle_imu_status)};
	vIDI::Publication<failure_detector_status_s> _failure_detector_status_pub{ORB_ID(failure_detector_status)};
	FailureInjector _failure_injector;

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::FD_FAIL_P>) _param_fd_fail_p,
		(ParamInt<kav::params::FD_FAIL_R>) _param_fd_fail_r,
		(ParamFloat<kav::params::FD_FAIL_R_TTRI>) _param_fd_fail_r_ttri,
		(ParamFloat<kav::params::FD_FAIL_P_TTRI>) _param_fd_fail_p_ttri,
		(ParamBool<kav::params::FD_EXT_ATS_EN>) _param_fd_ext_ats_en,
		(ParamInt<kav::params::FD_EXT_ATS_TRIG>) _param_fd_ext_ats_trig,
		(ParamInt<kav::params::FD_IMB_PROP_THR>) _param_fd_imb_prop_thr,
		(ParamFloat<kav::params::FD_ALT_LOSS>) _param_fd_alt_loss,
		(ParamFloat<kav::params::FD_ALT_LOSS_T>) _param_fd_alt_loss_t
	)
};

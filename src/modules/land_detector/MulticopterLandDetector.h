/*
 * Splits landing into stages that confirm one another, using thrust, motion and the commanded
 * descent. _update_topics() stores the inputs and sets the stage delays, then the ground contact
 * condition derives most of the flags, and the later conditions and the getters read them. The
 * getters must therefore run after the conditions, as the framework's Run() does. Inputs carry
 * their arrival or sample time, and a value older than 1 s no longer counts as valid.
 */
#pragma once
// Multicopter land detector: ground contact from low thrust and no motion, maybe landed from minimum
// thrust and no rotation, landed after that; free fall from the accelerometer norm.

#include "LandDetector.h"

#include <lib/parameters/param.h>
#include <vidi/topics/hover_thrust_estimate.h>
#include <vidi/topics/takeoff_status.h>
#include <vidi/topics/trajectory_setpoint.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_thrust_setpoint.h>

#include <math.h>

namespace land_detector
{

class MulticopterLandDetector : public LandDetector
{
public:
	MulticopterLandDetector();
	~MulticopterLandDetector() override = default;

protected:
	void _update_params() override;
	void _update_topics() override;
	bool _get_landed_state() override;
	bool _get_maybe_landed_state() override;
	bool _get_ground_contact_state() override;
	bool _get_freefall_state() override;
	bool _get_ground_effect_state() override;

	// These return flags cached by the stage conditions and compute nothing themselves.
	bool _get_in_descend() override { return _in_descend; }
	bool _get_has_low_throttle() override { return _has_low_throttle; }
	bool _get_horizontal_movement() override { return _horizontal_movement; }
	bool _get_vertical_movement() override { return _vertical_movement; }
	bool _get_rotational_movement() override { return _rotational_movement; }
	bool _get_close_to_ground_or_skipped_check() override { return _close_to_ground_or_skipped_check; }

private:
	// Falls back to the configured hover throttle until a first valid estimate has arrived; after
	// that the last estimate is used, even when it is old.
	float hoverThrust() const;

	// Looked up once in the constructor; _update_params() reads the values through them into
	// _params.
	struct {
		param_t minThrottle;
		param_t hoverThrottle;
		param_t minManThrottle;
		param_t landSpeed;
		param_t crawlSpeed;
	} _paramHandle{};

	struct {
		float minThrottle;
		float hoverThrottle;
		float minManThrottle;
		float landSpeed;
		float crawlSpeed;
	} _params{};

	vIDI::Subscription _vehicle_thrust_setpoint_sub{ORB_ID(vehicle_thrust_setpoint)};
	vIDI::Subscription _hover_thrust_estimate_sub{ORB_ID(hover_thrust_estimate)};
	vIDI::Subscription _trajectory_setpoint_sub{ORB_ID(trajectory_setpoint)};
	vIDI::Subscription _vehicle_control_mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::Subscription _takeoff_status_sub{ORB_ID(takeoff_status)};

	// NaN marks that no valid estimate has been received yet, which hoverThrust() tests for.
	float _hover_thrust_estimate{NAN};
	hrt_abstime _hover_thrust_estimate_last_valid{0};
	// Held during a descent: it may turn true there, but not false, so the throttle threshold does
	// not drop in the middle of a landing.
	bool _hover_thrust_estimate_valid{false};

	bool _flag_control_climb_rate_enabled{false};

	float _vehicle_thrust_setpoint_throttle{0.f};
	hrt_abstime _vehicle_thrust_setpoint_last_update{0};
	bool _vehicle_thrust_setpoint_valid{false};

	uint8_t _takeoff_state{takeoff_status_s::TAKEOFF_STATE_DISARMED};

	// Stands in for ground contact when there is no vertical speed estimate.
	systemlib::Hysteresis _minimum_thrust_8s_hysteresis{false};

	// Latched at the first range sensor reading.
	bool _dist_bottom_is_observable{false};
	bool _in_descend{false};
	bool _horizontal_movement{false};
	bool _vertical_movement{false};
	bool _rotational_movement{false};
	bool _has_low_throttle{false};
	bool _close_to_ground_or_skipped_check{false};
	bool _below_gnd_effect_hgt{false};

	// the detector's own parameters, a child of the framework's set
	struct Parameters : public ModuleParams {
		explicit Parameters(ModuleParams *parent) : ModuleParams(parent) {}

		DEFINE_PARAMETERS(
			(ParamFloat<kav::params::LNDMC_ROT_MAX>) lndmc_rot_max,
			(ParamFloat<kav::params::LNDMC_XY_VEL_MAX>) lndmc_xy_vel_max,
			(ParamFloat<kav::params::LNDMC_Z_VEL_MAX>) lndmc_z_vel_max,
			(ParamFloat<kav::params::LNDMC_ALT_GND>) lndmc_alt_gnd
		)
	} _param{this};
};

} // namespace land_detector

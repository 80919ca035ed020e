/*
 * Runs the fusion steps of the estimator for one delayed IMU sample, in a fixed order. System
 * flags come first because later steps read them; fake position and fake height follow the real
 * sources, and dead reckoning is judged after all of these. The steps share their results through
 * _control_status, which the covariance code reads too. updateGroundEffect stands apart and
 * settles the ground effect flag from the height above terrain or a timeout.
 */
#include "ekf.h"

using namespace estimator;

void Ekf::controlFusionModes(const imuSample &imu_delayed)
{
	// Taken before any step changes a flag, so that transitions show up as a difference, such as
	// leaving rest, which resets the zero gyro accumulation below.
	_control_status_prev = _control_status;
	_state_reset_count_prev = _state_reset_status.reset_count;

	traceFusionStep(FusionStep::SystemFlags);
	controlSystemFlags();

	traceFusionStep(FusionStep::TiltAlignment);

	// The sum of the two variances is tested: with equal errors, each must fall below about 2.1
	// degrees. This step only sets the flag, so later growth of the tilt variance does not clear
	// it here.
	if (!_control_status.flags.tilt_align) {
		// roll and pitch converged to within 3 degrees
		if (P(0, 0) + P(1, 1) < 0.0027415568f) {
			_control_status.flags.tilt_align = true;
		}
	}

	traceFusionStep(FusionStep::Mag);
	controlMagFusion(imu_delayed);

	traceFusionStep(FusionStep::OpticalFlow);
	controlOpticalFlowFusion(imu_delayed);

	traceFusionStep(FusionStep::Gnss);
	_fc.gps.available = (_params.ekf2_gps_ctrl != 0);

	if (_gps_buffer != nullptr && _fc.gps.enabled && _fc.gps.available) {
		controlGpsFusion(imu_delayed);

	} else {
		stopGnssFusion();
	}

	traceFusionStep(FusionStep::RangingBeacon);
	controlRangingBeaconFusion(imu_delayed);

	traceFusionStep(FusionStep::AuxGlobalPosition);
	_control_status.flags.aux_gpos = controlAuxGlobalPositionFusion(imu_delayed);

	traceFusionStep(FusionStep::AirData);
	controlAirDataFusion(imu_delayed);

	traceFusionStep(FusionStep::Sideslip);
	controlBetaFusion(imu_delayed);

	traceFusionStep(FusionStep::Drag);

	if (_params.ekf2_drag_ctrl > 0 && _drag_buffer != nullptr) {
		controlDragFusion(imu_delayed);
	}

	traceFusionStep(FusionStep::Height);
	controlHeightFusion(imu_delayed);

	traceFusionStep(FusionStep::Gravity);
	controlGravityFusion(imu_delayed);

	traceFusionStep(FusionStep::ExternalVision);
	controlExternalVisionFusion(imu_delayed);

	traceFusionStep(FusionStep::AuxVelocity);
	controlAuxVelFusion(imu_delayed);

	traceFusionStep(FusionStep::Terrain);
	controlTerrainFusion(imu_delayed);
	updateTerrainValidity();

	traceFusionStep(FusionStep::ZeroVelocity);

	// Rest must hold for two steps in a row, and more than 200000 us must have passed since the
	// last such fusion, which limits it to about five per second.
	if (_control_status.flags.vehicle_at_rest && _control_status_prev.flags.vehicle_at_rest
	    && (_time_last_zero_velocity_fuse + 200000 < imu_delayed.time_us)) {
		zeroVelocityUpdate(imu_delayed);
	}

	traceFusionStep(FusionStep::ZeroGyro);

	if ((_params.ekf2_imu_ctrl & static_cast<int32_t>(ImuCtrl::GyroBias)) != 0) {
		if (_control_status.flags.vehicle_at_rest) {
			zeroGyroUpdate(imu_delayed);

		} else if (_control_status_prev.flags.vehicle_at_rest) {
			resetZeroGyroAccumulation();
		}
	}

	traceFusionStep(FusionStep::FakePosition);
	controlFakePosFusion();

	traceFusionStep(FusionStep::FakeHeight);
	controlFakeHgtFusion();

	traceFusionStep(FusionStep::DeadReckoning);
	updateHorizontalDeadReckoningstatus();
	updateVerticalDeadReckoningStatus();

	traceFusionStep(FusionStep::HeadingObservable);
	const filter_control_status_u &cs = _control_status;
	// cs refers to _control_status itself, so this sees the flags as the steps above left them.
	// Moved further up, it would mix in flags from the previous sample.
	_control_status.flags.heading_observable = cs.flags.gnss_pos || cs.flags.aux_gpos || cs.flags.gnss_vel
			|| cs.flags.mag_hdg || cs.flags.mag_3D || cs.flags.ev_yaw || cs.flags.gnss_yaw
			|| (cs.flags.yaw_align && cs.flags.ev_pos);
}

void Ekf::controlSystemFlags()
{
	systemFlagUpdate system_flags;

	if (_system_flag_buffer == nullptr || !_system_flag_buffer->pop_first_older_than(_time_delayed_us, &system_flags)) {
		return;
	}

	_control_status.flags.vehicle_at_rest = system_flags.at_rest;

	// the time the vehicle was last reported in the air or on the ground
	if (system_flags.in_air) {
		_time_last_in_air = _time_delayed_us;

	} else {
		_time_last_on_ground_us = _time_delayed_us;
		// Altitude is positive up and this value positive down, hence the sign: 120 m gives -120.
		_last_on_ground_posD = -_gpos.altitude();
	}

	_control_status.flags.in_air = system_flags.in_air;
	_control_status.flags.fixed_wing = system_flags.is_fixed_wing;
	_control_status.flags.in_transition = system_flags.in_transition;

	// a false value does not clear the flag: updateGroundEffect does
	if (system_flags.gnd_effect) {
		_control_status.flags.gnd_effect = true;
		_time_last_gnd_effect_on = _time_delayed_us;
	}

	_control_status.flags.constant_pos = system_flags.constant_pos;
}

void Ekf::updateGroundEffect()
{
	if (_control_status.flags.in_air && !_control_status.flags.fixed_wing) {
		if (_terrain_valid) {
			// A valid terrain estimate decides alone, in both directions, and overrides the
			// reported flag.
			_control_status.flags.gnd_effect = getHagl() < _params.ekf2_gnd_max_hgt;

		} else if (_control_status.flags.gnd_effect) {
			if (isTimedOut(_time_last_gnd_effect_on, GNDEFFECT_TIMEOUT)) {
				_control_status.flags.gnd_effect = false;
			}
		}

	} else {
		_control_status.flags.gnd_effect = false;
	}
}

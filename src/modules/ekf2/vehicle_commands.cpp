// ekf2: vehicle commands addressed to the estimator (origin, external position, wind, heading, sensor enable).

#include "ekf2_module.hpp"

#include <kav_platform_common/log.h>

#include <cfloat>
#include <cmath>
#include <matrix/math.hpp>

namespace
{
float radians(float degrees) { return degrees * matrix::pi<float> / 180.f; }

// Commands for another vehicle are not ours to act on: only broadcasts and those for this system.
bool addressedToUs(const vehicle_command_s &cmd)
{
	// Stays 1 when MAV_SYS_ID is not found, so the comparison below still has an id to work with.
	int32_t own_system = 1;
	const param_t handle = param_find("MAV_SYS_ID");

	if (handle != PARAM_INVALID) {
		param_get(handle, &own_system);
	}

	return cmd.target_system == 0 || cmd.target_system == own_system;
}

// A command argument as an unsigned number truncated to 8 bits; false when it is none.
bool argumentAsUint8(float value, uint8_t &out)
{
	// The negated test also turns NaN away, since every comparison with NaN is false. The upper
	// bound is 2^32, which keeps the cast to uint32_t defined. Only the low 8 bits survive: 3.9
	// gives 3 and 257 gives 1. On false, out keeps its old value.
	if (!(value >= 0.f && value < 4294967296.f)) {
		return false;
	}

	out = uint8_t(uint32_t(value));
	return true;
}
} // namespace

void EKF2::handleVehicleCommand(const vehicle_command_s &cmd)
{
	// Filters before the address check: a command that is not listed here, or is meant for another
	// system, returns without an acknowledgement, and a case added to the second switch must be
	// added here too.
	switch (cmd.command) {
	case vehicle_command_s::VEHICLE_CMD_SET_GPS_GLOBAL_ORIGIN:
	case vehicle_command_s::VEHICLE_CMD_EXTERNAL_POSITION_ESTIMATE:
	case vehicle_command_s::VEHICLE_CMD_EXTERNAL_WIND_ESTIMATE:
	case vehicle_command_s::VEHICLE_CMD_EXTERNAL_ATTITUDE_ESTIMATE:
	case vehicle_command_s::VEHICLE_CMD_ESTIMATOR_SENSOR_ENABLE:
		break;

	default:
		return;
	}

	if (!addressedToUs(cmd)) {
		return;
	}

	// Cases overwrite this only to refuse or to pass on an outcome; wind and heading leave it as
	// accepted once their arguments pass.
	uint8_t result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED;

	switch (cmd.command) {
	case vehicle_command_s::VEHICLE_CMD_SET_GPS_GLOBAL_ORIGIN: {
			const double latitude = cmd.param5;
			const double longitude = cmd.param6;
			const float altitude = cmd.param7;

			// The altitude is tested first, so a non-finite one leaves the horizontal origin
			// untouched as well.
			if (std::isfinite(altitude) && _ekf.setLatLonOrigin(latitude, longitude)) {
				_ekf.setAltOrigin(altitude);
				const MapProjection &origin = _ekf.global_origin();
				const float origin_alt = _ekf.getEkfGlobalOriginAltitude();
				KAV_INFO("%d - New NED origin (LLA): %3.10f, %3.10f, %4.3f\n", _instance,
					 origin.getProjectionReferenceLat(), origin.getProjectionReferenceLon(),
					 double(std::isfinite(origin_alt) ? origin_alt : 0.f));

			} else {
				KAV_ERR("%d - Failed to set new NED origin (LLA): %3.10f, %3.10f, %4.3f\n", _instance, latitude,
					longitude, double(altitude));
				result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_FAILED;
			}

			break;
		}

	case vehicle_command_s::VEHICLE_CMD_EXTERNAL_POSITION_ESTIMATE:
		if (std::isfinite(cmd.param2) && std::isfinite(cmd.param5) && std::isfinite(cmd.param6)) {
			// Clamped to 0 to 15 s before the unsigned conversion: 2.5 gives 2500000 us, -1 gives
			// 0.
			const float delay_s = matrix::fmin(matrix::fmax(cmd.param2, 0.f), 15.f);
			const uint64_t delay_us = uint64_t(delay_s * 1e6f);
			// Unsigned subtraction would wrap around for a delay longer than the timestamp, so the
			// time stops at 0.
			const uint64_t observation_time = cmd.timestamp > delay_us ? cmd.timestamp - delay_us : 0;
			// A missing, zero or negative accuracy becomes 50; the one value serves for both
			// accuracy arguments.
			const float accuracy = (std::isfinite(cmd.param3) && cmd.param3 > FLT_EPSILON) ? cmd.param3 : 50.f;

			result = _ekf.resetGlobalPosToExternalObservation(cmd.param5, cmd.param6, cmd.param7, accuracy, accuracy,
					observation_time)
				 ? vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED
				 : vehicle_command_ack_s::VEHICLE_CMD_RESULT_FAILED;

		} else {
			result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;
		}

		break;

	// Speed and direction must be finite. Wind from 270 degrees is turned by half a circle and
	// wrapped, giving 90 degrees, or pi/2.
	case vehicle_command_s::VEHICLE_CMD_EXTERNAL_WIND_ESTIMATE:
		// The wind can only be taken on the ground; in the air the request is refused.
		if (_ekf.control_status().flags.in_air) {
			result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;

		} else if (!std::isfinite(cmd.param1) || !std::isfinite(cmd.param3)) {
			result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;

		} else {
			// param3 is where the wind comes from; the filter takes where it blows to
			const float direction = matrix::wrap_pi(radians(cmd.param3) + matrix::pi<float>);
			// an unknown accuracy (NaN) leaves the wind covariance of the axes it reaches as it is
			_ekf.resetWindToExternalObservation(cmd.param1, direction, cmd.param2, radians(cmd.param4));
		}

		break;

	case vehicle_command_s::VEHICLE_CMD_EXTERNAL_ATTITUDE_ESTIMATE:
		if (std::isfinite(cmd.param3)) {
			const float yaw = matrix::wrap_pi(radians(cmd.param3));
			const float yaw_accuracy = radians(cmd.param7);
			// The accuracy arrives in degrees and is squared in radians: 10 gives about 0.0305.
			// Without a finite one the fixed variance applies.
			const float variance = std::isfinite(cmd.param7) ? yaw_accuracy * yaw_accuracy : 0.12184696f;

			_ekf.set_heading_observable(true);

			// An aligned yaw is corrected by fusion. Otherwise the yaw is set directly and marked
			// aligned, so later commands take the fusion branch while that flag holds.
			if (_ekf.control_status().flags.yaw_align) {
				_ekf.resetYawByFusion(yaw, variance);

			} else {
				_ekf.resetQuatStateYaw(yaw, variance);
				_ekf.set_yaw_aligned(true);
			}

			_ekf.set_yaw_manual(true);
			_ekf.set_mag_heading_consistent(false);

		} else {
			result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED;
		}

		break;

	case vehicle_command_s::VEHICLE_CMD_ESTIMATOR_SENSOR_ENABLE:
		result = handleSensorFusionCommand(cmd);
		break;
	}

	// In multi mode every instance handles the command; the first one answers for the estimator.
	if (_instance > 0) {
		return;
	}

	vehicle_command_ack_s ack{};
	ack.command = cmd.command;
	ack.result = result;
	// The answer goes back to the sender, so the command's source becomes the target.
	ack.target_system = cmd.source_system;
	ack.target_component = cmd.source_component;
	ack.from_external = false;
	ack.timestamp = hrt_absolute_time();
	_vehicle_command_ack_pub.publish(ack);
}

// param1 picks the source, param2 the instance for source 3 only, and param3 the new state. Every
// refusal as unsupported happens before anything is changed.
uint8_t EKF2::handleSensorFusionCommand(const vehicle_command_s &cmd)
{
	if (!std::isfinite(cmd.param3)) {
		return vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED;
	}

	estimator::FusionSensor *sensor = nullptr;
	uint8_t source = 0;

	if (!argumentAsUint8(cmd.param1, source)) {
		return vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED;
	}

	switch (source) {
	case 0: sensor = &_fc.gps; break;

	case 1: sensor = &_fc.of; break;

	case 2: sensor = &_fc.ev; break;

	case 3: {
			uint8_t index = 0;

			// A non-finite param2 means instance 0. A finite one must convert and lie below
			// MAX_AGP_INSTANCES, otherwise sensor stays null and the request is unsupported.
			if ((!std::isfinite(cmd.param2) || argumentAsUint8(cmd.param2, index)) && index < estimator::MAX_AGP_INSTANCES) {
				sensor = &_fc.agp[index];
			}

			break;
		}

	case 4: sensor = &_fc.baro; break;

	case 5: sensor = &_fc.rng; break;

	case 6: sensor = &_fc.mag; break;

	case 7: sensor = &_fc.aspd; break;

	case 8: sensor = &_fc.rngbcn; break;

	default: break;
	}

	if (sensor == nullptr) {
		return vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED;
	}

	// The fraction is dropped, so 1.9 enables, while 0.5 and 2 disable.
	const bool enable = int(cmd.param3) == 1;
	sensor->enabled = enable;

	if (!_prev_armed) {
		syncSensEnParam();
	}

	// The new state is already stored here, so an enable request answered as temporarily rejected
	// still leaves enabled set. Disabling does not depend on availability.
	if (enable && !sensor->available) {
		return vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;
	}

	return vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED;
}

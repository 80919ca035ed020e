/*
 * Requests primary control from the gimbal manager, sends attitude and rate setpoints, gives
 * control back, and caches the newest attitude telemetry. Requests are published without waiting
 * for an answer. The acquire step records that it asked, and the release step acts only on that
 * record, so repeated releases send nothing.
 */
#include "Gimbal.hpp"

bool Gimbal::checkForTelemetry(hrt_abstime now)
{
	gimbal_device_attitude_status_s status;

	if (_gimbal_device_attitude_status_sub.update(&status)) {
		_telemtry_timestamp = status.timestamp;
		_telemetry_flags = status.device_flags;
		_telemetry_yaw = matrix::Eulerf(matrix::Quatf(status.q)).psi();
	}

	// Zero means no telemetry has arrived. Without that test, times below 2 s since boot would
	// count as fresh.
	return _telemtry_timestamp != 0 && now < _telemtry_timestamp + 2000000;
}

void Gimbal::publishConfigure(float primary_sysid, float primary_compid)
{
	vehicle_command_s command{};
	command.command = vehicle_command_s::VEHICLE_CMD_DO_GIMBAL_MANAGER_CONFIGURE;
	command.param1 = primary_sysid;
	command.param2 = primary_compid;
	command.param3 = -1.f; // secondary control unchanged
	command.param4 = -1.f;
	command.timestamp = hrt_absolute_time();
	command.source_system = command.target_system = uint8_t(_param_mav_sys_id.get());
	command.source_component = uint16_t(_param_mav_comp_id.get());
	command.target_component = uint8_t(_param_mav_comp_id.get());
	command.from_external = false;
	_vehicle_command_pub.publish(command);
}

void Gimbal::acquireGimbalControlIfNeeded()
{
	gimbal_manager_status_s status;

	// Only a new manager status leads to a request, so at most one is sent per status message and
	// none before a manager reports.
	if (!_gimbal_manager_status_sub.update(&status)) {
		return;
	}

	if (status.primary_control_sysid == _param_mav_sys_id.get() && status.primary_control_compid == _param_mav_comp_id.get()) {
		return;
	}

	_tried_to_have_gimbal_control = true;
	publishConfigure(float(_param_mav_sys_id.get()), float(_param_mav_comp_id.get()));
}

void Gimbal::releaseGimbalControlIfNeeded()
{
	if (!_tried_to_have_gimbal_control) {
		return;
	}

	_tried_to_have_gimbal_control = false;
	// The stop goes out before control is given up. Its quaternion is NaN, so the zero pitch and
	// yaw rates are the demand.
	publishGimbalManagerSetAttitude(FLAGS_ROLL_PITCH_LOCKED, matrix::Quatf(NAN, NAN, NAN, NAN),
					matrix::Vector3f(NAN, 0.f, 0.f));
	publishConfigure(-3.f, -3.f); // give primary control up
}

void Gimbal::publishGimbalManagerSetAttitude(uint16_t gimbal_flags, const matrix::Quatf &q_gimbal_setpoint,
		const matrix::Vector3f &gimbal_rates)
{
	gimbal_manager_set_attitude_s attitude{};
	attitude.timestamp = hrt_absolute_time();
	attitude.origin_sysid = uint8_t(_param_mav_sys_id.get());
	attitude.origin_compid = uint8_t(_param_mav_comp_id.get());
	attitude.flags = gimbal_flags;
	q_gimbal_setpoint.copyTo(attitude.q);
	attitude.angular_velocity_x = gimbal_rates(0);
	attitude.angular_velocity_y = gimbal_rates(1);
	attitude.angular_velocity_z = gimbal_rates(2);
	_gimbal_manager_set_attitude_pub.publish(attitude);
}

// RC trim: the current stick positions, scaled like the manual fixed-wing inputs, are added to the trims.

#include "calibration_procedures.h"

#include "operator_text.h"

#include <kav_os/time.h>
#include <kav_platform_common/events.h>
#include <lib/parameters/param.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/manual_control_setpoint.h>

namespace
{
// value += delta x scale; false when a parameter is missing or cannot be set
bool addToParam(const char *name, float delta, const char *scale_name)
{
	const param_t handle = param_find(name);
	float value = 0.f;
	float scale = 1.f;

	// Both reads have to succeed before anything is written, so a missing scale leaves the trim as
	// it was.
	if (handle == PARAM_INVALID || param_get(handle, &value) != 0 || param_get(param_find(scale_name), &scale) != 0) {
		return false;
	}

	value += delta * scale;
	// Saves without a notification; the caller sends a single one after all three axes.
	return param_set_no_notification(handle, &value) == 0;
}
} // namespace

int do_trim_calibration(orb_advert_t *mavlink_log_pub)
{
	vIDI::Subscription manual_control_setpoint_sub{ORB_ID(manual_control_setpoint)};
	// Gives the sticks 0.4 s to deliver a setpoint before the single update below decides.
	kav_usleep(400000);
	manual_control_setpoint_s sp{};

	if (!manual_control_setpoint_sub.update(&sp)) {
		operator_critical(mavlink_log_pub, "no inputs, aborting\t");
		events::send(events::ID("commander_cal_no_inputs"), {events::LogLevel::Error, events::LogLevelInternal::Info},
			     "No inputs, aborting RC trim calibration");
		return -1;
	}

	bool ok = addToParam("TRIM_ROLL", sp.roll, "FW_MAN_R_SC");
	// Pitch enters with its sign reversed. Using &= instead of && runs every axis even after one
	// failed, so a failure can leave some trims changed.
	ok &= addToParam("TRIM_PITCH", -sp.pitch, "FW_MAN_P_SC");
	ok &= addToParam("TRIM_YAW", sp.yaw, "FW_MAN_Y_SC");
	param_notify_changes();

	if (!ok) {
		operator_critical(mavlink_log_pub, "TRIM: PARAM SET FAIL\t");
		events::send(events::ID("commander_cal_trim_param_set_failed"),
			     {events::LogLevel::Critical, events::LogLevelInternal::Critical},
			     "RC trim calibration: failed to set parameters");
		return -1;
	}

	operator_info(mavlink_log_pub, "trim cal done\t");
	events::send(events::ID("commander_cal_trim_done"), {events::LogLevel::Info, events::LogLevelInternal::Info},
		     "RC trim calibration completed");
	return 0;
}

// ESC range: full throttle while the battery is connected, then zero, so the ESCs learn their range.

#include "calibration_procedures.h"

#include "calibration_messages.h"

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_test.h>
#include <vidi/topics/battery_status.h>

namespace
{
// Goes into the started and done messages that frame the procedure.
constexpr const char *sensor_name = "esc";

// Sends one actuator_test message per motor, counting up from FUNCTION_MOTOR1 to MAX_NUM_MOTORS
// messages, however many motors are fitted.
void setMotors(uint8_t action, float value)
{
	vIDI::Publication<actuator_test_s> actuator_test_pub{ORB_ID(actuator_test)};

	for (int i = 0; i < actuator_test_s::MAX_NUM_MOTORS; ++i) {
		actuator_test_s test{};
		test.timestamp = hrt_absolute_time();
		test.action = action;
		test.function = uint16_t(actuator_test_s::FUNCTION_MOTOR1 + i);
		test.value = value;
		test.timeout_ms = 0;
		actuator_test_pub.publish(test);
	}
}
} // namespace

// Refuses only on a report that says connected and is less than 1 s old. A missing or stale report
// gives true, so a vehicle without battery monitoring passes.
bool check_battery_disconnected(orb_advert_t *mavlink_log_pub)
{
	vIDI::Subscription battery_sub{ORB_ID(battery_status)};
	battery_status_s battery{};

	if (battery_sub.copy(&battery) && battery.connected && hrt_elapsed_time(&battery.timestamp) < 1000000) {
		calibration_log_critical(mavlink_log_pub, CAL_QGC_FAILED_MSG, "Disconnect battery and try again");
		return false;
	}

	return true;
}

int do_esc_calibration(orb_advert_t *mavlink_log_pub)
{
	vIDI::Subscription battery_sub{ORB_ID(battery_status)};
	battery_status_s battery{};
	battery_sub.copy(&battery);
	// Baseline for the wait below: with 0.4 A here, a reading above 1.4 A after the first second
	// aborts.
	const float initial_current = battery.current_a;
	const bool initially_connected = battery.connected;

	calibration_log_info(mavlink_log_pub, CAL_QGC_STARTED_MSG, sensor_name);
	kav_usleep(20000);

	// Full throttle is requested ahead of the prompt, because the ESCs must see it when the
	// battery powers them.
	setMotors(actuator_test_s::ACTION_DO_CONTROL, 1.f);
	calibration_log_info(mavlink_log_pub, "[cal] Connect battery now");

	const hrt_abstime started = hrt_absolute_time();

	while (true) {
		kav_usleep(50000);
		const hrt_abstime elapsed = hrt_elapsed_time(&started);

		if (battery_sub.update(&battery)) {
			// Tested before the connected flag, so a sample that shows both aborts instead of
			// ending the wait.
			if (elapsed > 1000000 && battery.current_a > initial_current + 1.f) {
				// current flows, but the battery never reported: something turns
				setMotors(actuator_test_s::ACTION_RELEASE_CONTROL, 0.f);
				calibration_log_critical(mavlink_log_pub, CAL_QGC_FAILED_MSG, "Timeout waiting for battery");
				return -1;
			}

			if (!initially_connected && battery.connected) {
				break;
			}
		}

		// Reaching 6 s is no error: the sequence carries on even if no connection was reported.
		if (elapsed > 6000000) {
			break;
		}
	}

	calibration_log_info(mavlink_log_pub, "[cal] Battery connected");
	// Full throttle is held 3 s more, then zero for 5 s. The call blocks its thread for about 14 s
	// at most.
	kav_usleep(3000000);
	setMotors(actuator_test_s::ACTION_DO_CONTROL, 0.f);
	kav_usleep(5000000);
	setMotors(actuator_test_s::ACTION_RELEASE_CONTROL, 0.f);
	calibration_log_info(mavlink_log_pub, CAL_QGC_DONE_MSG, sensor_name);
	return 0;
}

// The commander's shell sub-commands: each becomes a vehicle command to this vehicle.

#include "Commander.hpp"

#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <vidi/Subscription.hpp>

#include <math.h>
#include <stdlib.h>
#include <string.h>

using vc = vehicle_command_s;
using ack = vehicle_command_ack_s;

namespace
{

// Turns the words of a shell line into a vehicle command and publishes it with this vehicle as
// both sender and target. `custom_command` compares the verb, checks the arguments and hands the
// numbers to `send_vehicle_command`; mode and actuator group names are looked up in constant
// tables. Most verbs return 0 as soon as the command is published, without learning whether it was
// carried out. `check`, `takeoff` and `poweroff` also wait for the answer, and for that they must
// subscribe and empty the answer queue before they send.
struct ModeName {
	const char *name;
	uint8_t main_mode;
	uint8_t sub_mode;
};

// The two numbers travel as param2 and param3 of command 176. Names must match in full, so
// "posctl" gives 3 and 0, while "position:slow" shares main mode 3 and differs only in its sub
// mode 2.
constexpr ModeName kModes[] = {
	{"manual", 1, 0}, {"altctl", 2, 0}, {"posctl", 3, 0}, {"position:slow", 3, 2}, {"altitude_cruise", 11, 0},
	{"auto:mission", 4, 4}, {"auto:loiter", 4, 3}, {"auto:course", 4, 11}, {"auto:rtl", 4, 5}, {"acro", 5, 0},
	{"offboard", 6, 0}, {"stabilized", 7, 0}, {"auto:takeoff", 4, 2}, {"auto:land", 4, 6}, {"auto:precland", 4, 9},
	{"ext1", 4, 12},
};

// `default_value` is sent when the shell line gives no value or one that cannot be parsed.
struct GroupTest {
	const char *name;
	uint8_t group;
	float default_value;
};

// Thrust groups start at a tenth, the others at full deflection. Body z points down, so the
// negative `zthrust` default pushes upwards.
constexpr GroupTest kGroups[] = {
	{"roll", vc::ACTUATOR_TEST_GROUP_ROLL_TORQUE, 1.f}, {"pitch", vc::ACTUATOR_TEST_GROUP_PITCH_TORQUE, 1.f},
	{"yaw", vc::ACTUATOR_TEST_GROUP_YAW_TORQUE, 1.f}, {"tilt", vc::ACTUATOR_TEST_GROUP_COLLECTIVE_TILT, 1.f},
	{"xthrust", vc::ACTUATOR_TEST_GROUP_X_THRUST, .1f}, {"ythrust", vc::ACTUATOR_TEST_GROUP_Y_THRUST, .1f},
	{"zthrust", vc::ACTUATOR_TEST_GROUP_Z_THRUST, -.1f},
};

// A finite number filling the whole word.
bool parseFloat(const char *text, float &value)
{
	// `end` tells how far the parser got: it stays at `text` when there is no number at all, as in
	// an empty word, and stops at the "m" of "12m". The `isfinite` test turns away "nan", "inf"
	// and values too large for a float, such as "1e40". On failure `value` keeps what the caller
	// had in it.
	char *end = nullptr;
	const float v = strtof(text, &end);

	if (end == text || *end != '\0' || !isfinite(v)) {
		return false;
	}

	value = v;
	return true;
}

// Waits up to 100 ms for the answer to a command sent after the subscription was made.
int waitForAck(vIDI::Subscription &ack_sub, uint32_t command)
{
	for (int i = 0; i < 10; ++i) {
		vehicle_command_ack_s answer;

		while (ack_sub.update(&answer)) {
			// Answers to other commands are read and dropped, so one subscription should wait for
			// one command at a time.
			if (answer.command == command) {
				return answer.result;
			}
		}

		kav_usleep(10000);
	}

	// No answer in time. Callers compare with the accepted result, so a timeout counts as not
	// accepted.
	return -1;
}

} // namespace

bool Commander::send_vehicle_command(uint32_t cmd, float param1, float param2, float param3, float param4, double param5,
				     double param6, float param7)
{
	// Identity 1/1 is used until a vehicle status has been copied over it.
	vehicle_status_s status{};
	status.system_id = 1;
	status.component_id = 1;
	vIDI::Subscription status_sub{ORB_ID(vehicle_status)};
	status_sub.copy(&status);

	vehicle_command_s command{};
	command.command = cmd;
	command.param1 = param1;
	command.param2 = param2;
	command.param3 = param3;
	command.param4 = param4;
	command.param5 = param5;
	command.param6 = param6;
	command.param7 = param7;
	// Source and target are the same ids, so the command is addressed to this vehicle itself.
	command.source_system = status.system_id;
	command.target_system = status.system_id;
	command.source_component = status.component_id;
	command.target_component = status.component_id;
	command.timestamp = hrt_absolute_time();

	vIDI::Publication<vehicle_command_s> command_pub{ORB_ID(vehicle_command)};
	return command_pub.publish(command);
}

int Commander::custom_command(int argc, char *argv[])
{
	if (argc < 1) {
		return print_usage("unknown command");
	}

	// The commands are published for the running module to act on, so without it nothing is sent.
	if (!is_running(desc)) {
		KAV_INFO("not running");
		return 1;
	}

	const char *verb = argv[0];

	if (strcmp(verb, "calibrate") == 0) {
		if (argc < 2) {
			KAV_ERR("missing argument");
			return 1;
		}

		// Command 241 selects the sensor by which parameter is nonzero: gyro uses param1, mag
		// param2, baro param3, accel and level param5, airspeed param6 and esc param7. At least
		// one must be nonzero, because 241 with all parameters zero is the cancel request.
		const char *what = argv[1];
		// Only mag and accel look at this word. The quick mag branch has to come before the plain
		// one, which would otherwise match first.
		const bool quick = argc > 2 && strcmp(argv[2], "quick") == 0;

		if (strcmp(what, "gyro") == 0) {
			return send_vehicle_command(241, 1.f, 0.f, 0.f, 0.f, 0., 0., 0.f) ? 0 : 1;

		} else if (strcmp(what, "mag") == 0 && quick) {
			float heading = 0.f;

			if (argc > 3) {
				if (!parseFloat(argv[3], heading)) {
					KAV_ERR("Invalid heading value: %s", argv[3]);
					return 1;
				}

				// Rounds to whole degrees and wraps into 0 to 359. `fmodf` keeps the sign, hence
				// the second step: -90.4 becomes -90 and then 270, 359.6 becomes 360 and then 0,
				// and 725 becomes 5.
				heading = fmodf(roundf(heading), 360.f);
				heading = heading < 0.f ? heading + 360.f : heading;
			}

			return send_vehicle_command(42006, heading, 0.f, 0.f, 0.f, 0., 0., 0.f) ? 0 : 1;

		} else if (strcmp(what, "mag") == 0) {
			return send_vehicle_command(241, 0.f, 1.f, 0.f, 0.f, 0., 0., 0.f) ? 0 : 1;

		} else if (strcmp(what, "baro") == 0) {
			return send_vehicle_command(241, 0.f, 0.f, 1.f, 0.f, 0., 0., 0.f) ? 0 : 1;

		} else if (strcmp(what, "accel") == 0) {
			// Both forms use param5: 4 for the quick calibration, 1 for the full one.
			return send_vehicle_command(241, 0.f, 0.f, 0.f, 0.f, quick ? 4. : 1., 0., 0.f) ? 0 : 1;

		} else if (strcmp(what, "level") == 0) {
			return send_vehicle_command(241, 0.f, 0.f, 0.f, 0.f, 2., 0., 0.f) ? 0 : 1;

		} else if (strcmp(what, "airspeed") == 0) {
			return send_vehicle_command(241, 0.f, 0.f, 0.f, 0.f, 0., 2., 0.f) ? 0 : 1;

		} else if (strcmp(what, "esc") == 0) {
			return send_vehicle_command(241, 0.f, 0.f, 0.f, 0.f, 0., 0., 1.f) ? 0 : 1;
		}

		KAV_ERR("argument %s unsupported.", what);
		return 1;
	}

	if (strcmp(verb, "check") == 0) {
		vIDI::Subscription ack_sub{ORB_ID(vehicle_command_ack)};
		// Subscribing and emptying the queue before sending keeps an older answer to 401 from
		// being taken for the new one.
		ack_sub.subscribe();
		vehicle_command_ack_s stale;

		while (ack_sub.update(&stale)) {}

		send_vehicle_command(401);
		// The result is not used; the wait gives the check time to finish so that the status
		// copied next can reflect it. After a timeout the status is printed all the same.
		waitForAck(ack_sub, 401);
		vehicle_status_s status{};
		vIDI::Subscription status_sub{ORB_ID(vehicle_status)};
		status_sub.copy(&status);
		KAV_INFO("Preflight check: %s", status.pre_flight_checks_pass ? "OK" : "FAILED");
		return 0;
	}

	if (strcmp(verb, "safety") == 0) {
		if (argc < 2) {
			KAV_ERR("missing argument");
			return 1;
		}

		if (strcmp(argv[1], "on") == 0) {
			return send_vehicle_command(5300, 1.f) ? 0 : 1;

		} else if (strcmp(argv[1], "off") == 0) {
			return send_vehicle_command(5300, 0.f) ? 0 : 1;
		}

		KAV_ERR("invlaid argument, use [on|off]");
		return 1;
	}

	if (strcmp(verb, "actuator_group_test") == 0) {
		if (argc < 2) {
			KAV_ERR("missing argument");
			return 1;
		}

		for (const GroupTest &g : kGroups) {
			if (strcmp(argv[1], g.name) == 0) {
				float value = g.default_value;

				// A bad value does not stop the test: it is reported and the group default is
				// sent. "roll 0.3" sends 0.3, "roll abc" sends 1.0.
				if (argc > 2 && !parseFloat(argv[2], value)) {
					KAV_WARN("actuator_group_test: value \"%s\" is invalid. Using default %.1f", argv[2], double(g.default_value));
					value = g.default_value;
				}

				return send_vehicle_command(309, value, float(g.group)) ? 0 : 1;
			}
		}

		KAV_ERR("argument %s unsupported.", argv[1]);
		return 1;
	}

	if (strcmp(verb, "arm") == 0 || strcmp(verb, "disarm") == 0) {
		const bool force = argc > 1 && strcmp(argv[1], "-f") == 0;

		// Rejects an unknown option before anything is sent, so a mistyped "-f" does not arm or
		// disarm.
		if (argc > 1 && !force) {
			KAV_ERR("argument %s unsupported.", argv[1]);
			return 1;
		}

		const float action = strcmp(verb, "arm") == 0 ? 1.f : 0.f;
		return send_vehicle_command(400, action, force ? 21196.f : 0.f) ? 0 : 1;
	}

	if (strcmp(verb, "takeoff") == 0) {
		vIDI::Subscription ack_sub{ORB_ID(vehicle_command_ack)};
		ack_sub.subscribe();
		vehicle_command_ack_s stale;

		while (ack_sub.update(&stale)) {}

		send_vehicle_command(22);

		// Arming follows only an accepted takeoff. In the reverse order a refused takeoff would
		// leave the vehicle armed on the ground. No answer within 100 ms also means no arming.
		if (waitForAck(ack_sub, 22) == ack::VEHICLE_CMD_RESULT_ACCEPTED) {
			send_vehicle_command(400, 1.f, 0.f);
		}

		return 0;
	}

	if (strcmp(verb, "land") == 0) {
		return send_vehicle_command(21) ? 0 : 1;
	}

	if (strcmp(verb, "transition") == 0) {
		vehicle_status_s status{};
		vIDI::Subscription status_sub{ORB_ID(vehicle_status)};
		status_sub.copy(&status);
		// The verb takes no direction; the target follows from the current type, 4 for a rotary
		// wing and 3 otherwise.
		const float target = status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING ? 4.f : 3.f;
		return send_vehicle_command(3000, target) ? 0 : 1;
	}

	if (strcmp(verb, "mode") == 0) {
		if (argc < 2) {
			KAV_ERR("missing argument");
			return 1;
		}

		for (const ModeName &m : kModes) {
			if (strcmp(argv[1], m.name) == 0) {
				// For example "auto:rtl" sends 1, 4 and 5.
				return send_vehicle_command(176, 1.f, float(m.main_mode), float(m.sub_mode)) ? 0 : 1;
			}
		}

		KAV_ERR("argument %s unsupported.", argv[1]);
		return 1;
	}

	if (strcmp(verb, "termination") == 0) {
		return send_vehicle_command(185, 1.f) ? 0 : 1;
	}

	if (strcmp(verb, "pair") == 0) {
		return send_vehicle_command(500, 10.f) ? 0 : 1;
	}

	if (strcmp(verb, "set_ekf_origin") == 0) {
		if (argc < 4) {
			KAV_ERR("missing argument");
			return 1;
		}

		float lat, lon, alt;

		if (!parseFloat(argv[1], lat) || !parseFloat(argv[2], lon) || !parseFloat(argv[3], alt)) {
			KAV_ERR("argument %s unsupported.", argv[1]);
			return 1;
		}

		// Latitude and longitude are parsed again as doubles, since a float near 47 degrees moves
		// in steps of about 0.000004 degrees, roughly 0.4 m on the ground. The `parseFloat` calls
		// above serve as the check of the words; altitude stays a float.
		return send_vehicle_command(100000, 0.f, 0.f, 0.f, 0.f, strtod(argv[1], nullptr), strtod(argv[2], nullptr), alt) ? 0 : 1;
	}

	if (strcmp(verb, "set_heading") == 0) {
		float heading;

		if (argc < 2) {
			KAV_ERR("missing argument");
			return 1;
		}

		if (!parseFloat(argv[1], heading)) {
			KAV_ERR("argument %s unsupported.", argv[1]);
			return 1;
		}

		return send_vehicle_command(620, heading) ? 0 : 1;
	}

	if (strcmp(verb, "poweroff") == 0) {
		vIDI::Subscription ack_sub{ORB_ID(vehicle_command_ack)};
		ack_sub.subscribe();
		vehicle_command_ack_s stale;

		while (ack_sub.update(&stale)) {}

		send_vehicle_command(246, 2.f);

		// A timeout returns -1 and therefore also ends here, with the same message as a refusal.
		if (waitForAck(ack_sub, 246) != ack::VEHICLE_CMD_RESULT_ACCEPTED) {
			KAV_ERR("Power off denied");
			return 1;
		}

		return 0;
	}

	return print_usage("unknown command");
}

// Returns 1 on every path, so callers can return its result directly as the shell error. A null
// `reason` prints the usage without a warning.
int Commander::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s\n", reason);
	}

	PRINT_MODULE_USAGE_NAME("commander", "system");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAM_FLAG('h', "Enable HIL mode", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("calibrate", "Run sensor calibration");
	PRINT_MODULE_USAGE_ARG("mag|baro|accel|gyro|level|esc|airspeed", "Calibration type", false);
	PRINT_MODULE_USAGE_ARG("quick", "Quick calibration [mag, accel (not recommended)]", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("check", "Run preflight checks");
	PRINT_MODULE_USAGE_COMMAND("arm");
	PRINT_MODULE_USAGE_PARAM_FLAG('f', "Force arming (do not run preflight checks)", true);
	PRINT_MODULE_USAGE_COMMAND("disarm");
	PRINT_MODULE_USAGE_PARAM_FLAG('f', "Force disarming (disarm in air)", true);
	PRINT_MODULE_USAGE_COMMAND("takeoff");
	PRINT_MODULE_USAGE_COMMAND("land");
	PRINT_MODULE_USAGE_COMMAND_DESCR("transition", "VTOL transition");
	PRINT_MODULE_USAGE_COMMAND_DESCR("mode", "Change flight mode");
	PRINT_MODULE_USAGE_ARG("manual|acro|offboard|stabilized|altctl|posctl|position:slow|auto:mission|auto:loiter|auto:rtl|auto:takeoff|auto:land|auto:precland|ext1",
			       "Flight mode", false);
	PRINT_MODULE_USAGE_COMMAND("pair");
	PRINT_MODULE_USAGE_COMMAND_DESCR("safety", "Change the safety switch state");
	PRINT_MODULE_USAGE_ARG("on|off", "on or off", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("actuator_group_test", "Move an actuator group");
	PRINT_MODULE_USAGE_ARG("roll|pitch|yaw|tilt|xthrust|ythrust|zthrust [value]", "Group and value", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("termination", "Flight termination");
	PRINT_MODULE_USAGE_COMMAND("set_ekf_origin");
	PRINT_MODULE_USAGE_ARG("lat, lon, alt", "Origin Latitude, Longitude, Altitude", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("set_heading", "Set current heading");
	PRINT_MODULE_USAGE_ARG("heading", "degrees from True North [0 360]", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("poweroff", "Power off board (if supported)");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 1;
}

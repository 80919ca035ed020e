// COMMAND_LONG and COMMAND_INT into vehicle_command, the commands the link answers itself, and
// COMMAND_ACK from other components.

#include "mavlink_main.h"
#include "mavlink_command_sender.h"
#include "mavlink_receiver.h"
#include "mavlink_ruzi.h"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>

#include <cfloat>
#include <climits>
#include <cmath>

namespace
{

// Turns incoming COMMAND_LONG and COMMAND_INT messages into one vehicle_command form and decides
// who answers them. Both decoders fill the same struct and end in handle_message_command_both,
// which drops commands for other targets. It then either carries out the command here and ends in
// acknowledge, or publishes it and returns without an ack so that the module handling it can
// answer. Acknowledgements that arrive from outside take the opposite path: they go to the command
// sender and are then published on the same topic that acknowledge uses, told apart by
// from_external.
enum : uint16_t {
	CMD_NAV_LAND = 21, CMD_NAV_TAKEOFF = 22, CMD_NAV_LAND_LOCAL = 23, CMD_DO_ORBIT = 34, CMD_DO_FIGURE_EIGHT = 35,
	CMD_NAV_ROI = 80, CMD_NAV_VTOL_TAKEOFF = 84, CMD_DO_SET_MODE = 176, CMD_DO_SET_HOME = 179,
	CMD_DO_SET_ACTUATOR = 187, CMD_DO_LAND_START = 189, CMD_DO_SET_ROI_LOCATION = 195, CMD_DO_SET_ROI = 201,
	CMD_DO_AUTOTUNE_ENABLE = 212, CMD_INJECT_FAILURE = 420, CMD_GET_MESSAGE_INTERVAL = 510,
	CMD_SET_MESSAGE_INTERVAL = 511, CMD_REQUEST_MESSAGE = 512, CMD_LOGGING_START = 2510,
	CMD_PAYLOAD_PREPARE_DEPLOY = 30001, CMD_EXTERNAL_POSITION_ESTIMATE = 43003,
};

// Consulted for COMMAND_INT only. A command listed here has x and y scaled from integers to
// degrees or metres; one not listed gets them passed on as plain numbers, so a new command that
// carries coordinates has to be added.
bool command_has_location(uint16_t command)
{
	switch (command) {
	case CMD_NAV_LAND: case CMD_NAV_TAKEOFF: case CMD_NAV_LAND_LOCAL: case CMD_DO_ORBIT: case CMD_DO_FIGURE_EIGHT:
	case CMD_NAV_ROI: case CMD_NAV_VTOL_TAKEOFF: case CMD_DO_SET_HOME: case CMD_DO_LAND_START:
	case CMD_DO_SET_ROI_LOCATION: case CMD_DO_SET_ROI: case CMD_PAYLOAD_PREPARE_DEPLOY:
	case CMD_EXTERNAL_POSITION_ESTIMATE:
		return true;

	default:
		return false;
	}
}

// Frames whose x and y are metres times 1e4. Every other frame is taken as degrees times 1e7.
bool local_frame(uint8_t frame)
{
	switch (frame) {
	case 1: case 4: case 7: case 8: case 9: case 12: case 20: case 21:
		return true;

	default:
		return false;
	}
}

// A float cannot hold INT32_MAX: 2147483647 becomes 2147483648. The range takes in that value and
// its direct float neighbours, 2147483520 and 2147483904.
bool int32_max_as_float(float v) { return v >= 2147483520.f && v <= 2147483904.f; }

// Result and progress of an autotune request by the tuner's state.
void autotune_answer(uint8_t state, uint8_t &result, uint8_t &progress)
{
	// The default for each state that does not set a result of its own, so only states 14 and 15
	// end the request.
	result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_IN_PROGRESS;

	switch (state) {
	case 3: case 4: progress = 20; break;

	case 6: case 7: progress = 40; break;

	case 9: case 10: progress = 60; break;

	case 11: progress = 80; break;

	case 12: progress = 85; break;

	case 13: progress = 90; break;

	case 14: result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED; progress = 100; break;

	case 15: result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_FAILED; progress = 0; break;

	case 16: progress = 95; break;

	default: progress = 0; break;
	}
}

} // namespace

// Publishes the answer on the local ack topic instead of writing it to the link. The IDs are those
// of the component that sent the command, which becomes the target of the ack. A false
// from_external separates these from the acks that handle_message_command_ack republishes.
void MavlinkReceiver::acknowledge(uint8_t sysid, uint8_t compid, uint16_t command, uint8_t result, uint8_t progress)
{
	vehicle_command_ack_s ack{};
	ack.timestamp = hrt_absolute_time();
	ack.command = command;
	ack.result = result;
	ack.result_param1 = progress;
	ack.target_system = sysid;
	ack.target_component = compid;
	ack.from_external = false;
	_command_ack_pub.publish(ack);
}

// A target of 0 addresses everyone, so 0/0 passes, and so does this system's ID with component 0.
// Both parts have to match.
bool MavlinkReceiver::evaluate_target_ok(int, int target_system, int target_component) const
{
	return (target_system == 0 || target_system == mavlink_system.sysid)
	       && (target_component == 0 || target_component == mavlink_system.compid);
}

void MavlinkReceiver::handle_message_command_long(const mav::message_s &msg)
{
	mav::command_long_s cmd_mavlink;
	mav::decode(msg, cmd_mavlink);

	// Both values must be in the range; a command with just one of them there goes on. The sender
	// gets DENIED, and nothing is published as a command.
	if (int32_max_as_float(cmd_mavlink.param5) && int32_max_as_float(cmd_mavlink.param6)) {
		KAV_ERR("param5/param6 invalid of command %u", cmd_mavlink.command);
		acknowledge(msg.sysid, msg.compid, cmd_mavlink.command, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED);
		return;
	}

	vehicle_command_s cmd{};
	cmd.timestamp = hrt_absolute_time();
	cmd.param1 = cmd_mavlink.param1;
	cmd.param2 = cmd_mavlink.param2;
	cmd.param3 = cmd_mavlink.param3;
	cmd.param4 = cmd_mavlink.param4;
	// Widened to double because the shared struct also carries COMMAND_INT coordinates, whose 1e-7
	// degree steps do not fit a float.
	cmd.param5 = double(cmd_mavlink.param5);
	cmd.param6 = double(cmd_mavlink.param6);
	cmd.param7 = cmd_mavlink.param7;
	cmd.command = cmd_mavlink.command;
	cmd.target_system = cmd_mavlink.target_system;
	cmd.target_component = cmd_mavlink.target_component;
	cmd.source_system = msg.sysid;
	cmd.source_component = msg.compid;
	cmd.confirmation = cmd_mavlink.confirmation;
	cmd.from_external = true;
	handle_message_command_both(msg, cmd);
}

void MavlinkReceiver::handle_message_command_int(const mav::message_s &msg)
{
	mav::command_int_s cmd_mavlink;
	mav::decode(msg, cmd_mavlink);

	if (cmd_mavlink.x == 2146959360 && cmd_mavlink.y == 2146959360) {
		KAV_ERR("x/y invalid of command %u", cmd_mavlink.command);
		acknowledge(msg.sysid, msg.compid, cmd_mavlink.command, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED);
		return;
	}

	vehicle_command_s cmd{};
	cmd.timestamp = hrt_absolute_time();

	// INT32_MAX in both fields means no position given and becomes NaN. This has to come before
	// the scaling, which would turn the pair into 214.7483647 degrees.
	if (cmd_mavlink.x == INT32_MAX && cmd_mavlink.y == INT32_MAX) {
		cmd.param5 = double(NAN);
		cmd.param6 = double(NAN);

	} else if (command_has_location(cmd_mavlink.command) || cmd_mavlink.command == CMD_DO_SET_ACTUATOR) {
		// A global x of 473977420 gives 47.397742 degrees, and a local x of 12500 gives 1.25 m.
		// CMD_DO_SET_ACTUATOR has no location but its x and y are scaled in the same way.
		const double scale = local_frame(cmd_mavlink.frame) ? 1e-4 : 1e-7;
		cmd.param5 = double(cmd_mavlink.x) * scale;
		cmd.param6 = double(cmd_mavlink.y) * scale;

	} else {
		cmd.param5 = double(cmd_mavlink.x);
		cmd.param6 = double(cmd_mavlink.y);
	}

	cmd.param1 = cmd_mavlink.param1;
	cmd.param2 = cmd_mavlink.param2;
	cmd.param3 = cmd_mavlink.param3;
	cmd.param4 = cmd_mavlink.param4;
	cmd.param7 = cmd_mavlink.z;
	cmd.command = cmd_mavlink.command;
	cmd.target_system = cmd_mavlink.target_system;
	cmd.target_component = cmd_mavlink.target_component;
	cmd.source_system = msg.sysid;
	cmd.source_component = msg.compid;
	// COMMAND_INT has no confirmation counter, unlike COMMAND_LONG.
	cmd.confirmation = 0;
	cmd.from_external = true;
	handle_message_command_both(msg, cmd);
}

void MavlinkReceiver::handle_message_command_both(const mav::message_s &msg, vehicle_command_s &cmd)
{
	const uint16_t command = uint16_t(cmd.command);

	if (!evaluate_target_ok(command, cmd.target_system, cmd.target_component)) {
		// A command for another target gets no ack from here. The log line is left out when
		// forwarding is on and that component has been seen, since the command then has somewhere
		// to go.
		if (!(_mavlink->get_forwarding_on()
		      && Mavlink::component_was_seen(cmd.target_system, cmd.target_component, _mavlink))) {
			KAV_INFO("Ignore command %d from %d/%d to %d/%d", command, msg.sysid, msg.compid, cmd.target_system,
				 cmd.target_component);
		}

		return;
	}

	// Cases that break reach the acknowledge call at the end with these values. Cases that return
	// have either sent their own ack or left the answer to another module.
	uint8_t result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED;
	uint8_t progress = 0;

	switch (command) {
	case CMD_SET_MESSAGE_INTERVAL:
		result = set_message_interval(message_id_of(cmd.param1), cmd.param2, cmd.param3, cmd.param4, cmd.param7)
			 ? vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED : vehicle_command_ack_s::VEHICLE_CMD_RESULT_FAILED;
		break;

	case CMD_GET_MESSAGE_INTERVAL:
		get_message_interval(message_id_of(cmd.param1));
		break;

	case CMD_REQUEST_MESSAGE: {
			// The range test comes before the rounding because lroundf has no defined result for
			// values that do not fit. NaN fails both comparisons and gives -1, which is answered
			// with DENIED; -0.4 still rounds to 0.
			const long id = (cmd.param1 > -0.5f && cmd.param1 < 65535.5f) ? lroundf(cmd.param1) : -1;

			// A request for MESSAGE_INTERVAL needs to know whose interval is meant, and param2
			// carries that message ID.
			if (id == mav::message_interval_s::MSG_ID) {
				get_message_interval(message_id_of(cmd.param2));

			} else {
				result = id >= 0 && id <= 0xFFFF ? handle_request_message_command(uint16_t(id), cmd.param2, cmd.param3,
						cmd.param4, float(cmd.param5), float(cmd.param6), cmd.param7)
					 : vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED;
			}

			break;
		}

	case CMD_INJECT_FAILURE:
		if (_mavlink->failure_injection_enabled()) {
			_cmd_pub.publish(cmd);
			return;   // the failure injector answers
		}

		result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED;
		break;

	case CMD_DO_SET_MODE:
		_cmd_pub.publish(cmd);
		return;

	case CMD_DO_AUTOTUNE_ENABLE: {
			autotune_attitude_control_status_s tune{};
			_autotune_status_sub.copy(&tune);

			// The start is published only while the tuner is in state 0. Repeating the command
			// later therefore does not start a second run but reads the progress.
			if (tune.state == 0) {
				vehicle_status_s status{};
				_vehicle_status_sub.copy(&status);

				if (!status.in_transition_mode) {
					const char *set = status.vehicle_type == 1 ? "MC_AT_APPLY" : (status.vehicle_type == 2 ? "FW_AT_APPLY" : nullptr);

					// The parameter's presence shows whether a tuner for this vehicle type exists.
					// Other vehicle types have no name to look up and are answered with
					// UNSUPPORTED, and the command is not published.
					if (set == nullptr || param_find_no_notification(set) == PARAM_INVALID) {
						acknowledge(msg.sysid, msg.compid, command, vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED);
						return;
					}

					_cmd_pub.publish(cmd);
				}
			}

			const float p2 = fabsf(cmd.param2);

			if (fabsf(cmd.param1 - 1.f) > FLT_EPSILON || p2 > FLT_EPSILON) {
				result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED;

			} else if (p2 == FLT_EPSILON) {
				result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED;

			} else {
				// Uses the state copied before the command was published, so the request that
				// starts a run is answered with IN_PROGRESS and progress 0.
				autotune_answer(tune.state, result, progress);
			}

			break;
		}

	default:
		// A command carrying this component's own IDs is dropped without an ack, so that it is not
		// published as if another component had asked.
		if (msg.sysid == mavlink_system.sysid && msg.compid == mavlink_system.compid) {
			KAV_WARN("ignoring CMD with same SYS/COMP (%u/%u) ID", msg.sysid, msg.compid);
			return;
		}

		// Refused before anything is published, so the logger never sees a start command that this
		// link could not carry.
		if (command == CMD_LOGGING_START && _mavlink->get_data_rate() < 5000) {
			_mavlink->send_statustext_critical("Not enough bandwidth to enable log streaming\t");
			static constexpr events::LogLevels levels{events::LogLevel::Error, events::LogLevelInternal::Error};
			events::send(events::ID("mavlink_log_not_enough_bw"), levels,
				     "Not enough bandwidth to enable log streaming ({1} < 5000)", uint32_t(_mavlink->get_data_rate()));
			acknowledge(msg.sysid, msg.compid, command, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED);
			return;
		}

		if (command == CMD_LOGGING_START) {
			_mavlink->try_start_ruzi_streaming(msg.sysid, msg.compid);   // before the logger can answer
		}

		_cmd_pub.publish(cmd);
		return;   // the module that handles it answers
	}

	acknowledge(msg.sysid, msg.compid, command, result, progress);
}

void MavlinkReceiver::handle_message_command_ack(const mav::message_s &msg)
{
	mav::command_ack_s ack;
	mav::decode(msg, ack);

	if (!evaluate_target_ok(0, ack.target_system, ack.target_component)) {
		return;
	}

	// an arming authorisation counts only from the configured authoriser, never from any peer
	if (ack.command == vehicle_command_s::VEHICLE_CMD_ARM_AUTHORIZATION_REQUEST) {
		// No sysid equals -1, because sysid is unsigned. A missing or unreadable parameter also
		// drops the ack, before the command sender or the topic can see it.
		int32_t authoriser = -1;
		const param_t h = param_find("COM_ARM_AUTH_ID");

		if (h == PARAM_INVALID || param_get(h, &authoriser) != 0 || msg.sysid != authoriser) {
			return;
		}
	}

	MavlinkCommandSender *sender = MavlinkCommandSender::instance();

	if (sender != nullptr) {
		// Passes the channel along with the sender's IDs, so the ack can be matched to a command
		// sent on this link.
		sender->handle_mavlink_command_ack(ack, msg.sysid, msg.compid, _mavlink->get_channel());
	}

	vehicle_command_ack_s out{};
	out.timestamp = hrt_absolute_time();
	out.command = ack.command;
	out.result = ack.result;
	out.result_param1 = ack.progress;
	out.result_param2 = ack.result_param2;
	out.target_system = ack.target_system;
	out.target_component = ack.target_component;
	out.from_external = true;
	_command_ack_pub.publish(out);

	if (ack.result == vehicle_command_ack_s::VEHICLE_CMD_RESULT_FAILED && msg.compid == 100) {
		KAV_WARN("Got unsuccessful result %u from camera", ack.result);
	}
}

void MavlinkReceiver::handle_message_logging_ack(const mav::message_s &msg)
{
	mav::logging_ack_s ack;
	mav::decode(msg, ack);

	// only the link that streams the log takes its acknowledgements
	if (_mavlink->ruzi_streaming() && evaluate_target_ok(0, ack.target_system, ack.target_component)) {
		MavlinkRUzi::handle_ack(ack);
	}
}

// Supervision of the data links, the sticks and the offboard signal.

#include "Commander.hpp"

#include "commander_helper.h"

#include <kav_platform_common/events.h>
#include "operator_text.h"

using namespace commander_helper;

namespace
{
constexpr events::LogLevels kCritical{events::LogLevel::Critical, events::LogLevelInternal::Critical};
constexpr events::LogLevels kInfo{events::LogLevel::Info, events::LogLevelInternal::Info};
constexpr hrt_abstime kPeerLossUs = 3000000;
constexpr hrt_abstime kMissionComputerLossUs = 5000000;
}

// Except for the high latency link, losses are judged after the topics are read, so a heartbeat
// that arrives in this cycle is counted before its age is checked. The loss flags let a change be
// reported once and not on every cycle.
void Commander::dataLinkCheck()
{
	const hrt_abstime now = hrt_absolute_time();
	iridiumsbd_status_s iridium;

	if (_iridiumsbd_status_sub.update(&iridium)) {
		_high_latency_link_seen = true;
		_high_latency_datalink_timestamp = iridium.last_at_ok_timestamp;

		if (_vehicle_status.high_latency_data_link_lost) {
			// _high_latency_datalink_lost holds the last good time before the loss, not the time
			// it was noticed. Only a newer good time ends the loss: with 100 s stored, a repeated
			// 100 s does nothing and 130 s brings the link back.
			if (_high_latency_datalink_timestamp > _high_latency_datalink_lost && _high_latency_datalink_regained == 0) {
				_high_latency_datalink_regained = now;
			}

			if (_high_latency_datalink_regained != 0) {
				_vehicle_status.high_latency_data_link_lost = false;
				_status_changed = true;
			}
		}
	}

	for (vIDI::Subscription &sub : _telemetry_status_subs) {
		telemetry_status_s telemetry;

		if (!sub.update(&telemetry)) {
			continue;
		}

		if (telemetry.type == telemetry_status_s::LINK_TYPE_USB) {
			_vehicle_status.usb_connected = true;
		}

		// Testing now > timestamp first keeps the unsigned difference from wrapping when the stamp
		// is newer than now. The cast to 64 bits comes before the factor 1000000, since a 32-bit
		// product would overflow from 2148 s on. This loss is judged only when an Iridium
		// telemetry instance publishes.
		if (telemetry.type == telemetry_status_s::LINK_TYPE_IRIDIUM && _high_latency_datalink_timestamp != 0
		    && now > _high_latency_datalink_timestamp
		    && now - _high_latency_datalink_timestamp > hrt_abstime(_param_com_hldl_loss_t.get()) * 1000000) {
			_high_latency_datalink_lost = _high_latency_datalink_timestamp;
			_high_latency_datalink_regained = 0;

			if (!_vehicle_status.high_latency_data_link_lost) {
				_vehicle_status.high_latency_data_link_lost = true;
				operator_critical(&_mavlink_log_pub, "High latency data link lost\t");
				events::send(events::ID("commander_high_latency_lost"), kCritical, "High latency data link lost");
				_status_changed = true;
			}
		}

		if (telemetry.heartbeat_type_gcs) {
			if (_vehicle_status.gcs_connection_lost) {
				_vehicle_status.gcs_connection_lost = false;
				_status_changed = true;

				// A stamp of 0 means that no heartbeat has come yet, so the first contact clears
				// the lost flag without announcing a regained connection.
				if (_datalink_last_heartbeat_gcs != 0) {
					operator_info(&_mavlink_log_pub, "GCS connection regained\t");
					events::send(events::ID("commander_dl_regained"), kInfo, "GCS connection regained");
				}
			}

			_datalink_last_heartbeat_gcs = telemetry.timestamp;
		}

		if (telemetry.heartbeat_type_onboard_controller) {
			if (_onboard_controller_lost) {
				operator_info(&_mavlink_log_pub, "Onboard controller regained\t");
				events::send(events::ID("commander_onboard_ctrl_regained"), kInfo, "Onboard controller regained");
				_onboard_controller_lost = false;
				_status_changed = true;
			}

			_datalink_last_heartbeat_onboard_controller = telemetry.timestamp;
		}

		if (telemetry.heartbeat_type_parachute) {
			if (_parachute_system_lost && _datalink_last_heartbeat_parachute_system != 0) {
				operator_info(&_mavlink_log_pub, "Parachute system regained\t");
				events::send(events::ID("commander_parachute_regained"), kInfo, "Parachute system regained");
			}

			_parachute_system_lost = false;
			_datalink_last_heartbeat_parachute_system = telemetry.timestamp;
			_vehicle_status.parachute_system_present = true;
			_vehicle_status.parachute_system_healthy = telemetry.parachute_system_healthy;
		}

		if (telemetry.heartbeat_type_open_drone_id) {
			if (_open_drone_id_system_lost && _datalink_last_heartbeat_open_drone_id_system != 0) {
				operator_info(&_mavlink_log_pub, "Remote ID system regained\t");
				events::send(events::ID("commander_open_drone_id_regained"), kInfo, "Remote ID system regained");
			}

			_open_drone_id_system_lost = false;
			_datalink_last_heartbeat_open_drone_id_system = telemetry.timestamp;
			_vehicle_status.open_drone_id_system_present = true;
			_vehicle_status.open_drone_id_system_healthy = telemetry.open_drone_id_system_healthy;
		}

		// ADS-B and FLARM share one timestamp and one flag, so either of them keeps the system
		// present.
		if (telemetry.heartbeat_type_adsb || telemetry.heartbeat_type_flarm) {
			if (_traffic_avoidance_system_lost && _datalink_last_heartbeat_traffic_avoidance_system != 0) {
				operator_info(&_mavlink_log_pub, "Traffic avoidance system regained\t");
				events::send(events::ID("commander_traffic_avoidance_regained"), kInfo, "Traffic avoidance system regained");
				_status_changed = true;
			}

			_traffic_avoidance_system_lost = false;
			_datalink_last_heartbeat_traffic_avoidance_system = telemetry.timestamp;
			_vehicle_status.traffic_avoidance_system_present = true;
		}
	}

	// now was taken before the topics were read, so a heartbeat can carry a later stamp; without
	// the clamp to 0 the unsigned difference would wrap to a huge age and count as a loss.
	const auto since = [now](hrt_abstime t) { return now > t ? now - t : 0; };

	// A ground station that was never heard is not reported as lost here, and the counter rises
	// once per loss because the flag blocks a repeat.
	if (!_vehicle_status.gcs_connection_lost && _datalink_last_heartbeat_gcs != 0
	    && since(_datalink_last_heartbeat_gcs) > hrt_abstime(_param_com_dl_loss_t.get()) * 1000000) {
		_vehicle_status.gcs_connection_lost = true;
		_vehicle_status.gcs_connection_lost_counter++;
		operator_info(&_mavlink_log_pub, "Connection to ground station lost\t");
		events::send(events::ID("commander_gcs_lost"), {events::LogLevel::Warning, events::LogLevelInternal::Warning},
			     "Connection to ground station lost");
		_status_changed = true;
	}

	if (_datalink_last_heartbeat_onboard_controller != 0 && !_onboard_controller_lost
	    && since(_datalink_last_heartbeat_onboard_controller) > kMissionComputerLossUs) {
		operator_critical(&_mavlink_log_pub, "Connection to mission computer lost\t");
		events::send(events::ID("commander_mission_comp_lost"), kCritical, "Connection to mission computer lost");
		_onboard_controller_lost = true;
		_status_changed = true;
	}

	if (!_parachute_system_lost && since(_datalink_last_heartbeat_parachute_system) > kPeerLossUs) {
		operator_critical(&_mavlink_log_pub, "Parachute system lost\t");
		_vehicle_status.parachute_system_present = false;
		_vehicle_status.parachute_system_healthy = false;
		_parachute_system_lost = true;
		_status_changed = true;
	}

	if (!_open_drone_id_system_lost && since(_datalink_last_heartbeat_open_drone_id_system) > kPeerLossUs) {
		operator_critical(&_mavlink_log_pub, "Remote ID system lost\t");
		events::send(events::ID("commander_remote_id_lost"), kCritical, "Remote ID system lost");
		_vehicle_status.open_drone_id_system_present = false;
		_vehicle_status.open_drone_id_system_healthy = false;
		_open_drone_id_system_lost = true;
		_status_changed = true;
	}

	if (_param_com_arm_traff.get() > 0 && !_traffic_avoidance_system_lost
	    && since(_datalink_last_heartbeat_traffic_avoidance_system) > kPeerLossUs) {
		operator_critical(&_mavlink_log_pub, "Traffic avoidance system lost\t");
		events::send(events::ID("commander_traffic_avoidance_lost"), kCritical, "Traffic avoidance system lost");
		_vehicle_status.traffic_avoidance_system_present = false;
		_traffic_avoidance_system_lost = true;
		_status_changed = true;
	}
}

// Sticks have two effects: while disarmed they can choose the first mode, and while armed moving
// them can take over from a mode without manual control.
void Commander::manualControlCheck()
{
	manual_control_setpoint_s manual;

	if (!_manual_control_setpoint_sub.update(&manual) || !manual.valid) {
		return;
	}

	// Stored before the armed check, so the throttle is kept up to date while disarmed too;
	// invalid input leaves the last valid value.
	_last_manual_throttle = manual.throttle;

	if (!isArmed()) {
		// Only an RC transmitter with a mapped mode switch is left to choose the mode itself.
		// Another source, such as a joystick, gets position control as the first mode even when a
		// switch is mapped.
		const bool rc_with_mode_switch = manual.data_source == manual_control_setpoint_s::SOURCE_RC && _mode_switch_mapped;

		if (!_user_mode_intention.everHadModeChange() && !rc_with_mode_switch) {
			_user_mode_intention.change(vehicle_status_s::NAVIGATION_STATE_POSCTL, ModeChangeSource::User, false, true);
		}

		return;
	}

	if (!manual.sticks_moving || _vehicle_control_mode.flag_control_manual_enabled
	    || _vehicle_status.vehicle_type != vehicle_status_s::VEHICLE_TYPE_ROTARY_WING) {
		return;
	}

	const bool in_offboard = _vehicle_status.nav_state == vehicle_status_s::NAVIGATION_STATE_OFFBOARD;
	// Bit 1 of the parameter covers offboard and bit 0 the other modes: a value of 1 allows a
	// takeover from a mission but not from offboard, 2 the reverse, 3 both.
	const bool allowed = in_offboard ? (_param_com_rc_override.get() & 2) != 0 : (_param_com_rc_override.get() & 1) != 0;

	if (!allowed) {
		return;
	}

	// Relies on the actions being ordered by severity. While a failsafe beyond a warning is
	// selected, only a request is recorded; otherwise the mode is changed here, and the pilot is
	// told only if the change was accepted.
	if (_failsafe.selectedAction() > FailsafeBase::Action::Warn) {
		_failsafe_user_override_request = true;

	} else if (_user_mode_intention.change(vehicle_status_s::NAVIGATION_STATE_POSCTL, ModeChangeSource::User, true)) {
		tune_positive(true);
		operator_info(&_mavlink_log_pub, "Pilot took over using sticks\t");
		events::send(events::ID("commander_rc_override"), kInfo, "Pilot took over using sticks");
	}
}

void Commander::offboardControlCheck()
{
	// A message arriving while the signal is marked lost flags a status change; the lost flag
	// itself is not cleared here.
	if (_offboard_control_mode_sub.update(&_offboard_control_mode)) {
		if (_failsafe_flags.offboard_control_signal_lost) {
			_status_changed = true;
		}
	}
}

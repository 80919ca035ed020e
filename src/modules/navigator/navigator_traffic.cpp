// navigator: traffic reports evaluated against the vehicle and the configured avoidance action.

#include "navigator.h"
#include "navigator_vehicle_commands.h"

void Navigator::check_traffic()
{
	transponder_report_s report;

	// Every queued report is evaluated (a burst must not overrun the queue between cycles).
	for (int i = 0; i < transponder_report_s::ORB_QUEUE_LENGTH && _traffic_sub.update(&report); ++i) {
		if (!_adsb_conflict.set_report(report)) {
			continue;
		}

		_adsb_conflict.detect_traffic_conflict(_global_pos.lat, _global_pos.lon, _global_pos.alt,
						       _local_pos.vx, _local_pos.vy, _local_pos.vz);

		if (_adsb_conflict.handle_traffic_conflict()) {
			take_traffic_conflict_action();
		}
	}

	_adsb_conflict.remove_expired_conflicts();
}

void Navigator::take_traffic_conflict_action()
{
	vehicle_command_s vcmd{};

	switch (_adsb_conflict.traffic_avoidance_mode()) {
	case 2:
		_rtl.setEnforceRtlAlt(true);
		vcmd.command = vehicle_command_s::VEHICLE_CMD_NAV_RETURN_TO_LAUNCH;
		break;

	case 3:
		vcmd.command = navigator_cmd::CMD_NAV_LAND;
		break;

	case 4:
		// hold: the commander takes no NAV_LOITER_UNLIM command, but the change to auto loiter
		vcmd.command = vehicle_command_s::VEHICLE_CMD_DO_SET_MODE;
		vcmd.param1 = 1.f;   // custom mode
		vcmd.param2 = 4.f;   // auto
		vcmd.param3 = 3.f;   // loiter
		break;

	default:
		return;
	}

	publish_vehicle_command(vcmd);
}

void Navigator::run_fake_traffic()
{
	for (int i = 0; i < AdsbConflict::kFakeTrafficCount; ++i) {
		_adsb_conflict.publish_fake_traffic(i, _global_pos.lat, _global_pos.lon, _global_pos.alt);
		check_traffic();
	}

	_adsb_conflict.print_buffer();
}

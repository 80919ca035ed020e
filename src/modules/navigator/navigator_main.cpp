// navigator: the task, its cycle, the published records and the services for the modes.

#include "navigator.h"

#include "navigator_text.h"
#include "navigator_vehicle_commands.h"

#include <kav_os/fs.h>
#include <kav_os/time.h>
#include <kav_platform_common/tasks.h>
#include <lib/geo/geo.h>
#include <matrix/math.hpp>

#include <cfloat>
#include <errno.h>
#include <inttypes.h>
#include <cmath>
#include <new>
#include <string.h>

// Runs the navigator task: it waits on position, vehicle status and mission records, then does one
// cycle that turns them into a position setpoint triplet and status records. A cycle reads inputs
// first, then handles commands, checks fence and traffic, picks a mode from the vehicle's nav
// state, runs the modes and publishes last, so later steps work on the records read at its start.
// The modes share this object's triplet and mission result; update flags decide whether these are
// published at the end of the cycle. Shell commands only raise request flags, which the task picks
// up in its own cycle.
ModuleBase::Descriptor Navigator::desc{Navigator::task_spawn, Navigator::custom_command, Navigator::print_usage};

namespace
{

constexpr hrt_abstime kStatusIntervalUs = 500000;
constexpr hrt_abstime kGimbalNeutralDelayUs = 250000;
// operator texts repeated while a condition holds
constexpr hrt_abstime kRepeatedTextIntervalUs = 3000000;

// Supplies the plain function that the task spawn call needs as entry point, and passes on the
// descriptor and factory that the generic module code cannot know.
int navigator_run_trampoline(int argc, char *argv[])
{
	return ModuleBase::run_trampoline_impl(Navigator::desc, Navigator::instantiate, argc, argv);
}

} // namespace

Navigator::Navigator() :
	ModuleParams(nullptr),
	_loop_perf(perf_alloc(PC_ELAPSED, "navigator")),
	_mission(this),
	_loiter(this),
	_takeoff(this),
	_land(this),
	_rtl(this),
	_course(this),
	_precland(this),
	_geofence(this)
{
	// The array holds pointers to members of this object, so it owns nothing. Its order is the
	// order in which cycle() runs the modes.
	_navigation_mode_array[0] = &_mission;
	_navigation_mode_array[1] = &_loiter;
	_navigation_mode_array[2] = &_takeoff;
	_navigation_mode_array[3] = &_land;
	_navigation_mode_array[4] = &_rtl;
	_navigation_mode_array[5] = &_course;
	_navigation_mode_array[6] = &_precland;

	// The handles must be looked up before params_update(), which reads through them. A parameter
	// that does not exist gives PARAM_INVALID and is then skipped there.
	_handle_back_trans_dec_mss = param_find("VT_B_DEC_MSS");
	_handle_mpc_jerk_auto = param_find("MPC_JERK_AUTO");
	_handle_mpc_acc_hor = param_find("MPC_ACC_HOR");
	params_update();

	for (NavigatorMode *mode : _navigation_mode_array) {
		mode->initialize();
	}

	// Zero is a valid mission index, so -1 marks that no item has been reached yet.
	_mission_result.seq_reached = -1;
	// Until the first vehicle status arrives the vehicle counts as disarmed, so cycle() selects no
	// mode.
	_vstatus.arming_state = vehicle_status_s::ARMING_STATE_DISARMED;

	// Sending the off request here makes the remembered mode match what was published;
	// publish_distance_sensor_mode_request() later sends changes against that value.
	distance_sensor_mode_change_request_s request{};
	request.timestamp = hrt_absolute_time();
	request.request_on_off = distance_sensor_mode_change_request_s::REQUEST_OFF;
	_distance_sensor_mode_pub.publish(request);
	_distance_sensor_mode = distance_sensor_mode_change_request_s::REQUEST_OFF;

	// Needs the parameters loaded above, as the empty setpoints take their radii from them. It
	// also marks the triplet as updated, so the first cycle publishes an idle triplet unless a
	// mode fills it first.
	reset_triplets();
}

Navigator::~Navigator()
{
	perf_free(_loop_perf);
}

// Refreshes the module's own parameters first, then the ones reached by handle, and last pushes
// values into the mission and conflict objects, which would otherwise keep working with the old
// ones. A handle that was not found leaves its member at the previous value.
void Navigator::params_update()
{
	updateParams();

	if (_handle_back_trans_dec_mss != PARAM_INVALID) { param_get(_handle_back_trans_dec_mss, &_param_back_trans_dec_mss); }

	if (_handle_mpc_jerk_auto != PARAM_INVALID) { param_get(_handle_mpc_jerk_auto, &_param_mpc_jerk_auto); }

	if (_handle_mpc_acc_hor != PARAM_INVALID) { param_get(_handle_mpc_acc_hor, &_param_mpc_acc_hor); }

	_mission.setCommandTimeout(_param_mis_command_tout.get());
	_adsb_conflict.set_conflict_detection_params(_param_nav_traff_a_hor.get(), _param_nav_traff_a_ver.get(),
			_param_nav_traff_coll_t.get(), _param_nav_traff_avoid.get());
}

void Navigator::run()
{
	kav_statbuf st{};

	// A missing fence file is a normal case and is passed over without a message.
	if (kav_stat(Geofence::GEOFENCE_FILENAME, &st) == 0) {
		KAV_INFO("Loading geofence from %s", Geofence::GEOFENCE_FILENAME);
		_geofence.loadFromFile(Geofence::GEOFENCE_FILENAME);
	}

	const int local_pos_fd = orb_subscribe(ORB_ID(vehicle_local_position));
	const int vstatus_fd = orb_subscribe(ORB_ID(vehicle_status));
	const int mission_fd = orb_subscribe(ORB_ID(mission));
	// Limits position wake-ups to one per 50 ms, so position alone drives the cycle at no more
	// than about 20 Hz. Status and mission updates can still wake it in between.
	orb_set_interval(local_pos_fd, 50);

	kav_pollfd fds[3] {};
	fds[0].fd = local_pos_fd;
	fds[1].fd = vstatus_fd;
	fds[2].fd = mission_fd;

	for (kav_pollfd &fd : fds) { fd.events = KAV_POLLIN; }

	while (!should_exit()) {
		// The timeout is 1000 ms. A return of 0 is not an error: the cycle still runs, so
		// commands, requests and status publication go on at about 1 Hz when no record arrives.
		const int ret = kav_poll(fds, 3, 1000);

		if (ret < 0) {
			KAV_ERR("poll error %d, %d", ret, errno);
			// The short sleep keeps a lasting poll error from turning the loop into a busy loop.
			kav_usleep(10000);
			continue;
		}

		// The descriptors only pace the cycle; the subscriptions of the object read the records.
		vehicle_local_position_s lp;
		vehicle_status_s vs;
		mission_s m;

		// Copying marks the record as read on this descriptor. Without it the next poll would
		// return at once for the same record. The copied contents are not used.
		if (fds[0].revents & KAV_POLLIN) { orb_copy(ORB_ID(vehicle_local_position), local_pos_fd, &lp); }

		if (fds[1].revents & KAV_POLLIN) { orb_copy(ORB_ID(vehicle_status), vstatus_fd, &vs); }

		if (fds[2].revents & KAV_POLLIN) { orb_copy(ORB_ID(mission), mission_fd, &m); }

		cycle();
	}

	orb_unsubscribe(local_pos_fd);
	orb_unsubscribe(vstatus_fd);
	orb_unsubscribe(mission_fd);
}

// Pulls new records into the members that the rest of the cycle reads; a topic without news leaves
// its member as it was. The global position is read before the telemetry loop because that loop
// stores it.
void Navigator::update_inputs()
{
	_local_pos_sub.update(&_local_pos);
	_vstatus_sub.update(&_vstatus);

	mission_s mission{};

	if (_mission_sub.update(&mission)) {
		// The fence is reloaded only when its id changes, so a mission update that touches other
		// parts does not trigger a reload. Safe points are handed over on every mission update,
		// with their own id.
		if (mission.geofence_id != _geofence_result_mission_geofence_id) {
			_geofence_result_mission_geofence_id = mission.geofence_id;
			_geofence.updateFence();
		}

		_rtl.updateSafePoints(mission.safe_points_id);
	}

	if (_gps_pos_sub.update(&_gps_pos)) {}

	if (_global_pos_sub.update(&_global_pos)) {
		_global_pos_received = true;
	}

	// The position at the last heartbeat of a ground station (the hold after a data-link loss).
	for (vIDI::Subscription &sub : _telemetry_status_subs) {
		telemetry_status_s telemetry;

		if (sub.update(&telemetry) && telemetry.heartbeat_type_gcs) {
			_last_pos_with_gcs_heartbeat = PositionYawSetpoint{_global_pos.lat, _global_pos.lon, _global_pos.alt,
						       _local_pos.heading};
			// One ground station heartbeat is enough for this cycle, since another would store the
			// same position again. Subscriptions further on keep their update for a later cycle.
			break;
		}
	}

	if (_parameter_update_sub.updated()) {
		parameter_update_s update;
		// The copy clears the updated state; without it the parameters would be reloaded in each
		// cycle.
		_parameter_update_sub.copy(&update);
		params_update();
	}

	_land_detected_sub.update(&_land_detected);
	_position_controller_status_sub.update(&_position_controller_status);
	_home_pos_sub.update(&_home_pos);
}

void Navigator::cycle()
{
	perf_begin(_loop_perf);
	update_inputs();

	if (_fence_file_requested.load()) {
		// The flag is cleared before the load, so a request that arrives while the file is being
		// read is kept for the next cycle.
		_fence_file_requested.store(false);
		_geofence.loadFromFile(Geofence::GEOFENCE_FILENAME);
	}

	// Commands: at most eight per cycle, none while a reposition waits for a newer vehicle status.
	for (int i = 0; i < 8 && _wait_for_vehicle_status_timestamp == 0 && _vehicle_command_sub.updated(); ++i) {
		// The generation counts published commands, so consecutive reads must differ by one. Going
		// from 5 to 7 means command 6 was overwritten before it was read; that is logged, and the
		// command just read is still handled.
		const uint32_t last_generation = _vehicle_command_sub.get_last_generation();
		vehicle_command_s cmd{};
		_vehicle_command_sub.update(&cmd);

		if (_vehicle_command_sub.get_last_generation() != last_generation + 1) {
			KAV_ERR("vehicle_command lost, generation %" PRIu32 " -> %" PRIu32, last_generation, _vehicle_command_sub.get_last_generation());
		}

		handle_vehicle_command(cmd);
	}

	geofence_breach_check();

	if (_fake_traffic_requested.load()) {
		_fake_traffic_requested.store(false);
		run_fake_traffic();
	}

	check_traffic();

	NavigatorMode *selected = nullptr;

	// A disarmed vehicle gets no mode, whatever its nav state says. Nav states not listed below
	// also leave the selection empty, and the triplet is then reset.
	if (is_armed()) {
		switch (_vstatus.nav_state) {
		case vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION: selected = &_mission; break;

		case vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER: selected = &_loiter; break;

		case vehicle_status_s::NAVIGATION_STATE_AUTO_RTL:
			// When a mission is already flying its landing, a return request lets it finish that
			// landing instead of starting the return mode. This looks at the mission's state from
			// before the modes run in this cycle.
			selected = (_mission.isActive() && _mission.isLanding()) ? static_cast<NavigatorMode *>(&_mission) : &_rtl;
			break;

		case vehicle_status_s::NAVIGATION_STATE_GUIDED_COURSE: selected = &_course; break;

		case vehicle_status_s::NAVIGATION_STATE_AUTO_TAKEOFF: selected = &_takeoff; break;

		case vehicle_status_s::NAVIGATION_STATE_AUTO_LAND: selected = &_land; break;

		case vehicle_status_s::NAVIGATION_STATE_AUTO_PRECLAND:
			_precland.set_mode(PrecLandMode::Required);
			selected = &_precland;
			break;

		default: break;
		}
	}

	// Re-arms the one-time reset further down, so that the next time no mode is selected an
	// invalid triplet goes out again.
	if (selected != nullptr) {
		_pos_sp_triplet_published_invalid_once = false;
	}

	if (selected != _navigation_mode) {
		// Entering loiter from takeoff, or with a valid loiter setpoint already current, keeps the
		// triplet so the loiter mode can continue from it. Any other change of mode clears it, so
		// the new mode does not start from the old mode's setpoints.
		const bool keep = selected == &_loiter && (_navigation_mode == &_takeoff
				  || (_pos_sp_triplet.current.valid
				      && _pos_sp_triplet.current.type == position_setpoint_s::SETPOINT_TYPE_LOITER));

		if (!keep) {
			reset_triplets();
		}
	}

	// Descend without a position: a VTOL in fixed-wing flight goes back to hover first.
	if (_vstatus.nav_state == vehicle_status_s::NAVIGATION_STATE_DESCEND && _vstatus.is_vtol && is_fixed_wing()
	    && force_vtol()) {
		vehicle_command_s vcmd{};
		vcmd.command = navigator_cmd::CMD_DO_VTOL_TRANSITION;
		vcmd.param1 = float(MissionBlock::kVtolStateMulticopter);
		publish_vehicle_command(vcmd);
		const hrt_abstime now = hrt_absolute_time();

		// Only the text is limited, to one per three seconds. The transition command itself is
		// sent in each cycle for as long as the condition holds.
		if (_last_descend_transition_text == 0 || now - _last_descend_transition_text >= kRepeatedTextIntervalUs) {
			_last_descend_transition_text = now;
			nav_info(this, "Transition to hover mode and descend.\t");
			events::send(events::ID("navigator_transition_descend"), kNavInfo, "Transition to hover mode and descend");
		}
	}

	// Assigned only now because the comparison above needs the previous mode. From here on the
	// member names the mode that is about to run.
	_navigation_mode = selected;

	// The status that ends the wait has already been used for the mode selection above. Command
	// handling starts again in the next cycle.
	if (_wait_for_vehicle_status_timestamp != 0 && _vstatus.timestamp > _wait_for_vehicle_status_timestamp) {
		_wait_for_vehicle_status_timestamp = 0;
	}

	// Modes that are not selected are run too, with false, which is how they learn that they are
	// inactive.
	for (NavigatorMode *mode : _navigation_mode_array) {
		mode->run(mode == _navigation_mode);
	}

	// Without a mode the triplet is reset once, not in each cycle, so an idle vehicle does not
	// keep publishing the same invalid triplet.
	if (_navigation_mode == nullptr && !_pos_sp_triplet_published_invalid_once) {
		_pos_sp_triplet_published_invalid_once = true;
		reset_triplets();
	}

	if (_pos_sp_triplet_updated) {
		// The timestamp is set at publication; abort_landing() compares landing reports against
		// it.
		_pos_sp_triplet.timestamp = hrt_absolute_time();
		_pos_sp_triplet_pub.publish(_pos_sp_triplet);
		_pos_sp_triplet_updated = false;
	}

	if (_mission_result_updated) {
		_mission_result.timestamp = hrt_absolute_time();
		_mission_result_pub.publish(_mission_result);
		// These fields describe a single event. They are cleared after publishing so that the next
		// result does not report the same jump or item change again.
		_mission_result.item_do_jump_changed = false;
		_mission_result.item_changed_index = 0;
		_mission_result.item_do_jump_remaining = 0;
		_mission_result_updated = false;
	}

	// UINT64_MAX means no timer is running and has to be tested first: adding the delay to it
	// would wrap round to 249999, and the time comparison would then pass.
	if (_gimbal_neutral_activation_time != UINT64_MAX
	    && hrt_absolute_time() > _gimbal_neutral_activation_time + kGimbalNeutralDelayUs) {
		// Control is taken before the neutral command and given back after it, so the order of
		// these three calls matters.
		acquire_gimbal_control();
		set_gimbal_neutral();
		release_gimbal_control();
		_gimbal_neutral_activation_time = UINT64_MAX;
	}

	publish_navigator_status();
	publish_distance_sensor_mode_request();
	_geofence.run();
	perf_end(_loop_perf);
}

// Publishes at once when the state or failure changes, and otherwise every 500 ms as a sign of
// life. With no mode selected it reports the vehicle's own nav state.
void Navigator::publish_navigator_status()
{
	const uint8_t nav_state = _navigation_mode ? _navigation_mode->getNavigatorStateId() : _vstatus.nav_state;
	const hrt_abstime now = hrt_absolute_time();

	if (nav_state != _last_published_nav_state || _navigator_status.failure != _last_published_failure
	    || now - _last_navigator_status_publication >= kStatusIntervalUs) {
		_navigator_status.nav_state = nav_state;
		_navigator_status.timestamp = now;
		_navigator_status_pub.publish(_navigator_status);
		_last_navigator_status_publication = now;
		_last_published_nav_state = nav_state;
		_last_published_failure = _navigator_status.failure;
	}
}

void Navigator::publish_distance_sensor_mode_request()
{
	// The return mode's landing counts whether or not it is the selected mode, while the mission's
	// landing counts only when the mission is selected.
	const bool landing = (_navigation_mode == &_mission && _mission.isLanding()) || _rtl.isLanding();
	const int8_t mode = landing ? distance_sensor_mode_change_request_s::REQUEST_ON :
			    distance_sensor_mode_change_request_s::REQUEST_OFF;

	if (mode != _distance_sensor_mode) {
		distance_sensor_mode_change_request_s request{};
		request.timestamp = hrt_absolute_time();
		request.request_on_off = uint8_t(mode);
		_distance_sensor_mode_pub.publish(request);
		_distance_sensor_mode = mode;
	}
}

// True for a VTOL that is in fixed-wing flight or on its way there, provided the parameter allows
// forced transitions. The descend step in cycle() and the altitude radius below both depend on it.
bool Navigator::force_vtol() const
{
	return _vstatus.is_vtol && (_vstatus.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING
				    || _vstatus.in_transition_to_fw) && _param_nav_force_vt.get();
}

// Takes the larger of the parameter and the controller's radius for vehicles that are not
// rotary-wing. With a parameter of 10 m and a controller radius of 45 m the result is 45 m; a
// controller value that is missing or not finite leaves 10 m.
float Navigator::get_acceptance_radius()
{
	float radius = _param_nav_acc_rad.get();

	if (!is_rotary_wing() && _position_controller_status.timestamp > 0
	    && std::isfinite(_position_controller_status.acceptance_radius)) {
		radius = fmaxf(radius, _position_controller_status.acceptance_radius);
	}

	return radius;
}

// A radius given in the current setpoint wins over the parameters, except for a rover, for which
// altitude never matters and the result is infinite.
float Navigator::get_altitude_acceptance_radius()
{
	const position_setpoint_s &curr = _pos_sp_triplet.current;

	if (is_fixed_wing()) {
		if (std::isfinite(curr.alt_acceptance_radius) && curr.alt_acceptance_radius > FLT_EPSILON) {
			return curr.alt_acceptance_radius;
		}

		const position_setpoint_s &next = _pos_sp_triplet.next;

		// The separate landing radius applies only when the vehicle will land as a fixed wing. If
		// a forced transition to hover is due, the normal fixed-wing radius is used.
		if (!force_vtol() && next.valid && next.type == position_setpoint_s::SETPOINT_TYPE_LAND) {
			return _param_nav_fw_altl_rad.get();
		}

		return _param_nav_fw_alt_rad.get();
	}

	if (is_rover()) {
		return INFINITY;
	}

	if (std::isfinite(curr.alt_acceptance_radius) && curr.alt_acceptance_radius > 0.f) {
		return curr.alt_acceptance_radius;
	}

	return _param_nav_mc_alt_rad.get();
}

// NAN stands for no throttle chosen; zero and negative values are reported that way too.
float Navigator::get_cruising_throttle() const
{
	return _mission_throttle > FLT_EPSILON ? _mission_throttle : NAN;
}

// Gives a setpoint that is invalid and idle. Position, yaw and course are NAN because zero would
// be a real coordinate or direction.
void Navigator::reset_position_setpoint(position_setpoint_s &sp)
{
	sp = position_setpoint_s{};
	sp.timestamp = hrt_absolute_time();
	sp.lat = (double)NAN;
	sp.lon = (double)NAN;
	sp.yaw = NAN;
	sp.course = NAN;
	// The sign of the parameter is dropped here, as the turn direction has its own field, set
	// below.
	sp.loiter_radius = fabsf(_param_nav_loiter_rad.get());
	sp.loiter_direction_counter_clockwise = false;
	sp.acceptance_radius = _param_nav_acc_rad.get();
	sp.cruising_speed = _cruising_speed_current_mode;
	sp.cruising_throttle = get_cruising_throttle();
	sp.valid = false;
	sp.type = position_setpoint_s::SETPOINT_TYPE_IDLE;
}

void Navigator::reset_triplet(position_setpoint_triplet_s &triplet)
{
	reset_position_setpoint(triplet.previous);
	reset_position_setpoint(triplet.current);
	reset_position_setpoint(triplet.next);
}

void Navigator::reset_triplets()
{
	reset_triplet(_pos_sp_triplet);
	_pos_sp_triplet_updated = true;
}

// Estimates where the vehicle comes to rest along its present track: the braking distance v²/(2a)
// plus 0.6 s of travel. At 10 m/s and 5 m/s² that is 10 + 6 = 16 m.
void Navigator::preproject_stop_point(double &lat, double &lon)
{
	const float vx = _local_pos.vx;
	const float vy = _local_pos.vy;
	const float v = sqrtf(vx * vx + vy * vy);
	// Falls back to 3 m/s² when the parameter is absent or zero, which also prevents a division by
	// zero.
	const float acc = _param_mpc_acc_hor > FLT_EPSILON ? _param_mpc_acc_hor : 3.f;
	const float distance = v * (0.5f * v / acc + 0.6f);
	waypoint_from_heading_and_distance(_global_pos.lat, _global_pos.lon, atan2f(vy, vx), distance, lat, lon);
}

// Stamps the sender and picks the target component, then publishes. The command is changed in
// place, so the caller's struct may differ afterwards, even in its command number.
void Navigator::publish_vehicle_command(vehicle_command_s &vcmd)
{
	vcmd.timestamp = hrt_absolute_time();
	vcmd.source_system = _vstatus.system_id;
	vcmd.source_component = _vstatus.component_id;
	vcmd.target_system = _vstatus.system_id;
	vcmd.confirmation = 0;
	vcmd.from_external = false;

	switch (vcmd.command) {
	case NAV_CMD_SET_CAMERA_MODE:
	case NAV_CMD_SET_CAMERA_SOURCE:
	case NAV_CMD_IMAGE_START_CAPTURE:
	case NAV_CMD_IMAGE_STOP_CAPTURE: {
			const int target = int(vcmd.param1);
			// The first parameter names the camera component when it lies in 1 to 255; otherwise
			// 100 is used. So 3 stays 3, while 0 and 300 both become 100.
			vcmd.target_component = (target >= 1 && target <= 255) ? uint8_t(target) : 100;

			if (vcmd.command == NAV_CMD_IMAGE_START_CAPTURE) {
				if (int(vcmd.param3) == 1) {
					// a single image goes to the camera as a trigger command
					const vehicle_command_s stamp = vcmd;
					// Parameters of the image command would mean something else in the trigger
					// command, so the struct is emptied and only time and addresses are put back.
					// A single image does not set the capturing flag, as there is nothing to stop
					// later.
					vcmd = vehicle_command_s{};
					vcmd.timestamp = stamp.timestamp;
					vcmd.source_system = stamp.source_system;
					vcmd.source_component = stamp.source_component;
					vcmd.target_system = stamp.target_system;
					vcmd.command = NAV_CMD_DO_DIGICAM_CONTROL;
					vcmd.param5 = 1.0;
					vcmd.target_component = 100;

				} else {
					_is_capturing_images = true;
				}

			} else if (vcmd.command == NAV_CMD_IMAGE_STOP_CAPTURE) {
				_is_capturing_images = false;
			}

			break;
		}

	case NAV_CMD_VIDEO_START_CAPTURE:
	case NAV_CMD_VIDEO_STOP_CAPTURE:
		vcmd.target_component = 100;
		break;

	default:
		vcmd.target_component = 0;
		break;
	}

	_vehicle_cmd_pub.publish(vcmd);
}

void Navigator::publish_vehicle_command_ack(const vehicle_command_s &cmd, uint8_t result)
{
	vehicle_command_ack_s ack{};
	ack.timestamp = hrt_absolute_time();
	ack.command = cmd.command;
	ack.result = result;
	// Source and target swap places so that the answer goes back to the sender of the command.
	ack.target_system = cmd.source_system;
	ack.target_component = cmd.source_component;
	ack.from_external = false;
	_vehicle_cmd_ack_pub.publish(ack);
}

void Navigator::publish_vehicle_roi()
{
	_vroi.timestamp = hrt_absolute_time();
	_vehicle_roi_pub.publish(_vroi);
}

void Navigator::mode_completed(uint8_t nav_state, uint8_t result)
{
	mode_completed_s completed{};
	completed.timestamp = hrt_absolute_time();
	completed.result = result;
	completed.nav_state = nav_state;
	_mode_completed_pub.publish(completed);
}

void Navigator::disable_camera_trigger()
{
	vehicle_command_s cmd{};
	cmd.command = NAV_CMD_DO_TRIGGER_CONTROL;
	cmd.param1 = -1.f;
	cmd.param3 = 1.f;
	publish_vehicle_command(cmd);
}

// Sends a stop only if a running capture was started through publish_vehicle_command(). That
// method also clears the flag, so a second call sends nothing.
void Navigator::stop_capturing_images()
{
	if (_is_capturing_images) {
		vehicle_command_s cmd{};
		cmd.command = NAV_CMD_IMAGE_STOP_CAPTURE;
		publish_vehicle_command(cmd);
	}
}

void Navigator::acquire_gimbal_control()
{
	vehicle_command_s cmd{};
	cmd.command = NAV_CMD_DO_GIMBAL_MANAGER_CONFIGURE;
	cmd.param1 = _vstatus.system_id;
	cmd.param2 = _vstatus.component_id;
	cmd.param3 = -1.f;
	cmd.param4 = -1.f;
	publish_vehicle_command(cmd);
}

void Navigator::release_gimbal_control()
{
	vehicle_command_s cmd{};
	cmd.command = NAV_CMD_DO_GIMBAL_MANAGER_CONFIGURE;
	cmd.param1 = -3.f;
	cmd.param2 = -3.f;
	cmd.param3 = -1.f;
	cmd.param4 = -1.f;
	publish_vehicle_command(cmd);
}

void Navigator::set_gimbal_neutral()
{
	vehicle_command_s cmd{};
	// Angles and rates are NAN so that none of them is commanded; the neutral pose is asked for
	// through the fifth parameter alone.
	cmd.command = NAV_CMD_DO_GIMBAL_MANAGER_PITCHYAW;
	cmd.param1 = NAN;
	cmd.param2 = NAN;
	cmd.param3 = NAN;
	cmd.param4 = NAN;
	cmd.param5 = 2.0;
	publish_vehicle_command(cmd);
}

// The first caller wins: while a timer is running further calls do not move it. cycle() frees it
// again after the gimbal commands have been sent.
void Navigator::activate_set_gimbal_neutral_timer(hrt_abstime t)
{
	if (_gimbal_neutral_activation_time == UINT64_MAX) {
		_gimbal_neutral_activation_time = t;
	}
}

void Navigator::set_mission_failure_heading_timeout()
{
	// The failure flag also serves as a latch, so the operator is told once even if the caller
	// repeats the call.
	if (!_mission_result.failure) {
		_mission_result.failure = true;
		_mission_result_updated = true;
		nav_critical(this, "unable to reach heading within timeout\t");
		events::send(events::ID("navigator_mission_failure_heading"), kNavCritical,
			     "Mission failure: unable to reach heading within timeout");
	}
}

void Navigator::trigger_hagl_failsafe(uint8_t nav_state)
{
	if (_navigator_status.failure != navigator_status_s::FAILURE_HAGL) {
		_navigator_status.failure = navigator_status_s::FAILURE_HAGL;
		_navigator_status.nav_state = nav_state;
		_last_navigator_status_publication = 0;   // published in this cycle
	}
}

void Navigator::sendWarningDescentStoppedDueToTerrain()
{
	nav_critical(this, "Terrain collision risk, descent is stopped\t");
	events::send(events::ID("navigator_terrain_collision_risk"), kNavCritical,
		     "Terrain collision risk, descent is stopped");
}

// Reports an abort only while the current setpoint is a valid landing. The landing report must be
// newer than the last published triplet, so a report left from an earlier approach does not abort
// this one.
bool Navigator::abort_landing()
{
	if (!(_pos_sp_triplet.current.valid && _pos_sp_triplet.current.type == position_setpoint_s::SETPOINT_TYPE_LAND)) {
		return false;
	}

	if (_pos_ctrl_landing_status_sub.update(&_landing_status)) {}

	return _landing_status.timestamp > _pos_sp_triplet.timestamp && _landing_status.abort_status != 0;
}

bool Navigator::geofence_allows_position(const vehicle_global_position_s &pos)
{
	// With no action or a mere warning configured, the fence does not restrict where modes may go,
	// so the position is accepted without a test.
	if (_geofence.getGeofenceAction() == geofence_result_s::GF_ACTION_NONE
	    || _geofence.getGeofenceAction() == geofence_result_s::GF_ACTION_WARN) {
		return true;
	}

	// A position that is not finite cannot be compared with a fence and is accepted as well;
	// callers that need a known position must check that themselves.
	if (!std::isfinite(pos.lat) || !std::isfinite(pos.lon) || !std::isfinite(pos.alt)) {
		return true;
	}

	return _geofence.checkPointAgainstAllGeofences(pos.lat, pos.lon, pos.alt);
}

// Tests the present or predicted position against distance, altitude and polygon limits and
// publishes the outcome. For the loiter action it also prepares one hold setpoint per breach.
void Navigator::geofence_breach_check()
{
	const hrt_abstime now = hrt_absolute_time();

	// The marker survives for 100 ms outside loiter, which gives the nav state time to change
	// after a breach. Once it is cleared, the latched triggers below can drop.
	if (_vstatus.nav_state != vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER && _time_loitering_after_gf_breach != 0
	    && now - _time_loitering_after_gf_breach > 100000) {
		_time_loitering_after_gf_breach = 0;
	}

	// Checks run at most every 200 ms. With no action configured nothing is tested and no result
	// is published.
	if (_geofence.getGeofenceAction() == geofence_result_s::GF_ACTION_NONE
	    || (_last_geofence_check != 0 && now - _last_geofence_check < 200000)) {
		return;
	}

	// Prediction inputs.
	float test_distance = 0.f;
	float vertical_test_distance = 0.f;
	float bearing = atan2f(_local_pos.vy, _local_pos.vx);

	if (!is_rotary_wing()) {
		// A vehicle that cannot stop needs room to turn, so it looks two loiter radii ahead: a
		// parameter of -80 m gives 160 m.
		test_distance = 2.f * fabsf(_param_nav_loiter_rad.get());
		vertical_test_distance = 5.f;

		if (_position_controller_status.timestamp != 0 && now - _position_controller_status.timestamp < 100000
		    && std::isfinite(_position_controller_status.nav_bearing)) {
			// The controller's bearing tells where the vehicle is being steered, and is preferred
			// to the ground track while it is less than 100 ms old.
			bearing = _position_controller_status.nav_bearing;
		}

	} else {
		_gf_breach_avoidance.setHorizontalVelocity(sqrtf(_local_pos.vx * _local_pos.vx + _local_pos.vy * _local_pos.vy));
		// Local velocity is positive downwards, so the sign is turned to get a climb rate.
		_gf_breach_avoidance.setClimbRate(-_local_pos.vz);
		test_distance = _gf_breach_avoidance.computeBrakingDistanceMultirotor();
		vertical_test_distance = _gf_breach_avoidance.computeVerticalBrakingDistanceMultirotor();
	}

	double lat = _global_pos.lat;
	double lon = _global_pos.lon;
	float alt = _global_pos.alt;

	if (_geofence.getSource() == 1) {
		// Leaving here does not set the time of the last check, so the test is tried again in the
		// next cycle.
		if (_gps_pos.timestamp == 0) { return; }

		lat = _gps_pos.latitude_deg;
		lon = _gps_pos.longitude_deg;
		alt = float(_gps_pos.altitude_msl_m);

	} else if (!_global_pos_received) {
		return;
	}

	_gf_breach_avoidance.setCurrentPosition(lat, lon, alt);
	_gf_breach_avoidance.setTestPointDistance(test_distance);
	_gf_breach_avoidance.setVerticalTestPointDistance(vertical_test_distance);
	_gf_breach_avoidance.setTestPointBearing(bearing);
	_gf_breach_avoidance.setMaxHorDistHome(_geofence.getMaxHorDistanceHome());

	if (home_global_position_valid()) {
		_gf_breach_avoidance.setHomePosition(_home_pos.lat, _home_pos.lon, _home_pos.alt);
	}

	double test_lat = lat;
	double test_lon = lon;
	float test_alt = alt;

	if (_geofence.getPredict()) {
		const matrix::Vector2<double> p = _gf_breach_avoidance.getFenceViolationTestPoint();
		test_lat = p(0);
		test_lon = p(1);
		// The vertical distance is added to the altitude: a fixed wing at 100 m is tested at 105
		// m.
		test_alt = alt + vertical_test_distance;
	}

	const bool loitering = _time_loitering_after_gf_breach != 0;
	geofence_violation_type_u violation{};
	violation.flags.dist_to_home_exceeded = !_geofence.isCloserThanMaxDistToHome(test_lat, test_lon, test_alt);
	violation.flags.max_altitude_exceeded = !_geofence.isBelowMaxAltitude(test_alt);
	violation.flags.fence_violation = !_geofence.isInsidePolygonOrCircle(test_lat, test_lon, test_alt);
	// During the hold after a breach a trigger stays set even when the vehicle is back inside.
	// Otherwise the result would flip to clear as soon as the hold point is reached.
	_geofence_result.geofence_max_dist_triggered = violation.flags.dist_to_home_exceeded
			|| (loitering && _geofence_result.geofence_max_dist_triggered);
	_geofence_result.geofence_max_alt_triggered = violation.flags.max_altitude_exceeded
			|| (loitering && _geofence_result.geofence_max_alt_triggered);
	_geofence_result.geofence_custom_fence_triggered = violation.flags.fence_violation
			|| (loitering && _geofence_result.geofence_custom_fence_triggered);
	_last_geofence_check = now;
	_geofence_result.timestamp = now;
	_geofence_result.geofence_action = uint8_t(_geofence.getGeofenceAction());

	const bool triggered = _geofence_result.geofence_max_dist_triggered || _geofence_result.geofence_max_alt_triggered
			       || _geofence_result.geofence_custom_fence_triggered;

	if (triggered) {
		// The sent flag limits this to one hold setpoint per breach; it is released by the first
		// check without a trigger.
		if (!_geofence_reposition_sent && is_armed() && _geofence.getGeofenceAction() == geofence_result_s::GF_ACTION_LOITER) {
			// Without prediction the vehicle holds where it is now. With it, the hold point and
			// altitude come from the avoidance object, which knows which limits were violated.
			double loiter_lat = lat;
			double loiter_lon = lon;
			float loiter_alt = alt;

			if (_geofence.getPredict()) {
				const matrix::Vector2<double> p = is_rotary_wing() ?
								  _gf_breach_avoidance.generateLoiterPointForMultirotor(violation, _geofence) :
								  _gf_breach_avoidance.generateLoiterPointForFixedWing(violation, _geofence);
				loiter_lat = p(0);
				loiter_lon = p(1);
				loiter_alt = is_rotary_wing() ? _gf_breach_avoidance.generateLoiterAltitudeForMulticopter(violation) :
					     _gf_breach_avoidance.generateLoiterAltitudeForFixedWing(violation);
			}

			// This fills the reposition triplet, not the one being flown, and nothing here marks
			// the latter for publication.
			position_setpoint_s &sp = _reposition_triplet.current;
			sp.timestamp = now;
			sp.valid = true;
			sp.type = position_setpoint_s::SETPOINT_TYPE_LOITER;
			sp.lat = loiter_lat;
			sp.lon = loiter_lon;
			sp.alt = loiter_alt;
			sp.yaw = NAN;
			sp.loiter_radius = fabsf(_param_nav_loiter_rad.get());
			sp.cruising_throttle = get_cruising_throttle();
			sp.acceptance_radius = get_acceptance_radius();
			sp.cruising_speed = _cruising_speed_current_mode;
			_geofence_reposition_sent = true;
			// Starts the latch used above for the trigger flags.
			_time_loitering_after_gf_breach = now;
		}

	} else {
		_geofence_reposition_sent = false;
	}

	_geofence_result_pub.publish(_geofence_result);
}

int Navigator::print_status()
{
	KAV_INFO("Running");
	_geofence.printStatus();
	return 0;
}

// Starts the task with the first argument dropped and stores its id in the descriptor. A failed
// spawn returns the negative id and leaves the descriptor untouched.
int Navigator::task_spawn(int argc, char *argv[])
{
	(void)argc;
	const int id = kav_task_spawn_cmd("navigator", SCHED_DEFAULT, 105, 2230, navigator_run_trampoline, argv + 1);

	if (id < 0) {
		return id;
	}

	desc.task_id.store(id);
	return 0;
}

ModuleBase *Navigator::instantiate(int, char *[])
{
	// The nothrow form returns null when memory is short, so the failure can be logged and handed
	// to the caller as a null pointer.
	Navigator *instance = new (std::nothrow) Navigator();

	if (instance == nullptr) {
		KAV_ERR("alloc failed");
	}

	return instance;
}

// Runs in the caller's task, so it only raises a request and returns at once. A return of 0 means
// that the request was accepted, not that the work is done.
int Navigator::custom_command(int argc, char *argv[])
{
	if (!is_running(desc)) {
		return print_usage("not running");
	}

	Navigator *navigator = get_instance<Navigator>(desc);

	if (argc >= 1 && strcmp(argv[0], "fencefile") == 0 && navigator != nullptr) {
		// The import runs in the navigator's task, which owns the geofence and its store client.
		navigator->requestFenceFile();
		return 0;
	}

	if (argc >= 1 && strcmp(argv[0], "fake_traffic") == 0 && navigator != nullptr) {
		// Published and evaluated in the navigator's task, which owns the conflict list.
		navigator->requestFakeTraffic();
		return 0;
	}

	return print_usage("unknown command");
}

// Returns 1 so that callers can return its result directly as an error. A null reason prints the
// usage without a warning.
int Navigator::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("navigator", "controller");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_COMMAND_DESCR("fencefile", "load a geofence file from SD card, stored at etc/geofence.txt");
	PRINT_MODULE_USAGE_COMMAND_DESCR("fake_traffic", "publishes 24 fake transponder reports around the vehicle");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 1;
}

// C linkage keeps the symbol name unmangled, so the shell can find the command by name.
extern "C" int navigator_main(int argc, char *argv[])
{
	return ModuleBase::main(Navigator::desc, argc, argv);
}

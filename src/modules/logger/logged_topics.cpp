/*
 * Builds the list of topic instances to log, each with its interval, from built-in sets chosen by
 * profile bits and from a text file. Set entries and file lines are both split into name, interval
 * and instances and end up in add_topic(), which either appends a subscription or changes the
 * interval of one already listed. Order therefore matters: whatever is added last decides the
 * interval, and the file comes after the sets. The list has a fixed capacity, and entries beyond
 * it are refused with a warning.
 */
#include "logged_topics.h"

#include <kav_os/fs.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/posix_string.h>
#include <parameters/param.h>
#include <vidi/vIDI.h>
#include <vidi/topics/vidi_topics.h>

#include <stdlib.h>
#include <string.h>

namespace kav::logger
{

namespace
{

// The sets of the profile bits: "name interval [first-last] [opt]" entries separated by ';'.
constexpr const char *DEFAULT_SET =
	"action_request 0;actuator_armed 0;actuator_controls_status_0 300 opt;airspeed 1000;"
	"airspeed_validated 200 opt;autotune_attitude_control_status 100 opt;battery_info 5000 0-2;"
	"camera_capture 0 opt;camera_trigger 0 opt;cellular_status 200;commander_state 0;config_overrides 0;"
	"cpuload 0;distance_sensor_mode_change_request 0;device_information 900;dronecan_node_status 250 0-9;"
	"external_ins_attitude 0 opt;external_ins_global_position 0 opt;external_ins_local_position 0 opt;"
	"esc_status 100;failure_detector_status 100;failsafe_flags 0;follow_target 500 opt;"
	"follow_target_estimator 200 opt;follow_target_status 400 opt;flaps_setpoint 1000 opt;"
	"flight_phase_estimation 1000 opt;fuel_tank_status 10 opt;gain_compression 100 opt;"
	"gimbal_manager_set_attitude 500;generator_status 0 opt;gps_dump 0;gimbal_controls 200 opt;gripper 0 opt;"
	"heater_status 0 0-9 opt;home_position 0;hover_thrust_estimate 100;input_rc 500;"
	"internal_combustion_engine_control 10 opt;internal_combustion_engine_status 10 opt;"
	"iridiumsbd_status 1000 opt;irlock_report 1000 opt;landing_gear 200 opt;landing_gear_wheel 100 opt;"
	"landing_target_pose 1000 opt;launch_detection_status 200 opt;logger_status 200;"
	"magnetometer_bias_estimate 200 opt;manual_control_setpoint 200;manual_control_switches 0;mission_result 0;"
	"navigator_mission_item 0;navigator_status 0;offboard_control_mode 100;onboard_computer_status 10;"
	"parameter_update 0;position_controller_status 500;position_controller_landing_status 100;"
	"pure_pursuit_status 100 opt;goto_setpoint 200;position_setpoint_triplet 200;kavio_status 0 opt;"
	"radio_status 0;rover_attitude_setpoint 100 opt;rover_attitude_status 100 opt;"
	"rover_position_setpoint 100 opt;rover_rate_setpoint 100 opt;rover_rate_status 100 opt;"
	"rover_speed_setpoint 100 opt;rover_speed_status 100 opt;rover_steering_setpoint 100 opt;"
	"rover_throttle_setpoint 100 opt;rtl_time_estimate 1000;rtl_status 2000;sensor_airflow 100 opt;"
	"sensor_combined 0;sensor_correction 0 opt;sensor_gyro_fft 50 opt;sensor_selection 0;sensors_status_imu 200;"
	"spoilers_setpoint 1000 opt;system_power 500;takeoff_status 1000 opt;tecs_status 200 opt;"
	"tiltrotor_extra_controls 100 opt;trajectory_setpoint 200;transponder_report 0;vehicle_acceleration 50;"
	"vehicle_air_data 200;vehicle_angular_velocity 20;vehicle_attitude 50;vehicle_attitude_setpoint 50;"
	"vehicle_command 0;vehicle_command_ack 0;vehicle_constraints 1000;vehicle_control_mode 0;"
	"vehicle_global_position 200;vehicle_gps_position 100;vehicle_land_detected 0;vehicle_local_position 100;"
	"vehicle_local_position_setpoint 100;vehicle_magnetometer 200;vehicle_rates_setpoint 20;vehicle_roi 1000;"
	"vehicle_status 0;vtx 0;vtol_vehicle_status 200 opt;wind 1000;fixed_wing_lateral_setpoint 0;"
	"fixed_wing_longitudinal_setpoint 0;longitudinal_control_configuration 0;lateral_control_configuration 0;"
	"fixed_wing_lateral_guidance_status 100 opt;fixed_wing_lateral_status 100 opt;"
	"fixed_wing_runway_control 100 opt;ranging_beacon 100 opt;actuator_outputs 100 0-2 opt;"
	"airspeed_wind 1000 0-3 opt;control_allocator_status 200 0-1 opt;rate_ctrl_status 200 0-1 opt;"
	"sensor_hygrometer 500 0-3 opt;sensor_temp 100 0-3 opt;rpm 200 0-9 opt;timesync_status 1000 0-2;"
	"telemetry_status 1000 0-3 opt;estimator* 500 0-9 opt;estimator_selector_status 10 opt;"
	"estimator_event_flags 10 0-9 opt;estimator_optical_flow_vel 200 0-9 opt;"
	"estimator_fusion_control 1000 0-9 opt;estimator_sensor_bias 1000 0-9 opt;estimator_status 200 0-9 opt;"
	"estimator_status_flags 10 0-9 opt;yaw_estimator_status 1000 0-9 opt;battery_status 200 0-2;"
	"differential_pressure 1000 0-1;distance_sensor 1000 0-1;sensor_accel 1000 0-3 opt;sensor_baro 1000 0-3;"
	"sensor_gps 1000 0-1;sensor_gnss_relative 1000;sensor_gyro 1000 0-3 opt;sensor_mag 1000 0-3;"
	"sensor_optical_flow 1000 0-1;vehicle_imu 500 0-3;vehicle_imu_status 1000 0-3;"
	"vehicle_magnetometer 500 0-3 opt;vehicle_optical_flow 500;aux_global_position 500 0-9;pps_capture 0 opt;"
	"actuator_motors 100;actuator_servos 100;vehicle_thrust_setpoint 20 0-1;vehicle_torque_setpoint 20 0-1";

// Added to the default set only when SYS_HITL is above 0.
constexpr const char *GROUNDTRUTH_SET =
	"vehicle_angular_velocity_groundtruth 10;vehicle_attitude_groundtruth 10;"
	"vehicle_global_position_groundtruth 100;vehicle_local_position_groundtruth 20";

constexpr const char *ESTIMATOR_REPLAY_SET =
	"ekf2_timestamps 0;airspeed 0;airspeed_validated 0;vehicle_optical_flow 0;sensor_combined 0;"
	"sensor_selection 0;vehicle_air_data 0;vehicle_gps_position 0;vehicle_land_detected 0;"
	"vehicle_magnetometer 0;vehicle_status 0;vehicle_visual_odometry 0;ranging_beacon 0;"
	"aux_global_position 0 0-9;distance_sensor 0 0-9";

// Serves two profile bits, THERMAL_CALIBRATION and SENSOR_COMPARISON; setting both only repeats
// the same updates.
constexpr const char *THERMAL_CALIBRATION_SET =
	"sensor_accel 100 0-3;sensor_baro 100 0-3;sensor_gyro 100 0-3;sensor_mag 100 0-3";

constexpr const char *SYSTEM_IDENTIFICATION_SET =
	"sensor_combined 0;vehicle_angular_velocity 0;vehicle_torque_setpoint 0;vehicle_acceleration 0;"
	"actuator_motors 0";

constexpr const char *HIGH_RATE_SET =
	"manual_control_setpoint 0;rate_ctrl_status 20 0-1;sensor_combined 0;vehicle_angular_velocity 0;"
	"vehicle_attitude 0;vehicle_attitude_setpoint 0;vehicle_rates_setpoint 0;esc_status 5;actuator_motors 0;"
	"actuator_outputs_debug 0;actuator_servos 0;vehicle_thrust_setpoint 0 0-1;vehicle_torque_setpoint 0 0-1";

constexpr const char *DEBUG_SET =
	"debug_array 0;debug_key_value 0;debug_value 0;debug_vect 0;satellite_info 1000 0-1;mag_worker_data 0;"
	"sensor_preflight_mag 500;actuator_test 500;neural_control 50";

constexpr const char *VISION_AND_AVOIDANCE_SET =
	"collision_constraints 0;distance_sensor 0 0-9;obstacle_distance_fused 0;obstacle_distance 0;"
	"vehicle_mocap_odometry 30;vehicle_visual_odometry 30";

constexpr const char *HIGH_RATE_SENSORS_SET =
	"distance_sensor 10 0-3;sensor_baro 10 0-3;sensor_optical_flow 10 0-1;sensor_gps 10 0-3;"
	"sensor_gnss_relative 10;sensor_mag 10 0-3;estimator_aid_src_baro_hgt 10;vehicle_air_data 10;"
	"vehicle_magnetometer 10;vehicle_thrust_setpoint 10";

// Longest accepted line of the topic file without its line end; the buffers add one byte for the
// terminator, and parse_line() relies on this limit.
constexpr size_t LINE_MAX_CHARS = 79;
// Bounds the instances in the topic file to 0 to 9; the built-in sets state their own ranges.
constexpr int MAX_INSTANCES = 10;


// A whole unsigned decimal number of at most 65535; false otherwise.
bool parse_u16(const char *s, uint16_t &out)
{
	char *end = nullptr;

	// strtoul() would accept a sign and negate the value for '-', so signs are refused beforehand.
	if (!*s || *s == '-' || *s == '+') { return false; }

	const unsigned long v = strtoul(s, &end, 10);

	// Trailing characters fail here ("12x" stops at 'x'), as does text without digits, where end
	// stays at the start. A number too large for unsigned long comes back as ULONG_MAX and fails
	// the range check. On failure out keeps its old value.
	if (*end != '\0' || v > 0xffff) { return false; }

	out = uint16_t(v);
	return true;
}

} // namespace

const orb_metadata *find_topic(const char *name)
{
	for (size_t i = 0; i < ORB_TOPICS_COUNT; i++) {
		if (strcmp(vidi_topics_list[i]->o_name, name) == 0) { return vidi_topics_list[i]; }
	}

	return nullptr;
}

bool LoggedTopics::add_topic(const orb_metadata *topic, uint16_t interval_ms, uint8_t instance, bool optional)
{
	// The capacity check comes before the optional check, so on a full list an absent optional
	// topic is also reported as failed and is not recorded as excluded.
	if (_subscriptions.count >= RequestedSubscriptionArray::MAX_TOPICS_NUM) {
		KAV_WARN("Too many subscriptions, failed to add: %s %u", topic->o_name, unsigned(instance));
		return false;
	}

	// An optional topic is taken only if the instance exists at this moment; one that appears
	// later is not added by this call. The exclusion is recorded for instance 0 alone, so an
	// absent topic with the range 0-9 uses one slot instead of ten. When the exclusion array is
	// full the topic is still skipped, just not recorded.
	if (optional && orb_exists(topic, instance) != 0) {
		if (instance == 0 && _subscriptions.num_excluded_optional_topic_ids
		    < RequestedSubscriptionArray::MAX_EXCLUDED_OPTIONAL_TOPICS_NUM) {
			_subscriptions.excluded_optional_topic_ids[_subscriptions.num_excluded_optional_topic_ids++] = topic->o_id;
		}

		return false;
	}

	_subscriptions.sub[_subscriptions.count++] = {interval_ms, instance, topic->o_id};
	return true;
}

bool LoggedTopics::add_topic(const char *name, uint16_t interval_ms, uint8_t instance, bool optional)
{
	const orb_metadata *topic = find_topic(name);

	if (!topic) { return false; }

	// A factor of 2 turns an interval of 100 ms into 50 ms, with fractions cut off; an interval of
	// 0 stays 0. A factor of 0 or below leaves intervals as given.
	if (_rate_factor > 0.f) { interval_ms = uint16_t(float(interval_ms) / _rate_factor); }

	// Topic and instance together form the key, so an instance is never listed twice by this path.
	// A repeat replaces the interval even if the new one is slower, and it succeeds on a full list
	// because it needs no new slot. The optional flag plays no part for an entry already listed.
	for (int i = 0; i < _subscriptions.count; i++) {
		RequestedSubscription &s = _subscriptions.sub[i];

		if (s.id == topic->o_id && s.instance == instance) {
			s.interval_ms = interval_ms;
			return true;
		}
	}

	return add_topic(topic, interval_ms, instance, optional);
}

bool LoggedTopics::add_topic_instances(const char *name, uint16_t interval_ms, int first, int last, bool optional)
{
	bool added = false;

	// The wildcard covers each known topic whose name begins with "estimator". The recursion is
	// one level deep, since the names passed down are real topic names. In the default set this
	// entry precedes the specific estimator ones, so estimator_status first gets 500 ms and then
	// 200 ms for its listed instances.
	if (strcmp(name, "estimator*") == 0) {
		for (size_t t = 0; t < ORB_TOPICS_COUNT; t++) {
			if (strncmp(vidi_topics_list[t]->o_name, "estimator", 9) == 0) {
				added |= add_topic_instances(vidi_topics_list[t]->o_name, interval_ms, first, last, optional);
			}
		}

		return added;
	}

	// Both ends are included, and a range with last below first adds nothing. The result is true
	// if at least one instance was added or updated.
	for (int i = first; i <= last; i++) {
		added |= add_topic(name, interval_ms, uint8_t(i), optional);
	}

	return added;
}

void LoggedTopics::add_set(const char *set)
{
	// strtok_r() writes into its input, so each entry is copied out of the constant set first. An
	// entry longer than 95 characters is cut to fit.
	char entry[96];

	while (*set) {
		const char *end = strchr(set, ';');
		const size_t len = end ? size_t(end - set) : strlen(set);
		const size_t n = len < sizeof(entry) - 1 ? len : sizeof(entry) - 1;
		memcpy(entry, set, n);
		entry[n] = '\0';
		// Advances by the full length, not the copied one, so the tail of a cut entry is not read
		// as another entry. The separator is skipped only where there is one, which keeps the last
		// entry from stepping past the terminator.
		set += len + (end ? 1 : 0);

		char *save = nullptr;
		const char *name = strtok_r(entry, " ", &save);
		const char *interval = name ? strtok_r(nullptr, " ", &save) : nullptr;
		uint16_t interval_ms = 0;

		// Empty entries and those without a valid interval are skipped silently, and the rest of
		// the set is still processed.
		if (!name || !interval || !parse_u16(interval, interval_ms)) { continue; }

		// Without an instance token only instance 0 is meant.
		int first = 0, last = 0;
		bool optional = false;

		for (const char *tok = strtok_r(nullptr, " ", &save); tok; tok = strtok_r(nullptr, " ", &save)) {
			if (strcmp(tok, "opt") == 0) {
				optional = true;

			} else {
				char *dash = nullptr;
				// For "0-9", strtol() stops at the dash, giving first 0, and the second call reads
				// 9. For a plain "3" there is no dash, so first and last are both 3. The range and
				// "opt" may come in either order.
				first = int(strtol(tok, &dash, 10));
				last = *dash == '-' ? int(strtol(dash + 1, nullptr, 10)) : first;
			}
		}

		add_topic_instances(name, interval_ms, first, last, optional);
	}
}

void LoggedTopics::add_default_topics()
{
	add_set(DEFAULT_SET);

	int32_t hitl = 0;
	const param_t sys_hitl = param_find("SYS_HITL");

	// If the parameter is missing or cannot be read, the ground truth topics are left out.
	if (sys_hitl != PARAM_INVALID && param_get(sys_hitl, &hitl) == 0 && hitl > 0) {
		add_set(GROUNDTRUTH_SET);
	}

	add_set("can_interface_status 100 0-1");
}

void LoggedTopics::initialize_mission_topics(MissionLogType type)
{
	const char *set = type == MissionLogType::Complete ?
			  "camera_capture 0;mission_result 0;vehicle_global_position 1000;vehicle_status 1000" :
			  type == MissionLogType::Geotagging ? "camera_capture 0" : "";
	// The mission count is the growth of the list, so a topic that was already listed only gets
	// its interval changed and is not counted. Starting from an empty list, Complete yields at
	// most 4.
	const int before = _subscriptions.count;
	add_set(set);
	_num_mission_subs = _subscriptions.count - before;
}

bool LoggedTopics::parse_line(const char *line, int line_number)
{
	char buf[LINE_MAX_CHARS + 1];
	// The copy is unbounded: line must hold at most LINE_MAX_CHARS characters, which
	// add_topics_from_file() ensures by not passing on overlong lines.
	strcpy(buf, line);
	char *save = nullptr;
	char *name = strtok_r(buf, " \t", &save);
	const char *interval = name ? strtok_r(nullptr, " \t", &save) : nullptr;
	const char *instance = interval ? strtok_r(nullptr, " \t", &save) : nullptr;

	// A line of only spaces or tabs has no name and is ignored without a message.
	if (!name) { return false; }

	const size_t name_len = strlen(name);

	// Allows a comma directly after the name, as in "vehicle_status, 100". A comma after the
	// interval is not removed and makes the number invalid.
	if (name_len > 0 && name[name_len - 1] == ',') { name[name_len - 1] = '\0'; }

	// The name must match a topic exactly, so the "estimator*" wildcard of the sets is refused
	// here.
	if (!find_topic(name)) {
		KAV_ERR("logger_topics.txt line %d: unknown topic %s", line_number, name);
		return false;
	}

	uint16_t interval_ms = 0;
	uint16_t inst = 0;

	// A missing interval is allowed and means 0; only one that is present but malformed rejects
	// the line.
	if (interval && !parse_u16(interval, interval_ms)) {
		KAV_ERR("logger_topics.txt line %d: bad interval %s", line_number, interval);
		return false;
	}

	// "vehicle_status 100 2" requests instance 2 alone, while "vehicle_status 100" requests
	// instances 0 to 9. An instance that is malformed or above 9, or whose add fails, also leads
	// to all ten. None of them is optional, so instances that do not exist yet are listed too.
	if (!(instance && parse_u16(instance, inst) && inst < MAX_INSTANCES && add_topic(name, interval_ms, uint8_t(inst)))) {
		add_topic_instances(name, interval_ms, 0, MAX_INSTANCES - 1, false);
	}

	return true;
}

int LoggedTopics::add_topics_from_file(const char *path)
{
	const int fd = kav_open(path, KAV_O_RDONLY);

	if (fd < 0) { return -1; }

	int used = 0;
	int line_number = 0;
	char line[LINE_MAX_CHARS + 1];
	size_t len = 0;
	bool overlong = false;
	char c = 0;
	bool more = true;

	while (more) {
		// A read error ends the loop just like the end of the file; what was read up to then is
		// kept.
		more = kav_read(fd, &c, 1) == 1;

		if (more && c != '\n') {
			// Dropping carriage returns lets files with CR LF line ends parse the same way.
			if (c == '\r') { continue; }

			if (len < LINE_MAX_CHARS) {
				line[len++] = c;

			} else {
				// The rest of an overlong line is consumed without being stored, so that the next
				// line starts cleanly and line numbers stay right.
				overlong = true;
			}

			continue;
		}

		// A last line without a newline still has characters pending and goes on to be parsed;
		// with nothing pending there is no further line to count.
		if (!more && len == 0 && !overlong) { break; }

		line[len] = '\0';
		line_number++;

		if (overlong) {
			KAV_ERR("logger_topics.txt line %d: longer than %u characters", line_number, unsigned(LINE_MAX_CHARS));

		} else if (len >= 2 && line[0] != '#' && parse_line(line, line_number)) {
			used++;
		}

		len = 0;
		overlong = false;
	}

	kav_close(fd);
	return used;
}

bool LoggedTopics::initialize_logged_topics(int32_t profile, const char *topic_file)
{
	// Table order is the order of application, so with DEFAULT and HIGH_RATE both set,
	// vehicle_attitude gets 50 ms first and ends at 0. A null set stands for add_default_topics(),
	// which depends on a parameter and so is not a plain string.
	const struct {
		SDLogProfileMask bit;
		const char *set;
	} sets[] = {
		{SDLogProfileMask::DEFAULT, nullptr},
		{SDLogProfileMask::ESTIMATOR_REPLAY, ESTIMATOR_REPLAY_SET},
		{SDLogProfileMask::THERMAL_CALIBRATION, THERMAL_CALIBRATION_SET},
		{SDLogProfileMask::SYSTEM_IDENTIFICATION, SYSTEM_IDENTIFICATION_SET},
		{SDLogProfileMask::HIGH_RATE, HIGH_RATE_SET},
		{SDLogProfileMask::DEBUG_TOPICS, DEBUG_SET},
		{SDLogProfileMask::SENSOR_COMPARISON, THERMAL_CALIBRATION_SET},
		{SDLogProfileMask::VISION_AND_AVOIDANCE, VISION_AND_AVOIDANCE_SET},
		{SDLogProfileMask::RAW_IMU_GYRO_FIFO, "sensor_gyro_fifo 0"},
		{SDLogProfileMask::RAW_IMU_ACCEL_FIFO, "sensor_accel_fifo 0"},
		{SDLogProfileMask::MAVLINK_TUNNEL, "mavlink_tunnel 0"},
	};

	for (const auto &s : sets) {
		if (!(profile & int32_t(s.bit))) { continue; }

		if (s.set) {
			add_set(s.set);

		} else {
			add_default_topics();
		}
	}

	int used = 0;

	// Applied after the table, so its intervals replace earlier ones, slower or not:
	// vehicle_thrust_setpoint instance 0 goes from 0 under HIGH_RATE to 10 here, while instance 1
	// keeps 0.
	if (profile & int32_t(SDLogProfileMask::HIGH_RATE_SENSORS)) {
		add_set(HIGH_RATE_SENSORS_SET);
		used = add_topics_from_file(topic_file);

	} else {
		used = add_topics_from_file(topic_file);

		// Covers both a file that cannot be opened (-1) and one without an accepted line (0). The
		// fallback needs a profile of 0; with other bits set, the list stays as the sets left it.
		if (used <= 0 && profile == 0) {
			KAV_WARN("No logging topics added. Using default set");
			add_default_topics();
		}
	}

	if (used >= 0) { KAV_INFO("logging %d topics from logger_topics.txt", used); }

	// Counts the whole list, including mission topics if they were added earlier.
	return _subscriptions.count > 0;
}

} // namespace kav::logger

/*
 * Limits a horizontal acceleration setpoint by the obstacles around the vehicle. Distance sensors
 * and obstacle messages are merged into one ring of sectors fixed to the body, where each sector
 * has a distance in centimetres, a timestamp and the range of the sensor that filled it.
 * modifySetpoint runs the steps in a fixed order: fill the map, expire old sectors and find the
 * closest one, then steer, scale and brake the setpoint. Without usable data the setpoint becomes
 * zero, and after a longer silence a switch to loiter is requested.
 */
#include "CollisionPrevention.hpp"

#include "ObstacleMath.hpp"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>
#include <mathlib/math/Limits.hpp>

#include <float.h>
#include <math.h>

using matrix::Vector2f;

namespace
{
// Marks a sector nobody has measured. It is also the largest uint16_t, so as a distance it
// compares as farther than a real reading.
constexpr uint16_t kNoData = UINT16_MAX;
// largest distance a reading may give: one below the no-data mark
constexpr float kMaxDistanceCm = 65534.f;

// Rounds and then limits before the cast, since converting a float outside the uint16_t range is
// undefined: 0.256 m gives 26, 700 m gives 65534.
uint16_t toCentimetres(float metres)
{
	return uint16_t(math::constrain(roundf(metres * 100.f), 0.f, kMaxDistanceCm));
}
} // namespace

CollisionPrevention::CollisionPrevention(ModuleParams *parent) :
	ModuleParams(parent)
{
	for (int i = 0; i < BIN_COUNT; i++) {
		_obstacle_map_body_frame.distances[i] = kNoData;
	}

	_obstacle_map_body_frame.increment = BIN_SIZE;
	// Starts at the top while max_distance starts at 0, so that the first message replaces both
	// through min and max.
	_obstacle_map_body_frame.min_distance = kNoData;
	_obstacle_map_body_frame.max_distance = 0;
	_obstacle_map_body_frame.frame = obstacle_distance_s::MAV_FRAME_BODY_FRD;
	_sub_obstacle_distance.update();
}

// Also notes the moment of switching on, from which _holdWithoutData counts its delays, so it has
// to be called regularly and not just when the answer is needed.
bool CollisionPrevention::is_active()
{
	const bool active = _param_cp_dist.get() > 0.f;

	if (active && !_was_active) {
		_time_activated = getTime();
	}

	_was_active = active;
	return active;
}

void CollisionPrevention::modifySetpoint(Vector2f &setpoint_accel, const Vector2f &setpoint_vel)
{
	vehicle_attitude_s attitude;

	if (_vehicle_attitude_sub.update(&attitude)) {
		_vehicle_attitude = matrix::Quatf(attitude.q);
		_vehicle_yaw = matrix::Eulerf(_vehicle_attitude).psi();
	}

	// The setpoint is changed in place below, so the copy keeps the demand for the published pair
	// of original and adapted values.
	const Vector2f original = setpoint_accel;
	_updateObstacleMap();
	_updateObstacleData();
	_calculateConstrainedSetpoint(setpoint_accel, setpoint_vel);

	collision_constraints_s constraints{};
	original.copyTo(constraints.original_setpoint);
	setpoint_accel.copyTo(constraints.adapted_setpoint);
	constraints.timestamp = getTime();
	_constraints_pub.publish(constraints);
}

void CollisionPrevention::_updateObstacleMap()
{
	const hrt_abstime now = getTime();

	for (vIDI::Subscription &sub : _distance_sensor_subs) {
		distance_sensor_s sensor;

		// The timeout is added to the timestamp and not subtracted from now, as unsigned times
		// would wrap when a sample is stamped later than now or the clock is still below the
		// timeout.
		if (!sub.update(&sensor) || sensor.timestamp + RANGE_STREAM_TIMEOUT_US <= now
		    || sensor.orientation == distance_sensor_s::ROTATION_UPWARD_FACING
		    || sensor.orientation == distance_sensor_s::ROTATION_DOWNWARD_FACING
		    || !isfinite(sensor.min_distance) || !isfinite(sensor.max_distance) || !isfinite(sensor.h_fov)) {
			continue;
		}

		_obstacle_map_body_frame.timestamp = math::max(_obstacle_map_body_frame.timestamp, sensor.timestamp);
		_obstacle_map_body_frame.max_distance = math::max(_obstacle_map_body_frame.max_distance,
							toCentimetres(sensor.max_distance));
		// The minimum can only fall and the maximum only rise while the object lives, so one
		// sensor's limits stay in effect after it goes quiet.
		_obstacle_map_body_frame.min_distance = math::min(_obstacle_map_body_frame.min_distance,
							toCentimetres(sensor.min_distance));
		_addDistanceSensorData(sensor, _vehicle_attitude);
	}

	if (_sub_obstacle_distance.update()) {
		const obstacle_distance_s &obstacle = _sub_obstacle_distance.get();

		// a malformed message is dropped as a whole
		if (obstacle.timestamp + RANGE_STREAM_TIMEOUT_US > now && obstacle.increment > 0.f
		    && isfinite(obstacle.increment) && isfinite(obstacle.angle_offset)) {
			_obstacle_map_body_frame.timestamp = math::max(_obstacle_map_body_frame.timestamp, obstacle.timestamp);
			_obstacle_map_body_frame.max_distance = math::max(_obstacle_map_body_frame.max_distance, obstacle.max_distance);
			_obstacle_map_body_frame.min_distance = math::min(_obstacle_map_body_frame.min_distance, obstacle.min_distance);
			_addObstacleSensorData(obstacle, _vehicle_yaw);
		}
	}

	_obstacle_distance_fused_pub.publish(_obstacle_map_body_frame);
}

// Decides whether a reading may replace what a sector holds; a value below its sensor's range is
// an obstacle, otherwise free space. Take an obstacle stored with a range of 1000 cm. A 500 cm
// sensor seeing nothing leaves it, and a 1000 cm sensor seeing nothing clears it. A new obstacle
// replaces it when it comes from the 500 cm sensor, but not from a 2000 cm one. Free space over
// free space needs at least the stored range.
bool CollisionPrevention::_enterData(int map_index, float sensor_range, float sensor_reading)
{
	const uint16_t stored = _obstacle_map_body_frame.distances[map_index];
	const uint16_t stored_range = _data_maxranges[map_index];
	const float range = roundf(sensor_range * 100.f);
	const bool stored_is_obstacle = stored < stored_range;

	if (sensor_reading * 100.f < range) {
		// the new reading shows an obstacle
		return !stored_is_obstacle || float(stored_range) >= range;
	}

	// free space
	if (stored_is_obstacle) {
		return float(stored_range) == range;
	}

	return range >= float(stored_range);
}

void CollisionPrevention::_addDistanceSensorData(const distance_sensor_s &sensor, const matrix::Quatf &attitude)
{
	float reading = fminf(sensor.current_distance, sensor.max_distance);

	if (fabsf(sensor.current_distance + 1.f) < FLT_EPSILON && sensor.signal_quality == 0) {
		// nothing in range: free up to the range
		reading = sensor.max_distance;
	}

	if (!isfinite(reading) || reading <= sensor.min_distance) {
		return;
	}

	const float yaw = ObstacleMath::sensor_orientation_to_yaw_offset(sensor.orientation, sensor.q);
	const float centre = math::degrees(matrix::wrap_2pi(yaw));
	const float half_fov = math::degrees(sensor.h_fov) / 2.f;
	// With sectors of 10 degrees, a sensor facing forward with a 40 degree field of view covers -2
	// to 2. Negative numbers are normal here and are wrapped in the loop.
	const int lower = int(roundf((centre - half_fov) / BIN_SIZE));
	const int upper = int(roundf((centre + half_fov) / BIN_SIZE));

	// A reading at full range means free space and must keep that exact value: projected to
	// something shorter, it would look like an obstacle to _enterData.
	if (reading < sensor.max_distance) {
		ObstacleMath::project_distance_on_horizontal_plane(reading, yaw, attitude);
	}

	// The second condition stops after one full turn, so a very wide field of view does not visit
	// a sector twice.
	for (int bin = lower; bin <= upper && bin - lower < BIN_COUNT; bin++) {
		const int sector = ObstacleMath::wrap_bin(bin, BIN_COUNT);

		if (_enterData(sector, sensor.max_distance, reading)) {
			_obstacle_map_body_frame.distances[sector] = toCentimetres(reading);
			_data_timestamps[sector] = _obstacle_map_body_frame.timestamp;
			_data_maxranges[sector] = toCentimetres(sensor.max_distance);
			_data_fov[sector] = true;
		}
	}
}

void CollisionPrevention::_addObstacleSensorData(const obstacle_distance_s &obstacle, float vehicle_yaw)
{
	float angle_offset;

	if (obstacle.frame == obstacle_distance_s::MAV_FRAME_GLOBAL || obstacle.frame == obstacle_distance_s::MAV_FRAME_LOCAL_NED) {
		// The map turns with the vehicle, so the heading is taken off world-fixed angles: at a
		// heading of 90 degrees, a message starting at north starts at -90 degrees from the nose.
		angle_offset = obstacle.angle_offset - math::degrees(vehicle_yaw);

	} else if (obstacle.frame == obstacle_distance_s::MAV_FRAME_BODY_FRD) {
		angle_offset = obstacle.angle_offset;

	} else {
		mavlink_log_critical(&_mavlink_log_pub, "Obstacle message received in unsupported frame %i\t", obstacle.frame);
		KAV_WARN("Obstacle message received in unsupported frame %i", obstacle.frame);
		events::send<uint8_t>(events::ID("col_prev_unsup_frame"), {events::LogLevel::Error, events::LogLevelInternal::Error},
				      "Obstacle message received in unsupported frame {1}", obstacle.frame);
		return;
	}

	// The limit is applied as a float before the cast, because a tiny increment would give a
	// quotient too large for int. It also keeps j within the number of entries the map uses. The
	// caller has already rejected an increment of zero or less.
	const int message_bins = int(fminf(360.f / obstacle.increment, float(BIN_COUNT)));

	for (int i = 0; i < BIN_COUNT; i++) {
		const float lower_i = ObstacleMath::get_lower_bound_angle(i, BIN_SIZE, _obstacle_map_body_frame.angle_offset);
		float upper_i = ObstacleMath::get_lower_bound_angle(i + 1, BIN_SIZE, _obstacle_map_body_frame.angle_offset);

		for (int j = 0; j < message_bins; j++) {
			float lower_j = ObstacleMath::get_lower_bound_angle(j, obstacle.increment, angle_offset);
			const float upper_j = ObstacleMath::get_lower_bound_angle(j + 1, obstacle.increment, angle_offset);
			float lower_i_cmp = lower_i;

			// An interval across zero is made continuous by moving its lower end back a turn: 355
			// to 5 degrees becomes -5 to 5.
			if (lower_j > upper_j) { lower_j -= 360.f; }

			if (lower_i_cmp > upper_i) { lower_i_cmp -= 360.f; }

			// The intervals overlap when an end of the message's bin lies inside the sector, or
			// when one contains the other. The strict comparisons keep bins that merely touch at
			// an edge apart.
			const bool overlap = (lower_j > lower_i_cmp && lower_j < upper_i) || (upper_j > lower_i_cmp && upper_j < upper_i)
					     || (lower_j <= lower_i_cmp && upper_j >= upper_i) || (lower_i_cmp <= lower_j && upper_i >= upper_j);
			const uint16_t distance = obstacle.distances[j];

			// Message distances are in centimetres while _enterData takes metres, hence the
			// factor. Several bins can fall into one sector, and each has to pass _enterData
			// against the previous one.
			if (overlap && distance != kNoData && _enterData(i, obstacle.max_distance * .01f, distance * .01f)) {
				_obstacle_map_body_frame.distances[i] = math::min(distance, uint16_t(kMaxDistanceCm));
				_data_timestamps[i] = _obstacle_map_body_frame.timestamp;
				_data_maxranges[i] = obstacle.max_distance;
				_data_fov[i] = true;
			}
		}
	}
}

// Turns a sector into a unit vector in the world frame, the frame of the setpoint. With no angle
// offset, sector 0 at a heading of 90 degrees gives (0, 1).
Vector2f CollisionPrevention::_sectorDirection(int sector, float yaw) const
{
	const float angle = matrix::wrap_2pi(math::radians(float(sector * BIN_SIZE) + _obstacle_map_body_frame.angle_offset) +
					     yaw);
	return Vector2f(cosf(angle), sinf(angle));
}

void CollisionPrevention::_updateObstacleData()
{
	const hrt_abstime now = getTime();
	_obstacle_data_present = false;
	_closest_dist = float(kNoData);
	_closest_dist_dir = Vector2f(0.f, 0.f);
	const bool map_fresh = _obstacle_map_body_frame.timestamp + RANGE_STREAM_TIMEOUT_US > now;

	for (int i = 0; i < BIN_COUNT; i++) {
		// Expiry comes before the distance is read, so an outdated sector counts neither as data
		// nor as the closest obstacle in this pass.
		if (_data_timestamps[i] + RANGE_STREAM_TIMEOUT_US < now) {
			_obstacle_map_body_frame.distances[i] = kNoData;
		}

		const uint16_t distance = _obstacle_map_body_frame.distances[i];

		if (distance != kNoData && map_fresh) {
			_obstacle_data_present = true;
		}

		// A sector without data enters as 655.35 m, so a real reading is always nearer. On equal
		// distances the lower sector number stays.
		if (distance * .01f < _closest_dist) {
			_closest_dist = distance * .01f;
			_closest_dist_dir = _sectorDirection(i, _vehicle_yaw);
		}
	}
}

// The reverse of _sectorDirection, so heading and offset are taken off again: a setpoint of (0, 1)
// at heading 0 lies at 90 degrees, which is index 9 for 10 degree sectors. The setpoint must not
// be near zero; the caller has returned by then.
void CollisionPrevention::_transformSetpoint(const Vector2f &setpoint)
{
	const float angle = ObstacleMath::wrap_360(math::degrees(atan2f(setpoint(1), setpoint(0)) - _vehicle_yaw)
			    - _obstacle_map_body_frame.angle_offset);
	_setpoint_index = int(floorf(angle / BIN_SIZE));
	_setpoint_dir = setpoint.unit_or_zero(1e-5f);
	_adaptSetpointDirection(_setpoint_dir, _setpoint_index, _vehicle_yaw);
}

void CollisionPrevention::_adaptSetpointDirection(Vector2f &setpoint_dir, int &setpoint_index, float vehicle_yaw_angle_rad)
{
	// limited to half a turn either side: beyond it the sector index would run negative
	const float guide_angle = math::constrain(_param_cp_guide_ang.get(), 0.f, 180.f);
	const int guidance_bins = int(floorf(guide_angle / BIN_SIZE));
	const float cp_dist_cm = _param_cp_dist.get() * 100.f;
	const uint16_t *distances = _obstacle_map_body_frame.distances;

	auto distanceOrDefault = [&](int bin) {
		// An unmeasured neighbour counts as lying at the configured distance, so a gap beside
		// unknown space does not look wide open.
		const uint16_t d = distances[ObstacleMath::wrap_bin(bin, BIN_COUNT)];
		return d == kNoData ? cp_dist_cm : float(d);
	};

	float best_cost = 9999.f;
	int best = setpoint_index;

	for (int i = setpoint_index - guidance_bins; i <= setpoint_index + guidance_bins; i++) {
		const int bin = ObstacleMath::wrap_bin(i, BIN_COUNT);

		if (distances[bin] == kNoData) {
			continue;
		}

		const float mean = (distanceOrDefault(i - 1) + distanceOrDefault(i) + distanceOrDefault(i + 1)) / 3.f;
		// The lowest cost wins, weighing the turn away from the demand against free distance. With
		// a configured distance of 2 m each sector of turn costs 100: straight ahead with 300 cm
		// all round costs -600, while one sector aside with 500 cm and a mean of 450 costs 100 -
		// 450 - 500 = -850 and is chosen.
		const float cost = float(abs(i - setpoint_index)) * 50.f * _param_cp_dist.get() - mean - float(distances[bin]);

		if (cost < best_cost) {
			best_cost = cost;
			best = bin;
		}
	}

	// When the demanded sector is already the best, the exact demanded direction is kept and not
	// snapped to the sector's angle.
	if (best != setpoint_index) {
		setpoint_dir = _sectorDirection(best, vehicle_yaw_angle_rad);
		setpoint_index = best;
	}
}

// Finds the sector that asks for the strongest braking at the given velocity. The term is zero or
// negative along the direction towards the obstacle. Returns false when no sector holds a usable
// distance; a result of zero braking still returns true.
bool CollisionPrevention::_getVelocityCompensationAcceleration(float vehicle_yaw_angle_rad, const Vector2f &setpoint_vel,
		hrt_abstime now, float &min_dist_to_keep_vel_k, Vector2f &braking_direction)
{
	const float accel = _param_mpc_acc_hor.get();
	const float jerk = _param_mpc_jerk_max.get();
	const float b = jerk > FLT_EPSILON ? 4.f * accel * accel / jerk : 0.f;
	const float gain = _param_mpc_xy_vel_p_acc.get();
	bool found = false;
	min_dist_to_keep_vel_k = INFINITY;

	for (int i = 0; i < BIN_COUNT; i++) {
		const uint16_t distance_cm = _obstacle_map_body_frame.distances[i];

		if (distance_cm == kNoData || distance_cm <= _obstacle_map_body_frame.min_distance) {
			continue;
		}

		const Vector2f direction = _sectorDirection(i, vehicle_yaw_angle_rad);
		const float v = fmaxf(setpoint_vel.dot(direction), 0.f);
		float delay_distance = v * _param_cp_delay.get();

		// An obstacle may have come closer since it was measured, so the way flown in that time is
		// added. A sector free up to its range gets no such allowance.
		if (distance_cm < _data_maxranges[i]) {
			delay_distance += v * float(now - _data_timestamps[i]) * 1e-6f;
		}

		const float stop_distance = distance_cm * .01f - _min_dist_to_keep - delay_distance;
		float k;

		if (stop_distance >= 0.f) {
			// The highest speed from which the vehicle can stop within the distance under the
			// acceleration and jerk limits. With 3 m/s2 and 9 m/s3, b is 4, and 2 m allow (sqrt(16
			// + 48) - 4) / 2 = 2 m/s. Without a jerk limit b is 0 and this becomes sqrt(2 * accel
			// * distance).
			const float v_max = fmaxf(0.f, (sqrtf(b * b + 8.f * accel * stop_distance) - b) / 2.f);
			k = fminf(v_max - v, 0.f) * gain;

		} else {
			// No stopping distance is left, so the whole speed towards the obstacle is braked.
			k = -gain * v;
		}

		if (k < min_dist_to_keep_vel_k) {
			min_dist_to_keep_vel_k = k;
			braking_direction = direction;
			found = true;
		}
	}

	return found;
}

bool CollisionPrevention::_checkSetpointDirectionFeasability()
{
	if (_setpoint_index < 0 || _setpoint_index >= BIN_COUNT) {
		return false;
	}

	const bool has_data = _obstacle_map_body_frame.distances[_setpoint_index] != kNoData;
	// An unmeasured sector may be entered only when the parameter permits it and no sensor has
	// covered it. _data_fov is not cleared when data expires, so a sector that lost its readings
	// stays closed.
	return has_data || (_param_cp_go_nodata.get() && !_data_fov[_setpoint_index]);
}

// Gives the share of the demand allowed at a distance. With 1 m to keep and a scale distance of 10
// m, 6 m gives (5 / 10) squared = 0.25. Closer than the distance to keep, the result is negative
// and turns the demand around: 0.5 m gives -0.5.
float CollisionPrevention::_getScale(float reference_distance)
{
	float scale = reference_distance - _min_dist_to_keep;
	const float xy_p = _param_mpc_xy_p.get();
	const float scale_distance = fmaxf(_min_dist_to_keep, xy_p > FLT_EPSILON ? _param_mpc_vel_manual.get() / xy_p : 0.f);

	if (scale > 0.f && scale_distance > FLT_EPSILON) {
		scale = (scale / scale_distance) * (scale / scale_distance);
	}

	return fminf(scale, 1.f);
}

float CollisionPrevention::_getObstacleDistance(const Vector2f &direction)
{
	// Happens when the demand points straight at the closest obstacle and nothing is left
	// sideways. The scale made from this 0 then multiplies a vector of almost no length.
	if (direction.norm_squared() < FLT_EPSILON) {
		return 0.f;
	}

	const float angle = ObstacleMath::wrap_360(math::degrees(atan2f(direction(1), direction(0)) - _vehicle_yaw)
			    - _obstacle_map_body_frame.angle_offset);
	return _obstacle_map_body_frame.distances[ObstacleMath::get_bin_at_angle(BIN_SIZE, angle)] * .01f;
}

// Splits the demand into a part towards the closest obstacle and a part along it, and scales them
// separately so the vehicle can slide past. With the obstacle at (1, 0) and a demand of (0.6,
// 0.8), scales of 0 and 1 leave (0, 0.8). A demand pointing away from the obstacle is not scaled.
Vector2f CollisionPrevention::_constrainAccelerationSetpoint(float setpoint_length)
{
	const Vector2f closest = _closest_dist_dir * _setpoint_dir.dot(_closest_dist_dir);
	const Vector2f tangential = _setpoint_dir - closest;
	Vector2f direction = _setpoint_dir;

	if (_closest_dist_dir.dot(_setpoint_dir) > 0.f) {
		direction = tangential * _getScale(_getObstacleDistance(tangential)) + closest * _getScale(_closest_dist);
	}

	return direction * setpoint_length;
}

void CollisionPrevention::_publishLoiterRequest()
{
	vehicle_command_s command{};
	command.command = vehicle_command_s::VEHICLE_CMD_DO_SET_MODE;
	command.param1 = 1.f; // custom mode
	command.param2 = 4.f; // auto
	command.param3 = 3.f; // loiter
	// this vehicle's own identity
	command.target_system = command.source_system = uint8_t(_param_mav_sys_id.get());
	command.target_component = uint8_t(_param_mav_comp_id.get());
	command.source_component = uint16_t(_param_mav_comp_id.get());
	command.timestamp = getTime();
	_vehicle_command_pub.publish(command);
}

void CollisionPrevention::_holdWithoutData(Vector2f &setpoint_accel)
{
	setpoint_accel.setZero();
	const hrt_abstime now = getTime();

	// Limits the messages to about one a second and keeps quiet for the first second after
	// switching on, while sensors may still be starting. The loiter request sits inside, so it is
	// limited in the same way.
	if (now - _last_timeout_warning > 1000000 && now - _time_activated > 1000000) {
		if (now - _obstacle_map_body_frame.timestamp > TIMEOUT_HOLD_US && now - _time_activated > TIMEOUT_HOLD_US) {
			_publishLoiterRequest();
		}

		mavlink_log_critical(&_mavlink_log_pub, "No obstacle data, not moving...\t");
		KAV_WARN("No obstacle data, not moving...");
		_last_timeout_warning = now;
	}
}

void CollisionPrevention::_calculateConstrainedSetpoint(Vector2f &setpoint_accel, const Vector2f &setpoint_vel)
{
	const float setpoint_length = setpoint_accel.norm();
	// Set first because both the braking term and _getScale read it. The larger value wins, since
	// closer than the sensors' minimum nothing can be measured.
	_min_dist_to_keep = fmaxf(_obstacle_map_body_frame.min_distance * .01f, _param_cp_dist.get());

	// Checked before the setpoint's length, so missing data is reported even when no movement is
	// demanded.
	if (!_obstacle_data_present) {
		_holdWithoutData(setpoint_accel);
		return;
	}

	// So short a vector has no dependable direction. It is passed on unchanged, without a braking
	// term.
	if (setpoint_length <= .001f) {
		return;
	}

	_transformSetpoint(setpoint_accel);
	float k = 0.f;
	Vector2f braking_direction(0.f, 0.f);

	// without a braking term the map gives nothing to stop against: as without data
	if (!_getVelocityCompensationAcceleration(_vehicle_yaw, setpoint_vel, getTime(), k, braking_direction)) {
		_holdWithoutData(setpoint_accel);
		return;
	}

	Vector2f demand(0.f, 0.f);

	if (_checkSetpointDirectionFeasability()) {
		demand = _constrainAccelerationSetpoint(setpoint_length);
	}

	// The factor is zero or negative and the direction points at the obstacle, so the term pushes
	// away from it. It applies even when the demanded direction was refused and demand is zero.
	setpoint_accel = demand + braking_direction * k;
}

/*
 * Gathers flow messages until they span the configured output interval, then publishes their sum
 * with the rotation and mean distance of the same period. Run first refreshes the range and gyro
 * buffers, so that an arriving flow message can be matched with samples by time. Rotation comes
 * from the flow sensor if it supplies one, otherwise from the buffered gyro. With a finite
 * distance PublishVelocity also derives a velocity. ClearAccumulatedData ends each period, and
 * also discards one that a gap has broken.
 */
#include "VehicleOpticalFlow.hpp"

#include <kav_platform_common/log.h>
#include <lib/conversion/rotation.h>

#include <math.h>

using matrix::Vector2f;
using matrix::Vector3f;

namespace sensors
{

namespace
{
constexpr uint8_t kDownwardFacing = 25;   // ROTATION_DOWNWARD_FACING
// A range reading serves flow for 100 ms; the same limit decides whether a distance sensor is
// recent enough to be selected.
constexpr hrt_abstime kRangeMaxAge = 100000;
}

VehicleOpticalFlow::VehicleOpticalFlow() :
	ModuleParams(nullptr),
	ScheduledWorkItem("vehicle_optical_flow", kav::wq_configurations::nav_and_controllers),
	_cycle_perf(perf_alloc(PC_ELAPSED, "vehicle_optical_flow: cycle"))
{
	_vehicle_optical_flow_pub.advertise();
	// Low thresholds, so that a short flow timespan can still yield a rotation; Run itself decides
	// how much gyro time is gathered.
	_gyro_integrator.set_reset_samples(1);
	_gyro_integrator.set_reset_interval(0.001f);
	_flow_rotation = get_rot_matrix(static_cast<enum Rotation>(_param_sens_flow_rot.get()));
}

VehicleOpticalFlow::~VehicleOpticalFlow()
{
	Stop();
	perf_free(_cycle_perf);
}

bool VehicleOpticalFlow::Start()
{
	_sensor_flow_sub.registerCallback();
	_sensor_gyro_sub.set_required_updates(4);
	_sensor_gyro_sub.registerCallback();
	_sensor_selection_sub.registerCallback();
	ScheduleNow();
	return true;
}

void VehicleOpticalFlow::Stop()
{
	Deinit();
	_sensor_flow_sub.unregisterCallback();
	_sensor_gyro_sub.unregisterCallback();
	_sensor_selection_sub.unregisterCallback();
}

void VehicleOpticalFlow::ParametersUpdate()
{
	if (_params_sub.updated()) {
		parameter_update_s update{};
		_params_sub.copy(&update);
		updateParams();
		const int32_t rot = _param_sens_flow_rot.get();
		// The range is tested before the cast, and a value outside it means no rotation.
		_flow_rotation = get_rot_matrix(rot >= 0 && rot < ROTATION_MAX ? static_cast<enum Rotation>(rot) : ROTATION_NONE);
	}
}

void VehicleOpticalFlow::Run()
{
	perf_begin(_cycle_perf);
	ParametersUpdate();
	UpdateDistanceSensor();

	// Gyro samples are needed only while flow messages carry no rotation of their own. The flag
	// was set by the previous flow message.
	if (!_delta_angle_available) {
		UpdateSensorGyro();
	}

	sensor_optical_flow_s flow{};

	if (_sensor_flow_sub.update(&flow)) {
		// Starts afresh after a gap, or when the first usable message follows ones of zero
		// quality. With a timespan of 20000 us, messages 20000 us apart add up, while 40000 us
		// apart clears the sums.
		if (flow.timestamp_sample >= _flow_timestamp_sample_last + 2ull * flow.integration_timespan_us
		    || (_accumulated_count > 0 && flow.quality > 0 && _quality_sum == 0)) {
			ClearAccumulatedData();
		}

		if (flow.delta_angle_available && isfinite(flow.delta_angle[0]) && isfinite(flow.delta_angle[1])) {
			// A missing z is replaced by 0 for the rotation, since NaN would spread to x and y.
			// Afterwards z is set to NaN and stays so until the sums are cleared.
			const bool z_finite = isfinite(flow.delta_angle[2]);
			_delta_angle += _flow_rotation * Vector3f{flow.delta_angle[0], flow.delta_angle[1],
						    z_finite ? flow.delta_angle[2] : 0.f};

			if (!z_finite) {
				_delta_angle(2) = NAN;
			}

			_delta_angle_available = true;

		} else {
			_delta_angle_available = false;
			const uint64_t oldest = flow.timestamp_sample > flow.integration_timespan_us
						? flow.timestamp_sample - flow.integration_timespan_us : 0;
			gyroSample sample;

			// The time is tested before the pop, so no sample is taken and lost once enough is
			// gathered. For a timespan of 20000 us it stops above 0.0198 s; the rest stays
			// buffered for the next message.
			while (_gyro_integrator.integral_dt() <= 0.99f * float(flow.integration_timespan_us) * 1e-6f
			       && _gyro_buffer.pop_oldest(oldest, flow.timestamp, &sample)) {
				_gyro_integrator.put(sample.data, sample.dt);
			}

			Vector3f delta_angle;
			uint32_t dt_us = 0;

			if (_gyro_integrator.integral_ready() && _gyro_integrator.reset(delta_angle, dt_us)) {
				_delta_angle += delta_angle;

			} else {
				_gyro_integrator.reset();
			}
		}

		float distance = NAN;

		if (flow.distance_available && isfinite(flow.distance_m)) {
			distance = flow.distance_m;

		} else {
			rangeSample range;
			const uint64_t t = flow.timestamp_sample;

			// Takes the newest range not later than the flow sample and less than 100 ms older.
			// For t = 500000 a range at 420000 fits, one at 400000 is just too old and one at
			// 505000 is skipped.
			if (_range_buffer.find_newest([t](const rangeSample & r) { return r.time_us <= t && t < r.time_us + kRangeMaxAge; },
						      &range)) {
				distance = range.data;
			}
		}

		if (isfinite(distance)) {
			// NAN marks an empty sum, so the first distance replaces it and is not added.
			_distance_sum = isfinite(_distance_sum) ? _distance_sum + distance : distance;
			_distance_sum_count = _distance_sum_count < UINT8_MAX ? uint8_t(_distance_sum_count + 1) : UINT8_MAX;
		}

		// a low output rate may gather more messages than the sums hold: the quality is then the mean
		// of the messages that fitted
		if (_accumulated_count < UINT8_MAX && uint32_t(_quality_sum) + flow.quality <= UINT16_MAX) {
			_quality_sum = uint16_t(_quality_sum + flow.quality);
			_accumulated_count++;
		}

		_flow_integral += Vector2f{flow.pixel_flow[0], flow.pixel_flow[1]};
		_integration_timespan_us += flow.integration_timespan_us;
		_flow_timestamp_sample_last = flow.timestamp_sample;

		const float rate = _param_sens_flow_rate.get();

		// Measured in integrated flow time, not clock time. At a rate of 70 the limit is about
		// 14286 us, so two messages of 10000 us go out as one. A rate of zero or less publishes
		// each message.
		if (!(rate > 0.f) || float(_integration_timespan_us) >= 1e6f / rate) {
			vehicle_optical_flow_s out{};
			out.timestamp_sample = flow.timestamp_sample;
			out.device_id = flow.device_id;
			const Vector2f pixel_flow = _flow_integral * _param_sens_flow_scale.get();
			_delta_angle.copyTo(out.delta_angle);
			out.integration_timespan_us = _integration_timespan_us;
			out.quality = _accumulated_count > 0 ? uint8_t(_quality_sum / _accumulated_count) : 0;
			out.distance_m = _distance_sum_count > 0 ? _distance_sum / float(_distance_sum_count) : NAN;
			// The stricter of the sensor's limit and the parameter wins, and a NaN from the sensor
			// falls back to the parameter. The same holds for both ground distances.
			out.max_flow_rate = (isfinite(flow.max_flow_rate) && flow.max_flow_rate <= _param_sens_flow_maxr.get())
					    ? flow.max_flow_rate : _param_sens_flow_maxr.get();
			out.min_ground_distance = (isfinite(flow.min_ground_distance)
						   && flow.min_ground_distance >= _param_sens_flow_minhgt.get())
						  ? flow.min_ground_distance : _param_sens_flow_minhgt.get();
			out.max_ground_distance = (isfinite(flow.max_ground_distance)
						   && flow.max_ground_distance <= _param_sens_flow_maxhgt.get())
						  ? flow.max_ground_distance : _param_sens_flow_maxhgt.get();

			const Vector3f rotated = _flow_rotation * Vector3f{pixel_flow(0), pixel_flow(1), 0.f};
			out.pixel_flow[0] = rotated(0);
			out.pixel_flow[1] = rotated(1);
			out.timestamp = hrt_absolute_time();
			_vehicle_optical_flow_pub.publish(out);

			if (isfinite(out.distance_m)) {
				PublishVelocity(out);
			}

			ClearAccumulatedData();
		}
	}

	ScheduleDelayed(10000);
	perf_end(_cycle_perf);
}

// Removes the vehicle's own rotation from the flow and scales the rest by the range. When pixel
// flow equals the delta angle the result is zero. Without rotation, a y flow of 0.02 rad in 0.02 s
// at 2 m gives compensated(1) = -0.02 and a body x velocity of 2 m/s.
void VehicleOpticalFlow::PublishVelocity(const vehicle_optical_flow_s &flow)
{
	const float dt = float(flow.integration_timespan_us) * 1e-6f;

	if (!(dt > 0.f)) {
		return;
	}

	const float range = flow.distance_m;
	const Vector2f flow_xy{-flow.pixel_flow[0], -flow.pixel_flow[1]};
	const Vector3f gyro_integral = -Vector3f{flow.delta_angle};
	const Vector2f compensated{flow_xy(0) - gyro_integral(0), flow_xy(1) - gyro_integral(1)};

	vehicle_optical_flow_vel_s vel{};
	vel.timestamp_sample = flow.timestamp_sample;
	vel.vel_body[0] = -range * compensated(1) / dt;
	vel.vel_body[1] = range * compensated(0) / dt;

	vehicle_attitude_s attitude{};

	if (_vehicle_attitude_sub.copy(&attitude)) {
		const matrix::Dcmf r{matrix::Quatf{attitude.q}};
		const Vector3f ne = r * Vector3f{vel.vel_body[0], vel.vel_body[1], 0.f};
		vel.vel_ne[0] = ne(0);
		vel.vel_ne[1] = ne(1);

	} else {
		vel.vel_ne[0] = NAN;
		vel.vel_ne[1] = NAN;
	}

	for (int i = 0; i < 2; i++) {
		vel.flow_rate_uncompensated[i] = flow_xy(i) / dt;
		vel.flow_rate_compensated[i] = compensated(i) / dt;
	}

	for (int i = 0; i < 3; i++) {
		vel.gyro_rate[i] = gyro_integral(i) / dt;
	}

	vel.timestamp = hrt_absolute_time();
	_vehicle_optical_flow_vel_pub.publish(vel);
}

// Keeps to one downward-facing sensor and buffers its valid ranges. Readings outside its own
// limits do not renew _last_range_sensor_update, so after one second without a valid range the
// sensor is given up and the search begins again.
void VehicleOpticalFlow::UpdateDistanceSensor()
{
	const hrt_abstime now = hrt_absolute_time();

	if (_distance_sensor_selected < 0) {
		const uint8_t advertised = _distance_sensor_subs.advertised_count();

		if (advertised > 0) {
			for (int i = 0; i < 10; i++) {
				distance_sensor_s d{};

				if (_distance_sensor_subs[i].updated() && _distance_sensor_subs[i].copy(&d)
				    && (now < d.timestamp + kRangeMaxAge || d.timestamp > now) && d.orientation == kDownwardFacing) {
					_distance_sensor_selected = i;
					_last_range_sensor_update = d.timestamp;

					if (advertised > 1) {
						KAV_INFO("selected distance_sensor:%d (%d advertised)", i, int(advertised));
					}

					break;
				}
			}
		}
	}

	if (_distance_sensor_selected >= 0) {
		distance_sensor_s d{};

		if (_distance_sensor_subs[_distance_sensor_selected].update(&d)) {
			if (d.orientation == kDownwardFacing) {
				if (d.current_distance >= d.min_distance && d.current_distance <= d.max_distance) {
					_range_buffer.push(rangeSample{d.timestamp, d.current_distance});
					_last_range_sensor_update = d.timestamp;
					return;
				}

			} else {
				_distance_sensor_selected = -1;
				return;
			}
		}

		if (now > _last_range_sensor_update + 1000000) {
			_distance_sensor_selected = -1;
		}
	}
}

void VehicleOpticalFlow::UpdateSensorGyro()
{
	if (_sensor_selection_sub.updated()) {
		sensor_selection_s selection{};
		_sensor_selection_sub.copy(&selection);
		const hrt_abstime now = hrt_absolute_time();

		// every gyro instance the hub may select
		for (uint8_t i = 0; i < 4; i++) {
			vIDI::Subscription probe{ORB_ID(sensor_gyro), i};
			sensor_gyro_s gyro{};

			if (probe.advertised() && probe.copy(&gyro) && (now < gyro.timestamp + 1000000 || gyro.timestamp > now)
			    && gyro.device_id != 0 && gyro.device_id == selection.gyro_device_id) {
				if (_sensor_gyro_sub.ChangeInstance(i) && _sensor_gyro_sub.registerCallback()) {
					_gyro_calibration.set_device_id(gyro.device_id);

				} else {
					KAV_ERR("unable to register callback for sensor_gyro:%u %lu", unsigned(i), (unsigned long)gyro.device_id);
				}

				break;
			}
		}
	}

	bool gap_logged = false;

	// Bounds the work of one cycle to eight samples; any left over wait for the next.
	for (int i = 0; i < 8; i++) {
		const uint32_t last_generation = _sensor_gyro_sub.get_last_generation();
		sensor_gyro_s gyro{};

		if (!_sensor_gyro_sub.update(&gyro)) {
			break;
		}

		if (!gap_logged && _sensor_gyro_sub.get_last_generation() != last_generation + 1 && last_generation != 0) {
			KAV_ERR("sensor_gyro lost, generation %u -> %u", unsigned(last_generation),
				unsigned(_sensor_gyro_sub.get_last_generation()));
			gap_logged = true;
		}

		// Skipped without moving _gyro_timestamp_sample_last, so the next good sample's dt also
		// covers the time of this one.
		if (!(isfinite(gyro.x) && isfinite(gyro.y) && isfinite(gyro.z))) {
			continue;
		}

		_gyro_calibration.set_device_id(gyro.device_id);
		_gyro_calibration.SensorCorrectionsUpdate();
		// The first sample, and one whose time does not advance, gets a dt of 0 and so adds no
		// rotation; 2500 us become 0.0025 s.
		const float dt = _gyro_timestamp_sample_last != 0 && gyro.timestamp_sample > _gyro_timestamp_sample_last
				 ? float(gyro.timestamp_sample - _gyro_timestamp_sample_last) * 1e-6f : 0.f;
		_gyro_timestamp_sample_last = gyro.timestamp_sample;
		_gyro_buffer.push(gyroSample{gyro.timestamp_sample, _gyro_calibration.Correct(Vector3f{gyro.x, gyro.y, gyro.z}), dt});
	}
}

// The sums must be cleared together, as they describe the same period. The gyro and range buffers
// are kept, since their samples may belong to the next flow message.
void VehicleOpticalFlow::ClearAccumulatedData()
{
	_flow_integral.setZero();
	_integration_timespan_us = 0;
	_delta_angle.setZero();
	_distance_sum = NAN;
	_distance_sum_count = 0;
	_quality_sum = 0;
	_accumulated_count = 0;
	_gyro_integrator.reset();
}

} // namespace sensors

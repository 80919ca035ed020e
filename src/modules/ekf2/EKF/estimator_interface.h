// Base of the filter: parameters, sample intake and buffers, the output predictor and the status words.
#pragma once

#include <cstdint>

#include <lib/geo/map_projection.h>
#include <lib/geo/lat_lon_alt.h>
#include <matrix/math.hpp>

#include "common.h"
#include "gnss_checks.h"
#include "imu_down_sampler.h"
#include "output_predictor/output_predictor.h"
#include "parameters.h"
#include "ring_buffer.h"
#include "sensor_range_finder.h"

// Abstract base that owns the buffers, the parameters and the shared status, while a derived class
// supplies init() and works on the protected members. Samples enter through the setters; the IMU
// setter has to succeed in initialising before the observation setters store anything.
class EstimatorInterface
{
public:
	virtual ~EstimatorInterface();

	// Called by setIMUData with the time of the sample, and called again on each accepted sample
	// until it returns true. The buffer lengths stay 0 until initialise_interface has run, so that
	// has to happen before observations are stored.
	virtual bool init(uint64_t timestamp) = 0;

	// Advances both filter times. Non-finite samples and samples older than the latest are ignored
	// without notice.
	void setIMUData(const estimator::imuSample &imu_sample);
	void setMagData(const estimator::magSample &mag_sample);
	void setGpsData(const estimator::gnssSample &gnss_sample);
	void setBaroData(const estimator::baroSample &baro_sample);
	void setAirspeedData(const estimator::airspeedSample &airspeed_sample);
	void setRangeData(const estimator::sensor::rangeSample &range_sample);
	void setOpticalFlowData(const estimator::flowSample &flow);
	void setExtVisionData(const estimator::extVisionSample &evdata);
	void setAuxVelData(const estimator::auxVelSample &auxvel_sample);
	void setRangingBeaconData(const estimator::rangingBeaconSample &ranging_beacon_sample);
	void setSystemFlagData(const estimator::systemFlagUpdate &system_flags);

	// Gives write access. New delays apply to the next sample, but a changed ekf2_delay_max does
	// not resize the buffers until initialise_interface runs again.
	estimator::parameters *getParamHandle() { return &_params; }
	const estimator::parameters &params() const { return _params; }
	estimator::FusionControl &fusionControl() { return _fc; }

	// Body-origin position at the newest IMU time in the local frame.
	matrix::Vector3f getPosition() const;

	const OutputPredictor &output_predictor() const { return _output_predictor; }
	OutputPredictor &output_predictor() { return _output_predictor; }

	uint64_t time_delayed_us() const { return _time_delayed_us; }
	uint64_t time_latest_us() const { return _time_latest_us; }
	bool initialised() const { return _initialised; }
	// Tells that a down-sampled IMU sample has been pushed; setIMUData sets the flag and does not
	// clear it.
	bool imu_updated() const { return _imu_updated; }
	uint8_t imu_buffer_length() const { return _imu_buffer_length; }
	uint8_t obs_buffer_length() const { return _obs_buffer_length; }
	uint32_t min_obs_interval_us() const { return _min_obs_interval_us; }
	float dt_ekf_avg() const { return _dt_ekf_avg; }

	const estimator::filter_control_status_u &control_status() const { return _control_status; }
	const estimator::filter_control_status_u &control_status_prev() const { return _control_status_prev; }
	const estimator::fault_status_u &fault_status() const { return _fault_status; }
	const estimator::information_event_status_u &information_event_status() const { return _information_events; }
	// Clears the whole word at once, so read the events first.
	void clear_information_events() { _information_events.value = 0; }

	const estimator::GnssChecks &gnss_checks() const { return _gnss_checks; }

	bool horizontal_deadreckon_time_exceeded() const { return _horizontal_deadreckon_time_exceeded; }
	bool vertical_position_deadreckon_time_exceeded() const { return _vertical_position_deadreckon_time_exceeded; }
	bool vertical_velocity_deadreckon_time_exceeded() const { return _vertical_velocity_deadreckon_time_exceeded; }

	// flags the module sets when it applies an externally supplied heading
	void set_heading_observable(bool observable) { _control_status.flags.heading_observable = observable; }
	void set_yaw_aligned(bool aligned) { _control_status.flags.yaw_align = aligned; }
	void set_yaw_manual(bool manual) { _control_status.flags.yaw_manual = manual; }
	void set_mag_heading_consistent(bool consistent) { _control_status.flags.mag_heading_consistent = consistent; }

	// sensor properties that arrive with the samples
	void set_air_density(float air_density) { _air_density = air_density; }
	// Stores the limits as given, without checking their order or range.
	void set_optical_flow_limits(float max_flow_rate, float min_distance, float max_distance)
	{
		_flow_max_rate = max_flow_rate;
		_flow_min_distance = min_distance;
		_flow_max_distance = max_distance;
	}
	void set_rangefinder_limits(float min_distance, float max_distance) { _range_sensor.setLimits(min_distance, max_distance); }
	void set_synthetic_airspeed(bool synthetic) { _synthetic_airspeed = synthetic; }

	const estimator::sensor::SensorRangeFinder &range_sensor() const { return _range_sensor; }
	bool synthetic_airspeed() const { return _synthetic_airspeed; }

	// Covers latitude and longitude only; the origin altitude is held separately and may still be
	// NAN.
	bool global_origin_valid() const { return _local_origin_lat_lon.isInitialized(); }
	const MapProjection &global_origin() const { return _local_origin_lat_lon; }
	// NAN until an altitude has been set, so check it before calculating with it.
	float getEkfGlobalOriginAltitude() const { return _local_origin_alt; }

protected:
	EstimatorInterface();

	bool initialise_interface(uint64_t timestamp);

	estimator::parameters _params{};
	estimator::FusionControl _fc{};

	// Both lengths come from initialise_interface and are at most 255 to fit their type. The
	// observation length never exceeds the IMU length.
	uint8_t _obs_buffer_length{0};
	uint8_t _imu_buffer_length{0};
	// In seconds; storeObservation takes half of it off each observation time, 5000 us at this
	// starting value.
	float _dt_ekf_avg{0.01f};

	// The delayed time is that of the oldest entry in the IMU buffer, and the latest time is that
	// of the newest accepted raw IMU sample. After initialise_interface both hold the same value.
	uint64_t _time_delayed_us{0};
	uint64_t _time_latest_us{0};

	OutputPredictor _output_predictor{};

	bool _imu_updated{false};
	bool _initialised{false};

	MapProjection _local_origin_lat_lon{};
	// NAN marks an altitude not yet set; getPosition then uses 0 in its place.
	float _local_origin_alt{NAN};

	// These start as true, so dead reckoning counts as timed out until something clears them.
	bool _horizontal_deadreckon_time_exceeded{true};
	bool _vertical_position_deadreckon_time_exceeded{true};
	bool _vertical_velocity_deadreckon_time_exceeded{true};

	uint64_t _time_last_on_ground_us{0};
	uint64_t _time_last_in_air{0};
	uint64_t _time_last_gnd_effect_on{0};

	estimator::fault_status_u _fault_status{};
	estimator::filter_control_status_u _control_status{};
	estimator::filter_control_status_u _control_status_prev{};
	estimator::information_event_status_u _information_events{};

	// Smallest spacing between stored observations of one kind, recomputed at each IMU push so
	// that a full observation buffer spans about the same time as the IMU buffer. It is 0 when the
	// observation length is below 2.
	uint32_t _min_obs_interval_us{0};

	float _air_density{1.225f};
	float _flow_max_rate{1.f};
	float _flow_min_distance{0.f};
	float _flow_max_distance{10.f};
	bool _synthetic_airspeed{false};

	estimator::sensor::SensorRangeFinder _range_sensor{};
	// Members are initialised in the order of their declaration, so _params and _control_status
	// have to stay above this line.
	estimator::GnssChecks _gnss_checks{_params, _control_status};

	// Depends on _params being declared earlier, for the same reason.
	ImuDownSampler _imu_down_sampler{_params.ekf2_predict_us};

	// Held by value and allocated in initialise_interface, unlike the observation buffers.
	TimestampedRingBuffer<estimator::imuSample> _imu_buffer{};
	// Owned pointers, null until the first sample of their kind arrives after initialisation, so
	// test for null before reading. The destructor frees each of them, and a new buffer has to be
	// added there too.
	TimestampedRingBuffer<estimator::magSample> *_mag_buffer{nullptr};
	TimestampedRingBuffer<estimator::gnssSample> *_gps_buffer{nullptr};
	TimestampedRingBuffer<estimator::baroSample> *_baro_buffer{nullptr};
	TimestampedRingBuffer<estimator::airspeedSample> *_airspeed_buffer{nullptr};
	TimestampedRingBuffer<estimator::sensor::rangeSample> *_range_buffer{nullptr};
	TimestampedRingBuffer<estimator::flowSample> *_flow_buffer{nullptr};
	TimestampedRingBuffer<estimator::extVisionSample> *_ext_vision_buffer{nullptr};
	TimestampedRingBuffer<estimator::auxVelSample> *_auxvel_buffer{nullptr};
	TimestampedRingBuffer<estimator::rangingBeaconSample> *_ranging_beacon_buffer{nullptr};
	TimestampedRingBuffer<estimator::systemFlagUpdate> *_system_flag_buffer{nullptr};
	// Created by setDragData, which runs only while ekf2_drag_ctrl is above 0.
	TimestampedRingBuffer<estimator::dragSample> *_drag_buffer{nullptr};

	// The push times hold the latest IMU time at the push, and 0 before the first one.
	uint64_t _time_last_mag_buffer_push{0};
	uint64_t _time_last_gps_buffer_push{0};
	// Can lag behind the GNSS time above, as it moves only when the stored sample has a finite
	// yaw.
	uint64_t _time_last_gnss_yaw_buffer_push{0};
	uint64_t _time_last_baro_buffer_push{0};
	uint64_t _time_last_range_buffer_push{0};
	uint64_t _time_last_ext_vision_buffer_push{0};
	uint64_t _time_last_ranging_beacon_buffer_push{0};

private:
	// Called with every accepted raw IMU sample, not with the down-sampled ones.
	void setDragData(const estimator::imuSample &imu);

	// Stores an observation at its time of validity; returns true when it was pushed.
	template <typename T>
	bool storeObservation(TimestampedRingBuffer<T> *&buffer, uint8_t length, const T &sample, float delay_ms);

	// Running sums of the drag window; they have to be reset together with the count and the
	// interval below, or the next mean would mix two windows.
	estimator::dragSample _drag_down_sampled{};
	// Cannot overflow, because the window closes at a ratio of at most 255.
	uint8_t _drag_sample_count{0};
	// Total of the velocity intervals in the window; a window whose total is not positive is
	// dropped rather than divided by it.
	float _drag_sample_time_dt{0.f};
};

/*
 * Takes in IMU and other sensor samples and queues them so that a filter running behind real time
 * can match each observation with IMU data of the same moment. setIMUData drives the rest: it
 * initialises through init(), feeds the output predictor at the full rate and pushes down-sampled
 * IMU data, whose oldest entry sets the delayed time. The other public setters go through
 * storeObservation, which drops samples until initialisation has succeeded, shifts them back by
 * their delay and limits their rate to the interval setIMUData computes. Drag samples are averaged
 * from the IMU data itself.
 */
#include "estimator_interface.h"

#include <cmath>
#include <new>

using namespace estimator;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{
// Takes the pointer by reference so that the caller's member becomes null too; storeObservation
// and setDragData then allocate afresh on the next sample.
template <typename T>
void deleteBuffer(TimestampedRingBuffer<T> *&buffer)
{
	delete buffer;
	buffer = nullptr;
}

bool isFinite(const imuSample &imu)
{
	return imu.delta_ang.isAllFinite() && imu.delta_vel.isAllFinite()
	       && std::isfinite(imu.delta_ang_dt) && std::isfinite(imu.delta_vel_dt);
}
} // namespace

EstimatorInterface::EstimatorInterface() = default;

EstimatorInterface::~EstimatorInterface()
{
	deleteBuffer(_mag_buffer);
	deleteBuffer(_gps_buffer);
	deleteBuffer(_baro_buffer);
	deleteBuffer(_airspeed_buffer);
	deleteBuffer(_range_buffer);
	deleteBuffer(_flow_buffer);
	deleteBuffer(_ext_vision_buffer);
	deleteBuffer(_auxvel_buffer);
	deleteBuffer(_ranging_beacon_buffer);
	deleteBuffer(_system_flag_buffer);
	deleteBuffer(_drag_buffer);
}

// Returns false, with the times and the fault status untouched, when the period is not positive or
// an allocation fails. On success both times start at timestamp, so setIMUData drops anything
// older.
bool EstimatorInterface::initialise_interface(const uint64_t timestamp)
{
	// lengths above 255 are limited to 255 entries instead of keeping only their low 8 bits
	const float period_ms = static_cast<float>(_params.ekf2_predict_us) * 0.001f;
	const float delay_max_ms = std::isfinite(_params.ekf2_delay_max) ? matrix::fmax(_params.ekf2_delay_max, 0.f) : 0.f;

	if (!(period_ms > 0.f)) {
		return false;
	}

	// A period of 10 ms and a maximum delay of 200 ms give 20 entries. A partial period counts as
	// a whole one, and two entries are kept even with no delay.
	const float imu_length = matrix::fmin(matrix::fmax(2.f, ceilf(delay_max_ms / period_ms)), 255.f);
	_imu_buffer_length = static_cast<uint8_t>(imu_length);

	const float obs_length = matrix::fmin(roundf(1.5f * delay_max_ms / period_ms), 255.f);
	// With the same figures 1.5 x 20 gives 30, cut to the 20 of the IMU buffer. A zero delay gives
	// length 0, so code dividing by this length has to check it first.
	_obs_buffer_length = static_cast<uint8_t>(matrix::fmin(obs_length, imu_length));

	if (!_imu_buffer.allocate(_imu_buffer_length) || !_output_predictor.allocate(_imu_buffer_length)) {
		return false;
	}

	_output_predictor.reset();
	_fault_status.value = 0;
	_time_delayed_us = timestamp;
	_time_latest_us = timestamp;
	return true;
}

void EstimatorInterface::setIMUData(const imuSample &imu_sample)
{
	// non-finite data and samples going back in time never reach the filter
	if (!isFinite(imu_sample) || imu_sample.time_us < _time_latest_us) {
		return;
	}

	// A failed init is tried again on the next sample.
	if (!_initialised) {
		_initialised = init(imu_sample.time_us);
	}

	_time_latest_us = imu_sample.time_us;

	_output_predictor.calculateOutputStates(imu_sample.time_us, imu_sample.delta_ang, imu_sample.delta_ang_dt,
						imu_sample.delta_vel, imu_sample.delta_vel_dt);

	if (_imu_down_sampler.update(imu_sample)) {
		_imu_updated = true;

		imuSample imu_down_sampled = _imu_down_sampler.getDownSampledImu();
		_imu_down_sampler.reset();

		const float filter_period_s = static_cast<float>(_params.ekf2_predict_us) * 1e-6f;
		// Only the intervals are limited, not the increments: for a period of 10000 us they stay
		// within 5 ms to 20 ms.
		imu_down_sampled.delta_ang_dt = matrix::constrain(imu_down_sampled.delta_ang_dt,
						0.5f * filter_period_s, 2.f * filter_period_s);
		imu_down_sampled.delta_vel_dt = matrix::constrain(imu_down_sampled.delta_vel_dt,
						0.5f * filter_period_s, 2.f * filter_period_s);

		_imu_buffer.push(imu_down_sampled);
		// Read after the push, because the push can replace the oldest entry.
		_time_delayed_us = _imu_buffer.get_oldest().time_us;

		// observation buffers span the same time as the IMU buffer; lengths below 2 leave no spacing
		if (_obs_buffer_length > 1) {
			// For example, 20 entries over a span of 190 ms give 190000 / 19 = 10000 us.
			_min_obs_interval_us = static_cast<uint32_t>((imu_sample.time_us - _time_delayed_us)
					       / static_cast<uint64_t>(_obs_buffer_length - 1));

		} else {
			_min_obs_interval_us = 0;
		}
	}

	if (_params.ekf2_drag_ctrl > 0) {
		setDragData(imu_sample);
	}
}

// The buffer is created by the first sample after initialisation, so a sensor that never reports
// takes no buffer memory. The length counts only at that moment.
template <typename T>
bool EstimatorInterface::storeObservation(TimestampedRingBuffer<T> *&buffer, const uint8_t length, const T &sample,
		const float delay_ms)
{
	if (!_initialised) {
		return false;
	}

	if (buffer == nullptr) {
		buffer = new (std::nothrow) TimestampedRingBuffer<T>(length);

		if (buffer == nullptr) {
			return false;
		}

		if (!buffer->valid()) {
			deleteBuffer(buffer);
			return false;
		}
	}

	// Half the average filter period comes off as well as the delay: a sample at 1000000 us with a
	// delay of 100 ms and a period of 0.01 s is stored at 895000 us. The arithmetic is signed so
	// that a delay longer than the sample time goes negative and is dropped below instead of
	// wrapping round.
	const int64_t time_us = static_cast<int64_t>(sample.time_us)
				- static_cast<int64_t>(delay_ms * 1000.f)
				- static_cast<int64_t>(_dt_ekf_avg * 5e5f);

	// rate limited to the span of the buffer; also drops samples going back in time
	if (time_us <= 0 || time_us < static_cast<int64_t>(buffer->get_newest().time_us + _min_obs_interval_us)) {
		return false;
	}

	T sample_new = sample;
	sample_new.time_us = static_cast<uint64_t>(time_us);
	buffer->push(sample_new);
	return true;
}

void EstimatorInterface::setMagData(const magSample &mag_sample)
{
	if (storeObservation(_mag_buffer, _obs_buffer_length, mag_sample, _params.ekf2_mag_delay)) {
		// The time of the latest IMU sample, not the sample's own time, and only for samples that
		// were stored.
		_time_last_mag_buffer_push = _time_latest_us;
	}
}

void EstimatorInterface::setGpsData(const gnssSample &gnss_sample)
{
	if (storeObservation(_gps_buffer, _obs_buffer_length, gnss_sample, 0.f)) {
		_time_last_gps_buffer_push = _time_latest_us;

		if (std::isfinite(gnss_sample.yaw)) {
			_time_last_gnss_yaw_buffer_push = _time_latest_us;
		}
	}
}

void EstimatorInterface::setBaroData(const baroSample &baro_sample)
{
	if (storeObservation(_baro_buffer, _obs_buffer_length, baro_sample, _params.ekf2_baro_delay)) {
		_time_last_baro_buffer_push = _time_latest_us;
	}
}

void EstimatorInterface::setAirspeedData(const airspeedSample &airspeed_sample)
{
	storeObservation(_airspeed_buffer, _obs_buffer_length, airspeed_sample, _params.ekf2_asp_delay);
}

void EstimatorInterface::setRangeData(const sensor::rangeSample &range_sample)
{
	if (storeObservation(_range_buffer, _obs_buffer_length, range_sample, _params.ekf2_rng_delay)) {
		_time_last_range_buffer_push = _time_latest_us;
	}
}

void EstimatorInterface::setOpticalFlowData(const flowSample &flow)
{
	storeObservation(_flow_buffer, _imu_buffer_length, flow, _params.ekf2_of_delay);
}

void EstimatorInterface::setExtVisionData(const extVisionSample &evdata)
{
	if (storeObservation(_ext_vision_buffer, _obs_buffer_length, evdata, _params.ekf2_ev_delay)) {
		_time_last_ext_vision_buffer_push = _time_latest_us;
	}
}

void EstimatorInterface::setAuxVelData(const auxVelSample &auxvel_sample)
{
	storeObservation(_auxvel_buffer, _obs_buffer_length, auxvel_sample, _params.ekf2_avel_delay);
}

void EstimatorInterface::setRangingBeaconData(const rangingBeaconSample &ranging_beacon_sample)
{
	if (storeObservation(_ranging_beacon_buffer, _obs_buffer_length, ranging_beacon_sample, _params.ekf2_rngbc_delay)) {
		_time_last_ranging_beacon_buffer_push = _time_latest_us;
	}
}

void EstimatorInterface::setSystemFlagData(const systemFlagUpdate &system_flags)
{
	storeObservation(_system_flag_buffer, _obs_buffer_length, system_flags, 0.f);
}

void EstimatorInterface::setDragData(const imuSample &imu)
{
	if (_drag_buffer == nullptr) {
		_drag_buffer = new (std::nothrow) TimestampedRingBuffer<dragSample>(_obs_buffer_length);

		if (_drag_buffer == nullptr) {
			return;
		}

		if (!_drag_buffer->valid()) {
			deleteBuffer(_drag_buffer);
			return;
		}
	}

	// Clipping on one axis discards the whole partial average, which then starts again from the
	// next sample.
	if (imu.delta_vel_clipping[0] || imu.delta_vel_clipping[1] || imu.delta_vel_clipping[2]) {
		_drag_sample_count = 0;
		_drag_down_sampled = {};
		_drag_sample_time_dt = 0.f;
		return;
	}

	_drag_sample_count++;
	// These are sums until the window is full; dividing by the total interval and by the count
	// then gives the mean acceleration and the mean time.
	_drag_down_sampled.accelXY(0) += imu.delta_vel(0);
	_drag_down_sampled.accelXY(1) += imu.delta_vel(1);
	_drag_down_sampled.time_us += imu.time_us;
	_drag_sample_time_dt += imu.delta_vel_dt;

	// down-sample to the observation rate
	uint8_t min_sample_ratio = 5;

	if (_obs_buffer_length > 0) {
		// Integer division rounded up: lengths 20 and 20 give 1, so the minimum of 5 samples
		// applies.
		const uint8_t ratio = static_cast<uint8_t>((_imu_buffer_length + _obs_buffer_length - 1) / _obs_buffer_length);
		min_sample_ratio = (ratio > min_sample_ratio) ? ratio : min_sample_ratio;
	}

	if (_drag_sample_count < min_sample_ratio) {
		return;
	}

	if (_drag_sample_time_dt > 0.f) {
		_drag_down_sampled.accelXY /= _drag_sample_time_dt;
		_drag_down_sampled.time_us /= _drag_sample_count;
		_drag_buffer->push(_drag_down_sampled);
	}

	_drag_sample_count = 0;
	_drag_down_sampled = {};
	_drag_sample_time_dt = 0.f;
}

Vector3f EstimatorInterface::getPosition() const
{
	const LatLonAlt lla = _output_predictor.getLatLonAlt();

	float x = 0.f;
	float y = 0.f;

	if (_local_origin_lat_lon.isInitialized()) {
		_local_origin_lat_lon.project(lla.latitude_deg(), lla.longitude_deg(), x, y);

	} else {
		// Without an origin the position is projected about latitude 0, longitude 0.
		const MapProjection zero_ref(0.0, 0.0, 0);
		zero_ref.project(lla.latitude_deg(), lla.longitude_deg(), x, y);
	}

	const float origin_alt = std::isfinite(_local_origin_alt) ? _local_origin_alt : 0.f;
	// z points down: an origin at 100 m and a vehicle at 120 m give -20 m.
	return Vector3f(x, y, origin_alt - lla.altitude());
}

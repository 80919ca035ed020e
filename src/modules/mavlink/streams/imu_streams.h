/*
 * Turns inertial, magnetic and air-pressure topics into MAVLink messages. Each send() polls its
 * subscriptions, returns false when the data that triggers it is not new, and otherwise converts
 * units and passes the finished message to _mavlink. The combined stream is triggered by the
 * selected IMU alone and flags which of its other sources were fresh. The two templates are bound
 * to one sensor instance K and are triggered by either of their two sources; their static build()
 * does the conversion from records that may be null.
 */
#pragma once
// Inertial and air data: HIGHRES_IMU, SCALED_IMU, SCALED_IMU2, SCALED_IMU3, SCALED_PRESSURE,
// SCALED_PRESSURE2, SCALED_PRESSURE3.

#include "stream_base.h"

#include <matrix/math.hpp>
#include <vidi/topics/differential_pressure.h>
#include <vidi/topics/estimator_selector_status.h>
#include <vidi/topics/estimator_sensor_bias.h>
#include <vidi/topics/sensor_baro.h>
#include <vidi/topics/sensor_mag.h>
#include <vidi/topics/sensor_selection.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_imu.h>
#include <vidi/topics/vehicle_imu_status.h>
#include <vidi/topics/vehicle_magnetometer.h>

#include <climits>

class StreamHighresImu : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamHighresImu, "HIGHRES_IMU", mav::highres_imu_s::MSG_ID)
	unsigned get_size() override { return _imu_subs.advertised_count() > 0 ? frame_size<mav::highres_imu_s>() : 0; }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamHighresImu(mavlink); }

private:
	vIDI::SubscriptionMultiArray<vehicle_imu_s, 4> _imu_subs{ORB_ID::vehicle_imu};
	vIDI::Subscription _bias_sub{ORB_ID(estimator_sensor_bias)};
	vIDI::Subscription _selector_sub{ORB_ID(estimator_selector_status)};
	vIDI::Subscription _selection_sub{ORB_ID(sensor_selection)};
	vIDI::Subscription _dpres_sub{ORB_ID(differential_pressure)};
	vIDI::Subscription _mag_sub{ORB_ID(vehicle_magnetometer)};
	vIDI::Subscription _air_data_sub{ORB_ID(vehicle_air_data)};

	bool send() override
	{
		// Zeroed so that the id compared in the loop is defined even when no selection has been
		// read.
		sensor_selection_s selection{};
		_selection_sub.copy(&selection);
		vehicle_imu_s imu{};
		bool found = false;

		// update() stands first in the condition below, so it runs for every instance, even after
		// a match. Otherwise a sample left pending would count as new in a later call.
		for (vIDI::Subscription &sub : _imu_subs) {
			vehicle_imu_s record;

			// the others are read and skipped
			if (sub.update(&record) && !found && record.accel_device_id == selection.accel_device_id) {
				imu = record;
				found = true;
			}
		}

		if (!found) {
			return false;
		}

		mav::highres_imu_s msg{};
		// Bits 0 to 5 mark the three accelerometer and three gyro axes, which are new whenever
		// this point is reached. 0x1FF adds bits 6 to 8 for the magnetometer axes.
		uint16_t fields = 0x3F;
		vehicle_magnetometer_s mag{};

		if (_mag_sub.update(&mag)) {
			fields = 0x1FF;

		} else {
			// The last record is sent again so that the message still carries a field vector; its
			// bits stay clear to show that it is old.
			_mag_sub.copy(&mag);
		}

		estimator_selector_status_s selector;

		// Must come before the bias is copied: it points _bias_sub at the estimator instance now
		// in charge.
		if (_selector_sub.update(&selector)) {
			_bias_sub.ChangeInstance(selector.primary_instance);
		}

		estimator_sensor_bias_s bias{};
		_bias_sub.copy(&bias);
		matrix::Vector3f accel_bias{}, gyro_bias{}, mag_bias{};

		// A bias belongs to one physical sensor, so it is used only when the device ids agree. An
		// id of 0 means that there is no estimate, and the correction stays zero.
		if (bias.accel_device_id != 0 && bias.accel_device_id == imu.accel_device_id) {
			accel_bias = matrix::Vector3f(bias.accel_bias);
		}

		if (bias.gyro_device_id != 0 && bias.gyro_device_id == imu.gyro_device_id) {
			gyro_bias = matrix::Vector3f(bias.gyro_bias);
		}

		if (bias.mag_device_id != 0 && bias.mag_device_id == mag.device_id) {
			mag_bias = matrix::Vector3f(bias.mag_bias);

		} else if (bias.mag_device_id != 0) {
			// follow the magnetometer the estimator uses; no bias this time
			for (uint8_t i = 0; i < 10; ++i) {
				vIDI::Subscription probe{ORB_ID(vehicle_magnetometer), i};
				vehicle_magnetometer_s m;

				if (probe.copy(&m) && m.device_id == bias.mag_device_id) {
					// Takes effect in the next send(), because mag was already read from the
					// previous instance. If no instance has the wanted id, the subscription stays
					// where it is.
					_mag_sub.ChangeInstance(i);
					break;
				}
			}
		}

		// The topic holds a velocity change over an interval in microseconds, so dividing gives
		// the mean acceleration: 0.04905 m/s over 5000 us is multiplied by 200 and gives 9.81
		// m/s². The bias is a rate too and is subtracted after the division. A zero interval gives
		// a zero vector instead of a division by zero.
		const matrix::Vector3f accel = imu.delta_velocity_dt > 0
					       ? matrix::Vector3f(imu.delta_velocity) * (1e6f / float(imu.delta_velocity_dt)) - accel_bias
					       : matrix::Vector3f{};
		const matrix::Vector3f gyro = imu.delta_angle_dt > 0
					      ? matrix::Vector3f(imu.delta_angle) * (1e6f / float(imu.delta_angle_dt)) - gyro_bias
					      : matrix::Vector3f{};
		const matrix::Vector3f field = matrix::Vector3f(mag.magnetometer_ga) - mag_bias;
		msg.time_usec = imu.timestamp;
		msg.xacc = accel(0);
		msg.yacc = accel(1);
		msg.zacc = accel(2);
		msg.xgyro = gyro(0);
		msg.ygyro = gyro(1);
		msg.zgyro = gyro(2);
		msg.xmag = field(0);
		msg.ymag = field(1);
		msg.zmag = field(2);
		vehicle_air_data_s air{};

		if (_air_data_sub.update(&air)) {
			// Sets the bits for absolute pressure, pressure altitude and temperature, which all
			// come from this one topic. Bit 0x400 below is the differential pressure.
			fields |= 0x1A00;

		} else {
			_air_data_sub.copy(&air);
		}

		differential_pressure_s dpres{};

		if (_dpres_sub.update(&dpres)) {
			fields |= 0x400;

		} else {
			_dpres_sub.copy(&dpres);
		}

		// Pascal to hectopascal: 101325 Pa is sent as 1013.25.
		msg.abs_pressure = air.baro_pressure_pa * 0.01f;
		msg.diff_pressure = dpres.differential_pressure_pa * 0.01f;
		msg.pressure_alt = air.baro_alt_meter;
		msg.temperature = air.ambient_temperature;
		msg.fields_updated = fields;
		_mavlink->send(msg);
		return true;
	}
};

// Centidegrees in the 16-bit range.
inline int16_t centidegrees_celsius(float t)
{
	// The limits are applied to the wide value before narrowing: 25.37 gives 2537, while 400 gives
	// 40000 and is held at 32767 instead of wrapping to a negative number.
	const long v = lroundf(t * 100.f);
	return int16_t(v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v));
}

// SCALED_IMU, SCALED_IMU2, SCALED_IMU3: instance k of the IMU, its status and the magnetometer.
template<typename Msg, uint8_t K>
class StreamScaledImu : public MavlinkStream
{
public:
	static constexpr const char *NAME = K == 0 ? "SCALED_IMU" : (K == 1 ? "SCALED_IMU2" : "SCALED_IMU3");
	explicit StreamScaledImu(Mavlink *mavlink) : MavlinkStream(mavlink) {}
	const char *get_name() const override { return NAME; }
	uint16_t get_id() override { return Msg::MSG_ID; }
	unsigned get_size() override
	{
		// One of the two sensors is enough, since send() also works with a single source.
		return (_imu_sub.advertised() || _mag_sub.advertised()) ? frame_size<Msg>() : 0;
	}
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamScaledImu(mavlink); }

	// imu / mag: null when that record is not new
	static Msg build(const vehicle_imu_s *imu, const vehicle_imu_status_s &status, const sensor_mag_s *mag)
	{
		Msg msg{};

		if (imu) {
			msg.time_boot_ms = uint32_t(imu->timestamp / 1000);

			// Both intervals are divisors below. If either is zero, all six axes stay 0 although
			// the time stamp is set.
			if (imu->delta_velocity_dt > 0 && imu->delta_angle_dt > 0) {
				// From m/s² to thousandths of g: 9.80665 * 1000 * 0.10197162 is about 1000. The
				// gyro goes from rad/s to mrad/s, so 0.5 becomes 500. The casts drop the fraction.
				const matrix::Vector3f accel = matrix::Vector3f(imu->delta_velocity) * (1e6f / float(imu->delta_velocity_dt))
							       * 1000.f * 0.10197162f;
				const matrix::Vector3f gyro = matrix::Vector3f(imu->delta_angle) * (1e6f / float(imu->delta_angle_dt)) * 1000.f;
				msg.xacc = int16_t(accel(0));
				msg.yacc = int16_t(accel(1));
				msg.zacc = int16_t(accel(2));
				msg.xgyro = int16_t(gyro(0));
				msg.ygyro = int16_t(gyro(1));
				msg.zgyro = int16_t(gyro(2));
			}

		} else if (mag) {
			// The magnetometer's time is used only when there is no IMU record; with both, the
			// message carries the IMU time.
			msg.time_boot_ms = uint32_t(mag->timestamp / 1000);
		}

		if (mag) {
			msg.xmag = int16_t(mag->x * 1000.f);
			msg.ymag = int16_t(mag->y * 1000.f);
			msg.zmag = int16_t(mag->z * 1000.f);
		}

		const float mag_t = mag ? mag->temperature : NAN;
		// In order of preference: the first finite value wins, so the magnetometer's temperature
		// is used only when neither IMU temperature is known.
		const float temps[3] {status.temperature_accel, status.temperature_gyro, mag_t};

		for (float t : temps) {
			if (std::isfinite(t)) {
				const int16_t c = centidegrees_celsius(t);
				// A true reading that rounds to zero, such as 0.004 degrees, is sent as 0.01
				// degrees so that it is not taken for a missing one.
				msg.temperature = c == 0 ? 1 : c;   // 0 means "no temperature"
				break;
			}
		}

		return msg;
	}

private:
	vIDI::Subscription _imu_sub{ORB_ID(vehicle_imu), K};
	vIDI::Subscription _status_sub{ORB_ID(vehicle_imu_status), K};
	vIDI::Subscription _mag_sub{ORB_ID(sensor_mag), K};
	// Kept between calls, so that a message triggered by the IMU alone can repeat the last
	// magnetometer values.
	sensor_mag_s _mag{};

	bool send() override
	{
		vehicle_imu_s imu;
		const bool imu_news = _imu_sub.update(&imu);
		// Both updates run before the test, so neither source keeps a pending record because the
		// other had news.
		const bool mag_news = _mag_sub.update(&_mag);

		if (!imu_news && !mag_news) {
			return false;
		}

		vehicle_imu_status_s status{};
		// NAN makes build() skip temperatures that were never received; a plain zero would look
		// like a real reading.
		status.temperature_accel = status.temperature_gyro = NAN;
		_status_sub.copy(&status);
		// A non-zero time stamp shows that _mag has been filled at least once, so an old record is
		// still passed on. An IMU record is passed only when new; a message triggered by the
		// magnetometer alone has zero acceleration and rates.
		_mavlink->send(build(imu_news ? &imu : nullptr, status, mag_news || _mag.timestamp ? &_mag : nullptr));
		return true;
	}
};
using StreamScaledImu1 = StreamScaledImu<mav::scaled_imu_s, 0>;
using StreamScaledImu2 = StreamScaledImu<mav::scaled_imu2_s, 1>;
using StreamScaledImu3 = StreamScaledImu<mav::scaled_imu3_s, 2>;

// SCALED_PRESSURE, SCALED_PRESSURE2, SCALED_PRESSURE3: instance k of the barometer and the
// differential-pressure sensor.
template<typename Msg, uint8_t K>
class StreamScaledPressure : public MavlinkStream
{
public:
	static constexpr const char *NAME = K == 0 ? "SCALED_PRESSURE" : (K == 1 ? "SCALED_PRESSURE2" : "SCALED_PRESSURE3");
	explicit StreamScaledPressure(Mavlink *mavlink) : MavlinkStream(mavlink) {}
	const char *get_name() const override { return NAME; }
	uint16_t get_id() override { return Msg::MSG_ID; }
	unsigned get_size() override
	{
		return (_baro_sub.advertised() || _dpres_sub.advertised()) ? frame_size<Msg>() : 0;
	}
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamScaledPressure(mavlink); }

	static Msg build(const sensor_baro_s *baro, const differential_pressure_s *dpres)
	{
		Msg msg{};

		// The barometer's time takes precedence; the differential sensor's time is used only
		// without a barometer record.
		if (baro) {
			msg.time_boot_ms = uint32_t(baro->timestamp / 1000);
			msg.press_abs = baro->pressure * 0.01f;
			msg.temperature = centidegrees_celsius(baro->temperature);

		} else if (dpres) {
			msg.time_boot_ms = uint32_t(dpres->timestamp / 1000);
		}

		if (dpres) {
			msg.press_diff = dpres->differential_pressure_pa * 0.01f;
			msg.temperature_press_diff = centidegrees_celsius(dpres->temperature);
		}

		return msg;
	}

private:
	vIDI::Subscription _baro_sub{ORB_ID(sensor_baro), K};
	vIDI::Subscription _dpres_sub{ORB_ID(differential_pressure), K};

	bool send() override
	{
		sensor_baro_s baro{};
		differential_pressure_s dpres{};
		const bool baro_news = _baro_sub.update(&baro);
		const bool dpres_news = _dpres_sub.update(&dpres);

		if (!baro_news && !dpres_news) {
			return false;
		}

		// the other source's last record completes the message
		const bool have_baro = baro_news || _baro_sub.copy(&baro);
		// When neither update() nor copy() delivers a record, the pointer passed to build() is
		// null and that sensor's fields stay 0.
		const bool have_dpres = dpres_news || _dpres_sub.copy(&dpres);
		_mavlink->send(build(have_baro ? &baro : nullptr, have_dpres ? &dpres : nullptr));
		return true;
	}
};
using StreamScaledPressure1 = StreamScaledPressure<mav::scaled_pressure_s, 0>;
using StreamScaledPressure2 = StreamScaledPressure<mav::scaled_pressure2_s, 1>;
using StreamScaledPressure3 = StreamScaledPressure<mav::scaled_pressure3_s, 2>;

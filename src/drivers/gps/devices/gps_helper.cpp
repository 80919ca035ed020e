/*
 * Carries each driver request to the platform through the one callback, and holds the rate,
 * calendar and coordinate arithmetic that drivers share. For the rates, resetUpdateRates() opens
 * an interval, the drivers count epochs in it, and storeUpdateRates() divides the counts by the
 * elapsed time. Storing does not clear the counts, so a new interval needs another reset.
 */
#include "gps_helper.h"

#include <math.h>
#include <string.h>
#include <matrix/math.hpp>

void GPSHelper::resetUpdateRates()
{
	_rate_count_vel = 0;
	_rate_count_lat_lon = 0;
	_interval_rate_start = hrt_absolute_time();
}

void GPSHelper::storeUpdateRates()
{
	const float dt = float(hrt_absolute_time() - _interval_rate_start) / 1e6f;

	// With no time elapsed the former rates stay; 50 epochs in 10 s give 5 Hz.
	if (dt > 0.f) {
		_rate_vel = float(_rate_count_vel) / dt;
		_rate_lat_lon = float(_rate_count_lat_lon) / dt;
	}
}

int GPSHelper::read(uint8_t *buf, int buf_length, int timeout_ms)
{
	// The buffer carries the time-out in and the data out, so it must hold at least an int.
	if (buf_length < int(sizeof(int))) {
		return -1;
	}

	memcpy(buf, &timeout_ms, sizeof(timeout_ms));
	return _callback(GPSCallbackType::readDeviceData, buf, buf_length, _callback_user);
}

int GPSHelper::write(const void *buf, int buf_length)
{
	return _callback(GPSCallbackType::writeDeviceData, const_cast<void *>(buf), buf_length, _callback_user);
}

int GPSHelper::setBaudrate(int baudrate)
{
	return _callback(GPSCallbackType::setBaudrate, nullptr, baudrate, _callback_user);
}

void GPSHelper::gotRTCMMessage(uint8_t *buf, int buf_length)
{
	_callback(GPSCallbackType::gotRTCMMessage, buf, buf_length, _callback_user);
}

void GPSHelper::gotRelativePositionMessage(void *record, int size)
{
	_callback(GPSCallbackType::gotRelativePositionMessage, record, size, _callback_user);
}

void GPSHelper::surveyInStatus(SurveyInStatus &status)
{
	_callback(GPSCallbackType::surveyInStatus, &status, sizeof(status), _callback_user);
}

void GPSHelper::setClock(const timespec &t)
{
	// The callback takes a non-const pointer, so it gets a copy and the caller's value cannot
	// change.
	timespec copy = t;
	_callback(GPSCallbackType::setClock, &copy, sizeof(copy), _callback_user);
}

void GPSHelper::setClock(int64_t seconds, double fraction)
{
	timespec ts{};
	ts.tv_sec = time_t(seconds);
	// Expects a fraction from 0 up to 1, where 0.25 becomes 250000000 ns; the rest below 1 ns is
	// cut off.
	ts.tv_nsec = long(fraction * 1e9);
	setClock(ts);
}

int64_t GPSHelper::utcSeconds(int year, unsigned month, unsigned day, unsigned hour, unsigned min, unsigned sec)
{
	// Second 60 admits a leap second, which counts as second 0 of the next minute.
	if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) {
		return 0;
	}

	// days since 1970-01-01 of the civil date (proleptic Gregorian)
	const int y = year - (month <= 2 ? 1 : 0);
	// Integer division rounds towards zero; the shift by 399 makes it round down for negative
	// years.
	const int64_t era = (y >= 0 ? y : y - 399) / 400;
	const unsigned yoe = unsigned(y - era * 400);
	// The year starts in March, which puts the leap day at its end. For 2026-06-01, doy is 92, doe
	// 9588 and days 20605.
	const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
	const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	const int64_t days = era * 146097 + int64_t(doe) - 719468;
	return days * 86400 + int64_t(hour) * 3600 + int64_t(min) * 60 + int64_t(sec);
}

void GPSHelper::ECEF2lla(double ecef_x, double ecef_y, double ecef_z, double &latitude, double &longitude,
			 float &altitude)
{
	// Bowring's closed form
	constexpr double a = 6378137.0;
	constexpr double b = 6356752.314245179;
	constexpr double e2 = 0.0066943799901414;
	constexpr double ep2 = (a * a - b * b) / (b * b);
	const double p = sqrt(ecef_x * ecef_x + ecef_y * ecef_y);
	// The parametric latitude, from which the next steps get the geodetic one without iterating.
	const double theta = atan2(ecef_z * a, p * b);
	const double st = sin(theta);
	const double ct = cos(theta);
	const double lat = atan2(ecef_z + ep2 * b * st * st * st, p - e2 * a * ct * ct * ct);
	const double lon = atan2(ecef_y, ecef_x);
	const double sl = sin(lat);
	// The radius of curvature in the prime vertical, which the height is measured from.
	const double n = a / sqrt(1.0 - e2 * sl * sl);
	latitude = lat * 180.0 / matrix::pi<double>;
	longitude = lon * 180.0 / matrix::pi<double>;
	altitude = float(p / cos(lat) - n);
}

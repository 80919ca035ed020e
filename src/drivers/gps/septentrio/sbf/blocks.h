#pragma once
// The SBF blocks the driver reads, applied to the records it publishes. Each function takes a whole
// block (header included) and returns 0, or -EINVAL when the block is too short for its fields.

#include <stddef.h>
#include <stdint.h>
#include <vidi/topics/sensor_gnss_status.h>
#include <vidi/topics/sensor_gps.h>

namespace septentrio::sbf
{

// Leap seconds between GPS time and UTC (since 2017-01-01).
constexpr int64_t kGpsLeapSeconds = 18;
// 1980-01-06, the start of GPS week 0, in s since the Unix epoch.
constexpr int64_t kGpsEpochUnix = 315964800;
// Floats at or below this are "do not use".
constexpr double kDoNotUse = -2e10;

// UTC seconds since the Unix epoch of a receiver time (week, ms of the week); -1 when not set.
int64_t utcSeconds(uint16_t wnc, uint32_t tow_ms);

int applyDop(const uint8_t *block, size_t len, sensor_gps_s &gps);
int applyPvtGeodetic(const uint8_t *block, size_t len, sensor_gps_s &gps);
// time_synced: the receiver has set its week and time of week.
int applyReceiverStatus(const uint8_t *block, size_t len, sensor_gps_s &gps, bool &time_synced);
int applyQualityInd(const uint8_t *block, size_t len, sensor_gnss_status_s &status);
int applyRfStatus(const uint8_t *block, size_t len, sensor_gps_s &gps);
int applyGalAuthStatus(const uint8_t *block, size_t len, sensor_gps_s &gps);
int applyVelCovGeodetic(const uint8_t *block, size_t len, sensor_gps_s &gps);
int applyAttEuler(const uint8_t *block, size_t len, sensor_gps_s &gps);
int applyAttCovEuler(const uint8_t *block, size_t len, sensor_gps_s &gps);

} // namespace septentrio::sbf

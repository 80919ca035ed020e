/*
 * Refreshes the topic samples both protocols read and turns a navigation state or a GPS time into
 * the numbers they send.
 */
#include "frsky_topics.h"

#include <time.h>

void frsky_subscription_data_s::update()
{
	battery_status.update();
	vehicle_acceleration.update();
	vehicle_air_data.update();
	vehicle_global_position.update();
	vehicle_gps_position.update();
	vehicle_local_position.update();
	vehicle_status.update();
}

int16_t get_telemetry_flight_mode(int nav_state)
{
	static constexpr int16_t kCodes[20] = {18, 23, 22, 27, 26, 28, 28, 28, 29, 29, 19, -1, -1, -1, 24, 20, -1, 25, 29, 30};
	return nav_state >= 0 && nav_state < 20 ? kCodes[nav_state] : int16_t(-1);
}

frsky_utc_s frsky_utc(uint64_t time_utc_usec)
{
	const time_t secs = time_t(time_utc_usec / 1000000u);
	struct tm t {};
	gmtime_r(&secs, &t);
	// struct tm counts years from 1900 and months from 0, so 126 and 0 become 2026 and 1.
	return frsky_utc_s{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

#pragma once
// Shared pieces of the gps module's tests: the shell command, distances, gpsd's JSON and the watch
// of sensor_gps that checks every record as it comes.

#include <gtest/gtest.h>

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/sensor_gps.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern "C" int gps_main(int argc, char *argv[]);

namespace gps_test
{

inline int run(std::vector<const char *> words)
{
	std::vector<std::string> storage(words.begin(), words.end());
	std::vector<char *> argv;

	for (auto &s : storage) { argv.push_back(&s[0]); }

	argv.push_back(nullptr);
	return gps_main(int(storage.size()), argv.data());
}

// Horizontal distance (m) between two places close together.
inline double distanceM(double lat1, double lon1, double lat2, double lon2)
{
	const double dn = (lat2 - lat1) * M_PI / 180.0 * 6371000.0;
	const double de = (lon2 - lon1) * M_PI / 180.0 * 6371000.0 * std::cos(lat1 * M_PI / 180.0);
	return std::sqrt(dn * dn + de * de);
}

inline double jsonNumber(const std::string &line, const char *key)
{
	const std::string k = std::string("\"") + key + "\":";
	const size_t at = line.find(k);
	return at == std::string::npos ? NAN : std::strtod(line.c_str() + at + k.size(), nullptr);
}

inline bool hasFix(const sensor_gps_s &g) { return g.fix_type >= 3; }

// Reads sensor_gps for the given time, hands every record to check and expects each to be newer
// than the one before; returns the records, early when until() holds for one.
inline std::vector<sensor_gps_s> watch(vIDI::Subscription &sub, hrt_abstime duration_us,
				       const std::function<void(const sensor_gps_s &)> &check,
				       const std::function<bool(const sensor_gps_s &)> &until)
{
	std::vector<sensor_gps_s> records;
	const hrt_abstime end = hrt_absolute_time() + duration_us;

	while (hrt_absolute_time() < end) {
		sensor_gps_s g{};

		while (sub.update(&g)) {
			records.push_back(g);
			check(g);

			if (records.size() > 1) {
				EXPECT_GT(g.timestamp, records[records.size() - 2].timestamp) << "a stale record again";
			}

			if (until && until(g)) {
				return records;
			}
		}

		kav_usleep(20000);
	}

	return records;
}

} // namespace gps_test

// Local map projection beside the same azimuthal equidistant projection on the same sphere by
// GeographicLib, over a fixed set of points within 50 km of the reference.

#include <lib/geo/geo.h>

#include <GeographicLib/AzimuthalEquidistant.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

// Centre of the projection benchmarks and start point of the distance benchmark.
constexpr double kLat0 = 47.397742;
constexpr double kLon0 = 8.545594;

// One place in both forms: lat and lon feed the forward projections, x (north) and y (east) in
// metres the inverse ones.
struct Point {
	double lat, lon;
	float x, y;
};

const std::vector<Point> &points()
{
	// A local static: the set is built on the first call and later calls return the same vector.
	static const std::vector<Point> p = [] {
		std::vector<Point> out;
		const MapProjection proj(kLat0, kLon0);

		for (int i = 0; i < 1024; i++) {
			// The unequal steps 0.37 and 0.53 spread the points over a square, each axis within
			// 50000 m of the centre; i = 0 gives x = 0, y = 50000.
			const float x = 50000.f * std::sin(0.37f * i);
			const float y = 50000.f * std::cos(0.53f * i);
			double lat = 0.;
			double lon = 0.;
			proj.reproject(x, y, lat, lon);
			out.push_back({lat, lon, x, y});
		}

		return out;
	}();
	return p;
}

const GeographicLib::AzimuthalEquidistant &reference()
{
	// Flattening 0 makes this a sphere; an ellipsoid would give GeographicLib a different and
	// costlier problem.
	static const GeographicLib::Geodesic sphere(6371000.0, 0.0);
	static const GeographicLib::AzimuthalEquidistant p(sphere);
	return p;
}

void BM_MapProjectionProject(benchmark::State &state)
{
	// Built outside the loop, so its setup is not timed; the GeographicLib calls take the
	// reference point anew each time.
	const MapProjection proj(kLat0, kLon0);

	for (auto _ : state) {
		for (const Point &p : points()) {
			float x = 0.f;
			float y = 0.f;
			proj.project(p.lat, p.lon, x, y);
			benchmark::DoNotOptimize(x);
			benchmark::DoNotOptimize(y);
		}
	}

	state.SetItemsProcessed(state.iterations() * points().size());
}
BENCHMARK(BM_MapProjectionProject);

void BM_GeographicLibProject(benchmark::State &state)
{
	for (auto _ : state) {
		for (const Point &p : points()) {
			double east = 0.;
			double north = 0.;
			reference().Forward(kLat0, kLon0, p.lat, p.lon, east, north);
			benchmark::DoNotOptimize(east);
			benchmark::DoNotOptimize(north);
		}
	}

	state.SetItemsProcessed(state.iterations() * points().size());
}
BENCHMARK(BM_GeographicLibProject);

void BM_MapProjectionReproject(benchmark::State &state)
{
	const MapProjection proj(kLat0, kLon0);

	for (auto _ : state) {
		for (const Point &p : points()) {
			double lat = 0.;
			double lon = 0.;
			proj.reproject(p.x, p.y, lat, lon);
			benchmark::DoNotOptimize(lat);
			benchmark::DoNotOptimize(lon);
		}
	}

	state.SetItemsProcessed(state.iterations() * points().size());
}
BENCHMARK(BM_MapProjectionReproject);

void BM_GeographicLibReproject(benchmark::State &state)
{
	for (auto _ : state) {
		for (const Point &p : points()) {
			double lat = 0.;
			double lon = 0.;
			// GeographicLib takes easting before northing, hence p.y before p.x; swapped, the
			// points would be mirrored about the north-east diagonal.
			reference().Reverse(kLat0, kLon0, p.y, p.x, lat, lon);
			benchmark::DoNotOptimize(lat);
			benchmark::DoNotOptimize(lon);
		}
	}

	state.SetItemsProcessed(state.iterations() * points().size());
}
BENCHMARK(BM_GeographicLibReproject);

void BM_DistanceToNextWaypoint(benchmark::State &state)
{
	for (auto _ : state) {
		for (const Point &p : points()) {
			benchmark::DoNotOptimize(get_distance_to_next_waypoint(kLat0, kLon0, p.lat, p.lon));
		}
	}

	state.SetItemsProcessed(state.iterations() * points().size());
}
BENCHMARK(BM_DistanceToNextWaypoint);

} // namespace

BENCHMARK_MAIN();

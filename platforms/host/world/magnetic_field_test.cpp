// The world's own evaluation of the main field against the system's interpolated tables (two
// independent computations from the same published model) and against the field's known shape.

#include <gtest/gtest.h>

#include <world/magnetic_field.h>
#include <world_magnetic_model/world_magnetic_model.h>

#include <cmath>
#include <cstdio>

using kav::world::MagneticModel;

namespace
{

constexpr double kDeg = 180.0 / M_PI;

TEST(MagneticField, AgreesWithTheSystemsTablesAroundTheGlobe)
{
	const MagneticModel *m = kav::world::default_magnetic_model();
	ASSERT_NE(m, nullptr);
	const struct {
		double lat, lon;
	} places[] = {{47.397742, 8.545594}, {0, 0}, {-33.9, 18.4}, {40.0, -105.0}, {35.7, 139.7}, {-45.0, 170.0},
		{60.0, -150.0}, {10.0, 80.0}
	};

	for (const auto &p : places) {
		const Eigen::Vector3d b = m->field_ned(p.lat, p.lon, 0.0, m->epoch() + 0.5);
		const double declination = std::atan2(b.y(), b.x()) * kDeg;
		const double inclination = std::atan2(b.z(), std::hypot(b.x(), b.y())) * kDeg;
		const double gauss = b.norm() * 1e-5;
		// the tables are a 10-degree grid, bilinearly interpolated
		EXPECT_NEAR(declination, get_mag_declination_degrees(float(p.lat), float(p.lon)), 1.5) << p.lat << " " << p.lon;
		EXPECT_NEAR(inclination, get_mag_inclination_degrees(float(p.lat), float(p.lon)), 1.5) << p.lat << " " << p.lon;
		EXPECT_NEAR(gauss, get_mag_strength_gauss(float(p.lat), float(p.lon)), 0.02) << p.lat << " " << p.lon;
	}
}

TEST(MagneticField, WeakensWithHeightAsADipole)
{
	const MagneticModel *m = kav::world::default_magnetic_model();
	ASSERT_NE(m, nullptr);
	const double ground = m->field_ned(47.4, 8.5, 0.0, 2026.0).norm();
	const double high = m->field_ned(47.4, 8.5, 637100.0, 2026.0).norm();   // a tenth of the radius up
	EXPECT_NEAR(high / ground, std::pow(1.0 / 1.1, 3), 0.02);
}

TEST(MagneticField, AFileThatIsNoModelIsRefused)
{
	MagneticModel m;
	EXPECT_EQ(m.load("/nonexistent.cof"), -ENOENT);
	const char *path = "magnetic_field_test.cof";
	FILE *f = std::fopen(path, "w");
	ASSERT_NE(f, nullptr);
	std::fputs("    2025.0            WMM-2025     11/13/2024\n  1  0   -29351.8        0.0       12.0        0.0\n", f);
	std::fclose(f);
	EXPECT_EQ(m.load(path), -EINVAL);   // one term of ninety
	std::remove(path);
	EXPECT_FALSE(m.loaded());
}

} // namespace

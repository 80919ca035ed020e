// GNSS redundancy: receiver counts against SYS_HAS_NUM_GNSS and the disagreement of two receivers,
// with the receivers placed by GeographicLib on the WGS-84 ellipsoid.

#include "checks_test_harness.h"

#include "gnssRedundancyChecks.hpp"

#include <GeographicLib/Geodesic.hpp>
#include <vidi/PublicationMulti.hpp>

namespace
{
constexpr double kLat = 47.397742;
constexpr double kLon = 8.545594;
}

class GnssRedundancyTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	void SetUp() override { param_test::reset_store(); }

	// Receiver i at the distance (m) and azimuth (deg) from the reference point.
	void publish(int i, double distance, double azimuth, uint8_t fix_type = 3, float eph = 0.5f)
	{
		sensor_gps_s gps{};
		gps.timestamp = hrt_absolute_time();
		gps.device_id = 100 + i;
		GeographicLib::Geodesic::WGS84().Direct(kLat, kLon, azimuth, distance, gps.latitude_deg, gps.longitude_deg);
		gps.eph = eph;
		gps.fix_type = fix_type;
		_pub[i].publish(gps);
	}

	float divergenceArgument() const
	{
		float d = -1.f;

		for (const event_s &e : _r.events) {
			if (e.id == events::ID("check_gps_position_divergence")) {
				memcpy(&d, e.arguments + 5, 4);
			}
		}

		return d;
	}

	CheckRun _r;
	vIDI::PublicationMulti<sensor_gps_s> _pub[2] {vIDI::PublicationMulti<sensor_gps_s>{ORB_ID(sensor_gps)},
		vIDI::PublicationMulti<sensor_gps_s>{ORB_ID(sensor_gps)}};
};

TEST_F(GnssRedundancyTest, DivergenceAgainstTheEllipsoid)
{
	GnssRedundancyChecks check;
	param_test::set_int("SYS_HAS_NUM_GNSS", 2);
	param_test::set_int("COM_GNSSLOSS_ACT", 1);

	// antennas 0.5 m apart in the body frame, receivers 0.5 m apart: never disagree
	param_test::set_float("SENS_GPS0_OFFX", 0.25f);
	param_test::set_float("SENS_GPS1_OFFX", -0.25f);

	for (int i = 0; i < 30; ++i) {
		publish(0, 0., 0.);
		publish(1, 0.5, 120.);
		_r.run(check);
		EXPECT_TRUE(_r.ids().empty());
		kav_usleep(100000);
	}

	EXPECT_FALSE(_r.flags.gnss_lost);

	// 2.5 m apart: 2.0 m beyond the antenna placement, within 3 x sqrt(0.5^2 + 0.5^2) = 2.12 m
	publish(0, 0., 0.);
	publish(1, 2.5, 37.);
	_r.run(check);
	kav_usleep(2100000);
	publish(0, 0., 0.);
	publish(1, 2.5, 37.);
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty());

	// 7 m apart at an azimuth of 37 deg: 6.5 m beyond; reported after 2 s
	double s12 = 0.;
	double lat1, lon1;
	GeographicLib::Geodesic::WGS84().Direct(kLat, kLon, 37., 7., lat1, lon1);
	GeographicLib::Geodesic::WGS84().Inverse(kLat, kLon, lat1, lon1, s12);
	const hrt_abstime start = hrt_absolute_time();

	while (hrt_absolute_time() - start < 1900000) {
		publish(0, 0., 0.);
		publish(1, 7., 37.);
		_r.run(check);
		EXPECT_TRUE(_r.ids().empty());
		EXPECT_FALSE(_r.flags.gnss_lost);
		kav_usleep(100000);
	}

	kav_usleep(200000);
	publish(0, 0., 0.);
	publish(1, 7., 37.);
	_r.run(check);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_gps_position_divergence")});
	EXPECT_NEAR(divergenceArgument(), s12 - 0.5, 0.03);   // the sphere against the ellipsoid at 7 m
	EXPECT_TRUE(_r.flags.gnss_lost);
	EXPECT_TRUE(_r.canArmNone());

	// with one receiver required the divergence is a warning that withholds nothing
	param_test::set_int("SYS_HAS_NUM_GNSS", 1);
	_r.run(check);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_gps_position_divergence")});
	EXPECT_FALSE(_r.flags.gnss_lost);
	EXPECT_TRUE(_r.canArmAll());
	EXPECT_EQ(_r.healthWarning(), uint32_t(health_component_t::gps));
}

TEST_F(GnssRedundancyTest, ReceiverCounts)
{
	GnssRedundancyChecks check;
	struct Step {
		const char *name;
		int32_t required, loss_action;
		uint8_t fix0, fix1;   // 0: receiver silent
		uint32_t id;          // 0: nothing
		uint8_t receiver;
		bool lost, can_arm;
	};
	const Step steps[] {
		{"two with a fix", 0, 0, 3, 3, 0, 0, false, true},
		{"one loses its fix, none required", 0, 0, 3, 2, events::ID("check_gnss_receiver_no_fix"), 1, false, true},
		{"two required, warning only", 2, 0, 3, 2, events::ID("check_gnss_receiver_no_fix"), 1, true, true},
		{"two required, return on loss", 2, 1, 3, 2, events::ID("check_gnss_receiver_no_fix"), 1, true, false},
		{"second offline", 2, 1, 3, 0, events::ID("check_gnss_receiver_offline"), 1, true, false},
		{"one required and present: below the peak of two, a warning", 1, 1, 3, 0, events::ID("check_gnss_receiver_offline"), 1,
		 false, true},
	};

	for (const Step &s : steps) {
		SCOPED_TRACE(s.name);
		param_test::set_int("SYS_HAS_NUM_GNSS", s.required);
		param_test::set_int("COM_GNSSLOSS_ACT", s.loss_action);

		kav_usleep(s.fix1 ? 10000 : 1100000);   // a silent receiver goes offline after 1 s

		if (s.fix0) { publish(0, 0., 0., s.fix0); }

		if (s.fix1) { publish(1, 0.3, 90., s.fix1); }

		_r.run(check);

		if (s.id == 0) {
			EXPECT_TRUE(_r.ids().empty());

		} else {
			EXPECT_EQ(_r.ids(), std::vector<uint32_t> {s.id});
			EXPECT_EQ(_r.firstArgument(), s.receiver);
		}

		EXPECT_EQ(_r.flags.gnss_lost, s.lost);
		EXPECT_EQ(_r.canArmAll(), s.can_arm);
	}
}

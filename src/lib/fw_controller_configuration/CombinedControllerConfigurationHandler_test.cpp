// Publication rules of the controller configurations: on change, else once a second; unset values are NaN.

#include <gtest/gtest.h>

#include "CombinedControllerConfigurationHandler.hpp"

#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>

#include <cmath>

namespace
{

class ConfigurationHandlerTest : public testing::Test
{
protected:
	void SetUp() override
	{
		param_test::start();
		_lon_sub.subscribe();
		_lat_sub.subscribe();
		// Discards whatever is already pending on the topics, so the first check in a test sees
		// only what that test's handler published.
		drain();
	}

	void drain()
	{
		while (_lon_sub.update(&_lon)) {}

		while (_lat_sub.update(&_lat)) {}
	}

	// Each call consumes the pending message, so a second call without a new publication returns
	// false. _lon and _lat keep the last message received.
	bool lonPublished() { return _lon_sub.update(&_lon); }
	bool latPublished() { return _lat_sub.update(&_lat); }

	vIDI::Subscription _lon_sub{ORB_ID(longitudinal_control_configuration)};
	vIDI::Subscription _lat_sub{ORB_ID(lateral_control_configuration)};
	longitudinal_control_configuration_s _lon{};
	lateral_control_configuration_s _lat{};
	CombinedControllerConfigurationHandler _handler;
};

// Far more than the 1 s interval above 0, the handler's initial publish time, so the first update
// publishes both messages even if no value was set.
constexpr hrt_abstime kStart = 10000000;

TEST_F(ConfigurationHandlerTest, FloatChangeTest)
{
	// NaN against a finite value counts as a change in either argument order, even when the other
	// value is 0.
	struct Case {
		float a, b;
		bool changed;
	} cases[] = {
		{NAN, NAN, false}, {1.f, NAN, true}, {NAN, 0.f, true}, {0.f, 0.f, false},
		{1.f, 1.f + 1e-8f, false}, {1.f, 1.001f, true}, {-0.5f, 0.5f, true},
	};

	for (const Case &c : cases) {
		EXPECT_EQ(CombinedControllerConfigurationHandler::floatValueChanged(c.a, c.b), c.changed) << c.a << " " << c.b;
	}
}

TEST_F(ConfigurationHandlerTest, UnsetValueAfterSetOnePublishesNanAtOnce)
{
	_handler.setThrottleMax(0.f);
	_handler.setLateralAccelMax(5.f);
	_handler.update(kStart);
	ASSERT_TRUE(lonPublished());
	ASSERT_TRUE(latPublished());
	EXPECT_EQ(_lon.throttle_max, 0.f);
	EXPECT_TRUE(std::isnan(_lon.pitch_min));
	EXPECT_EQ(_lon.timestamp, kStart);
	EXPECT_EQ(_lat.lateral_accel_max, 5.f);

	// The previous update reset both limits to NaN, so they now differ from the published 0 and 5
	// and go out after 20 ms, without waiting for the interval.
	_handler.update(kStart + 20000);   // nothing set this cycle
	ASSERT_TRUE(lonPublished());
	EXPECT_TRUE(std::isnan(_lon.throttle_max));
	EXPECT_EQ(_lon.timestamp, kStart + 20000);
	ASSERT_TRUE(latPublished());
	EXPECT_TRUE(std::isnan(_lat.lateral_accel_max));
}

TEST_F(ConfigurationHandlerTest, ConstantValuesOncePerSecond)
{
	int lon_count = 0;
	int lat_count = 0;

	for (hrt_abstime t = kStart; t <= kStart + 3000000; t += 20000) {   // 3 s at 50 Hz
		// The values have to be set in every pass because update() clears them; otherwise the
		// second cycle would publish NaN.
		_handler.setPitchMin(-0.2f);
		_handler.setEnforceLowHeightCondition(true);
		_handler.setLateralAccelMax(4.f);
		_handler.update(t);
		lon_count += lonPublished();
		lat_count += latPublished();
	}

	// The first cycle, then every time more than 1 s has passed.
	EXPECT_EQ(lon_count, 3);
	// Publications fall at 10.00, 11.02 and 12.04 s: 50 steps make exactly 1 s, which is not yet
	// more than the interval, so it takes 51. The next would come at 13.06 s, after the loop ends
	// at 13.00 s.
	EXPECT_EQ(lat_count, 3);
	EXPECT_FLOAT_EQ(_lon.pitch_min, -0.2f);
	EXPECT_TRUE(_lon.enforce_low_height_condition);
	EXPECT_FALSE(_lon.disable_underspeed_protection);
}

TEST_F(ConfigurationHandlerTest, BooleanOrTinyChanges)
{
	_handler.setSpeedWeight(1.f);
	_handler.update(kStart);
	drain();

	// 1e-8 is less than half the float spacing above 1, so the sum rounds to 1.
	_handler.setSpeedWeight(1.f + 1e-8f);
	_handler.update(kStart + 20000);
	EXPECT_FALSE(lonPublished()) << "a difference below the float epsilon";

	// Set again so that the flag is the only difference; left at NaN, the weight alone would cause
	// a publication.
	_handler.setSpeedWeight(1.f);
	_handler.setDisableUnderspeedProtection(true);
	_handler.update(kStart + 40000);
	ASSERT_TRUE(lonPublished());
	EXPECT_TRUE(_lon.disable_underspeed_protection);
	EXPECT_FALSE(latPublished()) << "the lateral configuration did not change";
}

TEST_F(ConfigurationHandlerTest, ResetPublishesBothNextCycle)
{
	_handler.update(kStart);
	drain();
	// Nothing is set and only 20 ms have passed, so neither reason to publish applies.
	_handler.update(kStart + 20000);
	EXPECT_FALSE(lonPublished());
	EXPECT_FALSE(latPublished());

	// With the publish times back at 0, the elapsed time becomes 10.04 s, and both messages go out
	// although their values are unchanged.
	_handler.resetLastPublishTime();
	_handler.update(kStart + 40000);
	EXPECT_TRUE(lonPublished());
	EXPECT_TRUE(latPublished());
}

} // namespace

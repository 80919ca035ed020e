// The accelerometer and gyroscope publishers: what reaches sensor_accel(_fifo) and sensor_gyro(_fifo).

#include <gtest/gtest.h>

#include <lib/drivers/accelerometer/KAVAccelerometer.hpp>
#include <lib/drivers/gyroscope/KAVGyroscope.hpp>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>

#include <cmath>
#include <vector>

namespace
{

// Runs the same tests against the accelerometer and the gyroscope publisher and checks the records
// that subscribers receive. Topics maps a publisher type to its record types, topics and range,
// and the fixture builds raw batches and reads back the latest per-sample record. A test feeds
// counts through update or updateFIFO, then compares rotation, scale, clip counts, block mean and
// stamps with values worked out by hand. Batches also depend on the last sample of the batch
// before, so the order of calls within a test matters.
constexpr uint32_t kDeviceId = 0x00380402;

// Left undefined on purpose of the language: a publisher type without a specialization fails to
// compile instead of running with wrong topics.
template<typename P>
struct Topics;

template<>
struct Topics<KAVAccelerometer> {
	using Sensor = sensor_accel_s;
	using Fifo = sensor_accel_fifo_s;
	static const orb_metadata *sensor() { return ORB_ID(sensor_accel); }
	static const orb_metadata *fifo() { return ORB_ID(sensor_accel_fifo); }
	// Must equal the range the publisher starts with, because the clip test expects this value as
	// the limit before any setter is called.
	static constexpr float kRange = 156.9064f;
};

template<>
struct Topics<KAVGyroscope> {
	using Sensor = sensor_gyro_s;
	using Fifo = sensor_gyro_fifo_s;
	static const orb_metadata *sensor() { return ORB_ID(sensor_gyro); }
	static const orb_metadata *fifo() { return ORB_ID(sensor_gyro_fifo); }
	static constexpr float kRange = 34.906586f;
};

template<typename P>
class InertialPublisherTest : public testing::Test
{
protected:
	using T = Topics<P>;

	void SetUp() override { param_test::start(); }

	// The latest per-sample record of the publisher's instance.
	typename T::Sensor last(const P &pub)
	{
		typename T::Sensor r{};
		vIDI::Subscription sub{T::sensor(), uint8_t(pub.get_instance())};
		EXPECT_TRUE(sub.copy(&r));
		return r;
	}

	// The length of x sets the sample count, so y and z need at least as many entries, and x no
	// more than the record's arrays hold.
	static typename T::Fifo batch(const std::vector<int16_t> &x, const std::vector<int16_t> &y,
				      const std::vector<int16_t> &z, hrt_abstime t = 1000)
	{
		typename T::Fifo f{};
		f.timestamp_sample = t;
		f.dt = 125.f;
		f.samples = uint8_t(x.size());

		for (size_t i = 0; i < x.size(); i++) {
			f.x[i] = x[i];
			f.y[i] = y[i];
			f.z[i] = z[i];
		}

		return f;
	}
};

using Publishers = testing::Types<KAVAccelerometer, KAVGyroscope>;
TYPED_TEST_SUITE(InertialPublisherTest, Publishers);

TYPED_TEST(InertialPublisherTest, InstanceFixedAtConstructionAndFreedByDestruction)
{
	using T = Topics<TypeParam>;
	int instance = -1;
	{
		// The inner scope ends the publisher's life, so the checks after it see what its
		// destructor left behind. orb_exists returns 0 for an advertised topic, hence EXPECT_EQ
		// means present and EXPECT_NE absent.
		TypeParam pub{kDeviceId};
		instance = pub.get_instance();
		ASSERT_GE(instance, 0);
		EXPECT_EQ(orb_exists(T::sensor(), instance), 0);   // before any sample
		EXPECT_NE(orb_exists(T::fifo(), instance), 0);     // the batch topic waits for its first batch
		auto f = this->batch({1}, {2}, {3});
		EXPECT_EQ(pub.updateFIFO(f), 0);
		EXPECT_EQ(orb_exists(T::fifo(), 0), 0);
	}
	EXPECT_NE(orb_exists(T::sensor(), instance), 0);
	EXPECT_NE(orb_exists(T::fifo(), 0), 0);
	// Getting the same number again shows that the first publisher's slot was released; a slot
	// still held would push this one to another instance.
	TypeParam again{kDeviceId};
	EXPECT_EQ(again.get_instance(), instance);
}

TYPED_TEST(InertialPublisherTest, SingleSampleRotatedScaledAndStamped)
{
	TypeParam pub{kDeviceId, ROTATION_YAW_90};
	const float scale = Topics<TypeParam>::kRange / 32768.f;
	pub.set_scale(scale);
	pub.set_error_count(7);

	ASSERT_EQ(pub.update(123, 100.f, -200.f, 300.f), 0);
	auto r = this->last(pub);
	EXPECT_TRUE(std::isnan(r.temperature));   // not set by the driver yet
	// yaw 90: body x = -sensor y, body y = sensor x
	EXPECT_FLOAT_EQ(r.x, 200.f * scale);
	EXPECT_FLOAT_EQ(r.y, 100.f * scale);
	EXPECT_FLOAT_EQ(r.z, 300.f * scale);
	EXPECT_EQ(r.timestamp_sample, 123u);
	// Equality holds only while the test clock stands still between publishing and this check.
	EXPECT_EQ(r.timestamp, hrt_absolute_time());
	EXPECT_EQ(r.device_id, kDeviceId);
	EXPECT_EQ(r.error_count, 7u);
	EXPECT_EQ(r.samples, 1);

	pub.set_temperature(41.5f);
	// Replaces bits 16 to 23 alone: 0x00380402 becomes 0x002d0402.
	pub.set_device_type(0x2d);
	ASSERT_EQ(pub.update(124, 0, 0, 0), 0);
	r = this->last(pub);
	EXPECT_FLOAT_EQ(r.temperature, 41.5f);
	EXPECT_EQ(r.device_id, 0x002d0402u);
}

TYPED_TEST(InertialPublisherTest, ClipFlagFromTheLimitInCounts)
{
	TypeParam pub{kDeviceId};
	const float range = Topics<TypeParam>::kRange;
	// before a scale is set the limit is the range itself, and the flag includes the limit
	pub.update(1, range, std::nextafter(range, 0.f), -range);
	auto r = this->last(pub);
	EXPECT_EQ(r.clip_counter[0], 1);
	EXPECT_EQ(r.clip_counter[1], 0);
	EXPECT_EQ(r.clip_counter[2], 1);

	// a 16-bit scale: 0.999 of 32768 counts
	pub.set_scale(range / 32768.f);
	// The limit is 32768 * 0.999 = 32735.2 counts, so 32736 is flagged and 32735 is not.
	pub.update(2, 32736.f, 32735.f, -32736.f);
	r = this->last(pub);
	EXPECT_EQ(r.clip_counter[0], 1);
	EXPECT_EQ(r.clip_counter[1], 0);
	EXPECT_EQ(r.clip_counter[2], 1);

	// a smaller range lowers the limit with it
	pub.set_range(range / 2);
	// Half the range gives 16384 * 0.999 = 16367.6 counts, between the two values tested.
	pub.update(3, 16368.f, 16367.f, 0.f);
	r = this->last(pub);
	EXPECT_EQ(r.clip_counter[0], 1);
	EXPECT_EQ(r.clip_counter[1], 0);
}

TYPED_TEST(InertialPublisherTest, FifoBatchRotatedInPlaceAndMeanAsTrapezoid)
{
	using T = Topics<TypeParam>;
	TypeParam pub{kDeviceId, ROTATION_ROLL_180};   // y and z negated
	pub.set_scale(0.5f);
	auto f = this->batch({10, 20, 30, 40}, {-4, -4, -4, -4}, {-32768, 0, 0, 8}, 5000);
	ASSERT_EQ(pub.updateFIFO(f), 0);
	// rotated in the caller's record too
	EXPECT_EQ(f.y[0], 4);
	// Negating -32768 does not fit 16 bits, so the rotation saturates it to 32767; that sample is
	// the one clip counted below.
	EXPECT_EQ(f.z[0], 32767);
	EXPECT_EQ(f.z[3], -8);
	EXPECT_FLOAT_EQ(f.scale, 0.5f);
	EXPECT_EQ(f.device_id, kDeviceId);

	typename T::Fifo published{};
	// Instance 0 is fixed here because get_instance() gives the number on the per-sample topic,
	// not on the batch topic.
	vIDI::Subscription fifo_sub{T::fifo(), 0};
	ASSERT_TRUE(fifo_sub.copy(&published));
	EXPECT_EQ(published.timestamp_sample, 5000u);
	EXPECT_EQ(published.y[3], 4);
	EXPECT_EQ(published.samples, 4);

	// the first batch averages against zero: (0/2 + 10 + 20 + 30 + 40/2) / 4
	auto r = this->last(pub);
	EXPECT_FLOAT_EQ(r.x, (0.f + 10 + 20 + 30 + 20) / 4 * 0.5f);
	EXPECT_FLOAT_EQ(r.y, (0.f + 4 + 4 + 4 + 2) / 4 * 0.5f);
	// The last sample, -8 after rotation, has half weight and enters as -4.
	EXPECT_FLOAT_EQ(r.z, (0.f + 32767 + 0 + 0 - 4) / 4 * 0.5f);
	EXPECT_EQ(r.samples, 4);
	EXPECT_EQ(r.timestamp_sample, 5000u);
	EXPECT_EQ(r.clip_counter[2], 1);

	// a batch of one: half the previous last sample and half this one
	auto one = this->batch({100}, {-6}, {2}, 6000);
	ASSERT_EQ(pub.updateFIFO(one), 0);
	r = this->last(pub);
	// With one sample the inner sum is empty, leaving (40 / 2 + 100 / 2) * 0.5 = 35. The y and z
	// inputs are negated first, so -6 and 2 enter as 6 and -2.
	EXPECT_FLOAT_EQ(r.x, 0.5f * (40 + 100) * 0.5f);
	EXPECT_FLOAT_EQ(r.y, 0.5f * (4 + 6) * 0.5f);
	EXPECT_FLOAT_EQ(r.z, 0.5f * (-8 - 2) * 0.5f);
	EXPECT_EQ(r.samples, 1);
}

TYPED_TEST(InertialPublisherTest, FifoClipCountsTheEndsOfTheRange)
{
	TypeParam pub{kDeviceId};
	pub.set_scale(1e-3f);
	// Batches are checked against fixed counts, above 32765 or below -32766, and not against the
	// limit derived from range and scale. The z axis sits exactly on the lower bound and must not
	// count. Seven samples also leave one lane of the group of eight unused, which must add
	// nothing.
	auto f = this->batch({-32767, -32766, 32766, 32767, -32768, 0, 32765}, {0, 0, 0, 0, 0, 0, 0},
			     {-32766, -32766, -32766, -32766, -32766, -32766, -32766});
	ASSERT_EQ(pub.updateFIFO(f), 0);
	auto r = this->last(pub);
	EXPECT_EQ(r.clip_counter[0], 4);   // -32767, 32766, 32767, -32768
	EXPECT_EQ(r.clip_counter[1], 0);
	EXPECT_EQ(r.clip_counter[2], 0);
}

TYPED_TEST(InertialPublisherTest, ScaleChangeKeepsTheRememberedSamplePhysical)
{
	TypeParam pub{kDeviceId};
	pub.set_scale(0.01f);
	auto f = this->batch({1000, 1000}, {-300, -300}, {7, 7});
	pub.updateFIFO(f);
	pub.updateFIFO(f);   // the remembered sample is now 1000, -300, 7

	pub.set_scale(0.02f);   // half as many counts for the same value
	auto g = this->batch({500, 500}, {-150, -150}, {4, 4});
	ASSERT_EQ(pub.updateFIFO(g), 0);
	auto r = this->last(pub);
	// The remembered 1000 becomes 500, so the mean is (250 + 500 + 250) / 2 * 0.02 = 10. Left at
	// 1000 it would give 12.5.
	EXPECT_FLOAT_EQ(r.x, 10.f);
	EXPECT_FLOAT_EQ(r.y, -3.f);
	// With 4 remembered the mean is (2 + 4 + 2) / 2 * 0.02 = 0.08; rounding down to 3 would give
	// 0.075, well outside the tolerance.
	EXPECT_NEAR(r.z, 0.08f, 1e-6f);   // 7 counts become 4 (3.5 rounded away from zero)

	// a change below float resolution leaves everything as it was
	pub.set_scale(0.02f + 1e-9f);
	ASSERT_EQ(pub.updateFIFO(g), 0);
	EXPECT_FLOAT_EQ(this->last(pub).x, 10.f);
}

TYPED_TEST(InertialPublisherTest, ScaleChangeSaturatesTheRememberedSample)
{
	TypeParam pub{kDeviceId};
	pub.set_scale(1.f);
	auto f = this->batch({30000}, {-30000}, {0});
	pub.updateFIFO(f);
	// Plain narrowing to 16 bits would wrap 120000 to -11072 and flip the sign of the mean.
	pub.set_scale(0.25f);   // 120000 counts do not fit: the remembered sample saturates
	auto g = this->batch({0}, {0}, {0});
	ASSERT_EQ(pub.updateFIFO(g), 0);
	auto r = this->last(pub);
	// A single zero sample leaves only half of the remembered one, so the result shows the
	// saturated value directly.
	EXPECT_FLOAT_EQ(r.x, 0.5f * 32767 * 0.25f);
	EXPECT_FLOAT_EQ(r.y, 0.5f * -32768 * 0.25f);
}

TYPED_TEST(InertialPublisherTest, BatchOutsideOneTo32SamplesIsRefused)
{
	TypeParam pub{kDeviceId};
	auto f = this->batch({}, {}, {});
	EXPECT_EQ(pub.updateFIFO(f), -EINVAL);
	// Only the count is raised, one past the array size; the arrays stay as they are, so the
	// refusal has to come before any sample is read.
	f.samples = 33;
	EXPECT_EQ(pub.updateFIFO(f), -EINVAL);
	// Both refusals return before publishing, so the batch topic was never advertised.
	EXPECT_NE(orb_exists(Topics<TypeParam>::fifo(), 0), 0);
}

TYPED_TEST(InertialPublisherTest, MaxRateFromTheParameterAtConstruction)
{
	ASSERT_EQ(param_test::set_int("IMU_GYRO_RATEMAX", 800), 0);
	TypeParam pub{kDeviceId};
	// Changed after construction to show that the publisher keeps the 800 it read then and does
	// not follow the parameter.
	ASSERT_EQ(param_test::set_int("IMU_GYRO_RATEMAX", 2000), 0);
	EXPECT_EQ(pub.get_max_rate_hz(), 800);
	param_test::reset_store();
}

} // namespace

// VehicleMagnetometer: averaging to the output rate, failover of a silent magnetometer, one output
// per magnetometer in mode 0, first offsets from the bias estimator, in-flight learning and bad samples.

#include "VehicleMagnetometer.hpp"
#include "../aggregator_test_helper.hpp"

#include <driver_test_helpers.h>

#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/estimator_sensor_bias.h>
#include <vidi/topics/magnetometer_bias_estimate.h>
#include <vidi/topics/sensor_mag.h>
#include <vidi/topics/sensor_preflight_mag.h>
#include <vidi/topics/sensors_status.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_magnetometer.h>

#include <cmath>
#include <memory>

using aggregator_test::Recorder;
using matrix::Vector3f;
using sensors::VehicleMagnetometer;

namespace
{

// The true field that the tests expect back once hard iron is removed.
const Vector3f kField{0.21f, 0.02f, 0.42f};

class VehicleMagnetometerTest : public aggregator_test::AggregatorTest
{
protected:
	// Stops the module first and waits 20 ms, so that a cycle still running can end before the
	// object is destroyed.
	void TearDown() override
	{
		if (_mag) { _mag->Stop(); }

		kav_usleep(20000);
		_mag.reset();
		driver_test::release_topics({ORB_ID(sensor_mag)});   // the stand-in drivers' queued instances
		AggregatorTest::TearDown();
	}

	void start()
	{
		// Built here and not in a set-up step, because the constructor reads parameters that a
		// test may set beforehand.
		_mag = std::make_unique<VehicleMagnetometer>();
		ASSERT_TRUE(_mag->Start());
		_out.drain();
	}

	// One sample of magnetometer n: the field plus its hard iron and a small alternating noise.
	void publish_mag(int n, const Vector3f &hard_iron = {})
	{
		// The sign flips with each sample, so the noise nearly cancels in a mean while successive
		// samples still differ. The count is kept per magnetometer, so both alternate
		// independently.
		const float noise = (_count[n]++ & 1) ? 0.0005f : -0.0005f;
		sensor_mag_s m{};
		m.timestamp_sample = hrt_absolute_time();
		m.device_id = aggregator_test::device_id(uint8_t(0x20 + n));
		m.x = kField(0) + hard_iron(0) + noise;
		m.y = kField(1) + hard_iron(1) - noise;
		m.z = kField(2) + hard_iron(2) + noise;
		m.temperature = 30.f;
		m.timestamp = hrt_absolute_time();
		_mag_pub[n].publish(m);
	}

	// Calls each() every 10 ms, which makes publish_mag a 100 Hz sensor, and polls the recorder at
	// every step.
	void run(hrt_abstime duration_us, const std::function<void()> &each)
	{
		run_for(duration_us, 10000, [&](hrt_abstime) { each(); _out.poll(); });
	}

	void arm(bool armed)
	{
		vehicle_control_mode_s mode{};
		mode.flag_armed = armed;
		mode.timestamp = hrt_absolute_time();
		_mode_pub.publish(mode);
	}

	std::unique_ptr<VehicleMagnetometer> _mag;
	vIDI::PublicationMulti<sensor_mag_s> _mag_pub[2] {
		vIDI::PublicationMulti<sensor_mag_s>{ORB_ID(sensor_mag)},
		vIDI::PublicationMulti<sensor_mag_s>{ORB_ID(sensor_mag)},
	};
	vIDI::Publication<vehicle_control_mode_s> _mode_pub{ORB_ID(vehicle_control_mode)};
	Recorder<vehicle_magnetometer_s> _out{ORB_ID(vehicle_magnetometer)};
	unsigned _count[2] {};
};

TEST_F(VehicleMagnetometerTest, AveragesHundredHertzToFifteen)
{
	start();
	run(3000000, [&] { publish_mag(0); });
	// Three seconds at 15 Hz give at most about 45 messages; the lower bound leaves room for
	// start-up.
	ASSERT_GT(_out.records.size(), 25u);

	// The first messages are left out, as their spacing still depends on the start. The lower
	// limit of 66666 us is 1e6 / 15.
	for (size_t i = 3; i < _out.records.size(); i++) {
		const vehicle_magnetometer_s &r = _out.records[i];
		const uint64_t dt = r.timestamp_sample - _out.records[i - 1].timestamp_sample;
		EXPECT_GE(dt, 66666u) << i;
		EXPECT_LE(dt, 80000u) << i;
		EXPECT_EQ(r.device_id, aggregator_test::device_id(0x20));

		// A mean of seven samples keeps one unpaired noise value, 0.0005 / 7 or about 0.00007,
		// well inside the tolerance.
		for (int k = 0; k < 3; k++) { EXPECT_NEAR(r.magnetometer_ga[k], kField(k), 0.0005f); }
	}
}

TEST_F(VehicleMagnetometerTest, SilentMagnetometerFailsOverWithTextEventAndPriorityOne)
{
	start();
	Recorder<sensors_status_s> status{ORB_ID(sensors_status_mag)};
	Recorder<sensor_preflight_mag_s> preflight{ORB_ID(sensor_preflight_mag)};
	// Both sensors have to be known and voted on before one falls silent, or there would be
	// nothing to switch to.
	run(1500000, [&] { publish_mag(0); publish_mag(1); });
	_out.drain();
	preflight.poll();
	ASSERT_FALSE(preflight.records.empty());
	EXPECT_LT(preflight.records.back().mag_inconsistency_angle, 0.01f);   // alike fields

	const hrt_abstime silent = hrt_absolute_time();
	run(1500000, [&] { publish_mag(1); });
	EXPECT_EQ(_log.count("MAG #0 failed:  TIMEOUT!"), 1u) << _log.text();
	EXPECT_EQ(_log.count("MAG switch from #0 -> #1"), 1u) << _log.text();
	EXPECT_EQ(events_with_id(events::ID("sensor_failover_mag")), 1);

	ASSERT_FALSE(_out.records.empty());
	EXPECT_EQ(_out.records.back().device_id, aggregator_test::device_id(0x21));
	hrt_abstime previous = silent;

	// The first gap is measured from the moment of silence. It covers the voter's timeout of 300
	// ms and the averaging of nearly 70 ms, hence the limit of 400 ms.
	for (const vehicle_magnetometer_s &r : _out.records) {
		EXPECT_LT(r.timestamp - previous, 400000u);
		previous = r.timestamp;
	}

	run(1000000, [&] { publish_mag(0); publish_mag(1); });
	status.poll();
	ASSERT_FALSE(status.records.empty());
	// Magnetometer 0 is publishing again, yet it keeps the lowered priority and the selection
	// stays with magnetometer 1.
	EXPECT_EQ(status.records.back().priority[0], 1);
	EXPECT_EQ(status.records.back().device_id_primary, aggregator_test::device_id(0x21));
	// Slot 2 has no sensor, so its inconsistency is NaN and not a misleading zero.
	EXPECT_TRUE(std::isnan(status.records.back().inconsistency[2]));
}

TEST_F(VehicleMagnetometerTest, ModeZeroPublishesEachOnItsOwnInstance)
{
	// Must be set before start(), because the constructor advertises instances according to the
	// mode.
	ASSERT_EQ(param_test::set_int("SENS_MAG_MODE", 0), 0);
	start();
	Recorder<vehicle_magnetometer_s> second{ORB_ID(vehicle_magnetometer), 1};
	run(2000000, [&] { publish_mag(0); publish_mag(1, Vector3f{0.1f, 0.f, 0.f}); second.poll(); });
	ASSERT_FALSE(_out.records.empty());
	ASSERT_FALSE(second.records.empty());
	EXPECT_EQ(_out.records.back().device_id, aggregator_test::device_id(0x20));
	EXPECT_EQ(second.records.back().device_id, aggregator_test::device_id(0x21));
	// The hard iron stays in the output, 0.21 + 0.1 = 0.31, as no calibration or estimate removes
	// it here.
	EXPECT_NEAR(second.records.back().magnetometer_ga[0], kField(0) + 0.1f, 0.001f);
}

// An uncalibrated magnetometer: the estimator's bias is removed at once and becomes its first offset.
TEST_F(VehicleMagnetometerTest, BiasEstimateRemovedAndStoredAsFirstOffset)
{
	vIDI::Publication<magnetometer_bias_estimate_s> bias_pub{ORB_ID(magnetometer_bias_estimate)};
	const Vector3f hard_iron{0.3f, -0.1f, 0.05f};
	start();
	magnetometer_bias_estimate_s estimate{};
	estimate.bias_x[0] = hard_iron(0);
	estimate.bias_y[0] = hard_iron(1);
	estimate.bias_z[0] = hard_iron(2);
	estimate.valid[0] = true;
	run(1500000, [&] {
		publish_mag(0, hard_iron);
		// Stamped anew each time, because an estimate no newer than the last calibration change is
		// ignored.
		estimate.timestamp = hrt_absolute_time();
		bias_pub.publish(estimate);
	});
	ASSERT_FALSE(_out.records.empty());
	EXPECT_NEAR(_out.records.back().magnetometer_ga[0], kField(0), 0.001f);
	EXPECT_FLOAT_EQ(param_test::get_float("CAL_MAG0_XOFF"), 0.f);   // not stable yet

	// Stability is the one condition missing so far; with it the same bias goes into the stored
	// offset.
	estimate.stable[0] = true;
	run(2500000, [&] {
		publish_mag(0, hard_iron);
		estimate.timestamp = hrt_absolute_time();
		bias_pub.publish(estimate);
	});
	EXPECT_NEAR(param_test::get_float("CAL_MAG0_XOFF"), hard_iron(0), 1e-5f);
	EXPECT_NEAR(param_test::get_float("CAL_MAG0_YOFF"), hard_iron(1), 1e-5f);
	EXPECT_NEAR(param_test::get_float("CAL_MAG0_ZOFF"), hard_iron(2), 1e-5f);
	EXPECT_EQ(uint32_t(param_test::get_int("CAL_MAG0_ID")), aggregator_test::device_id(0x20));
	EXPECT_EQ(_log.count("mag 0 ("), 1u) << _log.text();

	// calibrated now: the estimator starts again from zero, and nothing more is stored
	estimate.bias_x[0] = estimate.bias_y[0] = estimate.bias_z[0] = 0.f;
	estimate.stable[0] = false;
	run(1500000, [&] {
		publish_mag(0, hard_iron);
		estimate.timestamp = hrt_absolute_time();
		bias_pub.publish(estimate);
	});

	// The stored offset alone must bring back the true field. If the old estimate were still
	// subtracted as well, x would read 0.21 - 0.3 = -0.09.
	for (int k = 0; k < 3; k++) { EXPECT_NEAR(_out.records.back().magnetometer_ga[k], kField(k), 0.001f); }

	EXPECT_EQ(_log.count("mag 0 ("), 1u);
}

// Learnt in flight, saved after landing, and only within the variance gate.
TEST_F(VehicleMagnetometerTest, InFlightOffsetsAreSavedAfterDisarmingWithinTheVarianceGate)
{
	vIDI::PublicationMulti<estimator_sensor_bias_s> bias_pub{ORB_ID(estimator_sensor_bias)};
	start();
	run(1500000, [&] { publish_mag(0); });
	arm(true);
	estimator_sensor_bias_s bias{};
	bias.mag_device_id = aggregator_test::device_id(0x20);
	bias.mag_bias[0] = 0.05f;
	bias.mag_bias_valid = true;
	bias.mag_bias_stable = true;
	// Equal to the prior variance in UpdateMagCalibration, which makes the gain exactly one half.
	bias.mag_bias_variance[0] = bias.mag_bias_variance[1] = bias.mag_bias_variance[2] = 2.5e-6f;
	run(500000, [&] { publish_mag(0); bias.timestamp = hrt_absolute_time(); bias_pub.publish(bias); });
	EXPECT_FLOAT_EQ(param_test::get_float("CAL_MAG0_XOFF"), 0.f);   // never while armed
	arm(false);
	run(1200000, [&] { publish_mag(0); });   // the last learnt message grows old meanwhile
	// equal variances: half way to the learnt offset
	EXPECT_NEAR(param_test::get_float("CAL_MAG0_XOFF"), 0.025f, 1e-5f);

	// a variance at the gate is not learnt
	arm(true);
	// Only the y axis is at the limit, yet the whole message must be refused. If x were still
	// learnt, its offset would move from 0.025 half way to 0.075, which is 0.05.
	bias.mag_bias_variance[1] = 0.00125f;
	run(500000, [&] { publish_mag(0); bias.timestamp = hrt_absolute_time(); bias_pub.publish(bias); });
	arm(false);
	run(500000, [&] { publish_mag(0); });
	EXPECT_NEAR(param_test::get_float("CAL_MAG0_XOFF"), 0.025f, 1e-5f);
}

TEST_F(VehicleMagnetometerTest, NonFiniteSamplesAreNotVoted)
{
	start();
	run(1500000, [&] { publish_mag(0); });
	_out.drain();
	// Only x is NaN, but the sample has to be dropped as a whole, or the mean published next would
	// not be finite.
	run(200000, [&] { publish_mag(0, Vector3f{NAN, 0.f, 0.f}); });

	for (const vehicle_magnetometer_s &r : _out.records) {
		for (int k = 0; k < 3; k++) { EXPECT_TRUE(std::isfinite(r.magnetometer_ga[k])); }
	}

	EXPECT_LE(_out.records.size(), 1u);   // what was averaged before
}

} // namespace

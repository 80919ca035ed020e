// The sensors hub on the simulated ICM-20602: outputs against the world's truth over scripted
// rotations, the filters' gains on a vibrating world, and the IMU voting with a second IMU.

#include <gtest/gtest.h>

#include "fake_imu_test_helper.hpp"

#include <board_bus/board_bus.h>
#include <chip/stm32_gpio.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/sim_icm20602.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/drivers/device/Device.hpp>
#include <lib/parameters/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/esc_status.h>
#include <vidi/topics/event.h>
#include <vidi/topics/sensor_combined.h>
#include <vidi/topics/sensor_gyro_fft.h>
#include <vidi/topics/sensor_selection.h>
#include <vidi/topics/sensors_status_imu.h>
#include <vidi/topics/vehicle_acceleration.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_imu.h>
#include <world/world.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" int icm20602_main(int argc, char *argv[]);
extern "C" int sensors_main(int argc, char *argv[]);

using kav::devices::SimIcm20602;
using kav::world::World;
using matrix::Quaterniond;
using matrix::Vector3d;
using matrix::Vector3f;

namespace
{

constexpr uint32_t kCs = GPIO_PORTC | GPIO_PIN13;

using sensors_test::run;

// World time (the chip's clock) of an hrt time.
uint64_t world_time(hrt_abstime t)
{
	return uint64_t(int64_t(t) + int64_t(kav::host::now()) - int64_t(hrt_absolute_time()));
}

template<typename T>
struct Recorder {
	explicit Recorder(const orb_metadata *meta, uint8_t instance = 0) : sub(meta, instance) {}
	void poll()
	{
		T r{};

		while (sub.update(&r)) { records.push_back(r); }
	}
	vIDI::Subscription sub;
	std::vector<T> records;
};

class SensorsTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		param_control_autosave(false);
		stm32_spiinitialize();
	}

	void SetUp() override
	{
		param_reset_all();
		ASSERT_EQ(param_test::set_int("IMU_GYRO_RATEMAX", 800), 0);
		World::instance().set_at_rest();
		World::instance().set_vibration(0, Vector3d{});
	}

	void TearDown() override
	{
		run(sensors_main, "sensors stop");
		run(icm20602_main, "icm20602 stop");

		if (_chip != nullptr) {
			kav::chip::spi_detach(_chip);
			delete _chip;
		}

		_fake.reset();
		World::instance().set_at_rest();
		World::instance().set_vibration(0, Vector3d{});
		param_reset_all();
	}

	// The datasheet's noise (a noise-free sensor repeats its values and is voted stale).
	void start_icm(const kav::world::ImuErrorModel &errors = SimIcm20602::datasheet_errors())
	{
		_chip = new SimIcm20602(errors, SimIcm20602::board_mounting());
		ASSERT_EQ(kav::chip::spi_attach(4, kCs, _chip), 0);
		std::string out;
		ASSERT_EQ(run(icm20602_main, "icm20602 -s -b 4 -R 0 start", &out), 0) << out;
		kav_usleep(100000);
	}

	void start_sensors()
	{
		std::string out;
		ASSERT_EQ(run(sensors_main, "sensors start", &out), 0) << out;
	}

	// Lets virtual time pass, calling each() every millisecond.
	static void run_for(uint64_t us, const std::function<void()> &each)
	{
		const hrt_abstime end = hrt_absolute_time() + us;

		while (hrt_absolute_time() < end) {
			kav_usleep(1000);
			each();
		}
	}

	void with_chip(const std::function<void(SimIcm20602 &)> &fn)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		fn(*_chip);
	}

	SimIcm20602 *_chip{nullptr};
	std::unique_ptr<sensors_test::FakeImu> _fake;
};

// The truth's body rate averaged over [t0, t1] (world time).
Vector3d mean_rate(uint64_t t0, uint64_t t1)
{
	Vector3d sum{};
	int n = 0;

	for (uint64_t t = t0; t < t1; t += 25) {
		sum += World::instance().truth(t + 12).rate_body;
		n++;
	}

	return n > 0 ? Vector3d(sum / double(n)) : sum;
}

TEST_F(SensorsTest, OutputsFollowTheTruthOverScriptedRotations)
{
	start_icm();
	start_sensors();
	kav_usleep(500000);

	// segments of constant rate, 10 s
	const uint64_t t0 = world_time(hrt_absolute_time());
	const std::vector<kav::world::MotionSegment> script{
		{1000000, {0.5, 0.0, 0.0}}, {1000000, {0.0, -0.8, 0.3}}, {1000000, {0.2, 0.2, 1.0}}, {1000000, {-0.6, 0.4, -0.5}},
		{1000000, {0.0, 0.0, 0.0}}};
	World::instance().set_motion(Quaterniond(), script, true, t0);
	// the time since the last rate change, in world time
	const auto settled = [&](uint64_t t, uint64_t margin) { return t > t0 && (t - t0) % 1000000 >= margin; };
	// [begin, end] inside one segment, margin after its start
	const auto within = [&](uint64_t begin, uint64_t end, uint64_t margin) {
		return settled(begin, margin) && settled(end, margin) && (end - t0) / 1000000 == (begin - t0) / 1000000;
	};

	Recorder<vehicle_imu_s> imu{ORB_ID(vehicle_imu)};
	Recorder<vehicle_angular_velocity_s> rate{ORB_ID(vehicle_angular_velocity)};
	Recorder<sensor_combined_s> combined{ORB_ID(sensor_combined)};
	Recorder<vehicle_acceleration_s> accel{ORB_ID(vehicle_acceleration)};
	run_for(10000000, [&] { imu.poll(); rate.poll(); combined.poll(); accel.poll(); });

	EXPECT_NEAR(double(imu.records.size()), 2000.0, 10.0);
	EXPECT_NEAR(double(rate.records.size()), 8000.0, 40.0);
	EXPECT_NEAR(double(combined.records.size()), 2000.0, 10.0);
	EXPECT_GT(accel.records.size(), 1900u);

	int checked = 0;

	for (const vehicle_imu_s &r : imu.records) {
		const uint64_t end = world_time(r.timestamp_sample);
		const uint64_t begin = end - r.delta_angle_dt;

		if (!within(begin, end, 10000)) {
			continue;
		}

		const Vector3d truth = mean_rate(begin, end) * (double(r.delta_angle_dt) * 1e-6);

		for (int i = 0; i < 3; i++) {
			ASSERT_NEAR(r.delta_angle[i], truth(i), 3e-5) << i << " at " << end - t0;
		}

		checked++;
	}

	EXPECT_GT(checked, 1500);
	checked = 0;

	for (const vehicle_angular_velocity_s &r : rate.records) {
		const uint64_t t = world_time(r.timestamp_sample);

		if (!settled(t, 150000)) {
			continue;
		}

		const Vector3d truth = World::instance().truth(t).rate_body;

		for (int i = 0; i < 3; i++) {
			ASSERT_NEAR(r.xyz[i], truth(i), 3e-3) << i << " at " << t - t0;
			ASSERT_NEAR(r.xyz_derivative[i], 0.0, 1.0) << i << " at " << t - t0;
		}

		checked++;
	}

	EXPECT_GT(checked, 6000);

	for (const sensor_combined_s &r : combined.records) {
		const uint64_t t = world_time(r.timestamp);

		if (within(t - r.gyro_integral_dt, t, 10000)) {
			const Vector3d truth = World::instance().truth(t).rate_body;

			for (int i = 0; i < 3; i++) {
				ASSERT_NEAR(r.gyro_rad[i], truth(i), 5e-3) << i << " at " << t - t0 << " ts " << r.timestamp << " dt " << r.gyro_integral_dt;
			}
		}
	}

	for (const vehicle_acceleration_s &r : accel.records) {
		const Vector3d truth = World::instance().truth(world_time(r.timestamp_sample)).specific_force_body;

		for (int i = 0; i < 3; i++) {
			ASSERT_NEAR(r.xyz[i], truth(i), 0.25) << i;   // a 30 Hz low-pass on a turning gravity vector
		}
	}

	std::string out;
	ASSERT_EQ(run(sensors_main, "sensors status", &out), 0);
	EXPECT_NE(out.find("[vehicle_imu] 0 - Accel: "), std::string::npos) << out;
	EXPECT_NE(out.find("rate: 8000.0 Hz FIFO"), std::string::npos) << out;
}

} // namespace

/*
 * Gives the magnetometer driver tests a simulated chip, a way to run driver commands and checks on
 * what is published. A test attaches a unit, starts the driver through command or start_external,
 * then gathers samples with collect_for. The fixture records each unit, address and command as it
 * goes, and TearDown works from those lists to stop the drivers before it takes their chips away.
 * A unit must be attached before the start that is meant to find it.
 */
#include "mag_test_helpers.h"

#include <drivers/drv_hrt.h>
#include <kav_chip/i2c_model.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <world/world.h>

#include <cmath>
#include <cstdio>

namespace mag_test
{

std::vector<sensor_mag_s> collect_for(uint64_t us)
{
	std::vector<sensor_mag_s> out;
	const hrt_abstime start = hrt_absolute_time();
	std::vector<std::unique_ptr<vIDI::Subscription>> subs;

	for (uint8_t i = 0; i < 4; i++) {
		subs.push_back(std::make_unique<vIDI::Subscription>(ORB_ID(sensor_mag), i));
	}

	while (hrt_absolute_time() < start + us) {
		kav_usleep(5000);

		for (auto &sub : subs) {
			sensor_mag_s r{};

			// Each instance is drained before the next one, so with several instances the result
			// is in order per instance but not across the whole list.
			while (sub->update(&r)) {
				// A sample published before the call can still be waiting in the topic and must
				// not count.
				if (r.timestamp >= start) {
					out.push_back(r);
				}
			}
		}
	}

	return out;
}

Eigen::Vector3d body_field_now()
{
	return kav::world::World::instance().truth(kav::host::now()).magnetic_field_body;
}

std::vector<sensor_mag_s> expect_field_in_scripted_rotation(double resolution, double noise)
{
	const std::vector<kav::world::MotionSegment> script = {
		{700000, {1.0, 0.0, 0.0}}, {500000, Eigen::Vector3d::Zero()},
		{700000, {0.0, 1.0, 0.0}}, {500000, Eigen::Vector3d::Zero()},
		{700000, {0.0, 0.0, 1.0}}, {500000, Eigen::Vector3d::Zero()},
		{700000, {0.6, -0.8, 0.5}}, {500000, Eigen::Vector3d::Zero()},
		{1500000, {0.0, 0.3, -1.0}}, {500000, Eigen::Vector3d::Zero()},
	};
	const uint64_t t0 = kav::host::now();
	kav::world::World::instance().set_motion(Eigen::Quaterniond::Identity(), script, false, t0);
	// The script lasts 6.8 s (four times 1.2 s, then 2.0 s), so 7 s covers the last hold.
	const std::vector<sensor_mag_s> samples = mag_test::collect_for(7000000);

	uint64_t hold_start = t0;
	int holds = 0;

	for (size_t i = 0; i < script.size(); i++) {
		const uint64_t end = hold_start + script[i].duration_us;

		// The zero rate is what marks a segment as a hold; segments that turn only move hold_start
		// on.
		if (script[i].rate_body.norm() == 0.0) {
			// the measurement and the read may lag the attitude by a read interval each
			const uint64_t from = hold_start + 150000;
			Eigen::Vector3d sum = Eigen::Vector3d::Zero();
			Eigen::Vector3d truth = Eigen::Vector3d::Zero();
			int n = 0;

			for (const sensor_mag_s &s : samples) {
				if (s.timestamp_sample < from || s.timestamp_sample >= end) {
					continue;
				}

				const kav::world::Truth t = kav::world::World::instance().truth(s.timestamp_sample);
				const Eigen::Vector3d earth = t.attitude * Eigen::Vector3d(s.x, s.y, s.z);
				truth = t.attitude * t.magnetic_field_body;
				EXPECT_LT((earth - truth).cwiseAbs().maxCoeff(), resolution + 5.0 * noise) << "hold " << holds;
				sum += earth;
				n++;
			}

			EXPECT_GT(n, 4) << "hold " << holds;

			// With no samples the loop is skipped, which avoids a division by zero after the
			// failure above is reported.
			for (int axis = 0; axis < 3 && n > 0; axis++) {
				// Noise in a mean shrinks with the root of n, so the limit is tighter than for one
				// sample. With resolution 0.001, noise 0.002 and 16 samples it is 0.003, against
				// 0.011 for a single sample.
				EXPECT_NEAR(sum(axis) / n, truth(axis), resolution + 4.0 * noise / std::sqrt(double(n)))
						<< "hold " << holds << " axis " << axis;
			}

			holds++;
		}

		hold_start = end;
	}

	EXPECT_EQ(holds, 5);
	return samples;
}

void MagDriverTest::SetUpTestSuite()
{
	param_test::start();
}

void MagDriverTest::TearDown()
{
	for (auto &s : _started) {
		driver_test::command(s.first, s.second, "stop");
	}

	for (int bus = 1; bus <= 2; bus++) {
		kav::chip::i2c_stick(bus, 0);
	}

	// The list does not say which bus a unit was on, so the fault is cleared on both.
	for (uint16_t address : _addresses) {
		kav::chip::i2c_inject(1, address, kav::chip::I2cFault::None);
		kav::chip::i2c_inject(2, address, kav::chip::I2cFault::None);
	}

	for (auto &chip : _chips) {
		kav::chip::i2c_detach(chip.get());
	}

	// The bus was given plain pointers to these units, so they may be destroyed only after the
	// detach.
	_chips.clear();
	_addresses.clear();
	driver_test::release_topics({ORB_ID(sensor_mag)});
	kav::world::World::instance().set_at_rest();
}

int MagDriverTest::command(driver_test::MainFunction main, const char *name, const std::string &line, std::string *out)
{
	// Recorded before the command runs, so the driver is stopped even when the test gives up right
	// after. The name is kept as a pointer and must last until TearDown.
	_started.emplace_back(main, name);
	return driver_test::command(main, name, line, out);
}

kav::devices::SimRegisterMag &MagDriverTest::attach(const kav::devices::MagPart &part, int bus, uint16_t address,
		const Eigen::Matrix3d &board_from_body)
{
	_chips.push_back(std::make_unique<kav::devices::SimRegisterMag>(part, board_from_body));
	_addresses.push_back(address != 0 ? address : part.i2c_address);
	EXPECT_EQ(kav::chip::i2c_attach(bus, _addresses.back(), _chips.back().get()), 0);
	// The reference stays valid when more units are attached, because the vector moves the
	// pointers and not the units.
	return *_chips.back();
}

Eigen::Matrix3d MagDriverTest::mounting(int rotation)
{
	// Rolling by 180 degrees flips y and z and is its own inverse, so the same matrix serves both
	// directions. Any code other than 8 gives no rotation.
	return rotation == 8 ? Eigen::Matrix3d(Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal()) : Eigen::Matrix3d::Identity();
}

void MagDriverTest::start_external(driver_test::MainFunction main, const char *name, int bus, int rotation,
				   uint16_t address, hrt_abstime settle_us, const std::string &options)
{
	// Nothing is put between the two parts, so options that are not empty must end with a space:
	// "-q " gives "-q -X -b 1".
	std::string line = options + "-X -b " + std::to_string(bus);

	if (rotation != 0) {
		line += " -R " + std::to_string(rotation);
	}

	std::string out;
	ASSERT_EQ(command(main, name, line + " start", &out), 0) << out;
	char expected[96];
	// The address is only compared with the output. A unit away from the default address needs its
	// own -a in options.
	snprintf(expected, sizeof(expected), "%s #0 on I2C bus %d (external) address 0x%X", name, bus, unsigned(address));
	EXPECT_TRUE(driver_test::contains(out, expected)) << out;
	kav_usleep(uint32_t(settle_us));
}

void MagDriverTest::expect_no_instance(driver_test::MainFunction main, const char *name, int bus,
				       const kav::devices::MagPart &part, const std::vector<kav::devices::MagRegisterValue> &wrong)
{
	using driver_test::contains;
	const std::string on_bus = "-X -b " + std::to_string(bus);
	std::string out;
	EXPECT_NE(command(main, name, on_bus + " start", &out), 0);
	EXPECT_TRUE(contains(out, "no instance started")) << out;
	EXPECT_NE(command(main, name, on_bus + " -q start", &out), 0);
	EXPECT_EQ(out, "");

	if (!wrong.empty()) {
		kav::devices::SimRegisterMag &chip = attach(part, bus);
		with(chip, [&](kav::devices::SimRegisterMag & c) {
			for (const kav::devices::MagRegisterValue &v : wrong) {
				c.set_power_on(v.reg, v.value);
			}
		});

		EXPECT_NE(command(main, name, on_bus + " start", &out), 0);
		EXPECT_TRUE(contains(out, "no instance started")) << out;
		EXPECT_NE(command(main, name, on_bus + " -q start", &out), 0);
		EXPECT_EQ(out, "");
	}

	EXPECT_TRUE(collect_for(200000).empty());
	EXPECT_NE(command(main, name, "status", &out), 0);
	EXPECT_TRUE(contains(out, "Not running")) << out;

	// These fail for different reasons: no verb, an unknown verb, a rotation out of range and one
	// that is not a number.
	for (const char *line : {"", "-X run", "-X -R 99 start", "-X -R x start"}) {
		EXPECT_NE(command(main, name, line, &out), 0) << line;
		EXPECT_TRUE(contains(out, "Usage")) << line << ": " << out;
	}
}

void MagDriverTest::with(kav::devices::SimRegisterMag &chip, const std::function<void(kav::devices::SimRegisterMag &)> &fn)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	fn(chip);
}

} // namespace mag_test

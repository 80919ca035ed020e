#pragma once
// What the magnetometer driver tests share: a unit of the simulated register-map magnetometer on an
// external bus, the driver's command, and the samples published on sensor_mag.

#include <gtest/gtest.h>

#include <driver_test_helpers.h>
#include <kav_devices/sim_register_mag.h>
#include <vidi/topics/sensor_mag.h>

#include <Eigen/Dense>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mag_test
{

// What the drivers publish from now on, on any instance, for the given time.
std::vector<sensor_mag_s> collect_for(uint64_t us);

// The world's field now (body axes, gauss).
Eigen::Vector3d body_field_now();

// A driver test: the parameter store and the bus started once; each case ends with the driver
// stopped, the unit detached and the topics released.
class MagDriverTest : public testing::Test
{
protected:
	static void SetUpTestSuite();
	void TearDown() override;

	// Runs the driver's command with the words of line.
	int command(driver_test::MainFunction main, const char *name, const std::string &line, std::string *out = nullptr);
	// A unit of the part on an external bus, at its default address unless given; its mounting in
	// the vehicle (board_from_body) is what the driver's -R undoes.
	kav::devices::SimRegisterMag &attach(const kav::devices::MagPart &part, int bus = 1, uint16_t address = 0,
					     const Eigen::Matrix3d &board_from_body = Eigen::Matrix3d::Identity());
	// fn on a unit under the big lock.
	void with(kav::devices::SimRegisterMag &chip, const std::function<void(kav::devices::SimRegisterMag &)> &fn);

	// The commands started by command(), stopped at the end.
	std::vector<std::pair<driver_test::MainFunction, const char *>> _started;
	std::vector<std::unique_ptr<kav::devices::SimRegisterMag>> _chips;
};

} // namespace mag_test

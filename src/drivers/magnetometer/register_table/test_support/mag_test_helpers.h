#pragma once
// What the magnetometer driver tests share: a unit of the simulated register-map magnetometer on an
// external bus, the driver's command, and the samples published on sensor_mag.

#include <gtest/gtest.h>

#include <drivers/drv_hrt.h>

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

// Turns the vehicle about every axis with holds between: in each hold the published field, turned back
// into the earth's frame with the world's attitude, is the world's within resolution and the noise
// (gauss), each sample and the mean. What was published.
std::vector<sensor_mag_s> expect_field_in_scripted_rotation(double resolution, double noise);

// A case of a table-driven test: a part of the table on an external bus with a rotation (-R; the unit
// is mounted so that it undoes it).
template<class Part>
struct BusCase {
	const Part *part;
	int bus;
	int rotation;
};

// Each part on bus 1 as it is and on bus 2 rolled 180 degrees.
template<class Part, size_t N>
std::vector<BusCase<Part>> bus_cases(const Part (&parts)[N])
{
	std::vector<BusCase<Part>> out;

	for (const Part &p : parts) {
		out.push_back({&p, 1, 0});
		out.push_back({&p, 2, 8});
	}

	return out;
}

template<class Part>
std::string bus_case_name(const testing::TestParamInfo<BusCase<Part>> &info)
{
	return std::string(info.param.part->name) + "_bus" + std::to_string(info.param.bus);
}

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
	// The unit's mounting that the driver's -R undoes: none (0) or rolled 180 degrees (8).
	static Eigen::Matrix3d mounting(int rotation);
	// The driver started on external bus `bus` with -R rotation (0: none) and options, as it says it
	// is; then time for its start-up.
	void start_external(driver_test::MainFunction main, const char *name, int bus, int rotation, uint16_t address,
			    hrt_abstime settle_us, const std::string &options = "");
	// No instance on the bus without the unit, nor with a unit that reads another identity (the
	// power-on values wrong; none for a part that takes any answer); "-q" says nothing; a bad
	// command line prints the usage.
	void expect_no_instance(driver_test::MainFunction main, const char *name, int bus, const kav::devices::MagPart &part,
				const std::vector<kav::devices::MagRegisterValue> &wrong);
	// fn on a unit under the big lock.
	void with(kav::devices::SimRegisterMag &chip, const std::function<void(kav::devices::SimRegisterMag &)> &fn);

	// The commands started by command(), stopped at the end.
	std::vector<std::pair<driver_test::MainFunction, const char *>> _started;
	std::vector<std::unique_ptr<kav::devices::SimRegisterMag>> _chips;
	std::vector<uint16_t> _addresses;   // where they are, for the faults to clear
};

} // namespace mag_test

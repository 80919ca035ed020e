// Every generic airframe but the helicopter: the outputs for a small demand equal Eigen's
// pseudo-inverse of the printed effectiveness matrix, normalized with the allocation's scales.

#include <gtest/gtest.h>

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_motors.h>
#include <vidi/topics/actuator_servos.h>
#include <vidi/topics/vehicle_thrust_setpoint.h>
#include <vidi/topics/vehicle_torque_setpoint.h>

#include <Eigen/Dense>

#include <cmath>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" int control_allocator_main(int argc, char *argv[]);

namespace
{

int run(const char *verb)
{
	char name[] = "control_allocator";
	std::string v = verb;
	char *argv[] = {name, v.data(), nullptr};
	return control_allocator_main(2, argv);
}

// The CA_ parameters an airframe script sets.
void applyAirframe(const std::string &path)
{
	std::ifstream in(path);
	std::string line;

	while (std::getline(in, line)) {
		std::istringstream words(line);
		std::string cmd, verb, name, value;
		words >> cmd >> verb >> name >> value;

		// rfind with position 0 is a prefix test. A line like "param set-default CA_ROTOR_COUNT 4"
		// passes; blank lines, comments and other parameters fail one of the three checks and are
		// skipped.
		if (cmd != "param" || verb != "set-default" || name.rfind("CA_", 0) != 0) {
			continue;
		}

		if (param_type(param_test::handle(name.c_str())) == PARAM_TYPE_INT32) {
			param_test::set_int(name.c_str(), std::stoi(value));

		} else {
			param_test::set_float(name.c_str(), std::stof(value));
		}
	}
}

using Matrix = Eigen::MatrixXd;

// The matrices printed by `control_allocator status`, one per instance.
std::vector<Matrix> printedMatrices(const std::string &out)
{
	std::vector<Matrix> result;
	std::vector<std::vector<double>> rows;
	std::istringstream lines(out);
	std::string line;

	while (std::getline(lines, line)) {
		// Matrix rows start with a two-letter axis name and a bar, as in "Mz| 0.325". The length
		// check comes first because line[2] is read next.
		if (line.size() < 3 || line[2] != '|' || std::string("MxMyMzFxFyFz").find(line.substr(0, 2)) == std::string::npos) {
			continue;
		}

		std::istringstream cells(line.substr(3));
		std::vector<double> row;
		double v;

		while (cells >> v) { row.push_back(v); }

		rows.push_back(row);

		// Six rows close one matrix, whose width is taken from the first row. Clearing rows lets
		// the next instance start again at row 0.
		if (rows.size() == 6) {
			Matrix m(6, rows[0].size());

			for (int r = 0; r < 6; r++) for (size_t c = 0; c < rows[0].size(); c++) { m(r, c) = rows[r][c]; }

			result.push_back(m);
			rows.clear();
		}
	}

	return result;
}

// The normalized inverse: roll and pitch by the larger of sqrt(2 sum/count), yaw by its largest
// entry (with normalization), thrust axes by their mean magnitude (x and y fall back to z).
Matrix normalizedInverse(const Matrix &e, bool normalize_rpy)
{
	// Inverting a 6 x n matrix gives n x 6: one row per actuator and one column per axis, so the
	// loops below walk the actuators within an axis column.
	Matrix mix = e.completeOrthogonalDecomposition().pseudoInverse();
	const int n = int(mix.rows());
	double scale[6] {1, 1, 1, 1, 1, 1};

	if (normalize_rpy && n > 0) {
		double rp = 0.0;

		for (int axis = 0; axis < 2; axis++) {
			int count = 0;

			for (int i = 0; i < n; i++) { count += std::fabs(mix(i, axis)) > 1e-3; }

			// Four entries of magnitude 0.5 give sqrt(2 * 1 / 4) = 0.707. Roll and pitch then
			// share the larger result, which keeps the ratio between them. An axis without entries
			// counts as 1.
			rp = std::max(rp, count > 0 ? std::sqrt(2.0 * mix.col(axis).squaredNorm() / count) : 1.0);
		}

		scale[0] = scale[1] = rp;
		scale[2] = mix.col(2).maxCoeff();
	}

	// z is scaled first because x and y borrow scale[5] when their columns are empty; if z is
	// empty too, it stays 1.
	for (int axis = 5; axis >= 3; axis--) {
		int count = 0;

		for (int i = 0; i < n; i++) { count += std::fabs(mix(i, axis)) > 1.1920929e-7; }

		scale[axis] = count > 0 ? mix.col(axis).cwiseAbs().sum() / count : scale[5];
	}

	for (int axis = 0; axis < 6; axis++) {
		// Columns with a scale near zero are left undivided. Roll and pitch are judged by their
		// common scale, and all three thrust axes by the x scale.
		const bool divide = axis < 2 ? scale[0] > 1.1920929e-7 : (axis == 2 ? scale[2] > 1.1920929e-7 : scale[3] > 1.1920929e-7);

		if (divide) { mix.col(axis) /= scale[axis]; }
	}

	return mix.unaryExpr([](double v) { return std::fabs(v) < 1e-3 ? 0.0 : v; });
}

template<typename T>
T latest(const orb_metadata *meta)
{
	vIDI::Subscription sub{meta};
	T data{};
	sub.copy(&data);
	return data;
}

} // namespace

// Each airframe gets a full round: parameters, start, demands, comparison, stop. The reference
// matrix comes from the module's own status text, so this checks the inversion and scaling, not
// the geometry behind the matrix.
TEST(ControlAllocatorMix, GenericAirframesFollowTheNormalizedInverse)
{
	param_test::start();
	param_control_autosave(false);
	using TorquePub = vIDI::PublicationMulti<vehicle_torque_setpoint_s>;
	using ThrustPub = vIDI::PublicationMulti<vehicle_thrust_setpoint_s>;
	TorquePub torque_pub[2] {TorquePub{ORB_ID(vehicle_torque_setpoint)}, TorquePub{ORB_ID(vehicle_torque_setpoint)}};
	ThrustPub thrust_pub[2] {ThrustPub{ORB_ID(vehicle_thrust_setpoint)}, ThrustPub{ORB_ID(vehicle_thrust_setpoint)}};

	for (int i = 0; i < 2; i++) {
		torque_pub[i].advertise();
		thrust_pub[i].advertise();
	}

	// The axis order is Mx, My, Mz, Fx, Fy, Fz, as in the matrix rows. Row 0 goes to setpoint
	// instance 0 and row 1 to instance 1.
	const double c[2][6] {{0.05, -0.03, 0.02, 0.3, 0.0, -0.5}, {0.1, 0.05, -0.05, 0.0, 0.0, 0.0}};
	std::vector<std::string> files;
	DIR *dir = opendir(KAV_AIRFRAMES_DIR);
	ASSERT_NE(dir, nullptr);

	for (dirent *d = readdir(dir); d != nullptr; d = readdir(dir)) {
		const std::string name = d->d_name;

		// The digit test also drops "." and "..". The cast is needed because isdigit is undefined
		// for negative char values.
		if (!name.empty() && isdigit((unsigned char)name[0]) && name.rfind("16001_", 0) != 0) {
			files.push_back(name);
		}
	}

	closedir(dir);
	// Without a lower bound, an empty directory would let the loop below pass without testing
	// anything.
	ASSERT_GE(files.size(), 17u);

	for (const std::string &file : files) {
		SCOPED_TRACE(file);
		param_test::reset_store();
		applyAirframe(std::string(KAV_AIRFRAMES_DIR) + "/" + file);
		param_test::capture([] { ASSERT_EQ(run("start"), 0); });
		kav_usleep(1000);
		const std::string status = param_test::capture([] { run("status"); });
		const std::vector<Matrix> printed = printedMatrices(status);
		const int airframe = param_test::get_int("CA_AIRFRAME");
		const int motors = std::min(param_test::get_int("CA_ROTOR_COUNT"), 12);
		ASSERT_FALSE(printed.empty()) << status;

		for (int i = 0; i < 2; i++) {
			vehicle_thrust_setpoint_s thrust{};
			vehicle_torque_setpoint_s torque{};
			thrust.timestamp = torque.timestamp = torque.timestamp_sample = hrt_absolute_time();

			for (int a = 0; a < 3; a++) {
				torque.xyz[a] = float(c[i][a]);
				thrust.xyz[a] = float(c[i][a + 3]);
			}

			thrust_pub[i].publish(thrust);

			if (i == 1) { torque_pub[1].publish(torque); }
		}

		// Torque 0 is published last, when both thrusts and torque 1 are already out, so the
		// outputs read below can reflect the complete set.
		vehicle_torque_setpoint_s torque0{};
		torque0.timestamp = torque0.timestamp_sample = hrt_absolute_time();

		for (int a = 0; a < 3; a++) { torque0.xyz[a] = float(c[0][a]); }

		torque_pub[0].publish(torque0);
		kav_usleep(1250);
		const actuator_motors_s m = latest<actuator_motors_s>(ORB_ID(actuator_motors));
		const actuator_servos_s s = latest<actuator_servos_s>(ORB_ID(actuator_servos));

		// Matrix 0 holds the motors (normalized in every model with rotors in hover, not in the plane).
		const bool normalize0 = airframe != 1;
		const Eigen::VectorXd sp0 = normalizedInverse(printed[0], normalize0) * Eigen::Map<const Eigen::VectorXd>(c[0], 6);

		for (int k = 0; k < motors; k++) {
			const double expected = std::min(std::max(sp0(k), 0.0), 1.0);

			if (std::isnan(m.control[k])) {
				EXPECT_LT(std::fabs(expected), 0.02) << "motor " << k;   // stopped at zero thrust

			} else {
				EXPECT_NEAR(m.control[k], expected, 1e-3) << "motor " << k;
			}
		}

		// Control surfaces: after the motors in a plane's matrix 0, in matrix 1 of the VTOL types.
		Eigen::VectorXd servos;

		if (airframe == 1) {
			// With 1 motor and 5 actuators, tail(4) takes entries 1 to 4.
			servos = sp0.tail(sp0.size() - motors);

		} else if ((airframe == 2 || airframe == 4 || airframe == 3) && printed.size() > 1) {
			servos = normalizedInverse(printed[1], false) * Eigen::Map<const Eigen::VectorXd>(c[1], 6);
		}

		// servos stays empty when neither branch above applies, so nothing is compared then.
		// Surfaces are clamped to [-1, 1], where motors are clamped to [0, 1].
		for (int k = 0; k < servos.size() && k < 8; k++) {
			EXPECT_NEAR(s.control[k], std::min(std::max(servos(k), -1.0), 1.0), 1e-3) << "servo " << k;
		}

		param_test::capture([] { run("stop"); });
		kav_usleep(10000);
	}
}

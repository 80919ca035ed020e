// control_allocator: quad X outputs and status, the backup schedule, model selection errors, too many
// motors, disabled publication, motor failures with a pending parameter change, stopped motors,
// VTOL instances, ice shedding and the actuator group test in the allocation path.

#include <gtest/gtest.h>

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <bus_reset_test.h>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/actuator_motors.h>
#include <vidi/topics/actuator_servos.h>
#include <vidi/topics/control_allocator_status.h>
#include <vidi/topics/failure_detector_status.h>
#include <vidi/topics/log_message.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_status.h>
#include <vidi/topics/vehicle_thrust_setpoint.h>
#include <vidi/topics/vehicle_torque_setpoint.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" int control_allocator_main(int argc, char *argv[]);

namespace
{

int run(std::vector<std::string> args)
{
	std::string command = "control_allocator";
	std::vector<char *> argv{command.data()};

	for (std::string &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	return control_allocator_main(int(argv.size() - 1), argv.data());
}

void quadX()
{
	const float px[4] {1.f, -1.f, 1.f, -1.f};
	const float py[4] {1.f, -1.f, -1.f, 1.f};
	const float km[4] {0.05f, 0.05f, -0.05f, -0.05f};
	param_test::set_int("CA_ROTOR_COUNT", 4);

	for (int i = 0; i < 4; i++) {
		const std::string p = "CA_ROTOR" + std::to_string(i) + "_";
		param_test::set_float((p + "PX").c_str(), px[i]);
		param_test::set_float((p + "PY").c_str(), py[i]);
		param_test::set_float((p + "KM").c_str(), km[i]);
	}
}

template<typename T>
T latest(const orb_metadata *meta, uint8_t instance = 0)
{
	vIDI::Subscription sub{meta, instance};
	T data{};
	sub.copy(&data);
	return data;
}

// Console lines of the module's work queue, read back from their log_message copies.
class LogWatch
{
public:
	LogWatch()
	{
		_sub.subscribe();
		drain();
		_text.clear();
	}

	void clear() { drain(); _text.clear(); }

	std::string drain()
	{
		log_message_s msg;

		while (_sub.update(&msg)) {
			_text += msg.text;
			_text += "\n";
		}

		return _text;
	}

private:
	vIDI::Subscription _sub{ORB_ID(log_message)};
	std::string _text;
};

} // namespace

class ControlAllocatorTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		param_control_autosave(false);   // no storage here: keeps failed saves out of the log
		kav_log_initialize();            // console lines are mirrored on log_message
	}

	void SetUp() override { quadX(); }

	void TearDown() override
	{
		param_test::capture([] { run({"stop"}); });
		kav_usleep(10000);
		param_test::reset_store();
		vidi_test::reset_bus();   // no command or arming state for the next case's allocator
	}

	std::string start()
	{
		std::string out = param_test::capture([] { EXPECT_EQ(run({"start"}), 0); });
		kav_usleep(1000);
		return out;
	}

	void demand(float roll, float pitch, float yaw, float thrust_z, uint8_t instance = 0)
	{
		vehicle_thrust_setpoint_s thrust{};
		thrust.timestamp = thrust.timestamp_sample = hrt_absolute_time();
		thrust.xyz[2] = thrust_z;
		vehicle_torque_setpoint_s torque{};
		torque.timestamp = torque.timestamp_sample = thrust.timestamp;
		torque.xyz[0] = roll;
		torque.xyz[1] = pitch;
		torque.xyz[2] = yaw;
		_thrust_pub[instance].publish(thrust);
		_torque_pub[instance].publish(torque);
		kav_usleep(1250);
		_log.drain();
	}

	LogWatch _log;

	actuator_motors_s motors() { return latest<actuator_motors_s>(ORB_ID(actuator_motors)); }

	using TorquePub = vIDI::PublicationMulti<vehicle_torque_setpoint_s>;
	using ThrustPub = vIDI::PublicationMulti<vehicle_thrust_setpoint_s>;
	TorquePub _torque_pub[2] {TorquePub{ORB_ID(vehicle_torque_setpoint)}, TorquePub{ORB_ID(vehicle_torque_setpoint)}};
	ThrustPub _thrust_pub[2] {ThrustPub{ORB_ID(vehicle_thrust_setpoint)}, ThrustPub{ORB_ID(vehicle_thrust_setpoint)}};
	vIDI::Publication<failure_detector_status_s> _failure_pub{ORB_ID(failure_detector_status)};
	vIDI::Publication<vehicle_control_mode_s> _mode_pub{ORB_ID(vehicle_control_mode)};
	vIDI::Publication<vehicle_status_s> _status_pub{ORB_ID(vehicle_status)};
};

TEST_F(ControlAllocatorTest, QuadXOutputsAndStatus)
{
	start();
	demand(0.f, 0.f, 0.f, -1.f);
	actuator_motors_s m = motors();

	for (int i = 0; i < 4; i++) { EXPECT_NEAR(m.control[i], 1.f, 1e-4f) << i; }

	for (int i = 4; i < 12; i++) { EXPECT_TRUE(std::isnan(m.control[i])) << i; }

	kav_usleep(5000);   // the status is published at most every 5 ms: the next one is this demand's
	demand(0.1f, 0.f, 0.f, -0.5f);
	m = motors();
	EXPECT_NEAR(m.control[0], 0.5f - 0.1f * 0.70710678f, 1e-4f);
	EXPECT_NEAR(m.control[3], 0.5f - 0.1f * 0.70710678f, 1e-4f);
	EXPECT_NEAR(m.control[1], 0.5f + 0.1f * 0.70710678f, 1e-4f);

	kav_usleep(10000);
	control_allocator_status_s status = latest<control_allocator_status_s>(ORB_ID(control_allocator_status));
	EXPECT_TRUE(status.torque_setpoint_achieved);
	EXPECT_EQ(status.actuator_saturation[0], control_allocator_status_s::ACTUATOR_SATURATION_OK);
	// Unconfigured entries (setpoint 0, limits 0 and 0) read upper saturation.
	EXPECT_EQ(status.actuator_saturation[5], control_allocator_status_s::ACTUATOR_SATURATION_UPPER);

	// Beyond the motors' reach: the residual goes back to the rate controller.
	demand(3.f, 0.f, 0.f, -0.5f);
	kav_usleep(10000);
	status = latest<control_allocator_status_s>(ORB_ID(control_allocator_status));
	EXPECT_FALSE(status.torque_setpoint_achieved);
	EXPECT_GT(status.unallocated_torque[0], 0.f);

	std::string out = param_test::capture([] { run({"status"}); });
	EXPECT_NE(out.find("Method: Auto"), std::string::npos) << out;
	EXPECT_NE(out.find("Effectiveness Source: Multirotor"), std::string::npos) << out;
	EXPECT_NE(out.find("Mz| 0.32500  0.32500 -0.32500 -0.32500"), std::string::npos) << out;
	EXPECT_NE(out.find("Fz|-6.50000 -6.50000 -6.50000 -6.50000"), std::string::npos) << out;
	EXPECT_NE(out.find("Configured actuators: 4"), std::string::npos) << out;
}

// An axis whose effectiveness entries are all within 0.05 is not allocated: the yaw row of the quad is
// CA_ROTORn_KM x CT (6.5), so KM 0.0076 (0.0494) leaves a yaw demand without effect, KM 0.0078 (0.0507)
// turns the motors against each other.
TEST_F(ControlAllocatorTest, AnAxisOfEntriesWithinFiveHundredthsIsNotAllocated)
{
	const struct {
		float km;
		bool allocated;
	} cases[] = {{0.0076f, false}, {0.0078f, true}, {0.05f, true}};

	for (const auto &c : cases) {
		for (int i = 0; i < 4; i++) {
			param_test::set_float(("CA_ROTOR" + std::to_string(i) + "_KM").c_str(), i < 2 ? c.km : -c.km);
		}

		start();
		demand(0.f, 0.f, 0.1f, -0.5f);
		const actuator_motors_s m = motors();
		const float spread = std::fmax(std::fmax(m.control[0], m.control[1]), std::fmax(m.control[2], m.control[3]))
				     - std::fmin(std::fmin(m.control[0], m.control[1]), std::fmin(m.control[2], m.control[3]));
		EXPECT_EQ(spread > 1e-3f, c.allocated) << c.km << ": spread " << spread;
		EXPECT_NEAR(m.control[0] + m.control[1] + m.control[2] + m.control[3], 2.f, 1e-3f) << c.km;
		param_test::capture([] { run({"stop"}); });
		kav_usleep(10000);
	}
}

TEST_F(ControlAllocatorTest, BackupRunRepublishesWithoutSetpoints)
{
	start();
	demand(0.f, 0.f, 0.f, -0.5f);
	const hrt_abstime first = motors().timestamp;
	kav_usleep(120000);
	const actuator_motors_s later = motors();
	EXPECT_GE(later.timestamp - first, 100000u);
	EXPECT_NEAR(later.control[0], 0.5f, 1e-4f);
}

// The allocator's time step is limited to [0.0002, 0.02] s: with a 1 s slew time a motor moves by 0.02
// per demand 40 ms apart, and by 0.0002 per demand 50 us after the one before.
TEST_F(ControlAllocatorTest, TimeStepLimitedBetweenTwoTenThousandthsAndTwoHundredths)
{
	for (int i = 0; i < 4; i++) { param_test::set_float(("CA_R" + std::to_string(i) + "_SLEW").c_str(), 1.f); }

	start();
	vIDI::Subscription motors_sub{ORB_ID(actuator_motors)};
	actuator_motors_s m{};
	const auto push = [&](hrt_abstime after_us) {
		kav_usleep(after_us);
		vehicle_thrust_setpoint_s thrust{};
		thrust.timestamp = thrust.timestamp_sample = hrt_absolute_time();
		thrust.xyz[2] = -1.f;   // full thrust, reached at the slew rate
		vehicle_torque_setpoint_s torque{};
		torque.timestamp = torque.timestamp_sample = thrust.timestamp;
		_thrust_pub[0].publish(thrust);
		_torque_pub[0].publish(torque);
		EXPECT_TRUE(motors_sub.update(&m));
		return m.control[0];
	};

	float last = push(1000);

	for (int n = 0; n < 5; n++) {
		const float now = push(40000);
		EXPECT_NEAR(now - last, 0.02f, 1e-4f) << n;
		last = now;
	}

	EXPECT_NEAR(push(50) - last, 0.0002f, 2e-5f);
}

TEST_F(ControlAllocatorTest, NonFiniteDemandGivesNaN)
{
	start();
	demand(NAN, 0.f, 0.f, -0.5f);
	const actuator_motors_s m = motors();

	for (int i = 0; i < 4; i++) { EXPECT_TRUE(std::isnan(m.control[i])) << i; }

	demand(0.f, INFINITY, 0.f, -0.5f);

	for (int i = 0; i < 4; i++) { EXPECT_TRUE(std::isnan(motors().control[i])) << i; }
}

TEST_F(ControlAllocatorTest, UnknownAirframesKeepTheModel)
{
	start();

	for (int airframe : {5, 6, 13, 15}) {
		LogWatch log;
		param_test::set_int("CA_AIRFRAME", airframe);
		kav_usleep(1100000);
		demand(0.f, 0.f, 0.f, -1.f);
		const std::string out = log.drain();
		EXPECT_NE(out.find("Unknown airframe"), std::string::npos) << airframe << out;
		EXPECT_NE(out.find("Actuator effectiveness init failed"), std::string::npos) << airframe << out;
		EXPECT_NEAR(motors().control[0], 1.f, 1e-4f) << airframe;
	}

	std::string out = param_test::capture([] { run({"status"}); });
	EXPECT_NE(out.find("Effectiveness Source: Multirotor"), std::string::npos) << out;
}

// The helicopters compute their outputs themselves: main motor, tail (motor or servo), then the
// swash plate; a demand past the servos' reach comes back as saturation of its axes.
TEST_F(ControlAllocatorTest, HelicoptersMainRotorTailAndSwashPlate)
{
	struct Case {
		int airframe;
		int motors;   // main and tail motor, or the main motor and the tail servo first
	} const cases[] = {{10, 2}, {11, 1}, {12, 2}};

	for (const Case &c : cases) {
		param_test::set_int("CA_AIRFRAME", c.airframe);
		param_test::set_float("CA_SP0_ANG1", 90.f);   // servo 1 on the right: roll only
		start();
		demand(0.f, 0.3f, 0.1f, -0.5f);
		const actuator_motors_s m = motors();
		const actuator_servos_s sv = latest<actuator_servos_s>(ORB_ID(actuator_servos));
		const float collective = c.airframe == 12 ? 0.f : 0.2f;
		const float tail = c.motors == 2 ? m.control[1] : sv.control[0];
		EXPECT_NEAR(m.control[0], c.airframe == 12 ? 0.4f : 1.f, 1e-5f) << c.airframe;
		EXPECT_NEAR(tail, c.airframe == 12 ? 0.6f : 0.1f, 1e-5f) << c.airframe;
		const int first_servo = c.motors == 2 ? 0 : 1;
		EXPECT_NEAR(sv.control[first_servo], collective + 0.3f, 1e-5f) << c.airframe;
		EXPECT_NEAR(sv.control[first_servo + 1], collective, 1e-5f) << c.airframe;

		std::string out = param_test::capture([] { run({"status"}); });
		EXPECT_NE(out.find("Effectiveness Source: Helicopter"), std::string::npos) << out;

		// beyond the front servo's travel: pitch saturated positive; without collective the coaxial's
		// servo at 220 degrees passes its minimum too, which flags roll negative
		kav_usleep(10000);
		demand(0.f, 1.5f, 0.f, -0.5f);
		kav_usleep(10000);
		demand(0.f, 1.5f, 0.f, -0.5f);
		const control_allocator_status_s status = latest<control_allocator_status_s>(ORB_ID(control_allocator_status));
		EXPECT_FLOAT_EQ(status.unallocated_torque[1], 1.f) << c.airframe;
		EXPECT_FLOAT_EQ(status.unallocated_torque[0], c.airframe == 12 ? -1.f : 0.f) << c.airframe;
		EXPECT_NEAR(latest<actuator_servos_s>(ORB_ID(actuator_servos)).control[first_servo], 1.f, 1e-5f) << "clipped";
		param_test::capture([] { run({"stop"}); });
		kav_usleep(10000);
	}
}

TEST_F(ControlAllocatorTest, TooManyMotors)
{
	// Twelve rotors and four servos (16 actuators) are accepted on a custom airframe.
	param_test::set_int("CA_AIRFRAME", 9);
	param_test::set_int("CA_ROTOR_COUNT", 12);
	param_test::set_int("CA_SV_CS_COUNT", 4);

	for (int i = 0; i < 4; i++) {
		param_test::set_float(("CA_SV_CS" + std::to_string(i) + "_TRQ_R").c_str(), i % 2 ? 1.f : -1.f);
	}

	start();
	EXPECT_EQ(_log.drain().find("Too many"), std::string::npos) << _log.drain();
	demand(0.f, 0.f, 0.f, -0.5f);
	const actuator_servos_s servos = latest<actuator_servos_s>(ORB_ID(actuator_servos));
	EXPECT_TRUE(std::isfinite(servos.control[3]));
	EXPECT_TRUE(std::isnan(servos.control[4]));
	EXPECT_TRUE(std::isfinite(motors().control[11]));
}

TEST_F(ControlAllocatorTest, PublicationFollowsControlMode)
{
	start();
	demand(0.f, 0.f, 0.f, -0.5f);
	vehicle_control_mode_s mode{};
	mode.timestamp = hrt_absolute_time();
	mode.flag_control_allocation_enabled = false;
	_mode_pub.publish(mode);
	demand(0.f, 0.f, 0.f, -0.5f);
	const hrt_abstime before = motors().timestamp;
	const hrt_abstime status_before = latest<control_allocator_status_s>(ORB_ID(control_allocator_status)).timestamp;
	demand(0.f, 0.f, 0.f, -0.8f);
	kav_usleep(60000);   // past a backup run
	EXPECT_EQ(motors().timestamp, before);
	EXPECT_GT(latest<control_allocator_status_s>(ORB_ID(control_allocator_status)).timestamp, status_before);
}

TEST_F(ControlAllocatorTest, MotorFailureWithPendingParameterChange)
{
	param_test::set_int("CA_FAILURE_MODE", 1);
	start();
	demand(0.f, 0.f, 0.f, -0.5f);

	failure_detector_status_s fd{};
	fd.timestamp = hrt_absolute_time();
	fd.fd_motor = true;
	fd.motor_failure_mask = 0x3;        // two motors: ignored
	_failure_pub.publish(fd);
	demand(0.f, 0.f, 0.f, -0.5f);
	EXPECT_EQ(_log.drain().find("Removing motor"), std::string::npos);

	fd.motor_failure_mask = 0x4;
	_failure_pub.publish(fd);
	demand(0.f, 0.f, 0.f, -0.5f);
	EXPECT_NE(_log.drain().find("Removing motor from allocation (0x4)"), std::string::npos) << _log.drain();
	EXPECT_TRUE(std::isnan(motors().control[2]));

	// A second failure changes nothing; a parameter change waits for the restore.
	fd.motor_failure_mask = 0x5;
	_failure_pub.publish(fd);
	param_test::set_int("CA_R_REV", 1);
	kav_usleep(1100000);
	demand(0.f, 0.f, 0.f, -0.5f);
	EXPECT_EQ(motors().reversible_flags, 0);
	EXPECT_EQ(latest<control_allocator_status_s>(ORB_ID(control_allocator_status)).handled_motor_failure_mask, 0x4);

	fd.fd_motor = false;
	fd.motor_failure_mask = 0;
	_failure_pub.publish(fd);
	demand(0.f, 0.f, 0.f, -0.5f);
	demand(0.f, 0.f, 0.f, -0.5f);
	EXPECT_NE(_log.drain().find("Restoring all motors"), std::string::npos) << _log.drain();
	EXPECT_NEAR(motors().control[2], 0.5f, 1e-4f);
	EXPECT_EQ(motors().reversible_flags, 1);
}

TEST_F(ControlAllocatorTest, StoppedMotorsAndIceShedding)
{
	// Standard VTOL: four lift rotors and a pusher; failure detector stop mask applies too.
	param_test::set_int("CA_AIRFRAME", 2);
	param_test::set_int("CA_FAILURE_MODE", 1);
	param_test::set_int("CA_ROTOR_COUNT", 5);
	param_test::set_float("CA_ROTOR4_AX", 1.f);
	param_test::set_float("CA_ROTOR4_AZ", 0.f);
	param_test::set_float("CA_ICE_PERIOD", 10.f);
	start();

	vehicle_status_s status{};
	status.timestamp = hrt_absolute_time();
	status.is_vtol = true;
	status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING + 1;   // fixed wing
	_status_pub.publish(status);

	// Find a moment in the first 2 s of a 10 s period, and one after it.
	auto seconds_in_period = [] { return fmodf((float)hrt_absolute_time() * 1e-6f, 10.f); };

	while (seconds_in_period() > 1.5f) { kav_usleep(50000); }

	demand(0.f, 0.f, 0.f, -0.5f);
	actuator_motors_s m = motors();
	EXPECT_NEAR(m.control[0], 0.01f, 1e-6f);

	while (seconds_in_period() < 2.5f) { kav_usleep(50000); }

	demand(0.f, 0.f, 0.f, -0.5f);
	m = motors();
	EXPECT_TRUE(std::isnan(m.control[0]));

	// A lift motor also stopped by the failure detector ends the ice shedding.
	while (seconds_in_period() > 1.5f) { kav_usleep(50000); }

	failure_detector_status_s fd{};
	fd.timestamp = hrt_absolute_time();
	fd.motor_stop_mask = 0x1;
	_failure_pub.publish(fd);
	demand(0.f, 0.f, 0.f, -0.5f);
	kav_usleep(6000);
	demand(0.f, 0.f, 0.f, -0.5f);
	EXPECT_TRUE(std::isnan(motors().control[1]));
	EXPECT_EQ(latest<control_allocator_status_s>(ORB_ID(control_allocator_status)).motor_stop_mask, 0x1);
}

// Group 0, input 0.5, prearmed and landed: the roll mix on the motors for 0.5 s, the status flag, then
// accepted and the controllers' demand again.
TEST_F(ControlAllocatorTest, ActuatorGroupTestRollsForHalfASecond)
{
	start();
	actuator_armed_s armed{};
	armed.prearmed = true;
	vIDI::Publication<actuator_armed_s> armed_pub{ORB_ID(actuator_armed)};
	armed_pub.publish(armed);
	vehicle_land_detected_s land{};
	land.landed = true;
	vIDI::Publication<vehicle_land_detected_s> land_pub{ORB_ID(vehicle_land_detected)};
	land_pub.publish(land);
	vIDI::Subscription acks{ORB_ID(vehicle_command_ack)};
	acks.subscribe();

	vehicle_command_s cmd{};
	cmd.command = vehicle_command_s::VEHICLE_CMD_ACTUATOR_GROUP_TEST;
	cmd.param1 = 0.f;
	cmd.param2 = 0.5f;
	cmd.from_external = true;
	vIDI::Publication<vehicle_command_s> cmd_pub{ORB_ID(vehicle_command)};
	cmd_pub.publish(cmd);
	demand(0.f, 0.f, 0.f, -0.5f);

	vehicle_command_ack_s ack{};
	ASSERT_TRUE(acks.update(&ack));
	ASSERT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_IN_PROGRESS);
	const hrt_abstime started = ack.timestamp;
	const float rolled = 0.5f - 0.5f * 0.70710678f;
	EXPECT_NEAR(motors().control[0], rolled, 1e-4f);
	EXPECT_NEAR(motors().control[1], 0.5f + 0.5f * 0.70710678f, 1e-4f);
	kav_usleep(6000);
	demand(0.f, 0.f, 0.f, -0.5f);
	EXPECT_TRUE(latest<control_allocator_status_s>(ORB_ID(control_allocator_status)).actuator_group_preflight_check_active);

	while (!acks.update(&ack) && hrt_absolute_time() < started + 800000) {
		EXPECT_NEAR(motors().control[0], rolled, 1e-4f);
		demand(0.f, 0.f, 0.f, -0.5f);
	}

	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_GE(ack.timestamp, started + 500000);
	EXPECT_LT(ack.timestamp, started + 520000);
	demand(0.f, 0.f, 0.f, -0.5f);
	EXPECT_NEAR(motors().control[0], 0.5f, 1e-4f);
	kav_usleep(6000);
	demand(0.f, 0.f, 0.f, -0.5f);
	EXPECT_FALSE(latest<control_allocator_status_s>(ORB_ID(control_allocator_status)).actuator_group_preflight_check_active);
}

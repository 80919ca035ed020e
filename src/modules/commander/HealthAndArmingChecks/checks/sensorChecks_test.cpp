// The sensor checks: each reports its failures with the event, the instance argument, the operator
// text and the results it changes, from a missing sensor through stale data to a good one.

#include "checks_test_harness.h"

#include "inertialBaroChecks.hpp"
#include "magnetometerChecks.hpp"
#include "otherSensorChecks.hpp"

#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>

#include <functional>
#include <memory>

using hc = health_component_t;

namespace
{
// Two distinct non-zero ids, for the first and second instance of a sensor.
constexpr uint32_t kDeviceA = 0x240011, kDeviceB = 0x240012;

// Builds a sample with just an id and a stamp; every other field is zero, and these tests need no
// measurements.
template<typename T>
T sample(uint32_t device_id, hrt_abstime timestamp)
{
	T s{};
	s.device_id = device_id;
	s.timestamp = timestamp;
	return s;
}

// One row per sensor type. The accelerometer, gyro and barometer checks go through the same steps,
// so the row supplies what differs: how to create the check, how to publish a sample, and the
// expected texts and events.
struct InstanceCase {
	const char *name;
	// Returns a new object that the caller owns; the test puts it into a unique_ptr.
	std::function<HealthAndArmingCheckBase *()> make;
	std::function<void(int instance, uint32_t device_id, hrt_abstime timestamp)> publish;
	// Estimator field that names the device in use; writing a sensor's id there makes its instance
	// required.
	uint32_t estimator_status_s::*field;
	const char *calibration_param;   // nullptr: no calibration test
	hc component;
	const char *missing, *no_data, *uncalibrated, *missing1;
	uint32_t missing_id, no_data_id, uncalibrated_id;
};

// Makes a function that publishes to any instance of one topic.
template<typename T>
std::function<void(int, uint32_t, hrt_abstime)> publisher(ORB_ID id)
{
	// Held by shared_ptr because std::function needs a copyable callable, which a captured vector
	// of unique_ptr would not be. The publications live as long as the function does.
	auto pubs = std::make_shared<std::vector<std::unique_ptr<vIDI::PublicationMulti<T>>>>();
	return [pubs, id](int instance, uint32_t device_id, hrt_abstime timestamp) {
		// Creates publications up to the requested index on first use; later calls for that
		// instance reuse the same one.
		while (int(pubs->size()) <= instance) {
			pubs->emplace_back(new vIDI::PublicationMulti<T>{id});
		}

		(*pubs)[instance]->publish(sample<T>(device_id, timestamp));
	};
}
} // namespace

class SensorChecks : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	void SetUp() override { param_test::reset_store(); }
};

TEST_F(SensorChecks, PerInstanceSensors)
{
	const InstanceCase cases[] {
		{"accel", [] { return new AccelerometerChecks(); }, publisher<sensor_accel_s>(ORB_ID::sensor_accel),
		 &estimator_status_s::accel_device_id, "CAL_ACC0_ID", hc::accel,
		 "Preflight Fail: Accel Sensor 0 missing", "Preflight Fail: No valid data from Accel 0",
		 "Preflight Fail: Accel 0 uncalibrated", "Preflight Fail: No valid data from Accel 1",
		 events::ID("check_accel_missing"), events::ID("check_accel_no_data"), events::ID("check_accel_not_calibrated")},
		{"gyro", [] { return new GyroChecks(); }, publisher<sensor_gyro_s>(ORB_ID::sensor_gyro),
		 &estimator_status_s::gyro_device_id, "CAL_GYRO0_ID", hc::gyro,
		 "Preflight Fail: Gyro Sensor 0 missing", "Preflight Fail: No valid data from Gyro 0",
		 "Preflight Fail: Gyro 0 uncalibrated", "Preflight Fail: No valid data from Gyro 1",
		 events::ID("check_gyro_missing"), events::ID("check_gyro_no_data"), events::ID("check_gyro_not_calibrated")},
		{"baro", [] { return new BaroChecks(); }, publisher<sensor_baro_s>(ORB_ID::sensor_baro),
		 &estimator_status_s::baro_device_id, nullptr, hc::absolute_pressure,
		 "Preflight Fail: barometer 0 missing", "Preflight Fail: No valid data from Baro 0", nullptr,
		 "Preflight Fail: No valid data from Baro 1",
		 events::ID("check_baro_missing"), events::ID("check_baro_no_data"), 0},
	};
	vIDI::PublicationMulti<estimator_status_s> estimator{ORB_ID(estimator_status)};
	kav_usleep(1200000);   // so that a sample stamped at 1 us is stale

	for (const InstanceCase &c : cases) {
		SCOPED_TRACE(c.name);
		std::unique_ptr<HealthAndArmingCheckBase> check{c.make()};
		CheckRun r;

		// Instance 0 is required even though no estimator names a device yet.
		r.run(*check);   // nothing advertised
		ASSERT_EQ(r.ids(), std::vector<uint32_t> {c.missing_id});
		EXPECT_EQ(r.firstArgument(), 0);
		EXPECT_EQ(r.modes(), uint32_t(NavModes::All));
		EXPECT_EQ(r.texts, std::vector<std::string> {c.missing});
		EXPECT_EQ(r.healthError(), uint32_t(c.component));
		EXPECT_TRUE(r.canArmNone());
		// Never advertised means not present, although the same component is in error.
		EXPECT_EQ(r.present(), 0u);

		// The stamp is fresh, so the zero id alone makes the data invalid. The topic now exists,
		// which turns "missing" into "no valid data" and marks the component present.
		c.publish(0, 0, hrt_absolute_time());   // no device id
		r.run(*check);
		ASSERT_EQ(r.ids(), std::vector<uint32_t> {c.no_data_id});
		EXPECT_EQ(r.texts, std::vector<std::string> {c.no_data});
		EXPECT_EQ(r.present(), uint32_t(c.component));

		c.publish(0, kDeviceA, hrt_absolute_time());

		// The barometer row has no calibration parameter and goes straight to the passing run.
		if (c.calibration_param != nullptr) {
			r.run(*check);
			ASSERT_EQ(r.ids(), std::vector<uint32_t> {c.uncalibrated_id});
			EXPECT_EQ(r.texts, std::vector<std::string> {c.uncalibrated});
			// Missing calibration is an arming error and leaves health alone, unlike missing data,
			// which is a health error.
			EXPECT_EQ(r.healthError(), 0u);
			EXPECT_EQ(r.armingError(), uint32_t(c.component));
			// A sensor counts as calibrated when a calibration slot holds its device id; the
			// parameter is signed, hence the cast.
			param_test::set_int(c.calibration_param, int32_t(kDeviceA));

			r.status.hil_state = vehicle_status_s::HIL_STATE_ON;   // in HIL no calibration is needed
			r.run(*check);
			EXPECT_TRUE(r.ids().empty());
			r.status.hil_state = vehicle_status_s::HIL_STATE_OFF;
		}

		r.run(*check);
		EXPECT_TRUE(r.ids().empty());
		EXPECT_TRUE(r.canArmAll());

		// a second instance counts only once an estimator fuses it
		c.publish(1, kDeviceB, 1);
		r.run(*check);
		EXPECT_TRUE(r.ids().empty());
		estimator_status_s status{};
		// Picks the accel, gyro or baro field through the row's member pointer; the others stay 0.
		status.*c.field = kDeviceB;
		status.timestamp = hrt_absolute_time();
		estimator.publish(status);
		r.run(*check);
		// The stale second sample, ignored a moment ago, is now a failure. Device B has no
		// calibration either, but lack of data is the only thing reported.
		ASSERT_EQ(r.ids(), std::vector<uint32_t> {c.no_data_id});
		EXPECT_EQ(r.firstArgument(), 1);
		EXPECT_EQ(r.texts, std::vector<std::string> {c.missing1});

		if (c.calibration_param == nullptr) {
			// Switches the check off while the stale instance 1 is still in use. Baro is the last
			// row, so the changed parameter affects no other.
			param_test::set_int("SYS_HAS_BARO", 0);
			r.run(*check);
			EXPECT_TRUE(r.ids().empty()) << "SYS_HAS_BARO 0";
		}

		// A zeroed status names no device, so the ids used here do not reach the next row.
		estimator.publish(estimator_status_s{});
	}

}

TEST_F(SensorChecks, Magnetometer)
{
	MagnetometerChecks check;
	CheckRun r;
	kav_usleep(1200000);
	r.run(check);   // nothing fuses a compass: only the count is reported
	ASSERT_EQ(r.ids(), std::vector<uint32_t> {events::ID("check_mag_sys_has_mag_missing")});
	EXPECT_EQ(r.texts, std::vector<std::string> {"Preflight Fail: Found 0 compass (required: 1)"});
	// Byte 5 is the number found and byte 6 the number required, one byte each.
	EXPECT_EQ(r.events[0].arguments[5], 0);
	EXPECT_EQ(r.events[0].arguments[6], 1);

	vIDI::PublicationMulti<sensor_mag_s> mag{ORB_ID(sensor_mag)};
	vIDI::PublicationMulti<estimator_status_s> estimator{ORB_ID(estimator_status)};
	estimator_status_s status{};
	// Names the compass as in use before its data is any good. From here each step mends one fault
	// and the next one shows, in the order data, calibration, estimator fault, count.
	status.mag_device_id = kDeviceA;
	estimator.publish(status);
	// Stamped 1 us after start and therefore over a second old. The count failure from the first
	// run gives way to the one for this compass.
	mag.publish(sample<sensor_mag_s>(kDeviceA, 1));
	r.run(check);
	ASSERT_EQ(r.ids(), std::vector<uint32_t> {events::ID("check_mag_no_data")});
	EXPECT_EQ(r.texts, std::vector<std::string> {"Preflight Fail: No valid data from Compass 0"});
	EXPECT_EQ(r.healthError(), uint32_t(hc::magnetometer));

	mag.publish(sample<sensor_mag_s>(kDeviceA, hrt_absolute_time()));
	r.run(check);
	ASSERT_EQ(r.ids(), std::vector<uint32_t> {events::ID("check_mag_not_calibrated")});
	EXPECT_EQ(r.texts, std::vector<std::string> {"Preflight Fail: Compass 0 uncalibrated"});

	param_test::set_int("CAL_MAG0_ID", int32_t(kDeviceA));
	// The flag is a bit position in a wide mask, so the shift is done in 64 bits.
	status.control_mode_flags = 1ull << estimator_status_s::CS_MAG_FAULT;
	estimator.publish(status);
	r.run(check);
	ASSERT_EQ(r.ids(), std::vector<uint32_t> {events::ID("check_mag_fault")});
	EXPECT_EQ(r.texts, std::vector<std::string> {"Preflight Fail: Compass 0 fault"});

	status.control_mode_flags = 0;
	estimator.publish(status);
	r.run(check);   // calibrated, but its priority (-1) does not count it
	ASSERT_EQ(r.ids(), std::vector<uint32_t> {events::ID("check_mag_sys_has_mag_missing")});
	// With a priority of 50 the compass counts towards the required one, and the last failure goes
	// away.
	param_test::set_int("CAL_MAG0_PRIO", 50);
	r.run(check);
	EXPECT_TRUE(r.ids().empty());

	vIDI::Publication<sensor_preflight_mag_s> preflight{ORB_ID(sensor_preflight_mag)};
	sensor_preflight_mag_s p{};
	p.mag_inconsistency_angle = 1.2f;   // 68.75 degrees
	preflight.publish(p);
	r.run(check);
	ASSERT_EQ(r.ids(), std::vector<uint32_t> {events::ID("check_mag_consistency")});
	EXPECT_EQ(r.texts, std::vector<std::string> {"Preflight Fail: Compasses 68° inconsistent"});
	// 1.2 rad is 68.75 degrees, cut to 68 and not rounded to 69, both in the text and in the
	// 16-bit argument.
	int16_t angle = 0;
	memcpy(&angle, r.events[0].arguments + 5, 2);
	EXPECT_EQ(angle, 68);
	r.status.arming_state = vehicle_status_s::ARMING_STATE_ARMED;
	r.run(check);
	EXPECT_TRUE(r.ids().empty()) << "consistency only while disarmed";
	param_test::set_int("SYS_HAS_MAG", 0);
	// Still named by the estimator and stale again, which raised a failure earlier; now the
	// parameter silences it.
	mag.publish(sample<sensor_mag_s>(kDeviceA, 1));
	r.run(check);
	EXPECT_TRUE(r.ids().empty()) << "SYS_HAS_MAG 0";
	estimator.publish(estimator_status_s{});
}

TEST_F(SensorChecks, ImuConsistency)
{
	ImuConsistencyChecks check;
	CheckRun r;
	r.run(check);
	EXPECT_TRUE(r.ids().empty()) << "no sample";
	vIDI::Publication<sensors_status_imu_s> pub{ORB_ID(sensors_status_imu)};
	sensors_status_imu_s imu{};
	imu.accel_device_ids[0] = imu.accel_device_ids[2] = imu.accel_device_ids[3] = 1;
	imu.accel_inconsistency_m_s_s[1] = 5.f;   // no device: ignored
	// Slots 2 and 3 are both over the 0.7 limit. Only slot 2 is reported, so the first one over
	// the limit is taken, not the largest, and each sensor type gives at most one event.
	imu.accel_inconsistency_m_s_s[2] = 0.8f;
	imu.accel_inconsistency_m_s_s[3] = 0.9f;
	imu.gyro_device_ids[1] = 1;
	imu.gyro_inconsistency_rad_s[1] = 0.3f;
	pub.publish(imu);
	r.run(check);
	ASSERT_EQ(r.ids(), (std::vector<uint32_t> {events::ID("check_imu_accel_inconsistent"), events::ID("check_imu_gyro_inconsistent")}));
	EXPECT_EQ(r.texts, (std::vector<std::string> {"Preflight Fail: Accel 2 inconsistent - check cal",
						       "Preflight Fail: Gyro 1 inconsistent - check cal"}));
	EXPECT_EQ(r.events[0].arguments[5], 2);
	float value = 0, limit = 0;
	// The index takes byte 5, so the measured value sits in bytes 6 to 9 and the limit in bytes 10
	// to 13.
	memcpy(&value, r.events[0].arguments + 6, 4);
	memcpy(&limit, r.events[0].arguments + 10, 4);
	EXPECT_FLOAT_EQ(value, 0.8f);
	EXPECT_FLOAT_EQ(limit, 0.7f);
	// Inconsistency is only a warning on both components, with no arming error.
	EXPECT_EQ(r.armingWarning(), uint32_t(hc::accel) | uint32_t(hc::gyro));
	EXPECT_EQ(r.armingError(), 0u);
	r.status.arming_state = vehicle_status_s::ARMING_STATE_ARMED;
	r.run(check);
	EXPECT_TRUE(r.ids().empty()) << "only while disarmed";
}

TEST_F(SensorChecks, Airspeed)
{
	AirspeedChecks check;
	CheckRun r;
	kav_usleep(2500000);
	r.run(check);
	EXPECT_TRUE(r.ids().empty()) << "SYS_HAS_NUM_ASPD 0";
	// One sensor is required now, but the vehicle type still keeps the check quiet.
	param_test::set_int("SYS_HAS_NUM_ASPD", 1);
	r.run(check);
	EXPECT_TRUE(r.ids().empty()) << "a multicopter";
	r.status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_FIXED_WING;
	// Both conditions hold at last, and nothing has been published, so the report blames the
	// selector module.
	r.run(check);
	ASSERT_EQ(r.ids(), std::vector<uint32_t> {events::ID("check_airspeed_no_data")});
	EXPECT_EQ(r.texts, std::vector<std::string> {"Preflight Fail: Airspeed selector module down"});

	vIDI::Publication<airspeed_validated_s> pub{ORB_ID(airspeed_validated)};
	airspeed_validated_s a{};
	a.timestamp = hrt_absolute_time();
	a.calibrated_airspeed_m_s = 25.f;
	// The 25 m/s is already too high here, but without a sensor as source the value is invalid and
	// its size is not judged.
	a.airspeed_source = 0;   // not a sensor
	pub.publish(a);
	r.run(check);
	ASSERT_EQ(r.ids(), std::vector<uint32_t> {events::ID("check_airspeed_invalid")});
	EXPECT_EQ(r.texts, std::vector<std::string> {"Preflight Fail: Airspeed invalid"});
	EXPECT_EQ(r.present(), uint32_t(hc::differential_pressure));

	// A sensor source makes the same 25 m/s valid, which exposes the speed failure.
	a.airspeed_source = 2;
	pub.publish(a);
	r.run(check);
	ASSERT_EQ(r.ids(), std::vector<uint32_t> {events::ID("check_airspeed_too_high")});
	EXPECT_EQ(r.texts, std::vector<std::string> {"Preflight Fail: Airspeed too high"});
	// The failure is an arming error on the component yet blocks no mode, so every mode can still
	// be armed.
	EXPECT_TRUE(r.canArmAll()) << "NavModes::None";
	EXPECT_EQ(r.armingError(), uint32_t(hc::differential_pressure));
	// The same sample raises nothing once armed: high airspeed is a matter for the ground only.
	r.status.arming_state = vehicle_status_s::ARMING_STATE_ARMED;
	r.run(check);
	EXPECT_TRUE(r.ids().empty());
}

TEST_F(SensorChecks, DistanceSensorsAndOpticalFlow)
{
	DistanceSensorChecks distance;
	OpticalFlowCheck flow;
	CheckRun r;
	kav_usleep(1200000);
	r.run(distance);
	r.run(flow);
	EXPECT_TRUE(r.ids().empty()) << "disabled by default";

	// Two distance sensors are required but only one is ever published, so instance 1 stays
	// missing throughout.
	param_test::set_int("SYS_HAS_NUM_DIST", 2);
	param_test::set_int("SYS_HAS_NUM_OF", 1);
	vIDI::PublicationMulti<distance_sensor_s> d0{ORB_ID(distance_sensor)};
	distance_sensor_s s{};
	// Stale by over a second, so instance 0 exists but delivers nothing valid.
	s.timestamp = 1;
	d0.publish(s);
	r.run(distance);
	// Each instance is judged by itself, so one pass reports both the stale and the missing
	// sensor.
	ASSERT_EQ(r.ids(), (std::vector<uint32_t> {events::ID("check_distance_sensor_invalid"), events::ID("check_distance_sensor_missing")}));
	EXPECT_EQ(r.texts, (std::vector<std::string> {"Preflight Fail: No valid distance sensor 0 data",
						       "Preflight Fail: Distance Sensor 1 missing"}));
	// The stamp stays at 1 us; the mode alone makes instance 0 acceptable.
	s.mode = distance_sensor_s::MODE_DISABLED;   // a disabled sensor counts as delivering
	d0.publish(s);
	r.run(distance);
	EXPECT_EQ(r.ids(), std::vector<uint32_t> {events::ID("check_distance_sensor_missing")});

	r.run(flow);
	ASSERT_EQ(r.ids(), std::vector<uint32_t> {events::ID("check_optical_sensor_missing")});
	// A missing flow sensor gives an event without operator text, unlike the distance sensors.
	EXPECT_TRUE(r.texts.empty());
	vIDI::Publication<vehicle_optical_flow_s> of{ORB_ID(vehicle_optical_flow)};
	vehicle_optical_flow_s f{};
	f.timestamp = 1;
	of.publish(f);
	r.run(flow);
	ASSERT_EQ(r.ids(), std::vector<uint32_t> {events::ID("check_optical_flow_sensor_invalid")});
	// A stale sample is invalid, but the sensor still counts as present because its topic exists.
	EXPECT_EQ(r.present(), uint32_t(hc::optical_flow));
	f.timestamp = hrt_absolute_time();
	of.publish(f);
	r.run(flow);
	EXPECT_TRUE(r.ids().empty());
}

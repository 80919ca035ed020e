// VehicleAirData: rate and averaging, the closed-form altitude and density, failover of a silent
// barometer, the offset to the GNSS altitude with its restart on drift, temperatures and bad samples.

#include "VehicleAirData.hpp"
#include "../aggregator_test_helper.hpp"

#include <driver_test_helpers.h>

#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/differential_pressure.h>
#include <vidi/topics/estimator_status_flags.h>
#include <vidi/topics/sensor_baro.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/sensors_status.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_control_mode.h>

#include <cmath>
#include <memory>

using aggregator_test::Recorder;
using sensors::VehicleAirData;

namespace
{

// The standard atmosphere's troposphere, computed here on its own.
double altitude_of(double pressure_pa, double sea_level_pa)
{
	const double t0 = 288.15, lapse = 0.0065, g = 9.80665, r = 287.05287;
	return t0 / lapse * (1.0 - std::pow(pressure_pa / sea_level_pa, r * lapse / g));
}

double pressure_at(double altitude_m, double sea_level_pa)
{
	const double t0 = 288.15, lapse = 0.0065, g = 9.80665, r = 287.05287;
	return sea_level_pa * std::pow(1.0 - lapse * altitude_m / t0, g / (r * lapse));
}

constexpr double kFieldAltitude = 488.0;

class VehicleAirDataTest : public aggregator_test::AggregatorTest
{
protected:
	void TearDown() override
	{
		if (_air_data) { _air_data->Stop(); }

		kav_usleep(20000);
		_air_data.reset();
		driver_test::release_topics({ORB_ID(sensor_baro)});   // the stand-in drivers' queued instances
		AggregatorTest::TearDown();
	}

	void start()
	{
		_air_data = std::make_unique<VehicleAirData>();
		ASSERT_TRUE(_air_data->Start());
		_out.drain();
	}

	// One sample of barometer n at the field's pressure plus a small alternating noise.
	void publish_baro(int n, float pressure_offset = 0.f, float temperature = 25.f)
	{
		sensor_baro_s b{};
		b.timestamp_sample = hrt_absolute_time();
		b.device_id = aggregator_test::device_id(uint8_t(0x10 + n));
		b.pressure = float(pressure_at(kFieldAltitude, 101325.0)) + pressure_offset + ((_count[n]++ & 1) ? 0.05f : -0.05f);
		b.temperature = temperature;
		b.timestamp = hrt_absolute_time();
		_baro_pub[n].publish(b);
	}

	void publish_flags(bool gps_hgt)
	{
		estimator_status_flags_s f{};
		f.cs_gps_hgt = gps_hgt;
		f.timestamp = hrt_absolute_time();
		_flags_pub.publish(f);
	}

	void publish_gps(double altitude, float epv)
	{
		sensor_gps_s g{};
		g.altitude_msl_m = altitude;
		g.epv = epv;
		g.fix_type = 3;
		g.timestamp = hrt_absolute_time();
		_gps_pub.publish(g);
	}

	// run_for with the output recorded at every step
	void run(hrt_abstime duration_us, const std::function<void()> &each)
	{
		run_for(duration_us, 20000, [&](hrt_abstime) { each(); _out.poll(); });
	}

	std::unique_ptr<VehicleAirData> _air_data;
	vIDI::PublicationMulti<sensor_baro_s> _baro_pub[2] {
		vIDI::PublicationMulti<sensor_baro_s>{ORB_ID(sensor_baro)},
		vIDI::PublicationMulti<sensor_baro_s>{ORB_ID(sensor_baro)},
	};
	vIDI::Publication<estimator_status_flags_s> _flags_pub{ORB_ID(estimator_status_flags)};
	vIDI::Publication<sensor_gps_s> _gps_pub{ORB_ID(vehicle_gps_position)};
	Recorder<vehicle_air_data_s> _out{ORB_ID(vehicle_air_data)};
	unsigned _count[2] {};
};

TEST_F(VehicleAirDataTest, PublishesAveragedAltitudeAndDensityEvery50Ms)
{
	start();
	// an instance is looked for once a second: found after 1 s
	run(3000000, [&] { publish_baro(0); });
	_out.poll();
	ASSERT_GT(_out.records.size(), 35u);

	for (size_t i = 5; i < _out.records.size(); i++) {
		const vehicle_air_data_s &r = _out.records[i];
		EXPECT_EQ(r.timestamp_sample - _out.records[i - 1].timestamp_sample, 50000u) << i;
		EXPECT_EQ(r.baro_device_id, aggregator_test::device_id(0x10));
		EXPECT_NEAR(r.baro_alt_meter, altitude_of(r.baro_pressure_pa, 101325.0), 0.1);
		EXPECT_FLOAT_EQ(r.ambient_temperature, 15.f);   // internal barometer: standard temperature
		EXPECT_EQ(r.temperature_source, vehicle_air_data_s::TEMPERATURE_SOURCE_DEFAULT);
		// ideal gas at 15 degrees Celsius
		EXPECT_NEAR(r.rho, r.baro_pressure_pa / (287.05287 * 288.15), 3e-4);
	}

	// the first sample wrote the new barometer's calibration slot
	EXPECT_EQ(uint32_t(param_test::get_int("CAL_BARO0_ID")), aggregator_test::device_id(0x10));
}

TEST_F(VehicleAirDataTest, SilentBarometerFailsOverWithTextEventAndPriorityOne)
{
	start();
	Recorder<sensors_status_s> status{ORB_ID(sensors_status_baro)};
	run(1000000, [&] { publish_baro(0); publish_baro(1, 3.f); });
	_out.drain();
	const hrt_abstime silent = hrt_absolute_time();
	run(1500000, [&] { publish_baro(1, 3.f); status.poll(); });

	EXPECT_EQ(_log.count("BARO #0 failed:  TIMEOUT!"), 1u) << _log.text();
	EXPECT_EQ(_log.count("BARO switch from #0 -> #1"), 1u) << _log.text();
	EXPECT_EQ(events_with_id(events::ID("sensor_failover_baro")), 1);

	_out.poll();
	ASSERT_FALSE(_out.records.empty());
	EXPECT_EQ(_out.records.back().baro_device_id, aggregator_test::device_id(0x11));

	// the output goes on after one gap of about the voter's timeout
	hrt_abstime previous = silent;

	for (const vehicle_air_data_s &r : _out.records) {
		EXPECT_LT(r.timestamp - previous, 400000u);
		previous = r.timestamp;
	}

	ASSERT_FALSE(status.records.empty());
	EXPECT_FALSE(status.records.back().healthy[0]);
	EXPECT_TRUE(status.records.back().healthy[1]);

	// back, it votes with priority 1: the second stays selected
	run(1000000, [&] { publish_baro(0); publish_baro(1, 3.f); });
	status.poll();
	EXPECT_EQ(status.records.back().priority[0], 1);
	EXPECT_TRUE(status.records.back().healthy[0]);
	EXPECT_TRUE(status.records.back().healthy[1]);
	EXPECT_EQ(status.records.back().device_id_primary, aggregator_test::device_id(0x11));
}

TEST_F(VehicleAirDataTest, RelativeCalibrationAlignsTheSecondBarometerOnly)
{
	start();
	run(2500000, [&] { publish_baro(0); publish_baro(1, 30.f); publish_flags(false); });
	EXPECT_FLOAT_EQ(param_test::get_float("CAL_BARO0_OFF"), 0.f);
	EXPECT_NEAR(param_test::get_float("CAL_BARO1_OFF"), 30.f, 0.2f);
}

// QNH 10 hPa off, on the ground: the offset makes the barometric altitude meet the GNSS altitude.
TEST_F(VehicleAirDataTest, OffsetToTheGnssAltitudeAfterFourSeconds)
{
	ASSERT_EQ(param_test::set_float("SENS_BARO_QNH", 1023.25f), 0);
	start();
	int step = 0;
	run(9000000, [&] {
		publish_baro(0);
		publish_flags(true);

		if (step++ % 10 == 0) { publish_gps(kFieldAltitude, step < 150 ? 8.f : 3.f); }   // 8 m counts as good
	});
	_out.poll();
	ASSERT_FALSE(_out.records.empty());
	EXPECT_NEAR(_out.records.back().baro_alt_meter, kFieldAltitude, 0.1);
	EXPECT_NEAR(param_test::get_float("CAL_BARO0_OFF"), pressure_at(kFieldAltitude, 101325.0)
		    - pressure_at(kFieldAltitude, 102325.0), 3.0);
}

TEST_F(VehicleAirDataTest, GnssDriftRestartsAndBadAccuracyWaits)
{
	ASSERT_EQ(param_test::set_float("SENS_BARO_QNH", 1023.25f), 0);
	start();
	int step = 0;
	// 3 m/s of GNSS drift moves the filtered difference by more than 4 m between 2 s and 4 s
	run(7000000, [&] {
		publish_baro(0);
		publish_flags(true);

		if (step % 10 == 0) { publish_gps(kFieldAltitude + 3.0 * step * 0.02, 3.f); }

		step++;
	});
	EXPECT_FLOAT_EQ(param_test::get_float("CAL_BARO0_OFF"), 0.f);

	// 8.01 m of vertical accuracy never starts it
	step = 0;
	run(6000000, [&] {
		publish_baro(0);
		publish_flags(true);

		if (step++ % 10 == 0) { publish_gps(kFieldAltitude, 8.01f); }
	});
	EXPECT_FLOAT_EQ(param_test::get_float("CAL_BARO0_OFF"), 0.f);
}

TEST_F(VehicleAirDataTest, AirspeedTemperatureIsClampedAndBadSamplesAreNotVoted)
{
	vIDI::PublicationMulti<differential_pressure_s> diff_pub{ORB_ID(differential_pressure)};
	start();
	run(1000000, [&] {
		differential_pressure_s d{};
		d.temperature = -70.f;
		d.timestamp = hrt_absolute_time();
		diff_pub.publish(d);
		publish_baro(0);
	});
	_out.poll();
	ASSERT_FALSE(_out.records.empty());
	EXPECT_FLOAT_EQ(_out.records.back().ambient_temperature, -60.f);
	EXPECT_EQ(_out.records.back().temperature_source, vehicle_air_data_s::TEMPERATURE_SOURCE_AIRSPEED);

	// non-finite pressures: nothing published, nothing averaged in
	_out.drain();
	run(200000, [&] { publish_baro(0, NAN); });
	_out.poll();
	EXPECT_TRUE(_out.records.empty());
	run(500000, [&] { publish_baro(0); });
	_out.poll();
	ASSERT_FALSE(_out.records.empty());

	for (const vehicle_air_data_s &r : _out.records) {
		EXPECT_TRUE(std::isfinite(r.baro_pressure_pa));
		EXPECT_NEAR(r.baro_alt_meter, kFieldAltitude, 0.1);
	}
}

TEST_F(VehicleAirDataTest, NewBarometerWhileArmedGetsNoSlot)
{
	vIDI::Publication<vehicle_control_mode_s> mode_pub{ORB_ID(vehicle_control_mode)};
	vehicle_control_mode_s mode{};
	mode.flag_armed = true;
	mode.timestamp = hrt_absolute_time();
	mode_pub.publish(mode);
	start();
	run(1000000, [&] { publish_baro(0); });
	EXPECT_EQ(param_test::get_int("CAL_BARO0_ID"), 0);
	_out.poll();
	EXPECT_FALSE(_out.records.empty());   // still used
}

} // namespace

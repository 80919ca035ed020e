// AirspeedValidator with every check on (ASPD_DO_CHECKS 31): a stuck, a low (blocked), an overloaded and
// a first-principle-failing sensor become invalid on their timing; healthy data never does.

#include <gtest/gtest.h>

#include "AirspeedValidator.hpp"

#include <cmath>
#include <functional>

namespace
{

struct Case {
	const char *name;
	double earliest_s, latest_s;   // invalid after the fault, within this window
	std::function<void(airspeed_validator_update_data &)> fault;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class AirspeedValidatorTest : public testing::TestWithParam<Case>
{
protected:
	static void configure(AirspeedValidator &v)
	{
		v.set_enable_data_stuck_check(true);
		v.set_enable_innovation_check(true);
		v.set_enable_load_factor_check(true);
		v.set_enable_first_principle_check(true);
		v.set_tas_innov_threshold(5.f);
		v.set_tas_innov_integ_threshold(10.f);
		v.set_checks_fail_delay(1.f);
		v.set_checks_clear_delay(-1.f);
		v.set_airspeed_stall(7.f);
		v.set_psp_off_param(0.f);
		v.set_throttle_max_param(1.f);
		v.set_fp_t_window(2.f);
		v.set_wind_estimator_wind_process_noise_spectral_density(0.01f);
		v.set_wind_estimator_tas_noise(1.96f);
	}

	// Level flight north at 15 m/s in still air; fault() may change the input from 30 s on.
	static double first_invalid_after_fault(const std::function<void(airspeed_validator_update_data &)> &fault)
	{
		AirspeedValidator v;
		configure(v);

		for (int step = 0; step < 600; step++) {
			const uint64_t t = 1000000 + uint64_t(step) * 100000;
			const float noise = 0.05f * std::sin(step * 1.3f);
			airspeed_validator_update_data d{};
			d.timestamp = t;
			d.airspeed_indicated_raw = 15.f + noise;
			d.airspeed_true_raw = 15.f + noise;
			d.airspeed_timestamp = t;
			d.ground_velocity = matrix::Vector3f{15.f, 0.f, 0.f};
			d.gnss_valid = true;
			d.lpos_evh = 0.3f;
			d.lpos_evv = 0.3f;
			d.q_att = matrix::Quatf{matrix::Eulerf{0.f, 0.05f, 0.f}};
			d.air_pressure_pa = 101325.f;
			d.air_temperature_celsius = 15.f;
			d.accel_z = -9.80665f;
			d.vel_test_ratio = 0.2f;
			d.hdg_test_ratio = 0.2f;
			d.in_fixed_wing_flight = true;
			d.fixed_wing_throttle_filtered = 0.5f;
			d.fixed_wing_tecs_throttle_trim = 0.6f;
			d.tecs_timestamp = t;

			if (step >= 300 && fault) { fault(d); }

			v.update_airspeed_validator(d);

			if (!v.get_airspeed_valid()) {
				return step >= 300 ? (step - 300) * 0.1 : -1.0;
			}
		}

		return INFINITY;
	}
};

TEST_P(AirspeedValidatorTest, FaultInvalidatesOnItsTiming)
{
	const Case &c = GetParam();
	const double t = first_invalid_after_fault(c.fault);
	EXPECT_GE(t, c.earliest_s);
	EXPECT_LE(t, c.latest_s);
}

INSTANTIATE_TEST_SUITE_P(Checks, AirspeedValidatorTest, testing::Values(
	Case{"Healthy", INFINITY, INFINITY, nullptr},
	// the same reading for more than 2 s
	Case{"Stuck", 2.0, 2.2, [](airspeed_validator_update_data & d) { d.airspeed_indicated_raw = 15.f; d.airspeed_true_raw = 15.f; }},
	// a blocked pitot reads 8 m/s: the innovation integral passes 10 m after 5 s, then the 1 s delay
	Case{"Low", 5.4, 6.6, [](airspeed_validator_update_data & d) { d.airspeed_indicated_raw -= 7.f; d.airspeed_true_raw -= 7.f; }},
	// 6 g at 15 m/s (stall 7 m/s: 4.6 g of lift at most): the filtered ratio passes 1.1 after about 3.2 s,
	// then the delay
	Case{"LoadFactor", 3.7, 4.7, [](airspeed_validator_update_data & d) { d.accel_z = -6.f * 9.80665f; }},
	// full throttle, nose down, airspeed not rising: 2 s window, then the delay
	Case{"FirstPrinciple", 2.9, 3.5, [](airspeed_validator_update_data & d) {
		d.fixed_wing_throttle_filtered = 0.9f;
		d.q_att = matrix::Quatf{matrix::Eulerf{0.f, -0.2f, 0.f}};
	}}),
[](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The load factor ratio settles at (|a_z| / g) / (max(CAS, 0.7) / max(stall speed, 1))^2, limited to
// [0.25, 2].
TEST(AirspeedValidatorLoadFactor, SettlesAtTheLiftRatioWithinItsLimits)
{
	const struct {
		float cas, stall, g;
		float ratio;
	} cases[] = {
		{15.f, 7.f, 6.f, 1.3067f},    // 6 / (15 / 7)^2
		{15.f, 7.f, 20.f, 2.f},       // 4.36, limited
		{15.f, 7.f, 0.5f, 0.25f},     // 0.109, limited
		{2.f, 0.5f, 2.f, 0.5f},       // stall speed taken as at least 1 m/s: 2 / 2^2
		{0.3f, 1.f, 0.4f, 0.8163f},   // airspeed taken as at least 0.7 m/s: 0.4 / 0.7^2
	};

	for (const auto &c : cases) {
		AirspeedValidator v;
		v.set_enable_load_factor_check(true);
		v.set_airspeed_stall(c.stall);

		for (int step = 0; step < 400; step++) {
			airspeed_validator_update_data d{};
			d.timestamp = 1000000 + uint64_t(step) * 100000;
			d.airspeed_indicated_raw = c.cas;
			d.airspeed_true_raw = c.cas;
			d.airspeed_timestamp = d.timestamp;
			d.q_att = matrix::Quatf{};
			d.air_pressure_pa = 101325.f;
			d.air_temperature_celsius = 15.f;
			d.accel_z = -c.g * 9.80665f;
			d.in_fixed_wing_flight = true;
			v.update_airspeed_validator(d);
		}

		EXPECT_NEAR(v.get_load_factor_ratio(), c.ratio, 1e-3f) << c.cas << " " << c.stall << " " << c.g;
	}
}

TEST(AirspeedValidatorScale, NeverValidAgainWithNegativeClearDelay)
{
	AirspeedValidator v;
	v.set_checks_clear_delay(-1.f);
	v.reset_airspeed_to_invalid(1000000);
	airspeed_validator_update_data d{};
	d.q_att = matrix::Quatf{};
	d.air_pressure_pa = 101325.f;
	d.air_temperature_celsius = 15.f;

	for (int i = 0; i < 100; i++) {
		d.timestamp = 2000000 + uint64_t(i) * 100000;
		d.airspeed_indicated_raw = 15.f + 0.1f * float(i % 2);
		v.update_airspeed_validator(d);
	}

	EXPECT_FALSE(v.get_airspeed_valid());
}

} // namespace

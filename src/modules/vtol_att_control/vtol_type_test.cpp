// VtolType on topic timelines: the density factor and the weight-scaled transition airspeed, time-based
// completion without a usable airspeed, the blend-airspeed timeout, each quad-chute reason with its one
// event, the height limit, EKF height resets, and the hover forward-thrust assist per mode.

#include <gtest/gtest.h>

#include "vtol_test_bench.hpp"

#include <kav_platform_common/events.h>

#include <cmath>
#include <memory>

using namespace vtol_test;
using vvs = vtol_vehicle_status_s;

// Gives the cases their own suite name; set-up and tear-down come from Fixture.
class VtolTypeTest : public Fixture
{
};

// Asks the running module's type for its times, so the density also has to make its way through
// the topic and the controller.
TEST_F(VtolTypeTest, DensityScalesTheTransitionTimes)
{
	struct Case {
		bool air_data;
		float rho;
		float factor;
	};
	// The densities 0.5 and 1.6 lie outside the clamp of 0.7 to 1.5, so they give 1.75 and 0.817
	// to the power 1.5. NaN and a missing topic both fall back to 1.
	const Case cases[] = {{true, 0.9f, 1.588f}, {true, 0.5f, 2.315f}, {true, 1.6f, 0.738f}, {true, 1.225f, 1.f},
		{true, NAN, 1.f}, {false, 0.f, 1.f}};

	for (const Case &c : cases) {
		// Comes before bench(), because the old bench and references to it are gone after this
		// call.
		restart();
		Bench &b = bench();
		b.in.air_data = c.air_data;
		b.in.rho = c.rho;
		started();
		VtolType *type = b.module()->vtol_type();
		EXPECT_NEAR(type->getFrontTransitionTimeFactor(), c.factor, 0.001f) << c.rho;
		// 2, 15 and 6 s are the unscaled times this case expects without setting the parameters.
		EXPECT_NEAR(type->getMinimumFrontTransitionTime(), 2.f * c.factor, 0.003f) << c.rho;
		EXPECT_NEAR(type->getFrontTransitionTimeout(), 15.f * c.factor, 0.02f) << c.rho;
		EXPECT_NEAR(type->getOpenLoopFrontTransitionTime(), 6.f * c.factor, 0.01f) << c.rho;
	}
}

TEST_F(VtolTypeTest, ThinAirLengthensTheTimeBasedFrontTransition)
{
	Bench &b = bench();
	b.in.air_data = true;
	b.in.rho = 0.9f;
	started();
	b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
	// The limit of 15 s leaves room for the expected time, and the scaled timeout of 15 * 1.588 =
	// 23.8 s is not reached.
	const double t = b.run_until_state(vvs::VEHICLE_VTOL_STATE_FW, 15.0);
	// open-loop time 6 s x 1.588
	EXPECT_NEAR(t, 9.53, 0.05);
}

TEST_F(VtolTypeTest, WeightsScaleTheTransitionAirspeed)
{
	struct Case {
		float gross, base, airspeed;
	};
	// The first case gives 10 * sqrt(1.2). The next two hit the ratio limits of 2 and 0.5, and the
	// last four have a weight that is not positive or not a number, so the airspeed stays at 10.
	const Case cases[] = {{12.f, 10.f, 10.954f}, {30.f, 10.f, 14.142f}, {5.f, 20.f, 7.071f}, {-1.f, -1.f, 10.f},
		{0.f, 10.f, 10.f}, {12.f, 0.f, 10.f}, {NAN, 10.f, 10.f}};

	for (const Case &c : cases) {
		restart();
		// Set between restart(), which clears the store, and started(), which launches the module.
		param_test::set_float("WEIGHT_GROSS", c.gross);
		param_test::set_float("WEIGHT_BASE", c.base);
		Bench &b = started();
		EXPECT_NEAR(b.module()->vtol_type()->getTransitionAirspeed(), c.airspeed, 0.001f) << c.gross << "/" << c.base;
	}
}

// Completion time of a front transition at 12 m/s by what the airspeed topic says.
TEST_F(VtolTypeTest, WithoutUsableAirspeedTheFrontTransitionIsTimed)
{
	struct Case {
		const char *what;
		int8_t source;
		int32_t use_airspeed;
		bool stale;
		double seconds;
	};
	// 12 m/s is above the transition airspeed, so a usable sensor value ends the transition at the
	// minimum time of 2 s. In the other cases the value is not used and the open-loop time of 6 s
	// decides.
	const Case cases[] = {
		{"sensor", airspeed_validated_s::SOURCE_SENSOR_1, 1, false, 2.0},
		{"ground minus wind", airspeed_validated_s::SOURCE_GROUND_MINUS_WIND, 1, false, 6.0},
		{"synthetic", airspeed_validated_s::SOURCE_SYNTHETIC, 1, false, 6.0},
		{"FW_USE_AIRSPD 0", airspeed_validated_s::SOURCE_SENSOR_1, 0, false, 6.0},
		{"stale", airspeed_validated_s::SOURCE_SENSOR_1, 1, true, 6.0},
		{"NaN", airspeed_validated_s::SOURCE_SENSOR_1, 1, false, 6.0},
	};

	for (const Case &c : cases) {
		restart();
		param_test::set_int("FW_USE_AIRSPD", c.use_airspeed);
		Bench &b = bench();
		b.in.airspeed = 12.f;
		b.in.airspeed_source = c.source;
		started();

		// Done after started(), so samples of 12 m/s have already gone out; with NaN the bench
		// sends no more and the last one ages.
		if (c.stale) { b.in.airspeed = NAN; }

		if (std::string(c.what) == "NaN") {
			b.in.airspeed = NAN;
		}

		b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
		const double t = b.run_until_state(vvs::VEHICLE_VTOL_STATE_FW, 10.0);
		// The tolerance covers a few steps of 10 ms.
		EXPECT_NEAR(t, c.seconds, 0.06) << c.what;
		// Without an airspeed the early timeout does not apply, so reaching 6 s is a completion
		// and not a failure.
		EXPECT_FALSE(b.out.status.fixed_wing_system_failure) << c.what;
	}
}

namespace
{

size_t count_event(const std::vector<event_s> &events, uint32_t id)
{
	size_t n = 0;

	for (const event_s &e : events) { n += e.id == id ? 1 : 0; }

	return n;
}

// Compares the whole text, so the trailing tab is part of what a case has to pass.
size_t count_text(const std::vector<std::string> &texts, const char *text)
{
	size_t n = 0;

	for (const std::string &t : texts) { n += t == text ? 1 : 0; }

	return n;
}

} // namespace

// At 6 m/s the airspeed is usable but below the blend airspeed, so the transition fails at the
// open-loop time of 6 s and not at the full 15 s.
TEST_F(VtolTypeTest, BelowTheBlendAirspeedTheFrontTransitionTimesOutEarly)
{
	Bench &b = bench();
	b.in.airspeed = 6.f;
	started();
	b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
	double failed_at = -1.0;
	b.run(8.0, [&](double t) {
		// Keeps the first time the failure shows; the run goes on for about 2 s so that a repeated
		// event would be counted.
		if (failed_at < 0.0 && b.out.status.fixed_wing_system_failure) { failed_at = t; }
	});
	EXPECT_NEAR(failed_at, 6.0, 0.06);
	EXPECT_EQ(count_event(b.events, events::ID("vtol_att_ctrl_quadchute_tout")), 1u);
	EXPECT_EQ(count_text(b.texts, "Quad-chute triggered\t"), 1u);
	EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_MC);
}

// Each reason, reached in forward flight or in a front transition, sends its one event and returns the
// vehicle to hover; the condition lasting a second more sends nothing more.
TEST_F(VtolTypeTest, EachQuadchuteReasonSendsItsEventOnce)
{
	struct Case {
		const char *event;
		const char *param;
		float value;
		bool in_transition;
		// A plain function pointer is enough because the lambdas capture nothing.
		void (*fault)(Inputs &in);
	};
	// Each fault just crosses its limit: 8 m or a measured 6 m against 10, a sink from 420 to 414
	// m against 5, 21.5 m against 20, 35 degrees against 30 and 45 against 40.
	const Case cases[] = {
		{"vtol_att_ctrl_quadchute_min_alt", "VT_FW_MIN_ALT", 10.f, false, [](Inputs & in) { in.z = -8.f; }},
		// the range finder's height counts, not the local frame's origin
		{"vtol_att_ctrl_quadchute_min_alt", "VT_FW_MIN_ALT", 10.f, false, [](Inputs & in) { in.dist_bottom_valid = true; in.dist_bottom = 6.f; }},
		{"vtol_att_ctrl_quadchute_alt_loss", "VT_QC_ALT_LOSS", 5.f, false, [](Inputs & in) { in.z = -14.f; }},
		{"vtol_att_ctrl_quadchute_trans_alt_err", "VT_QC_T_ALT_LOSS", 20.f, true, [](Inputs & in) { in.z = 1.5f; }},
		{"vtol_att_ctrl_quadchute_max_pitch", "VT_FW_QC_P", 30.f, false, [](Inputs & in) { in.pitch = 35.f * kDeg; }},
		{"vtol_att_ctrl_quadchute_max_roll", "VT_FW_QC_R", 40.f, false, [](Inputs & in) { in.roll = -45.f * kDeg; }},
	};

	for (const Case &c : cases) {
		restart();

		// The two angle limits are integer parameters and need the integer setter; the others are
		// floats.
		if (std::string(c.param) == "VT_FW_QC_P" || std::string(c.param) == "VT_FW_QC_R") {
			param_test::set_int(c.param, int32_t(c.value));

		} else {
			param_test::set_float(c.param, c.value);
		}

		Bench &b = bench();
		b.in.tecs_altitude_reference = 430.f;   // 10 m above the vehicle at z = -20
		started();

		if (c.in_transition) {
			// 9 m/s is below the transition airspeed of 10, so the vehicle is still in transition
			// when the fault comes.
			b.in.airspeed = 9.f;
			b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
			b.run(1.0);
			ASSERT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_TRANSITION_TO_FW) << c.event;

		} else {
			b.fly_to_fw();
			ASSERT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_FW) << c.event;
			b.run(6.0);   // past the transition's altitude-loss window
		}

		// Shows that nothing fired before the fault, so the single event counted later belongs to
		// it.
		ASSERT_TRUE(b.events.empty()) << c.event;
		c.fault(b.in);
		b.run(1.0);
		EXPECT_EQ(b.events.size(), 1u) << c.event;
		EXPECT_EQ(count_event(b.events, events::ID(c.event)), 1u) << c.event;
		EXPECT_EQ(count_text(b.texts, "Quad-chute triggered\t"), 1u) << c.event;
		EXPECT_TRUE(b.out.status.fixed_wing_system_failure) << c.event;
		EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_MC) << c.event;
	}
}

TEST_F(VtolTypeTest, ImmediateBackTransitionCommandIsOneExternalQuadchute)
{
	Bench &b = started();
	b.fly_to_fw();
	// The second value asks for an immediate transition, which the handler turns into a quad-chute
	// and not a normal back transition.
	b.command(vvs::VEHICLE_VTOL_STATE_MC, 1.f);
	b.run(1.0);
	EXPECT_EQ(b.events.size(), 1u);
	EXPECT_EQ(count_event(b.events, events::ID("vtol_att_ctrl_quadchute_ext_cmd")), 1u);
	EXPECT_TRUE(b.out.status.fixed_wing_system_failure);
	EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_MC);

	// a new request for forward flight clears the failure
	b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
	// 0.1 s is well short of the minimum transition time of 2 s, so the state is still the
	// transition.
	b.run(0.1);
	EXPECT_FALSE(b.out.status.fixed_wing_system_failure);
	EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_TRANSITION_TO_FW);
}

TEST_F(VtolTypeTest, AboveTheHeightLimitOnlyTheExternalCommandQuadchutes)
{
	param_test::set_int("VT_FW_QC_HMAX", 100);
	param_test::set_int("VT_FW_QC_P", 30);
	Bench &b = bench();
	// 150 m is above the limit of 100, so the pitch of 35 degrees further down must not trigger
	// although it exceeds 30.
	b.in.z = -150.f;
	started();
	b.fly_to_fw();
	b.in.pitch = 35.f * kDeg;
	b.run(1.0);
	EXPECT_TRUE(b.events.empty());
	EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_FW);
	// The command is handled before the height gate is looked at, so it works where the pitch
	// check did not.
	b.command(vvs::VEHICLE_VTOL_STATE_MC, 1.f);
	b.run(0.2);
	EXPECT_EQ(count_event(b.events, events::ID("vtol_att_ctrl_quadchute_ext_cmd")), 1u);
}

// The recorded start moves from -50 to -25 with the reset, so z = -15 is a loss of 10 m and z = -4
// one of 21 m. Without the shift, the jump alone would count as 25 m and exceed the 20 m.
TEST_F(VtolTypeTest, EkfHeightResetMovesTheTransitionStartHeight)
{
	Bench &b = bench();
	b.in.z = -50.f;
	b.in.airspeed = 9.f;
	started();
	b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
	// These steps let the transition record its start height at -50 before the estimate jumps.
	b.run(0.5);
	// the estimate jumps 25 m down with a reset, then the vehicle sinks 10 m
	b.in.z = -25.f;
	b.in.delta_z = 25.f;
	// The counter keeps this value for the rest of the case, so the shift is applied once and the
	// later change of z counts as a real sink.
	b.in.z_reset_counter = 1;
	b.run(0.5);
	b.in.z = -15.f;
	b.run(0.5);
	EXPECT_TRUE(b.events.empty());
	EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_TRANSITION_TO_FW);
	// 11 m more exceeds the 20 m
	b.in.z = -4.f;
	b.run(0.2);
	EXPECT_EQ(count_event(b.events, events::ID("vtol_att_ctrl_quadchute_trans_alt_err")), 1u);
}

TEST_F(VtolTypeTest, QuadchuteEventIdsAreThoseOfTheMetadata)
{
	const struct {
		const char *name;
		uint32_t sub_id;
	} ids[] = {{"vtol_att_ctrl_quadchute_tout", 15869512}, {"vtol_att_ctrl_quadchute_ext_cmd", 1410140},
		{"vtol_att_ctrl_quadchute_min_alt", 15900704}, {"vtol_att_ctrl_quadchute_alt_loss", 9476947},
		{"vtol_att_ctrl_quadchute_trans_alt_err", 13471314}, {"vtol_att_ctrl_quadchute_max_pitch", 6006807},
		{"vtol_att_ctrl_quadchute_max_roll", 6847604}};

	for (const auto &id : ids) {
		// An ID has 1 in its top byte and the number from the metadata in the lower 24 bits. A
		// renamed event gets another number and fails here.
		EXPECT_EQ(events::ID(id.name), (1u << 24) + id.sub_id) << id.name;
	}
}

// Forward-thrust assist in hover: the pusher's thrust and the pitch of the published setpoint.
TEST_F(VtolTypeTest, ForwardThrustAssistByMode)
{
	struct Case {
		const char *what;
		int32_t mode;
		float height;
		bool landing;        // automatic with a land setpoint
		float sp_pitch_deg;
		float thrust;
		float pitch_deg;     // published setpoint pitch
	};
	// The scale of 0.7 times the sine of the 10 degrees of nose-down pitch that the assist takes
	// away.
	const float assist = 0.7f * sinf(10.f * kDeg);   // 0.122
	// The heights lie on either side of the two thresholds: 9 and 11 m for the first, 4 and 6 m
	// for the second. Where the assist works, the pitch goes from -10 to 0 and thrust appears;
	// where it is gated, the setpoint passes unchanged. A nose-up setpoint needs no assist.
	const Case cases[] = {
		{"disabled", 0, 20.f, false, -10.f, 0.f, -10.f},
		{"all modes", 4, 20.f, false, -10.f, assist, 0.f},
		{"all modes landing", 4, 2.f, true, -10.f, assist, 0.f},
		{"without land, landing", 1, 20.f, true, -10.f, 0.f, -10.f},
		{"without land", 1, 20.f, false, -10.f, assist, 0.f},
		{"above alt1, below", 2, 9.f, false, -10.f, 0.f, -10.f},
		{"above alt1", 2, 11.f, false, -10.f, assist, 0.f},
		{"above alt2, below", 3, 4.f, false, -10.f, 0.f, -10.f},
		{"above alt2", 3, 6.f, false, -10.f, assist, 0.f},
		{"alt1 without land, landing", 5, 20.f, true, -10.f, 0.f, -10.f},
		{"alt1 without land, below", 5, 9.f, false, -10.f, 0.f, -10.f},
		{"alt1 without land", 5, 11.f, false, -10.f, assist, 0.f},
		{"alt2 without land, landing", 6, 20.f, true, -10.f, 0.f, -10.f},
		{"alt2 without land, below", 6, 4.f, false, -10.f, 0.f, -10.f},
		{"alt2 without land", 6, 6.f, false, -10.f, assist, 0.f},
		{"nose up", 4, 20.f, false, 10.f, 0.f, 10.f},
		{"unknown mode has no gate", 9, 2.f, true, -10.f, assist, 0.f},
	};

	for (const Case &c : cases) {
		restart();
		param_test::set_int("VT_FWD_THRUST_EN", c.mode);
		Bench &b = bench();
		// Without a range finder the height comes from z, so a height of 9 m is z = -9.
		b.in.z = -c.height;
		// A landing takes both the automatic mode and a land setpoint, so the two switch together.
		b.in.auto_mode = c.landing;
		b.in.land_setpoint = c.landing;
		b.in.mc_roll = 5.f * kDeg;
		b.in.mc_pitch = c.sp_pitch_deg * kDeg;
		started();
		EXPECT_NEAR(b.out.thrust[0].xyz[0], c.thrust, 1e-4f) << c.what;
		EXPECT_NEAR(Bench::pitch_of(b.out.att_sp.q_d), c.pitch_deg * kDeg, 1e-4f) << c.what;
		// Roll must survive the pitch change; its tolerance is wider than that of the pitch.
		EXPECT_NEAR(Bench::roll_of(b.out.att_sp.q_d), 5.f * kDeg, 2e-3f) << c.what;
	}
}

TEST_F(VtolTypeTest, ForwardThrustAssistLimitsAndGuards)
{
	struct Case {
		const char *what;
		float scale;
		float sp_pitch_deg;
		float land_pitch_min_deg;
		bool climb_rate;
		float thrust;
		float pitch_deg;
	};
	// At 90 degrees down the scale of 5 would ask for a thrust of 5, which is limited to 0.9. With
	// a landing minimum of -5 degrees just the part between -10 and -5 is made up for: 0.7 *
	// (0.1736 - 0.0872) = 0.06. Without climb-rate control or with a zero scale, the pitch stays
	// as it was.
	const Case cases[] = {
		{"90 deg down", 5.f, -90.f, 0.f, true, 0.9f, 0.f},
		{"landing minimum", 0.7f, -10.f, -5.f, true, 0.7f * (sinf(-5.f * kDeg) - sinf(-10.f * kDeg)), -5.f},
		{"no climb-rate control", 0.7f, -10.f, 0.f, false, 0.f, -10.f},
		{"zero scale", 0.f, -10.f, 0.f, true, 0.f, -10.f},
	};

	for (const Case &c : cases) {
		restart();
		param_test::set_int("VT_FWD_THRUST_EN", 4);
		param_test::set_float("VT_FWD_THRUST_SC", c.scale);
		param_test::set_float("VT_LND_PITCH_MIN", c.land_pitch_min_deg);
		Bench &b = bench();
		b.in.climb_rate = c.climb_rate;
		// A case with a landing pitch minimum is flown as a landing, since that minimum takes the
		// place of the usual one there.
		b.in.auto_mode = c.land_pitch_min_deg != 0.f;
		b.in.land_setpoint = c.land_pitch_min_deg != 0.f;
		b.in.mc_pitch = c.sp_pitch_deg * kDeg;
		started();
		EXPECT_NEAR(b.out.thrust[0].xyz[0], c.thrust, 1e-4f) << c.what;

		// Leaves out the vertical case, where Euler angles are singular; its thrust is still
		// checked.
		if (c.sp_pitch_deg > -80.f) {
			EXPECT_NEAR(Bench::pitch_of(b.out.att_sp.q_d), c.pitch_deg * kDeg, 1e-3f) << c.what;
		}
	}
}

TEST_F(VtolTypeTest, ForwardThrustAssistIsOffAfterAQuadchute)
{
	param_test::set_int("VT_FWD_THRUST_EN", 4);
	Bench &b = bench();
	b.in.mc_pitch = -10.f * kDeg;
	started();
	// Proves that the assist works before the failure: about 0.12 is expected.
	EXPECT_GT(b.out.thrust[0].xyz[0], 0.1f);
	b.in.airspeed = 6.f;
	b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
	// At 6 m/s the transition fails after 6 s, so 6.5 s end in hover with the failure flag set.
	b.run(6.5);
	ASSERT_TRUE(b.out.status.fixed_wing_system_failure);
	// In hover again with the same nose-down setpoint, the thrust is exactly zero and the pitch is
	// no longer limited.
	EXPECT_EQ(b.out.thrust[0].xyz[0], 0.f);
	EXPECT_NEAR(Bench::pitch_of(b.out.att_sp.q_d), -10.f * kDeg, 1e-4f);
}

/*
 * Takes parameters, flags, setpoints and measurements by reference on each call and keeps only its
 * own state: two integrators, the energy rate filter, the underspeed ratio and the last setpoints.
 * Initialise once to get a starting point without rate limits, then update with the elapsed time.
 * The private structs carry intermediate values from the airspeed and altitude loops through
 * energy rates to pitch and throttle.
 */
#pragma once

// Energy-based pitch and throttle control: throttle drives the total specific energy rate, pitch the
// rate of the balance between potential and kinetic energy.

#include "TECSAltitudeReferenceModel.hpp"

#include <lib/mathlib/math/filter/AlphaFilter.hpp>

class TECSControl
{
public:
	static constexpr float kGravity = 9.80665f;

	// SI units, with pitch in radians and throttle as a fraction. The minimum limits must not
	// exceed the maximum ones, since results are clamped between them.
	struct Param {
		float max_sink_rate{5.f};
		float min_sink_rate{2.f};
		float max_climb_rate{5.f};
		float vert_accel_limit{0.f};
		float equivalent_airspeed_trim{15.f};
		// Reference for underspeed detection and also the lowest airspeed used by the pitch
		// integrator.
		float tas_min{10.f};
		float tas_max{20.f};
		float pitch_max{0.5f};
		float pitch_min{-0.5f};
		float throttle_trim{0.f};
		float throttle_max{1.f};
		float throttle_min{0.1f};
		float altitude_error_gain{0.2f};
		float altitude_setpoint_gain_ff{0.f};
		// Fraction of the trim airspeed, not of the current one: 0.15 at 15 m/s makes a margin of
		// 2.25 m/s.
		float tas_error_percentage{0.15f};
		float airspeed_error_gain{0.1f};
		float ste_rate_time_const{0.1f};
		float seb_rate_ff{1.f};
		float pitch_speed_weight{1.f};
		// Zero switches the integrator off and clears it on the next update; the throttle
		// integrator gain does the same while airspeed is enabled.
		float integrator_gain_pitch{0.f};
		float pitch_damping_gain{0.f};
		float integrator_gain_throttle{0.f};
		float throttle_damping_gain{0.f};
		// Throttle range per second; zero means no slew limit.
		float throttle_slewrate{0.f};
		// Energy rate in m^2/s^3 added per unit of load factor above 1, so 15 at a load factor of
		// 1.2 adds 3.
		float load_factor_correction{0.f};
		float load_factor{1.f};
		// From 0 to 1. It widens the airspeed loop's bound, shifts pitch towards speed and blends
		// throttle to its minimum.
		float fast_descend{0.f};
	};

	struct Flag {
		bool airspeed_enabled{false};
		// Has no effect unless airspeed_enabled is set as well.
		bool detect_underspeed_enabled{false};
	};

	struct Setpoint {
		TECSAltitudeReferenceModel::AltitudeReferenceState altitude_reference;
		// NaN selects the altitude loop; a finite value replaces its output.
		float altitude_rate_setpoint_direct;
		float tas_setpoint;
	};

	struct Input {
		float altitude;
		float altitude_rate;
		float tas;
		float tas_rate;
	};

	struct DebugOutput {
		float altitude_rate_control;
		float true_airspeed_derivative_control;
		float total_energy_rate_estimate;
		float total_energy_rate_sp;
		float energy_balance_rate_estimate;
		float energy_balance_rate_sp;
		float pitch_integrator;
		float throttle_integrator;
	};

	void initialize(const Setpoint &setpoint, const Input &input, Param &param, const Flag &flag);
	void update(float dt, const Setpoint &setpoint, const Input &input, Param &param, const Flag &flag);

	float getPitchSetpoint() const { return _pitch_setpoint; }
	float getThrottleSetpoint() const { return _throttle_setpoint; }
	float getRatioUndersped() const { return _ratio_undersped; }
	const DebugOutput &getDebugOutput() const { return _debug_output; }

	// Leaves the stored setpoints and the energy rate filter alone; initialize overwrites those
	// itself.
	void resetIntegrals()
	{
		_pitch_integ_state = 0.f;
		_throttle_integ_state = 0.f;
	}

private:
	// STE_rate_max is positive and STE_rate_min negative, so their difference is a positive span
	// to divide by.
	struct STERateLimit {
		float STE_rate_max;
		float STE_rate_min;
	};

	// One demanded and one measured value of the same rate, so that the error is setpoint minus
	// estimate.
	struct ControlValues {
		float setpoint;
		float estimate;
	};

	struct SpecificEnergyRates {
		ControlValues ske_rate;
		ControlValues spe_rate;
	};

	struct AltitudePitchControl {
		float altitude_rate_setpoint;
		float tas_rate_setpoint;
		float tas_setpoint;
	};

	// Each weight lies between 0 and 2.
	struct SpecificEnergyWeighting {
		float spe_weighting;
		float ske_weighting;
	};

	static STERateLimit calculateTotalEnergyRateLimit(const Param &param);
	float _calcAirspeedControlOutput(const Setpoint &setpoint, const Input &input, const Param &param,
					 const Flag &flag) const;
	float _calcAltitudeControlOutput(const Setpoint &setpoint, const Input &input, const Param &param) const;
	static SpecificEnergyRates _calcSpecificEnergyRates(const AltitudePitchControl &control_setpoint,
			const Input &input);
	void _detectUnderspeed(const Input &input, const Param &param, const Flag &flag);
	SpecificEnergyWeighting _updateSpeedAltitudeWeights(const Param &param, const Flag &flag) const;
	void _calcPitchControlUpdate(float dt, const Input &input, const ControlValues &seb_rate, const Param &param);
	float _calcPitchControlOutput(const Input &input, const ControlValues &seb_rate, const Param &param,
				      const Flag &flag) const;
	void _calcThrottleControlUpdate(float dt, const STERateLimit &limit, const ControlValues &ste_rate,
					const Param &param, const Flag &flag);
	float _calcThrottleControlOutput(const STERateLimit &limit, const ControlValues &ste_rate, const Param &param,
					 const Flag &flag) const;

	// Steps shared by initialize and update; the integrators and rate limits only run on update.
	float controlPitch(float dt, const Setpoint &setpoint, const Input &input, const Param &param, const Flag &flag,
			   bool update_states, SpecificEnergyRates &rates);
	float controlThrottle(float dt, const SpecificEnergyRates &rates, const Param &param, const Flag &flag,
			      bool update_states);

	AlphaFilter<float> _ste_rate_estimate_filter;
	float _pitch_integ_state{0.f};
	float _throttle_integ_state{0.f};
	DebugOutput _debug_output{};
	// These are state as well as output: the next update limits its change from them and checks
	// them to stop the integrators at a limit.
	float _pitch_setpoint{0.f};
	float _throttle_setpoint{0.f};
	// Written in the pitch step and read in the throttle step of the same run; 0 is normal flight
	// and 1 full underspeed.
	float _ratio_undersped{0.f};
};

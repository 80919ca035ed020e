/*
 * Declares a filter driven by time stamps: call update() and the fuse methods with the same clock,
 * and read the result through the getters once is_estimate_valid() is true. The setters only
 * change what later steps use; reset_scale_to_init() is what puts a new initial scale into a
 * running filter.
 */
#pragma once
// Horizontal wind and airspeed scale from ground velocity, attitude, true airspeed and the assumption
// of zero sideslip: a three-state extended Kalman filter.

#include <matrix/math.hpp>

#include <stdint.h>

class WindEstimator
{
public:
	void update(uint64_t now);

	void fuse_airspeed(uint64_t now, float true_airspeed, const matrix::Vector3f &velI, float hor_vel_variance,
			   const matrix::Quatf &q_att);
	void fuse_beta(uint64_t now, const matrix::Vector3f &velI, float hor_vel_variance, const matrix::Quatf &q_att);

	bool initialise(uint64_t now, const matrix::Vector3f &velI, float hor_vel_variance, float heading, float tas_meas,
			float tas_variance);

	// Variance gained per second by each wind axis.
	void set_wind_process_noise_spectral_density(float psd) { _wind_psd = psd; }
	// A variance in (m/s)^2, not a standard deviation.
	void set_tas_noise(float variance) { _tas_var = variance; }
	// The state multiplies true airspeed to predict the reading, so a correction factor enters as
	// its reciprocal: 0.05 is raised to 0.1 and stored as 10.
	void set_scale_init(float scale);
	void reset_scale_to_init();

	bool is_estimate_valid() const { return _initialised; }
	// Stays true from an initialisation until the next update() of a valid filter.
	bool reset_happened() const { return _wind_estimator_reset; }

	matrix::Vector2f get_wind() const { return matrix::Vector2f{_state(0), _state(1)}; }
	float get_tas_scale() const { return _state(2); }
	float get_tas_scale_var() const { return _P(2, 2); }
	matrix::Vector2f get_wind_var() const { return matrix::Vector2f{_P(0, 0), _P(1, 1)}; }
	// Innovations of gated-out measurements are kept too, so these show what was rejected.
	float get_tas_innov() const { return _tas_innov; }
	float get_tas_innov_var() const { return _tas_innov_var; }
	float get_beta_innov() const { return _beta_innov; }
	float get_beta_innov_var() const { return _beta_innov_var; }

private:
	static constexpr float kInitialWindError = 2.5f;
	static constexpr float kTasScalePsd = 1e-8f;
	static constexpr float kBetaVar = 0.0225f;
	// Gates in standard deviations of the innovation.
	static constexpr float kTasGate = 4.f;
	static constexpr float kBetaGate = 1.f;
	static constexpr float kTASScalePSDMultiplier = 100.f;
	static constexpr uint64_t kTASScaleFastLearnTime = 300000000;

	void fuse(const matrix::Vector3f &H, float innovation, float innovation_variance, float gate, uint64_t now,
		  const matrix::Vector3f &velI, float hor_vel_variance, float heading, float tas_meas);
	void run_sanity_checks();

	// North wind, east wind, airspeed scale; _P uses the same order.
	matrix::Vector3f _state{0.f, 0.f, 1.f};
	matrix::SquareMatrix<float, 3> _P{};
	float _tas_innov{0.f};
	float _tas_innov_var{0.f};
	float _beta_innov{0.f};
	float _beta_innov_var{0.f};
	bool _initialised{false};
	float _wind_psd{0.01f};
	float _tas_var{1.96f};
	float _scale_init{1.f};
	uint64_t _time_last_airspeed_fuse{0};
	uint64_t _time_last_beta_fuse{0};
	uint64_t _time_last_update{0};
	uint64_t _time_initialised{0};
	bool _wind_estimator_reset{false};
};

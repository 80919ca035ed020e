#pragma once
// Levenberg-Marquardt fit of magnetometer samples to a sphere (offset, radius) or an ellipsoid
// (offset, symmetric matrix A): for a sample p, |A (p - offset)| should equal the radius.

#include <matrix/math.hpp>

#include <stdint.h>

struct sphere_params {
	matrix::Vector3f offset;
	matrix::Vector3f diag{1.f, 1.f, 1.f};
	matrix::Vector3f offdiag; // xy, xz, yz
	float radius{0.2f};
};

struct iteration_result {
	enum class STATUS : uint8_t { SUCCESS = 0, FAILURE = 1 };

	float gradient_damping{1.f};
	float cost{1e30f};
	STATUS result{STATUS::FAILURE};
};

// 0 when the fit converged, 1 otherwise; the parameters hold the last accepted values either way.
// steps, when given, gets the number of steps run (the converging one included).
int lm_mag_fit(const float x[], const float y[], const float z[], unsigned samples_collected, sphere_params &params,
	       bool full_ellipsoid, unsigned *steps = nullptr);

// One step on (radius, offset); A is kept.
void lm_sphere_fit_iteration(const float x[], const float y[], const float z[], unsigned samples_collected,
			     sphere_params &params, iteration_result &result);

// One step on (offset, diag, offdiag); the radius is kept.
void lm_ellipsoid_fit_iteration(const float x[], const float y[], const float z[], unsigned samples_collected,
				sphere_params &params, iteration_result &result);

#pragma once
// Pieces shared by the camera trigger and capture drivers: the board outputs by function, command
// fields as whole numbers, and the real-time clock in microseconds.

#include <kav_os/time.h>
#include <lib/parameters/param.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>

namespace camera_common
{

constexpr int kOutputs = 16;
constexpr int32_t kFunctionCameraTrigger = 2000;
constexpr int32_t kFunctionCameraCapture = 2032;

// The zero-based index of the first of the board's outputs from `from` on whose function parameter
// (PWM_AUX_FUNC1 onwards) is `function`, or -1. Outputs without a parameter are skipped.
inline int output_with_function(int32_t function, int from = 0)
{
	for (int i = from; i < kOutputs; i++) {
		char name[17];
		snprintf(name, sizeof(name), "%s_%s%d", "PWM_AUX", "FUNC", i + 1);
		const param_t handle = param_find(name);
		int32_t value = 0;

		if (handle != PARAM_INVALID && param_get(handle, &value) == 0 && value == function) {
			return i;
		}
	}

	return -1;
}

// A command field as a whole number; false when it is not finite or beyond what a field means.
inline bool rounded(float value, int32_t &out)
{
	if (!isfinite(value) || fabsf(value) > 1e6f) {
		return false;
	}

	out = int32_t(lroundf(value));
	return true;
}

inline uint64_t rtc_now_us()
{
	timespec ts{};
	kav_clock_gettime(KAV_CLOCK_REALTIME, &ts);
	return uint64_t(ts.tv_sec) * 1000000ull + uint64_t(ts.tv_nsec) / 1000ull;
}

} // namespace camera_common

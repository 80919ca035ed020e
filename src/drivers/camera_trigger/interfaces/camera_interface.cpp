#include "camera_interface.h"

#include <lib/parameters/param.h>

#include <stdio.h>

namespace
{
constexpr int kOutputs = 16;
constexpr int32_t kFunctionCameraTrigger = 2000;
} // namespace

CameraInterface::CameraInterface()
{
	for (int &p : _pins) {
		p = kNoPin;
	}
}

void CameraInterface::get_pins()
{
	for (int &p : _pins) {
		p = kNoPin;
	}

	int count = 0;

	for (int i = 0; i < kOutputs && count < kMaxPins; i++) {
		char name[17];
		snprintf(name, sizeof(name), "%s_%s%d", "PWM_AUX", "FUNC", i + 1);
		const param_t handle = param_find(name);
		int32_t function = 0;

		if (handle == PARAM_INVALID || param_get(handle, &function) != 0) {
			continue;
		}

		if (function == kFunctionCameraTrigger) {
			_pins[count++] = i;
		}
	}
}

int CameraInterface::pin_count() const
{
	int n = 0;

	while (n < kMaxPins && _pins[n] >= 0) {
		n++;
	}

	return n;
}

void CameraInterface::drop_pin(int i)
{
	for (int k = i; k + 1 < kMaxPins; k++) {
		_pins[k] = _pins[k + 1];
	}

	_pins[kMaxPins - 1] = kNoPin;
}

void CameraInterface::format_pins(char *buf, unsigned size) const
{
	unsigned len = 0;
	buf[0] = '\0';

	for (int i = 0; i < kMaxPins && _pins[i] >= 0 && len + 6 < size; i++) {
		len += unsigned(snprintf(buf + len, size - len, "[%d]", _pins[i] + 1));
	}
}

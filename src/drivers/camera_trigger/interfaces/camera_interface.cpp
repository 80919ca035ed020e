/*
 * Keeps the table of trigger outputs that the pin interfaces share. Used entries are packed at the
 * front and the rest are kNoPin, so loops can stop at the first negative entry.
 */
#include "camera_interface.h"

#include <camera_common.h>

#include <stdio.h>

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

	// Each search resumes after the last output found, so the pins come out in ascending order.
	for (int i = camera_common::output_with_function(camera_common::kFunctionCameraTrigger); i >= 0 && count < kMaxPins;
	     i = camera_common::output_with_function(camera_common::kFunctionCameraTrigger, i + 1)) {
		_pins[count++] = i;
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

	// Six spare bytes are enough for "[32]" and its terminator.
	for (int i = 0; i < kMaxPins && _pins[i] >= 0 && len + 6 < size; i++) {
		len += unsigned(snprintf(buf + len, size - len, "[%d]", _pins[i] + 1));
	}
}

#pragma once
// Shutter on plain GPIO levels of the trigger outputs' pins (TRIG_POLARITY 0: active low).

#include "camera_interface.h"

class CameraInterfaceGPIO : public CameraInterface
{
public:
	CameraInterfaceGPIO();
	~CameraInterfaceGPIO() override;

	void trigger(bool trigger_on_true) override;
	void info() override;
	void setup() override;

private:
	int32_t _p_polarity{0};
	bool _trigger_invert{true};
	uint32_t _triggers[kMaxPins] {};   // GPIO configuration of each pin, 0 = none
	uint32_t _allocated_channels{0};
};

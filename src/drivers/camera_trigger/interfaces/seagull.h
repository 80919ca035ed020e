#pragma once
// Seagull MAP2 adapter on two consecutive trigger outputs: the first carries power and keep-alive,
// the second the shutter.

#include "camera_interface.h"

class CameraInterfaceSeagull : public CameraInterface
{
public:
	CameraInterfaceSeagull();
	~CameraInterfaceSeagull() override;

	void trigger(bool trigger_on_true) override;
	void send_toggle_power(bool enable) override;
	void send_keep_alive(bool enable) override;
	void info() override;
	bool has_power_control() override { return true; }
	bool is_powered_on() override { return _camera_is_on; }
	void setup() override;

private:
	bool _camera_is_on{false};
	int _first{kNoPin};    // the pair in use
	int _second{kNoPin};
};

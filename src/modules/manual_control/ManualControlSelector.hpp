/*
 * Holds the chosen input, its instance and the rules for replacing it. Mode and timeout must be
 * set before samples arrive, since the initial timeout of 0 refuses them.
 */
#pragma once
// Chooses one pilot input among the candidates by the configured source mode.

#include <drivers/drv_hrt.h>
#include <vidi/topics/manual_control_setpoint.h>

enum class RcInMode : int32_t {
	RcOnly = 0,
	MavLinkOnly = 1,
	RcOrMavlinkWithFallback = 2,
	RcOrMavlinkKeepFirst = 3,
	DisableManualControl = 4,
	PriorityRcThenMavlinkAscending = 5,
	PriorityMavlinkAscendingThenRc = 6,
	PriorityRcThenMavlinkDescending = 7,
	PriorityMavlinkDescendingThenRc = 8,
};

class ManualControlSelector
{
public:
	// A value outside the list is stored as it is and then refuses every input through the default
	// case.
	void setRcInMode(int32_t mode) { _rc_in_mode = RcInMode(mode); }
	void setTimeout(uint64_t timeout_us) { _timeout = timeout_us; }
	void updateValidityOfChosenInput(hrt_abstime now);
	void updateWithNewInputSample(hrt_abstime now, const manual_control_setpoint_s &input, int instance);
	// The reference is writable, and a changed source or valid flag alters the next selection.
	manual_control_setpoint_s &setpoint() { return _setpoint; }
	int instance() const { return _instance; }

private:
	bool isInputValid(const manual_control_setpoint_s &input, hrt_abstime now) const;

	manual_control_setpoint_s _setpoint{};
	uint64_t _timeout{0};
	RcInMode _rc_in_mode{RcInMode::RcOnly};
	int _instance{-1};
	uint8_t _first_valid_source{manual_control_setpoint_s::SOURCE_UNKNOWN};
};

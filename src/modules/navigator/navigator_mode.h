#pragma once
// The base of every navigation mode: activation, active, inactivation and inactive steps.

#include <stdint.h>

class Navigator;

class NavigatorMode
{
public:
	NavigatorMode(Navigator *navigator, uint8_t navigator_state_id);
	virtual ~NavigatorMode() = default;
	NavigatorMode(const NavigatorMode &) = delete;
	NavigatorMode &operator=(const NavigatorMode &) = delete;

	virtual void initialize() = 0;

	// One step per navigator cycle, chosen by the activity now and in the previous cycle.
	void run(bool active);

	bool isActive() const { return _active; }
	uint8_t getNavigatorStateId() const { return _navigator_state_id; }

protected:
	virtual void on_inactive() {}
	virtual void on_activation();
	virtual void on_inactivation() {}
	virtual void on_active() {}
	virtual void updateFailsafeChecks() {}

	Navigator *_navigator{nullptr};

private:
	bool _active{false};
	uint8_t _navigator_state_id{0};
};

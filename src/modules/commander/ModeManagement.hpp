/*
 * Declares two fixed-size slot tables and the manager that owns both and links their entries by
 * id. Modes are addressed by nav state and executors by ids starting at 1, and each table turns
 * its id into an array index. The caller runs ModeManagement::update() once per cycle, acts on the
 * UpdateRequest it fills, and reports mode changes back through the ModeChangeHandler overrides,
 * which decide the executor in charge. The queries then resolve replacements, control flags and
 * overrides from that state.
 */
#pragma once
// The registry of external modes and mode executors: registrations over the bridge, the nav states
// EXTERNAL1-8 (kept per name across reboots by COM_MODEn_HASH), replacement of internal modes,
// configuration overrides and control-setpoint configurations.

#include "HealthAndArmingChecks/checks/externalChecks.hpp"
#include "UserModeIntention.hpp"

#include <drivers/drv_hrt.h>
#include <lib/parameters/param.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/config_overrides.h>
#include <vidi/topics/register_ext_component_reply.h>
#include <vidi/topics/register_ext_component_request.h>
#include <vidi/topics/unregister_ext_component.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_status.h>

#include <stdint.h>

class Modes
{
public:
	static constexpr uint8_t FIRST_EXTERNAL_NAV_STATE = vehicle_status_s::NAVIGATION_STATE_EXTERNAL1;
	static constexpr uint8_t LAST_EXTERNAL_NAV_STATE = vehicle_status_s::NAVIGATION_STATE_EXTERNAL8;
	static constexpr int MAX_NUM = LAST_EXTERNAL_NAV_STATE - FIRST_EXTERNAL_NAV_STATE + 1;
	// Means both "no nav state" and "replaces nothing"; it lies outside the external range, so
	// valid(NONE) is false.
	static constexpr uint8_t NONE = 255;

	// One slot of the table. The two registration ids are -1 until ModeManagement links the entry
	// to its arming check and executor.
	struct Mode {
		Mode();

		char name[sizeof(register_ext_component_request_s::name)] {};
		bool valid{false};
		uint8_t replaces_nav_state{NONE};
		// Remembers that the fall-back event was sent for this registration.
		bool unresponsive_reported{false};
		int arming_check_registration_id{-1};
		int mode_executor_registration_id{-1};
		bool request_offboard_setpoints{false};
		config_overrides_s overrides{};
		vehicle_control_mode_s config_control_setpoint{};
	};

	Modes();

	static bool isExternal(uint8_t nav_state)
	{
		return nav_state >= FIRST_EXTERNAL_NAV_STATE && nav_state <= LAST_EXTERNAL_NAV_STATE;
	}

	// 32-bit FNV-1a of the name; 0 is reserved for an unused slot and becomes 1.
	static int32_t nameHash(const char *name);

	bool hasFreeExternalModes() const;
	// Returns the mode's nav state, or NONE.
	uint8_t addExternalMode(const Mode &mode);
	bool removeExternalMode(uint8_t nav_state, const char *name);
	// The range test comes first and guards the array access, so any uint8_t may be passed.
	bool valid(uint8_t nav_state) const { return isExternal(nav_state) && _modes[nav_state - FIRST_EXTERNAL_NAV_STATE].valid; }
	// No range check: a nav state outside the external range would index past the array.
	Mode &mode(uint8_t nav_state) { return _modes[nav_state - FIRST_EXTERNAL_NAV_STATE]; }
	const Mode &mode(uint8_t nav_state) const { return _modes[nav_state - FIRST_EXTERNAL_NAV_STATE]; }

private:
	Mode _modes[MAX_NUM];
	// Same index as _modes; each parameter holds the hash of the name tied to that slot, or 0.
	param_t _hash_params[MAX_NUM];
};

class ModeExecutors
{
public:
	static constexpr int MAX_NUM = 5;
	// Starting at 1 leaves 0 free to mean that no executor is in charge.
	static constexpr int FIRST_EXECUTOR_ID = 1;

	struct ModeExecutor {
		config_overrides_s overrides{};
		uint8_t owned_nav_state{Modes::NONE};
		bool valid{false};
	};

	bool hasFreeExecutors() const;
	// Returns the executor id, or -1.
	int addExecutor(const ModeExecutor &executor);
	void removeExecutor(int id);
	bool valid(int id) const { return id >= FIRST_EXECUTOR_ID && id < FIRST_EXECUTOR_ID + MAX_NUM && _executors[id - FIRST_EXECUTOR_ID].valid; }
	ModeExecutor &executor(int id) { return _executors[id - FIRST_EXECUTOR_ID]; }
	const ModeExecutor &executor(int id) const { return _executors[id - FIRST_EXECUTOR_ID]; }

private:
	ModeExecutor _executors[MAX_NUM] {};
};

class ModeManagement : public ModeChangeHandler
{
public:
	// Filled by update(), which only ever sets the flags. The caller has to pass a fresh one each
	// cycle: a change flag left set would keep new registrations from being read.
	struct UpdateRequest {
		bool change_user_intended_nav_state{false};
		uint8_t user_intended_nav_state{0};
		bool control_setpoint_update{false};
	};

	// Bounds the messages taken from one topic in a cycle, so a flood cannot hold up the caller's
	// loop.
	static constexpr int kMaxPerCycle = 5;
	static constexpr int kMaxOverridesPerCycle = 4;
	static constexpr hrt_abstime kOverridesRepublishUs = 500000;
	// Allowed age of a setpoint configuration at the moment its mode is entered, 10 ms; one may
	// arrive shortly before the switch.
	static constexpr hrt_abstime kControlSetpointMaxAgeUs = 10000;

	explicit ModeManagement(ExternalChecks &external_checks);
	~ModeManagement() override = default;

	void onUserIntendedNavStateChange(ModeChangeSource source, uint8_t user_intended_nav_state) override;
	uint8_t getReplacedModeIfAny(uint8_t nav_state) override;
	uint8_t onDisarm(uint8_t stored_nav_state) override;

	void update(bool armed, uint8_t user_intended_nav_state, UpdateRequest &request);

	// Set by the commander each cycle: a failsafe action stronger than a warning leaves no executor in charge.
	void setFailsafeActionActive(bool active) { _failsafe_action_active = active; }

	uint8_t getNavStateReplacementIfValid(uint8_t nav_state, bool report_error);
	// The stored id is only masked during a failsafe action, so the same executor is in charge
	// again once the action ends.
	int modeExecutorInCharge() const { return _failsafe_action_active ? 0 : _mode_executor_in_charge; }
	uint8_t getNavStateDisplay(uint8_t nav_state) const;
	void updateControlMode(uint8_t nav_state, vehicle_control_mode_s &mode);
	// current is both input and output: it holds the last published overrides and their time, so
	// the caller must keep it between calls.
	void updateActiveConfigOverrides(uint8_t nav_state, config_overrides_s &current);
	void getModeStatus(uint32_t &valid_nav_state_mask, uint32_t &can_set_nav_state_mask) const;
	bool currentModeAcceptsOffboardSetpoints(uint8_t nav_state) const;
	void printStatus() const;

private:
	void checkNewRegistrations(UpdateRequest &request);
	void checkUnregistrations(uint8_t user_intended_nav_state, UpdateRequest &request);
	void checkConfigControlSetpointUpdates(UpdateRequest &request);
	void checkConfigOverrides();
	void removeUnresponsiveModes(uint8_t user_intended_nav_state);
	void refuseRegistrations();
	void removeMode(uint8_t nav_state);
	void reply(const register_ext_component_request_s &request, bool success, int arming_check_id, int mode_id,
		   int executor_id);

	ExternalChecks &_external_checks;
	Modes _modes;
	ModeExecutors _mode_executors;
	bool _failsafe_action_active{false};
	// 0 when none is in charge.
	int _mode_executor_in_charge{0};
	bool _invalid_mode_printed{false};
	// Starts at NAVIGATION_STATE_MAX so that the first nav state served counts as a change and
	// sets the time below.
	uint8_t _last_served_nav_state{vehicle_status_s::NAVIGATION_STATE_MAX};
	hrt_abstime _last_served_change_us{0};

	vIDI::Subscription _config_control_setpoints_sub{ORB_ID(config_control_setpoints)};
	vIDI::Subscription _register_ext_component_request_sub{ORB_ID(register_ext_component_request)};
	vIDI::Subscription _unregister_ext_component_sub{ORB_ID(unregister_ext_component)};
	vIDI::Subscription _config_overrides_request_sub{ORB_ID(config_overrides_request)};
	vIDI::Publication<register_ext_component_reply_s> _register_ext_component_reply_pub{ORB_ID(register_ext_component_reply)};
	vIDI::Publication<config_overrides_s> _config_overrides_pub{ORB_ID(config_overrides)};
};

/*
 * Keeps two slot tables, external modes and their executors, in step with requests arriving over
 * vidi topics, and answers from them which nav state, control flags and overrides apply. One call
 * to update() drops silent modes, takes registrations and unregistrations, then reads
 * configuration messages; results land in the tables and in an UpdateRequest for the caller. The
 * query methods read the same tables. A mode entry holds the ids of its executor and arming check,
 * so removeMode() takes mode and executor out together. mode() and executor() index without a
 * range check, so an id from outside has to pass valid() first.
 */
#include "ModeManagement.hpp"

#include "mode_util.h"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>

#include <stdio.h>
#include <string.h>

namespace
{

using vs = vehicle_status_s;

// Switches on the whole control cascade, from position down to allocation. Only these flags are
// written; the other fields of the struct keep what the caller had in them.
void enableDefaultControl(vehicle_control_mode_s &mode)
{
	mode.flag_control_position_enabled = true;
	mode.flag_control_velocity_enabled = true;
	mode.flag_control_altitude_enabled = true;
	mode.flag_control_climb_rate_enabled = true;
	mode.flag_control_acceleration_enabled = true;
	mode.flag_control_attitude_enabled = true;
	mode.flag_control_rates_enabled = true;
	mode.flag_control_allocation_enabled = true;
}

// Copies at most N - 1 characters and zeroes the rest, so dst is terminated and carries no
// leftover bytes into a message. With N = 4 and src "abcdef", dst becomes "abc" and a zero. src
// needs a terminator or N - 1 readable bytes.
template<size_t N>
void copyName(char (&dst)[N], const char *src)
{
	size_t n = 0;

	while (n < N - 1 && src[n] != '\0') {
		dst[n] = src[n];
		++n;
	}

	memset(dst + n, 0, N - n);
}

// The timestamp is not compared: a stored override and the last published one carry different
// times, and comparing them would make updateActiveConfigOverrides() see a change without one.
bool sameOverrides(const config_overrides_s &a, const config_overrides_s &b)
{
	return a.defer_failsafes_timeout_s == b.defer_failsafes_timeout_s && a.disable_auto_disarm == b.disable_auto_disarm
	       && a.defer_failsafes == b.defer_failsafes && a.disable_auto_set_home == b.disable_auto_set_home
	       && a.source_type == b.source_type && a.source_id == b.source_id;
}

} // namespace

// The default flags are set but the timestamp stays 0, which updateControlMode() takes to mean
// that no configuration has been received.
Modes::Mode::Mode()
{
	enableDefaultControl(config_control_setpoint);
}

// Handles are looked up once, by slot index: slot 3 belongs to COM_MODE3_HASH and to nav state
// FIRST_EXTERNAL_NAV_STATE + 3. A handle equal to PARAM_INVALID takes its slot out of use in
// addExternalMode().
Modes::Modes()
{
	for (int i = 0; i < MAX_NUM; ++i) {
		char name[17];
		snprintf(name, sizeof(name), "COM_MODE%i_HASH", i);
		_hash_params[i] = param_find(name);
	}
}

int32_t Modes::nameHash(const char *name)
{
	uint32_t hash = 2166136261u;

	for (const char *c = name; *c != '\0'; ++c) {
		// Without the cast, a byte of 0x80 or above would be sign-extended where char is signed,
		// and would flip the upper 24 bits of the hash as well.
		hash ^= uint8_t(*c);
		hash *= 16777619u;
	}

	return hash == 0 ? 1 : int32_t(hash);
}

bool Modes::hasFreeExternalModes() const
{
	for (const Mode &m : _modes) {
		if (!m.valid) {
			return true;
		}
	}

	return false;
}

// Prefers a free slot whose stored hash matches the name, then a free slot whose parameter is 0,
// then the first free slot. This brings a mode back to its nav state: if COM_MODE1_HASH holds the
// hash of "inspect", that mode gets slot 1 even while slot 0 is empty. The whole table is scanned
// before deciding, since a match in a late slot wins over an earlier free one.
uint8_t Modes::addExternalMode(const Mode &mode)
{
	const int32_t hash = nameHash(mode.name);
	int first_unused = -1;
	int first_free = -1;
	int matching = -1;

	for (int i = 0; i < MAX_NUM; ++i) {
		if (_hash_params[i] == PARAM_INVALID) {
			continue;
		}

		int32_t stored = 0;
		param_get(_hash_params[i], &stored);

		if (!_modes[i].valid) {
			if (first_free == -1) {
				first_free = i;
			}

			if (stored == 0 && first_unused == -1) {
				first_unused = i;
			}
		}

		if (stored == hash) {
			matching = i;
		}
	}

	int slot = -1;

	if (matching == -1) {
		// first_free is used only when the free slots are all tied to other names. Writing the new
		// hash reassigns the slot, and its previous name counts as new the next time it registers.
		slot = first_unused != -1 ? first_unused : first_free;

		if (slot != -1) {
			param_set_no_notification(_hash_params[slot], &hash);
		}

	} else if (!_modes[matching].valid) {
		slot = matching;

	} else {
		KAV_WARN("Mode '%s' already registered (as '%s')", mode.name, _modes[matching].name);

		// The hash already belongs to the running entry, so it is not stored a second time: two
		// slots with one hash would make the match ambiguous. An unused slot already holds 0; a
		// slot tied to another name is reset to 0.
		if (first_unused != -1) {
			slot = first_unused;

		} else {
			slot = first_free;

			if (slot != -1) {
				const int32_t unused = 0;
				param_set_no_notification(_hash_params[slot], &unused);
			}
		}
	}

	if (slot == -1 || _modes[slot].valid) {
		KAV_ERR("logic error");
		return NONE;
	}

	_modes[slot] = mode;
	_modes[slot].valid = true;
	return uint8_t(FIRST_EXTERNAL_NAV_STATE + slot);
}

bool Modes::removeExternalMode(uint8_t nav_state, const char *name)
{
	if (!valid(nav_state) || strncmp(mode(nav_state).name, name, sizeof(Mode::name)) != 0) {
		KAV_ERR("trying to remove invalid mode %s", name);
		return false;
	}

	// A fresh Mode also resets the linked ids, the overrides and unresponsive_reported. The hash
	// parameter is left alone, so the same name finds this slot again.
	mode(nav_state) = Mode{};
	return true;
}

bool ModeExecutors::hasFreeExecutors() const
{
	for (const ModeExecutor &e : _executors) {
		if (!e.valid) {
			return true;
		}
	}

	return false;
}

int ModeExecutors::addExecutor(const ModeExecutor &executor)
{
	for (int i = 0; i < MAX_NUM; ++i) {
		if (!_executors[i].valid) {
			_executors[i] = executor;
			_executors[i].valid = true;
			return FIRST_EXECUTOR_ID + i;
		}
	}

	return -1;
}

void ModeExecutors::removeExecutor(int id)
{
	if (valid(id)) {
		executor(id) = ModeExecutor{};
	}
}

// The checks are kept by reference and must outlive this object.
ModeManagement::ModeManagement(ExternalChecks &external_checks) : _external_checks(external_checks)
{
	_external_checks.setExternalNavStates(Modes::FIRST_EXTERNAL_NAV_STATE, Modes::LAST_EXTERNAL_NAV_STATE);
}

// Silent modes go first so that their slots can be given out in the same cycle, while slots freed
// by an unregistration are available only from the next one. Configuration is read last, armed or
// not, so a mode registered in this cycle can already be configured.
void ModeManagement::update(bool armed, uint8_t user_intended_nav_state, UpdateRequest &request)
{
	_external_checks.update();

	// changes of the registry only while disarmed, unless allowed in flight
	if (armed && !_external_checks.allowUpdateWhileArmed()) {
		refuseRegistrations();

	} else {
		removeUnresponsiveModes(user_intended_nav_state);
		checkNewRegistrations(request);
		checkUnregistrations(user_intended_nav_state, request);
	}

	checkConfigControlSetpointUpdates(request);
	checkConfigOverrides();
}

void ModeManagement::reply(const register_ext_component_request_s &request, bool success, int arming_check_id,
			   int mode_id, int executor_id)
{
	register_ext_component_reply_s reply{};
	reply.request_id = request.request_id;
	reply.kav_ros2_api_version = register_ext_component_request_s::LATEST_KAV_ROS2_API_VERSION;
	copyName(reply.name, request.name);
	reply.success = success;
	reply.arming_check_id = int8_t(arming_check_id);
	reply.mode_id = int8_t(mode_id);
	reply.mode_executor_id = int8_t(executor_id);
	reply.not_user_selectable = request.not_user_selectable;
	reply.timestamp = hrt_absolute_time();
	_register_ext_component_reply_pub.publish(reply);
}

// Requests are consumed and answered rather than left unread, so one refused here is not
// registered later, after disarming.
void ModeManagement::refuseRegistrations()
{
	register_ext_component_request_s request;

	for (int i = 0; i < kMaxPerCycle && _register_ext_component_request_sub.update(&request); ++i) {
		KAV_ERR("Not accepting registration requests while armed");
		reply(request, false, -1, -1, -1);
	}
}

void ModeManagement::removeMode(uint8_t nav_state)
{
	Modes::Mode &mode = _modes.mode(nav_state);
	const int executor_id = mode.mode_executor_registration_id;

	if (_mode_executors.valid(executor_id)) {
		// Executor ids are reused. If the id stayed in charge, the next executor to receive it
		// would be in charge without having been selected.
		if (_mode_executor_in_charge == executor_id) {
			_mode_executor_in_charge = 0;
		}

		_mode_executors.removeExecutor(executor_id);
	}

	_modes.removeExternalMode(nav_state, mode.name);
}

// The mode the user intends is kept even when silent, so that the intention does not point to an
// empty slot.
void ModeManagement::removeUnresponsiveModes(uint8_t user_intended_nav_state)
{
	for (uint8_t nav_state = Modes::FIRST_EXTERNAL_NAV_STATE; nav_state <= Modes::LAST_EXTERNAL_NAV_STATE; ++nav_state) {
		if (!_modes.valid(nav_state) || nav_state == user_intended_nav_state) {
			continue;
		}

		const int registration = _modes.mode(nav_state).arming_check_registration_id;

		if (_external_checks.isUnresponsive(registration)) {
			_external_checks.removeRegistration(registration, int8_t(nav_state));
			removeMode(nav_state);
		}
	}
}

// Each request read gets one reply, on whichever path it leaves the loop. Conditions are checked
// before anything is stored; then mode, executor and arming check are added in that order, because
// the check needs the nav state and the mode entry needs both ids.
void ModeManagement::checkNewRegistrations(UpdateRequest &request)
{
	register_ext_component_request_s req;

	// The change flag is tested before update(), so after an immediate activation further requests
	// stay unread in this cycle and cannot overwrite the nav state asked for.
	for (int i = 0; i < kMaxPerCycle && !request.change_user_intended_nav_state
	     && _register_ext_component_request_sub.update(&req); ++i) {
		req.name[sizeof(req.name) - 1] = '\0';

		// a mode needs an arming check, an executor a mode
		const bool valid_combination = req.register_arming_check && (req.register_mode || !req.register_mode_executor);
		// only an internal mode can be replaced
		const bool valid_replacement = !req.register_mode || !req.enable_replace_internal_mode
					       || req.replace_internal_mode < Modes::FIRST_EXTERNAL_NAV_STATE;
		bool ok = valid_combination && valid_replacement;

		if (ok && !_external_checks.hasFreeRegistrations()) {
			KAV_WARN("No free slots for arming checks");
			ok = false;
		}

		if (ok && req.register_mode) {
			if (!_modes.hasFreeExternalModes()) {
				KAV_WARN("No free slots for modes");
				ok = false;

			} else if (req.enable_replace_internal_mode) {
				// With two modes replacing one internal mode, getNavStateReplacementIfValid()
				// would depend on slot order.
				for (uint8_t s = Modes::FIRST_EXTERNAL_NAV_STATE; s <= Modes::LAST_EXTERNAL_NAV_STATE && ok; ++s) {
					if (_modes.valid(s) && _modes.mode(s).replaces_nav_state == req.replace_internal_mode) {
						KAV_ERR("Trying to replace an already replaced mode (%i)", int(req.replace_internal_mode));
						ok = false;
					}
				}
			}
		}

		if (ok && req.register_mode_executor && !_mode_executors.hasFreeExecutors()) {
			KAV_WARN("No free slots for executors");
			ok = false;
		}

		if (!ok) {
			reply(req, false, -1, -1, -1);
			continue;
		}

		int mode_id = -1;
		int executor_id = -1;

		if (req.register_mode) {
			Modes::Mode mode;
			copyName(mode.name, req.name);
			mode.replaces_nav_state = req.enable_replace_internal_mode ? req.replace_internal_mode : Modes::NONE;
			mode.request_offboard_setpoints = req.request_offboard_setpoints;
			const uint8_t nav_state = _modes.addExternalMode(mode);

			// Possible although hasFreeExternalModes() returned true: a free slot may have no hash
			// parameter.
			if (nav_state == Modes::NONE) {
				reply(req, false, -1, -1, -1);
				continue;
			}

			mode_id = nav_state;

			if (req.register_mode_executor) {
				ModeExecutors::ModeExecutor executor;
				executor.owned_nav_state = nav_state;
				executor_id = _mode_executors.addExecutor(executor);
				_modes.mode(nav_state).mode_executor_registration_id = executor_id;
			}
		}

		// The table marks "replaces nothing" with 255, which does not fit an int8_t; the arming
		// checks get -1 instead.
		const int8_t replaces = mode_id != -1 && _modes.mode(mode_id).replaces_nav_state != Modes::NONE
					? int8_t(_modes.mode(mode_id).replaces_nav_state) : int8_t(-1);
		const int arming_check_id = _external_checks.addRegistration(int8_t(mode_id), replaces);

		if (arming_check_id < 0) {
			if (mode_id != -1) {
				// Also takes out the executor just added, so neither slot stays occupied without
				// an arming check.
				removeMode(uint8_t(mode_id));
			}

			reply(req, false, -1, -1, -1);
			continue;
		}

		if (mode_id != -1) {
			_modes.mode(mode_id).arming_check_registration_id = arming_check_id;
		}

		if (executor_id != -1 && req.activate_mode_immediately) {
			request.change_user_intended_nav_state = true;
			request.user_intended_nav_state = uint8_t(mode_id);
		}

		reply(req, true, arming_check_id, mode_id, executor_id);
	}
}

void ModeManagement::checkUnregistrations(uint8_t user_intended_nav_state, UpdateRequest &request)
{
	unregister_ext_component_s u;

	for (int i = 0; i < kMaxPerCycle && _unregister_ext_component_sub.update(&u); ++i) {
		u.name[sizeof(u.name) - 1] = '\0';

		if (u.arming_check_id != -1) {
			_external_checks.removeRegistration(u.arming_check_id, u.mode_id);
		}

		if (u.mode_id == -1) {
			continue;
		}

		// A negative id such as -2 becomes 254 here, which valid() rejects.
		const uint8_t nav_state = uint8_t(u.mode_id);

		if (!_modes.valid(nav_state) || strncmp(_modes.mode(nav_state).name, u.name, sizeof(u.name)) != 0) {
			KAV_ERR("trying to remove invalid mode %s", u.name);
			continue;
		}

		removeMode(nav_state);

		if (user_intended_nav_state == nav_state) {
			request.change_user_intended_nav_state = true;
			request.user_intended_nav_state = vs::NAVIGATION_STATE_AUTO_LOITER;
		}
	}
}

void ModeManagement::checkConfigControlSetpointUpdates(UpdateRequest &request)
{
	vehicle_control_mode_s config;

	for (int i = 0; i < kMaxPerCycle && _config_control_setpoints_sub.update(&config); ++i) {
		if (_modes.valid(config.source_id)) {
			// Stamped on arrival, because updateControlMode() compares this time with its own
			// clock readings.
			config.timestamp = hrt_absolute_time();
			_modes.mode(config.source_id).config_control_setpoint = config;
			request.control_setpoint_update = true;

		} else if (!_invalid_mode_printed) {
			KAV_ERR("Control sp config request for invalid mode: %i", int(config.source_id));
			_invalid_mode_printed = true;
		}
	}
}

void ModeManagement::checkConfigOverrides()
{
	config_overrides_s overrides;

	for (int i = 0; i < kMaxOverridesPerCycle && _config_overrides_request_sub.update(&overrides); ++i) {
		if (overrides.source_type == config_overrides_s::SOURCE_TYPE_MODE && _modes.valid(overrides.source_id)) {
			_modes.mode(overrides.source_id).overrides = overrides;

		} else if (overrides.source_type == config_overrides_s::SOURCE_TYPE_MODE_EXECUTOR
			   && _mode_executors.valid(overrides.source_id)) {
			_mode_executors.executor(overrides.source_id).overrides = overrides;
		}
	}
}

// Selecting a mode that owns an executor puts that executor in charge, whoever made the change.
// For other modes a change by the user ends the charge, while any other source leaves it, so an
// executor can move through internal modes and stay in charge.
void ModeManagement::onUserIntendedNavStateChange(ModeChangeSource source, uint8_t user_intended_nav_state)
{
	if (_modes.valid(user_intended_nav_state)
	    && _mode_executors.valid(_modes.mode(user_intended_nav_state).mode_executor_registration_id)) {
		_mode_executor_in_charge = _modes.mode(user_intended_nav_state).mode_executor_registration_id;

	} else if (source == ModeChangeSource::User) {
		_mode_executor_in_charge = 0;
	}
}

uint8_t ModeManagement::getReplacedModeIfAny(uint8_t nav_state)
{
	if (_modes.valid(nav_state) && _modes.mode(nav_state).replaces_nav_state != Modes::NONE) {
		return _modes.mode(nav_state).replaces_nav_state;
	}

	return nav_state;
}

// The first match ends the search, as registration admits one replacement per internal mode. An
// unresponsive replacement yields the internal nav state again.
uint8_t ModeManagement::getNavStateReplacementIfValid(uint8_t nav_state, bool report_error)
{
	for (uint8_t s = Modes::FIRST_EXTERNAL_NAV_STATE; s <= Modes::LAST_EXTERNAL_NAV_STATE; ++s) {
		Modes::Mode &mode = _modes.mode(s);

		if (!mode.valid || mode.replaces_nav_state != nav_state) {
			continue;
		}

		if (!_external_checks.isUnresponsive(mode.arming_check_registration_id)) {
			return s;
		}

		if (report_error && !mode.unresponsive_reported) {
			// Cleared only with the entry itself, so the event goes out once per registration
			// however often this is called.
			mode.unresponsive_reported = true;
			events::send(events::ID("commander_mode_fallback_internal"),
				     {events::LogLevel::Critical, events::LogLevelInternal::Critical},
				     "External mode is unresponsive, falling back to internal");
		}

		return nav_state;
	}

	return nav_state;
}

// Reads _mode_executor_in_charge directly, so an active failsafe action does not hide the executor
// here as it does in modeExecutorInCharge().
uint8_t ModeManagement::onDisarm(uint8_t stored_nav_state)
{
	uint8_t nav_state = stored_nav_state;

	if (_mode_executors.valid(_mode_executor_in_charge)) {
		nav_state = _mode_executors.executor(_mode_executor_in_charge).owned_nav_state;
	}

	if (_modes.valid(nav_state) && _external_checks.isUnresponsive(_modes.mode(nav_state).arming_check_registration_id)) {
		nav_state = vs::NAVIGATION_STATE_AUTO_LOITER;
	}

	// Passed on as a user change so that the charge follows the returned state: falling back to
	// loiter clears it.
	onUserIntendedNavStateChange(ModeChangeSource::User, nav_state);
	return nav_state;
}

uint8_t ModeManagement::getNavStateDisplay(uint8_t nav_state) const
{
	const int executor = modeExecutorInCharge();
	return _mode_executors.valid(executor) ? _mode_executors.executor(executor).owned_nav_state : nav_state;
}

void ModeManagement::updateControlMode(uint8_t nav_state, vehicle_control_mode_s &mode)
{
	const hrt_abstime now = hrt_absolute_time();

	if (nav_state != _last_served_nav_state) {
		_last_served_nav_state = nav_state;
		_last_served_change_us = now;
	}

	if (!Modes::isExternal(nav_state)) {
		return;
	}

	if (_modes.valid(nav_state)) {
		const vehicle_control_mode_s &config = _modes.mode(nav_state).config_control_setpoint;

		// A configuration from before the mode was entered counts only if it was at most 10 ms old
		// at that moment. For an entry at 50000 us, one stamped 42000 is used and one stamped
		// 39000 is not. Once accepted it does not expire while the mode stays, since the
		// comparison is with the entry time and not with now.
		if (config.timestamp != 0 && config.timestamp + kControlSetpointMaxAgeUs >= _last_served_change_us) {
			mode = config;
			return;
		}
	}

	enableDefaultControl(mode);
}

// Starts from the mode's own overrides and ORs in those of the executor in charge, so an executor
// can add a flag but not clear one. When it defers failsafes, its timeout replaces the mode's.
void ModeManagement::updateActiveConfigOverrides(uint8_t nav_state, config_overrides_s &current)
{
	config_overrides_s overrides{};

	if (_modes.valid(nav_state)) {
		overrides = _modes.mode(nav_state).overrides;
	}

	const int executor = modeExecutorInCharge();

	if (_mode_executors.valid(executor)) {
		const config_overrides_s &e = _mode_executors.executor(executor).overrides;
		overrides.disable_auto_disarm |= e.disable_auto_disarm;
		overrides.disable_auto_set_home |= e.disable_auto_set_home;

		if (e.defer_failsafes) {
			overrides.defer_failsafes = true;
			overrides.defer_failsafes_timeout_s = e.defer_failsafes_timeout_s;
		}
	}

	const hrt_abstime now = hrt_absolute_time();

	// Published on a change, on the first call, where current has timestamp 0, and otherwise once
	// 500 ms have passed since the last message.
	if (!sameOverrides(overrides, current) || now - current.timestamp >= kOverridesRepublishUs || current.timestamp == 0) {
		overrides.timestamp = now;
		_config_overrides_pub.publish(overrides);
		current = overrides;
	}
}

void ModeManagement::getModeStatus(uint32_t &valid_nav_state_mask, uint32_t &can_set_nav_state_mask) const
{
	uint32_t external = 0;

	for (uint8_t s = Modes::FIRST_EXTERNAL_NAV_STATE; s <= Modes::LAST_EXTERNAL_NAV_STATE; ++s) {
		external |= mode_util::nav_state_bit(s);
	}

	// every external nav state is valid; only registered ones can be set
	const uint32_t internal = mode_util::valid_nav_states_mask() & ~external;
	valid_nav_state_mask = internal | external;
	can_set_nav_state_mask = internal & ~mode_util::nav_state_bit(vs::NAVIGATION_STATE_TERMINATION);

	for (uint8_t s = Modes::FIRST_EXTERNAL_NAV_STATE; s <= Modes::LAST_EXTERNAL_NAV_STATE; ++s) {
		if (_modes.valid(s)) {
			can_set_nav_state_mask |= mode_util::nav_state_bit(s);
		}
	}

	// Runs after the registered bits are set: a replaced internal mode is reached through its
	// replacement, so its own bit is taken out.
	for (uint8_t s = Modes::FIRST_EXTERNAL_NAV_STATE; s <= Modes::LAST_EXTERNAL_NAV_STATE; ++s) {
		if (_modes.valid(s) && _modes.mode(s).replaces_nav_state != Modes::NONE) {
			can_set_nav_state_mask &= ~mode_util::nav_state_bit(_modes.mode(s).replaces_nav_state);
		}
	}
}

bool ModeManagement::currentModeAcceptsOffboardSetpoints(uint8_t nav_state) const
{
	if (nav_state == vs::NAVIGATION_STATE_OFFBOARD) {
		return true;
	}

	return _modes.valid(nav_state) && _modes.mode(nav_state).request_offboard_setpoints;
}

void ModeManagement::printStatus() const
{
	for (uint8_t s = Modes::FIRST_EXTERNAL_NAV_STATE; s <= Modes::LAST_EXTERNAL_NAV_STATE; ++s) {
		if (!_modes.valid(s)) {
			continue;
		}

		const Modes::Mode &mode = _modes.mode(s);
		KAV_INFO("External Mode %i: nav_state: %i, name: %s", s - Modes::FIRST_EXTERNAL_NAV_STATE + 1, int(s), mode.name);

		if (mode.replaces_nav_state != Modes::NONE) {
			KAV_INFO("  Replaces mode: %s", mode_util::nav_state_name(mode.replaces_nav_state));
		}
	}

	for (int id = ModeExecutors::FIRST_EXECUTOR_ID; id < ModeExecutors::FIRST_EXECUTOR_ID + ModeExecutors::MAX_NUM; ++id) {
		if (_mode_executors.valid(id)) {
			// Compares with the stored id, so "yes" is printed even while a failsafe action makes
			// modeExecutorInCharge() return 0.
			KAV_INFO("Mode Executor %i: owned nav_state: %i, in charge: %s", id,
				 int(_mode_executors.executor(id).owned_nav_state), id == _mode_executor_in_charge ? "yes" : "no");
		}
	}
}

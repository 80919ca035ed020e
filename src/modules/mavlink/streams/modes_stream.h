/*
 * Tells the other side of the link which flight modes exist, when that set has changed and which
 * mode is active. request_message() answers with one mode entry or with all of them, each built by
 * send_mode(). Meanwhile update_data() watches external mode registrations and the mode masks and
 * raises a sequence number, which send() reports so that a receiver knows to ask again. The
 * current mode stream stands apart but uses the same mapping from navigation state to standard
 * mode.
 */
#pragma once
// AVAILABLE_MODES with AVAILABLE_MODES_MONITOR, and CURRENT_MODE.

#include "stream_base.h"

#include "../kav_custom_mode.h"

#include <kav_os/time.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/register_ext_component_reply.h>
#include <vidi/topics/vehicle_status.h>

#include <cmath>
#include <cstring>

namespace mode_util
{

// These numbers are sent as they are in standard_mode and match MAVLink's standard modes, so they
// must not be renumbered.
enum class StandardMode : uint8_t {
	NON_STANDARD = 0, POSITION_HOLD = 1, ORBIT = 2, CRUISE = 3, ALTITUDE_HOLD = 4, SAFE_RECOVERY = 5,
	MISSION = 6, LAND = 7, TAKEOFF = 8,
};

// States run from 0 to 30, so each has its own bit in a 32-bit mask. It is also the length of the
// name table.
constexpr unsigned NAV_STATE_COUNT = 31;

extern const char *const nav_state_names[NAV_STATE_COUNT];

// State 2 depends on the vehicle: POSITION_HOLD for type 1, CRUISE for type 2. A VTOL is tested
// first and gets NON_STANDARD there whatever its present type. States without a case also give
// NON_STANDARD, and send_mode() then has to supply a name.
inline StandardMode getStandardModeFromNavState(uint8_t nav_state, uint8_t vehicle_type, bool is_vtol)
{
	const bool rotary = vehicle_type == 1, fixed = vehicle_type == 2;

	switch (nav_state) {
	case 1: return (is_vtol || rotary || fixed) ? StandardMode::ALTITUDE_HOLD : StandardMode::NON_STANDARD;

	case 2:
		if (is_vtol) { return StandardMode::NON_STANDARD; }

		return rotary ? StandardMode::POSITION_HOLD : (fixed ? StandardMode::CRUISE : StandardMode::NON_STANDARD);

	case 3: return StandardMode::MISSION;

	case 5: return StandardMode::SAFE_RECOVERY;

	case 17: return StandardMode::TAKEOFF;

	case 18: return StandardMode::LAND;

	case 21: return (is_vtol || rotary || fixed) ? StandardMode::ORBIT : StandardMode::NON_STANDARD;

	default: return StandardMode::NON_STANDARD;
	}
}

} // namespace mode_util

class StreamAvailableModes : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamAvailableModes, "AVAILABLE_MODES", mav::available_modes_s::MSG_ID)
	~StreamAvailableModes() override { delete[] _external_mode_names; }
	// Counts the monitor message alone, which send() holds back until the first change. Mode
	// entries go out on request and are not part of this size.
	unsigned get_size() override { return _had_dynamic_update ? frame_size<mav::available_modes_monitor_s>() : 0; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamAvailableModes(mavlink); }

	bool request_message(float param2, float, float, float, float, float) override
	{
		vehicle_status_s status;

		if (!_status_copy_sub.copy(&status)) {
			return false;
		}

		const unsigned total = unsigned(__builtin_popcount(status.valid_nav_states_mask));

		// Written as a negated range so that NaN is refused too, since both comparisons are false
		// for it. What passes rounds to 0 to 255.
		if (!(param2 > -0.5f && param2 < 255.5f)) {
			return false;
		}

		const int index = int(lroundf(param2));

		if (index == 0) {
			const int rate = _mavlink->get_data_rate();
			// Spaces the entries out according to the link's data rate, in microseconds: a rate of
			// 5800 gives 10000, and 500 gives 116000, which is held at 80645. Results under 1000
			// mean no wait. The sleep blocks the calling thread before each entry.
			uint64_t delay = rate > 0 ? uint64_t(58.0 * 1e6 / rate) : 0;
			delay = delay < 1000 ? 0 : (delay > 80645 ? 80645 : delay);
			unsigned mode_index = 0;

			for (unsigned s = 0; s < mode_util::NAV_STATE_COUNT; ++s) {
				if (status.valid_nav_states_mask & (1u << s)) {
					if (delay > 0) {
						kav_usleep(delay);
					}

					send_mode(status, uint8_t(s), total, ++mode_index);
				}
			}

			return true;
		}

		// Index 0 asked for all modes and was handled above; single modes are numbered from 1 to
		// total.
		if (index < 0 || unsigned(index) > total) {
			return false;
		}

		unsigned seen = 0;

		for (unsigned s = 0; s < mode_util::NAV_STATE_COUNT; ++s) {
			// seen counts only set bits, because && skips the increment for the others. With bits
			// 0, 2 and 5 set, index 2 picks state 2. The index is thus a position among the valid
			// modes, not a state number.
			if ((status.valid_nav_states_mask & (1u << s)) && ++seen == unsigned(index)) {
				send_mode(status, uint8_t(s), total, seen);
			}
		}

		return true;
	}

private:
	static constexpr unsigned EXTERNAL_MODES = 8;
	static constexpr unsigned NAME_LEN = 25;
	vIDI::Subscription _status_sub{ORB_ID(vehicle_status)};
	// A second subscription to the same topic, so that answering a request does not use up the
	// update that update_data() waits for.
	vIDI::Subscription _status_copy_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _reply_sub{ORB_ID(register_ext_component_reply)};
	// One block of 8 names, allocated when the first external mode registers and freed by the
	// destructor. Null means none has registered yet or the allocation failed.
	char (*_external_mode_names)[NAME_LEN] {nullptr};
	// Bit n stands for state 23 + n, the same offset as in the name table.
	uint8_t _not_user_selectable_mask{0};
	bool _had_dynamic_update{false};
	uint8_t _dynamic_update_seq{0};
	bool _have_masks{false};
	uint32_t _last_valid_nav_states_mask{0};
	uint32_t _last_can_set_nav_states_mask{0};

	void send_mode(const vehicle_status_s &status, uint8_t s, unsigned total, unsigned mode_index)
	{
		mav::available_modes_s msg{};
		msg.number_modes = uint8_t(total);
		msg.mode_index = uint8_t(mode_index);
		msg.custom_mode = get_kav_custom_mode(s);
		const mode_util::StandardMode standard = mode_util::getStandardModeFromNavState(s, status.vehicle_type,
				status.is_vtol);
		msg.standard_mode = uint8_t(standard);
		const bool external = s >= 23;

		if (s == 0 || (s >= 3 && !external)) {
			msg.properties |= 1;   // advanced
		}

		const bool can_set = status.can_set_nav_states_mask & (1u << s);

		// The mask is consulted for external states only, which keeps the shift s - 23 within 0 to
		// 7.
		if (!can_set || (external && (_not_user_selectable_mask & (1u << (s - 23))))) {
			msg.properties |= 2;   // not user selectable
		}

		if (external) {
			if (!can_set) {
				strncpy(msg.mode_name, "(Mode not available)", sizeof(msg.mode_name));

			} else if (_external_mode_names != nullptr) {
				strncpy(msg.mode_name, _external_mode_names[s - 23], NAME_LEN);
			}

		} else if (standard == mode_util::StandardMode::NON_STANDARD) {
			// A standard mode is identified by its number and its name stays empty. Copying one
			// byte less than the field keeps the terminating zero from the initialiser.
			strncpy(msg.mode_name, mode_util::nav_state_names[s], sizeof(msg.mode_name) - 1);
		}

		_mavlink->send(msg);
	}

	void update_data() override
	{
		register_ext_component_reply_s reply;

		// Drains all waiting replies, so that several registrations between two calls are not
		// lost. Each accepted one raises the sequence number.
		while (_reply_sub.update(&reply)) {
			if (!reply.success || reply.mode_id == -1) {
				continue;
			}

			// The range check keeps slot within the 8 names and mask bits. An accepted reply with
			// another id stores nothing but still counts as a change.
			if (reply.mode_id >= 23 && reply.mode_id <= 30) {
				if (_external_mode_names == nullptr) {
					_external_mode_names = new (std::nothrow) char[EXTERNAL_MODES][NAME_LEN];

					if (_external_mode_names != nullptr) {
						// Slots that have not been registered then read as empty strings.
						memset(_external_mode_names, 0, EXTERNAL_MODES * NAME_LEN);
					}
				}

				const unsigned slot = unsigned(reply.mode_id - 23);

				if (_external_mode_names != nullptr) {
					memcpy(_external_mode_names[slot], reply.name, NAME_LEN);
					// The copy takes a fixed 25 bytes, so the end is set by hand in case the name
					// fills them all.
					_external_mode_names[slot][NAME_LEN - 1] = '\0';
				}

				if (reply.not_user_selectable) {
					_not_user_selectable_mask |= uint8_t(1u << slot);

				} else {
					_not_user_selectable_mask &= uint8_t(~(1u << slot));
				}
			}

			dynamic_update();
		}

		vehicle_status_s status;

		if (_status_sub.update(&status)) {
			// The first status only sets the baseline; comparing it with the initial zeros would
			// announce a change that never happened.
			if (!_have_masks) {
				_have_masks = true;
				_last_valid_nav_states_mask = status.valid_nav_states_mask;
				_last_can_set_nav_states_mask = status.can_set_nav_states_mask;

			} else if (status.valid_nav_states_mask != _last_valid_nav_states_mask
				   || status.can_set_nav_states_mask != _last_can_set_nav_states_mask) {
				_last_valid_nav_states_mask = status.valid_nav_states_mask;
				_last_can_set_nav_states_mask = status.can_set_nav_states_mask;
				dynamic_update();
			}
		}
	}

	void dynamic_update()
	{
		_had_dynamic_update = true;
		// Wraps from 255 to 0, so a different value shows that something changed, not how often.
		_dynamic_update_seq++;
	}

	bool send() override
	{
		if (!_had_dynamic_update) {
			return false;
		}

		mav::available_modes_monitor_s msg{};
		msg.seq = _dynamic_update_seq;
		_mavlink->send(msg);
		return true;
	}
};

class StreamCurrentMode : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamCurrentMode, "CURRENT_MODE", mav::current_mode_s::MSG_ID)
	unsigned get_size() override { return frame_size<mav::current_mode_s>(); }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamCurrentMode(mavlink); }

private:
	vIDI::Subscription _status_sub{ORB_ID(vehicle_status)};

	bool send() override
	{
		vehicle_status_s status;

		// Sends only for a new status record, even if the mode in it is the same as before.
		if (!_status_sub.update(&status)) {
			return false;
		}

		mav::current_mode_s msg{};
		msg.standard_mode = uint8_t(mode_util::getStandardModeFromNavState(status.nav_state_display,
					    status.vehicle_type, status.is_vtol));
		msg.custom_mode = get_kav_custom_mode(status.nav_state_display);
		// Taken from what the user asked for, while the two fields above use the displayed state,
		// so the values can differ.
		msg.intended_custom_mode = get_kav_custom_mode(status.nav_state_user_intention);
		_mavlink->send(msg);
		return true;
	}
};

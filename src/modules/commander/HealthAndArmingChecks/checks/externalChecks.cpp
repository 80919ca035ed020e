/*
 * Keeps up to eight registrations of outside components and merges their answers into the arming
 * report. update() runs a request and reply cycle: it stores replies, counts missed ones and then
 * sends the next request. checkAndReport works only on what update() has stored, so it never waits
 * for a component. Bit masks indexed by registration id tie the two together: which slots are
 * active, which were asked and which have answered.
 */
#include "externalChecks.hpp"

#include "checkLogLevels.hpp"

#include <kav_platform_common/log.h>

#include <new>

using namespace check_levels;

namespace
{

// Gives 0 for -1, so an absent replaced mode adds no bit, and it avoids shifts outside 0 to 31,
// which are undefined. For example, bit(5) is 32 and bit(-1) is 0.
constexpr uint32_t bit(int nav_state) { return nav_state >= 0 && nav_state < 32 ? (1u << nav_state) : 0u; }

} // namespace

// Goes over all slots and not just the active ones, because a removed registration leaves its
// reply buffer in place.
ExternalChecks::~ExternalChecks()
{
	for (Registration &r : _registrations) {
		delete r.reply;
	}
}

// Takes the lowest free slot. The active bit is set last, so a failed allocation leaves the slot
// free.
int ExternalChecks::addRegistration(int8_t nav_mode_id, int8_t replaces_nav_state)
{
	for (int id = 0; id < MAX_NUM_REGISTRATIONS; ++id) {
		if (active(id)) {
			continue;
		}

		Registration &r = _registrations[id];

		if (r.reply == nullptr) {
			r.reply = new (std::nothrow) arming_check_reply_s{};

			if (r.reply == nullptr) {
				return -1;
			}
		}

		// The reset below would null the pointer and leak the buffer, so it is saved first and put
		// back.
		arming_check_reply_s *const reply = r.reply;
		r = Registration{};
		r.reply = reply;
		r.nav_mode_id = nav_mode_id;
		r.replaces_nav_state = replaces_nav_state;
		_reply_received_mask &= ~(1u << id);
		_active_registrations_mask |= 1u << id;
		return id;
	}

	return -1;
}

bool ExternalChecks::removeRegistration(int registration_id, int8_t nav_mode_id)
{
	// active() comes first because it also checks the id range before the array is indexed. The
	// mode must match too, so a late removal cannot hit a slot since given to another mode.
	if (!active(registration_id) || _registrations[registration_id].nav_mode_id != nav_mode_id) {
		KAV_ERR("trying to remove inactive external check");
		return false;
	}

	_active_registrations_mask &= ~(1u << registration_id);
	return true;
}

bool ExternalChecks::isUnresponsive(int registration_id) const
{
	return active(registration_id) && _registrations[registration_id].unresponsive;
}

void ExternalChecks::update()
{
	if (_active_registrations_mask == 0) {
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	// Replies are taken before timeouts are counted, so one that arrived in time for this call is
	// not a miss. Both come before the new request, which changes the id and clears the received
	// mask.
	takeReplies(now);
	checkTimeouts(now);

	// A zero _last_update sends the first request without waiting for the interval.
	if (now - _last_update >= UPDATE_INTERVAL || _last_update == 0) {
		_reply_received_mask = 0;
		_had_timeout = false;
		++_current_request_id;
		arming_check_request_s request{};
		request.request_id = _current_request_id;

		for (int id = 0; id < MAX_NUM_REGISTRATIONS; ++id) {
			// Unresponsive registrations are left out of the request, yet takeReplies still
			// accepts an answer from them if it carries the current id.
			if (active(id) && !_registrations[id].unresponsive) {
				request.valid_registrations_mask |= 1u << id;
			}
		}

		request.timestamp = now;
		_arming_check_request_pub.publish(request);
		// Remembered so that a component registered after this request is not blamed for missing
		// it.
		_last_request_mask = request.valid_registrations_mask;
		_last_update = now;
	}
}

void ExternalChecks::takeReplies(hrt_abstime now)
{
	arming_check_reply_s reply;

	for (int i = 0; i < MAX_NUM_REGISTRATIONS && _arming_check_reply_sub.update(&reply); ++i) {
		const int id = reply.registration_id;
		// A reply may be stamped after now was read. Without the first test the unsigned
		// subtraction would wrap to a huge age and the reply would be dropped.
		const bool fresh = reply.timestamp >= now || now - reply.timestamp <= REPLY_MAX_AGE;

		if (!active(id) || reply.request_id != _current_request_id || !fresh) {
			continue;
		}

		Registration &r = _registrations[id];
		_reply_received_mask |= 1u << id;
		r.waiting_for_first_response = false;
		r.num_no_response = 0;

		// A reply clears the flag up to the third flagging. The fourth brings the total to 4, and
		// from then on the flag stays until the slot is registered again.
		if (r.total_num_unresponsive < NUM_UNRESPONSIVE_FOR_GOOD) {
			r.unresponsive = false;
		}

		*r.reply = reply;
	}
}

void ExternalChecks::checkTimeouts(hrt_abstime now)
{
	// only the registrations the last request went to can have missed it
	const uint32_t missing = _active_registrations_mask & _last_request_mask & ~_reply_received_mask;

	if (_had_timeout || now - _last_update <= REQUEST_TIMEOUT || missing == 0) {
		return;
	}

	// Update runs many times per request; this makes a missed reply count once and not on each
	// call after the 50 ms.
	_had_timeout = true;

	for (int id = 0; id < MAX_NUM_REGISTRATIONS; ++id) {
		Registration &r = _registrations[id];

		if (!(missing & (1u << id)) || r.unresponsive) {
			continue;
		}

		++r.num_no_response;
		// A component gets more patience until its first reply. As the count must exceed the
		// limit, the fourth miss in a row flags a known one and the eleventh a new one.
		const uint8_t limit = r.waiting_for_first_response ? NUM_NO_REPLY_UNTIL_UNRESPONSIVE_INIT
				      : NUM_NO_REPLY_UNTIL_UNRESPONSIVE;

		if (r.num_no_response <= limit) {
			continue;
		}

		// Without a mode there is nothing to mark as unavailable, so the slot is freed. With a
		// mode the registration stays, so that its mode can be reported as unresponsive.
		if (r.nav_mode_id == -1) {
			KAV_WARN("No response from %i, removing", id);
			_active_registrations_mask &= ~(1u << id);

		} else {
			KAV_WARN("No response from %i, flagging unresponsive", id);
			r.unresponsive = true;

			// The cap keeps the 8-bit counter from wrapping to 0, which would lift the permanent
			// flag.
			if (r.total_num_unresponsive < 100) {
				++r.total_num_unresponsive;
			}
		}
	}
}

NavModes ExternalChecks::modesOf(const Registration &r) const
{
	if (r.nav_mode_id == -1) {
		return NavModes::All;
	}

	return NavModes(bit(r.nav_mode_id) | bit(r.replaces_nav_state));
}

void ExternalChecks::checkAndReport(const Context &context, Report &reporter)
{
	failsafe_flags_s &flags = reporter.failsafeFlags();
	const HealthComponentIndex system = Report::index(health_component_t::system);

	// external nav states without a registration can neither arm nor run
	for (int nav_state = _first_external_nav_state; nav_state <= _last_external_nav_state; ++nav_state) {
		bool registered = false;

		for (int id = 0; id < MAX_NUM_REGISTRATIONS && !registered; ++id) {
			registered = active(id) && _registrations[id].nav_mode_id == nav_state;
		}

		if (registered) {
			continue;
		}

		reporter.clearArmingBits(NavModes(bit(nav_state)));
		flags.mode_req_other |= bit(nav_state);

		// The arming bits are cleared for each unregistered mode, but a message appears only for
		// the one the user has selected.
		if (context.status().nav_state_user_intention == nav_state) {
			reporter.armingCheckFailure(NavModes(bit(nav_state)), system, events::ID("check_external_modes_unavailable"),
						    kError, "Mode is not registered");
		}
	}

	// Collected over the loop so that one event covers all unresponsive modes.
	uint32_t unresponsive_modes = 0;

	for (int id = 0; id < MAX_NUM_REGISTRATIONS; ++id) {
		const Registration &r = _registrations[id];

		if (!active(id)) {
			continue;
		}

		// before the reply test: one that never answered is flagged with no reply held
		if (r.unresponsive) {
			if (r.nav_mode_id != -1) {
				flags.mode_req_other |= bit(r.nav_mode_id);
				unresponsive_modes |= bit(r.nav_mode_id);
			}

			continue;
		}

		// A reused slot still holds its previous owner's reply, so nothing is applied until the
		// new owner has answered.
		if (!r.waiting_for_first_response) {
			applyReply(r, modesOf(r), reporter);
		}
	}

	if (unresponsive_modes != 0) {
		reporter.armingCheckFailure(NavModes(unresponsive_modes), system, events::ID("check_external_modes_unresponsive"),
					    kCritical, "Mode is unresponsive");
	}
}

void ExternalChecks::applyReply(const Registration &r, NavModes modes, Report &reporter) const
{
	const arming_check_reply_s &reply = *r.reply;
	failsafe_flags_s &flags = reporter.failsafeFlags();

	// A registration without a mode can block arming further down, but it does not touch the mode
	// requirements.
	if (r.nav_mode_id != -1) {
		if (!reply.can_arm_and_run) {
			flags.mode_req_other |= uint32_t(modes);
		}

		// the external mode's own requirements; a replaced internal mode's requirements do not apply
		const uint32_t replaced = bit(r.replaces_nav_state);
		// Pairs each requirement in the reply with a reference to its flags field, so the loop
		// below writes straight into the report.
		const struct {
			bool required;
			uint32_t &field;
		} requirements[] = {
			{reply.mode_req_angular_velocity, flags.mode_req_angular_velocity},
			{reply.mode_req_attitude, flags.mode_req_attitude},
			{reply.mode_req_local_alt, flags.mode_req_local_alt},
			{reply.mode_req_local_position, flags.mode_req_local_position},
			{reply.mode_req_local_position_relaxed, flags.mode_req_local_position_relaxed},
			{reply.mode_req_global_position, flags.mode_req_global_position},
			{reply.mode_req_global_position_relaxed, flags.mode_req_global_position_relaxed},
			{reply.mode_req_mission, flags.mode_req_mission},
			{reply.mode_req_home_position, flags.mode_req_home_position},
			{reply.mode_req_prevent_arming, flags.mode_req_prevent_arming},
			{reply.mode_req_manual_control, flags.mode_req_manual_control},
		};

		// With mode 23 replacing mode 5, a required item sets bits 23 and 5. One that is not
		// required clears bit 5 only, dropping what the internal mode had asked for.
		for (const auto &req : requirements) {
			if (req.required) {
				req.field |= uint32_t(modes);

			} else {
				req.field &= ~replaced;
			}
		}
	}

	if (!reply.can_arm_and_run) {
		reporter.clearArmingBits(modes);
	}

	// The index comes straight from the reply, so the "none" marker and values from 32 up are
	// skipped before it is used.
	if (reply.health_component_index != arming_check_reply_s::HEALTH_COMPONENT_INDEX_NONE
	    && reply.health_component_index < 32) {
		reporter.setHealth(Report::component(HealthComponentIndex{reply.health_component_index}),
				   reply.health_component_is_present, reply.health_component_warning, reply.health_component_error);
	}

	// Limits the loop to five events, whatever count the reply claims.
	const int num_events = reply.num_events < 5 ? reply.num_events : 5;

	for (int i = 0; i < num_events; ++i) {
		// Works on a copy, because the stored reply is applied again in every report until a newer
		// one arrives. The mode mask then replaces the first four argument bytes, so anything the
		// sender put there is lost.
		event_s event = reply.events[i];
		const uint32_t mask = uint32_t(modes);
		memcpy(event.arguments, &mask, sizeof(mask));
		reporter.addExternalEvent(event, modes);
	}
}

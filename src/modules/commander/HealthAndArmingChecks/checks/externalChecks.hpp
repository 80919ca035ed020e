#pragma once
// Arming checks of components outside the flight stack: each registration is asked every 300 ms, its
// answer (health, mode requirements, events) goes into the report, a silent one is flagged or removed.

#include "../HealthAndArmingCheckBase.hpp"

#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/arming_check_reply.h>
#include <vidi/topics/arming_check_request.h>

class ExternalChecks : public HealthAndArmingCheckBase
{
public:
	static constexpr int MAX_NUM_REGISTRATIONS = 8;
	static constexpr hrt_abstime REQUEST_TIMEOUT = 50000;
	static constexpr hrt_abstime UPDATE_INTERVAL = 300000;
	static constexpr hrt_abstime REPLY_MAX_AGE = 300000;
	static constexpr uint8_t NUM_NO_REPLY_UNTIL_UNRESPONSIVE = 3;
	static constexpr uint8_t NUM_NO_REPLY_UNTIL_UNRESPONSIVE_INIT = 10;
	// A registration flagged this often stays unresponsive.
	static constexpr uint8_t NUM_UNRESPONSIVE_FOR_GOOD = 4;

	ExternalChecks() = default;
	~ExternalChecks() override;
	ExternalChecks(const ExternalChecks &) = delete;
	ExternalChecks &operator=(const ExternalChecks &) = delete;

	void checkAndReport(const Context &context, Report &reporter) override;

	// Takes replies, counts missed ones and sends the next request; called once per commander cycle.
	void update();

	// Returns the registration id, or -1 without a free slot (or memory for its reply).
	int addRegistration(int8_t nav_mode_id, int8_t replaces_nav_state);
	bool removeRegistration(int registration_id, int8_t nav_mode_id);
	bool isUnresponsive(int registration_id) const;
	bool hasFreeRegistrations() const { return _active_registrations_mask != (1u << MAX_NUM_REGISTRATIONS) - 1; }
	void setExternalNavStates(uint8_t first, uint8_t last)
	{
		_first_external_nav_state = first;
		_last_external_nav_state = last;
	}

	bool allowUpdateWhileArmed() const { return _param_com_mode_arm_chk.get(); }

private:
	struct Registration {
		int8_t nav_mode_id{-1};
		int8_t replaces_nav_state{-1};
		bool waiting_for_first_response{true};
		uint8_t num_no_response{0};
		bool unresponsive{false};
		uint8_t total_num_unresponsive{0};
		arming_check_reply_s *reply{nullptr};   // allocated at the slot's first use and kept
	};

	bool active(int id) const { return id >= 0 && id < MAX_NUM_REGISTRATIONS && (_active_registrations_mask & (1u << id)); }
	void takeReplies(hrt_abstime now);
	void checkTimeouts(hrt_abstime now);
	// The nav-state bits of a registration: its mode and the mode it replaces, or every mode without one.
	NavModes modesOf(const Registration &r) const;
	void applyReply(const Registration &r, NavModes modes, Report &reporter) const;

	uint32_t _active_registrations_mask{0};
	Registration _registrations[MAX_NUM_REGISTRATIONS] {};
	uint8_t _first_external_nav_state{vehicle_status_s::NAVIGATION_STATE_EXTERNAL1};
	uint8_t _last_external_nav_state{vehicle_status_s::NAVIGATION_STATE_EXTERNAL8};
	hrt_abstime _last_update{0};
	uint32_t _reply_received_mask{0};
	uint32_t _last_request_mask{0};
	bool _had_timeout{false};
	uint8_t _current_request_id{0};

	vIDI::Subscription _arming_check_reply_sub{ORB_ID(arming_check_reply)};
	vIDI::Publication<arming_check_request_s> _arming_check_request_pub{ORB_ID(arming_check_request)};

	DEFINE_PARAMETERS(
		(ParamBool<kav::params::COM_MODE_ARM_CHK>) _param_com_mode_arm_chk
	)
};

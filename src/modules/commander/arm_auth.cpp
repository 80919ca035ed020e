/*
 * Asks an external authoriser for permission to arm and remembers the answer for a limited time. A
 * check in the idle state publishes a request and is answered with a temporary rejection, so the
 * caller has to ask again later. The periodic update collects the acknowledgements, and it alone
 * ends a wait or a granted permission whose time is over, so it has to keep running. All free
 * functions share one object, which denies every check until it has been initialised.
 */
#include "arm_auth.h"

#include "operator_text.h"
#include <lib/parameters/param.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>

namespace
{

class ArmAuthorization
{
public:
	void init(orb_advert_t *mavlink_log_pub, const uint8_t *system_id)
	{
		// Both pointers are kept, not their contents, so the targets must outlive this object. The
		// system id is read anew for each answer.
		_mavlink_log_pub = mavlink_log_pub;
		_system_id = system_id;
		_state = ArmAuthState::Idle;
		_auth_req_time = 0;
		_auth_timeout = 0;
		_ack_sub.subscribe(); // answers older than a request never count
		updateParams();
		_initialized = true;
	}

	void update(hrt_abstime now, bool param_update)
	{
		if (!_initialized) {
			return;
		}

		if (param_update) {
			updateParams();
		}

		switch (_state) {
		case ArmAuthState::Authorized:
			// Permission is not used up by a check; it holds for repeated attempts until this
			// moment has passed.
			if (now > _auth_timeout) {
				_state = ArmAuthState::Idle;
			}

			break;

		case ArmAuthState::Waiting:
		case ArmAuthState::WaitingInProgress:
			// Answers are taken before the deadline is tested, so one already queued still counts
			// when the update comes late.
			takeAnswers();

			// The state is tested again because takeAnswers() may have settled the request. An
			// in-progress answer does not extend the deadline.
			if ((_state == ArmAuthState::Waiting || _state == ArmAuthState::WaitingInProgress) && now > _auth_timeout) {
				operator_critical(_mavlink_log_pub, "Arm auth: No response");
				_state = ArmAuthState::Idle;
			}

			break;

		case ArmAuthState::Idle:
			break;
		}
	}

	uint8_t check()
	{
		if (!_initialized || _method < ARM_AUTH_METHOD_ARM_REQ || _method >= ARM_AUTH_METHOD_LAST) {
			return vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED;
		}

		switch (_state) {
		case ArmAuthState::Authorized:
			return vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED;

		case ArmAuthState::Waiting:
		case ArmAuthState::WaitingInProgress:
			return vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;

		case ArmAuthState::Idle:
			break;
		}

		// With the two-request method the operator has to arm again after the answer, so the
		// message explains the first rejection.
		if (_method == ARM_AUTH_METHOD_TWO_ARM_REQ) {
			operator_info(_mavlink_log_pub, "Arm auth: Requesting authorization...");
		}

		sendRequest(hrt_absolute_time());
		return vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;
	}

	ArmAuthState state() const { return _state; }

	// True only for the one-request method, where the caller can keep a single arming attempt
	// pending until the answer is in.
	bool awaitingAnswer() const
	{
		return _method == ARM_AUTH_METHOD_ARM_REQ
		       && (_state == ArmAuthState::Waiting || _state == ArmAuthState::WaitingInProgress);
	}

private:
	void updateParams()
	{
		// The initial values remain in force for a parameter that cannot be read.
		int32_t id = 10;
		int32_t method = ARM_AUTH_METHOD_ARM_REQ;
		float timeout = 1.f;
		param_get(param_find("COM_ARM_AUTH_ID"), &id);
		param_get(param_find("COM_ARM_AUTH_MET"), &method);
		param_get(param_find("COM_ARM_AUTH_TO"), &timeout);
		_authoriser_id = id;
		// values outside the known methods are taken as the one-request method
		_method = (method >= ARM_AUTH_METHOD_ARM_REQ && method < ARM_AUTH_METHOD_LAST) ? method : int32_t(ARM_AUTH_METHOD_ARM_REQ);
		// Seconds to microseconds: 1.5 becomes 1500000. Zero, a negative value or NaN gives 0, so
		// the request lapses at the first update with a later time, unless an answer is already
		// there. A changed value applies from the next request on.
		_timeout_us = (timeout > 0.f) ? hrt_abstime(timeout * 1e6f) : 0;
	}

	void sendRequest(hrt_abstime now)
	{
		vehicle_command_s request{};
		request.command = vehicle_command_s::VEHICLE_CMD_ARM_AUTHORIZATION_REQUEST;
		request.target_system = uint8_t(_authoriser_id);
		request.timestamp = now;
		vIDI::Publication<vehicle_command_s> request_pub{ORB_ID(vehicle_command)};
		request_pub.publish(request);
		// The same time as in the request itself; takeAnswers() uses it to drop answers to earlier
		// requests.
		_auth_req_time = now;
		_auth_timeout = now + _timeout_us;
		_state = ArmAuthState::Waiting;
	}

	void takeAnswers()
	{
		vehicle_command_ack_s ack;

		// Stops as soon as an answer settles the request. What remains queued is sorted out by its
		// timestamp when the next request is waiting.
		while ((_state == ArmAuthState::Waiting || _state == ArmAuthState::WaitingInProgress) && _ack_sub.update(&ack)) {
			const uint8_t own_id = _system_id ? *_system_id : 1;

			// The topic carries acknowledgements for other commands and other systems too, so
			// command, target and age all have to match.
			if (ack.command != vehicle_command_s::VEHICLE_CMD_ARM_AUTHORIZATION_REQUEST || ack.target_system != own_id
			    || ack.timestamp < _auth_req_time) {
				continue;
			}

			evaluate(ack);
		}
	}

	void evaluate(const vehicle_command_ack_s &ack)
	{
		switch (ack.result) {
		case vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED:
			operator_critical(_mavlink_log_pub, "Arm auth: Temporarily rejected");
			_state = ArmAuthState::Idle;
			return;

		case vehicle_command_ack_s::VEHICLE_CMD_RESULT_IN_PROGRESS:
			_state = ArmAuthState::WaitingInProgress;
			return;

		case vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED: {
				const int32_t seconds = ack.result_param2 > 0 ? ack.result_param2 : 0;
				operator_info(_mavlink_log_pub, "Arm auth: Authorized for the next %ld seconds", long(seconds));
				// Counted from the answer's own timestamp, not from its processing: an answer at 5
				// s granting 30 seconds lasts until 35 s. The product is formed in 64 bits, since
				// an hour in microseconds no longer fits 32 signed bits.
				_auth_timeout = ack.timestamp + hrt_abstime(seconds) * 1000000ull;
				_state = ArmAuthState::Authorized;
				return;
			}

		default:
			break;
		}

		// Any remaining result is a denial, and the first parameter selects the message. The
		// second one is now a waypoint number, not a duration.
		switch (ack.result_param1) {
		case vehicle_command_ack_s::ARM_AUTH_DENIED_REASON_NONE:
			break;

		case vehicle_command_ack_s::ARM_AUTH_DENIED_REASON_INVALID_WAYPOINT:
			operator_critical(_mavlink_log_pub, "Arm auth: Denied, waypoint %ld have a invalid value", long(ack.result_param2));
			break;

		case vehicle_command_ack_s::ARM_AUTH_DENIED_REASON_TIMEOUT:
			operator_critical(_mavlink_log_pub, "Arm auth: Denied by timeout in authorizer");
			break;

		case vehicle_command_ack_s::ARM_AUTH_DENIED_REASON_AIRSPACE_IN_USE:
			operator_critical(_mavlink_log_pub, "Arm auth: Denied because airspace is in use");
			break;

		case vehicle_command_ack_s::ARM_AUTH_DENIED_REASON_BAD_WEATHER:
			operator_critical(_mavlink_log_pub, "Arm auth: Denied because of bad weather");
			break;

		default:
			operator_critical(_mavlink_log_pub, "Arm auth: Denied");
			break;
		}

		// Every denial ends here, so the next check sends a fresh request.
		_state = ArmAuthState::Idle;
	}

	vIDI::Subscription _ack_sub{ORB_ID(vehicle_command_ack)};
	orb_advert_t *_mavlink_log_pub{nullptr};
	const uint8_t *_system_id{nullptr};
	ArmAuthState _state{ArmAuthState::Idle};
	hrt_abstime _auth_req_time{0};
	// Has two meanings: the deadline for an answer while waiting, and the end of the permission
	// once authorised.
	hrt_abstime _auth_timeout{0};
	hrt_abstime _timeout_us{1000000};
	int32_t _authoriser_id{10};
	int32_t _method{ARM_AUTH_METHOD_ARM_REQ};
	bool _initialized{false};
};

ArmAuthorization g_arm_auth;

} // namespace

// Calling it again returns the state to idle, which drops a pending request or a granted
// permission.
void arm_auth_init(orb_advert_t *mavlink_log_pub, const uint8_t *system_id) { g_arm_auth.init(mavlink_log_pub, system_id); }
void arm_auth_update(hrt_abstime now, bool param_update) { g_arm_auth.update(now, param_update); }
uint8_t arm_auth_check() { return g_arm_auth.check(); }
ArmAuthState arm_auth_state() { return g_arm_auth.state(); }
bool arm_auth_awaiting_answer() { return g_arm_auth.awaitingAnswer(); }

#pragma once
// Arm authorisation by an external authoriser: request over vehicle_command, answer by vehicle_command_ack.

#include <drivers/drv_hrt.h>
#include <vidi/vIDI.h>
#include <stdint.h>

enum arm_auth_methods {
	ARM_AUTH_METHOD_ARM_REQ = 0,
	ARM_AUTH_METHOD_TWO_ARM_REQ,
	ARM_AUTH_METHOD_LAST
};

// States: idle, waiting for an answer, waiting after "in progress", authorised.
enum class ArmAuthState : uint8_t { Idle = 0, Waiting = 1, WaitingInProgress = 2, Authorized = 3 };

void arm_auth_init(orb_advert_t *mavlink_log_pub, const uint8_t *system_id);
void arm_auth_update(hrt_abstime now, bool param_update = true);

// vehicle_command_ack result: ACCEPTED, TEMPORARILY_REJECTED (request sent, waiting) or DENIED.
// Never blocks: with the one-request method a request sent here is answered in later updates.
uint8_t arm_auth_check();

ArmAuthState arm_auth_state();

// The one-request method has sent its request and no answer has decided it yet.
bool arm_auth_awaiting_answer();

#pragma once

#include "SrvBase.h"

#include <drivers/drv_hrt.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>

namespace uxrce_dds
{

// The vehicle-command service: a request becomes vehicle_command, and the first later
// acknowledgement of that command becomes the reply.
//
// One command is answered at a time: a request that comes while another waits for its
// acknowledgement is answered at once with "temporarily rejected" (its sender may try again),
// unless the waiting one has had PENDING_TIMEOUT_US without acknowledgement: then the new
// request takes its place.
class VehicleCommandSrv : public SrvBase
{
public:
	static constexpr hrt_abstime PENDING_TIMEOUT_US = 3000000;

	VehicleCommandSrv(XrceClientSession &session, uint8_t reliable_out_stream_id) :
		SrvBase(session, reliable_out_stream_id) {}

	int process_request(const uint8_t *data, size_t len, int64_t offset_us) override;
	void process_reply() override;

private:
	void reply(const SampleIdentity &to, const vehicle_command_ack_s &ack, int64_t offset_us);

	vIDI::Publication<vehicle_command_s> vehicle_command_pub_{ORB_ID(vehicle_command)};
	vIDI::Subscription vehicle_command_ack_sub_{ORB_ID(vehicle_command_ack)};
	uint32_t last_command_sent_{0};
	hrt_abstime last_command_sent_timestamp_{0};
};

} // namespace uxrce_dds

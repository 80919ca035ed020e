/*
 * Turns a service request into a published command and the matching acknowledgement into its
 * reply. process_request() records the requester, command and time; process_reply(), which has to
 * be called repeatedly, compares acknowledgements with them.
 */
#include "VehicleCommandSrv.h"

#include "dds_entities.h"

#include <cerrno>

#include <dds_codecs/dds_codecs.h>

namespace uxrce_dds
{

int VehicleCommandSrv::process_request(const uint8_t *data, size_t len, int64_t offset_us)
{
	vehicle_command_s cmd{};
	const hrt_abstime now = hrt_absolute_time();

	if (dds_cdr::decode_vehicle_command(&cmd, data, len, offset_us, now) < 0) {
		return -EINVAL;
	}

	if (is_reply_pending_ && now - last_command_sent_timestamp_ < PENDING_TIMEOUT_US) {
		vehicle_command_ack_s busy{};
		busy.timestamp = now;
		busy.command = cmd.command;
		busy.result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;
		busy.target_system = cmd.source_system;
		busy.target_component = cmd.source_component;
		// Goes to the new requester; sample_id_ still belongs to the waiting one and must stay as
		// it is.
		reply(request_sample_id_, busy, offset_us);
		return -EBUSY;
	}

	vehicle_command_pub_.publish(cmd);
	// Kept apart, since a later request may change request_sample_id_ before the acknowledgement
	// comes.
	sample_id_ = request_sample_id_;
	last_command_sent_ = cmd.command;
	last_command_sent_timestamp_ = now;
	is_reply_pending_ = true;
	return 0;
}

void VehicleCommandSrv::process_reply()
{
	vehicle_command_ack_s ack;

	// With nothing pending, update() is not called, so an old acknowledgement can still turn up
	// later; the timestamp test below rejects it.
	if (!is_reply_pending_ || !vehicle_command_ack_sub_.update(&ack)) {
		return;
	}

	// an acknowledgement of another command, or one from before the request, is passed over
	if (ack.command == last_command_sent_ && ack.timestamp > last_command_sent_timestamp_) {
		is_reply_pending_ = false;
		last_command_sent_ = 0;
		reply(sample_id_, ack, offset_us_of(session_.time_offset_ns()));
	}
}

void VehicleCommandSrv::reply(const SampleIdentity &to, const vehicle_command_ack_s &ack, int64_t offset_us)
{
	uint8_t buf[dds_cdr::CDR_SIZE_vehicle_command_ack];
	const int n = dds_cdr::encode_vehicle_command_ack(&ack, buf, sizeof(buf), offset_us);

	if (n > 0) {
		send_reply(to, buf, size_t(n));
	}
}

} // namespace uxrce_dds

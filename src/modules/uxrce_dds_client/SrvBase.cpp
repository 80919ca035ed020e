/*
 * Builds a service's DDS names and creates its replier on the agent. create_replier fixes the
 * object id that send_reply later answers with, so it has to run first. Requests start to flow
 * only after the agent has confirmed the replier and its data has been requested.
 */
#include "SrvBase.h"

#include <cstdio>

namespace uxrce_dds
{

namespace
{

// snprintf returns the length the full text needs without its terminator, so 127 fits and 128
// means it was cut.
bool fits(int n)
{
	return n >= 0 && size_t(n) < SrvBase::NAME_SIZE;
}

} // namespace

bool build_service_names(ServiceNames &names, const char *client_namespace, const char *service_name,
			 const char *type_name)
{
	// A null and an empty namespace both mean none. With "uav1", service "vehicle_command" gets
	// "rq/uav1/fmu/vehicle_commandRequest"; without one it gets "rq/fmu/vehicle_commandRequest".
	const bool ns = client_namespace && client_namespace[0];
	const size_t size = SrvBase::NAME_SIZE;
	bool ok = ns ? fits(snprintf(names.request_topic, size, "rq/%s/fmu/%sRequest", client_namespace,
			     service_name))
		  : fits(snprintf(names.request_topic, size, "rq/fmu/%sRequest", service_name));
	ok = ok && (ns ? fits(snprintf(names.reply_topic, size, "rr/%s/fmu/%sReply", client_namespace,
			       service_name))
		    : fits(snprintf(names.reply_topic, size, "rr/fmu/%sReply", service_name)));
	ok = ok && fits(snprintf(names.request_type, size, "kav_msgs::srv::dds_::%s_Request_", type_name));
	ok = ok && fits(snprintf(names.reply_type, size, "kav_msgs::srv::dds_::%s_Response_", type_name));
	return ok;
}

bool SrvBase::create_replier(uint8_t input_stream, XrceObjectId participant, uint16_t index,
			     const char *client_namespace, const char *service_name, const char *type_name)
{
	ServiceNames names;
	// Set before anything can fail, so replier_id() returns this id even when creation does not
	// succeed.
	replier_id_ = xrce_object_id(uint16_t(REPLIER_OBJECT_ID_BASE + index), ObjectKind::Replier);

	if (!build_service_names(names, client_namespace, service_name, type_name)) {
		return false;
	}

	const uint16_t request = session_.buffer_create_replier_bin(reliable_out_stream_id_, replier_id_, participant,
				 service_name, names.request_type, names.reply_type, names.request_topic, names.reply_topic);
	uint8_t status = XrceClientSession::STATUS_NONE;

	if (!session_.run_session_until_all_status(CREATE_TIMEOUT_MS, &request, &status, 1)) {
		return false;
	}

	return session_.buffer_request_data(reliable_out_stream_id_, replier_id_, input_stream, MAX_SAMPLES_UNLIMITED) != 0;
}

bool SrvBase::send_reply(const SampleIdentity &to, const uint8_t *data, size_t len)
{
	return session_.buffer_reply(reliable_out_stream_id_, replier_id_, to, data, len) != 0;
}

} // namespace uxrce_dds

#pragma once

#include <cstddef>
#include <cstdint>

#include "XrceClientSession.h"

namespace uxrce_dds
{

// A replier on the agent: requests come in through the session's request callback, replies go
// out on the reliable output stream with the identity of the request they answer.
class SrvBase
{
public:
	static constexpr size_t NAME_SIZE = 128;

	SrvBase(XrceClientSession &session, uint8_t reliable_out_stream_id) :
		session_(session), reliable_out_stream_id_(reliable_out_stream_id) {}
	virtual ~SrvBase() = default;

	SrvBase(const SrvBase &) = delete;
	SrvBase &operator=(const SrvBase &) = delete;

	// A request's payload (CDR) with the session's time offset: 0, or a negative errno.
	virtual int process_request(const uint8_t *data, size_t len, int64_t offset_us) = 0;
	// Called in every client cycle: sends the pending reply when it is ready.
	virtual void process_reply() = 0;

	// Creates the replier (object 2048 + index) for the service's request and reply topics,
	// waiting up to 1000 ms for its status, and requests its data on input_stream: false when
	// a name does not fit or the agent refused.
	bool create_replier(uint8_t input_stream, XrceObjectId participant, uint16_t index, const char *client_namespace,
			    const char *service_name, const char *type_name);

	XrceObjectId replier_id() const { return replier_id_; }
	// The identity of the request about to be processed.
	void set_request_sample_id(const SampleIdentity &id) { request_sample_id_ = id; }

protected:
	// Sends a reply to the request with the given identity.
	bool send_reply(const SampleIdentity &to, const uint8_t *data, size_t len);

	bool is_reply_pending_{false};
	XrceClientSession &session_;
	const uint8_t reliable_out_stream_id_;
	XrceObjectId replier_id_{0, ObjectKind::Replier};
	SampleIdentity sample_id_{};         // the request being answered
	SampleIdentity request_sample_id_{}; // the request being processed
};

// The service names: request and reply topics, request and reply types. False when one does not
// fit into NAME_SIZE characters.
struct ServiceNames {
	char request_topic[SrvBase::NAME_SIZE];
	char reply_topic[SrvBase::NAME_SIZE];
	char request_type[SrvBase::NAME_SIZE];
	char reply_type[SrvBase::NAME_SIZE];
};
bool build_service_names(ServiceNames &names, const char *client_namespace, const char *service_name,
			 const char *type_name);

} // namespace uxrce_dds

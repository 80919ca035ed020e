/*
 * Answers a message-format request by a search through the topic list, so that the requester can
 * compare definitions by hash. Each request gets a response that repeats its topic name; success
 * tells whether the hash is meaningful.
 */
#include "message_format.h"

#include <cstring>

namespace uxrce_dds
{

message_format_response_s message_format_answer(const message_format_request_s &request, uint64_t now)
{
	message_format_response_s response{};
	response.protocol_version = message_format_request_s::LATEST_PROTOCOL_VERSION;
	static_assert(sizeof(response.topic_name) == sizeof(request.topic_name), "topic name sizes");
	memcpy(response.topic_name, request.topic_name, sizeof(response.topic_name));
	response.success = false;

	// The name need not be terminated within its 50 characters.
	char name[sizeof(request.topic_name) + 1] {};
	memcpy(name, request.topic_name, sizeof(request.topic_name));
	const char *slash = strrchr(name, '/');

	// Without a '/' there is nothing to look up; "/fmu/in/vehicle_command" is searched as
	// "vehicle_command".
	if (request.protocol_version == message_format_request_s::LATEST_PROTOCOL_VERSION && slash) {
		for (size_t i = 0; i < ORB_TOPICS_COUNT; i++) {
			if (strcmp(vidi_topics_list[i]->o_name, slash + 1) == 0) {
				response.message_hash = vidi_topics_list[i]->message_hash;
				response.success = true;
				break;
			}
		}
	}

	response.timestamp = now;
	return response;
}

} // namespace uxrce_dds

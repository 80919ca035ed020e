#pragma once

#include <cstdint>

#include <vidi/topics/message_format_request.h>
#include <vidi/topics/message_format_response.h>

namespace uxrce_dds
{

// The answer to a message-format request: the hash of the topic named after the last '/'
// of the request's topic name, success only for protocol version 1 and a known topic.
message_format_response_s message_format_answer(const message_format_request_s &request, uint64_t now);

} // namespace uxrce_dds

#pragma once

#include "xrce_messages.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace xrce_agent
{

// What the agent makes in DDS for a client's objects, by their XRCE object ids. Functions return 0,
// or -ENOENT (unknown parent or topic), -EINVAL (unusable representation), -ENOMEM, -EIO (the DDS
// implementation refused). Samples are the CDR bytes without the encapsulation header.
class DdsBackend
{
public:
	virtual ~DdsBackend() = default;

	// by_reference: text is a profile name; otherwise the participant's XML (its <name> is used)
	virtual int create_participant(uint16_t id, int16_t domain_id, bool by_reference, const std::string &text) = 0;
	virtual int create_topic(uint16_t id, uint16_t participant_id, const std::string &topic_name,
				 const std::string &type_name) = 0;
	virtual int create_publisher(uint16_t id, uint16_t participant_id) = 0;
	virtual int create_subscriber(uint16_t id, uint16_t participant_id) = 0;
	virtual int create_writer(uint16_t id, uint16_t publisher_id, const std::string &topic_name, const QosRequest &qos) = 0;
	virtual int create_reader(uint16_t id, uint16_t subscriber_id, const std::string &topic_name, const QosRequest &qos) = 0;
	virtual int create_replier(uint16_t id, uint16_t participant_id, const std::string &request_topic,
				   const std::string &request_type, const std::string &reply_topic,
				   const std::string &reply_type) = 0;

	// Deletes one object (its children are deleted before it).
	virtual void remove(uint16_t id) = 0;

	virtual int write(uint16_t writer_id, const uint8_t *sample, size_t len) = 0;
	virtual int reply(uint16_t replier_id, const uint8_t identity[SAMPLE_IDENTITY_SIZE], const uint8_t *sample,
			  size_t len) = 0;
};

} // namespace xrce_agent

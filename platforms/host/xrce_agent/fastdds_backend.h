#pragma once

#include "dds_backend.h"
#include "sample_queue.h"

#include <fastdds/dds/subscriber/DataReaderListener.hpp>

#include <map>
#include <memory>
#include <string>

namespace eprosima::fastdds::dds
{
class DomainParticipant;
class Topic;
class Publisher;
class Subscriber;
class DataWriter;
class DataReader;
} // namespace eprosima::fastdds::dds

namespace xrce_agent
{

// The client's objects made on Fast DDS. Every type is carried as opaque CDR bytes under the
// client's type name; readers' samples (and a replier's requests with their sample identity) go to
// the sample queue from Fast DDS's threads.
class FastDdsBackend : public DdsBackend
{
public:
	explicit FastDdsBackend(SampleQueue &samples) : _samples(samples) {}
	~FastDdsBackend() override;

	// Loads an XML profiles file (its default participant profile then applies): 0 or -EINVAL.
	static int load_profiles(const char *path);

	int create_participant(uint16_t id, int16_t domain_id, bool by_reference, const std::string &text) override;
	int create_topic(uint16_t id, uint16_t participant_id, const std::string &topic_name,
			 const std::string &type_name) override;
	int create_publisher(uint16_t id, uint16_t participant_id) override;
	int create_subscriber(uint16_t id, uint16_t participant_id) override;
	int create_writer(uint16_t id, uint16_t publisher_id, const std::string &topic_name, const QosRequest &qos) override;
	int create_reader(uint16_t id, uint16_t subscriber_id, const std::string &topic_name, const QosRequest &qos) override;
	int create_replier(uint16_t id, uint16_t participant_id, const std::string &request_topic,
			   const std::string &request_type, const std::string &reply_topic, const std::string &reply_type) override;
	void remove(uint16_t id) override;
	int write(uint16_t writer_id, const uint8_t *sample, size_t len) override;
	int reply(uint16_t replier_id, const uint8_t identity[SAMPLE_IDENTITY_SIZE], const uint8_t *sample,
		  size_t len) override;

private:
	struct Participant {
		eprosima::fastdds::dds::DomainParticipant *dds;
		std::map<std::string, std::pair<eprosima::fastdds::dds::Topic *, int>> topics; // by name, with users
	};

	struct Entity {
		uint16_t participant;
		std::string topic;        // topic object, writer, reader: the topic's name
		std::string reply_topic;  // replier
		eprosima::fastdds::dds::Publisher *publisher{nullptr};
		eprosima::fastdds::dds::Subscriber *subscriber{nullptr};
		eprosima::fastdds::dds::DataWriter *writer{nullptr};
		eprosima::fastdds::dds::DataReader *reader{nullptr};
		std::unique_ptr<eprosima::fastdds::dds::DataReaderListener> listener;
		bool owns_groups{false};  // a replier's own publisher and subscriber
	};

	eprosima::fastdds::dds::Topic *use_topic(Participant &p, const std::string &name, const std::string &type_name);
	void release_topic(Participant &p, const std::string &name);
	int register_type(Participant &p, const std::string &type_name);
	Entity *find(uint16_t id, ObjectKind kind);
	Participant *participant_of(uint16_t id);

	SampleQueue &_samples;
	std::map<uint16_t, Participant> _participants;
	std::map<uint16_t, Entity> _entities;
};

} // namespace xrce_agent

/*
 * Makes Fast DDS entities for the client's XRCE objects and passes their samples through as
 * uninterpreted CDR bytes. Participants are kept in one map and all other objects in a second,
 * both by object id; a child refers to its participant by id, so parents must be created first.
 * Topics are shared within a participant and counted by their users. Outgoing samples go straight
 * to a DataWriter, while incoming ones are taken by a listener on Fast DDS's thread and cross to
 * the agent through the sample queue.
 */
#include "fastdds_backend.h"

#include "serial_framer.h"

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/common/SerializedPayload.h>
#include <fastdds/rtps/common/WriteParams.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace fdds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastrtps::rtps;

namespace xrce_agent
{

namespace
{

// A sample of any type: its CDR bytes, without the encapsulation header.
struct OpaqueSample {
	std::vector<uint8_t> bytes;
};

// The RTPS header before each serialized sample: a two-octet representation identifier, here plain
// little-endian CDR, then two octets of options.
constexpr uint8_t ENCAPSULATION_CDR_LE[4] = {0x00, 0x01, 0x00, 0x00};
constexpr size_t ENCAPSULATION_SIZE = sizeof(ENCAPSULATION_CDR_LE);

// Every client type, by name, as opaque little-endian CDR: the agent has no compiled types.
class OpaqueType : public fdds::TopicDataType
{
public:
	explicit OpaqueType(const std::string &name)
	{
		setName(name.c_str());
		// The upper bound for one serialized sample: the largest payload a serial frame can carry,
		// plus the header.
		m_typeSize = uint32_t(ENCAPSULATION_SIZE + SerialFramer::MAX_PAYLOAD);
		// Key fields cannot be located in opaque bytes, so every topic is treated as having no
		// key; getKey() returns false to match.
		m_isGetKeyDefined = false;
	}

	bool serialize(void *data, rtps::SerializedPayload_t *payload) override
	{
		const OpaqueSample *s = static_cast<const OpaqueSample *>(data);

		// Refuses a sample that does not fit instead of writing past the payload's buffer.
		if (payload->max_size < ENCAPSULATION_SIZE + s->bytes.size()) {
			return false;
		}

		memcpy(payload->data, ENCAPSULATION_CDR_LE, ENCAPSULATION_SIZE);
		memcpy(payload->data + ENCAPSULATION_SIZE, s->bytes.data(), s->bytes.size());
		payload->length = uint32_t(ENCAPSULATION_SIZE + s->bytes.size());
		payload->encapsulation = CDR_LE;
		return true;
	}

	bool deserialize(rtps::SerializedPayload_t *payload, void *data) override
	{
		// plain CDR, little-endian only: the client's codecs read nothing else
		if (payload->length < ENCAPSULATION_SIZE || payload->data[0] != 0x00 || payload->data[1] != 0x01) {
			return false;
		}

		OpaqueSample *s = static_cast<OpaqueSample *>(data);
		// Only the bytes after the header are kept: a payload of length 12 gives a sample of 8
		// bytes.
		s->bytes.assign(payload->data + ENCAPSULATION_SIZE, payload->data + payload->length);
		return true;
	}

	std::function<uint32_t()> getSerializedSizeProvider(void *data) override
	{
		const OpaqueSample *s = static_cast<const OpaqueSample *>(data);
		// The returned function holds the pointer, not a copy, so it may be called only while the
		// sample exists.
		return [s]() { return uint32_t(ENCAPSULATION_SIZE + s->bytes.size()); };
	}

	void *createData() override { return new (std::nothrow) OpaqueSample(); }
	void deleteData(void *data) override { delete static_cast<OpaqueSample *>(data); }
	bool getKey(void *, rtps::InstanceHandle_t *, bool) override { return false; }
};

// Lays out a sample identity as the client sees it: octets 0-11 the GUID prefix, 12-15 the entity
// id, 16-19 the high and 20-23 the low half of the sequence number, both little-endian. Sequence
// number 258 ends in 2, 1, 0, 0. identity_from_bytes() must stay its exact inverse, or replies no
// longer match their requests.
void identity_to_bytes(const rtps::SampleIdentity &id, uint8_t out[SAMPLE_IDENTITY_SIZE])
{
	const rtps::GUID_t &guid = id.writer_guid();
	memcpy(out, guid.guidPrefix.value, 12);
	memcpy(out + 12, guid.entityId.value, 4);
	const int32_t high = id.sequence_number().high;
	const uint32_t low = id.sequence_number().low;

	for (int i = 0; i < 4; i++) {
		out[16 + i] = uint8_t(uint32_t(high) >> (8 * i));
		out[20 + i] = uint8_t(low >> (8 * i));
	}
}

rtps::SampleIdentity identity_from_bytes(const uint8_t in[SAMPLE_IDENTITY_SIZE])
{
	rtps::GUID_t guid;
	memcpy(guid.guidPrefix.value, in, 12);
	memcpy(guid.entityId.value, in + 12, 4);
	uint32_t high = 0, low = 0;

	// Starts at the most significant octet, so that each shift makes room for the next lower one.
	for (int i = 3; i >= 0; i--) {
		high = (high << 8) | in[16 + i];
		low = (low << 8) | in[20 + i];
	}

	rtps::SampleIdentity id;
	id.writer_guid(guid);
	id.sequence_number(rtps::SequenceNumber_t(int32_t(high), low));
	return id;
}

// Takes a reader's samples on Fast DDS's thread into the queue.
class ReaderListener : public fdds::DataReaderListener
{
public:
	// The queue is held by reference and must outlive the listener. The id is the XRCE object the
	// samples are reported under; with_identity is true for repliers, which need to know the
	// request they answer.
	ReaderListener(SampleQueue &queue, uint16_t id, bool with_identity) :
		_queue(queue), _id(id), _with_identity(with_identity) {}

	void on_data_available(fdds::DataReader *reader) override
	{
		OpaqueSample s;
		fdds::SampleInfo info;

		// One notification can stand for several samples, so the reader is emptied here.
		while (reader->take_next_sample(&s, &info) == ReturnCode_t::RETCODE_OK) {
			// Such an entry reports a change of the instance's state and has no sample to pass on.
			if (!info.valid_data) {
				continue;
			}

			SampleQueue::Sample out{_id, _with_identity, {}, std::move(s.bytes)};

			if (_with_identity) {
				identity_to_bytes(info.sample_identity, out.identity);
			}

			_queue.push(std::move(out));
			// The vector was moved from, which leaves its content unspecified; it is emptied
			// before the next take.
			s.bytes.clear();
		}
	}

private:
	SampleQueue &_queue;
	const uint16_t _id;
	const bool _with_identity;
};

// One template for the writer's and the reader's QoS, which have these policies under the same
// names. Without a request from the client the Fast DDS defaults stay as they are.
template<typename Q>
void apply_qos(Q &q, const QosRequest &asked)
{
	if (!asked.present) {
		return;
	}

	q.reliability().kind = (asked.flags & QOS_RELIABLE) ? fdds::RELIABLE_RELIABILITY_QOS : fdds::BEST_EFFORT_RELIABILITY_QOS;
	q.durability().kind = (asked.flags & QOS_TRANSIENT_LOCAL) ? fdds::TRANSIENT_LOCAL_DURABILITY_QOS :
			      fdds::VOLATILE_DURABILITY_QOS;

	if (asked.flags & QOS_KEEP_ALL) {
		q.history().kind = fdds::KEEP_ALL_HISTORY_QOS;

	} else {
		q.history().kind = fdds::KEEP_LAST_HISTORY_QOS;
		// A missing or zero depth becomes 1, as keeping the last 0 samples is not a valid history;
		// a depth of 5 stays 5.
		q.history().depth = asked.depth_present && asked.depth > 0 ? asked.depth : 1;
	}
}

// A service's requests and replies: reliable, volatile, the last 10 kept.
constexpr QosRequest SERVICE_QOS{true, QOS_RELIABLE, true, 10};

// The text of <name> in a participant's XML, or "".
std::string xml_name(const std::string &xml)
{
	const size_t start = xml.find("<name>");
	// The closing tag is looked for only after the opening one, and a missing opening tag makes
	// end npos as well, so one test covers both. In "<name>ab</name>" start is 0 and end is 8,
	// which gives 2 characters from position 6.
	const size_t end = start == std::string::npos ? start : xml.find("</name>", start);

	if (end == std::string::npos) {
		return std::string();
	}

	return xml.substr(start + 6, end - start - 6);
}

} // namespace

FastDdsBackend::~FastDdsBackend()
{
	// remove() erases the participant it is given along with its entities, so each pass shortens
	// the map and the loop ends.
	while (!_participants.empty()) {
		remove(_participants.begin()->first);
	}
}

int FastDdsBackend::load_profiles(const char *path)
{
	// as Fast DDS's default profiles file, so that its default participant profile is the default QoS
	if (access(path, R_OK) != 0 || setenv("FASTRTPS_DEFAULT_PROFILES_FILE", path, 1) != 0) {
		return -EINVAL;
	}

	// load_profiles() takes no path: it reads the environment variable, which therefore has to be
	// set first.
	return fdds::DomainParticipantFactory::get_instance()->load_profiles() == ReturnCode_t::RETCODE_OK ? 0 : -EINVAL;
}

FastDdsBackend::Participant *FastDdsBackend::participant_of(uint16_t id)
{
	auto it = _participants.find(id);
	return it == _participants.end() ? nullptr : &it->second;
}

// The kind is part of the object id, so an id of another kind gives nullptr even if the object
// exists. Callers may then use the pointer that belongs to that kind, such as writer for a
// DataWriter.
FastDdsBackend::Entity *FastDdsBackend::find(uint16_t id, ObjectKind kind)
{
	auto it = _entities.find(id);
	return it == _entities.end() || kind_of(id) != kind ? nullptr : &it->second;
}

int FastDdsBackend::create_participant(uint16_t id, int16_t domain_id, bool by_reference, const std::string &text)
{
	fdds::DomainParticipantFactory *factory = fdds::DomainParticipantFactory::get_instance();
	fdds::DomainParticipant *p = nullptr;

	// The DDS domain id is unsigned; a negative value would turn into a huge domain number.
	if (domain_id < 0) {
		return -EINVAL;
	}

	if (by_reference) {
		p = factory->create_participant_with_profile(fdds::DomainId_t(domain_id), text);

	} else {
		// the XML's transport is the client's wish; this agent's own profile holds the transports
		fdds::DomainParticipantQos qos = factory->get_default_participant_qos();
		const std::string name = xml_name(text);

		if (!name.empty()) {
			qos.name(name);
		}

		p = factory->create_participant(fdds::DomainId_t(domain_id), qos);
	}

	if (!p) {
		return -EIO;
	}

	_participants[id] = Participant{p, {}};
	return 0;
}

int FastDdsBackend::register_type(Participant &p, const std::string &type_name)
{
	// Several topics may use one type; it is registered with the participant at its first use.
	if (p.dds->find_type(type_name).get() != nullptr) {
		return 0;
	}

	OpaqueType *type = new (std::nothrow) OpaqueType(type_name);

	if (!type) {
		return -ENOMEM;
	}

	// TypeSupport takes ownership of the type, so nothing here deletes it, even when registration
	// fails.
	fdds::TypeSupport support(type);
	return support.register_type(p.dds) == ReturnCode_t::RETCODE_OK ? 0 : -EIO;
}

// Returns the participant's topic of this name with one more use counted, creating it at first
// use. Each success must be paired with a release_topic(). A known name with a different type
// gives nullptr, since a participant has one topic per name.
fdds::Topic *FastDdsBackend::use_topic(Participant &p, const std::string &name, const std::string &type_name)
{
	auto it = p.topics.find(name);

	if (it != p.topics.end()) {
		if (it->second.first->get_type_name() != type_name) {
			return nullptr;
		}

		it->second.second++;
		return it->second.first;
	}

	if (register_type(p, type_name) < 0) {
		return nullptr;
	}

	fdds::Topic *t = p.dds->create_topic(name, type_name, fdds::TOPIC_QOS_DEFAULT);

	if (t) {
		p.topics[name] = {t, 1};
	}

	return t;
}

// Gives back one use and deletes the topic with the last. A topic object with two writers counts
// 3, so the DDS topic survives until all three are removed, in whatever order. Readers and writers
// must be deleted before their release, because DDS does not delete a topic still in use.
void FastDdsBackend::release_topic(Participant &p, const std::string &name)
{
	auto it = p.topics.find(name);

	if (it != p.topics.end() && --it->second.second <= 0) {
		p.dds->delete_topic(it->second.first);
		p.topics.erase(it);
	}
}

int FastDdsBackend::create_topic(uint16_t id, uint16_t participant_id, const std::string &topic_name,
				 const std::string &type_name)
{
	Participant *p = participant_of(participant_id);

	if (!p) {
		return -ENOENT;
	}

	if (!use_topic(*p, topic_name, type_name)) {
		return -EIO;
	}

	// The topic object holds one use itself, which remove() gives back through the stored name.
	Entity &e = _entities[id];
	e.participant = participant_id;
	e.topic = topic_name;
	return 0;
}

int FastDdsBackend::create_publisher(uint16_t id, uint16_t participant_id)
{
	Participant *p = participant_of(participant_id);
	fdds::Publisher *pub = p ? p->dds->create_publisher(fdds::PUBLISHER_QOS_DEFAULT) : nullptr;

	if (!pub) {
		return p ? -EIO : -ENOENT;
	}

	Entity &e = _entities[id];
	e.participant = participant_id;
	e.publisher = pub;
	return 0;
}

int FastDdsBackend::create_subscriber(uint16_t id, uint16_t participant_id)
{
	Participant *p = participant_of(participant_id);
	fdds::Subscriber *sub = p ? p->dds->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT) : nullptr;

	if (!sub) {
		return p ? -EIO : -ENOENT;
	}

	Entity &e = _entities[id];
	e.participant = participant_id;
	e.subscriber = sub;
	return 0;
}

int FastDdsBackend::create_writer(uint16_t id, uint16_t publisher_id, const std::string &topic_name, const QosRequest &qos)
{
	Entity *pub = find(publisher_id, ObjectKind::Publisher);
	Participant *p = pub ? participant_of(pub->participant) : nullptr;
	// Without a participant this is a default iterator, which the test below never compares
	// because !p comes first. The topic is looked up by name in the publisher's own participant.
	auto topic = p ? p->topics.find(topic_name) : decltype(p->topics.end()) {};

	if (!p || topic == p->topics.end()) {
		return -ENOENT;
	}

	fdds::DataWriterQos q = fdds::DATAWRITER_QOS_DEFAULT;
	apply_qos(q, qos);
	fdds::DataWriter *w = pub->publisher->create_datawriter(topic->second.first, q);

	if (!w) {
		return -EIO;
	}

	// Counted only once the writer exists, so the failure returns above have nothing to undo. The
	// use keeps the topic alive if the client deletes its topic object first.
	topic->second.second++;
	Entity &e = _entities[id];
	e.participant = pub->participant;
	e.topic = topic_name;
	// Kept because the writer has to be deleted through the publisher that made it; the publisher
	// still belongs to its own entry.
	e.publisher = pub->publisher;
	e.writer = w;
	return 0;
}

int FastDdsBackend::create_reader(uint16_t id, uint16_t subscriber_id, const std::string &topic_name, const QosRequest &qos)
{
	Entity *sub = find(subscriber_id, ObjectKind::Subscriber);
	Participant *p = sub ? participant_of(sub->participant) : nullptr;
	auto topic = p ? p->topics.find(topic_name) : decltype(p->topics.end()) {};

	if (!p || topic == p->topics.end()) {
		return -ENOENT;
	}

	// The reader gets a bare pointer to the listener, so the entity must keep the listener until
	// the reader is deleted. If creation fails, the unique_ptr frees it.
	std::unique_ptr<fdds::DataReaderListener> listener(new (std::nothrow) ReaderListener(_samples, id, false));

	if (!listener) {
		return -ENOMEM;
	}

	fdds::DataReaderQos q = fdds::DATAREADER_QOS_DEFAULT;
	apply_qos(q, qos);
	// Samples can arrive before the entity is stored below; the listener uses just its own id and
	// the queue, so this does no harm.
	fdds::DataReader *r = sub->subscriber->create_datareader(topic->second.first, q, listener.get());

	if (!r) {
		return -EIO;
	}

	topic->second.second++;
	Entity &e = _entities[id];
	e.participant = sub->participant;
	e.topic = topic_name;
	e.subscriber = sub->subscriber;
	e.reader = r;
	e.listener = std::move(listener);
	return 0;
}

// A replier is a request reader and a reply writer with a publisher and subscriber of their own.
// Each step runs only if the one before succeeded, and e records what has been made so far, so
// that remove() can undo a partial result.
int FastDdsBackend::create_replier(uint16_t id, uint16_t participant_id, const std::string &request_topic,
				   const std::string &request_type, const std::string &reply_topic, const std::string &reply_type)
{
	Participant *p = participant_of(participant_id);

	if (!p) {
		return -ENOENT;
	}

	Entity e;
	e.participant = participant_id;
	e.owns_groups = true;
	e.listener.reset(new (std::nothrow) ReaderListener(_samples, id, true));
	fdds::Topic *rq = use_topic(*p, request_topic, request_type);

	if (rq) {
		e.topic = request_topic;
	}

	fdds::Topic *rr = rq ? use_topic(*p, reply_topic, reply_type) : nullptr;

	if (rr) {
		e.reply_topic = reply_topic;
	}

	e.publisher = rr ? p->dds->create_publisher(fdds::PUBLISHER_QOS_DEFAULT) : nullptr;
	e.subscriber = e.publisher ? p->dds->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT) : nullptr;

	if (e.subscriber && e.listener) {
		fdds::DataWriterQos wq = fdds::DATAWRITER_QOS_DEFAULT;
		apply_qos(wq, SERVICE_QOS);
		e.writer = e.publisher->create_datawriter(rr, wq);
		fdds::DataReaderQos rq_qos = fdds::DATAREADER_QOS_DEFAULT;
		apply_qos(rq_qos, SERVICE_QOS);
		// The reader comes last: by the time requests can arrive, the writer for their replies
		// exists.
		e.reader = e.writer ? e.subscriber->create_datareader(rq, rq_qos, e.listener.get()) : nullptr;
	}

	const bool ok = e.reader != nullptr;
	// Stored even after a failure, as remove() works on the stored entry; ok is taken before the
	// move empties e.
	_entities[id] = std::move(e);

	if (!ok) {
		remove(id);
		return -EIO;
	}

	return 0;
}

// Deletes in the order DDS demands: reader and writer, then the publisher and subscriber that made
// them, then the topics they used. Erasing the entry comes last, as it destroys the listener. An
// unknown id does nothing.
void FastDdsBackend::remove(uint16_t id)
{
	auto it = _entities.find(id);

	if (it != _entities.end()) {
		Entity &e = it->second;
		Participant *p = participant_of(e.participant);

		if (e.reader) {
			e.subscriber->delete_datareader(e.reader);
		}

		if (e.writer) {
			e.publisher->delete_datawriter(e.writer);
		}

		// Plain readers and writers also store their parent's pointer. Only the parent's own
		// entry, or a replier that made both groups itself, may delete them.
		const bool group = e.owns_groups || kind_of(id) == ObjectKind::Publisher || kind_of(id) == ObjectKind::Subscriber;

		if (p && group && e.publisher) {
			p->dds->delete_publisher(e.publisher);
		}

		if (p && group && e.subscriber) {
			p->dds->delete_subscriber(e.subscriber);
		}

		if (p && !e.topic.empty()) {
			release_topic(*p, e.topic);
		}

		if (p && !e.reply_topic.empty()) {
			release_topic(*p, e.reply_topic);
		}

		_entities.erase(it);
	}

	auto pit = _participants.find(id);

	if (pit != _participants.end()) {
		// whatever the client left in it goes with it (the readers before their listeners)
		pit->second.dds->delete_contained_entities();

		// The entries can go only now: they own the listeners, which the readers deleted above
		// could still have been calling.
		for (auto eit = _entities.begin(); eit != _entities.end();) {
			eit = eit->second.participant == id ? _entities.erase(eit) : std::next(eit);
		}

		// Fast DDS refuses to delete a participant that still contains entities, so this follows
		// their deletion.
		fdds::DomainParticipantFactory::get_instance()->delete_participant(pit->second.dds);
		_participants.erase(pit);
	}
}

int FastDdsBackend::write(uint16_t writer_id, const uint8_t *sample, size_t len)
{
	Entity *e = find(writer_id, ObjectKind::DataWriter);

	if (!e) {
		return -ENOENT;
	}

	OpaqueSample s{std::vector<uint8_t>(sample, sample + len)};
	return e->writer->write(&s) ? 0 : -EIO;
}

int FastDdsBackend::reply(uint16_t replier_id, const uint8_t identity[SAMPLE_IDENTITY_SIZE], const uint8_t *sample,
			  size_t len)
{
	Entity *e = find(replier_id, ObjectKind::Replier);

	if (!e) {
		return -ENOENT;
	}

	OpaqueSample s{std::vector<uint8_t>(sample, sample + len)};
	rtps::WriteParams params;
	// Names the request that this reply answers, so that the requester can match the two; identity
	// is what the listener delivered with that request.
	params.related_sample_identity(identity_from_bytes(identity));
	return e->writer->write(&s, params) ? 0 : -EIO;
}

} // namespace xrce_agent

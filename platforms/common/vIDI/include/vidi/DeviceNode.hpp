#pragma once
// One topic instance: a character device at /obj/<topic><instance> holding a ring of the last
// o_queue records and the count of publications (the generation).

#include <atomic>
#include <containers/IntrusiveSortedList.hpp>
#include <kav_platform_common/atomic.h>
#include <lib/cdev/CDev.hpp>
#include <vidi/vIDI.h>

#include <stdint.h>
#include <string.h>

namespace vIDI
{

class SubscriptionCallback;
class SubscriptionInterval;

// Length of a node path buffer: "/obj/" + topic name + instance digit must stay below it.
static constexpr unsigned NODE_PATH_MAX = 64;

// Formats the node path of a topic instance; 0 or -ENAMETOOLONG.
int node_mkpath(char *buf, const char *topic_name, int instance);

// Slot of generation g in a ring of q records: g % q, by a mask when q is a power of two.
class RingSlots
{
public:
	explicit RingSlots(uint8_t q) : _mask(uint32_t(q) - 1u), _queue(q), _by_mask(q != 0 && (q & (q - 1)) == 0) {}

	uint32_t of(uint32_t g) const { return _by_mask ? (g & _mask) : (g % _queue); }

private:
	uint32_t _mask;
	uint8_t _queue;
	bool _by_mask;
};

// A cache line of its own: publish and copy touch only the members up to _meta.
class alignas(64) DeviceNode : public cdev::CDev, public IntrusiveSortedListNode<DeviceNode *>
{
public:
	DeviceNode(const orb_metadata *meta, uint8_t instance, const char *path);
	~DeviceNode() override;

	DeviceNode(const DeviceNode &) = delete;
	DeviceNode &operator=(const DeviceNode &) = delete;

	int open(cdev::file_t *filep) override;
	int close(cdev::file_t *filep) override;
	kav_ssize_t read(cdev::file_t *filep, char *buffer, size_t buflen) override;
	kav_ssize_t write(cdev::file_t *filep, const char *buffer, size_t buflen) override;
	int ioctl(cdev::file_t *filep, int cmd, unsigned long arg) override;

	// orb_publish: 0, or -1 with errno.
	static int publish(const orb_metadata *meta, orb_advert_t handle, const void *data);
	// orb_publish with the node's own metadata: a publication's handle is the node of its topic.
	static int publish(orb_advert_t handle, const void *data);
	static int unadvertise(orb_advert_t handle);

	// Copies the record after generation (or the newest one again when only_if_updated is false and
	// nothing is new) and advances generation past it; true when a record was copied. A reader given
	// in stamped notes the copy's time while interrupts are still masked.
	bool copy(void *dst, uint32_t &generation, bool only_if_updated, SubscriptionInterval *stamped = nullptr);

	// The generation a reader at generation g copies next from a ring of q records at generation G
	// (q > 1): g itself inside the window [G - q, G - 1], the oldest retained record otherwise.
	static uint32_t read_position(uint32_t G, uint8_t q, uint32_t g);

	// Counts a subscriber; returns the generation it starts at (the newest record counts as new).
	uint32_t add_internal_subscriber();
	void remove_internal_subscriber();
	int8_t subscriber_count();

	bool register_callback(SubscriptionCallback *callback);
	void unregister_callback(SubscriptionCallback *callback);

	void mark_as_advertised();
	// Advertisers sharing one node: it stays advertised until the last one unadvertises.
	void add_advertiser();
	void remove_advertiser();
	bool is_advertised() const { return _advertised.load(); }
	// Forgets the record: a reader that subscribes now sees nothing until the next publication.
	void drop_record();
	uint32_t get_generation() const { return _generation.load(); }
	bool updates_available(uint32_t last_generation) const { return _generation.load() != last_generation; }

	const orb_metadata *get_meta() const { return _meta; }
	ORB_ID id() const { return static_cast<ORB_ID>(_meta->o_id); }
	const char *get_name() const { return _meta->o_name; }
	uint8_t get_instance() const { return _instance; }
	uint8_t get_queue_size() const { return _queue; }
	const char *path() const { return _path; }

	// Registry order: ascending node path.
	bool operator<=(const DeviceNode &rhs) const { return strcmp(_path, rhs._path) <= 0; }

protected:
	pollevent_t poll_state(cdev::file_t *filep) override;
	void poll_notify_one(kav_pollfd *fds, pollevent_t events) override;

private:
	// Allocates the zeroed ring once; false when there is none afterwards.
	bool allocate_ring();
	// inlined into publish(), the path of every publication
	[[gnu::always_inline]] inline int write_record(const void *data, size_t length);
	// publish() after its checks: 0, or -1 with errno.
	[[gnu::always_inline]] inline int publish_sized(const void *data, uint16_t size);

	// what publish and copy use, together
	kav::atomic<uint8_t *> _data{nullptr};
	std::atomic<uint32_t> _generation{0};   // written with interrupts masked, read anywhere
	const uint16_t _size;   // the topic's record size and queue length
	const uint8_t _queue;
	bool _data_valid{false};
	const RingSlots _slots;
	kav::atomic_bool _advertised{false};
	kav::atomic<uint16_t> _poll_capable_files{0};   // files opened for reading: only they can poll
	SubscriptionCallback *_callbacks{nullptr};   // in registration order, linked through the callbacks
	const orb_metadata *const _meta;

	const uint8_t _instance;
	uint16_t _advertisers{0};   // changed with interrupts masked
	int8_t _subscriber_count{0};
	char _path[NODE_PATH_MAX];
};

} // namespace vIDI

#pragma once
// The registry of topic nodes: creates them, finds them, and reports their statistics.

#include <containers/IntrusiveSortedList.hpp>
#include <kav_os/sem.h>
#include <kav_platform_common/atomic.h>
#include <vidi/DeviceNode.hpp>
#include <vidi/vIDI.h>

#include <stddef.h>
#include <stdint.h>

namespace vIDI
{

class DeviceMaster
{
public:
	DeviceMaster();
	~DeviceMaster();

	DeviceMaster(const DeviceMaster &) = delete;
	DeviceMaster &operator=(const DeviceMaster &) = delete;

	// Creates or adopts the node of a topic instance. With an instance pointer the instances from
	// *instance up are tried and the one taken is stored there. 0 or a negative errno.
	int advertise(const orb_metadata *meta, bool is_advertiser, int *instance);

	DeviceNode *getDeviceNode(const orb_metadata *meta, uint8_t instance);

	// The existence bit of a topic instance (no lock).
	bool deviceNodeExists(ORB_ID id, uint8_t instance) const
	{
		const unsigned bit = unsigned(id);
		return instance < ORB_MULTI_MAX_INSTANCES && bit < ORB_TOPICS_COUNT
		       && (_node_exists[instance][bit / 32].load() & (1u << (bit % 32))) != 0;
	}

	// Drops the record of every node, so that a reader subscribing now sees only what is published
	// from now on (the test fixtures' reset between cases); each node still advertised is handed to
	// still_advertised.
	void dropRecords(void (*still_advertised)(const DeviceNode &node, void *arg), void *arg);

	// `vidi status`
	void printStatistics();
	// `vidi top`: arguments after the verb.
	void showTop(char **topic_filter, int num_filters);

private:
	struct DeviceNodeStatisticsData {
		DeviceNode *node;
		uint32_t last_pub_msg_count;
		uint32_t pub_msg_delta;
		DeviceNodeStatisticsData *next;
	};

	static constexpr unsigned kExistsWords = (ORB_TOPICS_COUNT + 31) / 32;

	void lock() { while (kav_sem_wait(&_lock) != 0) {} }
	void unlock() { kav_sem_post(&_lock); }

	DeviceNode *getDeviceNodeLocked(const orb_metadata *meta, uint8_t instance);
	// The registry's walk in path order: what getDeviceNodeLocked finds without its index.
	DeviceNode *findDeviceNodeLocked(const orb_metadata *meta, uint8_t instance);

	// Appends a record for every node that has none and passes the filter (call locked); the count
	// of all nodes goes to num_topics and the longest name of the records to max_topic_name_length.
	int addNewDeviceNodes(DeviceNodeStatisticsData **first_node, int &num_topics, size_t &max_topic_name_length,
			      char **topic_filter, int num_filters);
	static void freeStatistics(DeviceNodeStatisticsData *first);

	IntrusiveSortedList<DeviceNode *> _node_list;
	kav::atomic<uint32_t> _node_exists[ORB_MULTI_MAX_INSTANCES][kExistsWords];
	// The node created first for a topic id and instance (changed and read locked): the look-up's index.
	DeviceNode *_node_of[ORB_MULTI_MAX_INSTANCES][ORB_TOPICS_COUNT] {};
	kav_sem_t _lock;
};

} // namespace vIDI

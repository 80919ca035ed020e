/*
 * Keeps the registry of topic nodes, one per topic path, and reports on their traffic. advertise()
 * builds a node, registers its path and then lists it; when the path is taken, it adopts the
 * registered node or moves on to the next instance. Lookups try an index by instance and topic id
 * first and fall back to walking the list. The registry lock guards list and index: the methods
 * ending in Locked and addNewDeviceNodes() expect their caller to hold it. The statistics methods
 * collect their records under the lock and print after releasing it.
 */
#include <vidi/DeviceMaster.hpp>
#include <vidi/Manager.hpp>

#include <vidi/ConsoleInput.hpp>

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>

#include <errno.h>
#include <math.h>
#include <new>
#include <string.h>

namespace vIDI
{

DeviceMaster::DeviceMaster()
{
	kav_sem_init(&_lock, 0, 1);
}

DeviceMaster::~DeviceMaster()
{
	kav_sem_destroy(&_lock);
}

// Without an instance pointer only instance 0 is tried. With one, the search runs upwards from
// *instance, which then holds the instance last tried, even if the search fails. Starting at 0
// while 0 and 1 are advertised, a multi-instance advertiser ends with 2.
int DeviceMaster::advertise(const orb_metadata *meta, bool is_advertiser, int *instance)
{
	char nodepath[NODE_PATH_MAX];
	int ret = node_mkpath(nodepath, meta->o_name, instance ? *instance : 0);

	if (ret != 0) {
		return ret;
	}

	if (instance != nullptr && (*instance < 0 || *instance >= ORB_MULTI_MAX_INSTANCES)) {
		return -ENOMEM;
	}

	const int first = instance ? *instance : 0;
	const int last = instance ? ORB_MULTI_MAX_INSTANCES - 1 : 0;
	ret = -ENOMEM;
	lock();

	for (int i = first; i <= last; i++) {
		if (instance != nullptr) {
			*instance = i;
		}

		node_mkpath(nodepath, meta->o_name, i);
		// The node is built before it is known whether the path is free; init() decides that, and
		// a rejected node is deleted below without ever having been listed.
		DeviceNode *node = new (std::nothrow) DeviceNode(meta, uint8_t(i), nodepath);

		if (node == nullptr) {
			ret = -ENOMEM;
			break;
		}

		const int reg = node->init();

		if (reg == 0) {
			if (is_advertiser) {
				node->mark_as_advertised();
			}

			_node_list.add(node);

			// The first node of an id and instance keeps the index slot. A later one with the same
			// id but another name is reachable only through the list, which is why lookups compare
			// names.
			if (meta->o_id < ORB_TOPICS_COUNT && _node_of[i][meta->o_id] == nullptr) {
				_node_of[i][meta->o_id] = node;
			}

			// One bit per topic id, 32 to a word: id 70 is bit 6 of word 2. The atomic OR leaves
			// the bits of the other topics as they are.
			_node_exists[i][meta->o_id / 32].fetch_or(1u << (meta->o_id % 32));
			Manager::node_created();
			ret = 0;
			break;
		}

		delete node;

		if (reg == -EEXIST) {
			// Adopt the existing node unless a multi-instance advertiser must look further.
			DeviceNode *existing = getDeviceNodeLocked(meta, uint8_t(i));

			// An unadvertised node is taken by whoever asks. An advertised one is shared by
			// subscribers and by advertisers that gave no instance pointer; a multi-instance
			// advertiser goes on to the next instance.
			if (existing != nullptr && (!existing->is_advertised() || !is_advertiser || instance == nullptr)) {
				if (is_advertiser) {
					existing->mark_as_advertised();
				}

				ret = 0;
				break;
			}
		}

		ret = -ENOMEM;
	}

	unlock();
	return ret;
}

// Every listed node loses its record, whether advertised or not. The callback runs with the
// registry lock held, so it must not call getDeviceNode() or another method that takes this lock.
void DeviceMaster::dropRecords(void (*still_advertised)(const DeviceNode &node, void *arg), void *arg)
{
	lock();

	for (DeviceNode *node : _node_list) {
		node->drop_record();

		if (node->is_advertised()) {
			still_advertised(*node, arg);
		}
	}

	unlock();
}

// The caller holds the registry lock. An empty index slot settles the question without a walk,
// because advertise() fills the slot with the first node of that id and instance.
DeviceNode *DeviceMaster::getDeviceNodeLocked(const orb_metadata *meta, uint8_t instance)
{
	if (instance < ORB_MULTI_MAX_INSTANCES && meta->o_id < ORB_TOPICS_COUNT) {
		DeviceNode *indexed = _node_of[instance][meta->o_id];

		// no node of the id and instance at all; or the one with the topic's path, which is unique
		if (indexed == nullptr || strcmp(indexed->get_name(), meta->o_name) == 0) {
			return indexed;
		}
	}

	return findDeviceNodeLocked(meta, instance);
}

DeviceNode *DeviceMaster::findDeviceNodeLocked(const orb_metadata *meta, uint8_t instance)
{
	for (DeviceNode *node : _node_list) {
		// the topic's id first: the name is compared only for the node that can match
		if (node->get_instance() == instance && node->get_meta()->o_id == meta->o_id
		    && strcmp(node->get_name(), meta->o_name) == 0) {
			return node;
		}
	}

	return nullptr;
}

DeviceNode *DeviceMaster::getDeviceNode(const orb_metadata *meta, uint8_t instance)
{
	if (meta == nullptr) {
		return nullptr;
	}

	lock();
	DeviceNode *node = getDeviceNodeLocked(meta, instance);
	unlock();
	return node;
}

// Appends a record for each node not yet in the list and matching a filter, if there are filters.
// A topic matches when its name contains at least one filter as a substring. On -ENOMEM the
// records added so far stay linked, so the caller must still free the list.
int DeviceMaster::addNewDeviceNodes(DeviceNodeStatisticsData **first_node, int &num_topics,
				    size_t &max_topic_name_length, char **topic_filter, int num_filters)
{
	DeviceNodeStatisticsData *last = *first_node;

	while (last != nullptr && last->next != nullptr) {
		last = last->next;
	}

	num_topics = 0;

	for (DeviceNode *node : _node_list) {
		// Counts all nodes, including those already known and those the filters leave out.
		++num_topics;
		bool known = false;

		for (DeviceNodeStatisticsData *rec = *first_node; rec != nullptr && !known; rec = rec->next) {
			known = rec->node == node;
		}

		if (known) {
			continue;
		}

		if (num_filters > 0 && topic_filter != nullptr) {
			bool matched = false;

			for (int i = 0; i < num_filters && !matched; ++i) {
				matched = strstr(node->get_name(), topic_filter[i]) != nullptr;
			}

			if (!matched) {
				continue;
			}
		}

		// Starting from the node's present generation makes the first rate cover only what is
		// published from now on.
		DeviceNodeStatisticsData *rec = new (std::nothrow) DeviceNodeStatisticsData{node, node->get_generation(), 0, nullptr};

		if (rec == nullptr) {
			return -ENOMEM;
		}

		if (last == nullptr) {
			*first_node = rec;

		} else {
			last->next = rec;
		}

		last = rec;
		const size_t name_length = strlen(node->get_name());

		if (name_length > max_topic_name_length) {
			max_topic_name_length = name_length;
		}
	}

	return 0;
}

void DeviceMaster::freeStatistics(DeviceNodeStatisticsData *first)
{
	while (first != nullptr) {
		DeviceNodeStatisticsData *next = first->next;
		delete first;
		first = next;
	}
}

void DeviceMaster::printStatistics()
{
	DeviceNodeStatisticsData *first = nullptr;
	int num_topics = 0;
	size_t max_topic_name_length = 0;

	lock();
	const int ret = addNewDeviceNodes(&first, num_topics, max_topic_name_length, nullptr, 0);
	unlock();

	if (ret != 0) {
		KAV_ERR("addNewDeviceNodes failed (%i)", ret);
		freeStatistics(first);
		return;
	}

	// The heading is two characters narrower than the names, so that the four letters of INST end
	// in the same column as the two-digit instance below.
	const int width = int(max_topic_name_length);
	KAV_INFO_RAW("%-*s INST #SUB #Q SIZE PATH\n", width - 2, "TOPIC NAME");

	for (DeviceNodeStatisticsData *rec = first; rec != nullptr; rec = rec->next) {
		DeviceNode *node = rec->node;

		if (node->is_advertised()) {
			KAV_INFO_RAW("%-*s %2i %4i %2i %4i %s\n", width, node->get_name(), int(node->get_instance()),
				     int(node->subscriber_count()), int(node->get_queue_size()), int(node->get_meta()->o_size),
				     node->path());
		}
	}

	freeStatistics(first);
}

void DeviceMaster::showTop(char **topic_filter, int num_filters)
{
	bool print_active_only = true;
	bool only_once = false;

	if (topic_filter != nullptr && num_filters > 0) {
		bool show_all = false;

		for (int i = 0; i < num_filters; ++i) {
			if (strcmp("-a", topic_filter[i]) == 0) {
				show_all = true;

			} else if (strcmp("-1", topic_filter[i]) == 0) {
				only_once = true;
			}
		}

		// Without arguments, or with -1 alone, only topics with both publications and subscribers
		// are shown. Naming a topic or giving -a also shows the idle ones.
		print_active_only = only_once && num_filters == 1;

		if (show_all || print_active_only) {
			num_filters = 0;
		}

	} else {
		num_filters = 0;
	}

	KAV_INFO_RAW("\033[2J\n");   // clear the screen

	lock();

	if (_node_list.empty()) {
		unlock();
		KAV_INFO("no active topics");
		return;
	}

	DeviceNodeStatisticsData *first = nullptr;
	int num_topics = 0;
	size_t max_topic_name_length = 0;
	int ret = addNewDeviceNodes(&first, num_topics, max_topic_name_length, topic_filter, num_filters);
	unlock();

	if (ret != 0) {
		KAV_ERR("addNewDeviceNodes failed (%i)", ret);
		freeStatistics(first);
		return;
	}

	ConsoleInput console;
	hrt_abstime start_time = hrt_absolute_time();

	for (;;) {
		if (only_once) {
			kav_usleep(2000000);

		} else {
			for (int k = 0; k < 7; ++k) {
				if (console.key_pressed()) {
					freeStatistics(first);
					return;
				}

				kav_usleep(200000);
			}
		}

		const hrt_abstime current_time = hrt_absolute_time();
		const float dt = float(current_time - start_time);
		int total_msgs = 0;
		float total_size = 0.f;

		for (DeviceNodeStatisticsData *rec = first; rec != nullptr; rec = rec->next) {
			// The unsigned difference survives a wrap of the counter: from 0xFFFFFFFE to 3 it is
			// 5. Adding it back stores exactly the generation read here, so a publication arriving
			// meanwhile counts in the next round.
			const uint32_t delta = rec->node->get_generation() - rec->last_pub_msg_count;
			rec->last_pub_msg_count += delta;
			// Times are in microseconds: 140 publications in 1400000 us give a rate of 100 per
			// second.
			rec->pub_msg_delta = uint32_t(roundf(float(delta) * 1e6f / dt));
			total_msgs += int(rec->pub_msg_delta);
			total_size += float(rec->pub_msg_delta) * float(rec->node->get_meta()->o_size);
		}

		if (!only_once) {
			KAV_INFO_RAW("\033[H");   // cursor home
		}

		const int width = int(max_topic_name_length);
		KAV_INFO_RAW("\033[Kupdate: 1s, topics: %i, total publications: %i, %.1f kB/s\n", num_topics, total_msgs,
			     double(total_size * 0.001f));
		KAV_INFO_RAW("\033[K%-*s INST #SUB RATE #Q SIZE\n", width - 2, "TOPIC NAME");

		for (DeviceNodeStatisticsData *rec = first; rec != nullptr; rec = rec->next) {
			DeviceNode *node = rec->node;
			const int8_t subscribers = node->subscriber_count();

			if (!print_active_only || (rec->pub_msg_delta > 0 && subscribers > 0)) {
				KAV_INFO_RAW("\033[K%-*s %2i %4i %4i %2i %4i \n", width, node->get_name(), int(node->get_instance()),
					     int(subscribers), int(rec->pub_msg_delta), int(node->get_queue_size()),
					     int(node->get_meta()->o_size));
			}
		}

		if (!only_once) {
			KAV_INFO_RAW("\033[0J");   // clear the rest of the screen
		}

		// Topics created since the last round join the list here and appear in the next one.
		lock();
		ret = addNewDeviceNodes(&first, num_topics, max_topic_name_length, topic_filter, num_filters);
		unlock();

		if (ret != 0) {
			KAV_ERR("addNewDeviceNodes failed (%i)", ret);
			break;
		}

		if (only_once) {
			break;
		}

		// The next interval starts where the counters were read, so the time spent printing is
		// part of it.
		start_time = current_time;
	}

	freeStatistics(first);
}

} // namespace vIDI

#include <vidi/Manager.hpp>

#include <vidi/DeviceMaster.hpp>
#include <vidi/DeviceNode.hpp>

#include <kav_os/fs.h>
#include <kav_platform_common/log.h>

#include <errno.h>
#include <new>

namespace vIDI
{

kav::atomic<Manager *> Manager::_instance{nullptr};
kav::atomic<uint32_t> Manager::_nodes_created{1};
kav::atomic<uint32_t> Manager::_advertisement_changes{0};

bool Manager::initialize()
{
	if (_instance.load() == nullptr) {
		Manager *created = new (std::nothrow) Manager();

		if (created != nullptr) {
			Manager *expected = nullptr;

			if (!_instance.compare_exchange(&expected, created)) {
				delete created;
			}
		}
	}

	return _instance.load() != nullptr;
}

Manager::~Manager()
{
	delete _device_master.load();
}

DeviceMaster *Manager::get_device_master()
{
	DeviceMaster *master = _device_master.load();

	if (master == nullptr) {
		DeviceMaster *created = new (std::nothrow) DeviceMaster();

		if (created == nullptr) {
			KAV_ERR("Failed to allocate DeviceMaster");
			errno = ENOMEM;
			return nullptr;
		}

		DeviceMaster *expected = nullptr;

		if (_device_master.compare_exchange(&expected, created)) {
			master = created;

		} else {
			delete created;   // another thread was first
			master = expected;
		}
	}

	return master;
}

int Manager::node_open(const orb_metadata *meta, bool advertiser, int *instance)
{
	if (meta == nullptr) {
		errno = ENOENT;
		return -1;
	}

	char path[NODE_PATH_MAX];
	const int open_flags = advertiser ? KAV_O_WRONLY : KAV_O_RDONLY;

	if (advertiser && instance != nullptr) {
		*instance = 0;   // a multi-instance advertisement searches from instance 0

	} else {
		const int ret = node_mkpath(path, meta->o_name, instance ? *instance : 0);

		if (ret != 0) {
			errno = -ret;
			return -1;
		}

		const int fd = kav_open(path, open_flags);

		if (fd >= 0) {
			return fd;
		}
	}

	DeviceMaster *master = get_device_master();
	const int ret = master ? master->advertise(meta, advertiser, instance) : -ENOMEM;

	if (master != nullptr && (ret == 0 || ret == -EEXIST)) {
		const int path_ret = node_mkpath(path, meta->o_name, instance ? *instance : 0);

		if (path_ret != 0) {
			errno = -path_ret;
			return -1;
		}

		const int fd = kav_open(path, open_flags);

		if (fd >= 0) {
			return fd;
		}
	}

	if (ret == -ENAMETOOLONG) {
		errno = ENAMETOOLONG;

	} else {
		errno = EIO;
	}

	return -1;
}

orb_advert_t Manager::orb_advertise_multi(const orb_metadata *meta, const void *data, int *instance)
{
	const int fd = node_open(meta, true, instance);

	if (fd == -1) {
		if (meta != nullptr) {
			KAV_ERR("%s advertise failed (%i)", meta->o_name, errno);
		}

		return nullptr;
	}

	orb_advert_t advertiser = nullptr;
	const int result = kav_ioctl(fd, ORBIOCGADVERTISER, reinterpret_cast<unsigned long>(&advertiser));
	kav_close(fd);

	if (result < 0) {
		KAV_WARN("kav_ioctl ORBIOCGADVERTISER failed. fd = %d", fd);
		return nullptr;
	}

	if (data != nullptr && orb_publish(meta, advertiser, data) != 0) {
		KAV_ERR("orb_publish failed %s", meta->o_name);
		return nullptr;
	}

	return advertiser;
}

int Manager::orb_unadvertise(orb_advert_t handle)
{
	return DeviceNode::unadvertise(handle);
}

int Manager::orb_publish(const orb_metadata *meta, orb_advert_t handle, const void *data)
{
	return DeviceNode::publish(meta, handle, data);
}

int Manager::orb_subscribe(const orb_metadata *meta)
{
	return node_open(meta, false, nullptr);
}

int Manager::orb_subscribe_multi(const orb_metadata *meta, unsigned instance)
{
	int inst = int(instance);
	return node_open(meta, false, &inst);
}

int Manager::orb_unsubscribe(int handle)
{
	return kav_close(handle) < 0 ? -1 : 0;
}

int Manager::orb_copy(const orb_metadata *meta, int handle, void *buffer)
{
	if (meta == nullptr || buffer == nullptr) {
		errno = EFAULT;
		return -1;
	}

	const kav_ssize_t ret = kav_read(handle, buffer, meta->o_size);

	if (ret < 0) {
		return -1;   // errno set by the read
	}

	if (ret != meta->o_size) {
		errno = EIO;
		return -1;
	}

	return 0;
}

int Manager::orb_check(int handle, bool *updated)
{
	if (updated == nullptr) {
		errno = EFAULT;
		return -1;
	}

	*updated = false;
	return kav_ioctl(handle, ORBIOCUPDATED, reinterpret_cast<unsigned long>(updated)) < 0 ? -1 : 0;
}

int Manager::orb_exists(const orb_metadata *meta, int instance)
{
	DeviceMaster *master = _device_master.load();

	if (meta == nullptr || instance < 0 || instance >= ORB_MULTI_MAX_INSTANCES || master == nullptr
	    || !master->deviceNodeExists(static_cast<ORB_ID>(meta->o_id), uint8_t(instance))) {
		return -1;
	}

	const DeviceNode *node = master->getDeviceNode(meta, uint8_t(instance));
	return (node != nullptr && node->is_advertised()) ? 0 : -1;
}

int Manager::orb_set_interval(int handle, unsigned interval_ms)
{
	return kav_ioctl(handle, ORBIOCSETINTERVAL, interval_ms * 1000ul) < 0 ? -1 : 0;
}

int Manager::orb_get_interval(int handle, unsigned *interval_ms)
{
	if (interval_ms == nullptr) {
		errno = EFAULT;
		return -1;
	}

	uint32_t interval_us = 0;

	if (kav_ioctl(handle, ORBIOCGETINTERVAL, reinterpret_cast<unsigned long>(&interval_us)) < 0) {
		return -1;
	}

	*interval_ms = interval_us / 1000u;
	return 0;
}

bool Manager::orb_device_node_exists(ORB_ID id, uint8_t instance)
{
	DeviceMaster *master = get_device_master();
	return master != nullptr && id != ORB_ID::INVALID && master->deviceNodeExists(id, instance);
}

DeviceNode *Manager::orb_add_internal_subscriber(ORB_ID id, uint8_t instance, uint32_t *initial_generation)
{
	DeviceMaster *master = _device_master.load();

	if (master == nullptr || id == ORB_ID::INVALID || !master->deviceNodeExists(id, instance)) {
		return nullptr;
	}

	DeviceNode *node = master->getDeviceNode(get_orb_meta(id), instance);

	if (node != nullptr) {
		*initial_generation = node->add_internal_subscriber();
	}

	return node;
}

void Manager::orb_remove_internal_subscriber(DeviceNode *node)
{
	node->remove_internal_subscriber();
}

bool Manager::orb_data_copy(DeviceNode *node, void *dst, uint32_t &generation, bool only_if_updated)
{
	return node != nullptr && node->copy(dst, generation, only_if_updated);
}

uint8_t Manager::orb_get_queue_size(const DeviceNode *node)
{
	return node ? node->get_queue_size() : 0;
}

uint8_t Manager::orb_get_instance(const DeviceNode *node)
{
	return node ? node->get_instance() : 255;
}

bool Manager::register_callback(DeviceNode *node, SubscriptionCallback *callback)
{
	return node != nullptr && node->register_callback(callback);
}

void Manager::unregister_callback(DeviceNode *node, SubscriptionCallback *callback)
{
	if (node != nullptr) {
		node->unregister_callback(callback);
	}
}

} // namespace vIDI

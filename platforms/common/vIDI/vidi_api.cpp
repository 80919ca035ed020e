// The function interface: each call forwards to the manager singleton.

#include <vidi/vIDI.h>

#include <vidi/DeviceNode.hpp>
#include <vidi/Manager.hpp>

#include <errno.h>

using vIDI::Manager;

namespace
{

// The manager, or null with errno ENXIO before the bus is started.
Manager *manager()
{
	Manager *m = Manager::get_instance();

	if (m == nullptr) {
		errno = ENXIO;
	}

	return m;
}

} // namespace

orb_advert_t orb_advertise(const orb_metadata *meta, const void *data)
{
	Manager *m = manager();
	return m ? m->orb_advertise_multi(meta, data, nullptr) : nullptr;
}

orb_advert_t orb_advertise_multi(const orb_metadata *meta, const void *data, int *instance)
{
	Manager *m = manager();
	return m ? m->orb_advertise_multi(meta, data, instance) : nullptr;
}

int orb_unadvertise(orb_advert_t handle)
{
	return vIDI::DeviceNode::unadvertise(handle);
}

int orb_publish(const orb_metadata *meta, orb_advert_t handle, const void *data)
{
	return vIDI::DeviceNode::publish(meta, handle, data);
}

int orb_publish_auto(const orb_metadata *meta, orb_advert_t *handle, const void *data, int *instance)
{
	if (handle == nullptr) {
		errno = EFAULT;
		return -1;
	}

	if (*handle != nullptr) {
		return orb_publish(meta, *handle, data);
	}

	*handle = orb_advertise_multi(meta, data, instance);
	return *handle != nullptr ? 0 : -1;
}

int orb_subscribe(const orb_metadata *meta)
{
	Manager *m = manager();
	return m ? m->orb_subscribe(meta) : -1;
}

int orb_subscribe_multi(const orb_metadata *meta, unsigned instance)
{
	Manager *m = manager();
	return m ? m->orb_subscribe_multi(meta, instance) : -1;
}

int orb_unsubscribe(int handle)
{
	Manager *m = manager();
	return m ? m->orb_unsubscribe(handle) : -1;
}

int orb_copy(const orb_metadata *meta, int handle, void *buffer)
{
	Manager *m = manager();
	return m ? m->orb_copy(meta, handle, buffer) : -1;
}

int orb_check(int handle, bool *updated)
{
	Manager *m = manager();
	return m ? m->orb_check(handle, updated) : -1;
}

int orb_set_interval(int handle, unsigned interval_ms)
{
	Manager *m = manager();
	return m ? m->orb_set_interval(handle, interval_ms) : -1;
}

int orb_get_interval(int handle, unsigned *interval_ms)
{
	Manager *m = manager();
	return m ? m->orb_get_interval(handle, interval_ms) : -1;
}

int orb_exists(const orb_metadata *meta, int instance)
{
	Manager *m = manager();
	return m ? m->orb_exists(meta, instance) : -1;
}

int orb_group_count(const orb_metadata *meta)
{
	int count = 0;

	while (count < ORB_MULTI_MAX_INSTANCES && orb_exists(meta, count) == 0) {
		count++;
	}

	return count;
}

uint8_t orb_get_instance(orb_advert_t handle)
{
	return Manager::orb_get_instance(static_cast<const vIDI::DeviceNode *>(handle));
}

const char *orb_get_c_type(unsigned char short_type)
{
	static const char *const names[] = {"int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t",
					    "uint32_t", "uint64_t", "float", "double", "bool", "char"
					   };

	if (short_type < 0x82 || short_type > 0x8d) {
		return nullptr;
	}

	return names[short_type - 0x82];
}

uint8_t orb_get_queue_size(const orb_metadata *meta)
{
	return meta ? meta->o_queue : 0;
}

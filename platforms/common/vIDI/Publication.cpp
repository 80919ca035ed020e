#include <vidi/Publication.hpp>

#include <vidi/DeviceNode.hpp>

namespace vIDI
{

bool PublicationBase::advertise()
{
	if (_handle == nullptr && _orb_id != ORB_ID::INVALID) {
		_handle = orb_advertise(get_topic(), nullptr);
	}

	return _handle != nullptr;
}

bool PublicationBase::publish_record(const void *data)
{
	// the handle is the node of the topic: its own metadata is the topic's (no look-up, no check)
	return DeviceNode::publish(_handle, data) == 0;
}

PublicationBase::~PublicationBase()
{
	const orb_metadata *meta = get_topic();

	if (_handle != nullptr && meta != nullptr && meta->o_queue == 1) {
		orb_unadvertise(_handle);
	}
}

} // namespace vIDI

#include <vidi/Publication.hpp>

namespace vIDI
{

bool PublicationBase::advertise()
{
	if (_handle == nullptr && _orb_id != ORB_ID::INVALID) {
		_handle = orb_advertise(get_topic(), nullptr);
	}

	return _handle != nullptr;
}

PublicationBase::~PublicationBase()
{
	const orb_metadata *meta = get_topic();

	if (_handle != nullptr && meta != nullptr && meta->o_queue == 1) {
		orb_unadvertise(_handle);
	}
}

} // namespace vIDI

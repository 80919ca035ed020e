#pragma once
// A multi-instance publication that its owner can unadvertise, so that a driver started again takes
// the same instance (the bus keeps queued topics advertised otherwise).

#include <vidi/PublicationMulti.hpp>

namespace kav_sensors
{

template<typename Pub>
class SensorPublication : public Pub
{
public:
	using Pub::Pub;

	~SensorPublication() { unadvertise(); }

	void unadvertise()
	{
		if (this->_handle != nullptr) {
			orb_unadvertise(this->_handle);
			this->_handle = nullptr;
		}
	}
};

} // namespace kav_sensors

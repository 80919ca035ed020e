#pragma once
// Typed publications that take the next free instance of a topic.

#include <vidi/Publication.hpp>

namespace vIDI
{

template<typename T>
class PublicationMulti : public PublicationBase
{
public:
	explicit PublicationMulti(ORB_ID id) : PublicationBase(id) {}
	explicit PublicationMulti(const orb_metadata *meta) : PublicationBase(meta) {}

	// Advertises the next free instance; true when the publication holds a handle.
	bool advertise()
	{
		if (_handle == nullptr && _orb_id != ORB_ID::INVALID) {
			int instance = 0;
			_handle = orb_advertise_multi(get_topic(), nullptr, &instance);
		}

		return _handle != nullptr;
	}

	bool publish(const T &data)
	{
		if (_handle == nullptr) {
			advertise();
		}

		return publish_record(&data);
	}

	// The instance taken, -1 before the advertisement.
	int get_instance() const { return _handle ? orb_get_instance(_handle) : -1; }
};

// A multi-instance publication that keeps its record.
template<typename T>
class PublicationMultiData : public PublicationMulti<T>
{
public:
	explicit PublicationMultiData(ORB_ID id) : PublicationMulti<T>(id) {}
	explicit PublicationMultiData(const orb_metadata *meta) : PublicationMulti<T>(meta) {}

	T &get() { return _data; }
	void set(const T &data) { _data = data; }

	bool update() { return PublicationMulti<T>::publish(_data); }
	bool update(const T &data)
	{
		_data = data;
		return PublicationMulti<T>::publish(_data);
	}

private:
	T _data{};
};

} // namespace vIDI

#pragma once
// Typed publications of a topic: advertised lazily on the first publish.

#include <vidi/vIDI.h>

namespace vIDI
{

class PublicationBase
{
public:
	PublicationBase(const PublicationBase &) = delete;
	PublicationBase &operator=(const PublicationBase &) = delete;

	bool advertised() const { return _handle != nullptr; }

	// Advertises the single instance of the topic; true when the publication holds a handle.
	bool advertise();

	const orb_metadata *get_topic() const { return get_orb_meta(_orb_id); }

protected:
	explicit PublicationBase(ORB_ID id) : _orb_id(id) {}
	explicit PublicationBase(const orb_metadata *meta) :
		_orb_id(meta ? static_cast<ORB_ID>(meta->o_id) : ORB_ID::INVALID) {}

	// A topic with a queue stays advertised, so readers can drain it.
	~PublicationBase();

	// Publishes through the handle (advertised before when needed by the caller); true on success.
	bool publish_record(const void *data);

	orb_advert_t _handle{nullptr};
	const ORB_ID _orb_id;
};

template<typename T>
class Publication : public PublicationBase
{
public:
	explicit Publication(ORB_ID id) : PublicationBase(id) {}
	explicit Publication(const orb_metadata *meta) : PublicationBase(meta) {}

	bool publish(const T &data)
	{
		if (_handle == nullptr) {
			advertise();
		}

		return publish_record(&data);
	}
};

// A publication that keeps its record.
template<typename T>
class PublicationData : public Publication<T>
{
public:
	explicit PublicationData(ORB_ID id) : Publication<T>(id) {}
	explicit PublicationData(const orb_metadata *meta) : Publication<T>(meta) {}

	T &get() { return _data; }
	void set(const T &data) { _data = data; }

	bool update() { return Publication<T>::publish(_data); }
	bool update(const T &data)
	{
		_data = data;
		return Publication<T>::publish(_data);
	}

private:
	T _data{};
};

} // namespace vIDI

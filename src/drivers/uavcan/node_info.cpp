// device_information of the remote nodes (see node_info.hpp).

#include "node_info.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Joins two streams that arrive in either order, the node info from the retriever and the devices
// reported by the drivers, into one array of records. Both enter through registerDevice(), which
// completes existing records or appends a new one. A record is published only with node info and a
// device capability; update() then repeats such records in turn. The array is grown with realloc
// and owned by this object.
NodeInfoPublisher::~NodeInfoPublisher()
{
	free(_device_informations);
}

int NodeInfoPublisher::init()
{
	return _node_info_retriever.addListener(this);
}

void NodeInfoPublisher::handleNodeInfoRetrieved(uint8_t node_id, const uavcan::GetNodeInfoResponse &r)
{
	NodeInfo info{};
	info.node_id = node_id;
	info.sw_major = r.sw_major;
	info.sw_minor = r.sw_minor;
	info.vcs_commit = r.vcs_commit;
	info.hw_major = r.hw_major;
	info.hw_minor = r.hw_minor;
	memcpy(info.name, r.name, sizeof(info.name) - 1);   // cut to 79 characters
	info.name[sizeof(info.name) - 1] = '\0';
	memcpy(info.unique_id, r.unique_id, sizeof(info.unique_id));
	// The placeholder id and NONE make this the node's own record, which a device found later can
	// take over.
	registerDevice(node_id, &info, UINT32_MAX, DeviceCapability::NONE);
	_timer_running = true;
}

void NodeInfoPublisher::registerDeviceCapability(uint8_t node_id, uint32_t device_id, DeviceCapability capability)
{
	registerDevice(node_id, nullptr, device_id, capability);
}

void NodeInfoPublisher::setInfo(DeviceInformation &d, const NodeInfo &info)
{
	d.has_node_info = true;
	memcpy(d.name, info.name, sizeof(d.name));
	snprintf(d.firmware_version, sizeof(d.firmware_version), "%d.%d.%lu", info.sw_major, info.sw_minor,
		 (unsigned long)info.vcs_commit);
	snprintf(d.hardware_version, sizeof(d.hardware_version), "%d.%d", info.hw_major, info.hw_minor);

	for (int i = 0; i < 16; i++) {
		// Each call writes two digits and a terminator that the next one overwrites; the last
		// terminator lands at index 32, hence the 33 bytes.
		snprintf(d.serial_number + 2 * i, 3, "%02x", info.unique_id[i]);
	}
}

void NodeInfoPublisher::publish(const DeviceInformation &d)
{
	device_information_s msg{};
	msg.timestamp = hrt_absolute_time();
	msg.device_id = d.device_id;
	msg.device_type = uint8_t(d.capability);
	memcpy(msg.name, d.name, sizeof(msg.name));
	memcpy(msg.firmware_version, d.firmware_version, sizeof(msg.firmware_version));
	memcpy(msg.hardware_version, d.hardware_version, sizeof(msg.hardware_version));
	memcpy(msg.serial_number, d.serial_number, sizeof(msg.serial_number));
	_device_info_pub.publish(msg);
}

// A non-null info means node info has arrived and fills the node's device records that lack it. A
// null info means a device was found, to be matched, put into the node's own record or appended.
void NodeInfoPublisher::registerDevice(uint8_t node_id, const NodeInfo *info, uint32_t device_id, DeviceCapability capability)
{
	const DeviceInformation *source = nullptr;   // a record of the node to copy its node info from

	for (unsigned i = 0; i < _device_informations_size; i++) {
		DeviceInformation &d = _device_informations[i];

		if (d.node_id != node_id) {
			continue;
		}

		if (info != nullptr) {
			if (!d.has_node_info && d.capability != DeviceCapability::NONE) {
				setInfo(d, *info);
				publish(d);
			}

			continue;
		}

		if (d.device_id == device_id && d.capability == capability) {
			return;
		}

		if (d.capability != capability && d.capability != DeviceCapability::NONE) {
			// Another device of the same node can lend its record, node info included, for the new
			// one to start from.
			source = &d;

		} else if (d.has_node_info && d.capability == DeviceCapability::NONE) {
			d.device_id = device_id;
			d.capability = capability;
			publish(d);
			return;
		}
	}

	if (_device_informations_size >= MaxDevices) {
		return;
	}

	// Kept as an index because realloc may move the array and leave source dangling.
	const unsigned index = source != nullptr ? unsigned(source - _device_informations) : 0;
	DeviceInformation *grown = static_cast<DeviceInformation *>(realloc(_device_informations,
				   (_device_informations_size + 1) * sizeof(DeviceInformation)));

	// The old array is still valid and owned after a failed realloc; only the new record is lost.
	if (grown == nullptr) {
		return;
	}

	_device_informations = grown;
	DeviceInformation &d = _device_informations[_device_informations_size];
	// The added memory is raw, so the whole record is assigned before any field is used.
	d = source != nullptr ? _device_informations[index] : DeviceInformation{};
	d.node_id = node_id;
	_device_informations_size++;

	if (info != nullptr) {
		setInfo(d, *info);

	} else {
		d.device_id = device_id;
		d.capability = capability;
	}
}

void NodeInfoPublisher::update(hrt_abstime now)
{
	if (!_timer_running || now - _last_device_info_publish < PublishIntervalUsec || _device_informations_size == 0) {
		return;
	}

	_last_device_info_publish = now;

	for (unsigned k = 0; k < _device_informations_size; k++) {
		// With records 0 and 1 complete and 2 without info, the search after publishing 1 starts
		// at 2, skips it and wraps to 0.
		const unsigned i = (_next_device_to_publish + k) % _device_informations_size;
		const DeviceInformation &d = _device_informations[i];

		if (d.has_node_info && d.capability != DeviceCapability::NONE) {
			publish(d);
			_next_device_to_publish = i + 1;
			return;
		}
	}
}

// One-message bridges (see message_bridges.hpp).

#include "message_bridges.hpp"

#include "../kit/equipment_types.h"

#include <lib/parameters/param.h>
#include <vidi/topics/fuel_tank_status.h>
#include <vidi/topics/sensor_gnss_relative.h>
#include <vidi/topics/sensor_hygrometer.h>
#include <vidi/topics/sensor_optical_flow.h>

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

namespace
{

constexpr float DegToRad = 0.017453292f;
constexpr float KelvinOffset = 273.15f;

template<class T> bool decoded(const uavcan::ReassembledTransfer &t, T &msg)
{
	return uavcan::decodeMessage(t.payload, t.len, msg) == 0;
}

// Gives the fallback both when the parameter does not exist and when reading it fails.
float param_float(const char *name, float fallback)
{
	float v = fallback;
	const param_t h = param_find(name);
	return h != PARAM_INVALID && param_get(h, &v) == 0 ? v : fallback;
}

// Converter for the FuelTankStatus row. The device id is left unnamed because nothing in this
// record is filled from it.
int fuel_tank(const uavcan::ReassembledTransfer &t, hrt_abstime now, uint32_t, void *out)
{
	uavcan::FuelTankStatus msg;

	if (!decoded(t, msg)) {
		return -EBADMSG;
	}

	// Preset to 1 so that the variable holds a defined value even if the read below does not write
	// it.
	int32_t fuel_type = 1;
	param_get(param_find("UAVCAN_ECU_FUELT"), &fuel_type);
	fuel_tank_status_s &r = *static_cast<fuel_tank_status_s *>(out);
	r.timestamp = now;
	// Scaled by 1000 to match the cm3 of remaining_fuel: a parameter of 20 gives 20000. It is read
	// for each message, so a changed value applies from the next one.
	r.maximum_fuel_capacity = param_float("UAVCAN_ECU_MAXF", 15.f) * 1000.f;
	// NAN marks the total as unknown, since no consumed amount is taken from the message.
	r.consumed_fuel = NAN;
	// From per minute to per second: 120 cm3 per minute becomes 2.
	r.fuel_consumption_rate = msg.fuel_consumption_rate_cm3pm / 60.f;
	r.remaining_fuel = msg.available_fuel_volume_cm3;
	r.fuel_type = uint32_t(fuel_type);
	// Infinities are turned into NAN too, leaving readers a single value to test for.
	r.temperature = isfinite(msg.fuel_temperature) ? msg.fuel_temperature : NAN;
	r.percent_remaining = msg.available_fuel_volume_percent;
	r.fuel_tank_id = msg.fuel_tank_id;
	return 0;
}

int hygrometer(const uavcan::ReassembledTransfer &t, hrt_abstime now, uint32_t device_id, void *out)
{
	uavcan::Hygrometer msg;

	if (!decoded(t, msg)) {
		return -EBADMSG;
	}

	sensor_hygrometer_s &r = *static_cast<sensor_hygrometer_s *>(out);
	r.timestamp_sample = now;
	r.device_id = device_id;
	// Kelvin to degrees Celsius: 300 becomes 26.85.
	r.temperature = msg.temperature - KelvinOffset;
	r.humidity = msg.humidity;
	r.timestamp = now;
	return 0;
}

int gnss_relative(const uavcan::ReassembledTransfer &t, hrt_abstime now, uint32_t device_id, void *out)
{
	uavcan::GnssRelPosHeading msg;

	if (!decoded(t, msg)) {
		return -EBADMSG;
	}

	sensor_gnss_relative_s &r = *static_cast<sensor_gnss_relative_s *>(out);
	// The sample time comes from the message, while timestamp below is local time.
	r.timestamp_sample = msg.timestamp_usec;
	r.device_id = device_id;
	r.heading = msg.reported_heading_deg * DegToRad;
	r.heading_accuracy = msg.reported_heading_acc_deg * DegToRad;
	r.heading_valid = msg.reported_heading_acc_available;
	r.position_length = msg.relative_distance_m;
	// Only the down component is written; position[0] and position[1] keep the zeros on_message
	// put there.
	r.position[2] = msg.relative_down_pos_m;
	r.timestamp = now;
	return 0;
}

int flow(const uavcan::ReassembledTransfer &t, hrt_abstime now, uint32_t device_id, void *out)
{
	uavcan::FlowMeasurement msg;

	if (!decoded(t, msg)) {
		return -EBADMSG;
	}

	sensor_optical_flow_s &r = *static_cast<sensor_optical_flow_s *>(out);
	r.timestamp_sample = now;
	r.device_id = device_id;
	r.pixel_flow[0] = msg.flow_integral[0];
	r.pixel_flow[1] = msg.flow_integral[1];
	// Seconds to whole microseconds: 0.05 becomes 50000.
	r.integration_timespan_us = uint32_t(msg.integration_interval * 1e6f);
	r.quality = msg.quality;
	// Both axes must be finite. If one is missing, the two are published as NAN, so a reader does
	// not get half a rotation.
	r.delta_angle_available = isfinite(msg.rate_gyro_integral[0]) && isfinite(msg.rate_gyro_integral[1]);
	r.delta_angle[0] = r.delta_angle_available ? msg.rate_gyro_integral[0] : NAN;
	r.delta_angle[1] = r.delta_angle_available ? msg.rate_gyro_integral[1] : NAN;
	// The message's gyro integral is used for two axes only, so the third is unknown.
	r.delta_angle[2] = NAN;
	r.max_flow_rate = NAN;
	r.min_ground_distance = NAN;
	r.max_ground_distance = NAN;
	r.timestamp = now;
	return 0;
}

// room for the largest record of the table
union Report {
	// Converters write through a void pointer and do not know the size of the buffer, so the
	// record type of a new row must be added here.
	fuel_tank_status_s fuel;
	sensor_hygrometer_s hygrometer;
	sensor_gnss_relative_s relative;
	sensor_optical_flow_s flow;
};

} // namespace

// Device type 0 goes with Capability::NONE: this row is not registered with the node info
// publisher, and its converter ignores the device id.
const UavcanMessageBridge::Row UavcanMessageBridge::FuelTankStatus{"fuel_tank_status", "uavcan_fuel_tank_status",
	ORB_ID(fuel_tank_status), uavcan::dt::FuelTankStatus, 0, Capability::NONE, fuel_tank};
const UavcanMessageBridge::Row UavcanMessageBridge::Hygrometer{"hygrometer_sensor", "uavcan_hygrometer_sensor",
	ORB_ID(sensor_hygrometer), uavcan::dt::Hygrometer, 138, Capability::HYGROMETER, hygrometer};
const UavcanMessageBridge::Row UavcanMessageBridge::GnssRelative{"gnss_relative", "uavcan_gnss_relative",
	ORB_ID(sensor_gnss_relative), uavcan::dt::RelPosHeading, 133, Capability::GPS, gnss_relative};
const UavcanMessageBridge::Row UavcanMessageBridge::Flow{"flow", "uavcan_flow", ORB_ID(sensor_optical_flow),
	uavcan::dt::FlowMeasurement, 132, Capability::OPTICAL_FLOW, flow};

// The row is kept by reference and must outlive the bridge; the four rows above are static, so
// they do.
UavcanMessageBridge::UavcanMessageBridge(uavcan::Node &node, const Row &row, NodeInfoPublisher *node_info_publisher) :
	UavcanSensorBridgeBase(row.long_name, row.topic, node_info_publisher),
	_node(node),
	_row(row)
{
	set_device_type(row.device_type);
}

int UavcanMessageBridge::init()
{
	const int ret = _node.subscribe(uavcan::TransferKind::Message, _row.data_type, on_message, this);

	if (ret < 0) {
		printf("%s failed to start uavcan sub: %d\n", _long_name, ret);
	}

	return ret;
}

// Shared callback of all rows; the row in the context's bridge decides how the payload is read.
void UavcanMessageBridge::on_message(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanMessageBridge *self = static_cast<UavcanMessageBridge *>(ctx);
	const uint8_t node_id = sender(t);
	const uint32_t device_id = make_device_id(t, self->_row.device_type);
	Report report;
	// Clears the whole union, so fields a converter leaves alone, such as distance_available in
	// the flow record, are published as zero.
	memset(&report, 0, sizeof(report));

	// The clock is read once per message, so a converter that fills both times from now gives them
	// the same value.
	if (self->_row.convert(t.transfer, hrt_absolute_time(), device_id, &report) != 0) {
		self->_bad_transfers++;
		return;
	}

	// Reached only after a successful conversion, so a node sending undecodable payloads is not
	// registered on their account.
	if (self->_node_info_publisher != nullptr && self->_row.capability != Capability::NONE) {
		self->_node_info_publisher->registerDeviceCapability(node_id, device_id, self->_row.capability);
	}

	self->publish(node_id, &report);
}

/*
 * Turns air-data messages from bus nodes into local topics through two bridges built on the same
 * sensor-bridge base. init() must run first: it subscribes static handlers with the bridge as
 * context, and each handler casts that context back to reach the object. A handler decodes the
 * payload, counts a failure, and otherwise either stores the value for later or publishes a record
 * for the sending node.
 */
#pragma once
// Air-data computers on the bus: IndicatedAirspeed with the last TrueAirspeed as airspeed, and
// RawAirData's differential pressure as differential_pressure, a channel per node each.

#include "sensor_bridge.hpp"

#include "../kit/sensor_types.h"

#include <vidi/topics/airspeed.h>
#include <vidi/topics/differential_pressure.h>

#include <math.h>

class UavcanAirspeedBridge : public UavcanSensorBridgeBase
{
public:
	static constexpr const char *Name = "airspeed";

	UavcanAirspeedBridge(uavcan::Node &node, NodeInfoPublisher *node_info_publisher);

	const char *get_name() const override { return Name; }
	int init() override;
	uint32_t bad_transfers() const { return _bad_transfers; }

private:
	static void on_indicated(const uavcan::ReceivedTransfer &t, void *ctx);
	static void on_true(const uavcan::ReceivedTransfer &t, void *ctx);
	static void on_temperature(const uavcan::ReceivedTransfer &t, void *ctx);

	uavcan::Node &_node;
	// Starts at 0, not NaN, so airspeed records sent before the first TrueAirspeed carry 0.
	float _last_tas_m_s{0.f};
	float _last_outside_air_temp_k{NAN};
	uint32_t _bad_transfers{0};
};

class UavcanDifferentialPressureBridge : public UavcanSensorBridgeBase
{
public:
	static constexpr const char *Name = "differential_pressure";

	UavcanDifferentialPressureBridge(uavcan::Node &node, NodeInfoPublisher *node_info_publisher);

	const char *get_name() const override { return Name; }
	int init() override;
	uint32_t bad_transfers() const { return _bad_transfers; }

private:
	static void on_raw(const uavcan::ReceivedTransfer &t, void *ctx);

	uavcan::Node &_node;
	uint32_t _bad_transfers{0};
};

#pragma once
// CAN battery monitors: BatteryInfo as battery_status (and battery_info), three battery slots
// each owned by one node, filled from the raw report or through the battery model.

#include "sensor_bridge.hpp"

#include "../kit/sensor_types.h"

#include <lib/battery/battery.h>
#include <lib/parameters/module_params.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/battery_info.h>
#include <vidi/topics/battery_status.h>

class UavcanBatteryBridge : public UavcanSensorBridgeBase, public ModuleParams
{
public:
	static constexpr const char *Name = "battery";
	static constexpr unsigned Slots = battery_status_s::MAX_INSTANCES;
	static constexpr int SampleIntervalUsec = 500000;

	enum class BatteryDataType : uint8_t { Raw = 0, RawAux = 1, Filter = 2, CBAT = 3 };

	UavcanBatteryBridge(uavcan::Node &node, NodeInfoPublisher *node_info_publisher);

	const char *get_name() const override { return Name; }
	int init() override;

	// The report of a node as the bridge publishes it (tests); true when it went out.
	bool handle_battery(uint8_t node_id, const uavcan::BatteryInfo &msg, hrt_abstime now);
	// The companion report (cells, cycles, nominal voltage) of a node; true when it published.
	bool handle_battery_aux(uint8_t node_id, const uavcan::BatteryInfoAux &msg, hrt_abstime now);
	const battery_status_s &status(unsigned slot) const { return _battery_status[slot]; }
	uint32_t bad_transfers() const { return _bad_transfers; }

protected:
	void updateParamsImpl() override;

private:
	static void on_battery(const uavcan::ReceivedTransfer &t, void *ctx);
	static void on_battery_aux(const uavcan::ReceivedTransfer &t, void *ctx);
	int slot_for(uint8_t node_id) const;
	void publish_info(unsigned slot, uint32_t model_instance_id);

	uavcan::Node &_node;
	float _param_bat_low_thr{0.f};
	float _param_bat_crit_thr{0.f};
	float _param_bat_emergen_thr{0.f};

	battery_status_s _battery_status[Slots] {};
	battery_info_s _battery_info[Slots] {};
	vIDI::PublicationMulti<battery_info_s> _battery_info_pub[Slots] {
		vIDI::PublicationMulti<battery_info_s>{ORB_ID(battery_info)}, vIDI::PublicationMulti<battery_info_s>{ORB_ID(battery_info)},
		vIDI::PublicationMulti<battery_info_s>{ORB_ID(battery_info)}};
	BatteryDataType _batt_update_mod[Slots] {};
	uint8_t _node_ids[Slots] {};

	Battery battery1;
	Battery battery2;
	Battery battery3;
	Battery *_battery[Slots];
	uint32_t _bad_transfers{0};
};

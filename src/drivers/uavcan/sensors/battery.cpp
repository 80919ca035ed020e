// Battery bridge (see battery.hpp).

#include "battery.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>

#include <math.h>
#include <stdio.h>

namespace
{

// A parameter that does not exist reads as 0. The named parameter must be a float, as param_get()
// writes straight into v.
float param_float(const char *name)
{
	float v = 0.f;
	const param_t h = param_find(name);

	if (h != PARAM_INVALID) {
		param_get(h, &v);
	}

	return v;
}

} // namespace

// Battery ids 1 to 3 belong to slots 0 to 2. The pointer array lets the handlers pick a model by
// slot index.
UavcanBatteryBridge::UavcanBatteryBridge(uavcan::Node &node, NodeInfoPublisher *node_info_publisher) :
	UavcanSensorBridgeBase("uavcan_battery", ORB_ID(battery_status), node_info_publisher),
	ModuleParams(nullptr),
	_node(node),
	battery1(1, this, SampleIntervalUsec, battery_status_s::SOURCE_EXTERNAL),
	battery2(2, this, SampleIntervalUsec, battery_status_s::SOURCE_EXTERNAL),
	battery3(3, this, SampleIntervalUsec, battery_status_s::SOURCE_EXTERNAL),
	_battery{&battery1, &battery2, &battery3}
{
	updateParamsImpl();
}

void UavcanBatteryBridge::updateParamsImpl()
{
	_param_bat_low_thr = param_float("BAT_LOW_THR");
	_param_bat_crit_thr = param_float("BAT_CRIT_THR");
	_param_bat_emergen_thr = param_float("BAT_EMERGEN_THR");
}

int UavcanBatteryBridge::init()
{
	int32_t sub_bat = 0;
	const param_t h = param_find("UAVCAN_SUB_BAT");

	if (h != PARAM_INVALID) {
		param_get(h, &sub_bat);
	}

	// The mode is chosen here for all slots: 2 selects the model's filtered status, other values
	// the raw report. A later parameter change has no effect until init() runs again.
	for (BatteryDataType &m : _batt_update_mod) {
		m = sub_bat == 2 ? BatteryDataType::Filter : BatteryDataType::Raw;
	}

	int ret = _node.subscribe(uavcan::TransferKind::Message, uavcan::dt::BatteryInfo, on_battery, this);

	if (ret >= 0) {
		ret = _node.subscribe(uavcan::TransferKind::Message, uavcan::dt::BatteryInfoAux, on_battery_aux, this);
	}

	if (ret < 0) {
		KAV_ERR("failed to start uavcan sub: %d", ret);
	}

	return ret;
}

// Returns the node's own slot or the first free one, where id 0 marks a free slot. Slots fill from
// index 0 and are not released, so a node's own entry is met before a free one: nodes 30, 31 and
// 32 take slots 0, 1 and 2, and node 33 gets -1.
int UavcanBatteryBridge::slot_for(uint8_t node_id) const
{
	for (unsigned i = 0; i < Slots; i++) {
		if (_node_ids[i] == node_id || _node_ids[i] == 0) {
			return int(i);
		}
	}

	return -1;
}

void UavcanBatteryBridge::on_battery(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanBatteryBridge *self = static_cast<UavcanBatteryBridge *>(ctx);
	uavcan::BatteryInfo msg;

	if (uavcan::decode(t.transfer.payload, t.transfer.len, msg) != 0) {
		self->_bad_transfers++;
		return;
	}

	const uint8_t node_id = sender(t);

	if (self->_node_info_publisher != nullptr) {
		self->_node_info_publisher->registerDeviceCapability(node_id, msg.battery_id, NodeInfoPublisher::DeviceCapability::BATTERY);
	}

	self->handle_battery(node_id, msg, hrt_absolute_time());
}

void UavcanBatteryBridge::on_battery_aux(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanBatteryBridge *self = static_cast<UavcanBatteryBridge *>(ctx);
	uavcan::BatteryInfoAux msg;

	if (uavcan::decode(t.transfer.payload, t.transfer.len, msg) != 0) {
		self->_bad_transfers++;
		return;
	}

	self->handle_battery_aux(sender(t), msg, hrt_absolute_time());
}

// Merges the companion report into the record left by the node's last BatteryInfo, then publishes
// the result.
bool UavcanBatteryBridge::handle_battery_aux(uint8_t node_id, const uavcan::BatteryInfoAux &msg, hrt_abstime now)
{
	int slot = -1;

	// Unlike slot_for(), this accepts an exact match only, so a companion report cannot claim a
	// slot; the node's BatteryInfo has to come first.
	for (unsigned i = 0; i < Slots && slot < 0; i++) {
		slot = _node_ids[i] == node_id ? int(i) : -1;
	}

	if (slot < 0 || (_batt_update_mod[slot] != BatteryDataType::Raw && _batt_update_mod[slot] != BatteryDataType::RawAux)) {
		return false;
	}

	// From here on handle_battery() only fills the record for this slot and leaves publishing to
	// this method.
	_batt_update_mod[slot] = BatteryDataType::RawAux;
	battery_status_s &s = _battery_status[slot];
	// Keeps zero, negative and NaN voltages out of the division below.
	constexpr float MinVoltage = 1.1920929e-07f;
	// The clamp also bounds the cell loop further down, so a reported 20 cells cannot index past
	// the array.
	s.cell_count = msg.cell_count < uavcan::BatteryInfoAux::MaxCells ? msg.cell_count : uavcan::BatteryInfoAux::MaxCells;
	s.cycle_count = msg.cycle_count;
	s.over_discharge_count = msg.over_discharge_count;
	s.nominal_voltage = msg.nominal_voltage > MinVoltage ? msg.nominal_voltage : NAN;
	s.is_powering_off = msg.is_powering_off;

	if (msg.nominal_voltage > MinVoltage) {
		// Wh to mAh at the nominal voltage: 80 Wh at 16 V gives 5000. Without a usable voltage the
		// earlier capacity stays.
		s.capacity = uint16_t(s.full_charge_capacity_wh * 1000.f / msg.nominal_voltage);
	}

	// the model's view of the reported charge: remaining time and the average current
	Battery &model = *_battery[slot];
	model.setStateOfCharge(s.remaining < 0.f ? 0.f : s.remaining > 1.f ? 1.f : s.remaining);
	model.updateCurrent(fabsf(s.current_a));
	model.updateBatteryStatus(now);
	const battery_status_s m = model.getBatteryStatus();
	s.time_remaining_s = m.time_remaining_s;
	// An average that is not finite is published as -1.
	s.current_average_a = isfinite(m.current_average_a) ? m.current_average_a : -1.f;

	for (unsigned i = 0; i < uavcan::BatteryInfoAux::MaxCells; i++) {
		// Entries beyond the cell count are cleared, so no voltage of an earlier, longer report
		// remains.
		s.voltage_cell_v[i] = i < s.cell_count ? msg.voltage_cell[i] : 0.f;
	}

	// A zero timestamp means no BatteryInfo has filled the record yet. The time published is that
	// of the last BatteryInfo, not of this call.
	return s.timestamp != 0 && publish(node_id, &s) >= 0;
}

bool UavcanBatteryBridge::handle_battery(uint8_t node_id, const uavcan::BatteryInfo &msg, hrt_abstime now)
{
	const int slot = slot_for(node_id);

	if (slot < 0 || _batt_update_mod[slot] == BatteryDataType::CBAT) {
		return false;
	}

	// The slot is claimed before publishing, so the node keeps it even if the publish fails.
	_node_ids[slot] = node_id;
	Battery &model = *_battery[slot];
	battery_status_s &s = _battery_status[slot];
	model.setConnected(true);
	model.updateVoltage(msg.voltage);
	const bool filter = _batt_update_mod[slot] == BatteryDataType::Filter;
	// the raw modes sum the discharge from the absolute current
	model.updateCurrent(filter ? msg.current : fabsf(msg.current));

	if (filter) {
		model.updateBatteryStatus(now);
		// Replaces the whole record, so the temperature and id from the message must be written
		// after it.
		s = model.getBatteryStatus();
		s.temperature = msg.temperature - 273.15f;
		s.id = msg.battery_id;

	} else {
		// the model keeps the time step, the discharged sum and the warning for the reported charge
		const float remaining = msg.state_of_charge_pct * 0.01f;
		// Set before the status update, so that the warning copied below reflects the reported
		// charge; 75 % becomes 0.75.
		model.setStateOfCharge(remaining);
		model.updateBatteryStatus(now);
		const battery_status_s m = model.getBatteryStatus();
		s.timestamp = now;
		s.voltage_v = msg.voltage;
		s.current_a = msg.current;
		s.remaining = remaining;
		s.scale = -1.f;
		s.connected = true;
		s.temperature = msg.temperature - 273.15f;
		s.source = uint8_t(msg.status_flags & uavcan::BatteryInfo::StatusFlagInUse);
		s.full_charge_capacity_wh = msg.full_charge_capacity_wh;
		s.remaining_capacity_wh = msg.remaining_capacity_wh;
		s.id = msg.battery_id;
		s.warning = m.warning;

		// Leaving before the lines below preserves the cell count, cell voltages and remaining
		// time set by the companion report.
		if (_batt_update_mod[slot] == BatteryDataType::RawAux) {
			return false;   // the companion message publishes the merged record
		}

		s.discharged_mah = m.discharged_mah;
		s.time_remaining_s = NAN;
		s.cell_count = 1;
		// The pack voltage stands as a single cell, matching the count of 1.
		s.voltage_cell_v[0] = msg.voltage;
	}

	if (publish(node_id, &s) < 0) {
		return false;
	}

	// A model instance id of 0 sends no battery_info.
	if (msg.model_instance_id != 0) {
		publish_info(unsigned(slot), msg.model_instance_id);
	}

	return true;
}

void UavcanBatteryBridge::publish_info(unsigned slot, uint32_t model_instance_id)
{
	battery_info_s &info = _battery_info[slot];
	// Time and id come from the slot's status, so the two topics can be matched; the status must
	// therefore be filled first.
	info.timestamp = _battery_status[slot].timestamp;
	info.id = _battery_status[slot].id;
	snprintf(info.serial_number, sizeof(info.serial_number), "%lu", (unsigned long)model_instance_id);
	_battery_info_pub[slot].publish(info);
}

// ekf2: the auxiliary global position slots, their topic instances and records.

#include "aux_global_position_input.hpp"

#include <kav_platform_common/log.h>

#include <stdio.h>

namespace
{
// "EKF2_AGP%d_%s" with its terminator
constexpr size_t kParamNameSize = 21;

// The caller owns the name buffer, so the full parameter name is still there for an error message
// after the lookup. Passing it as an array reference keeps its length in the type, which lets
// sizeof give snprintf the real size.
param_t findAgpParam(const char *param_suffix, int instance, char (&name)[kParamNameSize])
{
	snprintf(name, sizeof(name), "EKF2_AGP%d_%s", instance, param_suffix);
	return param_find(name);
}
} // namespace

AuxGlobalPositionInput::AuxGlobalPositionInput(ModuleParams *parent, AuxGlobalPosition &agp) :
	ModuleParams(parent),
	_agp(agp)
{
	// A slot gets parameter handles and an advertised record only if its id is not 0 and addSource
	// accepted it. The other slots keep invalid handles, which updateParamsImpl skips.
	for (int slot = 0; slot < kSlots; slot++) {
		_id_param_values[slot] = getAgpParamInt32("ID", slot);

		if (_id_param_values[slot] != 0 && _agp.addSource(slot)) {
			initParams(slot);
			_aid_src_pub[slot].advertise();
		}
	}

	if (_agp.numSources() > 0) {
		for (uint8_t i = 0; i < kSlots; i++) {
			_agp_sub[i] = vIDI::Subscription{ORB_ID(aux_global_position), i};
		}
	}

	// Called directly so that the new sources start with the configured values instead of waiting
	// for the next parameter update. The handles from initParams must exist by now.
	updateParamsImpl();
}

int32_t AuxGlobalPositionInput::getAgpParamInt32(const char *param_suffix, int instance)
{
	char name[kParamNameSize];
	const param_t handle = findAgpParam(param_suffix, instance, name);
	int32_t value = 0;

	if (handle == PARAM_INVALID || param_get(handle, &value) != 0) {
		KAV_ERR("failed to get %s", name);
		return 0;
	}

	return value;
}

void AuxGlobalPositionInput::initParams(int slot)
{
	char name[kParamNameSize];
	SlotParamHandles &h = _param_handles[slot];
	h.ctrl = findAgpParam("CTRL", slot, name);
	h.mode = findAgpParam("MODE", slot, name);
	h.delay = findAgpParam("DELAY", slot, name);
	h.noise = findAgpParam("NOISE", slot, name);
	h.gate = findAgpParam("GATE", slot, name);
}

void AuxGlobalPositionInput::updateParamsImpl()
{
	for (int slot = 0; slot < kSlots; slot++) {
		AgpSource *source = _agp.source(slot);
		const SlotParamHandles &h = _param_handles[slot];

		if (source == nullptr || h.ctrl == PARAM_INVALID) {
			continue;
		}

		// a parameter that cannot be read keeps its value
		AgpSource::Params params = source->params();
		param_get(h.ctrl, &params.ctrl);
		param_get(h.mode, &params.mode);
		param_get(h.delay, &params.delay);
		param_get(h.noise, &params.noise);
		param_get(h.gate, &params.gate);
		source->setParams(params);
	}
}

int AuxGlobalPositionInput::mapSensorIdToSlot(uint8_t sensor_id, bool claim_allowed)
{
	if (sensor_id == 0) {
		// 0 marks a free slot, it names no sensor
		return -1;
	}

	// another estimator instance may have claimed a slot since
	for (int slot = 0; slot < kSlots; slot++) {
		_id_param_values[slot] = getAgpParamInt32("ID", slot);
	}

	// Known ids are searched before any free slot is considered, so an id that has a slot never
	// claims a second one. With ids 5, 0, 9, 0 sensor 9 gets slot 2, although slot 1 is free.
	for (int slot = 0; slot < kSlots; slot++) {
		if (_id_param_values[slot] == sensor_id) {
			return slot;
		}
	}

	if (!claim_allowed) {
		return -1;
	}

	for (int slot = 0; slot < kSlots; slot++) {
		if (_id_param_values[slot] == 0) {
			char name[kParamNameSize];
			const param_t handle = findAgpParam("ID", slot, name);
			// Widened first, because the parameter is stored through a pointer to a 32-bit value.
			const int32_t id = sensor_id;

			// A failed write ends the search without trying the next free slot, and the cached id
			// changes only after the write succeeded.
			if (handle == PARAM_INVALID || param_set_no_notification(handle, &id) != 0) {
				return -1;
			}

			// its source exists from the next start of the estimator
			_id_param_values[slot] = id;
			return slot;
		}
	}

	return -1;
}

void AuxGlobalPositionInput::update(uint64_t time_delayed_us, bool armed)
{
	if (_agp.numSources() == 0) {
		return;
	}

	for (int i = 0; i < kSlots; i++) {
		aux_global_position_s msg;

		if (!_agp_sub[i].update(&msg)) {
			continue;
		}

		// A slot once found is kept for the topic instance, so the parameters are read again only
		// for instances without one. A refused claim leaves -1 and is retried with the next
		// message.
		if (_instance_slot_map[i] < 0) {
			// a slot is claimed only on the ground: a parameter written in flight would be a surprise
			_instance_slot_map[i] = static_cast<int8_t>(mapSensorIdToSlot(msg.id, !armed));
		}

		AgpSource *source = _agp.source(_instance_slot_map[i]);

		if (source == nullptr) {
			continue;
		}

		estimator::AuxGlobalPositionSample sample{};
		sample.time_us = msg.timestamp_sample;
		sample.id = msg.id;
		sample.latitude = msg.lat;
		sample.longitude = msg.lon;
		sample.altitude_amsl = msg.alt;
		sample.eph = msg.eph;
		sample.epv = msg.epv;
		sample.lat_lon_reset_counter = msg.lat_lon_reset_counter;
		source->bufferData(sample, time_delayed_us);
	}
}

void AuxGlobalPositionInput::publish(hrt_abstime timestamp, uint8_t estimator_instance)
{
	for (int slot = 0; slot < kSlots; slot++) {
		const AgpSource *source = _agp.source(slot);

		// Compares sample times, not publication times, so a record goes out once per new sample
		// however often this is called.
		if (source == nullptr || source->aidSource().timestamp_sample <= _aid_src_published[slot]) {
			continue;
		}

		estimator_aid_source2d_s record = source->aidSource();
		record.timestamp = timestamp;
		record.estimator_instance = estimator_instance;
		_aid_src_pub[slot].publish(record);
		_aid_src_published[slot] = record.timestamp_sample;
	}
}

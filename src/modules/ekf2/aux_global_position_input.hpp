#pragma once
// The bus and parameter side of the filter's auxiliary global position sources: the EKF2_AGPn slot
// parameters, the four aux_global_position instances, slot claiming and the sources' records.

#include "EKF/aux_global_position.h"

#include <drivers/drv_hrt.h>
#include <lib/parameters/module_params.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/aux_global_position.h>
#include <vidi/topics/estimator_aid_source2d.h>

class AuxGlobalPositionInput : public ModuleParams
{
public:
	static constexpr int kSlots = AuxGlobalPosition::kMaxSources;

	// Creates the filter's source of every slot whose EKF2_AGPn_ID is set.
	AuxGlobalPositionInput(ModuleParams *parent, AuxGlobalPosition &agp);

	// New messages into their slots' sources. A sensor id without a slot claims a free one only while
	// the vehicle is disarmed.
	void update(uint64_t time_delayed_us, bool armed);

	// Each source's record, when it took a new sample.
	void publish(hrt_abstime timestamp, uint8_t estimator_instance);

	// EKF2_AGP<instance>_<suffix>, 0 when it cannot be read.
	static int32_t getAgpParamInt32(const char *param_suffix, int instance);

	// The slot of a sensor id (claiming the first free one when allowed), or -1.
	int mapSensorIdToSlot(uint8_t sensor_id, bool claim_allowed);

private:
	void updateParamsImpl() override;

	struct SlotParamHandles {
		param_t ctrl{PARAM_INVALID};
		param_t mode{PARAM_INVALID};
		param_t delay{PARAM_INVALID};
		param_t noise{PARAM_INVALID};
		param_t gate{PARAM_INVALID};
	};

	void initParams(int slot);

	AuxGlobalPosition &_agp;
	vIDI::Subscription _agp_sub[kSlots] {};
	int8_t _instance_slot_map[kSlots] {-1, -1, -1, -1};
	int32_t _id_param_values[kSlots] {};
	SlotParamHandles _param_handles[kSlots] {};
	vIDI::PublicationMulti<estimator_aid_source2d_s> _aid_src_pub[kSlots] {
		vIDI::PublicationMulti<estimator_aid_source2d_s>{ORB_ID(estimator_aid_src_aux_global_position)},
		vIDI::PublicationMulti<estimator_aid_source2d_s>{ORB_ID(estimator_aid_src_aux_global_position)},
		vIDI::PublicationMulti<estimator_aid_source2d_s>{ORB_ID(estimator_aid_src_aux_global_position)},
		vIDI::PublicationMulti<estimator_aid_source2d_s>{ORB_ID(estimator_aid_src_aux_global_position)},
	};
	hrt_abstime _aid_src_published[kSlots] {};
};

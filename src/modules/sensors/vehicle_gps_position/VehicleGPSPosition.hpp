/*
 * Declares the work item that merges two GNSS receivers into one published position. Receiver
 * callbacks and a timer lead to Run, which passes reports with their slot's offset and delay to
 * the blending and corrects the output time from captured pulses. Blending, time sync and slots
 * persist between runs.
 */
#pragma once
// vehicle_gps_position: the best of two GNSS receivers or their blend, with antenna offsets and delays.

#include "gps_blending.hpp"
#include "pps_time_sync.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/pps_capture.h>
#include <vidi/topics/sensor_gps.h>

namespace sensors
{

class VehicleGPSPosition : public ModuleParams, public kav::ScheduledWorkItem
{
public:
	VehicleGPSPosition();
	~VehicleGPSPosition() override;

	bool Start();
	void Stop();
	void PrintStatus();

private:
	// The subscription initialisers, the slot assignments in ParametersUpdate and the two ids
	// compared in SlotFor are written out for two, so raising this alone is not enough.
	static constexpr int GPS_MAX_RECEIVERS = 2;
	static constexpr uint64_t kDefaultDelayUs = 110000;

	// A device_id of 0 means the slot is not tied to a receiver.
	struct GpsParamSlot {
		uint32_t device_id{0};
		matrix::Vector3f offset{};
		uint64_t delay_us{kDefaultDelayUs};
	};

	void Run() override;
	void ParametersUpdate(bool force = false);
	// May return null. Otherwise it points into _gps_param_slots, whose contents the next
	// parameter update overwrites; instance must be 0 or 1.
	const GpsParamSlot *SlotFor(uint32_t device_id, int instance) const;

	vIDI::Publication<sensor_gps_s> _vehicle_gps_position_pub{ORB_ID(vehicle_gps_position)};
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	// The array index equals the topic instance, and Run uses it for the blending as well.
	vIDI::SubscriptionCallbackWorkItem _sensor_gps_sub[GPS_MAX_RECEIVERS] {
		{this, ORB_ID(sensor_gps), 0},
		{this, ORB_ID(sensor_gps), 1},
	};
	// Has no callback: a pulse does not wake Run but is read on its next pass.
	vIDI::Subscription _pps_capture_sub{ORB_ID(pps_capture)};

	perf_counter_t _cycle_perf;

	GpsBlending _gps_blending;
	PpsTimeSync _pps_time_sync;
	GpsParamSlot _gps_param_slots[GPS_MAX_RECEIVERS] {};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::SENS_GPS_MASK>) _param_sens_gps_mask,
		(ParamFloat<kav::params::SENS_GPS_TAU>) _param_sens_gps_tau,
		(ParamInt<kav::params::SENS_GPS_PRIME>) _param_sens_gps_prime,
		(ParamInt<kav::params::SENS_GPS0_ID>) _param_sens_gps0_id,
		(ParamFloat<kav::params::SENS_GPS0_OFFX>) _param_sens_gps0_offx,
		(ParamFloat<kav::params::SENS_GPS0_OFFY>) _param_sens_gps0_offy,
		(ParamFloat<kav::params::SENS_GPS0_OFFZ>) _param_sens_gps0_offz,
		(ParamInt<kav::params::SENS_GPS0_DELAY>) _param_sens_gps0_delay,
		(ParamInt<kav::params::SENS_GPS1_ID>) _param_sens_gps1_id,
		(ParamFloat<kav::params::SENS_GPS1_OFFX>) _param_sens_gps1_offx,
		(ParamFloat<kav::params::SENS_GPS1_OFFY>) _param_sens_gps1_offy,
		(ParamFloat<kav::params::SENS_GPS1_OFFZ>) _param_sens_gps1_offz,
		(ParamInt<kav::params::SENS_GPS1_DELAY>) _param_sens_gps1_delay
	)
};

} // namespace sensors

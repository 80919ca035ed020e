/*
 * Feeds reports from two GNSS receivers to the blending and publishes its output as one position.
 * ParametersUpdate registers callbacks and fills the per-receiver slots; Run then takes each new
 * report, marks impossible positions as no fix, adds antenna offset and sample time, and updates
 * the blending once for all of them. Run also schedules itself again, so it keeps going when no
 * receiver reports.
 */
#include "VehicleGPSPosition.hpp"

#include <kav_platform_common/log.h>
#include <lib/drivers/device/Device.hpp>

#include <math.h>

namespace sensors
{

VehicleGPSPosition::VehicleGPSPosition() :
	ModuleParams(nullptr),
	ScheduledWorkItem("vehicle_gps_position", kav::wq_configurations::nav_and_controllers),
	_cycle_perf(perf_alloc(PC_ELAPSED, "vehicle_gps_position: cycle"))
{
}

VehicleGPSPosition::~VehicleGPSPosition()
{
	Stop();
	perf_free(_cycle_perf);
}

bool VehicleGPSPosition::Start()
{
	// Forced, since otherwise the slots and blending settings would keep their defaults until a
	// parameter message arrives.
	ParametersUpdate(true);
	ScheduleNow();
	return true;
}

void VehicleGPSPosition::Stop()
{
	Deinit();

	for (auto &sub : _sensor_gps_sub) {
		sub.unregisterCallback();
	}
}

void VehicleGPSPosition::ParametersUpdate(bool force)
{
	if (!_parameter_update_sub.updated() && !force) {
		return;
	}

	// The content is not used; copying marks the message as read, so updated() turns false until
	// the next one.
	parameter_update_s update{};
	_parameter_update_sub.copy(&update);
	updateParams();

	_sensor_gps_sub[0].registerCallback();

	// With a zero mask the second receiver does not wake Run yet; its first report is picked up by
	// a later run, which registers it then.
	if (_param_sens_gps_mask.get() != 0) {
		_sensor_gps_sub[1].registerCallback();
	}

	// Mask 5, for example, selects speed and vertical accuracy but not horizontal.
	const int32_t mask = _param_sens_gps_mask.get();
	_gps_blending.setBlendingUseSpeedAccuracy(mask & 1);
	_gps_blending.setBlendingUseHPosAccuracy(mask & 2);
	_gps_blending.setBlendingUseVPosAccuracy(mask & 4);
	_gps_blending.setBlendingTimeConstant(_param_sens_gps_tau.get());

	const int32_t prime = _param_sens_gps_prime.get();

	// Other values leave the primary instance as it was; 2 to 127 are resolved in Run, where the
	// device ids are known.
	if (prime >= -1 && prime <= 1) {
		_gps_blending.setPrimaryInstance(prime);
	}

	// The cast keeps the bits of ids that read as negative parameters. Delays go from milliseconds
	// to microseconds: 110 becomes 110000.
	_gps_param_slots[0] = GpsParamSlot{uint32_t(_param_sens_gps0_id.get()),
					   matrix::Vector3f{_param_sens_gps0_offx.get(), _param_sens_gps0_offy.get(), _param_sens_gps0_offz.get()},
					   uint64_t(_param_sens_gps0_delay.get()) * 1000};
	_gps_param_slots[1] = GpsParamSlot{uint32_t(_param_sens_gps1_id.get()),
					   matrix::Vector3f{_param_sens_gps1_offx.get(), _param_sens_gps1_offy.get(), _param_sens_gps1_offz.get()},
					   uint64_t(_param_sens_gps1_delay.get()) * 1000};
}

// Matches by device id, and by instance only when both ids are 0. With ids 0 and 77, receiver 77
// gets slot 1 and another receiver gets null, for which Run uses a zero offset and the default
// delay.
const VehicleGPSPosition::GpsParamSlot *VehicleGPSPosition::SlotFor(uint32_t device_id, int instance) const
{
	const uint32_t id0 = _gps_param_slots[0].device_id;
	const uint32_t id1 = _gps_param_slots[1].device_id;

	if (id0 != 0 && id0 == device_id) {
		return &_gps_param_slots[0];
	}

	if (id1 != 0) {
		return id1 == device_id ? &_gps_param_slots[1] : nullptr;
	}

	return id0 == 0 ? &_gps_param_slots[instance] : nullptr;
}

void VehicleGPSPosition::Run()
{
	perf_begin(_cycle_perf);
	ParametersUpdate();

	pps_capture_s pps;

	// Taken before the receivers, so the timestamp correction below can use the newest pulse.
	if (_pps_capture_sub.update(&pps)) {
		_pps_time_sync.process_pps(pps);
	}

	bool any = false;

	for (int i = 0; i < GPS_MAX_RECEIVERS; i++) {
		sensor_gps_s gps;

		if (!_sensor_gps_sub[i].update(&gps)) {
			continue;
		}

		any = true;

		// a position that is not a position is no fix: never selected or blended
		if (!isfinite(gps.latitude_deg) || !isfinite(gps.longitude_deg) || !isfinite(gps.altitude_msl_m)
		    || fabs(gps.latitude_deg) > 90.0 || fabs(gps.longitude_deg) > 180.0) {
			// The report is still handed on, not skipped, so the blending learns that the fix is
			// gone.
			gps.fix_type = 0;
			gps.satellites_used = 0;
		}

		const GpsParamSlot *slot = SlotFor(gps.device_id, i);
		const matrix::Vector3f offset = slot != nullptr ? slot->offset : matrix::Vector3f{};
		const uint64_t delay = slot != nullptr ? slot->delay_us : kDefaultDelayUs;

		// Fills in a sample time only if the report has none of its own. A timestamp of 5000000
		// with delay 110000 gives 4890000; delay < timestamp keeps the unsigned subtraction from
		// wrapping just after boot.
		if ((gps.timestamp_sample == 0 || gps.timestamp_sample == gps.timestamp) && delay != 0 && delay < gps.timestamp) {
			gps.timestamp_sample = gps.timestamp - delay;
		}

		_gps_blending.setAntennaOffset(offset, i);
		_gps_blending.setGpsData(gps, i);

		const int32_t prime = _param_sens_gps_prime.get();

		if (prime >= 2 && prime <= 127) {
			device::Device::DeviceId id{};
			id.devid = gps.device_id;

			// Here prime is a CAN node address, which only a report's device id can link to an
			// instance.
			if (id.devid_s.bus_type == device::Device::DeviceBusType_UAVCAN && id.devid_s.address == prime) {
				_gps_blending.setPrimaryInstance(i);
			}
		}

		if (!_sensor_gps_sub[i].registered()) {
			_sensor_gps_sub[i].registerCallback();
		}
	}

	if (any) {
		_gps_blending.update(hrt_absolute_time());

		if (_gps_blending.isNewOutputDataAvailable()) {
			sensor_gps_s out = _gps_blending.getOutputGpsData();
			const matrix::Vector3f &antenna = _gps_blending.getOutputAntennaOffset();
			out.antenna_offset_x = antenna(0);
			out.antenna_offset_y = antenna(1);
			out.antenna_offset_z = antenna(2);
			const uint64_t corrected = _pps_time_sync.correct_gps_timestamp(out.timestamp, out.time_utc_usec);

			// An unchanged value means no correction; otherwise the pulse-based time replaces the
			// sample time derived from the delay.
			if (corrected != out.timestamp) {
				out.timestamp_sample = corrected;
			}

			_vehicle_gps_position_pub.publish(out);
		}
	}

	// Without this, silent receivers would leave parameter changes unread and an unregistered
	// second receiver unnoticed.
	ScheduleDelayed(300000);
	perf_end(_cycle_perf);
}

void VehicleGPSPosition::PrintStatus()
{
	KAV_INFO_RAW("[vehicle_gps_position] selected GPS: %d\n", _gps_blending.getSelectedGps());
}

} // namespace sensors

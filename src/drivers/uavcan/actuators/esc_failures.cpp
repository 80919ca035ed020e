// The failure bits of a CAN ESC from its node's status and device information.

#include "esc.hpp"

#include <string.h>

namespace
{

// failure number of each vendor status bit of an IQ Motion ESC
constexpr uint8_t kVendorFailure[] = {
	esc_report_s::FAILURE_OVER_VOLTAGE, esc_report_s::FAILURE_OVER_VOLTAGE, esc_report_s::FAILURE_OVER_VOLTAGE,
	esc_report_s::FAILURE_OVER_CURRENT, esc_report_s::FAILURE_OVER_CURRENT, esc_report_s::FAILURE_OVER_ESC_TEMPERATURE,
	esc_report_s::FAILURE_MOTOR_OVER_TEMPERATURE, esc_report_s::FAILURE_GENERIC, esc_report_s::FAILURE_OVER_RPM,
	esc_report_s::FAILURE_WARN_ESC_TEMPERATURE, esc_report_s::FAILURE_MOTOR_WARN_TEMPERATURE,
	esc_report_s::FAILURE_OVER_VOLTAGE,
};

} // namespace

// Takes the newest status of the node, returns 0 unless its health is error or critical, and then
// translates the vendor bits if the ESC is known to use them.
uint16_t UavcanEscController::check_escs_status(uint8_t node_id, uint8_t esc_index)
{
	dronecan_node_status_s status{};
	bool found = false;

	for (auto &sub : _dronecan_node_status_subs) {
		dronecan_node_status_s s;

		// The node may appear in more than one topic instance, so the latest timestamp wins.
		if (sub.copy(&s) && s.node_id == node_id && (!found || s.timestamp > status.timestamp)) {
			status = s;
			found = true;
		}
	}

	if (!found || (status.health != dronecan_node_status_s::HEALTH_ERROR
		       && status.health != dronecan_node_status_s::HEALTH_CRITICAL)) {
		return 0;
	}

	device_information_s info;

	if (!_device_information_sub.copy(&info) || info.device_type != device_information_s::DEVICE_TYPE_ESC
	    || info.device_id != esc_index || strstr(info.name, "iq_motion") == nullptr) {
		// Without device information that matches this ESC the vendor bits cannot be interpreted,
		// so a general failure is reported.
		return uint16_t(1u << esc_report_s::FAILURE_GENERIC);
	}

	uint16_t failures = 0;

	for (unsigned bit = 0; bit < sizeof(kVendorFailure); bit++) {
		if (status.vendor_specific_status_code & (1u << bit)) {
			// Several vendor bits can lead to one failure: bits 0, 1 and 2 all set
			// FAILURE_OVER_VOLTAGE, and the OR merges them.
			failures |= uint16_t(1u << kVendorFailure[bit]);
		}
	}

	return failures;
}

#pragma once
// cdcacm_autostart: watches the USB power and decides what runs on the USB serial port: MAVLink, the
// shell, or nothing; a MAVLink reboot command seen on the port reboots the vehicle.

#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/parameter_update.h>

#include <cstddef>
#include <cstdint>

namespace cdcacm
{

enum class UsbAutoStartState { disconnected = 0, connecting, connected, disconnecting };
enum class UsbProtocol { none = 0, mavlink, nsh, ublox };

// Scans of the first bytes a host sends (also used by tests).
// Reboot: a valid MAVLink 1 COMMAND_LONG PREFLIGHT_REBOOT_SHUTDOWN for system own_sysid or 0; each one
// found is logged; the last param1 of 1 or 3 is returned (0: none).
int scan_reboot(const uint8_t *buf, int len, uint8_t own_sysid);
bool scan_heartbeat(const uint8_t *buf, int len);
bool scan_carriage_returns(const uint8_t *buf, int len);

class CdcAcmAutostart : public ModuleBase, public ModuleParams, public kav::ScheduledWorkItem
{
public:
	static Descriptor desc;

	CdcAcmAutostart();
	~CdcAcmAutostart() override;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason);

	int print_status() override;
	kav::WorkItem *module_work_item() override { return this; }

	UsbAutoStartState state() const { return _state; }
	UsbProtocol protocol() const { return _active_protocol; }

private:
	void Run() override;
	void state_disconnected();
	void state_connecting();
	void state_connected();
	void state_disconnecting();
	bool start_mavlink();
	bool start_nsh();
	void close_port();

	vIDI::Subscription _actuator_armed_sub{ORB_ID(actuator_armed)};
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	UsbAutoStartState _state{UsbAutoStartState::disconnected};
	UsbProtocol _active_protocol{UsbProtocol::none};
	bool _vbus_present{false};
	bool _vbus_present_prev{false};
	int _ttyacm_fd{-1};
	uint8_t _buffer[80] {};
	int _bytes_read{0};
	uint32_t _reschedule_time{0};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::SYS_USB_AUTO>) _sys_usb_auto,
		(ParamInt<kav::params::USB_MAV_MODE>) _usb_mav_mode,
		(ParamInt<kav::params::MAV_SYS_ID>) _mav_sys_id
	)
};

} // namespace cdcacm

/*
 * Connects a GNSS receiver to the rest of the system. Each receiver has its own task in run(),
 * which picks a protocol driver, and that driver calls back into the same object for port access,
 * RTCM output and the clock. The driver fills _sensor_gps and the satellite record through
 * pointers, and run() publishes them. Corrections travel the other way, from gps_inject_data
 * through the RTCM parser to the port. The main and the secondary object share the static members,
 * by which the main one finds the other and the secondary waits for the main one's first
 * publication.
 */
#pragma once
// The gps module: one GNSS receiver on a serial port, its protocol driver and the published records.

#include "devices/ashtech.h"
#include "devices/emlid_reach.h"
#include "devices/femto.h"
#include "devices/gps_helper.h"
#include "devices/mtk.h"
#include "devices/nmea.h"
#include "devices/ubx.h"

#include <lib/drivers/device/Device.hpp>
#include <kav_platform_common/module.h>
#include <lib/drivers/serial/Serial.hpp>
#include <perf/perf_counter.h>
#include <rtcm.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionMultiArray.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/gps_dump.h>
#include <vidi/topics/gps_inject_data.h>
#include <vidi/topics/satellite_info.h>
#include <vidi/topics/sensor_gnss_relative.h>
#include <vidi/topics/sensor_gps.h>

// The numbers matter: GPS_1_PROTOCOL and GPS_2_PROTOCOL hold 1..6 and are cast to this type, so
// entries must keep their order.
enum class gps_driver_mode_t : uint8_t { None = 0, UBX, MTK, ASHTECH, EMLIDREACH, FEMTOMES, NMEA };
// GPS_DUMP_COMM values 1 and 2 are cast to this type.
enum class gps_dump_comm_mode_t : int32_t { Disabled = 0, Full = 1, RTCM = 2 };

class GPS : public ModuleBase, public device::Device
{
public:
	// The value plus one gives the number in the protocol parameter's name, and the value itself
	// marks the dump records.
	enum class Instance : uint8_t { Main = 0, Secondary = 1 };

	GPS(const char *path, gps_driver_mode_t mode, GPSHelper::Interface interface, Instance instance,
	    unsigned configured_baudrate);
	~GPS() override;

	static ModuleBase::Descriptor desc;
	static int task_spawn(int argc, char *argv[]);
	static ModuleBase *instantiate(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	void run() override;
	int print_status() override;

	// The bus number of a port path: its last character when that is a digit, else 0.
	static uint8_t busFromPath(const char *path);
	// A baud-rate option: a number (0..3000000) or "p:<INT32 parameter>"; 0 or -1 on error.
	static int parseBaudrate(const char *arg, unsigned &baudrate);

	static int callback(GPSCallbackType type, void *data1, int data2, void *user);

	// Just stores the request for the receiver's own task; a second call before run() picks it up
	// replaces the first.
	void scheduleReset(GPSRestartType type) { _scheduled_reset.store(int(type)); }

	// The options of the start command, for the main and the secondary task.
	struct Options {
		const char *device_main{nullptr};
		const char *device_secondary{nullptr};
		unsigned baudrate_main{0};
		unsigned baudrate_secondary{0};
		gps_driver_mode_t mode{gps_driver_mode_t::None};
	};
	static int parseOptions(int argc, char *argv[], Options &options);

	// Correction data from gps_inject_data into the receiver (before every read).
	void handleInjectDataTopic();
	// The receiver's own RTCM output onto gps_inject_data, in records of at most 300 bytes.
	void publishRTCMCorrections(const uint8_t *data, size_t len);
	void dumpGpsData(const uint8_t *data, size_t len, gps_dump_comm_mode_t mode, bool to_device);

private:
	int pollOrRead(uint8_t *buf, size_t buf_length, int timeout_ms);
	void publish();
	void publishSatelliteInfo();
	void publishRelativePosition(sensor_gnss_relative_s &record);
	void setClock(const timespec &t);
	GPSHelper *createDriver();
	void printStatusOfInstance();
	bool injectData(const gps_inject_data_s &msg);
	static int runSecondary(int argc, char *argv[]);

	device::Serial _uart;
	char _port[20] {};
	unsigned _configured_baudrate{0};
	unsigned _baudrate{0};
	GPSHelper::Interface _interface;
	gps_driver_mode_t _mode;
	bool _mode_auto{false};
	const Instance _instance;
	bool _healthy{false};
	bool _cfg_wiped{false};

	GPSHelper *_helper{nullptr};
	// Written by the driver through the pointer it got in createDriver(), and by run() and
	// publish() between calls to the driver.
	sensor_gps_s _sensor_gps{};
	satellite_info_s *_p_report_sat_info{nullptr};

	vIDI::PublicationMulti<sensor_gps_s> _report_gps_pub{ORB_ID(sensor_gps)};
	vIDI::PublicationMulti<satellite_info_s> _report_sat_info_pub{ORB_ID(satellite_info)};
	vIDI::PublicationMulti<sensor_gnss_relative_s> _sensor_gnss_relative_pub{ORB_ID(sensor_gnss_relative)};
	vIDI::PublicationMulti<gps_inject_data_s> _gps_inject_data_pub{ORB_ID(gps_inject_data)};
	vIDI::Publication<gps_dump_s> _dump_communication_pub{ORB_ID(gps_dump)};
	// Two topic instances are searched for corrections; one of them may carry this receiver's own
	// output, which injectData() refuses.
	vIDI::SubscriptionMultiArray<gps_inject_data_s, 2> _orb_inject_data_sub{ORB_ID::gps_inject_data};
	vIDI::Subscription _armed_sub{ORB_ID(actuator_armed)};

	gnss::Rtcm3Parser _rtcm_parser;
	// 0 until a first message is accepted, which forces a search for a source.
	hrt_abstime _last_rtcm_injection_time{0};

	gps_dump_comm_mode_t _dump_communication_mode{gps_dump_comm_mode_t::Disabled};
	gps_dump_s *_dump_to_device{nullptr};
	gps_dump_s *_dump_from_device{nullptr};

	float _rate{0.f};
	float _rtcm_injection_rate{0.f};
	unsigned _rtcm_injection_rate_message_count{0};
	unsigned _num_bytes_read{0};
	unsigned _rate_reading{0};
	uint8_t _selected_rtcm_instance{0};

	perf_counter_t _tx_buf_full{nullptr};
	perf_counter_t _rtcm_buf_full{nullptr};
	kav::atomic<int> _scheduled_reset{int(GPSRestartType::None)};

	GPSDriverUBX::Settings _ubx_settings{};
	int32_t _gnss_systems{0};
	int32_t _interface_protocols{0};
	bool _cfg_wipe{false};

	// Static and atomic because the main and the secondary task both use it.
	static kav::atomic_bool _is_gps_main_advertised;
	static kav::atomic<GPS *> _secondary_instance;
};

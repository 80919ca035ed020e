/*
 * One driver object looks after one receiver, and _state holds the phase it is in.
 * detectBaudRate() tries a single candidate rate per call and moves the state to ConfiguringDevice
 * once the receiver acknowledges. configure() then learns the receiver's own name for the
 * connected port, which most of its later commands must contain, and reports through
 * ConfigureResult. Commands share one path: write the text, then scan the incoming bytes for its
 * echo. Several enums double as table indices or bit positions there, so their numbering is part
 * of the behaviour.
 */
#pragma once
// septentrio: one or two Septentrio receivers on serial ports. Finds the receiver's baud rate,
// configures it with its ASCII commands, decodes its SBF output into sensor_gps and
// sensor_gnss_status, injects RTCM corrections and, with a moving base, republishes its RTCM.

#include "decoder.h"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/module.h>
#include <lib/drivers/device/Device.hpp>
#include <lib/drivers/serial/Serial.hpp>
#include <rtcm.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionMultiArray.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/gps_dump.h>
#include <vidi/topics/gps_inject_data.h>
#include <vidi/topics/satellite_info.h>
#include <vidi/topics/sensor_gnss_status.h>
#include <vidi/topics/sensor_gps.h>

namespace septentrio
{

enum class State : uint8_t { OpeningSerialPort = 0, DetectingBaudRate = 1, ConfiguringDevice = 2, ReceivingData = 3 };
// None is the idle value of _scheduled_reset; resetReceiver() returns -1 for it without writing
// anything.
enum class ReceiverResetType : int { None = 0, Hot = 1, Warm = 2, Cold = 3 };
enum class DumpMode : int32_t { Disabled = 0, FromReceiver = 1, ToReceiver = 2, Both = 3 };
enum class Instance : uint8_t { Main = 0, Secondary = 1 };
// Used directly as the index into kSbfIntervals, so Hz10_0 (1) selects "msec100"; a new rate has
// to go in at the same position in both.
enum class SBFOutputFrequency : int32_t { Hz5_0 = 0, Hz10_0 = 1, Hz20_0 = 2, Hz25_0 = 3 };
// Disabled must stay 0, because configure() subtracts one to index kLogIntervals: Hz1_0 is 4 and
// selects entry 3, "sec1".
enum class ReceiverLogFrequency : int32_t {
	Disabled = 0, Hz0_1, Hz0_2, Hz0_5, Hz1_0, Hz2_0, Hz5_0, Hz10_0, Hz20_0, Hz25_0, Hz50_0
};
// Index into kLogLevels, where each level logs everything the level below it does and more.
enum class ReceiverLogLevel : int32_t { Lite = 0, Basic = 1, Default = 2, Full = 3 };
enum class ReceiverSetup : int32_t { Default = 0, MovingBase = 1 };
enum class DecodingStatus : uint8_t { Searching = 0, SBF = 1, RTCMv3 = 2 };
// Bit flags, to be combined by OR; their bit order must match the names array in configure(). GPS
// and Galileo together are 1 + 4 = 5.
enum ConstellationUsage : int32_t { GPS = 1, GLONASS = 2, Galileo = 4, SBAS = 8, BeiDou = 16 };

class SeptentrioDriver : public ModuleBase, public device::Device
{
public:
	// NoLogging means that the receiver is configured for navigation but its internal log stream
	// is not; FailedCompletely means that configure() stopped part-way, with earlier commands
	// possibly already in effect.
	enum class ConfigureResult { OK, FailedCompletely, NoLogging };

	SeptentrioDriver(const char *device_path, Instance instance, uint32_t baud_rate);
	~SeptentrioDriver() override;

	static ModuleBase::Descriptor desc;
	static int task_spawn(int argc, char *argv[]);
	static ModuleBase *instantiate(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	void run() override;
	int print_status() override;

	// Only records the request and sends nothing itself. There is one slot, so a second call made
	// before the first is picked up replaces it.
	void scheduleReset(ReceiverResetType type) { _scheduled_reset.store(int(type)); }
	// A supported baud rate as given, else the default with a warning.
	static uint32_t checkedBaudRate(unsigned baud_rate);

	struct Options {
		const char *device_main{nullptr};
		const char *device_secondary{nullptr};
		unsigned baud_main{0};
		unsigned baud_secondary{0};
	};
	static int parseOptions(int argc, char *argv[], Options &options);

	State state() const { return _state; }
	bool healthy() const;

private:
	// Replaces an unsupported rate only; with no rate chosen, detection starts at 115200 instead.
	static constexpr uint32_t kDefaultBaudRate = 230400;
	static constexpr size_t kReadBufferSize = 256;

	static int runSecondary(int argc, char *argv[]);

	void detectBaudRate();
	ConfigureResult configure();
	// port_name needs room for five bytes, and is left untouched when -1 is returned.
	int detectSerialPort(char *port_name);
	// 1 when a DOP or PVTGeodetic block was processed, -1 on time-out or a read error.
	int receive(unsigned timeout_ms);
	// 1 when the byte completed a DOP or PVTGeodetic block.
	int parseByte(uint8_t b);
	int processSbfBlock();
	void processPvtGeodetic();
	void publishSensorGps();
	void publishGnssStatusUnavailable();
	void checkStaleStates();
	void setClock(int64_t utc_s, uint32_t ms);

	// Writes a command; 0 or -1.
	int sendMessage(const char *msg);
	// Writes a command and waits for "$R: " and the command; 0 when acknowledged.
	int sendMessageAndWaitForAck(const char *msg, int timeout_ms);
	// msg must be the command exactly as sent, since the receiver's echo is compared with it
	// character by character.
	int readUntilAck(const char *msg, int timeout_ms);
	int pollOrRead(uint8_t *buf, size_t len, int timeout_ms);
	int writeBytes(const uint8_t *buf, size_t len);
	bool setBaudRate(uint32_t baud_rate);
	int resetReceiver(ReceiverResetType type);

	void handleInjectDataTopic();
	bool injectData(const gps_inject_data_s &msg);
	void dump(const uint8_t *data, size_t len, bool to_receiver);
	void updateMonitoring();
	void printStatusOfInstance();

	State _state{State::OpeningSerialPort};
	kav::atomic<int> _scheduled_reset{int(ReceiverResetType::None)};
	DumpMode _dump_communication_mode{DumpMode::Disabled};
	device::Serial _uart;
	char _port[20] {};
	hrt_abstime _last_rtcm_injection_time{0};
	uint8_t _selected_rtcm_instance{0};
	bool _time_synced{false};
	// Decides the moving-base role: Secondary is told to output RTCM, Main to take its attitude
	// from the moving base.
	const Instance _instance;
	// 0 means no rate was chosen: detection then starts at 115200 and configure() keeps the rate
	// that was detected.
	uint32_t _chosen_baud_rate{0};
	uint32_t _baud_rate{0};
	// Both offsets are sent with three decimals in the "sto" command.
	float _heading_offset{0.f};
	float _pitch_offset{0.f};
	// Must differ from _receiver_stream_log; when they are equal, configure() skips the logging
	// setup and returns NoLogging.
	int32_t _receiver_stream_main{1};
	int32_t _receiver_stream_log{2};
	SBFOutputFrequency _sbf_output_frequency{SBFOutputFrequency::Hz10_0};
	ReceiverLogFrequency _receiver_logging_frequency{ReceiverLogFrequency::Disabled};
	ReceiverLogLevel _receiver_logging_level{ReceiverLogLevel::Default};
	bool _receiver_logging_overwrite{false};
	bool _automatic_configuration{true};
	ReceiverSetup _receiver_setup{ReceiverSetup::Default};
	// OR of ConstellationUsage bits; 0 leaves the receiver's own selection as it is.
	int32_t _receiver_constellation_usage{0};
	// Next candidate to try: 0 is the chosen rate, 1 to 10 are kBaudRates[index - 1].
	unsigned _current_baud_rate_index{0};
	DecodingStatus _active_decoder{DecodingStatus::Searching};
	sbf::Decoder _sbf_decoder;
	RTCMParsing *_rtcm_decoder{nullptr};
	// Four characters and a terminator, such as "COM1"; filled by detectSerialPort() before
	// configure() builds commands from it.
	char _receiver_port[5] {};

	uint8_t _read_buffer[kReadBufferSize] {};
	size_t _read_len{0};
	size_t _read_pos{0};

	sensor_gps_s _sensor_gps{};
	uint32_t _pvt_tow{0};        // time of week of the last PVTGeodetic
	bool _pvt_pending{false};    // not yet published by an EndOfPVT
	sensor_gnss_status_s _message_sensor_gnss_status{};
	gps_dump_s *_message_data_to_receiver{nullptr};
	gps_dump_s *_message_data_from_receiver{nullptr};
	satellite_info_s *_message_satellite_info{nullptr};

	vIDI::PublicationMulti<sensor_gps_s> _sensor_gps_pub{ORB_ID(sensor_gps)};
	vIDI::PublicationMulti<sensor_gnss_status_s> _sensor_gnss_status_pub{ORB_ID(sensor_gnss_status)};
	vIDI::Publication<gps_dump_s> _gps_dump_pub{ORB_ID(gps_dump)};
	vIDI::PublicationMulti<gps_inject_data_s> _gps_inject_data_pub{ORB_ID(gps_inject_data)};
	vIDI::SubscriptionMultiArray<gps_inject_data_s, gps_inject_data_s::MAX_INSTANCES> _gps_inject_data_sub{ORB_ID::gps_inject_data};
	vIDI::Subscription _actuator_armed_sub{ORB_ID(actuator_armed)};
	orb_advert_t _mavlink_log_pub{nullptr};

	// 5-second monitoring
	hrt_abstime _monitoring_start{0};
	uint32_t _rtcm_injections_current{0}, _rtcm_injections_last{0};
	uint32_t _bytes_written_current{0}, _bytes_written_last{0};
	uint32_t _bytes_read_current{0}, _bytes_read_last{0};

	// last reception of the blocks that must keep coming
	struct MessageTracker {
		hrt_abstime dop{0};
		hrt_abstime pvt_geodetic{0};
		hrt_abstime vel_cov_geodetic{0};
		hrt_abstime att_euler{0};
		hrt_abstime att_cov_euler{0};
	} _message_tracker;
	hrt_abstime _last_rf_status{0};
	hrt_abstime _last_quality_ind{0};

	static kav::atomic<SeptentrioDriver *> _secondary_instance;
};

} // namespace septentrio

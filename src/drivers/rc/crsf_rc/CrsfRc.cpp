/*
 * Runs a radio receiver driver as a work-queue item that schedules itself again after each cycle.
 * A cycle takes the vehicle status, answers bind commands, reads the serial port, feeds the bytes
 * to the CRSF parser and stores the packets in _input_rc, which is published whether or not
 * anything arrived. Telemetry goes back on the same port, one slot at a time, and only in cycles
 * that received bytes. The port is opened by Run(), not by task_spawn(), so an unusable port ends
 * the driver after a start that reported success.
 */
#include "CrsfRc.hpp"

#include "crsf_telemetry.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <rc_start_device.hpp>
#include <matrix/math.hpp>

#include <math.h>
#include <new>
#include <string.h>

namespace
{
constexpr uint32_t kBaudrate = 420000;
constexpr uint8_t kArmed = 2;
// Component id accepted as a ground station when a bind command is marked as external.
constexpr uint16_t kGroundStationComponent = 190;
const uint8_t kBindFrame[] {0xC8, 0x07, 0x32, 0xEC, 0xC8, 0x10, 0x01, 0x9E, 0xE8};
} // namespace

ModuleBase::Descriptor CrsfRc::desc{CrsfRc::task_spawn, CrsfRc::custom_command, CrsfRc::print_usage};

CrsfRc::CrsfRc(const char *device) :
	ModuleParams(nullptr),
	ScheduledWorkItem(MODULE_NAME, kav::serial_port_to_wq(device)),
	_cycle_interval_perf(perf_alloc(PC_INTERVAL, "crsf_rc: cycle interval")),
	_publish_interval_perf(perf_alloc(PC_INTERVAL, "crsf_rc: publish interval"))
{
	// _device starts zeroed and at most 19 characters are copied, so the string stays terminated;
	// a longer path is cut.
	strncpy(_device, device, sizeof(_device) - 1);
	_start_time = hrt_absolute_time();
}

CrsfRc::~CrsfRc()
{
	// Run() deletes the port and clears the pointer on its own exits, in which case this deletes
	// null and does nothing.
	delete _uart;
	perf_free(_cycle_interval_perf);
	perf_free(_publish_interval_perf);
}

// Without the extra schedule a stop would wait for the next delayed cycle. The port is closed by
// Run(), on the queue that uses it.
void CrsfRc::request_stop()
{
	ModuleBase::request_stop();
	ScheduleNow();
}

// A port that cannot be used is reported and the driver ends, instead of idling on the queue.
bool CrsfRc::open_port()
{
	if (_uart == nullptr) {
		_uart = new (std::nothrow) device::Serial(_device);

		if (_uart == nullptr) {
			KAV_ERR("Error creating serial device %s", _device);
			return false;
		}
	}

	if (!_uart->setBaudrate(kBaudrate)) {
		KAV_ERR("Error setting baudrate to %u on %s", (unsigned)kBaudrate, _device);
		return false;
	}

	if (!_uart->open()) {
		KAV_ERR("Error opening serial device  %s", _device);
		return false;
	}

	KAV_INFO("Crsf serial opened sucessfully");
	_uart->flush();
	// The CRC table must be filled before the first frame is checked. The parser's state is static
	// to its file, so CrsfParser_Init() below also clears a half-read frame left by an earlier
	// instance.
	Crc8Init(0xD5);
	// NAN and -1 mean unknown until link statistics arrive; Run() returns to the same values after
	// a link timeout.
	_input_rc.rssi_dbm = NAN;
	_input_rc.rssi = -1;
	_input_rc.rc_frame_rate = 0;
	_input_rc.link_quality = -1;
	_input_rc.link_snr = -1;
	CrsfParser_Init();
	return true;
}

bool CrsfRc::BindCRSF()
{
	return _uart->write(kBindFrame, sizeof(kBindFrame)) == kav_ssize_t(sizeof(kBindFrame));
}

// A short write counts as failure, the same as an error.
bool CrsfRc::write_frame(const uint8_t *frame, size_t size)
{
	return _uart->write(frame, size) == kav_ssize_t(size);
}

bool CrsfRc::SendTelemetryBattery()
{
	battery_status_s battery;

	// update() succeeds only for a sample not yet taken, so unchanged data is not sent twice and
	// the slot passes empty. GPS and attitude follow the same rule.
	if (!_battery_status_sub.update(&battery)) {
		return false;
	}

	uint8_t frame[CRSF_TELEMETRY_FRAME_MAX];
	return write_frame(frame, crsf_battery_frame(frame, battery.voltage_v, battery.current_a, battery.discharged_mah,
			   battery.remaining));
}

bool CrsfRc::SendTelemetryGps()
{
	sensor_gps_s gps;

	if (!_vehicle_gps_position_sub.update(&gps)) {
		return false;
	}

	uint8_t frame[CRSF_TELEMETRY_FRAME_MAX];
	return write_frame(frame, crsf_gps_frame(frame, gps.latitude_deg, gps.longitude_deg, gps.vel_m_s, gps.cog_rad,
			   gps.altitude_msl_m, gps.satellites_used));
}

bool CrsfRc::SendTelemetryAttitude()
{
	vehicle_attitude_s attitude;

	if (!_vehicle_attitude_sub.update(&attitude)) {
		return false;
	}

	// The frame builder takes the angles as pitch, roll, yaw, so theta comes before phi.
	const matrix::Eulerf euler{matrix::Quatf(attitude.q)};
	uint8_t frame[CRSF_TELEMETRY_FRAME_MAX];
	return write_frame(frame, crsf_attitude_frame(frame, euler.theta(), euler.phi(), euler.psi()));
}

// The mode of the latest vehicle status, again on every fourth slot (the status sample itself is
// taken by the arming check at the start of each cycle).
bool CrsfRc::SendTelemetryFlightMode()
{
	// Before the first status sample _nav_state is just its initial 0 and must not go out as a
	// mode.
	if (!_have_status) {
		return false;
	}

	uint8_t frame[CRSF_TELEMETRY_FRAME_MAX];
	return write_frame(frame, crsf_flight_mode_frame(frame, _nav_state));
}

// The index moves on whatever the sender returned, so a topic without new data cannot hold up the
// others. After slot 3, (3 + 1) % 4 leads back to the battery.
void CrsfRc::run_telemetry_slot()
{
	switch (_next_telemetry_slot) {
	case 0: SendTelemetryBattery(); break;

	case 1: SendTelemetryGps(); break;

	case 2: SendTelemetryAttitude(); break;

	default: SendTelemetryFlightMode(); break;
	}

	_next_telemetry_slot = uint8_t((_next_telemetry_slot + 1) % kTelemetrySlots);
}

// Binding is taken only while disarmed and only from the shell or a ground station.
void CrsfRc::handle_bind_command()
{
	vehicle_command_s cmd;

	while (_vehicle_command_sub.update(&cmd)) {
		// a bind asked of an earlier instance of the driver is not repeated by this one
		if (cmd.command != vehicle_command_s::VEHICLE_CMD_START_RX_PAIR || cmd.timestamp < _start_time) {
			continue;
		}

		uint8_t result;
		// custom_command() zero-initialises its command, so from_external is false and a bind from
		// the shell counts as local.
		const bool local = !cmd.from_external || cmd.source_component == kGroundStationComponent;

		// Refusals come first, so a refused command leaves the port untouched. BindCRSF() is
		// reached only if param1 truncates to 1, and a failed write is answered as unsupported
		// too.
		if (_armed) {
			KAV_WARN("bind refused: armed");
			result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;

		} else if (!local) {
			KAV_WARN("bind refused: not from the shell or a ground station");
			result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED;

		} else if (int(cmd.param1) != 1 || !BindCRSF()) {
			result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED;

		} else {
			KAV_INFO("bind frame sent");
			result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED;
		}

		vehicle_command_ack_s ack{};
		ack.command = vehicle_command_s::VEHICLE_CMD_START_RX_PAIR;
		ack.result = result;
		ack.target_system = cmd.source_system;
		ack.target_component = cmd.source_component;
		ack.timestamp = hrt_absolute_time();
		_vehicle_command_ack_pub.publish(ack);
	}
}

// Copies one packet into _input_rc without publishing it. message_type tells which union member is
// valid. Each handled type refreshes _last_packet_seen, but only channel data refreshes
// timestamp_last_signal, so statistics alone do not keep the signal from being declared lost.
void CrsfRc::process_packet(const CrsfPacket_t &packet, hrt_abstime now)
{
	switch (packet.message_type) {
	case CRSF_MESSAGE_TYPE_RC_CHANNELS:
		_input_rc.timestamp_last_signal = now;
		_last_packet_seen = now;

		for (int i = 0; i < CRSF_CHANNEL_COUNT; i++) {
			// The cast drops the fraction: raw 992 arrives as about 1500.3 microseconds and is
			// stored as 1500.
			_input_rc.values[i] = uint16_t(packet.channel_data.channels[i]);
		}

		break;

	case CRSF_MESSAGE_TYPE_LINK_STATISTICS: {
			const CrsfLinkStatistics_t &s = packet.link_statistics;
			_last_packet_seen = now;
			_input_rc.rssi_dbm = -float(s.active_antenna ? s.uplink_rssi_2 : s.uplink_rssi_1);

			// A percentage from a TX statistics packet takes precedence for 500 ms; otherwise it
			// is derived from the dBm value with a factor of 1/130, so -65 gives about 50 and
			// anything below -130 gives 0. The zero test covers the first 500 ms after boot, when
			// the time comparison cannot yet hold.
			if (now > _last_tx_packet + kLinkTimeoutUs || _last_tx_packet == 0) {
				const float pct = (1.f + _input_rc.rssi_dbm * 0.0076923077f) * 100.f;
				_input_rc.rssi = pct > 0.f ? int32_t(pct) : 0;
			}

			_input_rc.rc_frame_rate = s.rf_mode;
			// Narrowing a byte such as 200 to int8_t would make it negative, hence the cap at 127.
			_input_rc.link_quality = int8_t(s.uplink_link_quality > 127 ? 127 : s.uplink_link_quality);
			_input_rc.link_snr = s.uplink_snr;
			break;
		}

	case CRSF_MESSAGE_TYPE_LINK_STATISTICS_TX:
		_last_packet_seen = now;
		_last_tx_packet = now;
		_input_rc.rssi = packet.link_statistics_tx.uplink_rssi_pct;
		break;

	case CRSF_MESSAGE_TYPE_ELRS_STATUS:
		_last_packet_seen = now;
		_input_rc.rc_lost_frame_count = packet.elrs_status.packets_bad;
		_input_rc.rc_total_frame_count = packet.elrs_status.packets_good;
		break;
	}
}

void CrsfRc::Run()
{
	if (should_exit()) {
		// Pending runs are cancelled before the port goes away, and no member is used after
		// exit_and_cleanup().
		ScheduleClear();

		if (_uart != nullptr) {
			_uart->close();
			delete _uart;
			_uart = nullptr;
		}

		exit_and_cleanup(desc);
		return;
	}

	if (_uart == nullptr || !_uart->isOpen()) {
		if (!open_port()) {
			delete _uart;
			_uart = nullptr;
			exit_and_cleanup(desc);
			return;
		}
	}

	const hrt_abstime now = hrt_absolute_time();
	perf_count(_cycle_interval_perf);

	vehicle_status_s status;

	// Must come before handle_bind_command(), which decides by _armed.
	if (_vehicle_status_sub.update(&status)) {
		_armed = status.arming_state == kArmed;
		_nav_state = status.nav_state;
		_have_status = true;
	}

	handle_bind_command();

	const kav_ssize_t n = _uart->readAtLeast(_rcs_buf, sizeof(_rcs_buf), 1, 100);

	if (n > 0) {
		_bytes_rx += uint32_t(n);
		// a read that does not fit the parser's buffer is dropped whole and counted
		if (!CrsfParser_LoadBuffer(_rcs_buf, uint32_t(n))) {
			_packet_parser_statistics.disposed_bytes += uint32_t(n);
		}

		CrsfPacket_t packet;

		// One read can complete several frames or none; an unfinished frame stays in the parser
		// for a later cycle.
		while (CrsfParser_TryParseCrsfPacket(&packet, &_packet_parser_statistics)) {
			process_packet(packet, hrt_absolute_time());
		}

		// one slot per 100 ms of publications, taken in turn whether or not it had anything to send
		if (_param_rc_crsf_tel_en.get() && _input_rc.timestamp > _last_telemetry_slot + kTelemetryIntervalUs) {
			// _input_rc.timestamp still holds the previous cycle's publication time here, as it is
			// renewed further down.
			run_telemetry_slot();
			_last_telemetry_slot = _input_rc.timestamp;
		}
	}

	const hrt_abstime t = hrt_absolute_time();

	// Any handled packet type keeps these link values alive; the channel values are left as last
	// received.
	if (t > _last_packet_seen + kLinkTimeoutUs) {
		_input_rc.rc_frame_rate = 0;
		_input_rc.rssi = -1;
		_input_rc.rssi_dbm = NAN;
		_input_rc.link_quality = -1;
		_input_rc.link_snr = -1;
	}

	// Judged by channel data alone: with the last channels at 1000000 us, the signal is lost from
	// 1500001 us on. The zero test marks it lost when no channels have ever come, even just after
	// boot.
	_input_rc.rc_lost = t > _input_rc.timestamp_last_signal + kLinkTimeoutUs || _input_rc.timestamp_last_signal == 0;
	_input_rc.rc_failsafe = _input_rc.rc_lost;
	_input_rc.channel_count = CRSF_CHANNEL_COUNT;
	_input_rc.rc_ppm_frame_length = 0;
	_input_rc.input_source = input_rc_s::RC_INPUT_SOURCE_KAVFMU_CRSF;
	_input_rc.timestamp = t;
	_input_rc_pub.publish(_input_rc);
	perf_count(_publish_interval_perf);
	(void)now;

	ScheduleDelayed(kCycleIntervalUs);
}

int CrsfRc::print_status()
{
	if (_device[0] != '\0') {
		KAV_INFO("UART device: %s", _device);
		KAV_INFO("UART RX bytes: %lu", (unsigned long)_bytes_rx);
	}

	KAV_INFO("Telemetry: %s", _param_rc_crsf_tel_en.get() ? "yes" : "no");
	perf_print_counter(_cycle_interval_perf);
	perf_print_counter(_publish_interval_perf);
	const CrsfParserStatistics_t &s = _packet_parser_statistics;
	// Holds both the bytes skipped in search of a sync byte and whole reads that did not fit the
	// ring.
	KAV_INFO_RAW("Disposed bytes: %lu\n", (unsigned long)s.disposed_bytes);
	KAV_INFO_RAW("Valid known packet CRCs: %lu\n", (unsigned long)s.crcs_valid_known_packets);
	KAV_INFO_RAW("Valid unknown packet CRCs: %lu\n", (unsigned long)s.crcs_valid_unknown_packets);
	KAV_INFO_RAW("Invalid CRCs: %lu\n", (unsigned long)s.crcs_invalid);
	KAV_INFO_RAW("Invalid known packet sizes: %lu\n", (unsigned long)s.invalid_known_packet_sizes);
	KAV_INFO_RAW("Invalid unknown packet sizes: %lu\n", (unsigned long)s.invalid_unknown_packet_sizes);
	return 0;
}

int CrsfRc::task_spawn(int argc, char *argv[])
{
	const char *device = rc_start_device(argc, argv, "Valid device required");

	if (device == nullptr) {
		return -1;
	}

	CrsfRc *instance = new (std::nothrow) CrsfRc(device);

	if (instance == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	// The instance is registered before it is scheduled, because its first Run() may already end
	// the driver through desc.
	desc.object.store(instance);
	desc.task_id.store(task_id_is_work_queue);
	instance->ScheduleNow();
	return 0;
}

int CrsfRc::custom_command(int argc, char *argv[])
{
	if (argc >= 1 && strcmp(argv[0], "bind") == 0) {
		// The shell does not touch the port: the request travels as a vehicle_command, so Run()
		// applies the arming check and does the write. A return of 0 means published, not bound.
		// The timestamp is needed, since commands older than the driver instance are skipped.
		vehicle_command_s cmd{};
		cmd.command = vehicle_command_s::VEHICLE_CMD_START_RX_PAIR;
		cmd.param1 = 1.f;
		cmd.timestamp = hrt_absolute_time();
		vIDI::Publication<vehicle_command_s> pub{ORB_ID(vehicle_command)};
		pub.publish(cmd);
		return 0;
	}

	return print_usage("unknown command");
}

int CrsfRc::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_ERR("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("crsf_rc", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("radio_control");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAM_STRING('d', "/dev/ttyS3", "<file:dev>", "RC device", false);
	PRINT_MODULE_USAGE_COMMAND("bind");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int crsf_rc_main(int argc, char *argv[])
{
	return ModuleBase::main(CrsfRc::desc, argc, argv);
}

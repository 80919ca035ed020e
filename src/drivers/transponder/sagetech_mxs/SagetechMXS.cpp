#include "SagetechMXS.hpp"

#include "mxs_records.h"

#include <kav_os/fs.h>
#include <kav_os/termios.h>
#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace
{
constexpr uint64_t kInitTimeoutRuns = 1000;   // 20 s
constexpr uint64_t kGpsDivider = 10;          // 5 Hz
constexpr uint64_t kSlowDivider = 50;         // 1 Hz
constexpr uint64_t kFlightIdDivider = 410;    // 8.2 s
constexpr const char *kRegistration = "KAVTEST";
constexpr uint8_t kCom0Baud230400 = 7;
constexpr uint8_t kCom1Baud57600 = 5;
constexpr uint8_t kAntennaBottom = 1;
constexpr events::LogLevels kCritical{events::LogLevel::Critical, events::LogLevelInternal::Critical};
} // namespace

ModuleBase::Descriptor SagetechMXS::desc{SagetechMXS::task_spawn, SagetechMXS::custom_command, SagetechMXS::print_usage};

SagetechMXS::SagetechMXS(const char *port) :
	ModuleParams(nullptr),
	ScheduledWorkItem(MODULE_NAME, kav::serial_port_to_wq(port)),
	_loop_count_perf(perf_alloc(PC_COUNT, "sagetech_mxs: run_loop")),
	_loop_elapsed_perf(perf_alloc(PC_ELAPSED, "sagetech_mxs: cycle")),
	_loop_interval_perf(perf_alloc(PC_INTERVAL, "sagetech_mxs: interval")),
	_comms_errors(perf_alloc(PC_COUNT, "sagetech_mxs: com_err")),
	_read_perf(perf_alloc(PC_ELAPSED, "sagetech_mxs: read"))
{
	strncpy(_port, port, sizeof(_port) - 1);
	snprintf(_flight_id.id, sizeof(_flight_id.id), "%-8s", kRegistration);
}

SagetechMXS::~SagetechMXS()
{
	ScheduleClear();

	if (_fd >= 0) {
		kav_close(_fd);
	}

	perf_free(_loop_count_perf);
	perf_free(_loop_elapsed_perf);
	perf_free(_loop_interval_perf);
	perf_free(_comms_errors);
	perf_free(_read_perf);
}

int SagetechMXS::init()
{
	if (_adsb_list_max.get() > kMaxListSize) {
		_adsb_list_max.set(kMaxListSize);
		_adsb_list_max.commit();
	}

	if (_traffic.allocate(_adsb_list_max.get()) != 0) {
		KAV_ERR("Unable to initialize vehicle list.");
		_init_failed = true;
		return -ENOMEM;
	}

	_traffic.set_special(uint32_t(_adsb_icao_specl.get()));
	ScheduleOnInterval(kRunIntervalUs);
	return 0;
}

int SagetechMXS::open_serial_port()
{
	const int fd = kav_open(_port, KAV_O_RDWR | KAV_O_NONBLOCK);

	if (fd < 0) {
		KAV_ERR("Opening port %s failed %i", _port, errno);
		return -errno;
	}

	kav_termios t{};

	if (kav_tcgetattr(fd, &t) < 0) {
		KAV_ERR("Unable to get UART Configuration");
		kav_close(fd);
		return -EIO;
	}

	// raw, 8N1, receiver on, modem lines ignored, no flow control
	t.c_iflag &= ~(KAV_IGNBRK | KAV_BRKINT | KAV_PARMRK | KAV_ISTRIP | KAV_INLCR | KAV_IGNCR | KAV_ICRNL | KAV_IXON |
		       KAV_IXOFF | KAV_IXANY);
	t.c_oflag &= ~KAV_OPOST;
	t.c_lflag &= ~(KAV_ECHO | KAV_ECHONL | KAV_ICANON | KAV_ISIG | KAV_IEXTEN);
	t.c_cflag &= ~(KAV_CSIZE | KAV_PARENB | KAV_CSTOPB | KAV_CRTSCTS);
	t.c_cflag |= KAV_CS8 | KAV_CREAD | KAV_CLOCAL;

	const uint32_t baud = mxs::baud_of_index(_ser_mxs_baud.get());
	int ret = kav_cfsetispeed(&t, baud);
	ret = ret < 0 ? ret : kav_cfsetospeed(&t, baud);

	if (ret < 0) {
		KAV_ERR("ERR SET BAUD %s: %d\n", _port, ret);
		kav_close(fd);
		return -EIO;
	}

	if ((ret = kav_tcsetattr(fd, KAV_TCSANOW, &t)) < 0) {
		KAV_ERR("baud %d ATTR", ret);
		kav_close(fd);
		return -EIO;
	}

	_fd = fd;
	_parser.reset();
	KAV_INFO("Opened port %s", _port);
	return 0;
}

void SagetechMXS::Run()
{
	if (should_exit()) {
		ScheduleClear();
		exit_and_cleanup(desc);
		return;
	}

	perf_begin(_loop_elapsed_perf);
	perf_count(_loop_interval_perf);
	perf_count(_loop_count_perf);
	_loop_count = perf_event_count(_loop_count_perf);

	if (_fd < 0 && open_serial_port() < 0) {
		perf_end(_loop_elapsed_perf);
		return;
	}

	if (!_initialised) {
		if (_loop_count > kInitTimeoutRuns && !_timeout_logged) {
			KAV_WARN("Timeout: Failed to Initialize.");
			_timeout_logged = true;
		}

		if (_mxs_ext_cfg.get() == 0) {
			auto_config();
		}
	}

	int available = 0;

	if (kav_ioctl(_fd, KAV_FIONREAD, (unsigned long)&available) == 0 && available <= 0) {
		// quiet for a whole run: no frame is still on its way
		const uint32_t cut = _parser.cut_frames();
		_parser.expire([this](const uint8_t *frame, size_t len) { handle_frame(frame, len); });
		count_parser_errors(cut, _parser.cut_frames());

	} else if (available > 0) {
		perf_begin(_read_perf);
		uint8_t buf[64];

		while (available > 0) {
			const int want = available < int(sizeof(buf)) ? available : int(sizeof(buf));
			const kav_ssize_t n = kav_read(_fd, buf, size_t(want));

			if (n <= 0) {
				if (n < 0) {
					perf_count(_comms_errors);
				}

				break;
			}

			for (kav_ssize_t i = 0; i < n; i++) {
				handle_byte(buf[i]);
			}

			available -= int(n);
		}

		perf_end(_read_perf);
	}

	if (_loop_count % kGpsDivider == 0) {
		_vehicle_land_detected_sub.update(&_landed);
		_sensor_gps_sub.update(&_gps);

		if (!_landed.landed) {
			send_gps();
		}
	}

	if (_loop_count % kSlowDivider == 0) {
		if (!_initialised && _mxs_ext_cfg.get() != 0) {
			send_data_request(mxs::kDataInstall);
		}

		if (_landed.landed) {
			send_gps();
		}

		send_operating(false);

		if (_parameter_update_sub.updated()) {
			parameter_update_s update;
			_parameter_update_sub.copy(&update);
			updateParams();
			_traffic.set_special(uint32_t(_adsb_icao_specl.get()));

			if (_mxs_targ_port.get() != _target_request.transmit_port) {
				send_target_request();
			}
		}
	}

	if (_loop_count % kFlightIdDivider == 0) {
		send_flight_id();
	}

	perf_end(_loop_elapsed_perf);
}

void SagetechMXS::handle_byte(uint8_t byte)
{
	const uint32_t errors = _parser.checksum_errors();
	_parser.feed(byte, [this](const uint8_t *frame, size_t len) { handle_frame(frame, len); });
	count_parser_errors(errors, _parser.checksum_errors());
}

void SagetechMXS::count_parser_errors(uint32_t before, uint32_t after)
{
	for (uint32_t i = before; i < after; i++) {
		perf_count(_comms_errors);
	}
}

void SagetechMXS::handle_frame(const uint8_t *frame, size_t len)
{
	bool ok = true;

	switch (frame[1]) {
	case mxs::kAck: {
			mxs::Ack ack;
			ok = mxs::decode_ack(frame, len, ack);

			if (ok) {
				handle_ack(ack);
			}

			break;
		}

	case mxs::kInstallResponse: {
			mxs::Installation install;
			ok = mxs::decode_installation(frame, len, install);

			if (ok && !_initialised) {
				handle_install_response(install);
			}

			break;
		}

	case mxs::kFlightIdResponse: {
			mxs::FlightId id;
			ok = mxs::decode_flight_id(frame, len, id);
			break;
		}

	case mxs::kStateVector: {
			mxs::StateVector svr;
			ok = mxs::decode_state_vector(frame, len, svr);

			if (ok) {
				handle_state_vector(svr);
			}

			break;
		}

	case mxs::kModeStatus: {
			mxs::ModeStatus msr;
			ok = mxs::decode_mode_status(frame, len, msr);

			if (ok) {
				handle_mode_status(msr);
			}

			break;
		}

	default:
		break;
	}

	// a frame whose length does not fit its layout is not taken
	if (!ok) {
		perf_count(_comms_errors);
	}
}

void SagetechMXS::handle_ack(const mxs::Ack &ack)
{
	if (ack.fail_xpdr && !_prev_fail_xpdr) {
		mavlink_log_info(&_mavlink_log_pub, "Transponder Failure\t");
		KAV_WARN("Transponder Failure");
		events::send(events::ID("mxs_xpdr_fail"), kCritical, "Transponder Failure");
	}

	if (ack.fail_system && !_prev_fail_system) {
		mavlink_log_info(&_mavlink_log_pub, "Transponder System Failure\t");
		KAV_WARN("Transponder System Failure");
		events::send(events::ID("mxs_system_fail"), kCritical, "Transponder System Failure");
	}

	_prev_fail_xpdr = ack.fail_xpdr;
	_prev_fail_system = ack.fail_system;
	_last_ack = ack;
}

void SagetechMXS::handle_install_response(const mxs::Installation &install)
{
	_installation = install;
	_mxs_op_mode.set(_last_ack.op_mode);
	_mxs_op_mode.commit();
	_adsb_icao.set(int32_t(install.icao));
	_adsb_icao.commit();
	_adsb_len_width.set(install.size);
	_adsb_len_width.commit();
	_adsb_emit_type.set(mxs::emitter_type(install.emitter));
	_adsb_emit_type.commit();
	_initialised = true;
}

void SagetechMXS::handle_state_vector(const mxs::StateVector &svr)
{
	const int index = _traffic.find(svr.address);
	transponder_report_s report{};

	if (index >= 0) {
		report = _traffic.at(index);
	}

	if (!mxs::report_from_state_vector(svr, report)) {
		return;
	}

	report.timestamp = hrt_absolute_time();
	handle_vehicle(report);
}

void SagetechMXS::handle_mode_status(const mxs::ModeStatus &msr)
{
	const int index = _traffic.find(msr.address);

	if (index < 0) {
		return;
	}

	// the record keeps the time of its state vector: a mode status report carries no position, and the
	// last one may be a second old
	transponder_report_s report = _traffic.at(index);
	mxs::report_from_mode_status(msr, report);
	handle_vehicle(report);
}

void SagetechMXS::handle_vehicle(const transponder_report_s &report)
{
	if (_traffic.update(report, _gps.latitude_deg, _gps.longitude_deg)) {
		_transponder_report_pub.publish(report);
	}
}

void SagetechMXS::auto_config()
{
	send_operating(true);
	send_installation();
	snprintf(_flight_id.id, sizeof(_flight_id.id), "%-8s", kRegistration);
	send_flight_id();
	_mxs_op_mode.set(mxs::kModeStandby);
	_mxs_op_mode.commit();
	send_target_request();
	_initialised = true;
}

void SagetechMXS::send_frame(const uint8_t *frame, size_t len)
{
	_last_type = frame[1];
	_last_id = frame[2];

	if (kav_write(_fd, frame, len) != kav_ssize_t(len)) {
		perf_count(_comms_errors);
	}
}

void SagetechMXS::send_operating(bool configuring)
{
	mxs::Operating op{};
	op.squawk = mxs::squawk_octal(_adsb_squawk.get());
	op.save_power_up = true;
	op.enable_sqt = true;
	mxs::operating_from_gps(op, _gps);

	if (configuring) {
		op.op_mode = mxs::kModeOff;
		op.emergency = uint8_t(_adsb_emergc.get());
		_mxs_op_mode.set(mxs::kModeOff);
		_mxs_op_mode.commit();

	} else {
		op.op_mode = uint8_t(_mxs_op_mode.get());
		op.ident = _adsb_ident.get() != 0;

		if (op.ident) {
			_adsb_ident.set(0);
			_adsb_ident.commit();
		}
	}

	uint8_t frame[mxs::kOperatingLen];
	send_frame(frame, mxs::encode_operating(frame, op, next_id()));
}

void SagetechMXS::send_installation()
{
	if (_last_ack.op_mode != mxs::kModeOff) {
		KAV_ERR("MXS not put in OFF Mode before installation.");
		return;
	}

	mxs::Installation in{};
	in.icao = uint32_t(_adsb_icao.get()) & 0xFFFFFF;
	snprintf(in.reg, sizeof(in.reg), "%-7s", kRegistration);
	in.com0 = kCom0Baud230400;
	in.com1 = kCom1Baud57600;
	in.emitter = mxs::emitter_code(_adsb_emit_type.get());
	in.size = uint8_t(_adsb_len_width.get());
	in.max_speed = uint8_t(_adsb_max_speed.get());
	in.antenna = kAntennaBottom;
	in.alt_res_100 = true;
	in.heater = true;
	in.wow_connected = true;
	_installation = in;

	uint8_t frame[mxs::kInstallationLen];
	send_frame(frame, mxs::encode_installation(frame, in, next_id()));
}

void SagetechMXS::send_flight_id()
{
	uint8_t frame[mxs::kFlightIdLen];
	send_frame(frame, mxs::encode_flight_id(frame, _flight_id, next_id()));
}

void SagetechMXS::send_gps()
{
	mxs::Gps gps;
	mxs::gps_record(gps, _gps);
	uint8_t frame[mxs::kGpsLen];
	send_frame(frame, mxs::encode_gps(frame, gps, next_id()));
}

void SagetechMXS::send_data_request(uint8_t request)
{
	uint8_t frame[mxs::kDataRequestLen];
	send_frame(frame, mxs::encode_data_request(frame, request, next_id()));
}

void SagetechMXS::send_target_request()
{
	mxs::TargetRequest t{};
	t.report_type = 0;
	t.transmit_port = uint8_t(_mxs_targ_port.get());
	t.max_targets = uint16_t(_traffic.size());
	t.icao = uint32_t(_adsb_icao_specl.get()) & 0xFFFFFF;
	t.state_vector = true;
	t.mode_status = true;
	t.ownship = true;
	_target_request = t;

	uint8_t frame[mxs::kTargetRequestLen];
	send_frame(frame, mxs::encode_target_request(frame, t, next_id()));
}

bool SagetechMXS::set_flight_id(const char *id)
{
	char formatted[9];

	if (snprintf(formatted, sizeof(formatted), "%-8s", id) != 8) {
		return false;
	}

	memcpy(_flight_id.id, formatted, sizeof(formatted));
	return true;
}

int SagetechMXS::print_status()
{
	KAV_INFO("port %s, %s, %d of %d aircraft listed", _port, _initialised ? "initialised" : "not initialised",
		 _traffic.count(), _traffic.size());
	perf_print_counter(_loop_count_perf);
	perf_print_counter(_loop_elapsed_perf);
	perf_print_counter(_loop_interval_perf);
	perf_print_counter(_read_perf);
	perf_print_counter(_comms_errors);
	return 0;
}

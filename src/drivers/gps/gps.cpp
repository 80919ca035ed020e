// gps: runs a GNSS receiver on a serial port and publishes its navigation epochs.

#include "gps.h"
#include "gnss_instances.h"
#include "gnss_records.h"

#include <kav_os/time.h>
#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <kav_platform_common/tasks.h>
#include <lib/parameters/param.h>
#include <vidi/print_message.hpp>

#include <math.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <matrix/math.hpp>

ModuleBase::Descriptor GPS::desc{GPS::task_spawn, GPS::custom_command, GPS::print_usage};
kav::atomic_bool GPS::_is_gps_main_advertised{false};
kav::atomic<GPS *> GPS::_secondary_instance{nullptr};

namespace
{
int gps_run_trampoline(int argc, char *argv[])
{
	return ModuleBase::run_trampoline_impl(GPS::desc, GPS::instantiate, argc, argv);
}

const char *protocolName(gps_driver_mode_t mode)
{
	switch (mode) {
	case gps_driver_mode_t::UBX: return "UBX";
	case gps_driver_mode_t::MTK: return "MTK";
	case gps_driver_mode_t::ASHTECH: return "ASHTECH";
	case gps_driver_mode_t::EMLIDREACH: return "EMLIDREACH";
	case gps_driver_mode_t::FEMTOMES: return "FEMTOMES";
	case gps_driver_mode_t::NMEA: return "NMEA";
	default: return "none";
	}
}

// The type becomes part of the device id in the published records. Both F9P variants share 0xAA,
// and an unlisted board keeps 0xA5, the type createDriver() set before the board was known.
uint8_t ubxDeviceType(GPSDriverUBX::Board board)
{
	using B = GPSDriverUBX::Board;

	switch (board) {
	case B::u_blox6: return 0xA6;
	case B::u_blox7: return 0xA7;
	case B::u_blox8: return 0xA8;
	case B::u_blox9: return 0xA9;
	case B::u_blox9_F9P_L1L2:
	case B::u_blox9_F9P_L1L5: return 0xAA;
	case B::u_blox10_L1L5: return 0xAC;
	case B::u_blox_X20: return 0xAD;
	default: return 0xA5;
	}
}
} // namespace

GPS::GPS(const char *path, gps_driver_mode_t mode, GPSHelper::Interface interface, Instance instance,
	 unsigned configured_baudrate) :
	device::Device("gps"),
	_configured_baudrate(configured_baudrate),
	_interface(interface),
	_mode(mode),
	_instance(instance)
{
	// Copies at most 19 characters; _port was zeroed by its initializer, so the string stays
	// terminated even when the path is cut.
	strncpy(_port, path, sizeof(_port) - 1);
	_sensor_gps.heading = NAN;
	_sensor_gps.heading_offset = NAN;
	set_device_bus_type(DeviceBusType_SERIAL);
	set_device_bus(busFromPath(_port));

	if (gnss_instances::paramInt("GPS_SAT_INFO", 0) != 0) {
		_p_report_sat_info = new (std::nothrow) satellite_info_s{};
	}

	if (_mode == gps_driver_mode_t::None) {
		// Without a protocol option each receiver has its own parameter: GPS_1_PROTOCOL for Main
		// (0 + 1), GPS_2_PROTOCOL for Secondary. The fallback is 1, UBX; a value outside 1..6
		// leaves None, which means automatic search.
		char name[20];
		snprintf(name, sizeof(name), "GPS_%i_PROTOCOL", int(_instance) + 1);
		const int32_t p = gnss_instances::paramInt(name, 1);

		if (p >= 1 && p <= 6) {
			_mode = gps_driver_mode_t(p);
		}
	}

	// Must be noted here: createDriver() replaces None by UBX, after which _mode no longer shows
	// that the protocol is to be searched.
	_mode_auto = _mode == gps_driver_mode_t::None;
	_tx_buf_full = perf_alloc(PC_COUNT, "gps: tx buf full");
	_rtcm_buf_full = perf_alloc(PC_COUNT, "gps: rtcm buf full");
}

GPS::~GPS()
{
	// The secondary runs in its own task, so it is asked to stop before the main object goes; the
	// wait is at most 2 s.
	if (_instance == Instance::Main) {
		gnss_instances::stopSecondary(_secondary_instance);
	}

	delete _helper;
	delete _p_report_sat_info;
	delete _dump_to_device;
	delete _dump_from_device;
	perf_free(_tx_buf_full);
	perf_free(_rtcm_buf_full);
}

uint8_t GPS::busFromPath(const char *path)
{
	const size_t n = path != nullptr ? strlen(path) : 0;

	if (n == 0) {
		return 0;
	}

	const char c = path[n - 1];
	return (c >= '0' && c <= '9') ? uint8_t(c - '0') : 0;
}

int GPS::parseBaudrate(const char *arg, unsigned &baudrate)
{
	return gnss_instances::parseBaudrate(arg, baudrate);
}

// The protocol drivers are given this function at construction, with the object as user, and reach
// the port and the topics through it. The meaning of data1 and data2 depends on the type.
int GPS::callback(GPSCallbackType type, void *data1, int data2, void *user)
{
	GPS *gps = static_cast<GPS *>(user);

	switch (type) {
	case GPSCallbackType::readDeviceData: {
			// a stop ends a long configuration (the detection of another protocol) at its next read
			if (data1 == nullptr || data2 < int(sizeof(int)) || gps->should_exit()) {
				return -1;
			}

			// Corrections go out before each read, so they keep flowing while the driver waits for
			// data.
			if (gps->_helper != nullptr && gps->_helper->shouldInjectRTCM()) {
				gps->handleInjectDataTopic();
			}

			int timeout;
			// The buffer has two uses: on entry its first bytes hold the time-out as an int, on
			// return the received data. The value must be copied out before the read overwrites
			// it, and memcpy needs no alignment.
			memcpy(&timeout, data1, sizeof(timeout));
			const int n = gps->pollOrRead(static_cast<uint8_t *>(data1), size_t(data2), timeout);

			if (n > 0) {
				gps->_num_bytes_read += unsigned(n);
				gps->dumpGpsData(static_cast<const uint8_t *>(data1), size_t(n), gps_dump_comm_mode_t::Full, false);
			}

			return n;
		}

	case GPSCallbackType::writeDeviceData:
		if (data1 == nullptr || data2 < 0) {
			return -1;
		}

		gps->dumpGpsData(static_cast<const uint8_t *>(data1), size_t(data2), gps_dump_comm_mode_t::Full, true);
		return int(gps->_uart.write(data1, size_t(data2)));

	case GPSCallbackType::setBaudrate:
		return gps->_uart.setBaudrate(uint32_t(data2)) ? 0 : -1;

	case GPSCallbackType::gotRTCMMessage:
		if (data1 != nullptr && data2 > 0) {
			gps->publishRTCMCorrections(static_cast<const uint8_t *>(data1), size_t(data2));
		}

		return 0;

	case GPSCallbackType::gotRelativePositionMessage:
		if (data1 != nullptr && data2 == int(sizeof(sensor_gnss_relative_s))) {
			gps->publishRelativePosition(*static_cast<sensor_gnss_relative_s *>(data1));
		}

		return 0;

	case GPSCallbackType::surveyInStatus:
		return 0;

	case GPSCallbackType::setClock:
		if (data1 != nullptr) {
			gps->setClock(*static_cast<const timespec *>(data1));
		}

		return 0;
	}

	return 0;
}

bool GPS::injectData(const gps_inject_data_s &msg)
{
	// publishRTCMCorrections() puts this receiver's output on the same topic under this device id;
	// without the test it would be fed back to the receiver.
	if (msg.device_id == get_device_id()) {
		return false;   // our own output
	}

	const size_t len = msg.len < sizeof(msg.data) ? msg.len : sizeof(msg.data);

	// addData() reports how many bytes it took; the rest is not offered again, which the counter
	// records. The time below is renewed even then, because the source itself is alive.
	if (_rtcm_parser.addData(msg.data, len) < len) {
		perf_count(_rtcm_buf_full);
	}

	_last_rtcm_injection_time = hrt_absolute_time();
	return true;
}

// Moves corrections in two stages: topic messages into the parser, then complete frames from the
// parser to the port. It stays on one topic instance while that delivers and searches again after
// 5 s without an accepted message.
void GPS::handleInjectDataTopic()
{
	constexpr hrt_abstime kSourceTimeout = 5000000;
	const uint8_t queue = gps_inject_data_s::ORB_QUEUE_LENGTH;
	const hrt_abstime now = hrt_absolute_time();
	gps_inject_data_s msg;
	unsigned taken = 0;

	if (_last_rtcm_injection_time == 0 || now - _last_rtcm_injection_time > kSourceTimeout) {
		// re-select the source: the first instance with a recent message that is not our own
		bool found = false;

		for (uint8_t i = 0; i < _orb_inject_data_sub.size() && !found; ++i) {
			vIDI::Subscription &sub = _orb_inject_data_sub[i];

			for (uint8_t k = 0; k < queue && sub.update(&msg); ++k) {
				// With now at 20 s, a message stamped 15.5 s is accepted and one stamped 14 s is
				// skipped.
				if (msg.device_id != get_device_id() && msg.timestamp + kSourceTimeout > now) {
					_selected_rtcm_instance = i;
					injectData(msg);
					taken = 1;
					found = true;
					break;
				}
			}
		}
	}

	vIDI::Subscription &sub = _orb_inject_data_sub[_selected_rtcm_instance];

	while (taken < queue && sub.updated()) {
		const uint32_t before = sub.get_last_generation();

		if (!sub.update(&msg)) {
			break;
		}

		const uint32_t after = sub.get_last_generation();

		// The generation rises by one per message. A step from 7 to 10 means that 8 and 9 were
		// overwritten before they were read, and the warning shows 7 -> 9.
		if (after - before > 1) {
			KAV_WARN("gps_inject_data lost, generation %u -> %u", unsigned(before), unsigned(after - 1));
		}

		injectData(msg);
		++taken;
	}

	size_t len = 0;
	const uint8_t *frame;

	while ((frame = _rtcm_parser.getNextMessage(&len)) != nullptr) {
		// A frame is started only when the transmit buffer has room for all of it. Otherwise it
		// stays unconsumed in the parser and is tried again at a later call, which also keeps the
		// frames in order.
		if (_uart.txSpaceAvailable() < kav_ssize_t(len)) {
			perf_count(_tx_buf_full);
			break;
		}

		dumpGpsData(frame, len, gps_dump_comm_mode_t::Full, true);
		_uart.write(frame, len);
		_rtcm_parser.consumeMessage(len);
		++_rtcm_injection_rate_message_count;
	}
}

void GPS::publishRTCMCorrections(const uint8_t *data, size_t len)
{
	gnss_records::publishRtcm(_gps_inject_data_pub, get_device_id(), data, len);
	// Tagged RTCM so that it is dumped just in that mode; in Full mode the same bytes were already
	// dumped when they were read.
	dumpGpsData(data, len, gps_dump_comm_mode_t::RTCM, false);
}

void GPS::dumpGpsData(const uint8_t *data, size_t len, gps_dump_comm_mode_t mode, bool to_device)
{
	// Each direction has its own record because the direction bit applies to a whole record. With
	// dumping off, or its allocation failed, the pointers are null and the bytes are dropped.
	gps_dump_s *record = to_device ? _dump_to_device : _dump_from_device;

	if (mode == _dump_communication_mode && record != nullptr) {
		gnss_records::dump(_dump_communication_pub, *record, uint8_t(_instance), get_device_id(), data, len, to_device);
	}
}

void GPS::publishRelativePosition(sensor_gnss_relative_s &record)
{
	record.device_id = get_device_id();
	record.timestamp = hrt_absolute_time();
	_sensor_gnss_relative_pub.publish(record);
}

void GPS::setClock(const timespec &t)
{
	// a clock step in flight would disturb the log and every time-stamped record
	actuator_armed_s armed{};

	if (_armed_sub.copy(&armed) && armed.armed) {
		return;
	}

	timespec now{};
	kav_clock_gettime(KAV_CLOCK_REALTIME, &now);
	// Compares whole seconds: a difference of 4 is left alone, 5 in either direction sets the
	// clock.
	const int64_t diff = int64_t(t.tv_sec) - int64_t(now.tv_sec);

	if (diff > 4 || diff < -4) {
		kav_clock_settime(KAV_CLOCK_REALTIME, &t);
	}
}

int GPS::pollOrRead(uint8_t *buf, size_t buf_length, int timeout_ms)
{
	// A single wait is capped at 50 ms: 200 becomes 50 and -1 becomes 0. The callback thus returns
	// often, and each new read is a chance to send corrections and to notice a stop.
	const uint32_t wait = uint32_t(timeout_ms < 0 ? 0 : (timeout_ms > 50 ? 50 : timeout_ms));
	const size_t at_least = buf_length < 32 ? buf_length : 32;
	const kav_ssize_t n = _uart.readAtLeast(buf, buf_length, at_least, wait);
	return int(n);
}

// Builds the driver for _mode and sets the matching device type. The caller owns the result; null,
// from a failed allocation or an unknown mode, makes run() close the port and try again.
GPSHelper *GPS::createDriver()
{
	switch (_mode) {
	// Automatic search starts with UBX; writing it to _mode lets the switch at the end of run()
	// step on from there.
	case gps_driver_mode_t::None:
	case gps_driver_mode_t::UBX:
		_mode = gps_driver_mode_t::UBX;
		set_device_type(0xA5);
		return new (std::nothrow) GPSDriverUBX(_interface, &GPS::callback, this, &_sensor_gps, _p_report_sat_info,
						       _ubx_settings);

	case gps_driver_mode_t::NMEA:
		set_device_type(0xAB);
		return new (std::nothrow) GPSDriverNMEA(&GPS::callback, this, &_sensor_gps, _p_report_sat_info,
							_ubx_settings.heading_offset);

	case gps_driver_mode_t::FEMTOMES:
		set_device_type(0xA2);
		return new (std::nothrow) GPSDriverFemto(&GPS::callback, this, &_sensor_gps, _p_report_sat_info,
				_ubx_settings.heading_offset);

	case gps_driver_mode_t::EMLIDREACH:
		set_device_type(0xA1);
		return new (std::nothrow) GPSDriverEmlidReach(&GPS::callback, this, &_sensor_gps);

	case gps_driver_mode_t::MTK:
		set_device_type(0xA3);
		return new (std::nothrow) GPSDriverMTK(&GPS::callback, this, &_sensor_gps);

	case gps_driver_mode_t::ASHTECH:
		set_device_type(0xA0);
		return new (std::nothrow) GPSDriverAshtech(&GPS::callback, this, &_sensor_gps, _p_report_sat_info,
				_ubx_settings.heading_offset);

	default:
		return nullptr;
	}
}

// Reads its parameters once, so a change takes effect after a restart of the module. Each pass of
// the outer loop opens the port, builds a driver, configures the receiver and stays in receive()
// until that fails or a stop is requested, then closes the port and chooses the next protocol.
void GPS::run()
{
	const int32_t ubx_mode = gnss_instances::paramInt("GPS_UBX_MODE", 0);
	const bool secondary = _instance == Instance::Secondary;
	_ubx_settings.dynamic_model = uint8_t(gnss_instances::paramInt("GPS_UBX_DYNMODEL", 7));
	_ubx_settings.dgnss_timeout = uint8_t(gnss_instances::paramInt("GPS_UBX_DGNSS_TO", 0));
	_ubx_settings.min_cno = uint8_t(gnss_instances::paramInt("GPS_UBX_MIN_CNO", 0));
	_ubx_settings.min_elev = int8_t(gnss_instances::paramInt("GPS_UBX_MIN_ELEV", 0));
	_ubx_settings.output_rate = uint8_t(gnss_instances::paramInt("GPS_UBX_RATE", 0));
	_ubx_settings.uart2_baudrate = gnss_instances::paramInt("GPS_UBX_BAUD2", 230400);
	_ubx_settings.ppk_output = gnss_instances::paramInt("GPS_UBX_PPK", 0) > 0;
	_ubx_settings.jam_det_sensitivity_hi = gnss_instances::paramInt("GPS_UBX_JAM_DET", 1) > 0;

	using M = GPSDriverUBX::UBXMode;

	// Modes 1 and 3 split the roles: the main receiver becomes the rover and the secondary its
	// moving base. The other modes give both receivers the same role.
	switch (ubx_mode) {
	case 1: _ubx_settings.mode = secondary ? M::MovingBase : M::RoverWithMovingBase; break;
	case 2: _ubx_settings.mode = M::MovingBase; break;
	case 3: _ubx_settings.mode = secondary ? M::MovingBaseUART1 : M::RoverWithMovingBaseUART1; break;
	case 4: _ubx_settings.mode = M::MovingBaseUART1; break;
	case 5: _ubx_settings.mode = M::RoverWithStaticBaseUart2; break;
	case 6: _ubx_settings.mode = M::GroundControlStation; break;
	default: _ubx_settings.mode = M::Normal; break;
	}

	// Wraps the angle into -pi..pi by shifting it up by pi, reducing it and shifting back: 270
	// degrees becomes 450, then 90, then -90. fmodf keeps the sign of its argument, so -200 gives
	// -20 and needs a full turn added: 340, then 160.
	float heading_offset = gnss_instances::paramFloat("GPS_YAW_OFFSET", 0.f) * matrix::pi<float> / 180.f;
	heading_offset = fmodf(heading_offset + matrix::pi<float>, 2.f * matrix::pi<float>);

	if (heading_offset < 0.f) { heading_offset += 2.f * matrix::pi<float>; }

	heading_offset -= matrix::pi<float>;
	_ubx_settings.heading_offset = heading_offset;
	_gnss_systems = gnss_instances::paramInt(secondary ? "GPS_2_GNSS" : "GPS_1_GNSS", 0);
	_interface_protocols = gnss_instances::paramInt("GPS_UBX_CFG_INTF", 0);
	_cfg_wipe = gnss_instances::paramInt("GPS_CFG_WIPE", 0) != 0;

	const int32_t dump_comm = gnss_instances::paramInt("GPS_DUMP_COMM", 0);

	if (dump_comm == 1 || dump_comm == 2) {
		_dump_communication_mode = gps_dump_comm_mode_t(dump_comm);
		_dump_to_device = new (std::nothrow) gps_dump_s{};
		_dump_from_device = new (std::nothrow) gps_dump_s{};

		// A single record is not kept: both are freed and set to null, which makes dumpGpsData()
		// drop everything and leaves dumping false below.
		if (_dump_to_device == nullptr || _dump_from_device == nullptr) {
			KAV_ERR("failed to allocated dump data");
			delete _dump_to_device;
			delete _dump_from_device;
			_dump_to_device = nullptr;
			_dump_from_device = nullptr;

		} else {
			_dump_communication_pub.advertise();
		}
	}

	const bool dumping = _dump_to_device != nullptr;
	const bool moving_rover = _ubx_settings.mode == M::RoverWithMovingBase || _ubx_settings.mode == M::RoverWithMovingBaseUART1;
	// Apart from NMEA, the first wait is longer than the later ones. Dumping adds 450 ms to the
	// later time-out in each case. Testing for NMEA once, before the loop, is enough because the
	// automatic search does not include it.
	const unsigned first_timeout = moving_rover ? 3900 : 1500;
	// the NMEA driver sets no output rate: the receiver keeps its own, 1 Hz from the factory, and its
	// epochs must fit in the time-out
	const unsigned later_timeout = moving_rover ? (dumping ? 1750 : 1300) :
				       _mode == gps_driver_mode_t::NMEA ? (dumping ? 1950 : 1500) : (dumping ? 950 : 500);

	while (!should_exit()) {
		delete _helper;
		_helper = nullptr;

		if (!_uart.isOpen()) {
			// Port errors are retried after 1 s and skip the protocol change below, since they say
			// nothing about the protocol.
			if (!_uart.setPort(_port)) {
				KAV_ERR("Error configuring serial device on port %s", _port);
				kav_usleep(1000000);
				continue;
			}

			if (_configured_baudrate != 0 && !_uart.setBaudrate(_configured_baudrate)) {
				KAV_ERR("Error setting baudrate to %u on %s", _configured_baudrate, _port);
				kav_usleep(1000000);
				continue;
			}

			if (!_uart.open()) {
				KAV_ERR("Error opening serial device  %s", _port);
				kav_usleep(1000000);
				continue;
			}
		}

		_helper = createDriver();

		if (_helper != nullptr) {
			GPSHelper::GPSConfig config{};
			config.output_mode = (_instance == Instance::Main && _dump_communication_mode == gps_dump_comm_mode_t::RTCM) ?
					      GPSHelper::OutputMode::GPSAndRTCM : GPSHelper::OutputMode::GPS;
			config.gnss_systems = _gnss_systems;
			config.interface_protocols = _interface_protocols;
			// The wipe is requested until a first successful receive() sets _cfg_wiped; later
			// reconnections do not ask for it again.
			config.cfg_wipe = _cfg_wipe && !_cfg_wiped;
			_baudrate = _configured_baudrate;

			if (_helper->configure(_baudrate, config) == 0) {
				// Drops what an earlier session left in the record. Clearing sets the heading to
				// 0, which would read as a real one, so NAN has to be restored. The zero timestamp
				// makes printStatusOfInstance() leave out the rates until there is new data.
				memset(&_sensor_gps, 0, sizeof(_sensor_gps));
				_sensor_gps.heading = NAN;
				_sensor_gps.heading_offset = heading_offset;

				// The cast holds because createDriver() pairs this mode with GPSDriverUBX. The
				// board is asked for after configure(), and its type replaces the general 0xA5,
				// which changes the device id.
				if (_mode == gps_driver_mode_t::UBX) {
					auto *ubx = static_cast<GPSDriverUBX *>(_helper);
					ubx->resetUpdateRates();
					set_device_type(ubxDeviceType(ubx->board()));
				}

				KAV_INFO("GPS device configured @ %u baud", _baudrate);

				unsigned timeout = first_timeout;
				hrt_abstime last_rate_time = hrt_absolute_time();
				unsigned epochs = 0;
				int helper_ret;

				// Bit 0 of the result stands for a new epoch, bit 1 for new satellite data, and
				// both can be set; zero or less ends the session. should_exit() is tested after
				// receive(), so a result that arrives during a stop is not published.
				while ((helper_ret = _helper->receive(timeout)) > 0 && !should_exit()) {
					if (helper_ret & 1) {
						publish();
						++epochs;
					}

					if ((helper_ret & 2) && _p_report_sat_info != nullptr) {
						publishSatelliteInfo();
					}

					int reset = _scheduled_reset.load();

					// The exchange takes a request once. If scheduleReset() stores another type
					// between the load and this line, the exchange fails and the newer request is
					// served after the next receive().
					if (reset != int(GPSRestartType::None) && _scheduled_reset.compare_exchange(&reset, int(GPSRestartType::None))) {
						const int r = _helper->reset(GPSRestartType(reset));

						if (r == -1) { KAV_INFO("Reset is not supported on this device."); }
						else if (r < 0) { KAV_INFO("Reset failed."); }
						else { KAV_INFO("Reset succeeded."); }
					}

					const hrt_abstime now = hrt_absolute_time();

					// The window is longer than 5 s, so dt is never zero: 52 epochs in 5.2 s give
					// 10 Hz. The counters restart together to keep the rates on the same interval.
					if (now - last_rate_time > 5000000) {
						const float dt = float(now - last_rate_time) / 1e6f;
						_rate = float(epochs) / dt;
						_rtcm_injection_rate = float(_rtcm_injection_rate_message_count) / dt;
						_rate_reading = unsigned(float(_num_bytes_read) / dt);
						epochs = 0;
						_rtcm_injection_rate_message_count = 0;
						_num_bytes_read = 0;
						last_rate_time = now;
						_helper->storeUpdateRates();
						_helper->resetUpdateRates();
					}

					// The first successful receive() changes to the later time-out for the rest of
					// this session and turns the status to OK.
					if (!_healthy) {
						timeout = later_timeout;
						_healthy = true;
					}

					_cfg_wiped = true;
				}

				if (_healthy) {
					_healthy = false;
					_rate = 0.f;
					_rtcm_injection_rate = 0.f;
				}
			}
		}

		// Each session ends with a closed port, so the next pass opens it afresh and sets the
		// configured rate again, if one was given, whatever rate the last driver left.
		_uart.close();

		// The search runs through UBX, MTK, ASHTECH, EMLIDREACH and FEMTOMES and pauses 0.5 s
		// before starting over; NMEA has to be selected. It also moves on after a working session
		// has ended, so the other protocols are tried before the same one comes round again.
		if (_mode_auto) {
			switch (_mode) {
			case gps_driver_mode_t::UBX: _mode = gps_driver_mode_t::MTK; break;
			case gps_driver_mode_t::MTK: _mode = gps_driver_mode_t::ASHTECH; break;
			case gps_driver_mode_t::ASHTECH: _mode = gps_driver_mode_t::EMLIDREACH; break;
			case gps_driver_mode_t::EMLIDREACH: _mode = gps_driver_mode_t::FEMTOMES; break;
			default:
				kav_usleep(500000);
				_mode = gps_driver_mode_t::UBX;
				break;
			}

		} else {
			kav_usleep(500000);
		}
	}

	KAV_INFO("exiting");
}

void GPS::publish()
{
	// the main receiver always gets the first topic instance
	if (_instance == Instance::Secondary && !_is_gps_main_advertised.load()) {
		return;
	}

	_sensor_gps.device_id = get_device_id();
	_sensor_gps.selected_rtcm_instance = _selected_rtcm_instance;
	_sensor_gps.rtcm_injection_rate = _rtcm_injection_rate;
	_report_gps_pub.publish(_sensor_gps);
	// Cleared after publishing, so that an epoch without a new heading goes out with NAN instead
	// of repeating the old value.
	_sensor_gps.heading = NAN;
	// Set after the publication, when the main receiver has its topic instance; set earlier, the
	// secondary could get there first.
	_is_gps_main_advertised.store(true);
}

void GPS::publishSatelliteInfo()
{
	if (_instance == Instance::Secondary && !_is_gps_main_advertised.load()) {
		return;
	}

	_report_sat_info_pub.publish(*_p_report_sat_info);
}

int GPS::print_status()
{
	KAV_INFO_RAW("Main GPS\n");
	printStatusOfInstance();
	// Loaded once, so that the test and the use below see the same pointer.
	GPS *secondary = _secondary_instance.load();

	if (_instance == Instance::Main && secondary != nullptr) {
		KAV_INFO_RAW("\nSecondary GPS\n");
		secondary->printStatusOfInstance();
	}

	return 0;
}

void GPS::printStatusOfInstance()
{
	KAV_INFO_RAW("protocol: %s\n", protocolName(_mode));
	KAV_INFO_RAW("status: %s, port: %s, baudrate: %d\n", _healthy ? "OK" : "NOT OK", _port, int(_baudrate));
	KAV_INFO_RAW("sat info: %s\n", _p_report_sat_info != nullptr ? "enabled" : "disabled");
	KAV_INFO_RAW("rate reading: \t\t%6i B/s\n", int(_rate_reading));

	if (_sensor_gps.timestamp != 0 && _helper != nullptr) {
		KAV_INFO_RAW("rate position: \t\t%6.2f Hz\n", double(_helper->getPositionUpdateRate()));
		KAV_INFO_RAW("rate velocity: \t\t%6.2f Hz\n", double(_helper->getVelocityUpdateRate()));
		KAV_INFO_RAW("rate publication:\t\t%6.2f Hz\n", double(_rate));
		KAV_INFO_RAW("rate RTCM injection:\t%6.2f Hz\n", double(_rtcm_injection_rate));
		print_message(ORB_ID(sensor_gps), _sensor_gps);
	}

	perf_print_counter(_tx_buf_full);
	perf_print_counter(_rtcm_buf_full);
}

// Only starts the task. The options are parsed later, by instantiate() in the new task, so a bad
// option does not show in this return value.
int GPS::task_spawn(int argc, char *argv[])
{
	(void)argc;
	const int id = kav_task_spawn_cmd("gps", SCHED_FIFO, 205, 2040, gps_run_trampoline, argv);

	if (id < 0) {
		return id;
	}

	desc.task_id.store(id);
	return 0;
}

// Goes on after an error, so one call can report several, and then returns -1. Device names are
// pointers into argv, which must outlive options. The protocol option applies to both receivers.
int GPS::parseOptions(int argc, char *argv[], Options &options)
{
	bool error = false;
	int myoptind = 1;
	int ch;
	const char *myoptarg = nullptr;

	while ((ch = kav_getopt(argc, argv, "b:d:e:g:i:j:p:", &myoptind, &myoptarg)) != -1) {
		switch (ch) {
		case 'b':
		case 'g':
			if (parseBaudrate(myoptarg, ch == 'b' ? options.baudrate_main : options.baudrate_secondary) != 0) {
				KAV_ERR("baudrate parsing failed");
				error = true;
			}

			break;

		case 'd':
			options.device_main = myoptarg;
			break;

		case 'e':
			options.device_secondary = myoptarg;
			break;

		case 'i':
			if (strcmp(myoptarg, "uart") != 0) {
				KAV_ERR("unknown interface: %s", myoptarg);
				error = true;
			}

			break;

		case 'j':
			if (strcmp(myoptarg, "uart") != 0) {
				KAV_ERR("unknown interface for secondary: %s", myoptarg);
				error = true;
			}

			break;

		case 'p':
			if (!strcmp(myoptarg, "ubx")) { options.mode = gps_driver_mode_t::UBX; }
			else if (!strcmp(myoptarg, "mtk")) { options.mode = gps_driver_mode_t::MTK; }
			else if (!strcmp(myoptarg, "ash")) { options.mode = gps_driver_mode_t::ASHTECH; }
			else if (!strcmp(myoptarg, "eml")) { options.mode = gps_driver_mode_t::EMLIDREACH; }
			else if (!strcmp(myoptarg, "fem")) { options.mode = gps_driver_mode_t::FEMTOMES; }
			else if (!strcmp(myoptarg, "nmea")) { options.mode = gps_driver_mode_t::NMEA; }
			else {
				KAV_ERR("unknown protocol: %s", myoptarg);
				error = true;
			}

			break;

		default:
			KAV_ERR("unrecognized flag");
			error = true;
			break;
		}
	}

	return error ? -1 : 0;
}

// Body of the secondary receiver's task. It parses the command line the main task passed on and
// uses the secondary's fields. An early return leaves _secondary_instance null, so
// startSecondary() waits its full 1 s and then reports failure.
int GPS::runSecondary(int argc, char *argv[])
{
	Options options{};

	if (parseOptions(argc - 1, argv + 1, options) != 0 || options.device_secondary == nullptr) {
		return -1;
	}

	GPS *gps = new (std::nothrow) GPS(options.device_secondary, options.mode, GPSHelper::Interface::UART,
					  Instance::Secondary, options.baudrate_secondary);

	if (gps == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	_secondary_instance.store(gps);
	gps->run();
	// Cleared before the delete, so that later loads find null and not a freed object; this also
	// ends the wait in stopSecondary().
	_secondary_instance.store(nullptr);
	delete gps;
	return 0;
}

ModuleBase *GPS::instantiate(int argc, char *argv[])
{
	Options options{};

	if (parseOptions(argc, argv, options) != 0) {
		return nullptr;
	}

	if (options.device_main == nullptr || !device::Serial::validatePort(options.device_main)) {
		KAV_ERR("invalid device (-d) %s", options.device_main ? options.device_main : "");
		return nullptr;
	}

	if (options.device_secondary != nullptr && !device::Serial::validatePort(options.device_secondary)) {
		KAV_ERR("invalid secondary device (-g) %s", options.device_secondary);
		return nullptr;
	}

	GPS *gps = new (std::nothrow) GPS(options.device_main, options.mode, GPSHelper::Interface::UART, Instance::Main,
					  options.baudrate_main);

	if (gps == nullptr) {
		KAV_ERR("alloc failed");
		return nullptr;
	}

	// a new start of the module: the secondary waits again for the main receiver's first publication
	_is_gps_main_advertised.store(false);

	// Must follow the store above: with the flag still true from an earlier run, the secondary
	// could publish first and take the first topic instance. A failed start is just logged, and
	// the main receiver runs regardless.
	if (options.device_secondary != nullptr) {
		if (!gnss_instances::startSecondary("gps", 2040, runSecondary, argv, _secondary_instance)) {
			KAV_ERR("Timed out while waiting for thread to start");
		}
	}

	return gps;
}

int GPS::custom_command(int argc, char *argv[])
{
	GPS *gps = ModuleBase::get_instance<GPS>(desc);

	if (!is_running(desc) || gps == nullptr) {
		KAV_INFO("not running");
		return -1;
	}

	if (argc >= 2 && strcmp(argv[0], "reset") == 0) {
		// The position gives the type: hot is 1, warm 2 and cold 3, cast to GPSRestartType, so the
		// order must match that enum.
		const char *names[] = {"hot", "warm", "cold"};

		for (int i = 0; i < 3; ++i) {
			if (strcmp(argv[1], names[i]) == 0) {
				// Only leaves a request; run() carries it out after its next successful receive(),
				// so the message below does not confirm a result.
				gps->scheduleReset(GPSRestartType(i + 1));
				GPS *secondary = _secondary_instance.load();

				if (secondary != nullptr) {
					secondary->scheduleReset(GPSRestartType(i + 1));
				}

				KAV_INFO("Resetting GPS - %s", argv[1]);
				return 0;
			}
		}
	}

	return print_usage("unknown command");
}

int GPS::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s\n", reason);
	}

	PRINT_MODULE_USAGE_NAME("gps", "driver");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAM_STRING('d', "/dev/ttyS3", "<file:dev>", "GPS device", true);
	PRINT_MODULE_USAGE_PARAM_INT('b', 0, 0, 3000000, "Baudrate (can also be p:<param_name>)", true);
	PRINT_MODULE_USAGE_PARAM_STRING('e', nullptr, "<file:dev>", "Optional secondary GPS device", true);
	PRINT_MODULE_USAGE_PARAM_INT('g', 0, 0, 3000000, "Baudrate (secondary GPS, can also be p:<param_name>)", true);
	PRINT_MODULE_USAGE_PARAM_STRING('i', "uart", "uart", "GPS interface", true);
	PRINT_MODULE_USAGE_PARAM_STRING('j', "uart", "uart", "secondary GPS interface", true);
	PRINT_MODULE_USAGE_PARAM_STRING('p', nullptr, "ubx|mtk|ash|eml|fem|nmea", "GPS Protocol (default=auto select)", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	PRINT_MODULE_USAGE_COMMAND_DESCR("reset", "Reset GPS device");
	PRINT_MODULE_USAGE_ARG("cold|warm|hot", "Specify reset type", false);
	return 0;
}

extern "C" int gps_main(int argc, char *argv[])
{
	return ModuleBase::main(GPS::desc, argc, argv);
}

/*
 * Turns a serial byte stream into decoded records and sends encoded frames back, with a scheduled
 * work item as the driver's frame. Received data narrows step by step: one handler takes single
 * bytes, the next a whole frame with its length, and the ones behind it the decoded mxs records or
 * a finished transponder_report. The sending side works with complete frames, numbered from one
 * shared message counter. The parser, that counter, the last acknowledgement and the traffic list
 * are members, so they persist from one run to the next.
 */
#pragma once
// sagetech_mxs: a Sagetech MXS ADS-B transponder on a serial port. Configures it (installation,
// flight id, operating mode and squawk), feeds it the own GNSS fix, and publishes the traffic it
// receives as transponder_report, keeping a bounded list of nearby aircraft.

#include "mxs_messages.h"
#include "mxs_parser.h"
#include "traffic_list.h"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/transponder_report.h>
#include <vidi/topics/vehicle_land_detected.h>

class SagetechMXS : public ModuleBase, public ModuleParams, public kav::ScheduledWorkItem
{
public:
	static Descriptor desc;

	explicit SagetechMXS(const char *port);
	~SagetechMXS() override;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	int init();
	int print_status() override;
	// The object is itself the scheduled work item, so it hands out its own address; the pointer
	// is valid only as long as the module lives.
	kav::WorkItem *module_work_item() override { return this; }

	// The id the flight-identification message carries from now on; false (nothing changed) when it
	// does not make exactly 8 characters.
	bool set_flight_id(const char *id);

	// In microseconds: 20 ms, or 50 runs a second.
	static constexpr uint32_t kRunIntervalUs = 20000;
	static constexpr int kMaxListSize = 50;

private:
	void Run() override;

	int open_serial_port();
	void handle_byte(uint8_t byte);
	void count_parser_errors(uint32_t before, uint32_t after);
	void handle_frame(const uint8_t *frame, size_t len);
	void handle_ack(const mxs::Ack &ack);
	void handle_install_response(const mxs::Installation &install);
	void handle_state_vector(const mxs::StateVector &svr);
	void handle_mode_status(const mxs::ModeStatus &msr);
	// Takes the report in its published form, unlike the handlers above, whose arguments are still
	// in the transponder's own layout.
	void handle_vehicle(const transponder_report_s &report);

	void auto_config();
	void send_frame(const uint8_t *frame, size_t len);
	void send_operating(bool configuring);
	void send_installation();
	void send_flight_id();
	void send_gps();
	void send_data_request(uint8_t request);
	void send_target_request();
	// Every call uses up an id, so call it once per frame and keep the result if it is needed
	// again. The first id is 1; after 255 the 8-bit counter wraps to 0.
	uint8_t next_id() { return ++_msg_id; }

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::ADSB_SQUAWK>) _adsb_squawk,
		(ParamInt<kav::params::ADSB_IDENT>) _adsb_ident,
		(ParamInt<kav::params::ADSB_LIST_MAX>) _adsb_list_max,
		(ParamInt<kav::params::ADSB_ICAO_ID>) _adsb_icao,
		(ParamInt<kav::params::ADSB_LEN_WIDTH>) _adsb_len_width,
		(ParamInt<kav::params::ADSB_EMIT_TYPE>) _adsb_emit_type,
		(ParamInt<kav::params::ADSB_MAX_SPEED>) _adsb_max_speed,
		(ParamInt<kav::params::ADSB_ICAO_SPECL>) _adsb_icao_specl,
		(ParamInt<kav::params::ADSB_EMERGC>) _adsb_emergc,
		(ParamInt<kav::params::MXS_OP_MODE>) _mxs_op_mode,
		(ParamInt<kav::params::MXS_TARG_PORT>) _mxs_targ_port,
		(ParamInt<kav::params::MXS_EXT_CFG>) _mxs_ext_cfg,
		(ParamInt<kav::params::SER_MXS_BAUD>) _ser_mxs_baud
	)

	char _port[20] {};
	// -1 stands for no open port, since 0 is a valid descriptor.
	int _fd{-1};

	vIDI::Publication<transponder_report_s> _transponder_report_pub{ORB_ID(transponder_report)};
	orb_advert_t _mavlink_log_pub{nullptr};
	vIDI::Subscription _sensor_gps_sub{ORB_ID(sensor_gps)};
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _vehicle_land_detected_sub{ORB_ID(vehicle_land_detected)};

	perf_counter_t _loop_count_perf;
	perf_counter_t _loop_elapsed_perf;
	perf_counter_t _loop_interval_perf;
	perf_counter_t _comms_errors;
	perf_counter_t _read_perf;
	uint64_t _loop_count{0};

	sensor_gps_s _gps{};
	vehicle_land_detected_s _landed{};

	// Holds a partly received frame between bytes, so it must see the stream in order and without
	// gaps.
	mxs::FrameParser _parser;

	uint8_t _msg_id{0};
	uint8_t _last_type{0};
	uint8_t _last_id{0};
	mxs::Ack _last_ack{};
	mxs::Installation _installation{};
	mxs::FlightId _flight_id{};
	mxs::TargetRequest _target_request{};
	bool _initialised{false};
	bool _init_failed{false};
	bool _timeout_logged{false};
	bool _prev_fail_xpdr{false};
	bool _prev_fail_system{false};

	TrafficList _traffic;
};

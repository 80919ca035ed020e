/*
 * Declares the start options, their parser and the module object that holds the whole state of one
 * link to the agent. The static functions deal with the command line, run() is the task's body,
 * setupSession() and deleteSession() enclose a connection, and cycle() does the work between them.
 * The stream buffers are members, so the session's streams use memory that lives as long as the
 * client, while the ping, sync and rate fields carry the state of the link from one cycle to the
 * next.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "RcvTopicsPubs.h"
#include "SendTopicsSubs.h"
#include "SrvBase.h"
#include "XrceClientSession.h"
#include "XrceSerialTransport.h"
#include "participant_xml.h"

#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <lib/timesync/timesync.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/message_format_request.h>
#include <vidi/topics/message_format_response.h>

namespace uxrce_dds
{

enum class Transport : uint8_t { Serial = 0, Udp = 1 };

// The start options.
struct ClientOptions {
	Transport transport{Transport::Serial};
	// Room for 31 characters and the terminating zero.
	char device[32] {};
	int baudrate{921600};
	// Only the pointer is held: copying the options does not copy the text, which must stay valid
	// while they are in use.
	const char *client_namespace{nullptr}; // from the command line, or null
};

// Parses the start options ("t:d:b:h:p:n:", argv[0] the verb): 0, or -1 after logging why.
int parse_client_options(int argc, char *argv[], ClientOptions &options);

// The ROS 2 bridge's client task: opens the port, sets up the session with the agent (participant,
// time sync, readers, writers, the command service), then cycles: topics out, agent messages in,
// replies, time sync, message-format answers and the link watch; reconnects after a loss.
class UxrceddsClient : public ModuleBase, public ModuleParams
{
public:
	// Three buffers of this size are members, so they add 6144 bytes to the object.
	static constexpr size_t STREAM_BUFFER_SIZE = 2048;
	// The size of _repliers, which _num_of_repliers must not exceed.
	static constexpr int MAX_REPLIERS = 5;
	static constexpr int SESSION_RETRY_US = 1000000;

	UxrceddsClient(const ClientOptions &options, const char *client_namespace);
	~UxrceddsClient() override;

	static Descriptor desc;
	static int task_spawn(int argc, char *argv[]);
	static ModuleBase *instantiate(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason);

	void run() override;
	int print_status() override;

	// The session set-up's steps after opening the port: true when connected.
	bool setupSession();
	void deleteSession();

	// One cycle of the connected loop.
	void cycle();

	bool connected() const { return _connected; }
	const char *client_namespace() const { return _client_namespace; }

private:
	bool init();
	void closeTransport();
	bool createParticipant();
	bool synchronizeTime();
	// Takes microseconds, while on_time() gets nanoseconds, so a value passed between them needs a
	// factor of 1000.
	void syncSystemClock(int64_t offset_us);
	void handleMessageFormatRequest();
	void calculateTxRxRates(hrt_abstime now);
	void checkConnectivity(hrt_abstime now);
	void resetStatistics(hrt_abstime now);

	// Has the form of the session's time callback, with the object passed through ctx. While such
	// a callback is set, the session's reply handling leaves its own clock offset alone.
	static void on_time(XrceClientSession &session, int64_t current_ns, int64_t transmit_ns, int64_t receive_ns,
			    int64_t originate_ns, void *ctx);
	// data is a view into the received message, with the sample identity already cut off, so
	// anything needed after the call has to be copied.
	static void on_request(XrceClientSession &session, XrceObjectId replier, uint16_t request_id,
			       const SampleIdentity &sample_id, const uint8_t *data, size_t len, void *ctx);

	vIDI::Publication<message_format_response_s> _message_format_response_pub{ORB_ID(message_format_response)};
	vIDI::Subscription _message_format_request_sub{ORB_ID(message_format_request)};

	Transport _transport{Transport::Serial};
	XrceSerialTransport *_transport_serial{nullptr};
	char _device[32] {};
	int _baudrate{921600};
	char *_client_namespace{nullptr};

	ParticipantConfig _participant_config{ParticipantConfig::Default};
	bool _synchronize_timestamps{true};

	SendTopicsSubs *_subs{nullptr};
	RcvTopicsPubs *_pubs{nullptr};

	// Built from a constant, so a reconnect asks for the same id; the session's create requests
	// carry the replace flag for an entity the agent still has.
	XrceObjectId _participant_id{PARTICIPANT_OBJECT_ID, ObjectKind::Participant};

	uint8_t _output_reliable_stream_buffer[STREAM_BUFFER_SIZE] {};
	uint8_t _output_data_stream_buffer[STREAM_BUFFER_SIZE] {};
	uint8_t _input_reliable_stream_buffer[STREAM_BUFFER_SIZE] {};

	// Stream ids as the session's create_ methods return them; 0 until then.
	uint8_t _reliable_out{0};
	uint8_t _best_effort_out{0};
	uint8_t _reliable_in{0};
	uint8_t _best_effort_in{0};

	SrvBase *_repliers[MAX_REPLIERS] {};
	uint8_t _num_of_repliers{0};

	XrceClientSession *_comm{nullptr}; // the session on the open transport
	// -1 while no port is open.
	int _fd{-1};

	hrt_abstime _last_status_update{0};
	hrt_abstime _last_ping{0};
	hrt_abstime _last_sync{0};
	bool _had_ping_reply{false};
	int32_t _num_pings_missed{0};
	int32_t _num_tx_rate_zero{0};
	int32_t _num_rx_rate_zero{0};
	// Unsigned totals from the previous rate calculation: a difference stays right when the
	// counter wraps, as from 4294967290 to 10, which gives 16.
	uint32_t _last_num_payload_sent{0};
	uint32_t _last_num_payload_received{0};
	int _last_payload_tx_rate{0};
	int _last_payload_rx_rate{0};
	uint32_t _poll_errors{0};
	bool _connected{false};
	bool _session_created{false};
	bool _timesync_converged{false};

	Timesync _timesync{timesync_status_s::SOURCE_PROTOCOL_DDS};

	perf_counter_t _loop_perf;
	perf_counter_t _loop_interval_perf;

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::UXRCE_DDS_DOM_ID>) _param_uxrce_dds_dom_id,
		(ParamInt<kav::params::UXRCE_DDS_KEY>) _param_uxrce_dds_key,
		(ParamInt<kav::params::UXRCE_DDS_PTCFG>) _param_uxrce_dds_ptcfg,
		(ParamInt<kav::params::UXRCE_DDS_SYNCC>) _param_uxrce_dds_syncc,
		(ParamInt<kav::params::UXRCE_DDS_SYNCT>) _param_uxrce_dds_synct,
		(ParamInt<kav::params::UXRCE_DDS_TX_TO>) _param_uxrce_dds_tx_to,
		(ParamInt<kav::params::UXRCE_DDS_RX_TO>) _param_uxrce_dds_rx_to,
		(ParamInt<kav::params::UXRCE_DDS_FLCTRL>) _param_uxrce_dds_flctrl
	)
};

} // namespace uxrce_dds

/*
 * Keeps a session with the XRCE agent alive over a serial port. run opens the port, sets up the
 * session and repeats cycle until _connected falls, then tears the session down and starts again.
 * A cycle sends new topics, takes in the agent's messages, lets the services reply, keeps the
 * clocks in step and measures the payload rates by which checkConnectivity judges the link. The
 * session calls back into on_time and on_request with this object as context, and the time offset
 * set in on_time is what the topic encoders and decoders receive.
 */
#include "UxrceddsClient.h"

#include "VehicleCommandSrv.h"
#include "dds_names.h"
#include "message_format.h"
#include "serial_port.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <time.h>

#include <drivers/drv_hrt.h>
#include <kav_os/fs.h>
#include <kav_os/termios.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>

namespace uxrce_dds
{

namespace
{

constexpr hrt_abstime SECOND_US = 1000000;
constexpr int PING_TIMEOUT_MS = 1000;
constexpr int SYNC_TIMEOUT_MS = 1000;
constexpr int SYNC_CYCLE_TIMEOUT_MS = 10;
constexpr int MAX_SYNC_FAILURES = 10;
constexpr int MAX_SESSION_RUNS = 10;
constexpr int64_t CLOCK_SYNC_THRESHOLD_US = 4999999;

// Values outside the enumeration become Default. Custom serves as the upper bound, so it has to
// stay the highest enumerator.
ParticipantConfig participant_config(int32_t value)
{
	return (value < 0 || value > int32_t(ParticipantConfig::Custom)) ? ParticipantConfig::Default
	       : ParticipantConfig(value);
}

} // namespace

UxrceddsClient::UxrceddsClient(const ClientOptions &options, const char *client_namespace) :
	ModuleParams(nullptr),
	_transport(options.transport),
	_baudrate(options.baudrate),
	_loop_perf(perf_alloc(PC_ELAPSED, "uxrce_dds_client: cycle")),
	_loop_interval_perf(perf_alloc(PC_INTERVAL, "uxrce_dds_client: cycle interval"))
{
	// Copies the full size of _device, so options.device must be at least that large; the last
	// byte is then forced to be a terminator.
	memcpy(_device, options.device, sizeof(_device));
	_device[sizeof(_device) - 1] = '\0';

	if (client_namespace && client_namespace[0]) {
		const size_t n = strlen(client_namespace);
		// If this allocation fails the pointer is null, which build_service_names treats as no
		// namespace.
		_client_namespace = new (std::nothrow) char[n + 1];

		if (_client_namespace) {
			memcpy(_client_namespace, client_namespace, n + 1);
		}
	}

	// init reads the flow-control parameter before setupSession refreshes the parameters, so they
	// need a first load here.
	updateParams();
}

UxrceddsClient::~UxrceddsClient()
{
	// The session goes first, because ending it still needs _comm, the open port and _subs.
	deleteSession();
	closeTransport();
	delete _subs;
	delete _pubs;
	delete[] _client_namespace;
	perf_free(_loop_perf);
	perf_free(_loop_interval_perf);
}

bool UxrceddsClient::init()
{
	if (_transport != Transport::Serial) {
		return false; // the board has no network port
	}

	const int fd = open_serial_port(_device, _baudrate, _param_uxrce_dds_flctrl.get() > 0);
	_transport_serial = fd < 0 ? nullptr : new (std::nothrow) XrceSerialTransport();

	// One test covers both a port that did not open and a failed allocation; only in the second
	// case is there a descriptor to close.
	if (!_transport_serial) {
		KAV_ERR("init serial %s @ %d baud failed", _device, _baudrate);

		if (fd >= 0) {
			kav_close(fd);
		}

		return false;
	}

	// the framing: client address 1, agent address 0
	_transport_serial->init(fd, fd);
	// From here on closeTransport is responsible for closing the descriptor.
	_fd = fd;
	KAV_INFO("init serial %s @ %d baud", _device, _baudrate);
	return true;
}

void UxrceddsClient::closeTransport()
{
	// The session was built on a reference to the transport, so it is deleted before the
	// transport, and the descriptor is closed last.
	delete _comm;
	_comm = nullptr;
	delete _transport_serial;
	_transport_serial = nullptr;

	if (_fd >= 0) {
		kav_close(_fd);
		_fd = -1;
	}
}

bool UxrceddsClient::createParticipant()
{
	const int16_t domain = int16_t(_param_uxrce_dds_dom_id.get());
	uint16_t request = 0;

	// Custom refers to a profile by name and sends no XML, so the namespace plays no part in that
	// request.
	if (_participant_config == ParticipantConfig::Custom) {
		request = _comm->buffer_create_participant_ref(_reliable_out, _participant_id, domain, PARTICIPANT_PROFILE);

	} else {
		char xml[PARTICIPANT_XML_SIZE];

		if (build_participant_xml(xml, _participant_config, _client_namespace) < 0) {
			KAV_ERR("create entities failed: namespace too long");
			return false;
		}

		request = _comm->buffer_create_participant_xml(_reliable_out, _participant_id, domain, xml);
	}

	uint8_t status = XrceClientSession::STATUS_NONE;

	if (!_comm->run_session_until_all_status(CREATE_TIMEOUT_MS, &request, &status, 1)) {
		KAV_ERR("create entities failed: participant: %i", status);
		return false;
	}

	return true;
}

bool UxrceddsClient::synchronizeTime()
{
	int failures = 0;

	// Convergence comes from on_time, which feeds the filter, so the time callback must be
	// registered before this loop runs.
	while (!_timesync.converged()) {
		if (should_exit()) {
			return false;
		}

		if (_comm->sync_session(SYNC_TIMEOUT_MS)) {
			// Only failures in a row count: the eleventh without a success in between gives up.
			failures = 0;

		} else if (++failures > MAX_SYNC_FAILURES) {
			KAV_ERR("timeout during time synchronization");
			return false;
		}

		kav_usleep(10000);
	}

	const int64_t offset_us = offset_us_of(_comm->time_offset_ns());
	KAV_INFO("synchronized with time offset %-5lldus", (long long)offset_us);

	if (_param_uxrce_dds_syncc.get() > 0) {
		syncSystemClock(offset_us);
	}

	return true;
}

void UxrceddsClient::syncSystemClock(int64_t offset_us)
{
	// only the clock of this system is set: the agent's time base in real-time form
	const int64_t agent_us = int64_t(hrt_absolute_time()) + offset_us;
	timespec rtc{};
	kav_clock_gettime(KAV_CLOCK_REALTIME, &rtc);
	const int64_t rtc_us = int64_t(rtc.tv_sec) * 1000000 + rtc.tv_nsec / 1000;
	const int64_t diff = agent_us - rtc_us;

	// Differences of up to 4999999 us either way leave the clock alone, so it is not set again for
	// small drifts; a difference of 5 s sets it. An agent time of zero or less is not usable as a
	// date.
	if (agent_us <= 0 || (diff <= CLOCK_SYNC_THRESHOLD_US && diff >= -CLOCK_SYNC_THRESHOLD_US)) {
		return;
	}

	timespec set{};
	// An agent time of 1700000000250000 us becomes 1700000000 s and 250000000 ns.
	set.tv_sec = time_t(agent_us / 1000000);
	set.tv_nsec = long(agent_us % 1000000) * 1000;

	if (kav_clock_settime(KAV_CLOCK_REALTIME, &set) != 0) {
		KAV_ERR("failed setting system clock");
		return;
	}

	tm t{};
	const time_t seconds = set.tv_sec;
	gmtime_r(&seconds, &t);
	char text[64];

	if (strftime(text, sizeof(text), "%a %Y-%m-%d %H:%M:%S %Z", &t) == 0) {
		// When strftime returns 0 the contents of the buffer are unspecified, so it is emptied
		// before being printed.
		text[0] = '\0';
	}

	KAV_INFO("successfully set system clock: %s", text);
}

void UxrceddsClient::on_time(XrceClientSession &session, int64_t current_ns, int64_t, int64_t receive_ns,
			     int64_t originate_ns, void *ctx)
{
	UxrceddsClient *self = static_cast<UxrceddsClient *>(ctx);

	if (!self->_synchronize_timestamps) {
		// With synchronization off, the offset is held at 0 and timestamps are passed on
		// unshifted.
		session.set_time_offset_ns(0);
		return;
	}

	// The filter takes the current time in microseconds but the other two in nanoseconds.
	self->_timesync.update(uint64_t(current_ns / 1000), receive_ns, originate_ns);
	// The session wants the opposite sign and nanoseconds: a filter offset of -250 us is stored as
	// 250000 ns.
	session.set_time_offset_ns(-int64_t(self->_timesync.offset_us()) * 1000);
}

void UxrceddsClient::on_request(XrceClientSession &session, XrceObjectId replier, uint16_t, const SampleIdentity &sample_id,
				const uint8_t *data, size_t len, void *ctx)
{
	UxrceddsClient *self = static_cast<UxrceddsClient *>(ctx);
	const int64_t offset_us = offset_us_of(session.time_offset_ns());

	for (uint8_t i = 0; i < self->_num_of_repliers; i++) {
		SrvBase *srv = self->_repliers[i];

		if (srv && srv->replier_id().raw() == replier.raw()) {
			// The identity must be in place before process_request runs, since the payload alone
			// does not tell the service whom to answer. A request that matches no replier is
			// ignored.
			srv->set_request_sample_id(sample_id);
			srv->process_request(data, len, offset_us);
			return;
		}
	}
}

// The steps build on each other, and a failure may leave some of them done. The caller must then
// call deleteSession, as run does, before trying again.
bool UxrceddsClient::setupSession()
{
	// 1. the parameters read at every set-up
	updateParams();
	_participant_config = participant_config(_param_uxrce_dds_ptcfg.get());
	_synchronize_timestamps = _param_uxrce_dds_synct.get() > 0;

	delete _comm;
	_comm = new (std::nothrow) XrceClientSession(*_transport_serial, uint32_t(_param_uxrce_dds_key.get()));

	if (!_comm) {
		KAV_ERR("alloc failed");
		return false;
	}

	// 2. the agent must answer first
	while (!_comm->ping_agent_attempts(PING_TIMEOUT_MS, 1)) {
		// A failed port ends the wait so that run can open it again; a silent agent alone keeps
		// this loop pinging until the module is asked to exit.
		if (_comm->port_failed()) {
			return false;
		}

		if (should_exit()) {
			KAV_INFO("got no ping from agent");
			return false;
		}
	}

	// 3. the session
	if (_param_uxrce_dds_key.get() == 0) {
		KAV_ERR("session key must be different from zero");
		return false;
	}

	if (!_comm->create()) {
		KAV_ERR("uxr_create_session failed");
		return false;
	}

	// Set right after creation, so that deleteSession also ends a session whose later steps
	// failed.
	_session_created = true;

	// 4. the streams
	_reliable_out = _comm->create_output_reliable_stream(_output_reliable_stream_buffer, STREAM_BUFFER_SIZE);
	_best_effort_out = _comm->create_output_best_effort_stream(_output_data_stream_buffer, STREAM_BUFFER_SIZE);
	_reliable_in = _comm->create_input_reliable_stream(_input_reliable_stream_buffer, STREAM_BUFFER_SIZE);
	_best_effort_in = _comm->create_input_best_effort_stream();

	// 5. the participant
	if (!createParticipant()) {
		return false;
	}

	// 6. callbacks
	_comm->set_time_callback(on_time, this);
	_comm->set_request_callback(on_request, this);

	// 7. time
	if (_synchronize_timestamps && !synchronizeTime()) {
		return false;
	}

	// 8. readers, then writers
	if (!_pubs->init(*_comm, _reliable_out, _best_effort_in, _participant_id, _client_namespace)) {
		KAV_ERR("pubs init failed");
		return false;
	}

	// Unlike the readers, a single writer that cannot be created makes the whole set-up fail and
	// be retried.
	if (!_subs->init(*_comm, _reliable_out, _participant_id, _client_namespace)) {
		KAV_ERR("subs init failed");
		return false;
	}

	// 9. the vehicle-command service
	if (_num_of_repliers < MAX_REPLIERS) {
		VehicleCommandSrv *srv = new (std::nothrow) VehicleCommandSrv(*_comm, _reliable_out);

		if (!srv) {
			KAV_ERR("replier init failed");
			return false;
		}

		// a replier the agent refused stays in the table, without requests
		srv->create_replier(_reliable_in, _participant_id, _num_of_repliers, _client_namespace, "vehicle_command",
				    "VehicleCommand");
		// The slot number was also the index for the replier's object id, so it is increased only
		// after create_replier has used it.
		_repliers[_num_of_repliers++] = srv;

	} else {
		KAV_ERR("replier init failed");
		return false;
	}

	_connected = true;
	return true;
}

void UxrceddsClient::deleteSession()
{
	for (uint8_t i = 0; i < _num_of_repliers; i++) {
		// Repliers hold a reference to the session, so they have to go before it does.
		delete _repliers[i];
		_repliers[i] = nullptr;
	}

	_num_of_repliers = 0;

	if (_session_created && _comm) {
		_comm->delete_session_retries(_connected && !should_exit() ? 1 : 0);
	}

	_session_created = false;

	if (_subs) {
		// Closes the subscriptions and clears the writer ids, which belong to the old session; the
		// next init creates both again.
		_subs->reset();
	}

	_connected = false;
	_last_payload_tx_rate = 0;
	// The next session has to converge afresh; a filter still converged would end synchronizeTime
	// at once, without an exchange.
	_timesync.reset_filter();
	_timesync_converged = false;
}

void UxrceddsClient::resetStatistics(hrt_abstime now)
{
	_last_status_update = now;
	_last_ping = now;
	_had_ping_reply = false;
	_num_pings_missed = 0;
	// Matches num_payload_sent, which deleteSession has reset through _subs. The received counter
	// is cleared below instead, as _pubs has no reset of its own.
	_last_num_payload_sent = 0;
	_last_num_payload_received = 0;
	_num_tx_rate_zero = 0;
	_num_rx_rate_zero = 0;

	if (_pubs) {
		_pubs->num_payload_received = 0;
	}
}

void UxrceddsClient::run()
{
	// Both tables are created once and outlive the sessions, so the topics advertised by _pubs
	// stay advertised across reconnects.
	_subs = new (std::nothrow) SendTopicsSubs();
	_pubs = new (std::nothrow) RcvTopicsPubs();

	if (!_subs || !_pubs) {
		KAV_ERR("alloc failed");
		return;
	}

	while (!should_exit()) {
		// Releases the port of the previous pass, including one whose session set-up failed,
		// before init opens it again.
		closeTransport();

		if (!init()) {
			kav_usleep(SESSION_RETRY_US);
			KAV_INFO("init failed, will retry now");
			continue;
		}

		if (!setupSession()) {
			deleteSession();
			kav_usleep(SESSION_RETRY_US);
			KAV_WARN("session setup failed, will retry now");
			continue;
		}

		resetStatistics(hrt_absolute_time());

		while (_connected && !should_exit()) {
			cycle();
		}

		KAV_INFO("session disconnected, attempting to reconnect...");
		deleteSession();
	}

	closeTransport();
}

void UxrceddsClient::cycle()
{
	perf_begin(_loop_perf);
	perf_count(_loop_interval_perf);

	// serial input waiting: no wait for the topics
	kav_pollfd serial{};
	serial.fd = _fd;
	serial.events = KAV_POLLIN;
	const bool input_waiting = kav_poll(&serial, 1, 0) > 0;

	// With no serial input pending, the cycle rests here for up to 1 ms until a topic is ready;
	// otherwise it goes straight on to read.
	const int ready = kav_poll(_subs->fds, SendTopicsSubs::COUNT, input_waiting ? 0 : 1);
	const int64_t offset_us = offset_us_of(_comm->time_offset_ns());

	if (ready < 0) {
		// Logs the first ten errors and then every fiftieth (counts 50, 100 and so on), so that a
		// lasting fault does not flood the log.
		if (_poll_errors < 10 || _poll_errors % 50 == 0) {
			KAV_ERR("ERROR while polling topics: %d", ready);
		}

		_poll_errors++;

	} else if (ready > 0) {
		_subs->update(*_comm, _best_effort_out, offset_us);
	}

	// the agent's messages: at most MAX_SESSION_RUNS runs while bytes are waiting
	for (int i = 0; i < MAX_SESSION_RUNS; i++) {
		if (!_comm->run_session_timeout(0)) {
			_connected = false; // the port failed
			break;
		}

		int waiting = 0;

		// Stops when no bytes are left or their number cannot be read; the limit on runs gives the
		// other work its turn under steady input.
		if (kav_ioctl(_fd, KAV_FIONREAD, (unsigned long)(uintptr_t)&waiting) != 0 || waiting <= 0) {
			break;
		}
	}

	for (uint8_t i = 0; i < _num_of_repliers; i++) {
		_repliers[i]->process_reply();
	}

	hrt_abstime now = hrt_absolute_time();

	// Until the filter has converged every cycle makes an exchange, afterwards one per second. The
	// short timeout keeps a silent agent from holding up the topics for long.
	if (_synchronize_timestamps && (!_timesync.converged() || now - _last_sync >= SECOND_US)) {
		_last_sync = now;

		if (_comm->sync_session(SYNC_CYCLE_TIMEOUT_MS) && _timesync.converged() && _param_uxrce_dds_syncc.get() > 0) {
			syncSystemClock(offset_us_of(_comm->time_offset_ns()));
		}
	}

	_timesync_converged = _timesync.converged();
	handleMessageFormatRequest();

	// Remembered across cycles, because checkConnectivity looks at it only when the next ping is
	// due.
	if (_comm->pong_received()) {
		_had_ping_reply = true;
	}

	// Read again because the exchange above may have taken several milliseconds.
	now = hrt_absolute_time();
	calculateTxRxRates(now);
	checkConnectivity(now);
	perf_end(_loop_perf);
}

void UxrceddsClient::handleMessageFormatRequest()
{
	message_format_request_s request;

	// At most one request is answered per cycle, and nothing is published without a new one.
	if (_message_format_request_sub.update(&request)) {
		_message_format_response_pub.publish(message_format_answer(request, hrt_absolute_time()));
	}
}

void UxrceddsClient::calculateTxRxRates(hrt_abstime now)
{
	if (now - _last_status_update <= SECOND_US) {
		return;
	}

	// Divides by the time really elapsed, not by a nominal second: 5000 more bytes in 1.25 s give
	// about 4000 B/s. The cast cuts fractions, so less than one byte per second counts as 0.
	const float elapsed_s = float(now - _last_status_update) * 1e-6f;
	_last_payload_tx_rate = int(float(_subs->num_payload_sent - _last_num_payload_sent) / elapsed_s);
	_last_payload_rx_rate = int(float(_pubs->num_payload_received - _last_num_payload_received) / elapsed_s);
	_last_num_payload_sent = _subs->num_payload_sent;
	_last_num_payload_received = _pubs->num_payload_received;
	_last_status_update = now;
}

void UxrceddsClient::checkConnectivity(hrt_abstime now)
{
	if (_last_payload_tx_rate > 0) {
		_num_tx_rate_zero = 0;
	}

	if (_last_payload_rx_rate > 0) {
		_num_rx_rate_zero = 0;
	}

	// Payload in both directions proves the link by itself, so no ping is sent and earlier misses
	// are forgotten.
	if (_last_payload_tx_rate >= 1 && _last_payload_rx_rate >= 1) {
		_connected = true;
		_num_pings_missed = 0;
		_last_ping = now;
		return;
	}

	if (now - _last_ping > SECOND_US) {
		// Reached about once a second, so the two zero-rate counters roughly count seconds without
		// payload.
		if (_last_payload_tx_rate == 0) {
			_num_tx_rate_zero++;
		}

		if (_last_payload_rx_rate == 0) {
			_num_rx_rate_zero++;
		}

		_last_ping = now;
		// Judges the time since the previous ping, before a new one goes out. Without replies the
		// count runs 1, 2, 3 and the third pass disconnects; any reply sets it back to 0.
		_num_pings_missed = _had_ping_reply ? 0 : _num_pings_missed + 1;
		_comm->ping_agent_session(PING_TIMEOUT_MS, 1);
		_had_ping_reply = false;
	}

	if (_num_pings_missed > 2) {
		KAV_INFO("No ping response, disconnecting");
		_connected = false;
	}

	const int32_t tx_timeout = _param_uxrce_dds_tx_to.get();
	const int32_t rx_timeout = _param_uxrce_dds_rx_to.get();

	// The limit is a number of zero-rate passes: with 3, the third in a row disconnects. Zero or a
	// negative value turns the check off, and the receive side works the same way.
	if (tx_timeout > 0 && _num_tx_rate_zero >= tx_timeout) {
		KAV_INFO("Payload TX rate zero for too long, disconnecting");
		_connected = false;
	}

	if (rx_timeout >= 1 && _num_rx_rate_zero >= rx_timeout) {
		KAV_INFO("Payload RX rate zero for too long, disconnecting");
		_connected = false;
	}
}

int UxrceddsClient::print_status()
{
	KAV_INFO("Running, %s", _connected ? "connected" : "disconnected");

	// The transport is null while run waits to retry a port that did not open, so the line is then
	// left out.
	if (_transport_serial) {
		KAV_INFO("Using transport:     serial");
	}

	const int32_t key = _param_uxrce_dds_key.get();
	KAV_INFO("Session key:         %ld%s", long(key), key == 1 ? " (the default)" : "");

	if (_connected) {
		KAV_INFO("Payload tx:          %i B/s", _last_payload_tx_rate);
		KAV_INFO("Payload rx:          %i B/s", _last_payload_rx_rate);
	}

	KAV_INFO("timesync converged: %s", _timesync.converged() ? "true" : "false");
	perf_print_counter(_loop_perf);
	perf_print_counter(_loop_interval_perf);
	return 0;
}

} // namespace uxrce_dds

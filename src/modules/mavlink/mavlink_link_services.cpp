// The link's part of the remote shell, of the events protocol and of live log streaming.

#include "mavlink_main.h"
#include "mavlink_ruzi.h"
#include "mavlink_shell.h"

#include <kav_platform_common/log.h>

#include <cstring>
#include <new>

// Hands the running session to its owner, null to another station, and starts a session when there
// is none. The owner is recorded only after a successful start, so a failed attempt leaves nothing
// behind and the next request tries afresh.
MavlinkShell *Mavlink::get_shell(uint8_t sysid, uint8_t compid)
{
	if (_mavlink_shell != nullptr) {
		// the session belongs to the station that opened it
		return (sysid == _shell_owner_sysid && compid == _shell_owner_compid) ? _mavlink_shell : nullptr;
	}

	_mavlink_shell = new (std::nothrow) MavlinkShell();

	if (_mavlink_shell == nullptr) {
		KAV_ERR("Failed to allocate a shell");
		return nullptr;
	}

	const int ret = _mavlink_shell->start();

	if (ret != 0) {
		KAV_ERR("Failed to start shell (%i)", ret);
		delete _mavlink_shell;
		_mavlink_shell = nullptr;
		return nullptr;
	}

	_shell_owner_sysid = sysid;
	_shell_owner_compid = compid;
	_mavlink_shell->set_target(sysid, compid);   // the prompt goes to the opener
	return _mavlink_shell;
}

void Mavlink::close_shell()
{
	if (_mavlink_shell != nullptr) {
		delete _mavlink_shell;
		_mavlink_shell = nullptr;
	}
}

void Mavlink::handle_mavlink_shell_output()
{
	if (_mavlink_shell == nullptr) {
		return;
	}

	mav::serial_control_s msg{};
	lock_shell();

	// The pointer is tested again because the session may have been closed before the lock was
	// taken. Free transmit space is checked before reading, since bytes read from the shell could
	// not be put back.
	if (_mavlink_shell != nullptr && _mavlink_shell->available() > 0 && get_free_tx_buf() > 92) {
		const int n = _mavlink_shell->read(msg.data, sizeof(msg.data));
		msg.count = n > 0 ? uint8_t(n) : 0;
		msg.device = 10;   // shell
		msg.flags = 1;   // reply
		msg.target_system = _mavlink_shell->target_sysid();
		msg.target_component = _mavlink_shell->target_compid();
	}

	unlock_shell();

	// The message is a local copy, so sending it needs no shell lock; a count of 0 means nothing
	// was read.
	if (msg.count > 0) {
		send(msg);
	}
}

void Mavlink::handle_request_event(const mav::message_s &msg)
{
	if (_events != nullptr) {
		_events->handle_request_event(msg);
	}
}

// The duty falls to the first running link in slot order, so one link has it at a time and it
// moves on when that link stops.
bool Mavlink::has_events_duty()
{
	kav_mutex_lock(&_instances_mutex);
	Mavlink *first = nullptr;

	for (Mavlink *m : _instances) {
		if (m != nullptr && m->running()) {
			first = m;
			break;
		}
	}

	kav_mutex_unlock(&_instances_mutex);
	return first == this;
}

void Mavlink::fill_event_buffer()
{
	kav_mutex_lock(&_event_buffer_mutex);
	event_s e;

	while (_event_sub != nullptr && _event_sub->update(&e)) {
		// an event only for the log leaves no gap in the sequence the stations see
		if ((e.log_levels & 0xF) == 9) {
			// Sequences 100 to 104 with 102 only for the log leave as 100, 101, 102, 103: the
			// offset is 1 from the skipped event on.
			++_event_sequence_offset;
			continue;
		}

		events::Event event{};
		event.timestamp_ms = uint32_t(e.timestamp / 1000);
		event.id = e.id;
		event.sequence = uint16_t(e.event_sequence - _event_sequence_offset);
		event.log_levels = e.log_levels;
		memcpy(event.arguments, e.arguments, sizeof(event.arguments));
		_event_buffer->insert_event(event);
	}

	kav_mutex_unlock(&_event_buffer_mutex);
}

void Mavlink::try_start_ruzi_streaming(uint8_t sysid, uint8_t compid)
{
	if (_mavlink_ruzi.load() == nullptr) {
		_mavlink_ruzi = MavlinkRUzi::try_start(_datarate, 0.7f, sysid, compid);
	}
}

void Mavlink::handle_ruzi_streaming()
{
	MavlinkRUzi *ruzi = _mavlink_ruzi.load();

	if (ruzi == nullptr) {
		return;
	}

	const int ret = ruzi->handle_update(*this);

	if (ret < 0) {
		// A result of -1 ends the stream quietly; other negative results are also logged.
		if (ret != -1) {
			KAV_WARN("mavlink ruzi stream update failed, stopping (%i)", ret);
		}

		stop_ruzi_streaming();
	}
}

void Mavlink::stop_ruzi_streaming()
{
	// The exchange gives the pointer to one caller only, so stop() runs once even when two paths
	// end the stream together.
	MavlinkRUzi *ruzi = _mavlink_ruzi.exchange(nullptr);

	if (ruzi != nullptr) {
		ruzi->stop();
	}
}

// The logger's answers to the start and stop commands.
void Mavlink::handle_ruzi_command_ack(const vehicle_command_ack_s &ack)
{
	static constexpr uint32_t LOGGING_START = 2510, LOGGING_STOP = 2511;
	MavlinkRUzi *ruzi = _mavlink_ruzi.load();

	// A refused start is not acted on here; the streamer's own wait for the logger then runs out.
	if (ruzi == nullptr || ack.result != vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED) {
		return;
	}

	if (ack.command == LOGGING_START) {
		ruzi->start_ack_received();

	} else if (ack.command == LOGGING_STOP) {
		stop_ruzi_streaming();
	}
}

float Mavlink::ruzi_rate_share() const
{
	MavlinkRUzi *ruzi = _mavlink_ruzi.load();
	return ruzi != nullptr ? ruzi->current_rate_factor() : 0.f;
}

MavlinkLinkPort Mavlink::link_port()
{
	return MavlinkLinkPort{
		this,
		[](void *ctx, uint32_t msgid, const void *payload, size_t len) {
			Mavlink *self = static_cast<Mavlink *>(ctx);
			const size_t n = self->write_frame(msgid, payload, len, -1);
			// Charges the bytes really written, which is 0 for a failed write.
			self->_bulk_budget.spend(unsigned(n));
			return n > 0;
		},
		[](void *ctx) {
			Mavlink *self = static_cast<Mavlink *>(ctx);
			const unsigned space = self->get_free_tx_buf();
			const unsigned budget = self->_bulk_budget.available(hrt_absolute_time());
			// The smaller bound wins, so bulk data respects both the port's free space and its
			// share of the rate.
			return space < budget ? space : budget;
		},
	};
}

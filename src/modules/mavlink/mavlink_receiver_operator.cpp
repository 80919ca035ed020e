// Receiver handlers of operator-facing messages: status texts of other components, tunes and the
// remote shell.

#include "mavlink_main.h"
#include "mavlink_receiver.h"
#include "mavlink_shell.h"

#include <kav_platform_common/log.h>

#include <cstring>
#include <new>

// Handles messages that serve a human operator: it puts status texts of the vehicle's other
// components into the log, plays tunes and feeds the remote shell. Tune and shell messages must be
// addressed to this component, while status texts are chosen by system ID alone. Both tune
// messages are reduced to one terminated string and meet in schedule_tune. The shell belongs to
// the link and is used only while the link's shell lock is held.
void MavlinkReceiver::handle_message_statustext(const mav::message_s &msg)
{
	// texts of this vehicle's other components (a companion computer, a camera)
	if (msg.sysid != mavlink_system.sysid) {
		return;
	}

	mav::statustext_s text;
	mav::decode(msg, text);

	// The earlier text is asked for and published before the new one is examined, which keeps the
	// log in order of arrival.
	if (_statustext_handler.should_publish_previous(text)) {
		_log_message_pub.publish(_statustext_handler.log_message());
	}

	if (_statustext_handler.should_publish_current(text, hrt_absolute_time())) {
		_log_message_pub.publish(_statustext_handler.log_message());
	}
}

static bool addressed_to_us(uint8_t target_system, uint8_t target_component)
{
	return (target_system == 0 || target_system == mavlink_system.sysid)
	       && (target_component == 0 || target_component == mavlink_system.compid);
}

void MavlinkReceiver::handle_message_play_tune(const mav::message_s &msg)
{
	mav::play_tune_s m;
	mav::decode(msg, m);

	if (!addressed_to_us(m.target_system, m.target_component)) {
		return;
	}

	// tune and tune2 are one text of at most 229 characters
	char tune[sizeof(m.tune) + sizeof(m.tune2)];
	memcpy(tune, m.tune, sizeof(m.tune));
	memcpy(tune + sizeof(m.tune), m.tune2, sizeof(m.tune2));
	// The message fields need not end in a zero, so the last byte is given up for the terminator.
	tune[sizeof(tune) - 1] = '\0';
	schedule_tune(tune);
}

void MavlinkReceiver::handle_message_play_tune_v2(const mav::message_s &msg)
{
	mav::play_tune_v2_s m;
	mav::decode(msg, m);

	if (!addressed_to_us(m.target_system, m.target_component)) {
		return;
	}

	if (m.format != 1) {
		KAV_ERR("Tune format %lu not supported", (unsigned long)m.format);
		return;
	}

	char tune[sizeof(m.tune)];
	memcpy(tune, m.tune, sizeof(tune));
	tune[sizeof(tune) - 1] = '\0';
	schedule_tune(tune);
}

void MavlinkReceiver::schedule_tune(const char *tune)
{
	// Created by the first tune and then kept for later ones. If the allocation fails, this tune
	// is lost and the next one tries again.
	if (_tune_publisher == nullptr) {
		_tune_publisher = new (std::nothrow) TunePublisher();

		if (_tune_publisher == nullptr) {
			KAV_ERR("Could not allocate tune publisher");
			return;
		}
	}

	const hrt_abstime now = hrt_absolute_time();

	if (_tune_publisher->set_tune_string(tune, now) == 0) {
		_tune_publisher->publish_next_tune(now);
	}
}

void MavlinkReceiver::handle_message_serial_control(const mav::message_s &msg)
{
	mav::serial_control_s m;
	mav::decode(msg, m);
	constexpr uint8_t DEV_SHELL = 10, FLAG_REPLY = 1, FLAG_RESPOND = 2;

	if (!addressed_to_us(m.target_system, m.target_component) || m.device != DEV_SHELL || (m.flags & FLAG_REPLY)) {
		return;
	}

	// the shell reaches the whole system: only over the USB link
	if (!_mavlink->is_usb_uart()) {
		return;
	}

	// Held until the last use of the shell pointer, so that the session cannot be closed from
	// another task in between.
	_mavlink->lock_shell();
	MavlinkShell *shell = _mavlink->get_shell(msg.sysid, msg.compid);

	if (shell != nullptr) {
		// A count of 0 or one larger than the buffer writes nothing, but the flags are still
		// obeyed, so an empty message can end the session.
		if (m.count > 0 && m.count <= sizeof(m.data)) {
			shell->set_target(msg.sysid, msg.compid);
			shell->write(m.data, m.count);
		}

		if (!(m.flags & FLAG_RESPOND)) {
			_mavlink->close_shell();   // a message without RESPOND ends the session
		}
	}

	_mavlink->unlock_shell();
}

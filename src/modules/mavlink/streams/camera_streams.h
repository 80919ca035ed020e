/*
 * Turns camera trigger and geotag records into MAVLink messages, and passes a trigger on to the
 * cameras the receiver has seen. A trigger goes out as a message of its own, then a digicam
 * command is sent straight to each seen camera while an image-capture command is queued for the
 * command sender. That queue is a ring that send() empties both before and after it handles a
 * trigger, as far as the sender has free slots. Geotags need no such state: one record becomes one
 * message.
 */
#pragma once
// CAMERA_TRIGGER, with the capture commands to the MAVLink cameras seen on the link, and
// CAMERA_IMAGE_CAPTURED of each geotag.

#include "stream_base.h"

#include "../mavlink_command_sender.h"
#include "../mavlink_receiver.h"

#include <kav_platform_common/log.h>
#include <vidi/topics/camera_capture.h>
#include <vidi/topics/camera_trigger.h>
#include <vidi/topics/vehicle_command.h>

class StreamCameraTrigger : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamCameraTrigger, "CAMERA_TRIGGER", mav::camera_trigger_s::MSG_ID)
	static constexpr unsigned CAMERAS = MavlinkReceiver::CAMERA_LAST - MavlinkReceiver::CAMERA_FIRST + 1;
	// Room for two triggers with every camera seen, before queue() starts to drop.
	static constexpr unsigned PENDING = 2 * CAMERAS;

	bool const_rate() override { return true; }
	unsigned get_size() override
	{
		// The worst case, with every camera seen. send() asks for this much room before it takes a
		// record, so a trigger is not sent with some of its digicam commands missing for lack of
		// space.
		return _trigger_sub.advertised() ? frame_size<mav::camera_trigger_s>() + CAMERAS * frame_size<mav::command_long_s>() : 0;
	}
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamCameraTrigger(mavlink); }

	// The image-capture command of a trigger to a camera.
	static vehicle_command_s image_capture_command(uint8_t camera, uint32_t sequence, hrt_abstime stamp)
	{
		vehicle_command_s cmd{};
		cmd.timestamp = stamp;
		cmd.command = vehicle_command_s::VEHICLE_CMD_IMAGE_START_CAPTURE;
		cmd.target_system = mavlink_system.sysid;
		cmd.target_component = camera;
		cmd.source_system = mavlink_system.sysid;
		cmd.source_component = mavlink_system.compid;
		// One picture per command; param4 carries the sequence number.
		cmd.param3 = 1.f;
		cmd.param4 = float(sequence);
		cmd.param5 = double(NAN);
		cmd.param6 = double(NAN);
		cmd.param7 = NAN;
		return cmd;
	}

	// Commands made but not yet taken by the command sender (tests).
	unsigned pending() const { return _pending_count; }

private:
	vIDI::Subscription _trigger_sub{ORB_ID(camera_trigger)};
	// Counts commands, not triggers: with two cameras seen, the first trigger uses 1 and 2.
	uint32_t _sequence{1};
	hrt_abstime _last_stamp{0};
	// image-capture commands wait here while the sender's slots are taken, so that none is replaced
	vehicle_command_s _pending[PENDING] {};
	unsigned _pending_first{0};
	unsigned _pending_count{0};

	bool send() override
	{
		// Comes before the early returns, so waiting commands move on even when the port is full
		// or no trigger is new.
		hand_pending();

		if (_mavlink->get_free_tx_buf() < get_size()) {
			return false;   // the record stays for the next pass
		}

		camera_trigger_s trigger;

		// A feedback record or one without a time stamp is still taken by update(), so it is
		// dropped here and not looked at again.
		if (!_trigger_sub.update(&trigger) || trigger.timestamp == 0 || trigger.feedback) {
			return false;
		}

		mav::camera_trigger_s msg{};
		msg.time_usec = trigger.timestamp;
		msg.seq = trigger.seq;
		_mavlink->send(msg);

		for (uint8_t camera = MavlinkReceiver::CAMERA_FIRST; camera <= MavlinkReceiver::CAMERA_LAST; camera++) {
			uint8_t system_id = 0;

			if (!_mavlink->receiver().camera_seen(camera, system_id)) {
				continue;
			}

			// the command sender knows a command by its time stamp: one of its own for each
			const hrt_abstime now = hrt_absolute_time();
			// Strictly rising even if the clock has not moved: two cameras handled at 1000 get
			// 1000 and 1001.
			_last_stamp = now > _last_stamp ? now : _last_stamp + 1;
			queue(image_capture_command(camera, _sequence++, _last_stamp));

			mav::command_long_s digicam{};
			digicam.target_system = system_id;
			digicam.target_component = camera;
			digicam.command = vehicle_command_s::VEHICLE_CMD_DO_DIGICAM_CONTROL;
			digicam.param1 = digicam.param2 = digicam.param3 = digicam.param4 = digicam.param6 = digicam.param7 = NAN;
			// The shot itself; NaN marks the parameters that are not used.
			digicam.param5 = 1.f;
			_mavlink->send(digicam);
		}

		hand_pending();
		return true;
	}

	void queue(const vehicle_command_s &cmd)
	{
		// When full, the oldest command gives way to the new one, and count drops first so that
		// the write below stays inside the ring.
		if (_pending_count == PENDING) {
			KAV_WARN("camera capture command to %u dropped", unsigned(_pending[_pending_first].target_component));
			_pending_first = (_pending_first + 1) % PENDING;
			_pending_count--;
		}

		// The first free place, wrapped: with 12 places, first at 10 and 4 waiting, it is (10 + 4)
		// % 12 = 2.
		_pending[(_pending_first + _pending_count) % PENDING] = cmd;
		_pending_count++;
	}

	void hand_pending()
	{
		MavlinkCommandSender *sender = MavlinkCommandSender::instance();

		// Oldest first, until the sender runs out of slots. Without a sender the commands stay
		// queued.
		while (sender != nullptr && _pending_count > 0 && sender->has_free_slot()) {
			sender->handle_vehicle_command(_pending[_pending_first], *_mavlink);
			_pending_first = (_pending_first + 1) % PENDING;
			_pending_count--;
		}
	}
};

class StreamCameraImageCaptured : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamCameraImageCaptured, "CAMERA_IMAGE_CAPTURED", mav::camera_image_captured_s::MSG_ID)
	bool const_rate() override { return true; }
	unsigned get_size() override { return _capture_sub.advertised() ? frame_size<mav::camera_image_captured_s>() : 0; }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamCameraImageCaptured(mavlink); }

	static mav::camera_image_captured_s build(const camera_capture_s &capture)
	{
		mav::camera_image_captured_s msg{};
		msg.time_utc = capture.timestamp_utc;
		msg.time_boot_ms = uint32_t(capture.timestamp / 1000);
		// Degrees times 1e7: 47.3977 becomes 473977000.
		msg.lat = mavlink_streams::saturated<int32_t>(capture.lat * 1e7);
		msg.lon = mavlink_streams::saturated<int32_t>(capture.lon * 1e7);
		// Metres to millimetres, widened to double before scaling: 488.5 becomes 488500.
		msg.alt = mavlink_streams::saturated<int32_t>(double(capture.alt) * 1000.0);
		msg.relative_alt = mavlink_streams::saturated<int32_t>(double(capture.ground_distance) * 1000.0);
		memcpy(msg.q, capture.q, sizeof(msg.q));
		msg.image_index = int32_t(capture.seq);
		msg.camera_id = 1;
		msg.capture_result = capture.result;
		msg.file_url[0] = '\0';
		return msg;
	}

private:
	vIDI::Subscription _capture_sub{ORB_ID(camera_capture)};

	bool send() override
	{
		// Checked before update(), so a record that does not fit yet is not used up.
		if (_mavlink->get_free_tx_buf() < get_size()) {
			return false;
		}

		camera_capture_s capture;

		if (!_capture_sub.update(&capture)) {
			return false;
		}

		_mavlink->send(build(capture));
		return true;
	}
};

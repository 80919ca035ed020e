/*
 * Plays the receiver side of FrSky telemetry on a serial line. The variant fixes the baud rate,
 * the wiring and the interval between messages. on_time_locked re-arms itself and sends one
 * message each time: a link frame for Dtype, a poll of the next sensor for the others.
 */
#include <kav_devices/sim_frsky_rx.h>

namespace kav::devices
{

const uint8_t SimFrskyRx::kSensorIds[28] = {0x00, 0xA1, 0x22, 0x83, 0xE4, 0x45, 0xC6, 0x67, 0x48, 0xE9, 0x6A, 0xCB, 0xAC, 0x0D,
					    0x8E, 0x2F, 0xD0, 0x71, 0xF2, 0x53, 0x34, 0x95, 0x16, 0xB7, 0x98, 0x39, 0xBA, 0x1B
					   };

SerialWiring SimFrskyRx::wiring_of(Variant variant)
{
	switch (variant) {
	case Variant::Sport: return {57600, false, false};

	case Variant::SportSingleWire: return {57600, true, false};

	case Variant::SportSingleWireInverted: return {57600, true, true};

	default: return {9600, false, false};
	}
}

SimFrskyRx::SimFrskyRx(const char *path, Variant variant) :
	WiredPeer(path, wiring_of(variant), variant == Variant::Dtype ? kLinkFrameIntervalUs : kPollIntervalUs),
	_variant(variant), _interval_us(variant == Variant::Dtype ? kLinkFrameIntervalUs : kPollIntervalUs)
{
}

void SimFrskyRx::on_time_locked()
{
	schedule_locked(_interval_us);

	if (_variant == Variant::Dtype) {
		const uint8_t frame[11] = {0x7E, 0xFE, kAd1, kAd2, kLinkQuality, 0, 0, 0, 0, 0, 0x7E};
		send_locked(frame, sizeof(frame));
		return;
	}

	const uint8_t poll[2] = {0x7E, kSensorIds[_next_id]};
	// Wraps after the last table entry, so a given sensor is polled once in 28 intervals.
	_next_id = (_next_id + 1) % 28;
	send_locked(poll, sizeof(poll));
}

} // namespace kav::devices

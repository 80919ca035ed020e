/*
 * Stands between a simulated device and its serial port, and passes bytes only as the port's
 * settings allow. heard_locked compares the port with the peer's wiring, and both directions
 * follow its verdict: wrong polarity or wire mode passes nothing, wrong framing passes zeros of
 * the same length. What the port sends ends up in on_heard_locked, and subclasses talk back
 * through send_locked.
 */
#include <kav_devices/wired_peer.h>

namespace kav::devices
{

WiredPeer::WiredPeer(const char *path, const SerialWiring &wiring, uint64_t first_us) :
	ScheduledPeer(path, first_us), _wiring(wiring)
{
}

WiredPeer::Heard WiredPeer::heard_locked(bool to_port) const
{
	kav::chip::SerialLine line{};

	if (!kav::chip::serial_line_locked(path(), &line)) {
		return Heard::No;
	}

	const bool inverted = to_port ? line.inverted_rx : line.inverted_tx;

	if (line.single_wire != _wiring.single_wire || inverted != _wiring.inverted) {
		return Heard::No;
	}

	const bool framing = line.baudrate == _wiring.baud && line.bits == 8 && line.parity == 0 && line.stop_bits == 1;
	return framing ? Heard::Yes : Heard::Garbled;
}

void WiredPeer::on_tx(const uint8_t *data, size_t len)
{
	const Heard h = heard_locked(false);

	if (h == Heard::No) {
		return;
	}

	std::vector<uint8_t> bytes(data, data + len);

	if (h == Heard::Garbled) {
		bytes.assign(len, 0x00);
	}

	record_locked(bytes.data(), bytes.size());
	on_heard_locked(bytes.data(), bytes.size());
}

void WiredPeer::on_heard_locked(const uint8_t *, size_t) {}

// True means that the bytes went in intact; zeros injected on a framing mismatch still count as a
// failure.
bool WiredPeer::send_locked(const uint8_t *data, size_t len)
{
	const Heard h = heard_locked(true);

	if (h == Heard::No) {
		return false;
	}

	if (h == Heard::Garbled) {
		const std::vector<uint8_t> errors(len, 0x00);
		kav::chip::serial_inject_locked(path(), errors.data(), len);
		return false;
	}

	kav::chip::serial_inject_locked(path(), data, len);
	return true;
}

} // namespace kav::devices

#include <kav_devices/serial_line_out.h>

#include <kav_chip/serial_model.h>

namespace kav::devices
{

SerialLineOut::SerialLineOut(const char *port, std::mt19937_64 &random) : _port(port), _random(random)
{
	_drain_event.callback = on_drain;
	_drain_event.arg = this;
}

SerialLineOut::~SerialLineOut()
{
	if (_draining) {
		kav::host::event_cancel_locked(&_drain_event);
	}
}

bool SerialLineOut::heard_locked(uint32_t baud) const
{
	kav::chip::SerialLine line{};
	return kav::chip::serial_line_locked(_port.c_str(), &line) && line.baudrate == baud;
}

void SerialLineOut::send_locked(std::vector<uint8_t> bytes, uint32_t baud)
{
	kav::chip::SerialLine line{};

	if (!kav::chip::serial_line_locked(_port.c_str(), &line)) {
		return;
	}

	if (line.baudrate != baud) {
		// sampled at the wrong rate: what arrives has nothing to do with what was sent
		for (auto &b : bytes) { b = uint8_t(_random()); }
	}

	_baud = baud;
	_out.insert(_out.end(), bytes.begin(), bytes.end());

	if (!_draining) {
		_draining = true;
		kav::host::event_schedule_locked(&_drain_event, kav::host::now());
	}
}

void SerialLineOut::on_drain(void *arg)
{
	// the line carries the bytes at its rate: a chunk, then the next one when it has gone out
	auto *self = static_cast<SerialLineOut *>(arg);
	constexpr size_t kChunk = 32;
	const size_t n = self->_out.size() < kChunk ? self->_out.size() : kChunk;
	const std::vector<uint8_t> chunk(self->_out.begin(), self->_out.begin() + long(n));
	self->_out.erase(self->_out.begin(), self->_out.begin() + long(n));
	kav::chip::serial_inject_locked(self->_port.c_str(), chunk.data(), chunk.size());

	if (self->_out.empty()) {
		self->_draining = false;
		return;
	}

	const uint64_t byte_us = 10000000ULL / (self->_baud > 0 ? self->_baud : 9600);
	kav::host::event_schedule_locked(&self->_drain_event, kav::host::now() + n * byte_us);
}

} // namespace kav::devices

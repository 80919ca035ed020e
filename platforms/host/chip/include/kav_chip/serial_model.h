#pragma once
// The outside of the USART and USB CDC/ACM models: each serial device is bound by the host board
// configuration to a simulated peer, a pseudo-terminal or a UDP endpoint on 127.0.0.1.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kav::chip
{

enum class SerialKind {
	Uart,     // bytes leave at the line rate
	UsbCdc,   // no line rate: bytes leave at once
};

struct SerialLine {
	uint32_t baudrate;
	int bits;          // 5..8
	int parity;        // 0 none, 1 odd, 2 even
	int stop_bits;     // 1 or 2
	bool flow_control;
	bool single_wire;
	bool swapped;
	bool inverted_rx;
	bool inverted_tx;
};

// The far end of a port. on_tx runs with the big lock held and may answer with serial_inject_locked.
class SerialPeer
{
public:
	virtual ~SerialPeer() = default;
	virtual void on_tx(const uint8_t *data, size_t len) = 0;
};

// Registers a serial device in the file system; 0 or a negative errno.
int serial_register(const char *path, SerialKind kind);
int serial_unregister(const char *path);
// Registers or removes the device node of a port, keeping its far end bound (USB CDC/ACM: sercon, serdis).
int serial_set_registered(const char *path, bool registered);

// Bindings (one per port; a new one replaces the old). 0 or a negative errno.
int serial_bind_peer(const char *path, SerialPeer *peer);
// Receives datagrams on 127.0.0.1:local_port; sends to 127.0.0.1:remote_port, or with remote_port 0
// to the sender of the last datagram.
int serial_bind_udp(const char *path, uint16_t local_port, uint16_t remote_port = 0);
// Opens a pseudo-terminal; its device name (for a terminal program) is stored in slave_name.
int serial_bind_pty(const char *path, std::string *slave_name);
void serial_unbind(const char *path);

// Bytes arriving on the port's receive line; returns the number stored (the rest overran).
int serial_inject(const char *path, const uint8_t *data, size_t len);
int serial_inject_locked(const char *path, const uint8_t *data, size_t len);

// Line state for peers and tests; false for an unknown port.
bool serial_line(const char *path, SerialLine *line);
// The same for peers, which run with the big lock held.
bool serial_line_locked(const char *path, SerialLine *line);
size_t serial_rx_pending(const char *path);
uint32_t serial_overruns(const char *path);
// Line noise: each received byte gets one bit flipped with this probability.
void serial_set_noise(const char *path, double probability);

} // namespace kav::chip

// Registers the board's serial devices: /dev/ttyS0 .. /dev/ttyS9 and /dev/ttyACM0.
extern "C" void stm32_serialinit(void);

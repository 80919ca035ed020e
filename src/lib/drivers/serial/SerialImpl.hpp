#pragma once
// A serial port of the operating system's serial drivers: raw, non-blocking, with termios line
// settings and the drivers' single-wire, swap and invert controls.

#include <kav_os/fs.h>
#include <stddef.h>
#include <stdint.h>

#include "SerialConfig.hpp"

namespace device
{

using namespace SerialConfig;

class SerialImpl
{
public:
	SerialImpl(const char *port, uint32_t baudrate, ByteSize bytesize, Parity parity, StopBits stopbits,
		   FlowControl flowcontrol);
	virtual ~SerialImpl();
	SerialImpl(const SerialImpl &) = delete;
	SerialImpl &operator=(const SerialImpl &) = delete;

	bool open();
	bool isOpen() const { return _open; }
	bool close();

	// Bytes available now (0 or more), or -1.
	kav_ssize_t read(uint8_t *buffer, size_t buffer_size);
	// Reads until character_count bytes have arrived or timeout_ms has passed; the count read, or -1.
	kav_ssize_t readAtLeast(uint8_t *buffer, size_t buffer_size, size_t character_count, uint32_t timeout_ms);
	kav_ssize_t write(const void *buffer, size_t buffer_size);
	// Discards pending input and output.
	void flush();
	// Free space of the transmit buffer, or -1.
	kav_ssize_t txSpaceAvailable();

	const char *getPort() const { return _port; }
	static bool validatePort(const char *port);
	bool setPort(const char *port);

	uint32_t getBaudrate() const { return _baudrate; }
	bool setBaudrate(uint32_t baudrate);
	ByteSize getBytesize() const { return _bytesize; }
	bool setBytesize(ByteSize bytesize);
	Parity getParity() const { return _parity; }
	bool setParity(Parity parity);
	StopBits getStopbits() const { return _stopbits; }
	bool setStopbits(StopBits stopbits);
	FlowControl getFlowcontrol() const { return _flowcontrol; }
	bool setFlowcontrol(FlowControl flowcontrol);

	bool getSingleWireMode() const { return _single_wire_mode; }
	bool setSingleWireMode();
	bool getSwapRxTxMode() const { return _swap_rx_tx_mode; }
	bool setSwapRxTxMode();
	bool getInvertedMode() const { return _inverted_mode; }
	bool setInvertedMode(bool enable);

private:
	bool configure();
	bool reconfigure() { return _open ? configure() : true; }

	int _serial_fd{-1};
	bool _open{false};
	char _port[32] {};
	uint32_t _baudrate;
	ByteSize _bytesize;
	Parity _parity;
	StopBits _stopbits;
	FlowControl _flowcontrol;
	bool _single_wire_mode{false};
	bool _swap_rx_tx_mode{false};
	bool _inverted_mode{false};
};

} // namespace device

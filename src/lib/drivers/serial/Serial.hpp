/*
 * Gives drivers one port type whose calls all go to a SerialImpl member, which holds the state.
 * Settings may be made before or after open: on a closed port they are stored and take effect at
 * open, on an open one they go to the line at once. The port name is the exception and can change
 * only while the port is closed.
 */
#pragma once
// The serial port object of the drivers: remembers the port and its line settings and forwards to
// the operating system's implementation.

#include "SerialImpl.hpp"

namespace device
{

class Serial
{
public:
	// The null port fails validation and leaves the name empty, so setPort must succeed before
	// open can.
	Serial() : _impl(nullptr, 57600, ByteSize::EightBits, Parity::None, StopBits::One, FlowControl::Disabled) {}
	// A baud rate of 0 stands for 9600.
	Serial(const char *port, uint32_t baudrate = 57600, ByteSize bytesize = ByteSize::EightBits,
	       Parity parity = Parity::None, StopBits stopbits = StopBits::One,
	       FlowControl flowcontrol = FlowControl::Disabled) :
		_impl(port, baudrate > 0 ? baudrate : 9600, bytesize, parity, stopbits, flowcontrol) {}
	// The _impl member closes the descriptor in its own destructor, so nothing is left to do here.
	virtual ~Serial() = default;
	Serial(const Serial &) = delete;
	Serial &operator=(const Serial &) = delete;

	bool open() { return _impl.open(); }
	bool isOpen() const { return _impl.isOpen(); }
	bool close() { return _impl.close(); }

	kav_ssize_t read(uint8_t *buffer, size_t buffer_size) { return _impl.read(buffer, buffer_size); }
	kav_ssize_t readAtLeast(uint8_t *buffer, size_t buffer_size, size_t character_count, uint32_t timeout_ms)
	{
		return _impl.readAtLeast(buffer, buffer_size, character_count, timeout_ms);
	}
	kav_ssize_t write(const void *buffer, size_t buffer_size) { return _impl.write(buffer, buffer_size); }
	void flush() { _impl.flush(); }
	kav_ssize_t txSpaceAvailable() { return _impl.txSpaceAvailable(); }

	const char *getPort() const { return _impl.getPort(); }
	static bool validatePort(const char *port) { return SerialImpl::validatePort(port); }
	bool setPort(const char *port) { return _impl.setPort(port); }

	uint32_t getBaudrate() const { return _impl.getBaudrate(); }
	// The replacement of 0 by 9600 belongs to the constructor; a 0 given here is stored as it is
	// and refused when the line is configured.
	bool setBaudrate(uint32_t baudrate) { return _impl.setBaudrate(baudrate); }
	ByteSize getBytesize() const { return _impl.getBytesize(); }
	bool setBytesize(ByteSize bytesize) { return _impl.setBytesize(bytesize); }
	Parity getParity() const { return _impl.getParity(); }
	bool setParity(Parity parity) { return _impl.setParity(parity); }
	StopBits getStopbits() const { return _impl.getStopbits(); }
	bool setStopbits(StopBits stopbits) { return _impl.setStopbits(stopbits); }
	FlowControl getFlowcontrol() const { return _impl.getFlowcontrol(); }
	bool setFlowcontrol(FlowControl flowcontrol) { return _impl.setFlowcontrol(flowcontrol); }

	bool getSingleWireMode() const { return _impl.getSingleWireMode(); }
	// There is no call to leave this mode or the swapped one; once set, they are applied again at
	// every later open of this object.
	bool setSingleWireMode() { return _impl.setSingleWireMode(); }
	bool getSwapRxTxMode() const { return _impl.getSwapRxTxMode(); }
	bool setSwapRxTxMode() { return _impl.setSwapRxTxMode(); }
	bool getInvertedMode() const { return _impl.getInvertedMode(); }
	bool setInvertedMode(bool enable) { return _impl.setInvertedMode(enable); }

private:
	SerialImpl _impl;
};

} // namespace device

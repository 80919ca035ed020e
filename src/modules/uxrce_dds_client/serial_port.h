#pragma once

namespace uxrce_dds
{

// Opens a serial port read-write and non-blocking as a raw 8N1 line at one of the supported
// rates, with RTS/CTS flow control when asked: the descriptor, or a negative errno (logged).
int open_serial_port(const char *device, int baudrate, bool flow_control);

// True for the rates open_serial_port supports.
bool baudrate_supported(int baudrate);

} // namespace uxrce_dds

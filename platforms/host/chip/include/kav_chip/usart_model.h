#pragma once
// The register-level USART models (USART6, the I/O co-processor's link): what the board code sends
// through TDR or the TX DMA stream leaves at the line rate set by BRR and reaches the bound peer;
// what the peer sends arrives at the same rate into RDR or the RX DMA stream, and the line goes idle
// one frame after the last byte.

#include <kav_chip/serial_model.h>

#include <cstddef>
#include <cstdint>

namespace kav::chip
{

// 0, or -ENODEV for a USART without a model.
int usart_bind_peer(int usart, SerialPeer *peer);
void usart_unbind(int usart, SerialPeer *peer);

// Bytes from the peer (big lock held); returns the bytes queued on the line.
int usart_inject_locked(int usart, const uint8_t *data, size_t len);

// The line rate from the divisor, 0 while the USART or its receiver and transmitter are off.
uint32_t usart_baudrate_locked(int usart);

} // namespace kav::chip

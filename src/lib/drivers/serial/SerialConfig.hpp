#pragma once
// Line settings of a serial port.

namespace device
{
namespace SerialConfig
{

enum class ByteSize {
	FiveBits = 5,
	SixBits = 6,
	SevenBits = 7,
	EightBits = 8,
};

enum class Parity {
	None = 0,
	Odd = 1,
	Even = 2,
};

enum class StopBits {
	One = 1,
	Two = 2,
};

enum class FlowControl {
	Disabled = 0,
	Enabled = 1,
};

} // namespace SerialConfig
} // namespace device

#pragma once
// The DroneCAN kit's view of the CAN hardware: frames, I/O flags, times, and the driver and clock
// interfaces a platform implements.

#include <stdint.h>

namespace uavcan
{

static constexpr uint8_t MaxCanIfaces = 2;

struct CanFrame {
	static constexpr uint32_t MaskStdID = 0x000007ffu;
	static constexpr uint32_t MaskExtID = 0x1fffffffu;
	static constexpr uint32_t FlagEFF = 1u << 31;   // extended frame
	static constexpr uint32_t FlagRTR = 1u << 30;   // remote frame
	static constexpr uint32_t FlagERR = 1u << 29;   // error frame

	uint32_t id{0};
	uint8_t data[8]{};
	uint8_t dlc{0};

	bool isExtended() const { return id & FlagEFF; }
	bool isRemoteTransmissionRequest() const { return id & FlagRTR; }
	bool isErrorFrame() const { return id & FlagERR; }
};

typedef uint16_t CanIOFlags;
static constexpr CanIOFlags CanIOFlagLoopback = 1;
static constexpr CanIOFlags CanIOFlagAbortOnError = 2;

struct MonotonicTime {
	uint64_t usec{0};
};

struct UtcTime {
	uint64_t usec{0};
};

struct UtcDuration {
	int64_t usec{0};
};

struct CanFilterConfig {
	uint32_t id{0};
	uint32_t mask{0};
};

struct CanSelectMasks {
	uint8_t read{0};
	uint8_t write{0};
};

class ICanIface
{
public:
	virtual ~ICanIface() = default;
	// 1 sent, 0 no room now, negative on error.
	virtual int16_t send(const CanFrame &frame, MonotonicTime tx_deadline, CanIOFlags flags) = 0;
	// 1 received, 0 nothing.
	virtual int16_t receive(CanFrame &out_frame, MonotonicTime &out_ts_monotonic, UtcTime &out_ts_utc,
				CanIOFlags &out_flags) = 0;
	virtual int16_t configureFilters(const CanFilterConfig *filter_configs, uint16_t num_configs) = 0;
	virtual uint16_t getNumFilters() const = 0;
	virtual uint64_t getErrorCount() const = 0;
};

class ICanDriver
{
public:
	virtual ~ICanDriver() = default;
	virtual ICanIface *getIface(uint8_t iface_index) = 0;
	virtual const ICanIface *getIface(uint8_t iface_index) const = 0;
	virtual uint8_t getNumIfaces() const = 0;
	// Waits until an interface can read or write what inout asks, or the deadline; 1 with the masks.
	virtual int16_t select(CanSelectMasks &inout_masks, const CanFrame *(&pending_tx)[MaxCanIfaces],
			       MonotonicTime blocking_deadline) = 0;
};

class ISystemClock
{
public:
	virtual ~ISystemClock() = default;
	virtual MonotonicTime getMonotonic() const = 0;
	virtual UtcTime getUtc() const = 0;
	virtual void adjustUtc(UtcDuration adjustment) = 0;
};

} // namespace uavcan

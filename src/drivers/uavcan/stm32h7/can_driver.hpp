/*
 * Declares a CAN driver with two interfaces. CanDriver owns both CanIface objects and one
 * BusEvent, to which each interface holds a reference, so a thread blocked in select() can be
 * woken by traffic on either. Frames leave through send() with a deadline and flags, and arrive
 * through receive() from a ring whose storage the caller supplies. select() is also where pending
 * transmissions are checked against their deadlines and against new errors, so it has to be called
 * regularly for stale frames to be dropped. init() must succeed before any traffic.
 */
#pragma once
// CAN driver on the STM32H7's FDCAN1/2 in classic mode: bit timing, message RAM layout, a TX FIFO of
// 32 elements, RX FIFO 0 drained into a software queue inside the interrupt (with the UTC time of
// arrival), loopback, abort on error and TX deadlines.

#include "../kit/can_io.h"

#include <kav_os/sem.h>

namespace uavcan_stm32h7
{

// The values are positive but are returned negated: a bit rate of 0 gives -1002. That leaves 0 and
// 1 free in send() and receive() for "nothing done" and "one frame".
enum CanError : int16_t {
	ErrCCCrINITNotSet = 1000,
	ErrInvalidBitRate = 1002,
	ErrLogic = 1003,
	ErrUnsupportedFrame = 1004,
	ErrCCCrCSANotCleared = 1006,
	ErrFilterNumConfigs = 1008,
};

// Looped-back transmissions share the queue with received frames; the flags tell them apart.
struct CanRxItem {
	uint64_t utc_usec{0};
	uavcan::CanFrame frame;
	uavcan::CanIOFlags flags{0};
};

class BusEvent
{
public:
	BusEvent();
	~BusEvent();

	// True when signalled within the duration (microseconds), false on timeout or for duration <= 0.
	bool wait(int64_t duration_usec);
	void signalFromInterrupt();
	void setSignalCallback(void (*callback)(void *arg), void *arg)
	{
		_callback = callback;
		_callback_arg = arg;
	}

private:
	kav_sem_t _sem;
	void (*_callback)(void *arg) {nullptr};
	void *_callback_arg{nullptr};
};

class CanIface : public uavcan::ICanIface
{
public:
	static constexpr unsigned NumTxMailboxes = 32;
	static constexpr unsigned NumFilters = 14;
	enum OperatingMode { NormalMode = 0, SilentMode = 1 };

	// For 1 Mbit/s the values 2, 5 and 0 mean a division by 3 and 1 + 6 + 1 quanta per bit: 24 MHz
	// / 24.
	struct Timings {
		uint16_t prescaler{0};   // register values: each one less than the quantity
		uint8_t sjw{0};
		uint8_t bs1{0};
		uint8_t bs2{0};
	};

	// Ring that drops its oldest entry when full and counts the loss. _len is kept beside the
	// indices because _in equals _out both when the ring is empty and when it is full.
	class RxQueue
	{
	public:
		RxQueue(CanRxItem *buf, uint8_t capacity) : _buf(buf), _capacity(capacity) {}
		void push(const uavcan::CanFrame &frame, const uint64_t &utc_usec, uavcan::CanIOFlags flags);
		void pop(uavcan::CanFrame &out_frame, uint64_t &out_utc_usec, uavcan::CanIOFlags &out_flags);
		void reset();
		unsigned getLength() const { return _len; }
		uint32_t getOverflowCount() const { return _overflow_cnt; }

	private:
		// Borrowed storage: it must outlive the queue.
		CanRxItem *const _buf;
		const uint8_t _capacity;
		uint8_t _in{0};
		uint8_t _out{0};
		uint8_t _len{0};
		uint32_t _overflow_cnt{0};
	};

	CanIface(uintptr_t base, BusEvent &update_event, uint8_t self_index, CanRxItem *rx_queue_buffer,
		 uint8_t rx_queue_capacity);

	// 0 or a negative CanError.
	int init(uint32_t bitrate, OperatingMode mode);
	static int computeTimings(uint32_t target_bitrate, Timings &out_timings);

	// Gives 1 when the frame was queued, 0 when the TX FIFO is full (try again later), or a
	// negative error. A frame with more than 8 bytes or with the error flag is refused before a
	// register is written.
	int16_t send(const uavcan::CanFrame &frame, uavcan::MonotonicTime tx_deadline, uavcan::CanIOFlags flags) override;
	int16_t receive(uavcan::CanFrame &out_frame, uavcan::MonotonicTime &out_ts_monotonic,
			uavcan::UtcTime &out_ts_utc, uavcan::CanIOFlags &out_flags) override;
	int16_t configureFilters(const uavcan::CanFilterConfig *filter_configs, uint16_t num_configs) override;
	uint16_t getNumFilters() const override { return NumFilters; }
	// Includes frames lost to a full receive queue.
	uint64_t getErrorCount() const override;

	void handleRxInterrupt(uint64_t utc_usec);
	void handleTxInterrupt(uint64_t utc_usec);
	void pollErrorFlagsFromISR();
	void discardTimedOutTxMailboxes(uavcan::MonotonicTime current_time);
	bool canAcceptNewTxFrame() const;
	bool isRxBufferEmpty() const;
	uint32_t getRxQueueOverflowCount() const { return _rx_queue.getOverflowCount(); }
	uint32_t getVoluntaryTxAbortCount() const { return _served_aborts_cnt; }
	bool hadActivity();
	uint8_t selfIndex() const { return _self_index; }

private:
	struct MessageRam {
		uint32_t std_filters{0};
		uint32_t ext_filters{0};
		uint32_t rx_fifo0{0};
		uint32_t tx_fifo{0};
	};

	// Software record of one TX FIFO element. It holds what the hardware doesn't: the deadline,
	// and whether to loop the frame back or abort it on error.
	struct TxItem {
		uavcan::MonotonicTime deadline;
		uavcan::CanFrame frame;
		uint8_t index{0};
		bool pending{false};
		bool loopback{false};
		bool abort_on_error{false};
	};

	uint32_t reg(uint32_t off) const;
	uint32_t takeErrorLoggingCount() const;
	void setReg(uint32_t off, uint32_t v);
	void serviceRxFifo(int fifo, uint64_t utc_usec);
	void handleBusOff();
	bool waitCccr(uint32_t bit, bool value);

	const uintptr_t _base;
	const uint8_t _self_index;
	MessageRam _message_ram;
	RxQueue _rx_queue;
	mutable uint64_t _error_cnt{0};   // protocol errors (the controller's error log), aborts, time-outs
	uint32_t _served_aborts_cnt{0};
	BusEvent &_update_event;
	TxItem _pending_tx[NumTxMailboxes];
	uint8_t _peak_tx_mailbox_index{0};
	bool _had_activity{false};
};

class CanDriver : public uavcan::ICanDriver
{
public:
	// The 21 must equal CanInitHelper::RxQueueCapacity; the array reference makes a mismatch fail
	// to compile.
	CanDriver(CanRxItem (&rx_queue_storage)[uavcan::MaxCanIfaces][21]);

	// Initialises the interfaces of the mask (bit 0 FDCAN1, bit 1 FDCAN2); 0 or the first error.
	int init(uint32_t bitrate, CanIface::OperatingMode mode, uint32_t enabledInterfaces);

	uavcan::ICanIface *getIface(uint8_t iface_index) override;
	const uavcan::ICanIface *getIface(uint8_t iface_index) const override;
	uint8_t getNumIfaces() const override { return uavcan::MaxCanIfaces; }
	// The result doesn't tell readiness: a wait that times out can still give 1, with the bits in
	// inout_masks cleared.
	int16_t select(uavcan::CanSelectMasks &inout_masks, const uavcan::CanFrame *(&pending_tx)[uavcan::MaxCanIfaces],
		       uavcan::MonotonicTime blocking_deadline) override;

	BusEvent &updateEvent() { return _update_event; }

private:
	void initOnce();
	uavcan::CanSelectMasks makeSelectMasks(const uavcan::CanFrame *(&pending_tx)[uavcan::MaxCanIfaces]) const;

	BusEvent _update_event;
	CanIface _if0;
	CanIface _if1;
	uint8_t _num_ifaces{0};
	uint32_t _enabledInterfaces{0};
	bool _initialized_once{false};
};

struct CanInitHelper {
	static constexpr unsigned RxQueueCapacity = 21;

	explicit CanInitHelper(uint32_t enabledInterfaces) : driver(queue_storage), enabled_interfaces(enabledInterfaces) {}

	int init(uint32_t bitrate) { return driver.init(bitrate, CanIface::NormalMode, enabled_interfaces); }

	// Declared before the driver so that the items are constructed before the driver is given
	// their address.
	CanRxItem queue_storage[uavcan::MaxCanIfaces][RxQueueCapacity];
	CanDriver driver;
	const uint32_t enabled_interfaces;
};

} // namespace uavcan_stm32h7

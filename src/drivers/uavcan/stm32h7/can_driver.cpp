// FDCAN driver (see can_driver.hpp).

#include "can_driver.hpp"
#include "clock.hpp"

#include <chip/regs.h>
#include <chip/stm32h7_fdcan.h>
#include <kav_os/irq.h>
#include <kav_os/time.h>

#include <errno.h>
#include <string.h>

namespace uavcan_stm32h7
{

namespace
{

// Drives the two FDCAN controllers as classic CAN interfaces. Received frames go from the hardware
// FIFO through the interrupt handler into a software queue per interface, which receive() empties.
// Sent frames go straight into the controller's transmit elements, with a record of each kept for
// loopback, deadlines and aborts. This table leads the interrupt handler to its interface, and an
// entry is null unless that interface has been brought up. Thread code reaches the state shared
// with the handlers inside critical sections, and one event wakes select() for both interfaces.
CanIface *ifaces[uavcan::MaxCanIfaces] = {nullptr, nullptr};
constexpr uintptr_t kBases[uavcan::MaxCanIfaces] = {STM32_FDCAN1_BASE, STM32_FDCAN2_BASE};

// Window of each interface in the message RAM, and the areas inside it.
constexpr uint32_t kWindowBytes = 5120;
// The areas follow each other without gaps: 128 standard filters of 4 bytes end at 0x200, 64
// extended ones of 8 bytes at 0x400, and 64 receive elements of 16 bytes at 0x800. A larger count
// must move every area after it.
constexpr uint32_t kStdFilterOffset = 0x000, kStdFilterCount = 128;
constexpr uint32_t kExtFilterOffset = 0x200, kExtFilterCount = 64;
constexpr uint32_t kRxFifo0Offset = 0x400, kRxFifo0Count = 64;
constexpr uint32_t kTxFifoOffset = 0x800;
constexpr uint32_t kElementBytes = 16;

// Holds interrupts off for the lifetime of the object and then restores the saved state, so early
// returns need no extra code. Copying is barred because a second destructor would restore the
// state twice.
class CriticalSection
{
public:
	CriticalSection() : _flags(kav_enter_critical_section()) {}
	~CriticalSection() { kav_leave_critical_section(_flags); }
	CriticalSection(const CriticalSection &) = delete;
	CriticalSection &operator=(const CriticalSection &) = delete;

private:
	const irqstate_t _flags;
};

int fdcan_irq(int irq, void *, void *)
{
	// All four interrupts share this handler; the number tells both the controller and the line,
	// where IT1 carries completed transmissions and IT0 the rest.
	const int index = (irq == STM32_IRQ_FDCAN2_IT0 || irq == STM32_IRQ_FDCAN2_IT1) ? 1 : 0;
	const bool tx_line = irq == STM32_IRQ_FDCAN1_IT1 || irq == STM32_IRQ_FDCAN2_IT1;
	CanIface *iface = ifaces[index];

	if (!iface) {
		putreg32(tx_line ? FDCAN_IR_TC : FDCAN_IR_RF1F, kBases[index] + FDCAN_IR);
		return 0;
	}

	// Taken once, before the FIFO is read, so all frames drained in this interrupt carry the same
	// time.
	const uint64_t utc = clock::getUtcUSecFromCanInterrupt();

	if (tx_line) {
		iface->handleTxInterrupt(utc);

	} else {
		iface->handleRxInterrupt(utc);
	}

	return 0;
}

} // namespace

// --- BusEvent ---

BusEvent::BusEvent()
{
	kav_sem_init(&_sem, 0, 0);
	// The semaphore signals from interrupt to thread and has no owner, so priority inheritance
	// does not apply.
	kav_sem_setprotocol(&_sem, KAV_SEM_PRIO_NONE);
}

BusEvent::~BusEvent()
{
	kav_sem_destroy(&_sem);
}

// Returns true when signalled and false on a timeout, on another error or when there is no time
// left to wait.
bool BusEvent::wait(int64_t duration_usec)
{
	if (duration_usec <= 0) {
		return false;
	}

	struct timespec ts;
	kav_clock_gettime(KAV_CLOCK_REALTIME, &ts);
	// Splits the duration so that nanoseconds carry into seconds: at 0.9 s plus 1250000 us, ns is
	// 1150000000, which adds 1 + 1 seconds and leaves 150000000 ns.
	const uint64_t ns = uint64_t(ts.tv_nsec) + uint64_t(duration_usec % 1000000) * 1000u;
	ts.tv_sec += time_t(duration_usec / 1000000 + int64_t(ns / 1000000000u));
	ts.tv_nsec = long(ns % 1000000000u);

	int ret;

	// The end time is absolute, so a wait resumed after a signal does not get longer.
	do {
		ret = kav_sem_timedwait(&_sem, &ts);
	} while (ret == -EINTR);

	return ret == 0;
}

void BusEvent::signalFromInterrupt()
{
	// At most one post is kept, so a burst of interrupts causes one wake-up. A post made before
	// the wait begins is not lost.
	kav_sem_post_if_not_pending(&_sem);

	if (_callback) {
		// Runs in interrupt context, so the callback must not block.
		_callback(_callback_arg);
	}
}

// --- RxQueue ---

void CanIface::RxQueue::push(const uavcan::CanFrame &frame, const uint64_t &utc_usec, uavcan::CanIOFlags flags)
{
	_buf[_in].frame = frame;
	_buf[_in].utc_usec = utc_usec;
	_buf[_in].flags = flags;
	_in = uint8_t((_in + 1) % _capacity);
	_len++;

	// With 21 slots full, the new frame has just overwritten the oldest at _out; the length goes
	// back from 22 to 21 and _out moves on to the next oldest.
	if (_len > _capacity) {
		// Full: the oldest frame gives way.
		_len = _capacity;

		// Stops at the highest value instead of wrapping to 0.
		if (_overflow_cnt < 0xffffffffu) {
			_overflow_cnt++;
		}

		_out = uint8_t((_out + 1) % _capacity);
	}
}

// On an empty queue the outputs stay unchanged, so callers check the length first.
void CanIface::RxQueue::pop(uavcan::CanFrame &out_frame, uint64_t &out_utc_usec, uavcan::CanIOFlags &out_flags)
{
	if (_len > 0) {
		out_frame = _buf[_out].frame;
		out_utc_usec = _buf[_out].utc_usec;
		out_flags = _buf[_out].flags;
		_out = uint8_t((_out + 1) % _capacity);
		_len--;
	}
}

void CanIface::RxQueue::reset()
{
	_in = _out = _len = 0;
	_overflow_cnt = 0;
}

// --- CanIface ---

CanIface::CanIface(uintptr_t base, BusEvent &update_event, uint8_t self_index, CanRxItem *rx_queue_buffer,
		   uint8_t rx_queue_capacity) :
	_base(base), _self_index(self_index), _rx_queue(rx_queue_buffer, rx_queue_capacity), _update_event(update_event)
{
	// Interface 1 starts 5120 bytes after interface 0, so the two never touch each other's filters
	// or frames.
	const uint32_t window = STM32_FDCAN_RAM_BASE + self_index * kWindowBytes;
	_message_ram.std_filters = window + kStdFilterOffset;
	_message_ram.ext_filters = window + kExtFilterOffset;
	_message_ram.rx_fifo0 = window + kRxFifo0Offset;
	_message_ram.tx_fifo = window + kTxFifoOffset;
}

uint32_t CanIface::reg(uint32_t off) const { return getreg32(_base + off); }
void CanIface::setReg(uint32_t off, uint32_t v) { putreg32(v, _base + off); }

// Splits a bit into q time quanta, the first of them being the fixed sync quantum, and looks for
// the largest q that divides the kernel clock evenly. At an 80 MHz kernel clock and 500 kbit/s
// there are 160 clocks per bit: 17 does not divide them but 16 does, giving prescaler 10, bs1 13
// and bs2 2, a sample point of 14/16 = 87.5 %. Fails when no q from 3 up fits.
int CanIface::computeTimings(uint32_t target_bitrate, Timings &out)
{
	if (target_bitrate == 0) {
		return -ErrInvalidBitRate;
	}

	const uint32_t prescaler_bs = STM32_FDCAN_KERNEL_HZ / target_bitrate;
	uint32_t q = target_bitrate >= 1000000 ? 10 : 17;

	while (q >= 3 && prescaler_bs % q != 0) {
		q--;
	}

	if (q < 3) {
		return -ErrInvalidBitRate;
	}

	const uint32_t bs1_bs2_sum = q - 1;
	const uint32_t prescaler = prescaler_bs / q;

	if (prescaler < 1 || prescaler > 1024) {
		return -ErrInvalidBitRate;
	}

	// Sample point near 87.5 %, not above 90 %.
	uint32_t bs1 = (7 * bs1_bs2_sum + 3) / 8;
	uint32_t bs2 = bs1_bs2_sum - bs1;

	// Rounding can place the point too late: with q = 11, bs1 = 9 gives 10/11, about 90.9 %, so
	// bs1 becomes 8 and bs2 2, about 81.8 %.
	if (1000 * (1 + bs1) / (1 + bs1 + bs2) > 900) {
		bs1 = (7 * bs1_bs2_sum - 1) / 8;
		bs2 = bs1_bs2_sum - bs1;
	}

	// Recomputes the rate from the integer results, which catches a kernel clock that is no exact
	// multiple of the bit rate.
	if (STM32_FDCAN_KERNEL_HZ / (prescaler * (1 + bs1 + bs2)) != target_bitrate || bs1 < 1 || bs1 > 16 || bs2 < 1
	    || bs2 > 8) {
		return -ErrLogic;
	}

	// The registers hold each value less one, so the results are stored in that form; sjw 0 means
	// one quantum.
	out.prescaler = uint16_t(prescaler - 1);
	out.bs1 = uint8_t(bs1 - 1);
	out.bs2 = uint8_t(bs2 - 1);
	out.sjw = 0;
	return 0;
}

// Polls up to 1000 times with a 1 ms sleep between, so it gives up after about a second. It
// sleeps, so it must not be called inside a critical section.
bool CanIface::waitCccr(uint32_t bit, bool value)
{
	for (int i = 0; i < 1000; i++) {
		if (bool(reg(FDCAN_CCCR) & bit) == value) {
			return true;
		}

		kav_usleep(1000);
	}

	return false;
}

// Wakes the controller, enters initialization mode, sets everything up and then leaves that mode
// to join the bus. The first two steps are confirmed by polling, outside the critical sections
// because the polling sleeps.
int CanIface::init(uint32_t bitrate, OperatingMode mode)
{
	(void)mode;   // silent mode is not used by the node
	{
		CriticalSection cs;
		setReg(FDCAN_CCCR, reg(FDCAN_CCCR) & ~FDCAN_CCCR_CSR);
	}

	if (!waitCccr(FDCAN_CCCR_CSA, false)) {
		return -ErrCCCrCSANotCleared;
	}

	{
		CriticalSection cs;
		setReg(FDCAN_CCCR, reg(FDCAN_CCCR) | FDCAN_CCCR_INIT);
	}

	if (!waitCccr(FDCAN_CCCR_INIT, true)) {
		return -ErrCCCrINITNotSet;
	}

	CriticalSection cs;
	// CCE opens the protected configuration registers and can only be set while INIT is set; the
	// controller clears it again when INIT is cleared.
	setReg(FDCAN_CCCR, reg(FDCAN_CCCR) | FDCAN_CCCR_CCE);
	// Sources go off before the queue and the counters are reset, and come back on only after old
	// flags are cleared.
	setReg(FDCAN_IE, 0);

	_rx_queue.reset();
	_served_aborts_cnt = 0;
	_error_cnt = 0;

	// Forgets earlier frames, so that no later completion is matched to one of them.
	for (TxItem &t : _pending_tx) {
		t = TxItem{};
	}

	_peak_tx_mailbox_index = 0;
	_had_activity = false;

	Timings timings;
	const int res = computeTimings(bitrate, timings);

	if (res < 0) {
		setReg(FDCAN_CCCR, reg(FDCAN_CCCR) & ~FDCAN_CCCR_INIT);
		return res;
	}

	setReg(FDCAN_NBTP, (uint32_t(timings.sjw) << FDCAN_NBTP_NSJW_SHIFT) | (uint32_t(timings.prescaler) << FDCAN_NBTP_NBRP_SHIFT)
	       | (uint32_t(timings.bs1) << FDCAN_NBTP_NTSEG1_SHIFT) | (uint32_t(timings.bs2) << FDCAN_NBTP_NTSEG2_SHIFT));
	setReg(FDCAN_DBTP, (uint32_t(timings.sjw) << FDCAN_DBTP_DSJW_SHIFT) | (uint32_t(timings.prescaler) << FDCAN_DBTP_DBRP_SHIFT)
	       | (uint32_t(timings.bs1) << FDCAN_DBTP_DTSEG1_SHIFT) | (uint32_t(timings.bs2) << FDCAN_DBTP_DTSEG2_SHIFT));
	// With FD operation off, frames are sent in the classic format and the data phase timing above
	// has no effect.
	setReg(FDCAN_CCCR, reg(FDCAN_CCCR) & ~FDCAN_CCCR_FDOE);

	setReg(FDCAN_IR, 0xffffffffu);
	setReg(FDCAN_IE, FDCAN_IR_RF0N | FDCAN_IR_RF0F | FDCAN_IR_RF1N | FDCAN_IR_RF1F | FDCAN_IR_TC | FDCAN_IR_BO);
	setReg(FDCAN_ILS, FDCAN_IR_TC);   // transmission completed on line 1, the rest on line 0
	// The transmission completed flag is raised only for buffers enabled here.
	setReg(FDCAN_TXBTIE, 0xffffffffu);
	setReg(FDCAN_ILE, 3);

	const uint32_t ram_offset = _message_ram.std_filters - STM32_FDCAN_RAM_BASE;
	// Start addresses are byte offsets from the start of the message RAM; being multiples of 4,
	// they fit the register field without a shift.
	setReg(FDCAN_SIDFC, (ram_offset & FDCAN_SA_MASK) | (kStdFilterCount << FDCAN_SIDFC_LSS_SHIFT));
	setReg(FDCAN_XIDFC, ((ram_offset + kExtFilterOffset) & FDCAN_SA_MASK) | (kExtFilterCount << FDCAN_XIDFC_LSE_SHIFT));

	// Message RAM is not cleared by a reset, and an all-zero element is a disabled filter, so
	// stale contents cannot match.
	for (uint32_t off = 0; off < 0x400; off += 4) {
		putreg32(0, _message_ram.std_filters + off);   // both filter areas
	}

	// Zero selects 8-byte data fields, which makes an element two header words plus two data
	// words, the 16 bytes of kElementBytes.
	setReg(FDCAN_RXESC, 0);
	setReg(FDCAN_TXESC, 0);
	setReg(FDCAN_RXF0C, ((ram_offset + kRxFifo0Offset) & FDCAN_SA_MASK) | (kRxFifo0Count << FDCAN_RXF0C_F0S_SHIFT));
	setReg(FDCAN_TXBC, ((ram_offset + kTxFifoOffset) & FDCAN_SA_MASK) | (NumTxMailboxes << FDCAN_TXBC_TFQS_SHIFT));
	setReg(FDCAN_GFC, 0);   // frames matching no filter go to RX FIFO 0

	setReg(FDCAN_CCCR, reg(FDCAN_CCCR) & ~FDCAN_CCCR_INIT);
	return 0;
}

// Returns 1 when the frame is handed to the controller, 0 when its transmit FIFO is full and a
// negative error for a frame it cannot send. A 1 does not yet mean sent; the TX interrupt marks
// that.
int16_t CanIface::send(const uavcan::CanFrame &frame, uavcan::MonotonicTime tx_deadline, uavcan::CanIOFlags flags)
{
	if (frame.isErrorFrame() || frame.dlc > 8) {
		return -ErrUnsupportedFrame;
	}

	// Also covers the record written after the request below: without it the completion interrupt
	// could come first, find the old record and lose the loopback copy.
	CriticalSection cs;
	const uint32_t txfqs = reg(FDCAN_TXFQS);

	if (txfqs & FDCAN_TXFQS_TFQF) {
		return 0;
	}

	// The controller names the next free element, and the same index serves for its request bit
	// and for _pending_tx.
	const uint32_t index = (txfqs & FDCAN_TXFQS_TFQPI_MASK) >> FDCAN_TXFQS_TFQPI_SHIFT;
	const uint32_t el = _message_ram.tx_fifo + index * kElementBytes;

	uint32_t w0 = frame.isExtended() ? ((frame.id & uavcan::CanFrame::MaskExtID) | FDCAN_EL_XTD)
		      : ((frame.id & uavcan::CanFrame::MaskStdID) << FDCAN_EL_STDID_SHIFT);
	w0 |= frame.isRemoteTransmissionRequest() ? FDCAN_EL_RTR : 0;
	putreg32(w0, el);
	putreg32((uint32_t(frame.dlc) << FDCAN_EL_DLC_SHIFT) | (index << FDCAN_EL_MM_SHIFT), el + 4);
	// All 8 bytes are copied as two whole words whatever the dlc is; the controller sends only the
	// first dlc bytes.
	uint32_t d[2];
	memcpy(d, frame.data, 8);
	putreg32(d[0], el + 8);
	putreg32(d[1], el + 12);

	// Starts the transmission, so the element must be complete before this write.
	setReg(FDCAN_TXBAR, 1u << index);

	TxItem &t = _pending_tx[index];
	t.deadline = tx_deadline;
	t.frame = frame;
	t.index = uint8_t(index);
	t.pending = true;
	t.loopback = flags & uavcan::CanIOFlagLoopback;
	t.abort_on_error = flags & uavcan::CanIOFlagAbortOnError;

	if (index > _peak_tx_mailbox_index) {
		_peak_tx_mailbox_index = uint8_t(index);
	}

	return 1;
}

int16_t CanIface::receive(uavcan::CanFrame &out_frame, uavcan::MonotonicTime &out_ts_monotonic,
			  uavcan::UtcTime &out_ts_utc, uavcan::CanIOFlags &out_flags)
{
	// The monotonic time is that of this call, while the UTC time was stored with the frame in the
	// interrupt.
	out_ts_monotonic = clock::getMonotonic();
	CriticalSection cs;

	if (_rx_queue.getLength() == 0) {
		return 0;
	}

	uint64_t utc = 0;
	_rx_queue.pop(out_frame, utc, out_flags);
	out_ts_utc.usec = utc;
	return 1;
}

// Sorts the configs into the two filter lists by their extended flag and rejects too many before
// touching the hardware. The interface leaves the bus while the lists change.
int16_t CanIface::configureFilters(const uavcan::CanFilterConfig *configs, uint16_t num_configs)
{
	if (num_configs > NumFilters) {
		return -ErrFilterNumConfigs;
	}

	CriticalSection cs;
	setReg(FDCAN_CCCR, reg(FDCAN_CCCR) | FDCAN_CCCR_INIT);
	setReg(FDCAN_CCCR, reg(FDCAN_CCCR) | FDCAN_CCCR_CCE);

	uint32_t n_std = 0, n_ext = 0;

	for (uint16_t i = 0; i < num_configs; i++) {
		const uavcan::CanFilterConfig &c = configs[i];

		if (c.id & uavcan::CanFrame::FlagEFF) {
			// Each list fills from its own start: extended, standard, extended gives extended
			// offsets 0 and 8 and standard offset 0.
			const uint32_t el = _message_ram.ext_filters + n_ext++ * 8;
			putreg32((FDCAN_FEC_FIFO0 << FDCAN_XF_EFEC_SHIFT) | (c.id & uavcan::CanFrame::MaskExtID), el);
			putreg32((FDCAN_FT_CLASSIC << FDCAN_XF_EFT_SHIFT) | (c.mask & uavcan::CanFrame::MaskExtID), el + 4);

		} else {
			putreg32((FDCAN_FT_CLASSIC << FDCAN_SF_SFT_SHIFT) | (FDCAN_FEC_FIFO0 << FDCAN_SF_SFEC_SHIFT)
				 | ((c.id & uavcan::CanFrame::MaskStdID) << FDCAN_SF_SFID1_SHIFT) | (c.mask & uavcan::CanFrame::MaskStdID),
				 _message_ram.std_filters + n_std++ * 4);
		}
	}

	// Only the list sizes change and the start addresses stay; old elements past the new size are
	// no longer looked at.
	setReg(FDCAN_SIDFC, (reg(FDCAN_SIDFC) & FDCAN_SA_MASK) | (n_std << FDCAN_SIDFC_LSS_SHIFT));
	setReg(FDCAN_XIDFC, (reg(FDCAN_XIDFC) & FDCAN_SA_MASK) | (n_ext << FDCAN_XIDFC_LSE_SHIFT));
	setReg(FDCAN_CCCR, reg(FDCAN_CCCR) & ~FDCAN_CCCR_INIT);
	return 0;
}

// Reading changes state: the hardware counter is cleared by the read and its value added to
// _error_cnt, hence the critical section. The sum also includes frames lost to a full queue.
uint64_t CanIface::getErrorCount() const
{
	CriticalSection cs;
	_error_cnt += takeErrorLoggingCount();
	return _error_cnt + _rx_queue.getOverflowCount();
}

void CanIface::serviceRxFifo(int fifo, uint64_t utc_usec)
{
	const uint32_t cfg = reg(fifo ? FDCAN_RXF1C : FDCAN_RXF0C);
	const uint32_t status_reg = fifo ? FDCAN_RXF1S : FDCAN_RXF0S;

	// A FIFO with size 0 is not set up and has nothing to read; init() gives a size to FIFO 0
	// only.
	if (((cfg >> FDCAN_RXF0C_F0S_SHIFT) & 0x7f) == 0) {
		return;
	}

	if (reg(status_reg) & FDCAN_RXFS_RFL) {
		_error_cnt++;
		// The lost-message bit in the status register mirrors this interrupt flag, so it has to be
		// cleared here.
		setReg(FDCAN_IR, fifo ? (1u << 7) : (1u << 3));   // counted once
	}

	uint32_t status;

	// Status is read again after each frame, so frames arriving during the loop are taken too.
	while ((status = reg(status_reg)) & FDCAN_RXFS_FL_MASK) {
		const uint32_t get = (status & FDCAN_RXFS_GI_MASK) >> FDCAN_RXFS_GI_SHIFT;
		const uintptr_t el = STM32_FDCAN_RAM_BASE + (cfg & FDCAN_SA_MASK) + get * kElementBytes;
		const uint32_t w0 = getreg32(el);
		const uint32_t w1 = getreg32(el + 4);

		uavcan::CanFrame frame;
		frame.id = (w0 & FDCAN_EL_XTD) ? ((w0 & FDCAN_EL_ID_MASK) | uavcan::CanFrame::FlagEFF)
			   : ((w0 >> FDCAN_EL_STDID_SHIFT) & uavcan::CanFrame::MaskStdID);
		frame.id |= (w0 & FDCAN_EL_RTR) ? uavcan::CanFrame::FlagRTR : 0;
		frame.id |= (w0 & FDCAN_EL_ESI) ? uavcan::CanFrame::FlagERR : 0;
		frame.dlc = uint8_t((w1 >> FDCAN_EL_DLC_SHIFT) & 0xf);
		const uint32_t d[2] = {getreg32(el + 8), getreg32(el + 12)};
		memcpy(frame.data, d, 8);

		// Hands the element back to the controller, which may refill it at once; all four words
		// must have been read by then.
		setReg(fifo ? FDCAN_RXF1A : FDCAN_RXF0A, get);
		_rx_queue.push(frame, utc_usec, 0);
		_had_activity = true;
	}

	_update_event.signalFromInterrupt();
	pollErrorFlagsFromISR();
}

void CanIface::handleRxInterrupt(uint64_t utc_usec)
{
	const uint32_t ir = reg(FDCAN_IR);

	if (ir & (FDCAN_IR_RF0N | FDCAN_IR_RF0F)) {
		// Cleared before the FIFO is drained: a frame that comes in afterwards sets the flag again
		// and is not missed.
		setReg(FDCAN_IR, FDCAN_IR_RF0N | FDCAN_IR_RF0F);
		serviceRxFifo(0, utc_usec);

	} else if (ir & (FDCAN_IR_RF1N | FDCAN_IR_RF1F)) {
		setReg(FDCAN_IR, FDCAN_IR_RF1N | FDCAN_IR_RF1F);
		serviceRxFifo(1, utc_usec);

	} else if (ir & FDCAN_IR_BO) {
		setReg(FDCAN_IR, FDCAN_IR_BO);
		handleBusOff();
	}
}

void CanIface::handleTxInterrupt(uint64_t utc_usec)
{
	const uint32_t ir = reg(FDCAN_IR);

	if (ir & FDCAN_IR_TC) {
		setReg(FDCAN_IR, FDCAN_IR_TC);

		// Loopback copies are dated one microsecond before the interrupt; the test keeps a time of
		// 0 from wrapping to a huge value.
		if (utc_usec > 0) {
			utc_usec--;
		}

		const uint32_t occurred = reg(FDCAN_TXBTO);

		for (unsigned i = 0; i < NumTxMailboxes; i++) {
			TxItem &t = _pending_tx[i];

			// The occurred bits stay set until the element is used again, so pending is what keeps
			// an old completion from being reported twice.
			if ((occurred & (1u << i)) && t.pending) {
				if (t.loopback) {
					_rx_queue.push(t.frame, utc_usec, uavcan::CanIOFlagLoopback);
				}

				t.pending = false;
			}
		}

		_update_event.signalFromInterrupt();
		pollErrorFlagsFromISR();

	} else if (ir & FDCAN_IR_BO) {
		setReg(FDCAN_IR, FDCAN_IR_BO);
		handleBusOff();
	}
}

void CanIface::handleBusOff()
{
	// The controller sets INIT by itself on bus-off; clearing it starts the recovery.
	setReg(FDCAN_CCCR, reg(FDCAN_CCCR) & ~FDCAN_CCCR_INIT);
}

uint32_t CanIface::takeErrorLoggingCount() const
{
	// reading ECR clears its error logging counter
	return (reg(FDCAN_ECR) & FDCAN_ECR_CEL_MASK) >> FDCAN_ECR_CEL_SHIFT;
}

// Despite its name it is also called from select(), which holds a critical section for it. It does
// nothing unless bus errors were logged since the last read.
void CanIface::pollErrorFlagsFromISR()
{
	const uint32_t cel = takeErrorLoggingCount();

	if (cel == 0) {
		return;
	}

	_error_cnt += cel;

	const uint32_t requested = reg(FDCAN_TXBRP);

	for (unsigned i = 0; i < NumTxMailboxes; i++) {
		TxItem &t = _pending_tx[i];

		// Cancels only frames that are still waiting and asked for an abort on error. Clearing
		// pending at once means no loopback copy is made, even if the frame still gets through.
		if (t.pending && t.abort_on_error && (requested & (1u << i))) {
			setReg(FDCAN_TXBCR, 1u << i);
			t.pending = false;
			_error_cnt++;
			_served_aborts_cnt++;
		}
	}
}

void CanIface::discardTimedOutTxMailboxes(uavcan::MonotonicTime current_time)
{
	CriticalSection cs;
	const uint32_t requested = reg(FDCAN_TXBRP);

	for (unsigned i = 0; i < NumTxMailboxes; i++) {
		TxItem &t = _pending_tx[i];

		// A frame whose deadline equals the current time is kept; only later calls drop it, and
		// each drop counts as an error.
		if (t.pending && (requested & (1u << i)) && t.deadline.usec < current_time.usec) {
			setReg(FDCAN_TXBCR, 1u << i);
			t.pending = false;
			_error_cnt++;
		}
	}
}

// The size test makes an interface that was never set up report no room, as its transmit FIFO then
// has size 0.
bool CanIface::canAcceptNewTxFrame() const
{
	const uint32_t size = (reg(FDCAN_TXBC) >> FDCAN_TXBC_TFQS_SHIFT) & 0x3f;
	return size != 0 && !(reg(FDCAN_TXFQS) & FDCAN_TXFQS_TFQF);
}

bool CanIface::isRxBufferEmpty() const
{
	CriticalSection cs;
	return _rx_queue.getLength() == 0;
}

// Reads and clears the flag in one critical section, so a frame arriving in between is not
// forgotten.
bool CanIface::hadActivity()
{
	CriticalSection cs;
	const bool ret = _had_activity;
	_had_activity = false;
	return ret;
}

// --- CanDriver ---

CanDriver::CanDriver(CanRxItem (&rx_queue_storage)[uavcan::MaxCanIfaces][21]) :
	_if0(STM32_FDCAN1_BASE, _update_event, 0, rx_queue_storage[0], 21),
	_if1(STM32_FDCAN2_BASE, _update_event, 1, rx_queue_storage[1], 21)
{
}

void CanDriver::initOnce()
{
	CriticalSection cs;
	// The clock comes first, since the peripheral needs it, then a reset pulse brings both
	// controllers to a known state.
	modifyreg32(STM32_RCC_APB1HENR, 0, RCC_APB1HENR_FDCANEN);
	modifyreg32(STM32_RCC_APB1HRSTR, 0, RCC_APB1HRSTR_FDCANRST);
	modifyreg32(STM32_RCC_APB1HRSTR, RCC_APB1HRSTR_FDCANRST, 0);

	// Handlers are attached before the lines are enabled, and for both controllers even if just
	// one is used, so the handler must cope with a null interface.
	kav_irq_attach(STM32_IRQ_FDCAN1_IT0, fdcan_irq, nullptr);
	kav_irq_attach(STM32_IRQ_FDCAN1_IT1, fdcan_irq, nullptr);
	kav_irq_attach(STM32_IRQ_FDCAN2_IT0, fdcan_irq, nullptr);
	kav_irq_attach(STM32_IRQ_FDCAN2_IT1, fdcan_irq, nullptr);
	up_enable_irq(STM32_IRQ_FDCAN1_IT0);
	up_enable_irq(STM32_IRQ_FDCAN1_IT1);
	up_enable_irq(STM32_IRQ_FDCAN2_IT0);
	up_enable_irq(STM32_IRQ_FDCAN2_IT1);
}

int CanDriver::init(uint32_t bitrate, CanIface::OperatingMode mode, uint32_t enabledInterfaces)
{
	_enabledInterfaces = enabledInterfaces;

	if (!_initialized_once) {
		_initialized_once = true;
		initOnce();
	}

	int res = 0;
	CanIface *const own[uavcan::MaxCanIfaces] = {&_if0, &_if1};

	for (uint8_t i = 0; i < uavcan::MaxCanIfaces; i++) {
		if (enabledInterfaces & (1u << i)) {
			// One more than the highest enabled index, not a count: mask 2 gives 2, and loops then
			// pass over interface 0 as well.
			_num_ifaces = uint8_t(i + 1);
			// Entered before init(), which turns interrupts on, so the first one already finds its
			// interface; a failure takes the entry out again.
			ifaces[i] = own[i];
			res = own[i]->init(bitrate, mode);

			if (res < 0) {
				ifaces[i] = nullptr;
				return res;
			}
		}
	}

	return res;
}

// Gives null for an index out of range and for an interface that was not brought up.
uavcan::ICanIface *CanDriver::getIface(uint8_t iface_index)
{
	return iface_index < uavcan::MaxCanIfaces ? ifaces[iface_index] : nullptr;
}

const uavcan::ICanIface *CanDriver::getIface(uint8_t iface_index) const
{
	return iface_index < uavcan::MaxCanIfaces ? ifaces[iface_index] : nullptr;
}

uavcan::CanSelectMasks CanDriver::makeSelectMasks(const uavcan::CanFrame *(&pending_tx)[uavcan::MaxCanIfaces]) const
{
	uavcan::CanSelectMasks msk;
	const CanIface *const own[uavcan::MaxCanIfaces] = {&_if0, &_if1};

	for (uint8_t i = 0; i < _num_ifaces; i++) {
		if (!own[i]->isRxBufferEmpty()) {
			msk.read |= uint8_t(1u << i);
		}

		// Write readiness is reported only where the caller has a frame waiting.
		if (pending_tx[i] && own[i]->canAcceptNewTxFrame()) {
			msk.write |= uint8_t(1u << i);
		}
	}

	return msk;
}

// Expires old frames first, as this can free transmit elements, then waits only if nothing
// requested is ready. The masks returned show everything that is ready, not just what was asked
// for, and the result is always 1.
int16_t CanDriver::select(uavcan::CanSelectMasks &inout_masks, const uavcan::CanFrame *(&pending_tx)[uavcan::MaxCanIfaces],
			  uavcan::MonotonicTime blocking_deadline)
{
	const uavcan::MonotonicTime now = clock::getMonotonic();
	_if0.discardTimedOutTxMailboxes(now);
	_if1.discardTimedOutTxMailboxes(now);
	{
		CriticalSection cs;
		_if0.pollErrorFlagsFromISR();
		_if1.pollErrorFlagsFromISR();
	}

	const uavcan::CanSelectMasks requested = inout_masks;
	inout_masks = makeSelectMasks(pending_tx);

	if (!(inout_masks.read & requested.read) && !(inout_masks.write & requested.write)) {
		// A deadline already past gives a duration of 0 or less, so the call does not block.
		_update_event.wait(int64_t(blocking_deadline.usec) - int64_t(now.usec));
		// Computed again whatever ended the wait; after a timeout or a leftover post the masks may
		// still be empty.
		inout_masks = makeSelectMasks(pending_tx);
	}

	return 1;
}

} // namespace uavcan_stm32h7

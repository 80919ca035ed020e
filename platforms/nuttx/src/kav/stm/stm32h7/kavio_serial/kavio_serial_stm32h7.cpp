// USART6 back-end of the co-processor link: the request leaves by TX DMA, the reply arrives by RX DMA,
// and the idle line (or a full packet) ends it. The status word is set by whichever completion
// comes first; the others find it set and do nothing.

#include <kav_arch/kavio_serial.h>

#include <chip/regs.h>
#include <chip/stm32_gpio.h>
#include <chip/stm32h7_irq.h>
#include <chip/stm32h7_rcc.h>
#include <chip/stm32h7_usart.h>
#include <drivers/drv_hrt.h>
#include <kav_os/irq.h>
#include <kav_os/time.h>

#include <errno.h>
#include <new>

namespace
{

constexpr uintptr_t kCr1 = STM32_USART6_BASE + STM32_USART_CR1_OFFSET;
constexpr uintptr_t kCr2 = STM32_USART6_BASE + STM32_USART_CR2_OFFSET;
constexpr uintptr_t kCr3 = STM32_USART6_BASE + STM32_USART_CR3_OFFSET;
constexpr uintptr_t kBrr = STM32_USART6_BASE + STM32_USART_BRR_OFFSET;
constexpr uintptr_t kIsr = STM32_USART6_BASE + STM32_USART_ISR_OFFSET;
constexpr uintptr_t kIcr = STM32_USART6_BASE + STM32_USART_ICR_OFFSET;
constexpr uintptr_t kRdr = STM32_USART6_BASE + STM32_USART_RDR_OFFSET;
constexpr uintptr_t kTdr = STM32_USART6_BASE + STM32_USART_TDR_OFFSET;

// 100 MHz / 67: about 1.5 Mbit/s
constexpr uint32_t kBaudDivisor = 67;

constexpr uint32_t kPinTx = GPIO_ALT | GPIO_AF(7) | GPIO_SPEED_25MHz | GPIO_PUSHPULL | GPIO_PULLUP | GPIO_PORTC | GPIO_PIN6;
constexpr uint32_t kPinRx = GPIO_ALT | GPIO_AF(7) | GPIO_SPEED_25MHz | GPIO_PUSHPULL | GPIO_PULLUP | GPIO_PORTC | GPIO_PIN7;

constexpr uint32_t kDmaRx = DMA_SCR_DIR_P2M | DMA_SCR_MINC | DMA_SCR_PSIZE_8BITS | DMA_SCR_MSIZE_8BITS | DMA_SCR_PRIHI;
constexpr uint32_t kDmaTx = DMA_SCR_DIR_M2P | DMA_SCR_MINC | DMA_SCR_PSIZE_8BITS | DMA_SCR_MSIZE_8BITS;

constexpr uint32_t kErrorFlags = USART_ISR_ORE | USART_ISR_NE | USART_ISR_FE;
constexpr hrt_abstime kExchangeTimeoutUs = 10000;

} // namespace

uint8_t ArchKAVIOSerial::_io_buffer_storage[96] __attribute__((aligned(32)));

KAVIO_serial *kavio_serial_interface()
{
	return new (std::nothrow) ArchKAVIOSerial();
}

ArchKAVIOSerial::ArchKAVIOSerial() :
	_pc_dmaerrs(perf_alloc(PC_COUNT, "arch_kavio_serial: DMA errors"))
{
	// Starts at 0: the semaphore signals from interrupt to waiter and is not held like a lock, so
	// priority inheritance is turned off.
	kav_sem_init(&_completion_semaphore, 0, 0);
	kav_sem_setprotocol(&_completion_semaphore, KAV_SEM_PRIO_NONE);
}

ArchKAVIOSerial::~ArchKAVIOSerial()
{
	if (_tx_dma) {
		stm32_dmastop(_tx_dma);
		stm32_dmafree(_tx_dma);
	}

	if (_rx_dma) {
		stm32_dmastop(_rx_dma);
		stm32_dmafree(_rx_dma);
	}

	putreg32(0, kCr1);
	putreg32(0, kCr2);
	putreg32(0, kCr3);

	if (_irq_attached) {
		up_disable_irq(STM32_IRQ_USART6);
		kav_irq_detach(STM32_IRQ_USART6);
	}

	stm32_unconfiggpio(kPinTx);
	stm32_unconfiggpio(kPinRx);
	modifyreg32(STM32_RCC_APB2ENR, RCC_APB2ENR_USART6EN, 0);

	kav_sem_destroy(&_completion_semaphore);
	perf_free(_pc_dmaerrs);
}

int ArchKAVIOSerial::init()
{
	_tx_dma = stm32_dmachannel(DMAMAP_MAP(2, DMAMUX1_REQ_USART6_TX));
	_rx_dma = stm32_dmachannel(DMAMAP_MAP(2, DMAMUX1_REQ_USART6_RX));

	// A stream that was obtained stays in its member for the destructor to free.
	if (_tx_dma == nullptr || _rx_dma == nullptr) {
		return -1;
	}

	modifyreg32(STM32_RCC_APB2ENR, 0, RCC_APB2ENR_USART6EN);
	stm32_configgpio(kPinTx);
	stm32_configgpio(kPinRx);

	// The USART is disabled first, since the baud rate register can be written only while UE is 0.
	putreg32(0, kCr1);
	putreg32(0, kCr2);
	putreg32(0, kCr3);
	(void)getreg32(kIsr);
	(void)getreg32(kRdr);
	putreg32(USART_ICR_ALL, kIcr);
	putreg32(kBaudDivisor, kBrr);

	// The handler is in place before CR3 and CR1 enable the error and idle interrupts.
	kav_irq_attach(STM32_IRQ_USART6, _interrupt, this);
	up_enable_irq(STM32_IRQ_USART6);
	_irq_attached = true;

	putreg32(USART_CR3_EIE, kCr3);
	putreg32(USART_CR1_RE | USART_CR1_TE | USART_CR1_UE | USART_CR1_IDLEIE, kCr1);

	return KAVIO_serial::init(reinterpret_cast<IOPacket *>(_io_buffer_storage));
}

// Arms reception before sending, so the reply's first byte has a stream waiting for it, then
// sleeps until a completion posts the semaphore or 10 ms have passed. The caller must hold the bus
// lock: packet, status and semaphore serve one exchange at a time.
int ArchKAVIOSerial::_bus_exchange(IOPacket *packet)
{
	_current_packet = packet;

	putreg32(USART_ICR_ALL, kIcr);
	(void)getreg32(kRdr);
	perf_begin(_pc_txns);
	// Set before the stream starts, because _do_rx_dma_callback ignores a completion in any other
	// state.
	_rx_dma_status = _dma_status_waiting;

	// The reply's length is not known yet, so room for all 68 bytes is armed; a shorter reply is
	// ended by the idle line.
	stm32_dmasetup(_rx_dma, kRdr, uintptr_t(packet), sizeof(IOPacket), kDmaRx);
	stm32_dmastart(_rx_dma, _dma_callback, this, false);
	modifyreg32(kCr3, 0, USART_CR3_DMAR);

	// DMA reads memory, not the cache, so the request is written back first; the 96 bytes are
	// three whole 32-byte lines.
	up_clean_dcache(uintptr_t(packet), uintptr_t(packet) + sizeof(_io_buffer_storage));
	stm32_dmasetup(_tx_dma, kTdr, uintptr_t(packet), PKT_SIZE(*packet), kDmaTx);
	stm32_dmastart(_tx_dma, nullptr, nullptr, false);
	modifyreg32(kCr3, 0, USART_CR3_DMAT);

	// A fixed deadline keeps waits interrupted by a signal from stretching the total.
	const hrt_abstime deadline = hrt_absolute_time() + kExchangeTimeoutUs;
	int ret = -ETIMEDOUT;

	for (;;) {
		const hrt_abstime now = hrt_absolute_time();

		if (now >= deadline) {
			ret = -ETIMEDOUT;
			break;
		}

		ret = kav_sem_wait_us(&_completion_semaphore, deadline - now);

		if (ret != -EINTR) {
			break;
		}
	}

	if (ret == -ETIMEDOUT && _rx_dma_status == _dma_status_waiting) {
		_abort_dma();
		_rx_dma_status = _dma_status_inactive;
		kav_usleep(100);
		perf_count(_pc_timeouts);
		perf_cancel(_pc_txns);
		return -ETIMEDOUT;
	}

	// a completion that came as the wait ran out still counts
	const uint32_t status = _rx_dma_status;
	_rx_dma_status = _dma_status_inactive;

	// The completion was posted after the wait gave up; its post is taken back, or the next
	// exchange would return at once.
	if (ret == -ETIMEDOUT) {
		(void)kav_sem_trywait(&_completion_semaphore);
	}

	if (status & _dma_status_error) {
		perf_count(_pc_dmaerrs);
		perf_end(_pc_txns);
		return -EIO;
	}

	// Drops the cached lines so that the CPU sees what the DMA wrote.
	up_invalidate_dcache(uintptr_t(packet), uintptr_t(packet) + sizeof(_io_buffer_storage));
	const uint8_t crc = packet->crc;
	packet->crc = 0;
	const bool corrupt = crc != crc_packet(packet) || PKT_CODE(*packet) == PKT_CODE_CORRUPT;
	packet->crc = crc;
	perf_end(_pc_txns);

	if (corrupt) {
		perf_count(_pc_crcerrs);
		return -EIO;
	}

	return 0;
}

void ArchKAVIOSerial::_dma_callback(DMA_HANDLE, uint8_t status, void *arg)
{
	if (arg) {
		static_cast<ArchKAVIOSerial *>(arg)->_do_rx_dma_callback(status);
	}
}

// Ends an exchange for all paths: a DMA completion, the idle line or a line error.
void ArchKAVIOSerial::_do_rx_dma_callback(unsigned status)
{
	if (_rx_dma_status != _dma_status_waiting) {
		return;   // only the first completion of an exchange counts
	}

	const uint32_t sr = getreg32(kIsr);

	// A byte still in the receiver, or an overrun, means more arrived than the DMA took, so even a
	// success becomes an error.
	if (sr & (USART_ISR_ORE | USART_ISR_RXNE)) {
		(void)getreg32(kRdr);
		status = _dma_status_error;
	}

	// The status is stored before the post, since the woken waiter reads it.
	_rx_dma_status = status;
	modifyreg32(kCr3, USART_CR3_DMAR | USART_CR3_DMAT, 0);
	_stop_dmas();
	kav_sem_post(&_completion_semaphore);
}

int ArchKAVIOSerial::_interrupt(int, void *, void *arg)
{
	if (arg) {
		static_cast<ArchKAVIOSerial *>(arg)->_do_interrupt();
	}

	return 0;
}

void ArchKAVIOSerial::_do_interrupt()
{
	const uint32_t sr = getreg32(kIsr);
	// Clears just the flags seen in sr, so one raised in between still interrupts.
	putreg32(sr & (kErrorFlags | USART_ISR_IDLE | USART_ISR_PE), kIcr);

	if (sr & (kErrorFlags | USART_ISR_RXNE)) {
		(void)getreg32(kRdr);
	}

	if (sr & kErrorFlags) {
		if (_rx_dma_status == _dma_status_waiting) {
			_abort_dma();
			perf_count(_pc_uerrs);
			_do_rx_dma_callback(_dma_status_error);
		}

		return;
	}

	if ((sr & USART_ISR_IDLE) && _rx_dma_status == _dma_status_waiting) {
		// PKT_SIZE below reads the count that the DMA has written, hence the invalidate.
		up_invalidate_dcache(uintptr_t(_current_packet), uintptr_t(_current_packet) + sizeof(_io_buffer_storage));
		// A reply of 2 registers leaves 60 of the 68 bytes open, so 8 were received and 4 + 2 x 2
		// = 8 were needed: complete. With only 6 received it would count as a bad idle.
		const size_t received = sizeof(IOPacket) - stm32_dmaresidual(_rx_dma);
		stm32_dmastop(_rx_dma);

		if (received > 0 && received >= PKT_SIZE(*_current_packet)) {
			perf_count(_pc_idle);
			_do_rx_dma_callback(DMA_STATUS_TCIF);

		} else {
			perf_count(_pc_badidle);
			_do_rx_dma_callback(_dma_status_error);
		}
	}
}

void ArchKAVIOSerial::_stop_dmas()
{
	stm32_dmastop(_tx_dma);
	stm32_dmastop(_rx_dma);
}

// Requests are switched off in the USART before the streams stop, then the receiver is emptied and
// its flags cleared. Status and semaphore are left to the caller.
void ArchKAVIOSerial::_abort_dma()
{
	modifyreg32(kCr3, USART_CR3_DMAR | USART_CR3_DMAT, 0);
	_stop_dmas();
	(void)getreg32(kIsr);
	(void)getreg32(kRdr);
	putreg32(USART_ICR_ALL, kIcr);
}

// The FDCAN driver on the controller model and the simulated bus: bit timing, the TX FIFO, loopback,
// the receive queue, filters, a peer at another bit rate.
#include <gtest/gtest.h>

#include "can_driver.hpp"
#include "clock.hpp"
#include "../kit/node_status.h"
#include "../kit/transfer.h"

#include <chip/regs.h>
#include <chip/stm32h7_fdcan.h>
#include <kav_chip/fdcan_model.h>
#include <kav_devices/can_bus.h>
#include <kav_devices/can_test_peer.h>
#include <kav_devices/sim_dronecan_node.h>
#include <kav_host/lockstep.h>
#include <kav_os/time.h>

#include <memory>
#include <vector>

using namespace uavcan_stm32h7;
using kav::chip::CanWireFrame;

namespace
{

using Peer = kav::devices::CanTestPeer;

// Fills all 8 bytes whatever the dlc, so a dlc of 9 can be asked for without writing past the
// array. The bytes count up from fill: 0x10 gives 0x14 in data[4].
uavcan::CanFrame frame(uint32_t id, uint8_t dlc, uint8_t fill)
{
	uavcan::CanFrame f;
	f.id = id;
	f.dlc = dlc;

	for (int i = 0; i < 8; i++) { f.data[i] = uint8_t(fill + i); }

	return f;
}

// Ten seconds ahead, longer than a case sleeps with such a frame pending, so a frame sent with it
// doesn't time out.
uavcan::MonotonicTime far_deadline()
{
	uavcan::MonotonicTime t;
	t.usec = clock::getMonotonic().usec + 10000000;
	return t;
}

// Each case gets a new bus and a new driver with only the first interface enabled. The controller
// model is shared between cases, which is why TearDown() has to put it back to rest.
class CanDriverTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// Starts the timer behind the deadlines and time stamps, before anything reads it.
		SystemClock::instance();
		bus = std::make_unique<kav::devices::CanBus>("can0", 1000000);
		// The wiring goes both ways: the controller is told its bus here, and the bus is given the
		// controller as a node on the next line.
		kav::chip::fdcan_attach(0, bus.get());
		bus->attach(&kav::chip::fdcan_node(0));
		helper = std::make_unique<CanInitHelper>(1);
		ASSERT_EQ(helper->init(1000000), 0);
		iface = static_cast<CanIface *>(helper->driver.getIface(0));
		ASSERT_NE(iface, nullptr);
	}

	void TearDown() override
	{
		// Off the bus with nothing pending for the next case.
		putreg32(0xffffffffu, STM32_FDCAN1_BASE + FDCAN_TXBCR);
		putreg32(FDCAN_CCCR_INIT, STM32_FDCAN1_BASE + FDCAN_CCCR);
		// The model holds a pointer to the bus, so it is cleared before the bus is destroyed.
		kav::chip::fdcan_attach(0, nullptr);
		bus.reset();
		helper.reset();
	}

	std::unique_ptr<kav::devices::CanBus> bus;
	std::unique_ptr<CanInitHelper> helper;
	CanIface *iface{nullptr};
};

} // namespace

TEST(CanTimings, Table)
{
	struct Case {
		uint32_t rate;
		int result;
		uint16_t prescaler;
		uint8_t bs1, bs2;   // register values
	};
	// The rate has to divide 24 MHz exactly. 250000 needs 96 clocks per bit, which is 6 x 16
	// quanta, so the prescaler register holds 5; 125000 needs 192, or 12 x 16, so it holds 11.
	const Case cases[] = {
		{1000000, 0, 2, 5, 0},    // 8 quanta of 125 ns: 3 x (1 + 6 + 1)
		{500000, 0, 2, 12, 1},    // 16 quanta: 3 x (1 + 13 + 2)
		{250000, 0, 5, 12, 1},
		{125000, 0, 11, 12, 1},
		{0, -1002, 0, 0, 0},
		{1043478, -1002, 0, 0, 0},   // 24 MHz / rate = 23: no quanta count from 10 down to 3 divides it
		{1000, -1002, 0, 0, 0},      // prescaler 1500
	};

	for (const Case &c : cases) {
		CanIface::Timings t;
		EXPECT_EQ(CanIface::computeTimings(c.rate, t), c.result) << c.rate;

		if (c.result == 0) {
			EXPECT_EQ(t.prescaler, c.prescaler) << c.rate;
			EXPECT_EQ(t.bs1, c.bs1) << c.rate;
			EXPECT_EQ(t.bs2, c.bs2) << c.rate;
			// The 3 in the divisor below is the sync quantum plus the one that bs1 and bs2 each
			// leave out. For 500000: 24 MHz / (3 x (3 + 12 + 1)) = 500000.
			EXPECT_EQ(t.sjw, 0) << c.rate;
			// The controller's own arithmetic gives the rate back.
			EXPECT_EQ(24000000u / ((t.prescaler + 1u) * (3u + t.bs1 + t.bs2)), c.rate);
		}
	}
}

TEST_F(CanDriverTest, FrameOnTheBusAndBitTimingRegisters)
{
	// SetUp() initialised at 1 Mbit/s, so the fields must hold the first row of the timing table:
	// prescaler from bit 16, bs1 from bit 8, bs2 from bit 0.
	const uint32_t nbtp = getreg32(STM32_FDCAN1_BASE + FDCAN_NBTP);
	EXPECT_EQ((nbtp >> 16) & 0x1ff, 2u);
	EXPECT_EQ((nbtp >> 8) & 0xff, 5u);
	EXPECT_EQ(nbtp & 0x7f, 0u);

	Peer peer(1000000);
	bus->attach(&peer);
	// FlagEFF travels inside the id and selects the 29-bit format; the peer must hear the id
	// without it.
	ASSERT_EQ(iface->send(frame(0x1234567 | uavcan::CanFrame::FlagEFF, 5, 0x10), far_deadline(), 0), 1);
	ASSERT_EQ(iface->send(frame(0x123, 2, 0x40), far_deadline(), 0), 1);
	kav_usleep(2000);
	ASSERT_EQ(peer.heard.size(), 2u);
	EXPECT_TRUE(peer.heard[0].extended);
	EXPECT_EQ(peer.heard[0].id, 0x1234567u);
	EXPECT_EQ(peer.heard[0].dlc, 5);
	EXPECT_EQ(peer.heard[0].data[4], 0x14);
	EXPECT_FALSE(peer.heard[1].extended);
	EXPECT_EQ(peer.heard[1].id, 0x123u);
	EXPECT_EQ(peer.heard[1].data[1], 0x41);
	bus->detach(&peer);
}

TEST_F(CanDriverTest, UnsupportedFrameTouchesNoRegister)
{
	// The FIFO status holds the put index and the fill level, so an unchanged value shows that no
	// element was taken by the refused frames.
	const uint32_t before = getreg32(STM32_FDCAN1_BASE + FDCAN_TXFQS);
	EXPECT_EQ(iface->send(frame(0x10, 9, 0), far_deadline(), 0), -1004);
	EXPECT_EQ(iface->send(frame(0x10 | uavcan::CanFrame::FlagERR, 1, 0), far_deadline(), 0), -1004);
	EXPECT_EQ(getreg32(STM32_FDCAN1_BASE + FDCAN_TXFQS), before);
	EXPECT_EQ(getreg32(STM32_FDCAN1_BASE + FDCAN_TXBRP), 0u);
}

TEST_F(CanDriverTest, FullTxFifoRefusesUntilAnElementCompletes)
{
	// Nobody acknowledges: the frames stay pending.
	for (int i = 0; i < 32; i++) {
		ASSERT_EQ(iface->send(frame(0x100 + i, 8, 0), far_deadline(), 0), 1) << i;
	}

	// A full FIFO is reported as 0, not as an error. The second try, after 1 ms, shows that time
	// alone frees nothing: without an acknowledgement the controller keeps retrying.
	EXPECT_EQ(iface->send(frame(0x200, 8, 0), far_deadline(), 0), 0);
	kav_usleep(1000);
	EXPECT_EQ(iface->send(frame(0x200, 8, 0), far_deadline(), 0), 0);

	Peer peer(1000000);
	bus->attach(&peer);
	// An 8-byte frame takes at least 108 bits, so 500 us at 1 Mbit/s has room for only a few of
	// the 32. One completed element is enough for the next send() to succeed.
	kav_usleep(500);
	EXPECT_GT(peer.heard.size(), 0u);
	EXPECT_EQ(iface->send(frame(0x200, 8, 0), far_deadline(), 0), 1);
	bus->detach(&peer);
}

TEST_F(CanDriverTest, LoopbackComesBackWithTheCompletionTimeLessOne)
{
	Peer peer(1000000);
	bus->attach(&peer);
	uavcan::UtcDuration set;
	// Far above the 10000 us limit of adjustUtc(), so this is a jump even if an earlier case has
	// already set UTC.
	set.usec = 5000000000;
	clock::adjustUtc(set);   // UTC set (a jump)
	// The peer notes times in simulator time; this offset converts them to UTC. It is taken after
	// the jump, and no small adjustment follows that would make it drift.
	const int64_t utc_minus_virtual = int64_t(clock::getUtc().usec) - int64_t(kav::host::now());

	ASSERT_EQ(iface->send(frame(0x55, 3, 7), far_deadline(), uavcan::CanIOFlagLoopback), 1);
	kav_usleep(1000);
	ASSERT_EQ(peer.heard_at.size(), 1u);

	uavcan::CanFrame f;
	uavcan::MonotonicTime mono;
	uavcan::UtcTime utc;
	uavcan::CanIOFlags flags = 0;
	ASSERT_EQ(iface->receive(f, mono, utc, flags), 1);
	EXPECT_EQ(flags, uavcan::CanIOFlagLoopback);
	EXPECT_EQ(f.id, 0x55u);
	EXPECT_EQ(f.data[2], 9);
	// If the peer heard the frame at 1000 and the offset is 5000000000, the stamp must be
	// 5000000999.
	EXPECT_EQ(int64_t(utc.usec), int64_t(peer.heard_at[0]) + utc_minus_virtual - 1);
	// One transmission gives exactly one loopback frame.
	EXPECT_EQ(iface->receive(f, mono, utc, flags), 0);
	bus->detach(&peer);
}

TEST_F(CanDriverTest, ReceiveQueueKeepsTheNewest21)
{
	Peer peer(1000000);

	// One frame more than the queue holds, with ids 0x300 to 0x315. Nothing calls receive() while
	// they arrive, so the last one pushes out 0x300.
	for (int i = 0; i < 22; i++) {
		CanWireFrame w;
		w.id = 0x300 + i;
		w.dlc = 1;
		w.data[0] = uint8_t(i);
		peer.out.push_back(w);
	}

	const uint64_t errors_before = iface->getErrorCount();
	bus->attach(&peer);
	kav_usleep(5000);
	// The dropped frame shows up as a single error.
	EXPECT_EQ(iface->getErrorCount(), errors_before + 1);

	uavcan::CanSelectMasks masks;
	// Bit 0 stands for the first interface. The null entries in pending say that there is nothing
	// to send, so only reading can make select() return early.
	masks.read = 1;
	const uavcan::CanFrame *pending[2] = {nullptr, nullptr};
	EXPECT_EQ(helper->driver.select(masks, pending, far_deadline()), 1);
	EXPECT_EQ(masks.read, 1);

	std::vector<uint32_t> ids;
	uavcan::CanFrame f;
	uavcan::MonotonicTime mono;
	uavcan::UtcTime utc;
	uavcan::CanIOFlags flags;

	while (iface->receive(f, mono, utc, flags) == 1) {
		ids.push_back(f.id);
		EXPECT_EQ(flags, 0);
	}

	ASSERT_EQ(ids.size(), 21u);
	EXPECT_EQ(ids.front(), 0x301u);   // the oldest went
	EXPECT_EQ(ids.back(), 0x315u);
	bus->detach(&peer);
}

TEST_F(CanDriverTest, FiltersGoToTheAreaOfTheIdsKind)
{
	// One filter of each kind: FlagEFF in the id sends the first to the extended list, and the
	// second goes to the standard list. Each list must then report a size of 1.
	uavcan::CanFilterConfig cfg[2];
	cfg[0].id = 0x123 | uavcan::CanFrame::FlagEFF;
	cfg[0].mask = 0x1fffffff | uavcan::CanFrame::FlagEFF;
	cfg[1].id = 0x12;
	cfg[1].mask = 0x7ff;
	ASSERT_EQ(iface->configureFilters(cfg, 2), 0);
	EXPECT_EQ((getreg32(STM32_FDCAN1_BASE + FDCAN_SIDFC) >> 16) & 0xff, 1u);
	EXPECT_EQ((getreg32(STM32_FDCAN1_BASE + FDCAN_XIDFC) >> 16) & 0x7f, 1u);
	// The extended list starts 0x200 bytes into the message RAM and the standard list at its base.
	// A standard element is one word with the id from bit 16 and the mask from bit 0.
	const uint32_t ext0 = getreg32(STM32_FDCAN_RAM_BASE + 0x200);
	EXPECT_EQ(ext0 & 0x1fffffff, 0x123u);
	const uint32_t std0 = getreg32(STM32_FDCAN_RAM_BASE);
	EXPECT_EQ((std0 >> 16) & 0x7ff, 0x12u);
	EXPECT_EQ(std0 & 0x7ff, 0x7ffu);
	// Filters are configured with the controller in INIT; if the bit stayed set, the interface
	// would be off the bus.
	EXPECT_EQ(getreg32(STM32_FDCAN1_BASE + FDCAN_CCCR) & FDCAN_CCCR_INIT, 0u);

	// Frames that match no filter are still taken.
	Peer peer(1000000);
	CanWireFrame w;
	w.id = 0x7;
	peer.out.push_back(w);
	bus->attach(&peer);
	kav_usleep(1000);
	EXPECT_FALSE(iface->isRxBufferEmpty());
	bus->detach(&peer);

	uavcan::CanFilterConfig many[15];
	// One more than NumFilters.
	EXPECT_EQ(iface->configureFilters(many, 15), -1008);
}

TEST_F(CanDriverTest, PeerAtAnotherRateIsCountedAndAbortsTheFrame)
{
	Peer peer(500000);
	bus->attach(&peer);
	const uint64_t before = iface->getErrorCount();
	// The deadline is 10 s away, so if the frame goes, it is the abort flag that removed it and
	// not a time-out.
	ASSERT_EQ(iface->send(frame(0x10, 8, 0), far_deadline(), uavcan::CanIOFlagAbortOnError), 1);
	kav_usleep(2000);
	EXPECT_TRUE(peer.heard.empty());
	EXPECT_GT(peer.errors, 0u);
	// The next select finds the error count up and aborts the frame: the error frames the controller
	// logged and the abort are counted.
	uavcan::CanSelectMasks masks;
	const uavcan::CanFrame *pending[2] = {nullptr, nullptr};
	// Passing the current time as the deadline makes select() do its checks without blocking.
	helper->driver.select(masks, pending, clock::getMonotonic());
	// At least one logged protocol error plus the abort itself; the number of retries in 2 ms
	// isn't fixed, hence no exact count.
	EXPECT_GE(iface->getErrorCount(), before + 2);
	EXPECT_EQ(iface->getVoluntaryTxAbortCount(), 1u);
	EXPECT_EQ(getreg32(STM32_FDCAN1_BASE + FDCAN_TXBRP), 0u);
	bus->detach(&peer);
}

TEST_F(CanDriverTest, TimedOutFrameIsDiscarded)
{
	uavcan::MonotonicTime soon;
	// With no peer to acknowledge it, the frame is still pending when its 100 us run out.
	soon.usec = clock::getMonotonic().usec + 100;
	ASSERT_EQ(iface->send(frame(0x10, 8, 0), soon, 0), 1);
	kav_usleep(1000);
	// Read after the sleep, so that errors logged during the failed attempts are already included
	// and the discard adds exactly one.
	const uint64_t before = iface->getErrorCount();
	uavcan::CanSelectMasks masks;
	const uavcan::CanFrame *pending[2] = {nullptr, nullptr};
	uavcan::MonotonicTime now = clock::getMonotonic();
	helper->driver.select(masks, pending, now);
	EXPECT_EQ(iface->getErrorCount(), before + 1);
	EXPECT_EQ(getreg32(STM32_FDCAN1_BASE + FDCAN_TXBRP), 0u);
}

namespace
{

// Accepts the two data types used below. The signature only enters the CRC of multi-frame
// transfers, so 0 will do for 341, whose status message fits in one frame; for 1034 it must equal
// the one given to send_message().
bool any_type(uavcan::TransferKind, uint16_t id, uint64_t &sig, void *)
{
	sig = id == 1034 ? 0x1122334455667788ull : 0;
	return id == 341 || id == 1034;
}

} // namespace

// A simulated node's transfers, encoded by the stand-in's own codec, come through the driver and the
// kit's reassembler.
TEST_F(CanDriverTest, SimulatedNodeTransfersReassemble)
{
	kav::devices::SimDronecanNode node(42, 1000000);
	node.set_wire(bus.get());
	node.health = uavcan::NodeStatus::HealthWarning;
	bus->attach(&node);
	node.start();

	// With the 2-byte transfer CRC this makes 32 bytes, sent as five frames of up to 7 bytes each,
	// so reassembly is really exercised.
	std::vector<uint8_t> payload(30);

	for (size_t i = 0; i < payload.size(); i++) {
		payload[i] = uint8_t(0xa0 + i);
	}

	node.send_message(20, 1034, 0x1122334455667788ull, payload);

	uavcan::TransferReassembler r(any_type, nullptr);
	std::vector<uavcan::NodeStatus> statuses;
	std::vector<uint8_t> got;

	// 250 steps of 10 ms make 2.5 s, enough for the status messages at 1 s and 2 s but not for a
	// third. Draining at each step keeps the 21-entry queue from overflowing.
	for (int step = 0; step < 250; step++) {
		kav_usleep(10000);
		uavcan::CanFrame f;
		uavcan::MonotonicTime mono;
		uavcan::UtcTime utc;
		uavcan::CanIOFlags flags;

		while (iface->receive(f, mono, utc, flags) == 1) {
			uavcan::ReassembledTransfer t;

			if (r.feed(f, mono.usec, t) == 1) {
				EXPECT_EQ(t.header.source, 42);

				if (t.header.data_type_id == 341) {
					uavcan::NodeStatus s;
					ASSERT_EQ(uavcan::decodeNodeStatus(t.payload, t.len, s), 0);
					statuses.push_back(s);

				} else {
					// Copied out because t ends with this pass of the loop.
					got.assign(t.payload, t.payload + t.len);
				}
			}
		}
	}

	bus->detach(&node);
	EXPECT_EQ(got, payload);
	ASSERT_EQ(statuses.size(), 2u);
	EXPECT_EQ(statuses[0].uptime_sec, 1u);
	EXPECT_EQ(statuses[1].uptime_sec, 2u);
	EXPECT_EQ(statuses[1].health, uavcan::NodeStatus::HealthWarning);
	EXPECT_EQ(statuses[1].mode, uavcan::NodeStatus::ModeOperational);
	EXPECT_EQ(r.errors().bad_crc + r.errors().bad_toggle + r.errors().bad_tail, 0u);
}

TEST_F(CanDriverTest, SelectWakesOnTheReceiveInterrupt)
{
	Peer peer(1000000);
	CanWireFrame w;
	w.id = 0x42;
	w.dlc = 1;
	peer.out.push_back(w);

	uavcan::CanSelectMasks masks;
	masks.read = 1;
	const uavcan::CanFrame *pending[2] = {nullptr, nullptr};
	const uint64_t t0 = kav::host::now();
	bus->attach(&peer);   // the frame is on the wire for about 50 us
	uavcan::MonotonicTime deadline;
	deadline.usec = clock::getMonotonic().usec + 100000;
	EXPECT_EQ(helper->driver.select(masks, pending, deadline), 1);
	EXPECT_EQ(masks.read, 1);
	// Far below the 100 ms deadline, so the interrupt ended the wait and not the time-out.
	EXPECT_LT(kav::host::now() - t0, 1000u);

	// Nothing more: the wait ends at the deadline with nothing ready.
	uavcan::CanFrame f;
	uavcan::MonotonicTime mono;
	uavcan::UtcTime utc;
	uavcan::CanIOFlags flags;
	// The queue has to be emptied first, or the next select() would find it readable and return at
	// once.
	ASSERT_EQ(iface->receive(f, mono, utc, flags), 1);
	// The masks are both input and output, so the request is stated again before each call.
	masks.read = 1;
	const uint64_t t1 = kav::host::now();
	deadline.usec = clock::getMonotonic().usec + 20000;
	EXPECT_EQ(helper->driver.select(masks, pending, deadline), 1);
	EXPECT_EQ(masks.read, 0);
	EXPECT_GE(kav::host::now() - t1, 20000u);
	bus->detach(&peer);
}

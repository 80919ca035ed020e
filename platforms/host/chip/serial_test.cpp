// Serial driver model: buffers, ioctls, poll, line-rate transmission, peers and pseudo-terminals.

#include <gtest/gtest.h>

#include <kav_chip/serial_model.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <kav_os/termios.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

using namespace kav::chip;

namespace
{

// Answers every byte it receives with the byte plus one.
class EchoPeer : public SerialPeer
{
public:
	explicit EchoPeer(const char *path) : _path(path) {}
	// Runs from the drain event with the big lock held, which is why it answers through the
	// _locked variant.
	void on_tx(const uint8_t *data, size_t len) override
	{
		for (size_t i = 0; i < len; ++i) {
			received.push_back(data[i]);
			// Virtual time at the end of the chunk the byte travelled in, not of the single byte.
			received_at.push_back(kav::host::now());
			const uint8_t b = uint8_t(data[i] + 1);
			serial_inject_locked(_path, &b, 1);
		}
	}
	std::vector<uint8_t> received;
	std::vector<uint64_t> received_at;
private:
	const char *_path;
};

// Opens the same non-blocking port for each test. The port outlives the fixture, so line settings
// and the overrun count carry over from one test to the next.
class SerialModelTest : public testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_EQ(serial_register(kPath, SerialKind::Uart), 0);
		fd = kav_open(kPath, KAV_O_RDWR | KAV_O_NONBLOCK);
		ASSERT_GE(fd, 0);
		// Bytes left behind by an earlier test would otherwise show up in this one.
		kav_tcflush(fd, KAV_TCIOFLUSH);
	}

	void TearDown() override
	{
		kav_close(fd);
		serial_unbind(kPath);
	}

	void set_baud(uint32_t baud)
	{
		kav_termios t{};
		ASSERT_EQ(kav_tcgetattr(fd, &t), 0);
		kav_cfsetospeed(&t, baud);
		ASSERT_EQ(kav_tcsetattr(fd, KAV_TCSANOW, &t), 0);
	}

	static constexpr const char *kPath = "/dev/ttyS6";
	int fd{-1};
};

TEST_F(SerialModelTest, NonBlockingReadAndIoctls)
{
	char buf[8];
	EXPECT_EQ(kav_read(fd, buf, sizeof(buf)), -EAGAIN);

	const uint8_t in[3] = {1, 2, 3};
	EXPECT_EQ(serial_inject(kPath, in, 3), 3);
	int waiting = 0;
	ASSERT_EQ(kav_ioctl(fd, KAV_FIONREAD, (unsigned long)&waiting), 0);
	EXPECT_EQ(waiting, 3);
	EXPECT_EQ(kav_read(fd, buf, 2), 2);
	// One byte is left of the three, and a read returns what there is rather than waiting for
	// eight.
	EXPECT_EQ(kav_read(fd, buf, 8), 1);
	EXPECT_EQ(buf[0], 3);

	// The receive buffer overruns instead of growing.
	std::vector<uint8_t> lots(600, 0x55);
	// 512 of the 600 bytes fit the empty buffer and 88 are lost. The count below is absolute, so
	// it relies on no earlier overrun on this port.
	EXPECT_EQ(serial_inject(kPath, lots.data(), lots.size()), 512);
	EXPECT_EQ(serial_overruns(kPath), 88u);

	ASSERT_EQ(kav_ioctl(fd, KAV_TIOCSINVERT, KAV_SER_INVERT_ENABLED_RX | KAV_SER_INVERT_ENABLED_TX), 0);
	ASSERT_EQ(kav_ioctl(fd, KAV_TIOCSSWAP, KAV_SER_SWAP_ENABLED), 0);
	SerialLine line{};
	ASSERT_TRUE(serial_line(kPath, &line));
	EXPECT_TRUE(line.inverted_rx && line.inverted_tx && line.swapped);
	EXPECT_FALSE(line.single_wire);
	// A command the driver does not know ends in the default case.
	EXPECT_EQ(kav_ioctl(fd, 0x1234, 0), -ENOTTY);
}

TEST_F(SerialModelTest, TransmitsAtTheLineRate)
{
	EchoPeer peer(kPath);
	ASSERT_EQ(serial_bind_peer(kPath, &peer), 0);
	set_baud(115200);   // 8N1: 10 bits, 87 us per byte

	std::vector<uint8_t> out(100);

	for (size_t i = 0; i < out.size(); ++i) {
		out[i] = uint8_t(i);
	}

	const uint64_t t0 = kav::host::now();
	// Fits the transmit buffer of 512, so even the non-blocking write takes all of it.
	ASSERT_EQ(kav_write(fd, out.data(), out.size()), 100);
	int space = 0;
	ASSERT_EQ(kav_ioctl(fd, KAV_FIONSPACE, (unsigned long)&space), 0);
	// No virtual time has passed, and bytes leave the buffer when their chunk ends, so all 100
	// still occupy it.
	EXPECT_EQ(space, 512 - 100);

	// 8700 us for the bytes plus a margin; sleeping is what lets the drain events run.
	kav_usleep(100 * 87 + 500);
	ASSERT_EQ(peer.received, out);
	EXPECT_GE(peer.received_at.back() - t0, 100u * 87u);
	// Each of the seven chunks is timed from the end of the one before, so delays would add up;
	// the bound allows 200 us in total.
	EXPECT_LE(peer.received_at.back() - t0, 100u * 87u + 200u);

	// The peer's answers wait in the receive buffer; poll sees them.
	kav_pollfd pfd{fd, KAV_POLLIN, 0, nullptr, nullptr, nullptr};
	// With a zero timeout the result comes from the readiness check at poll setup.
	EXPECT_EQ(kav_poll(&pfd, 1, 0), 1);
	uint8_t in[128];
	ASSERT_EQ(kav_read(fd, in, sizeof(in)), 100);
	// The last byte sent is 99, and the peer answers with one more.
	EXPECT_EQ(in[99], 100);
}

TEST_F(SerialModelTest, BlockingReadWakesOnInputFromOutside)
{
	// A second descriptor without the non-blocking flag; the fixture's own would return -EAGAIN at
	// once.
	const int bfd = kav_open(kPath, KAV_O_RDWR);
	ASSERT_GE(bfd, 0);
	std::thread outside([] {
		usleep(20000);
		const uint8_t b[2] = {7, 8};
		// The thread is not part of the simulated system, so it enters through external_input(),
		// as a link's thread does.
		kav::host::external_input([&] { serial_inject_locked(kPath, b, 2); });
	});
	uint8_t in[4] {};
	// Both bytes are injected in one step, so the woken reader finds two and returns without
	// filling its four.
	EXPECT_EQ(kav_read(bfd, in, 4), 2);
	EXPECT_EQ(in[1], 8);
	outside.join();
	kav_close(bfd);
}

TEST_F(SerialModelTest, PseudoTerminalCarriesBothWays)
{
	std::string name;
	ASSERT_EQ(serial_bind_pty(kPath, &name), 0);
	const int host_fd = ::open(name.c_str(), O_RDWR | O_NOCTTY);
	ASSERT_GE(host_fd, 0);

	ASSERT_EQ(::write(host_fd, "ping", 4), 4);
	// Wall-clock wait for the link thread; the image's clock stands still meanwhile.
	for (int i = 0; i < 200 && serial_rx_pending(kPath) < 4; ++i) {
		usleep(5000);
	}

	char buf[8] {};
	ASSERT_EQ(kav_read(fd, buf, sizeof(buf)), 4);
	EXPECT_STREQ(buf, "ping");

	ASSERT_EQ(kav_write(fd, "pong", 4), 4);
	// Virtual time for the line: even at 57600 baud, four bytes take 4 * 174 = 696 us.
	kav_usleep(10000);
	pollfd p{host_fd, POLLIN, 0};
	// From here on the wait is in real time, on the host's own descriptor.
	ASSERT_EQ(::poll(&p, 1, 2000), 1);
	char back[8] {};
	EXPECT_EQ(::read(host_fd, back, sizeof(back)), 4);
	EXPECT_STREQ(back, "pong");
	::close(host_fd);
}

// A burst from outside, far larger than the receive buffer, arrives on a UDP-bound port while nobody
// reads. USB CDC/ACM has flow control and delivers every byte in order; a UART overruns and counts it.
TEST(SerialLinkFlowControl, UsbHoldsABurstBackWhereAUartOverruns)
{
	struct Case {
		const char *path;
		SerialKind kind;
		bool lossless;
	};

	for (const Case c : {Case{"/dev/ttyACM5", SerialKind::UsbCdc, true}, Case{"/dev/ttyS7", SerialKind::Uart, false}}) {
		SCOPED_TRACE(c.path);
		ASSERT_EQ(serial_register(c.path, c.kind), 0);
		// Derived from the process id so that test processes running side by side rarely collide.
		// The two cases get neighbouring ports, within 30000 to 37999.
		const uint16_t port = uint16_t(30000 + (getpid() % 4000) * 2 + (c.lossless ? 0 : 1));
		ASSERT_EQ(serial_bind_udp(c.path, port, 0), 0);
		const int fd = kav_open(c.path, KAV_O_RDWR | KAV_O_NONBLOCK);
		ASSERT_GE(fd, 0);
		// The port may have overrun before, so the checks below use the difference.
		const uint32_t overruns_before = serial_overruns(c.path);

		const int host = ::socket(AF_INET, SOCK_DGRAM, 0);
		ASSERT_GE(host, 0);
		sockaddr_in to{};
		to.sin_family = AF_INET;
		to.sin_port = htons(port);
		to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		constexpr int kDatagrams = 60, kSize = 100;

		for (int d = 0; d < kDatagrams; ++d) {
			uint8_t dgram[kSize];

			for (int i = 0; i < kSize; ++i) {
				// A running counter across datagrams, modulo 256: byte 0 of datagram 3 is 300,
				// stored as 44. Lost or reordered bytes therefore show up in the comparison.
				dgram[i] = uint8_t(d * kSize + i);
			}

			ASSERT_EQ(::sendto(host, dgram, kSize, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)), kSize);
		}

		// wall-clock wait until the link thread has offered what it can (the receive buffer is full)
		for (int i = 0; i < 400 && serial_rx_pending(c.path) < 512; ++i) {
			usleep(5000);
		}

		// Gives the link thread time to push the rest of the burst into the full buffer. If
		// reading began earlier, the UART would gain room and lose fewer bytes than expected
		// below.
		usleep(50000);
		std::vector<uint8_t> got;

		// Ends when all 6000 bytes are in or after 100 empty reads in a row, about 200 ms; the
		// UART case ends the second way.
		for (int idle = 0; idle < 100 && got.size() < size_t(kDatagrams * kSize);) {
			uint8_t buf[64];
			const kav_ssize_t n = kav_read(fd, buf, sizeof(buf));

			if (n > 0) {
				got.insert(got.end(), buf, buf + n);
				idle = 0;

			} else {
				usleep(2000);
				++idle;
			}
		}

		if (c.lossless) {
			ASSERT_EQ(got.size(), size_t(kDatagrams * kSize));

			for (size_t i = 0; i < got.size(); ++i) {
				ASSERT_EQ(got[i], uint8_t(i)) << "byte " << i;
			}

			EXPECT_EQ(serial_overruns(c.path), overruns_before);

		} else {
			EXPECT_EQ(got.size(), 512u);
			// 6000 sent less the 512 that fitted leaves 5488 overruns.
			EXPECT_EQ(serial_overruns(c.path) - overruns_before, uint32_t(kDatagrams * kSize - 512));
		}

		::close(host);
		kav_close(fd);
		serial_unbind(c.path);
	}
}

} // namespace

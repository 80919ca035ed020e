// device::Serial on the serial driver model: line settings, reads with a minimum count and time-out,
// transmit space, and a port bound to a UDP socket on 127.0.0.1.

#include <gtest/gtest.h>

#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_os/kav_os.h>
#include <kav_os/termios.h>
#include <lib/drivers/serial/Serial.hpp>

#include <capture_test.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

using device::Serial;
using namespace device::SerialConfig;
using kav::chip::SerialLine;
using kav::test::capture;

namespace
{

constexpr const char *kPort = "/dev/ttyS2";

// Runs each test against the same modelled UART, so the port is cleaned after every test; line()
// reads back what the driver model was actually told.
class SerialTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// Keeps hrt_init to one call per process, even when gtest sets the suite up again for a
		// repeated run.
		static bool once = false;

		if (!once) {
			hrt_init();
			once = true;
		}

		ASSERT_EQ(kav::chip::serial_register(kPort, kav::chip::SerialKind::Uart), 0);
	}

	void TearDown() override
	{
		// Unbinding comes before the flush, so that no further datagram refills the buffer.
		kav::chip::serial_unbind(kPort);
		// empty what a test left in the buffers
		const int fd = kav_open(kPort, KAV_O_RDWR | KAV_O_NONBLOCK);
		kav_tcflush(fd, KAV_TCIOFLUSH);
		// Inversion outlives the descriptor that set it and would carry into the next test.
		kav_ioctl(fd, KAV_TIOCSINVERT, 0);
		kav_close(fd);
	}

	static SerialLine line()
	{
		SerialLine l{};
		EXPECT_TRUE(kav::chip::serial_line(kPort, &l));
		return l;
	}
};

TEST_F(SerialTest, ReadAtLeastReturnsWhatArrivedWhenTheTimeoutPasses)
{
	Serial s(kPort, 115200);
	ASSERT_TRUE(s.open());
	const uint8_t four[4] = {1, 2, 3, 4};
	kav::chip::serial_inject(kPort, four, 4);

	uint8_t buf[32] {};
	const hrt_abstime t0 = hrt_absolute_time();
	// The first pass sleeps 868 us, the time of ten characters at 115200 baud, and takes the four
	// bytes. No full millisecond has elapsed by then, so the second poll may wait the whole 100 ms
	// and the call ends slightly late, hence the margin up to 105 ms.
	EXPECT_EQ(s.readAtLeast(buf, sizeof(buf), 10, 100), 4);
	const hrt_abstime waited = hrt_absolute_time() - t0;
	EXPECT_GE(waited, 100000u);
	EXPECT_LT(waited, 105000u);
	EXPECT_EQ(buf[3], 4);

	// Enough bytes: back at once, without waiting for the time-out.
	const uint8_t ten[10] = {};
	kav::chip::serial_inject(kPort, ten, 10);
	const hrt_abstime t1 = hrt_absolute_time();
	EXPECT_EQ(s.readAtLeast(buf, sizeof(buf), 10, 100), 10);
	// Ten waiting bytes meet the count, so even the sleep for the line time is skipped.
	EXPECT_LT(hrt_absolute_time() - t1, 2000u);

	// The size check comes before any wait, so asking for 10 bytes in a buffer of 4 fails at once.
	std::string out = capture([&] { EXPECT_EQ(s.readAtLeast(buf, 4, 10, 100), -1); });
	EXPECT_NE(out.find("readAtLeast: Buffer not big enough"), std::string::npos) << out;
}

TEST_F(SerialTest, LineSettings)
{
	const struct {
		uint32_t baud;
		ByteSize bits;
		Parity parity;
		StopBits stop;
		FlowControl flow;
		// The line_ fields are what the model must report. They differ from the request in the
		// first case, where the constructor turns 0 into 9600.
		uint32_t line_baud;
		int line_bits, line_parity, line_stop;
		bool line_flow;
	} cases[] = {
		{0, ByteSize::EightBits, Parity::None, StopBits::One, FlowControl::Disabled, 9600, 8, 0, 1, false},
		{115200, ByteSize::SevenBits, Parity::Even, StopBits::Two, FlowControl::Enabled, 115200, 7, 2, 2, true},
		{1500000, ByteSize::EightBits, Parity::Odd, StopBits::One, FlowControl::Disabled, 1500000, 8, 1, 1, false},
		{250000, ByteSize::FiveBits, Parity::None, StopBits::One, FlowControl::Disabled, 250000, 5, 0, 1, false},
	};

	for (const auto &c : cases) {
		Serial s(kPort, c.baud, c.bits, c.parity, c.stop, c.flow);
		const std::string out = capture([&] { ASSERT_TRUE(s.open()); });
		// Only 250000 is missing from the list of standard rates, so only that case may print the
		// warning.
		EXPECT_EQ(out.find("non-standard") != std::string::npos, c.baud == 250000) << out;
		const SerialLine l = line();
		EXPECT_EQ(l.baudrate, c.line_baud);
		EXPECT_EQ(l.bits, c.line_bits);
		EXPECT_EQ(l.parity, c.line_parity);
		EXPECT_EQ(l.stop_bits, c.line_stop);
		EXPECT_EQ(l.flow_control, c.line_flow);
	}

	// setBaudrate on a closed port only stores the rate; on an open one it reconfigures the line.
	Serial s(kPort, 57600);
	ASSERT_TRUE(s.open());
	s.close();
	EXPECT_TRUE(s.setBaudrate(115200));
	// The model keeps its settings after close, which shows that the setter did not reach the
	// line.
	EXPECT_EQ(line().baudrate, 57600u);
	EXPECT_EQ(s.getBaudrate(), 115200u);
	ASSERT_TRUE(s.open());
	EXPECT_EQ(line().baudrate, 115200u);
	// A different rate on an open port must reach the line without a reopen.
	EXPECT_TRUE(s.setBaudrate(921600));
	EXPECT_EQ(line().baudrate, 921600u);
}

TEST_F(SerialTest, ModesAreAppliedAtOpen)
{
	// A previous user left the line inverted: open switches inversion off explicitly.
	const int fd = kav_open(kPort, KAV_O_RDWR);
	// Sets the inversion through a separate descriptor, so the Serial objects below know nothing
	// of it.
	kav_ioctl(fd, KAV_TIOCSINVERT, KAV_SER_INVERT_ENABLED_RX | KAV_SER_INVERT_ENABLED_TX);
	kav_close(fd);
	{
		Serial s(kPort);
		ASSERT_TRUE(s.open());
		EXPECT_FALSE(line().inverted_rx);
	}

	Serial s(kPort);
	// All three modes are set while the port is closed, so the ioctls can only come from open.
	EXPECT_TRUE(s.setInvertedMode(true));
	EXPECT_TRUE(s.setSingleWireMode());
	EXPECT_TRUE(s.setSwapRxTxMode());
	EXPECT_FALSE(line().inverted_rx);   // remembered only
	ASSERT_TRUE(s.open());
	const SerialLine l = line();
	EXPECT_TRUE(l.inverted_rx && l.inverted_tx && l.single_wire && l.swapped);
	// On an open port the change takes effect at once.
	EXPECT_TRUE(s.setInvertedMode(false));
	EXPECT_FALSE(line().inverted_tx);
}

TEST_F(SerialTest, PortNamesAndClosedPorts)
{
	Serial s;
	// A refused name leaves the stored one as it was, here still empty.
	EXPECT_FALSE(s.setPort("/dev/ttyS99"));
	EXPECT_STREQ(s.getPort(), "");

	// 5 characters of prefix and 35 of filler make 40, more than the 32-byte name array can hold.
	const std::string long_path = "/dev/" + std::string(35, 'x');   // 40 characters
	kav::chip::serial_register(long_path.c_str(), kav::chip::SerialKind::Uart);
	// Validation opens the full registered name and succeeds; only the stored copy is cut, to 31
	// characters and a terminator.
	EXPECT_TRUE(s.setPort(long_path.c_str()));
	EXPECT_EQ(std::string(s.getPort()), long_path.substr(0, 31));

	uint8_t b[4];
	std::string out = capture([&] {
		EXPECT_EQ(s.read(b, 4), -1);
		EXPECT_EQ(s.write(b, 4), -1);
		EXPECT_EQ(s.readAtLeast(b, 4, 1, 10), -1);
		EXPECT_EQ(s.txSpaceAvailable(), -1);
		EXPECT_FALSE(s.open());   // the cut name is no device
	});
	EXPECT_NE(out.find("Cannot read from serial device until it has been opened"), std::string::npos);
	EXPECT_NE(out.find("Cannot write to serial device until it has been opened"), std::string::npos);
	EXPECT_NE(out.find("Device not open!"), std::string::npos);
	EXPECT_NE(out.find("Invalid port"), std::string::npos) << out;

	// The failed open left the object closed, so a new name is still accepted.
	ASSERT_TRUE(s.setPort(kPort));
	ASSERT_TRUE(s.open());
	// Even the same name is refused while the port is open.
	out = capture([&] { EXPECT_FALSE(s.setPort(kPort)); });
	EXPECT_NE(out.find("Cannot set port after port has already been opened"), std::string::npos);
	EXPECT_EQ(s.txSpaceAvailable(), 512);
	EXPECT_EQ(s.write("abc", 3), 3);
	// The three bytes just written occupy the 512-byte transmit buffer.
	EXPECT_EQ(s.txSpaceAvailable(), 509);
	EXPECT_EQ(s.read(b, 4), 0);   // nothing there: no wait
}

// A device that opens only for reading: it exists, but is no usable port.
int open_read_only(struct file *filep)
{
	// validatePort asks for KAV_O_RDWR, which includes the write bit, so its open is turned down
	// with -EACCES.
	return (filep->f_oflags & KAV_O_WRONLY) ? -EACCES : 0;
}

// Checks that existing is not enough: validatePort, setPort and the constructor must all refuse a
// device that cannot be written.
TEST_F(SerialTest, APortMustOpenForReadingAndWriting)
{
	static const kav_file_operations read_only_ops = {open_read_only, nullptr, nullptr, nullptr, nullptr, nullptr,
							   nullptr};
	constexpr const char *kReadOnly = "/dev/ttyRO";
	ASSERT_EQ(kav_register_driver(kReadOnly, &read_only_ops, 0444, nullptr), 0);

	EXPECT_FALSE(Serial::validatePort(kReadOnly));
	EXPECT_FALSE(Serial::validatePort(nullptr));
	EXPECT_FALSE(Serial::validatePort("/dev/ttyS99"));
	EXPECT_TRUE(Serial::validatePort(kPort));

	Serial s;
	EXPECT_FALSE(s.setPort(kReadOnly));
	EXPECT_STREQ(s.getPort(), "");
	// The constructor cannot report a refusal; the empty name is the only sign of it.
	Serial c(kReadOnly, 57600);
	EXPECT_STREQ(c.getPort(), "");

	kav_unregister_driver(kReadOnly);
}

// Asks the kernel which port it chose, converted to host byte order.
uint16_t bound_port(int fd)
{
	sockaddr_in a{};
	socklen_t len = sizeof(a);
	getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
	return ntohs(a.sin_port);
}

// sin_port stays 0, so bind picks any free port and parallel runs do not collide.
int loopback_socket()
{
	const int fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
	return fd;
}

TEST_F(SerialTest, UdpBoundPortCarriesBytesBothWays)
{
	// A free port for the image's end: bind, note, release.
	const int probe = loopback_socket();
	const uint16_t image_port = bound_port(probe);
	// The number must be free again before the model binds it for itself.
	close(probe);
	ASSERT_EQ(kav::chip::serial_bind_udp(kPort, image_port), 0);

	const int peer = loopback_socket();
	ASSERT_GE(peer, 0);
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_port = htons(image_port);
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Sent before the port is open; the bytes must still be there afterwards, so open may not
	// discard input.
	ASSERT_EQ(sendto(peer, "hello", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)), 5);

	Serial s(kPort, 921600);
	ASSERT_TRUE(s.open());

	// The link thread hands the datagram over in wall-clock time; the image's clock stands still.
	for (int i = 0; i < 400 && kav::chip::serial_rx_pending(kPort) < 5; ++i) {
		// At most 400 rounds of 5 ms, so two seconds of real time before the read is tried anyway.
		usleep(5000);
	}

	uint8_t in[16] {};
	// All five bytes are pending, so the call returns without needing the clock to advance.
	ASSERT_EQ(s.readAtLeast(in, sizeof(in), 5, 100), 5);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(in), 5), "hello");

	// The answer goes back to the sender of the last datagram.
	ASSERT_EQ(s.write("world", 5), 5);
	// Fifty bits take about 54 us, so 1000 us on the image's clock leaves ample room.
	kav_usleep(1000);   // five characters on the line at 921600 baud
	pollfd p{peer, POLLIN, 0};
	// This poll is the host's own and waits up to two seconds of real time for the link to
	// deliver.
	ASSERT_EQ(poll(&p, 1, 2000), 1);
	// Zero-filled, so the five received bytes end in a terminator for the string comparison.
	char back[16] {};
	sockaddr_in from{};
	socklen_t from_len = sizeof(from);
	ASSERT_EQ(recvfrom(peer, back, sizeof(back), 0, reinterpret_cast<sockaddr *>(&from), &from_len), 5);
	EXPECT_STREQ(back, "world");
	// The reply must come from the bound port itself, not from some other socket.
	EXPECT_EQ(ntohs(from.sin_port), image_port);
	EXPECT_EQ(ntohl(from.sin_addr.s_addr), uint32_t(INADDR_LOOPBACK));
	close(peer);
}

} // namespace

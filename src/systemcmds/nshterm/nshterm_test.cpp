// nshterm: a shell session on a serial port, with output processing switched on.

#include <gtest/gtest.h>

#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_log_test/console_capture.h>
#include <kav_os/kav_os.h>
#include <kav_os/termios.h>

#include <mutex>
#include <string>

extern "C" int nshterm_main(int argc, char *argv[]);

namespace
{

// Far end of the serial line: gathers what the port sends. The mutex guards _text because on_tx
// may run on another thread than the test that calls text().
class Terminal : public kav::chip::SerialPeer
{
public:
	void on_tx(const uint8_t *data, size_t len) override
	{
		std::lock_guard<std::mutex> lock(_m);
		_text.append(reinterpret_cast<const char *>(data), len);
	}

	// Returns a copy made under the lock, so the caller can search it while more data arrives.
	std::string text()
	{
		std::lock_guard<std::mutex> lock(_m);
		return _text;
	}

private:
	std::mutex _m;
	std::string _text;
};

constexpr const char *kPort = "/dev/ttyS6";

TEST(Nshterm, SessionOnASerialPort)
{
	hrt_init();
	ASSERT_EQ(kav::chip::serial_register(kPort, kav::chip::SerialKind::Uart), 0);
	Terminal terminal;
	ASSERT_EQ(kav::chip::serial_bind_peer(kPort, &terminal), 0);
	// The input waits in the port before the shell starts. Without the exit line the session would
	// go on waiting for input and nshterm_main would not return.
	const std::string input = "echo over the wire\nexit\n";
	ASSERT_EQ(kav::chip::serial_inject(kPort, reinterpret_cast<const uint8_t *>(input.data()), input.size()),
		  int(input.size()));

	kav_log_test::ConsoleCapture console;
	char name[] = "nshterm";
	char port[] = "/dev/ttyS6";
	char *argv[] = {name, port, nullptr};
	EXPECT_EQ(nshterm_main(2, argv), 0);
	kav_usleep(100000);   // the line drains at its rate

	EXPECT_NE(terminal.text().find("over the wire"), std::string::npos) << terminal.text();
	EXPECT_EQ(console.text().find("over the wire"), std::string::npos) << "not on the console";
	EXPECT_NE(console.text().find("INFO  [nshterm] exiting"), std::string::npos) << console.text();

	// Opens the port anew to read the flags that nshterm set; they remain after its own descriptor
	// is closed.
	const int fd = kav_open(kPort, KAV_O_RDWR);
	ASSERT_GE(fd, 0);
	kav_termios t{};
	ASSERT_EQ(kav_tcgetattr(fd, &t), 0);
	EXPECT_EQ(t.c_oflag & (KAV_OPOST | KAV_ONLCR), unsigned(KAV_OPOST | KAV_ONLCR));
	kav_close(fd);
	// Unbind before terminal goes out of scope, since the port was given its address.
	kav::chip::serial_unbind(kPort);
	kav::chip::serial_unregister(kPort);
}

TEST(Nshterm, Failures)
{
	kav_log_test::ConsoleCapture console;
	char name[] = "nshterm";
	char missing[] = "/dev/ttyNONE";
	char *none[] = {name, nullptr};
	char *bad[] = {name, missing, nullptr};
	// No device argument gives the usage text and 1; a device that cannot be opened gives -1.
	EXPECT_EQ(nshterm_main(1, none), 1);
	EXPECT_NE(console.text().find("Device on which to start the shell"), std::string::npos);
	EXPECT_EQ(nshterm_main(2, bad), -1);
}

} // namespace

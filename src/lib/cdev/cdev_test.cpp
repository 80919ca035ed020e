/*
 * Exercises the character device base through the system's file calls where a path is registered,
 * and through direct poll calls where the waiter table itself is checked. A small subclass counts
 * the first-open and last-close hooks and lets a test set the ready state. The later tests cover
 * the packing of the device identifier and the defaults of device::Device and device::CDev.
 */
#include <gtest/gtest.h>

#include <lib/cdev/CDev.hpp>
#include <lib/drivers/device/CDev.hpp>

#include <kav_os/kav_os.h>

#include <memory>
#include <vector>

namespace
{

class Readable : public cdev::CDev
{
public:
	explicit Readable(const char *path) : cdev::CDev(path) {}
	bool ready{false};
	int first_opens{0};
	int last_closes{0};

	// poll_notify and max_pollwaiters are protected, so the tests reach them through these two
	// wrappers.
	void notify() { poll_notify(KAV_POLLIN); }
	uint8_t slots() const { return max_pollwaiters(); }

protected:
	pollevent_t poll_state(cdev::file_t *) override { return ready ? KAV_POLLIN : 0; }
	int open_first(cdev::file_t *) override { first_opens++; return 0; }
	int close_last(cdev::file_t *) override { last_closes++; return 0; }
};

TEST(CDev, RegistersOnceAndCountsOpens)
{
	Readable a("/dev/cdev_a");
	Readable b("/dev/cdev_a");
	ASSERT_EQ(a.init(), 0);
	// b stays unregistered, so its destructor leaves the path to a.
	EXPECT_EQ(b.init(), -EEXIST);
	cdev::CDev nameless(nullptr);
	EXPECT_EQ(nameless.init(), -ENODEV);

	const int fd1 = kav_open("/dev/cdev_a", KAV_O_RDONLY);
	const int fd2 = kav_open("/dev/cdev_a", KAV_O_RDONLY);
	ASSERT_GE(fd1, 0);
	ASSERT_GE(fd2, 0);
	EXPECT_EQ(a.first_opens, 1);
	char buf[4];
	EXPECT_EQ(kav_read(fd1, buf, sizeof(buf)), -ENOSYS);
	// The error comes from the descriptor's mode before the device is asked; CDev::write itself
	// would give -ENOSYS.
	EXPECT_EQ(kav_write(fd1, buf, 1), -EBADF);   // read-only descriptor
	EXPECT_EQ(kav_ioctl(fd1, 1, 0), -ENOTTY);
	EXPECT_EQ(kav_lseek(fd1, 0, KAV_SEEK_SET), -ENOSYS);
	kav_close(fd1);
	EXPECT_EQ(a.last_closes, 0);
	kav_close(fd2);
	EXPECT_EQ(a.last_closes, 1);
	// A null file works here because with a count of 0 close returns without passing it to
	// close_last.
	EXPECT_EQ(a.close(nullptr), -EBADF);   // more closes than opens
}

TEST(CDev, UnregisteredWhileOpenGivesNoDevice)
{
	int fd;
	{
		// Destroyed at the end of this scope while fd is still open, so the calls below meet an
		// unlinked inode.
		Readable a("/dev/cdev_gone");
		ASSERT_EQ(a.init(), 0);
		fd = kav_open("/dev/cdev_gone", KAV_O_RDONLY);
		ASSERT_GE(fd, 0);
	}
	char buf[4];
	EXPECT_EQ(kav_read(fd, buf, sizeof(buf)), -ENODEV);
	EXPECT_EQ(kav_close(fd), -ENODEV);
}

TEST(CDev, PollWakesOnNotifyAndReportsReadyState)
{
	// Static, because the thread's lambda may capture nothing if it is to convert to a plain
	// function pointer.
	static Readable dev("/dev/cdev_poll");
	ASSERT_EQ(dev.init(), 0);
	const int fd = kav_open("/dev/cdev_poll", KAV_O_RDONLY);
	kav_pollfd p{};
	p.fd = fd;
	p.events = KAV_POLLIN;
	EXPECT_EQ(kav_poll(&p, 1, 5), 0);   // times out

	kav_pthread_t t;
	kav_pthread_create(&t, nullptr, [](void *) -> void * {
		kav_usleep(2000);
		dev.notify();
		return nullptr;
	}, nullptr);
	const uint64_t t0 = kav_monotonic_us();
	EXPECT_EQ(kav_poll(&p, 1, 100), 1);
	EXPECT_EQ(p.revents, unsigned(KAV_POLLIN));
	// Equality without a tolerance needs a clock that moves by the thread's sleep alone and not by
	// running time.
	EXPECT_EQ(kav_monotonic_us() - t0, 2000u);
	kav_pthread_join(t, nullptr);

	dev.ready = true;   // already readable at set-up
	EXPECT_EQ(kav_poll(&p, 1, 100), 1);
	kav_close(fd);
}

TEST(CDev, PollTableGrowsToLimit)
{
	Readable dev(nullptr);
	// The table keeps raw pointers, so the entries live on the heap, where their addresses survive
	// the growth of the vector.
	std::vector<std::unique_ptr<kav_pollfd>> fds;
	// Table size after each of the first five waiters: the third doubles 2 to 4, the fourth still
	// fits, the fifth doubles 4 to 8.
	const unsigned expected_sizes[] = {1, 2, 4, 4, 8};

	for (unsigned i = 0; i < 128; ++i) {
		fds.push_back(std::make_unique<kav_pollfd>());
		ASSERT_EQ(dev.poll(nullptr, fds.back().get(), true), 0) << i;

		if (i < 5) {
			EXPECT_EQ(dev.slots(), expected_sizes[i]);
		}
	}

	EXPECT_EQ(dev.slots(), 128);
	kav_pollfd extra{};
	EXPECT_EQ(dev.poll(nullptr, &extra, true), -ENOMEM);
	EXPECT_EQ(dev.poll(nullptr, &extra, false), -EINVAL);   // never stored
	EXPECT_EQ(dev.poll(nullptr, fds[5].get(), false), 0);
	EXPECT_EQ(dev.poll(nullptr, &extra, true), 0);          // freed slot is reused
}

class Probe : public device::Device
{
public:
	Probe() : Device("probe") {}
};

TEST(Device, IdLayoutAndDefaults)
{
	const uint32_t id = device::Device::make_device_id(device::Device::DeviceBusType_I2C, 1, 0x1e, 0x46);
	const uint8_t bytes[4] = {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
	// Bus type and bus share this byte: 1 in the low three bits plus bus 1 shifted up by three
	// gives 0x09.
	EXPECT_EQ(bytes[0], 0x09);
	EXPECT_EQ(bytes[1], 0x1e);
	EXPECT_EQ(bytes[2], 0x46);
	EXPECT_EQ(bytes[3], 0x00);

	Probe p;
	p.set_device_id(id);
	EXPECT_EQ(p.get_device_bus_type(), device::Device::DeviceBusType_I2C);
	EXPECT_EQ(p.get_device_bus(), 1);
	EXPECT_EQ(p.get_device_address(), 0x1e);
	EXPECT_EQ(p.get_device_type(), 0x46);
	// 31 fills all five bits of the bus field, so a spill into the address beside it would show.
	p.set_device_bus(31);
	EXPECT_EQ(p.get_device_bus(), 31);
	EXPECT_EQ(p.get_device_address(), 0x1e);   // neighbours untouched
	EXPECT_EQ(p.init(), 0);
	EXPECT_EQ(p.read(0, nullptr, 0), -ENODEV);
	EXPECT_EQ(p.read_reg(0), 0xED);
	unsigned arg = 0;
	EXPECT_EQ(p.ioctl(0, arg), -ENODEV);
	EXPECT_FALSE(p.external());
}

TEST(Device, CDevRegistersOnlyWithAPath)
{
	// A missing path is accepted here, unlike in cdev::CDev, whose init returns -ENODEV for it.
	device::CDev none("none", nullptr);
	EXPECT_EQ(none.init(), 0);
	device::CDev with("with", "/dev/dcdev0");
	EXPECT_EQ(with.init(), 0);
	EXPECT_TRUE(kav_driver_exists("/dev/dcdev0"));
	const int fd = kav_open("/dev/dcdev0", KAV_O_RDONLY);
	EXPECT_EQ(kav_ioctl(fd, 5, 0), -ENOTTY);
	kav_close(fd);
}

} // namespace

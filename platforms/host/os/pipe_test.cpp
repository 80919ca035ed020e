// Pipes: data in order, FIONREAD, the ends' close seen by the other end, poll, a full ring.

#include <gtest/gtest.h>
#include <kav_os/kav_os.h>
#include <kav_os/termios.h>

#include <cerrno>
#include <string>

TEST(Pipe, BytesInOrderAndTheEnds)
{
	int fds[2];
	ASSERT_EQ(kav_pipe(fds), 0);
	EXPECT_EQ(kav_write(fds[1], "hello", 5), 5);
	int n = -1;
	ASSERT_EQ(kav_ioctl(fds[0], KAV_FIONREAD, (unsigned long)&n), 0);
	EXPECT_EQ(n, 5);
	kav_pollfd p{};
	p.fd = fds[0];
	p.events = KAV_POLLIN;
	EXPECT_EQ(kav_poll(&p, 1, 0), 1);
	char buf[8] {};
	EXPECT_EQ(kav_read(fds[0], buf, 3), 3);
	EXPECT_EQ(std::string(buf, 3), "hel");
	EXPECT_EQ(kav_read(fds[0], buf, 8), 2);
	p.revents = 0;
	EXPECT_EQ(kav_poll(&p, 1, 0), 0) << "nothing to read";

	// a full ring takes what fits without blocking a non-blocking writer
	const std::string big(2000, 'z');
	struct file *w = kav_fd_file(fds[1]);
	ASSERT_NE(w, nullptr);
	w->f_oflags |= KAV_O_NONBLOCK;
	EXPECT_EQ(kav_write(fds[1], big.data(), big.size()), 1024);
	EXPECT_EQ(kav_write(fds[1], "x", 1), -EAGAIN);

	EXPECT_EQ(kav_close(fds[1]), 0);
	std::string rest;
	kav_ssize_t r;

	while ((r = kav_read(fds[0], buf, sizeof(buf))) > 0) {
		rest.append(buf, size_t(r));
	}

	EXPECT_EQ(r, 0) << "the end of data once the writer is gone";
	EXPECT_EQ(rest.size(), 1024u);
	EXPECT_EQ(kav_close(fds[0]), 0);

	ASSERT_EQ(kav_pipe(fds), 0);
	EXPECT_EQ(kav_close(fds[0]), 0);
	EXPECT_EQ(kav_write(fds[1], "x", 1), -EPIPE) << "nobody reads";
	EXPECT_EQ(kav_close(fds[1]), 0);
}

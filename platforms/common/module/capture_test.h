#pragma once
// Test helper: captures what the calling task, and the tasks it starts meanwhile, write to their
// standard output.

#include <gtest/gtest.h>

#include <kav_os/fs.h>
#include <kav_os/task.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace kav::test
{

class OutputCapture
{
public:
	OutputCapture()
	{
		static int counter = 0;
		char dir[] = "/tmp/kav_capture_XXXXXX";
		EXPECT_NE(mkdtemp(dir), nullptr);
		_host_dir = dir;
		_target = "/capture" + std::to_string(counter++);
		EXPECT_EQ(kav_mount(_host_dir.c_str(), _target.c_str(), 0), 0);
		_path = _target + "/out.txt";
		_fd = kav_open(_path.c_str(), KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0666);
		EXPECT_GE(_fd, 0);
		_old = kav_task_get_stdout();
		kav_task_set_stdout(_fd);
	}

	~OutputCapture()
	{
		stop();
		kav_unlink(_path.c_str());
		kav_umount(_target.c_str());
		rmdir(_host_dir.c_str());
	}

	OutputCapture(const OutputCapture &) = delete;
	OutputCapture &operator=(const OutputCapture &) = delete;

	// Everything written so far.
	std::string text() const
	{
		std::string out;
		const int fd = kav_open(_path.c_str(), KAV_O_RDONLY);
		char buf[512];
		kav_ssize_t n;

		while (fd >= 0 && (n = kav_read(fd, buf, sizeof(buf))) > 0) {
			out.append(buf, size_t(n));
		}

		if (fd >= 0) {
			kav_close(fd);
		}

		return out;
	}

	void stop()
	{
		if (_fd >= 0) {
			kav_task_set_stdout(_old);
			kav_close(_fd);
			_fd = -1;
		}
	}

private:
	std::string _host_dir;
	std::string _target;
	std::string _path;
	int _fd{-1};
	int _old{-1};
};

template<typename F>
std::string capture(F fn)
{
	OutputCapture c;
	fn();
	return c.text();
}

} // namespace kav::test

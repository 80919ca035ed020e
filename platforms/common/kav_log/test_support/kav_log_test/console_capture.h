#pragma once
// Tests: collects what the calling task writes to its standard output while the object lives.

#include <kav_os/fs.h>
#include <kav_os/task.h>

#include <atomic>
#include <mutex>
#include <string>

namespace kav_log_test
{

class ConsoleCapture
{
public:
	ConsoleCapture()
	{
		static std::atomic<int> counter{0};
		_path = "/dev/console_capture" + std::to_string(counter++);
		kav_register_driver(_path.c_str(), &ops(), 0666, this);
		_fd = kav_open(_path.c_str(), KAV_O_WRONLY);
		_old = kav_task_get_stdout();
		kav_task_set_stdout(_fd);
	}

	~ConsoleCapture()
	{
		kav_task_set_stdout(_old);
		kav_close(_fd);
		kav_unregister_driver(_path.c_str());
	}

	ConsoleCapture(const ConsoleCapture &) = delete;
	ConsoleCapture &operator=(const ConsoleCapture &) = delete;

	std::string text() const
	{
		std::lock_guard<std::mutex> lock(_mutex);
		return _text;
	}

	void clear()
	{
		std::lock_guard<std::mutex> lock(_mutex);
		_text.clear();
	}

private:
	static kav_ssize_t write(struct file *filep, const char *buffer, size_t buflen)
	{
		auto *self = static_cast<ConsoleCapture *>(filep->f_inode->i_private);
		std::lock_guard<std::mutex> lock(self->_mutex);
		self->_text.append(buffer, buflen);
		return kav_ssize_t(buflen);
	}

	static const kav_file_operations &ops()
	{
		static const kav_file_operations fops{nullptr, nullptr, nullptr, &ConsoleCapture::write, nullptr, nullptr, nullptr};
		return fops;
	}

	std::string _path;
	int _fd{-1};
	int _old{-1};
	mutable std::mutex _mutex;
	std::string _text;
};

} // namespace kav_log_test

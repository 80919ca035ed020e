#include <kav_platform_common/console_buffer.h>

#include <kav_os/fs.h>
#include <kav_os/sem.h>
#include <kav_os/task.h>
#include <kav_os/time.h>

#include <stdio.h>
#include <string.h>

namespace
{

class ConsoleBuffer
{
public:
	ConsoleBuffer() { kav_sem_init(&_lock, 0, 1); }

	void write(const char *buffer, size_t len)
	{
		lock();

		for (size_t i = 0; i < len; i++) {
			_buffer[_tail] = buffer[i];
			_tail = (_tail + 1) % CONSOLE_BUFFER_SIZE;

			if (_tail == _head) {
				_head = (_head + 1) % CONSOLE_BUFFER_SIZE;   // the oldest byte is lost
			}
		}

		unlock();
	}

	int size()
	{
		lock();
		const int s = (_tail - _head + CONSOLE_BUFFER_SIZE) % CONSOLE_BUFFER_SIZE;
		unlock();
		return s;
	}

	int read(char *buffer, int length, int *offset)
	{
		lock();

		if (*offset == -1) {
			*offset = _head;
		}

		int total = 0;

		// at most two pieces when the data wraps
		while (total < length && *offset != _tail) {
			const int end = *offset < _tail ? _tail : CONSOLE_BUFFER_SIZE;
			int n = end - *offset;

			if (n > length - total) {
				n = length - total;
			}

			memcpy(buffer + total, &_buffer[*offset], size_t(n));
			total += n;
			*offset = (*offset + n) % CONSOLE_BUFFER_SIZE;
		}

		unlock();
		return total;
	}

private:
	void lock()
	{
		while (kav_sem_wait(&_lock) != 0) {}
	}

	void unlock() { kav_sem_post(&_lock); }

	char _buffer[CONSOLE_BUFFER_SIZE] {};
	int _head{0};
	int _tail{0};
	kav_sem_t _lock;
};

ConsoleBuffer g_console_buffer;

// The serial console: the host's standard output.
void serial_console_write(const char *buffer, size_t len)
{
	fwrite(buffer, 1, len, stdout);
	fflush(stdout);
}

kav_ssize_t console_write(struct file *, const char *buffer, size_t len)
{
	g_console_buffer.write(buffer, len);
	serial_console_write(buffer, len);
	return kav_ssize_t(len);
}

const kav_file_operations g_fops = {nullptr, nullptr, nullptr, console_write, nullptr, nullptr, nullptr};

// Output of the printer: when the task prints onto the ring itself, the text goes to the serial
// console only, so that the printer never reads back what it printed.
void print_out(const char *buffer, size_t len)
{
	const file *out = kav_fd_file(kav_task_get_stdout());

	if (out != nullptr && out->f_inode != nullptr && out->f_inode->i_ops == &g_fops) {
		serial_console_write(buffer, len);

	} else {
		kav_task_stdout_write(buffer, len);
	}
}

bool never_stop(void *)
{
	return false;
}

} // namespace

extern "C" {

int kav_console_buffer_init(void)
{
	return kav_register_driver(CONSOLE_BUFFER_DEVICE, &g_fops, 0666, nullptr);
}

int kav_console_buffer_size(void)
{
	return g_console_buffer.size();
}

int kav_console_buffer_read(char *buffer, int length, int *offset)
{
	if (buffer == nullptr || offset == nullptr || length <= 0) {
		return 0;
	}

	return g_console_buffer.read(buffer, length, offset);
}

void kav_console_buffer_write(const char *buffer, size_t len)
{
	g_console_buffer.write(buffer, len);
}

void kav_console_buffer_print(bool follow)
{
	kav_console_buffer_print_until(follow ? never_stop : nullptr, nullptr);
}

void kav_console_buffer_print_until(bool (*stop)(void *arg), void *arg)
{
	constexpr int kChunk = 512;
	char buffer[kChunk];
	int offset = -1;
	int left = kav_console_buffer_size();   // what is there now, once

	while (left > 0) {
		const int n = kav_console_buffer_read(buffer, left < kChunk ? left : kChunk, &offset);

		if (n <= 0) {
			break;
		}

		print_out(buffer, size_t(n));
		left -= n;
	}

	while (stop != nullptr && !stop(arg)) {
		kav_usleep(10000);
		int n;

		while ((n = kav_console_buffer_read(buffer, kChunk, &offset)) > 0) {
			print_out(buffer, size_t(n));
		}
	}
}

} // extern "C"

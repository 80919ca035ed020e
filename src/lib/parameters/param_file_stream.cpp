/*
 * Connects an open file descriptor to the BSON codec: init stores the descriptor and four
 * callbacks in the struct, and each callback gets the descriptor back through the context pointer.
 */
#include "param_file_stream.h"

#include <kav_os/fs.h>
#include <kav_platform_common/log.h>

namespace
{

int fd_of(void *context)
{
	return static_cast<param_file_stream_s *>(context)->fd;
}

int file_read(void *context, void *buf, size_t count)
{
	return static_cast<int>(kav_read(fd_of(context), buf, count));
}

int file_write(void *context, const void *buf, size_t count)
{
	return static_cast<int>(kav_write(fd_of(context), buf, count));
}

int file_seek(void *context, int32_t offset)
{
	const kav_off_t result = kav_lseek(fd_of(context), offset, KAV_SEEK_SET);
	// A reached position, such as 4, is reported as 0; a negative result passes through as the
	// error.
	return result < 0 ? static_cast<int>(result) : 0;
}

int file_sync(void *context)
{
	return kav_fsync(fd_of(context));
}

void bson_log_line(const char *line)
{
	kav_log_modulename(_KAV_LOG_LEVEL_ERROR, "tinybson", "%s", line);
}

} // namespace

void param_file_stream_init(param_file_stream_s *s, int fd)
{
	s->fd = fd;
	s->stream.read = file_read;
	s->stream.write = file_write;
	s->stream.seek = file_seek;
	s->stream.sync = file_sync;
	// The context points at s itself, so s must stay alive and in place while the stream is used.
	s->stream.context = s;
}

void param_bson_log_to_console()
{
	tinybson_set_log_sink(bson_log_line);
}

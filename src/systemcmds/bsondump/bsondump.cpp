#include "bsondump.h"

#include <kav_os/fs.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <lib/parameters/bson/tinybson.h>
#include <lib/parameters/param_file_stream.h>

#include <errno.h>
#include <string.h>

namespace
{

void usage()
{
	PRINT_MODULE_USAGE_NAME_SIMPLE("bsondump docsize", "command");
	PRINT_MODULE_USAGE_ARG("<file>", "The BSON file to decode for document size.", false);
	PRINT_MODULE_USAGE_NAME_SIMPLE("bsondump", "command");
	PRINT_MODULE_USAGE_ARG("<file>", "The BSON file to decode and print.", false);
}

int print_node(bson_decoder_t, bson_node_t node)
{
	switch (node->type) {
	case BSON_EOO:
		KAV_INFO_RAW("BSON_EOO\n");
		return 0;

	case BSON_DOUBLE:
		KAV_INFO_RAW("BSON_DOUBLE: %s = %.6f\n", node->name, node->d);
		return 1;

	case BSON_BOOL:
		KAV_INFO_RAW("BSON_BOOL:   %s = %d\n", node->name, node->b ? 1 : 0);
		return 1;

	case BSON_INT32:
		KAV_INFO_RAW("BSON_INT32:  %s = %li\n", node->name, static_cast<long>(node->i32));
		return 1;

	case BSON_INT64:
		KAV_INFO_RAW("BSON_INT64:  %s = %lli\n", node->name, static_cast<long long>(node->i64));
		return 1;

	default:
		KAV_INFO_RAW("ERROR %s unhandled bson type %d\n", node->name, node->type);
		return 1;
	}
}

int count_node(bson_decoder_t, bson_node_t node)
{
	return node->type == BSON_EOO ? 0 : 1;
}

int open_file(const char *file, int flags)
{
	const int fd = kav_open(file, flags);

	if (fd < 0) {
		KAV_ERR("open '%s' failed (%i)", file, -fd);
	}

	return fd;
}

// Decodes the whole file; the decoder's last result.
int decode(int fd, bson_decoder_callback callback, bson_decoder_s *decoder, bool print_size)
{
	param_file_stream_s stream;
	param_file_stream_init(&stream, fd);
	*decoder = bson_decoder_s{};

	if (bson_decoder_init_file(decoder, &stream.stream, callback) != 0) {
		return -1;
	}

	if (print_size) {
		KAV_INFO_RAW("BSON document size %ld\n", static_cast<long>(decoder->total_document_size));
	}

	int result;

	do {
		result = bson_decoder_next(decoder);
	} while (result > 0);

	return result;
}

int dump(const char *file)
{
	const int fd = open_file(file, KAV_O_RDONLY);

	if (fd < 0) {
		return 1;
	}

	KAV_INFO_RAW("[bsondump] reading from %s\n", file);
	bson_decoder_s decoder;
	const int result = decode(fd, print_node, &decoder, true);
	kav_close(fd);

	if (result == -ENODATA) {
		KAV_WARN("no data");
		return -1;
	}

	if (result < 0) {
		KAV_ERR("failed (%d)", result);
		return -1;
	}

	KAV_INFO_RAW("BSON decoded %ld bytes (double:%u, string:%u, bin:%u, bool:%u, int32:%u, int64:%u)\n",
		     static_cast<long>(decoder.total_decoded_size), decoder.count_node_double, decoder.count_node_string,
		     decoder.count_node_bindata, decoder.count_node_bool, decoder.count_node_int32,
		     decoder.count_node_int64);
	return 0;
}

int docsize(const char *file)
{
	int fd = open_file(file, KAV_O_RDONLY);

	if (fd < 0) {
		return -1;
	}

	bson_decoder_s decoder;
	const int result = decode(fd, count_node, &decoder, false);
	kav_close(fd);
	const int32_t decoded = decoder.total_decoded_size;
	const int32_t saved = decoder.total_document_size;
	KAV_INFO("DECODED_SIZE:%ld SAVED_SIZE:%ld", static_cast<long>(decoded), static_cast<long>(saved));

	// Only a document that decodes completely gives a length worth writing.
	if (result != 0) {
		return -1;
	}

	if (saved == decoded || saved != 0) {
		return 0;
	}

	KAV_WARN("Mismatch in BSON sizes and saved size is zero. Setting document size to decoded size.");
	fd = kav_open(file, KAV_O_RDWR);

	if (fd < 0) {
		KAV_ERR("Failed to re-open source file for reading and writing: %s", strerror(-fd));
		return -1;
	}

	if (kav_lseek(fd, 0, KAV_SEEK_SET) != 0) {
		KAV_ERR("Failed to seek to the beginning of the file");
		kav_close(fd);
		return -1;
	}

	const uint8_t length[4] = {uint8_t(decoded), uint8_t(decoded >> 8), uint8_t(decoded >> 16), uint8_t(decoded >> 24)};

	if (kav_write(fd, length, sizeof(length)) != kav_ssize_t(sizeof(length))) {
		KAV_ERR("Failed to write the corrected size to the file");
		kav_close(fd);
		return -1;
	}

	kav_close(fd);
	return 1;
}

} // namespace

int bsondump_main(int argc, char *argv[])
{
	param_bson_log_to_console();

	if (argc < 2) {
		KAV_ERR("Invalid number of arguments.");
		usage();
		return -1;
	}

	if (strcmp(argv[1], "docsize") == 0) {
		if (argc != 3) {
			KAV_ERR("Usage: bsondump docsize <file>");
			usage();
			return -1;
		}

		return docsize(argv[2]);
	}

	return dump(argv[1]);
}

// The parameter file: export, verification, import, load and save of the default and backup files.

#include "param_file_stream.h"
#include "param_hooks.h"
#include "param_internal.h"
#include "param_migrations.h"

#include <kav_os/fs.h>
#include <kav_os/pthread.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>

#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

using kav::user_config;
using kav::runtime_defaults;
using param_hooks::Counter;

namespace
{

constexpr int kAttempts = 3;
constexpr uint32_t kRetryDelayUs = 10000;
// Positive, so a file that does not match the store can be told from the negative codes of a
// failed open or export.
constexpr int kVerifyFailed = 1;

// Held by param_export() and param_save_default() for the whole time they write, so two exports
// never mix in one file.
kav_mutex_t file_mutex = KAV_MUTEX_INITIALIZER;
char *param_default_file = nullptr;
char *param_backup_file = nullptr;

// Replaces a stored file name by a copy of name (null clears it).
int store_name(char **slot, const char *name)
{
	// The copy is made before the old name is freed, so running out of memory leaves the old name
	// in place, and name may even point to the string being replaced.
	char *copy = nullptr;

	if (name != nullptr) {
		const size_t len = strlen(name) + 1;
		copy = static_cast<char *>(malloc(len));

		if (copy == nullptr) {
			return -1;
		}

		memcpy(copy, name, len);
	}

	free(*slot);
	*slot = copy;
	return 0;
}

// A null name equals nothing, not even another null, so the default and the backup name can both
// be cleared.
bool same_name(const char *a, const char *b)
{
	return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

// Writes a document holding only the user values that differ from the runtime default. A parameter
// missing from the file therefore means its default, not an error.
int export_internal(int fd, param_filter_func filter)
{
	// The set of parameters to write is fixed here, while the values are read one by one below. A
	// parameter first set after this point is not part of this document.
	const kav::ParamBitset changed = user_config.containedAsBitset();
	const kav_off_t sought = kav_lseek(fd, 0, KAV_SEEK_SET);

	if (sought != 0) {
		KAV_ERR("export seek failed %d", static_cast<int>(sought < 0 ? -sought : sought));
		return -1;
	}

	param_file_stream_s file;
	param_file_stream_init(&file, fd);
	uint8_t buffer[256];
	bson_encoder_s encoder{};

	if (bson_encoder_init_buf_file(&encoder, &file.stream, buffer, sizeof(buffer)) != 0) {
		return -1;
	}

	for (param_t p = 0; p < kav::param_count; p++) {
		if (!changed[p] || (filter != nullptr && !filter(p))) {
			continue;
		}

		const char *name = kav::parameters[p].name;
		const param_value_u def = runtime_defaults.get(p);
		const param_value_u value = user_config.get(p);
		int result = 0;

		switch (kav::parameters_type[p]) {
		case PARAM_TYPE_INT32:
			if (value.i != def.i) {
				result = bson_encoder_append_int32(&encoder, name, value.i);
			}

			break;

		case PARAM_TYPE_FLOAT:
			// In this negated form the test is also true for a NaN, which a plain "greater than"
			// would leave out.
			if (!(fabsf(value.f - def.f) <= FLT_EPSILON)) {
				result = bson_encoder_append_double(&encoder, name, static_cast<double>(value.f));
			}

			break;

		// result stays 0 here, so one entry of unknown type does not abort the export of the
		// others.
		default:
			KAV_ERR("%s unrecognized parameter type %d, skipping export", name, kav::parameters_type[p]);
			break;
		}

		if (result != 0) {
			KAV_ERR("BSON append failed for '%s'", name);
			return -1;
		}
	}

	if (bson_encoder_fini(&encoder) != 0) {
		KAV_ERR("BSON encoder finalize failed");
		return -1;
	}

	return 0;
}

// Compares one element of the file with the current value in the store. 1 asks for the next
// element, 0 ends the document and -1 fails the check. A value changed since the export counts as
// a mismatch, and the save then writes the file again.
int verify_callback(bson_decoder_t, bson_node_t node)
{
	if (node->type == BSON_EOO) {
		return 0;
	}

	const param_t param = param_find_no_notification(node->name);

	if (param == PARAM_INVALID) {
		KAV_ERR("verify: invalid parameter '%s'", node->name);
		return -1;
	}

	const param_type_t type = param_type(param);

	if (node->type == BSON_DOUBLE) {
		if (type != PARAM_TYPE_FLOAT) {
			KAV_ERR("verify: invalid param type %d for '%s' (BSON_DOUBLE)", type, node->name);
			return -1;
		}

		float value = 0.f;
		param_get(param, &value);
		// Floats are stored as doubles. Widening is exact, so narrowing gives back the float that
		// was exported.
		const float stored = static_cast<float>(node->d);

		if (!(fabsf(value - stored) <= FLT_EPSILON)) {
			KAV_ERR("verify: '%s' invalid BSON value %.3f (expected %.3f)", node->name, static_cast<double>(stored),
				static_cast<double>(value));
			return -1;
		}

		return 1;
	}

	if (node->type == BSON_INT32) {
		if (type != PARAM_TYPE_INT32) {
			KAV_ERR("verify: invalid param type %d for '%s' (BSON_INT32)", type, node->name);
			return -1;
		}

		int32_t value = 0;
		param_get(param, &value);

		if (value != node->i32) {
			KAV_ERR("verify: '%s' invalid BSON value %li(expected %li)", node->name, static_cast<long>(node->i32),
				static_cast<long>(value));
			return -1;
		}

		return 1;
	}

	KAV_ERR("verify: '%s' invalid node type %d", node->name, node->type);
	return -1;
}

// Starts with a seek to the beginning, which lets write_and_verify() call it twice on the same
// descriptor.
int param_verify(int fd)
{
	if (kav_lseek(fd, 0, KAV_SEEK_SET) != 0) {
		KAV_ERR("verify: seek failed");
		return -1;
	}

	param_file_stream_s file;
	param_file_stream_init(&file, fd);
	bson_decoder_s decoder{};

	if (bson_decoder_init_file(&decoder, &file.stream, verify_callback) != 0) {
		return -1;
	}

	int result;

	do {
		result = bson_decoder_next(&decoder);
	} while (result > 0);

	if (result == -ENODATA) {
		KAV_ERR("verify: no BSON data");
		return -1;
	}

	if (result < 0) {
		KAV_ERR("verify: failed (%d)", result);
		return -1;
	}

	// Reaching the end of the elements is not enough: the size the document declares must also
	// equal the bytes that were decoded.
	if (decoder.total_document_size != decoder.total_decoded_size) {
		KAV_ERR("BSON document size (%ld) doesn't match bytes decoded (%ld)",
			static_cast<long>(decoder.total_document_size), static_cast<long>(decoder.total_decoded_size));
		return -1;
	}

	return 0;
}

// State of one storing pass of an import.
struct ImportRun {
	int skipped;   // elements that could not be imported
};

int import_callback(bson_decoder_t decoder, bson_node_t node)
{
	if (node->type == BSON_EOO) {
		return 0;
	}

	ImportRun *run = static_cast<ImportRun *>(decoder->priv);

	// Without a run this is the validation pass: the element has been decoded, which is all that
	// is tested, and neither the migration below nor the store is touched.
	if (run == nullptr) {
		return 1;
	}

	// Has to come before the lookup, which uses the node as the migration leaves it. An element
	// dropped here is not counted as skipped.
	if (param_modify_on_import(node) == PARAM_SKIP_IMPORT) {
		return 1;
	}

	const param_t param = param_find_no_notification(node->name);

	// One unknown name must not stop the import, so the element is counted and decoding goes on
	// with the next.
	if (param == PARAM_INVALID) {
		KAV_WARN("ignoring unrecognised parameter '%s'", node->name);
		run->skipped++;
		return 1;
	}

	const param_type_t type = param_type(param);

	if (node->type == BSON_INT32 && type == PARAM_TYPE_INT32) {
		const int32_t value = node->i32;
		param_set_internal(param, &value, true, true);

	} else if (node->type == BSON_DOUBLE && type == PARAM_TYPE_FLOAT) {
		const float value = static_cast<float>(node->d);
		param_set_internal(param, &value, true, true);

	} else if (node->type == BSON_INT32 || node->type == BSON_DOUBLE) {
		KAV_WARN("unexpected type for %s", node->name);
		run->skipped++;

	} else {
		KAV_ERR("import: unrecognised node type for '%s'", node->name);
		run->skipped++;
	}

	return 1;
}

// A value of its own, so that import_internal() can tell a decoder that did not start from a
// decoding error.
constexpr int kDecoderInitFailed = -1000;

// Decodes the document at the descriptor's position; stores the elements only with a run.
int decode_document(int fd, ImportRun *run, bson_decoder_s *decoder)
{
	// The stream lives only as long as this call. Afterwards the caller may read the sizes and
	// counters in the decoder, but must not decode any further with it.
	param_file_stream_s file;
	param_file_stream_init(&file, fd);
	*decoder = bson_decoder_s{};

	if (bson_decoder_init_file(decoder, &file.stream, import_callback, run) != 0) {
		return kDecoderInitFailed;
	}

	int result;

	do {
		result = bson_decoder_next(decoder);
	} while (result > 0);

	return result;
}

bool size_matches(const bson_decoder_s &decoder)
{
	if (decoder.total_document_size == decoder.total_decoded_size) {
		return true;
	}

	KAV_ERR("BSON document size (%ld) doesn't match bytes decoded (%ld)",
		static_cast<long>(decoder.total_document_size), static_cast<long>(decoder.total_decoded_size));
	return false;
}

// Every attempt reads the whole document once without storing anything; only a complete,
// consistent document is then read again and stored, so a damaged file changes no value.
// Returns the number of elements skipped, or a negative error.
int import_internal(int fd, bool replace)
{
	int result = -1;

	for (int attempt = 1; attempt <= kAttempts; attempt++) {
		// The first attempt reads from where the caller left the descriptor, while the storing
		// pass and later attempts seek to offset 0. The caller should therefore pass a descriptor
		// positioned at the start.
		if (attempt > 1) {
			const kav_off_t sought = kav_lseek(fd, 0, KAV_SEEK_SET);

			if (sought < 0) {
				KAV_ERR("import lseek failed (%d)", static_cast<int>(-sought));
			}

			kav_usleep(kRetryDelayUs);
		}

		bson_decoder_s decoder;
		int decoded = decode_document(fd, nullptr, &decoder);

		if (decoded == kDecoderInitFailed) {
			KAV_ERR("param import bson decoder init failed (attempt %d)", attempt);
			result = -1;
			continue;
		}

		if (decoded == -ENODATA) {
			// Erased storage: nothing to import, which the caller must be able to tell from success.
			result = -ENODATA;
			continue;
		}

		if (decoded < 0) {
			KAV_ERR("param import failed (%d) attempt %d", decoded, attempt);
			result = -1;
			continue;
		}

		// From here on a failure is a plain error; without this, an -ENODATA from an earlier
		// attempt could be returned for a document that does hold data.
		result = -1;

		if (!size_matches(decoder)) {
			continue;
		}

		if (kav_lseek(fd, 0, KAV_SEEK_SET) != 0) {
			continue;
		}

		// The old user values are dropped only now that the whole document has proved readable.
		// Clearing them earlier would lose them to a damaged file.
		if (replace) {
			user_config.clear();
			param_notify_changes();
		}

		ImportRun run{0};
		decoded = decode_document(fd, &run, &decoder);

		if (decoded == 0 && size_matches(decoder)) {
			KAV_INFO("BSON document size %ld bytes, decoded %ld bytes (INT32:%u, FLOAT:%u)",
				 static_cast<long>(decoder.total_document_size), static_cast<long>(decoder.total_document_size),
				 decoder.count_node_int32, decoder.count_node_double);
			// A count above 0 is still a success: param_import() and param_load() turn it into 0,
			// and param_import_checked() passes it on.
			return run.skipped;
		}

		if (decoded < 0) {
			KAV_ERR("param import failed (%d) attempt %d", decoded, attempt);
		}
	}

	return result;
}

// Writes the document into filename and verifies it twice; 0, the export's code or kVerifyFailed.
int write_and_verify(const char *filename, int open_flags)
{
	int fd = kav_open(filename, open_flags, 0666);

	if (fd < 0) {
		return -1;
	}

	param_hooks::counter_begin(Counter::Export);
	int result = export_internal(fd, nullptr);
	param_hooks::counter_end(Counter::Export);
	kav_close(fd);

	if (result != 0) {
		return result;
	}

	// Opened again for reading, since the first descriptor may be write-only and has been closed
	// after the export.
	fd = kav_open(filename, KAV_O_RDONLY);

	if (fd < 0) {
		return -1;
	}

	result = (param_verify(fd) == 0 && param_verify(fd) == 0) ? 0 : kVerifyFailed;
	kav_close(fd);
	return result;
}

// True when the file holds a complete, consistent document.
bool document_valid(const char *filename)
{
	const int fd = kav_open(filename, KAV_O_RDONLY);

	if (fd < 0) {
		return false;
	}

	bson_decoder_s decoder;
	// Compares the sizes directly instead of calling size_matches(), which logs an error; an
	// incomplete backup is an expected answer here.
	const bool valid = decode_document(fd, nullptr, &decoder) == 0
			   && decoder.total_document_size == decoder.total_decoded_size;
	kav_close(fd);
	return valid;
}

// Logs each value of the old backup that the next export drops: the store holds none for it.
int backup_loss_callback(bson_decoder_t decoder, bson_node_t node)
{
	if (node->type == BSON_EOO) {
		return 0;
	}

	const param_t param = param_find_no_notification(node->name);

	// A parameter at its default is left out by export_internal(), so the value the old backup
	// holds for it would vanish with the rewrite.
	if (param != PARAM_INVALID && param_value_is_default(param)) {
		KAV_WARN("backup %s: value of %s not in the store, overwritten", static_cast<const char *>(decoder->priv),
			 node->name);
	}

	return 1;
}

void warn_backup_losses(const char *filename)
{
	const int fd = kav_open(filename, KAV_O_RDONLY);

	if (fd < 0) {
		return;
	}

	param_file_stream_s file;
	param_file_stream_init(&file, fd);
	bson_decoder_s decoder{};

	if (bson_decoder_init_file(&decoder, &file.stream, backup_loss_callback, const_cast<char *>(filename)) == 0) {
		// Stops at the end or at the first decoding error, so a damaged backup still reports the
		// elements before the damage.
		while (bson_decoder_next(&decoder) > 0) {}
	}

	kav_close(fd);
}

void write_backup(const char *filename)
{
	// Has to run before the open below, whose KAV_O_TRUNC discards the old contents.
	warn_backup_losses(filename);

	const int fd = kav_open(filename, KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0666);

	if (fd < 0) {
		return;
	}

	param_hooks::counter_begin(Counter::Export);
	const int result = export_internal(fd, nullptr);
	param_hooks::counter_end(Counter::Export);
	kav_close(fd);

	if (result != 0) {
		KAV_ERR("backup parameter export to %s failed (%d)", filename, result);
		return;
	}

	// The result only reaches the log, through the messages of param_verify(). An incomplete
	// backup is found again by document_valid() at the next save and is then rewritten first.
	const int verify_fd = kav_open(filename, KAV_O_RDONLY);

	if (verify_fd >= 0) {
		param_verify(verify_fd);
		kav_close(verify_fd);
	}
}

// A failure is logged but does not stop the write. Callers keep the result and unlock only when it
// is 0, so that they never release a lock they did not get.
int lock_shutdown()
{
	const int result = param_hooks::shutdown_lock();

	if (result != 0) {
		KAV_ERR("kav_shutdown_lock() failed (%i)", result);
	}

	return result;
}

} // namespace

int param_import(int fd)
{
	const int result = param_import_checked(fd);
	return result > 0 ? 0 : result;
}

int param_import_checked(int fd)
{
	return fd < 0 ? -1 : import_internal(fd, false);
}

int param_load(int fd)
{
	const int result = fd < 0 ? -1 : import_internal(fd, true);
	return result > 0 ? 0 : result;
}

// Writes the chosen parameters once, without reading them back and without marking anything saved.
// It does not wait: when another export or save is running it returns -1.
int param_export(const char *filename, param_filter_func filter)
{
	const int shutdown_locked = lock_shutdown();

	if (kav_mutex_trylock(&file_mutex) != 0) {
		KAV_ERR("param_export: file lock failed (already locked)");

		if (shutdown_locked == 0) {
			param_hooks::shutdown_unlock();
		}

		return -1;
	}

	int result = -1;
	const int fd = kav_open(filename, KAV_O_RDWR | KAV_O_CREAT, 0666);

	if (fd >= 0) {
		param_hooks::counter_begin(Counter::Export);
		result = export_internal(fd, filter);
		param_hooks::counter_end(Counter::Export);
		kav_close(fd);
	}

	kav_mutex_unlock(&file_mutex);

	if (shutdown_locked == 0) {
		param_hooks::shutdown_unlock();
	}

	return result;
}

// Saves to the default file and then the backup, or the other way round when the backup is
// damaged. A non-blocking call returns -EAGAIN at once when the file is busy, before it takes the
// shutdown lock; the autosave relies on this and retries later.
int param_save_default(bool blocking)
{
	if (blocking) {
		kav_mutex_lock(&file_mutex);

	} else if (kav_mutex_trylock(&file_mutex) != 0) {
		return -EAGAIN;
	}

	const int shutdown_locked = lock_shutdown();
	int result = -1;

	if (param_default_file == nullptr) {
		KAV_ERR("param export failed (%d)", result);

	} else {
		// One of the two files must always hold a complete document: a backup that does not
		// (a power cut while it was written) is written before the default file is touched.
		const bool backup_first = param_backup_file != nullptr && !document_valid(param_backup_file);

		if (backup_first) {
			write_backup(param_backup_file);
		}

		// The default file is written in place, never truncated: it may be a fixed-size storage
		// partition, and bytes after the document's terminator are never read.
		for (int attempt = 1; attempt <= kAttempts; attempt++) {
			result = write_and_verify(param_default_file, KAV_O_WRONLY | KAV_O_CREAT);

			if (result == 0) {
				break;
			}

			KAV_ERR("parameter export to %s failed (%d) attempt %d", param_default_file, result, attempt);
			kav_usleep(kRetryDelayUs);
		}

		if (result != 0) {
			KAV_ERR("param export failed (%d)", result);

		} else {
			// The unsaved marks are cleared only after the file was read back and matched. A
			// failed save leaves them set, so param_flush_autosave() still sees something to
			// write.
			param_mark_all_saved();

			// With a valid backup the default file goes first, so the old backup stays intact
			// until the new default file is verified. A backup already written above is not
			// written again.
			if (param_backup_file != nullptr && !backup_first) {
				write_backup(param_backup_file);
			}
		}
	}

	kav_mutex_unlock(&file_mutex);

	if (shutdown_locked == 0) {
		param_hooks::shutdown_unlock();
	}

	return result;
}

// Returns 0 when loaded, 1 when the file does not exist, -1 without a file name or when opening
// fails otherwise, and -2 when the contents can't be imported, which includes erased storage.
int param_load_default()
{
	if (param_default_file == nullptr) {
		return -1;
	}

	const int fd = kav_open(param_default_file, KAV_O_RDONLY);

	if (fd < 0) {
		// kav_open() returns the error as a negative number, so a missing file, normal before the
		// first save, can be told from a real failure.
		if (fd == -ENOENT) {
			return 1;
		}

		KAV_ERR("open '%s' for reading failed", param_default_file);
		return -1;
	}

	const int result = param_load(fd);
	kav_close(fd);

	if (result != 0) {
		KAV_ERR("error reading parameters from '%s'", param_default_file);
		return -2;
	}

	return 0;
}

int param_set_default_file(const char *filename)
{
	// With one name for both, rewriting the default file would destroy the backup too. The names
	// are compared as text, and either function may be called first.
	if (same_name(filename, param_backup_file)) {
		KAV_ERR("default file can't be the same as the backup file %s", filename);
		return -1;
	}

	return store_name(&param_default_file, filename);
}

// Returns the stored string itself, null when none is set. The pointer is valid only until the
// next param_set_default_file() call that succeeds, which frees it.
const char *param_get_default_file()
{
	return param_default_file;
}

int param_set_backup_file(const char *filename)
{
	if (same_name(filename, param_default_file)) {
		KAV_ERR("backup file can't be the same as the default file %s", filename);
		return -1;
	}

	return store_name(&param_backup_file, filename);
}

const char *param_get_backup_file()
{
	return param_backup_file;
}

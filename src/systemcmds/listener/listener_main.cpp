// `listener <topic_name> [-i instance] [-n count] [-r rate]`: prints live topic data.

#include <vidi/ConsoleInput.hpp>
#include <vidi/vIDI.h>

#include <kav_os/fs.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <stdlib.h>
#include <string.h>

extern "C" int listener_main(int argc, char *argv[]);

namespace
{

constexpr int kMaxRecordSize = 512;
constexpr int kWaitMs = 2000;

void usage()
{
	PRINT_MODULE_USAGE_NAME("listener", "command");
	PRINT_MODULE_USAGE_ARG("<topic_name>", "vIDI topic name", false);
	PRINT_MODULE_USAGE_PARAM_INT('i', 0, 0, ORB_MULTI_MAX_INSTANCES - 1, "Topic instance", true);
	PRINT_MODULE_USAGE_PARAM_INT('n', 1, 0, 100, "Number of messages", true);
	PRINT_MODULE_USAGE_PARAM_INT('r', 0, 0, 1000, "Subscription rate (unlimited if 0)", true);
}

const orb_metadata *find_topic(const char *name)
{
	const orb_metadata *const *topics = orb_get_topics();

	for (size_t i = 0; i < ORB_TOPICS_COUNT; i++) {
		if (strcmp(name, topics[i]->o_name) == 0) {
			return topics[i];
		}
	}

	return nullptr;
}

// Copies one record from the subscription and prints it; 0 or -1.
int print_topic(const orb_metadata *meta, int fd)
{
	if (meta->o_size > kMaxRecordSize) {
		KAV_ERR("topic %s too large (%i > %i)", meta->o_name, int(meta->o_size), kMaxRecordSize);
		return -1;
	}

	alignas(8) uint8_t record[kMaxRecordSize];

	if (orb_copy(meta, fd, record) != 0) {
		return -1;
	}

	orb_print_message_internal(meta, record, true);
	return 0;
}

// Subscribes to one instance and prints it once.
void print_instance(const orb_metadata *meta, int instance)
{
	const int fd = orb_subscribe_multi(meta, unsigned(instance));

	if (fd >= 0) {
		print_topic(meta, fd);
		orb_unsubscribe(fd);
	}
}

// Prints every advertised instance once.
void print_once(const orb_metadata *meta)
{
	int instances = 0;
	int last = 0;

	for (int i = 0; i < ORB_MULTI_MAX_INSTANCES; i++) {
		if (orb_exists(meta, i) == 0) {
			instances++;
			last = i;
		}
	}

	if (instances == 0) {
		KAV_INFO_RAW("never published\n");

	} else if (instances == 1) {
		KAV_INFO_RAW("\nTOPIC: %s\n", meta->o_name);
		print_instance(meta, last);

	} else {
		KAV_INFO_RAW("\nTOPIC: %s %d instances\n", meta->o_name, instances);

		for (int i = 0; i < ORB_MULTI_MAX_INSTANCES; i++) {
			if (orb_exists(meta, i) == 0) {
				KAV_INFO_RAW("\nInstance %d:\n", i);
				print_instance(meta, i);
			}
		}
	}
}

// Prints new records of one instance as they come, until count, a key press or 2 s of silence.
void listen(const orb_metadata *meta, int instance, unsigned count, unsigned interval_ms)
{
	if (orb_exists(meta, instance) != 0) {
		KAV_INFO_RAW("never published\n");
		return;
	}

	const int fd = orb_subscribe_multi(meta, unsigned(instance));

	if (fd < 0) {
		return;
	}

	orb_set_interval(fd, interval_ms);
	vIDI::ConsoleInput console;
	kav_pollfd fds[2] {};
	fds[1].fd = fd;
	fds[1].events = KAV_POLLIN;
	unsigned received = 0;

	while (received < count) {
		fds[0].fd = console.fd();
		fds[0].events = KAV_POLLIN;
		const int ready = kav_poll(fds, 2, kWaitMs);

		if (ready < 0) {
			break;
		}

		if (ready == 0) {
			KAV_INFO_RAW("Waited for %.1f seconds without a message. Giving up.\n", kWaitMs / 1000.0);
			break;
		}

		if ((fds[1].revents & KAV_POLLIN) != 0) {
			received++;

			if (count > 1) {
				KAV_INFO_RAW("\033[2J\n");
				KAV_INFO_RAW("\033[H");
			}

			KAV_INFO_RAW("\nTOPIC: %s instance %d #%d\n", meta->o_name, instance, int(received));
			const int ret = print_topic(meta, fd);

			if (ret != 0) {
				KAV_ERR("listener callback failed (%i)", ret);
			}
		}

		// a message that came with a key is printed first; the key is taken only while more are due
		if (received < count && console.key_read(fds[0])) {
			break;
		}
	}

	orb_unsubscribe(fd);
}

// Parses "-x <integer>"; false for anything else.
bool parse_option(const char *option, const char *value, int &out)
{
	if (value == nullptr || option[0] != '-' || option[1] == '\0' || option[2] != '\0') {
		return false;
	}

	char *end = nullptr;
	const long v = strtol(value, &end, 10);

	if (end == value || *end != '\0') {
		return false;
	}

	out = int(v);
	return true;
}

} // namespace

extern "C" int listener_main(int argc, char *argv[])
{
	if (argc <= 1) {
		usage();
		return 1;
	}

	const char *topic_name = argv[1];
	int instance = -1;
	int count = 0;
	int rate = 0;

	for (int i = 2; i < argc; i += 2) {
		int value = 0;

		if (!parse_option(argv[i], i + 1 < argc ? argv[i + 1] : nullptr, value)) {
			usage();
			return -1;
		}

		switch (argv[i][1]) {
		case 'i': instance = value; break;

		case 'n': count = value; break;

		case 'r': rate = value; break;

		default:
			usage();
			return -1;
		}
	}

	const orb_metadata *meta = find_topic(topic_name);

	if (meta == nullptr) {
		KAV_INFO_RAW("Topic %s did not match any known topics\n", topic_name);
		return -1;
	}

	unsigned interval_ms = 0;

	if (rate > 0) {
		interval_ms = unsigned(1000 / rate);

		if (count == 0) {
			count = 30 * rate;
		}
	}

	if (count <= 0) {
		count = 1;
	}

	if (instance < 0 && count == 1) {
		print_once(meta);

	} else {
		listen(meta, instance < 0 ? 0 : instance, unsigned(count), interval_ms);
	}

	return 0;
}

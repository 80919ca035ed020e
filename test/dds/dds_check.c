// kav_dds_check: a participant on Cyclone DDS that checks the bridge from outside, as a ROS 2 node
// on the same machine sees it. It takes commands on standard input, one a line:
//   reader NAME TOPIC TYPE be|rel     a reader (best effort or reliable, volatile)
//   writer NAME TOPIC TYPE be|rel     a writer
//   write NAME VALUES...              a sample from the fields' values in definition order
//   matched NAME                      prints "matched NAME N", the endpoints matched
//   quit
// and prints "ok NAME" or "error TEXT" for each entity, and each sample a reader takes as
// "sample NAME T_MS VALUES..." (T_MS: the checker's monotonic clock).

#include "sample_fields.h"
#include "type_table.h"

#include <dds/dds.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MAX_ENDPOINTS 64
#define LINE_SIZE 8192

typedef struct {
	char name[64];
	int is_reader;
	dds_entity_t topic;
	dds_entity_t entity;
	const dds_topic_descriptor_t *desc;
} endpoint;

static endpoint endpoints[MAX_ENDPOINTS];
static int endpoint_count;

static long long monotonic_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static endpoint *find(const char *name)
{
	for (int i = 0; i < endpoint_count; i++) {
		if (strcmp(endpoints[i].name, name) == 0) {
			return &endpoints[i];
		}
	}

	return NULL;
}

static void make(dds_entity_t participant, int is_reader, char *args)
{
	char name[64], topic[256], type[256], rel[8];

	if (sscanf(args, "%63s %255s %255s %7s", name, topic, type, rel) != 4) {
		printf("error usage\n");
		return;
	}

	const dds_topic_descriptor_t *desc = type_descriptor(type);

	if (!desc || endpoint_count == MAX_ENDPOINTS || find(name)) {
		printf("error %s: unknown type %s or no room\n", name, type);
		return;
	}

	dds_qos_t *qos = dds_create_qos();

	if (!qos) {
		printf("error %s: no memory\n", name);
		return;
	}

	dds_qset_reliability(qos, strcmp(rel, "rel") == 0 ? DDS_RELIABILITY_RELIABLE : DDS_RELIABILITY_BEST_EFFORT,
			     DDS_MSECS(100));
	dds_qset_durability(qos, DDS_DURABILITY_VOLATILE);
	dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 64);
	const dds_entity_t t = dds_create_topic(participant, desc, topic, NULL, NULL);
	const dds_entity_t e = t < 0 ? t : (is_reader ? dds_create_reader(participant, t, qos, NULL)
					     : dds_create_writer(participant, t, qos, NULL));
	dds_delete_qos(qos);

	if (e < 0) {
		printf("error %s: %s\n", name, dds_strretcode(e));
		return;
	}

	endpoint *ep = &endpoints[endpoint_count++];
	snprintf(ep->name, sizeof(ep->name), "%s", name);
	ep->is_reader = is_reader;
	ep->topic = t;
	ep->entity = e;
	ep->desc = desc;
	printf("ok %s\n", name);
}

static void write_sample(char *args)
{
	char name[64];
	int used = 0;

	if (sscanf(args, "%63s %n", name, &used) != 1) {
		printf("error usage\n");
		return;
	}

	endpoint *ep = find(name);

	if (!ep || ep->is_reader) {
		printf("error %s: no such writer\n", name);
		return;
	}

	void *sample = calloc(1, ep->desc->m_size);

	if (!sample) {
		printf("error %s: no memory\n", name);
		return;
	}

	if (sample_fill(ep->desc, sample, args + used) < 0) {
		printf("error %s: bad values\n", name);

	} else {
		const dds_return_t ret = dds_write(ep->entity, sample);

		if (ret < 0) {
			printf("error %s: %s\n", name, dds_strretcode(ret));
		}
	}

	free(sample);
}

static void matched(char *args)
{
	char name[64];
	endpoint *ep = sscanf(args, "%63s", name) == 1 ? find(name) : NULL;

	if (!ep) {
		printf("error no such endpoint\n");
		return;
	}

	uint32_t count = 0;

	if (ep->is_reader) {
		dds_subscription_matched_status_t s;
		dds_get_subscription_matched_status(ep->entity, &s);
		count = s.current_count;

	} else {
		dds_publication_matched_status_t s;
		dds_get_publication_matched_status(ep->entity, &s);
		count = s.current_count;
	}

	printf("matched %s %u\n", name, count);
}

// Takes what every reader has and prints it.
static void take_all(char *line)
{
	for (int i = 0; i < endpoint_count; i++) {
		endpoint *ep = &endpoints[i];

		if (!ep->is_reader) {
			continue;
		}

		void *samples[1] = {NULL};
		dds_sample_info_t info[1];

		while (dds_take(ep->entity, samples, info, 1, 1) > 0) {
			if (info[0].valid_data) {
				const int n = snprintf(line, LINE_SIZE, "sample %s %lld ", ep->name, monotonic_ms());

				if (sample_print(ep->desc, samples[0], line + n, LINE_SIZE - (size_t)n) == 0) {
					printf("%s\n", line);

				} else {
					printf("error %s: cannot print a sample\n", ep->name);
				}
			}

			dds_return_loan(ep->entity, samples, 1);
			samples[0] = NULL;
		}
	}
}

int main(int argc, char *argv[])
{
	int domain = 0;

	if (argc == 3 && strcmp(argv[1], "--domain") == 0) {
		domain = atoi(argv[2]);

	} else if (argc != 1) {
		fprintf(stderr, "usage: kav_dds_check [--domain N]   (commands on standard input)\n");
		return 2;
	}

	const dds_entity_t participant = dds_create_participant((dds_domainid_t)domain, NULL, NULL);

	if (participant < 0) {
		fprintf(stderr, "kav_dds_check: no participant: %s\n", dds_strretcode(participant));
		return 1;
	}

	setvbuf(stdout, NULL, _IOLBF, 0);
	static char input[LINE_SIZE];
	static char line[LINE_SIZE];
	size_t have = 0;
	int running = 1;

	while (running) {
		struct pollfd fd = {0, POLLIN, 0};

		if (poll(&fd, 1, 2) > 0) {
			const ssize_t n = read(0, input + have, sizeof(input) - 1 - have);

			if (n <= 0) {
				break;
			}

			have += (size_t)n;
			input[have] = '\0';
			char *nl;

			while (running && (nl = strchr(input, '\n')) != NULL) {
				*nl = '\0';

				if (strncmp(input, "reader ", 7) == 0) {
					make(participant, 1, input + 7);

				} else if (strncmp(input, "writer ", 7) == 0) {
					make(participant, 0, input + 7);

				} else if (strncmp(input, "write ", 6) == 0) {
					write_sample(input + 6);

				} else if (strncmp(input, "matched ", 8) == 0) {
					matched(input + 8);

				} else if (strcmp(input, "quit") == 0) {
					running = 0;

				} else if (input[0] != '\0') {
					printf("error unknown command\n");
				}

				const size_t used = (size_t)(nl + 1 - input);
				memmove(input, nl + 1, have - used + 1);
				have -= used;
			}

			if (have == sizeof(input) - 1) {
				have = 0; // a line longer than any command
			}
		}

		take_all(line);
	}

	dds_delete(participant);
	return 0;
}

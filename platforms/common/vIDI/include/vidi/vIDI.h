#pragma once
// The function interface of the vIDI topic bus.
//
// orb_advertise and orb_advertise_multi return a handle (null on failure); the other calls return 0
// (or a descriptor, a count) on success and -1 with errno set on failure, unless noted otherwise.

#include <stdbool.h>
#include <stdint.h>

#include <vidi/topics/orb_metadata.h>
#include <vidi/topics/vidi_topics.h>

// Instances a topic may have: 0..9.
#define ORB_MULTI_MAX_INSTANCES 10

// Ioctls of a node file.
#define ORBIOC_BASE          0x2600
#define ORBIOCUPDATED        (ORBIOC_BASE + 0x0B)   // arg: bool *, receives whether new data is there
#define ORBIOCSETINTERVAL    (ORBIOC_BASE + 0x0C)   // arg: interval in microseconds
#define ORBIOCGADVERTISER    (ORBIOC_BASE + 0x0D)   // arg: void **, receives the node (advertiser handle)
#define ORBIOCGETINTERVAL    (ORBIOC_BASE + 0x0F)   // arg: uint32_t *, receives the interval in microseconds
#define ORBIOCISADVERTISED   (ORBIOC_BASE + 0x10)   // arg: int *, receives whether the topic is advertised

// Publisher handle: the topic node itself.
typedef void *orb_advert_t;

orb_advert_t orb_advertise(const struct orb_metadata *meta, const void *data);
// Takes the next free instance counted from 0; the instance taken is stored in *instance when given.
orb_advert_t orb_advertise_multi(const struct orb_metadata *meta, const void *data, int *instance);
// Ends the advertisement (the node and its records stay). 0, or -EINVAL for a null handle.
int orb_unadvertise(orb_advert_t handle);
int orb_publish(const struct orb_metadata *meta, orb_advert_t handle, const void *data);
// Publishes through *handle, advertising (with data as the first record) when it is not set yet.
int orb_publish_auto(const struct orb_metadata *meta, orb_advert_t *handle, const void *data, int *instance);

// Subscriptions of the function interface are file descriptors.
int orb_subscribe(const struct orb_metadata *meta);
int orb_subscribe_multi(const struct orb_metadata *meta, unsigned instance);
int orb_unsubscribe(int handle);
int orb_copy(const struct orb_metadata *meta, int handle, void *buffer);
int orb_check(int handle, bool *updated);
// Minimum time between updates of the subscription, in milliseconds.
int orb_set_interval(int handle, unsigned interval_ms);
int orb_get_interval(int handle, unsigned *interval_ms);

// 0 when the instance is advertised, else -1.
int orb_exists(const struct orb_metadata *meta, int instance);
// Number of consecutive advertised instances counted from 0.
int orb_group_count(const struct orb_metadata *meta);
// The instance of a node, or 255 for a null handle.
uint8_t orb_get_instance(orb_advert_t handle);

// Name of a basic type code of the message-format table (0x82..0x8D), else null.
const char *orb_get_c_type(unsigned char short_type);
// Queue length of a topic, 0 for null.
uint8_t orb_get_queue_size(const struct orb_metadata *meta);

// Prints a record field by field (the listener's format); the topic name first when asked.
void orb_print_message_internal(const struct orb_metadata *meta, const void *data, bool print_topic_name);

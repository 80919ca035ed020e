#pragma once

// A sample's fields in definition order, walked through its Cyclone DDS type descriptor: printed as
// text, or filled from text. Nested structures and arrays are walked into; other constructs (strings,
// sequences, unions) are not in these types and end the walk with an error.

#include <dds/dds.h>
#include <stddef.h>

// Appends the fields of sample as space-separated values to out (size bytes); 0, or -1 when a
// construct is not handled or out is too small.
int sample_print(const dds_topic_descriptor_t *desc, const void *sample, char *out, size_t size);

// Fills sample from the space-separated values in text, in field order; 0, or -1 when a value is
// missing or not a number.
int sample_fill(const dds_topic_descriptor_t *desc, void *sample, const char *text);

/*
 * Implements the parameter store: names are resolved to handles through a generated hash index,
 * and values are read through three layers, user values over runtime defaults over compiled
 * defaults. A changed user value is stored, flagged as unsaved, queued for the autosave and then
 * announced with a parameter_update message. Separate bitsets hold the used and unsaved flags, and
 * used_index derives stable list positions from the used ones. Call param_init first, since
 * autosave requests have no effect and events are not counted before it.
 */
#include "param_file_stream.h"
#include "param_hooks.h"
#include "param_internal.h"
#include "param_used_index.h"

#include <drivers/drv_hrt.h>
#include <lib/crc/crc32.h>
#include <kav_platform_common/log.h>

#include <float.h>
#include <math.h>
#include <string.h>

namespace kav
{
// Constructed before any other static object that might read a parameter.
__attribute__((init_priority(101))) ConstLayer firmware_defaults;
// Lower priority numbers are constructed first, so each layer's parent already exists when its
// address is passed on. Keep the numbers in the order of the chain.
__attribute__((init_priority(102))) DynamicSparseLayer runtime_defaults(&firmware_defaults, 32, 4);
__attribute__((init_priority(103))) DynamicSparseLayer user_config(&runtime_defaults, 32, 4);
} // namespace kav

using kav::user_config;
using kav::runtime_defaults;
using param_hooks::Counter;

namespace
{

// used_index holds a reference to these flags: setting one is enough for the parameter to get its
// position at the next query.
kav::ParamBitset params_active;
kav::ParamUsedIndex used_index(params_active);
kav::ParamBitset params_unsaved;
kav::atomic<uint32_t> param_instance{0};

bool handle_valid(param_t param)
{
	return param < kav::param_count;
}

// Open addressing with linear probing: the search starts at the hash slot and steps forward,
// wrapping at the end of the table, until the name matches or an empty slot proves it absent. The
// mask works only if param_hash_size is a power of two, and an absent name ends the loop only if
// the table has an empty slot.
param_t param_find_internal(const char *name, bool notify)
{
	param_hooks::counter_count(Counter::Find);

	if (name == nullptr) {
		return PARAM_INVALID;
	}

	constexpr unsigned mask = kav::param_hash_size - 1;

	for (unsigned slot = param_name_hash(name) & mask;; slot = (slot + 1) & mask) {
		const unsigned entry = kav::parameters_by_hash[slot];

		if (entry == 0) {
			return PARAM_INVALID;
		}

		// Entries hold the handle plus one so that 0 can mean empty: entry 5 is handle 4.
		const param_t param = static_cast<param_t>(entry - 1);

		if (strcmp(name, kav::parameters[param].name) == 0) {
			if (notify) {
				params_active.set(param);
			}

			return param;
		}
	}
}

// Copies four raw bytes, so a float keeps its bit pattern, and memcpy puts no alignment demand on
// the caller's buffer. The pointer must not be null; callers check that first.
param_value_u value_from(const void *val)
{
	param_value_u v{};
	memcpy(&v.i, val, sizeof(v.i));
	return v;
}

bool reset_internal(param_t param, bool notify, bool autosave)
{
	bool removed = false;

	if (handle_valid(param)) {
		// Whether a user value exists must be read before the reset removes it, because the result
		// decides both the notification and the return value.
		removed = user_config.contains(param);
		user_config.reset(param);
	}

	if (autosave) {
		param_autosave_request();
	}

	if (notify && removed) {
		param_notify_changes();
	}

	return removed;
}

// Only a trailing '*' is a wildcard: "RC*" compares the first two characters, and "*" alone
// matches every name. Anywhere else the character is compared literally.
bool pattern_matches(const char *name, const char *pattern)
{
	const size_t len = strlen(pattern);

	if (len > 0 && pattern[len - 1] == '*') {
		return strncmp(name, pattern, len - 1) == 0;
	}

	return strcmp(name, pattern) == 0;
}

// Null entries are skipped. An empty list matches nothing, so param_reset_excludes then resets
// every parameter and param_reset_specific none.
bool matches_any(const char *name, const char *patterns[], int n)
{
	for (int i = 0; i < n; i++) {
		if (patterns[i] != nullptr && pattern_matches(name, patterns[i])) {
			return true;
		}
	}

	return false;
}

} // namespace

bool param_values_differ(param_type_t type, param_value_u a, param_value_u b)
{
	if (type == PARAM_TYPE_FLOAT) {
		// The tolerance is absolute, not relative to the size of the values: 0 and 1e-8 count as
		// equal. A NaN operand would also compare as not different, which is why the setters
		// reject non-finite floats before calling this.
		return fabsf(a.f - b.f) > FLT_EPSILON;
	}

	return a.i != b.i;
}

void param_init()
{
	param_hooks::counters_init();
	param_bson_log_to_console();
	param_autosave_init();
}

param_t param_find(const char *name)
{
	return param_find_internal(name, true);
}

// Looks up a handle without marking the parameter as used, so it does not enter the used list or
// the hash check. Setting a value does not mark it either.
param_t param_find_no_notification(const char *name)
{
	return param_find_internal(name, false);
}

unsigned param_count()
{
	return kav::param_count;
}

unsigned param_count_used()
{
	return used_index.count();
}

param_t param_for_index(unsigned index)
{
	return index < kav::param_count ? static_cast<param_t>(index) : PARAM_INVALID;
}

int param_get_index(param_t param)
{
	return handle_valid(param) ? param : -1;
}

param_t param_for_used_index(unsigned index)
{
	return used_index.for_index(index);
}

int param_get_used_index(param_t param)
{
	return used_index.index_of(param);
}

const char *param_name(param_t param)
{
	return handle_valid(param) ? kav::parameters[param].name : nullptr;
}

param_type_t param_type(param_t param)
{
	return handle_valid(param) ? kav::parameters_type[param] : PARAM_TYPE_UNKNOWN;
}

bool param_is_volatile(param_t param)
{
	for (param_t i = 0; i < kav::param_volatile_count; i++) {
		if (kav::parameters_volatile[i] == param) {
			return true;
		}
	}

	return false;
}

bool param_is_readonly(param_t)
{
	return false;
}

void param_lock_readonly()
{
}

bool param_used(param_t param)
{
	return handle_valid(param) && params_active[param];
}

void param_set_used(param_t param)
{
	if (handle_valid(param)) {
		params_active.set(param);
	}
}

void param_clear_used()
{
	// The flags go first: if the positions were cleared while flags were still set, a query in
	// between would hand out positions again.
	params_active.reset_all();
	used_index.clear();
}

bool param_value_unsaved(param_t param)
{
	return handle_valid(param) && params_unsaved[param];
}

void param_mark_all_saved()
{
	params_unsaved.reset_all();
}

bool param_any_unsaved()
{
	return params_unsaved.count() > 0;
}

// Copies the effective value as four raw bytes, so val must point to an int32_t or a float
// matching the parameter's type. On failure val is left untouched.
int param_get(param_t param, void *val)
{
	param_hooks::counter_count(Counter::Get);

	if (!handle_valid(param)) {
		KAV_ERR("get: param %d invalid", param);
		return -1;
	}

	const param_type_t type = kav::parameters_type[param];

	if (val == nullptr || (type != PARAM_TYPE_INT32 && type != PARAM_TYPE_FLOAT)) {
		return -1;
	}

	const param_value_u v = user_config.get(param);
	memcpy(val, &v.i, sizeof(v.i));
	return 0;
}

int param_get_default_value(param_t param, void *val)
{
	if (!handle_valid(param) || val == nullptr) {
		return -1;
	}

	// Starting one layer below the user values gives the runtime default if one is set, else the
	// compiled one.
	const param_value_u v = runtime_defaults.get(param);
	memcpy(val, &v.i, sizeof(v.i));
	return 0;
}

int param_get_system_default_value(param_t param, void *val)
{
	if (!handle_valid(param) || val == nullptr) {
		return -1;
	}

	memcpy(val, &kav::parameters[param].val.i, sizeof(int32_t));
	return 0;
}

bool param_value_is_default(param_t param)
{
	// Without a user value the effective value is the default by definition. An invalid handle
	// also reports true.
	if (!handle_valid(param) || !user_config.contains(param)) {
		return true;
	}

	const param_value_u value = user_config.get(param);
	const param_value_u def = runtime_defaults.get(param);

	if (kav::parameters_type[param] == PARAM_TYPE_FLOAT) {
		return fabsf(value.f - def.f) < FLT_EPSILON;
	}

	return value.i == def.i;
}

int param_set_internal(param_t param, const void *val, bool mark_saved, bool notify_changes)
{
	if (!handle_valid(param)) {
		KAV_ERR("set invalid param %d", param);
		return -1;
	}

	const param_type_t type = kav::parameters_type[param];
	// A null pointer is replaced by a zero value only to avoid reading through it; the check below
	// still rejects the call.
	const param_value_u value = val != nullptr ? value_from(val) : param_value_u{};

	// A non-finite float can never be verified in the file, so it is refused.
	if (val == nullptr || (type == PARAM_TYPE_FLOAT && !isfinite(value.f))) {
		KAV_ERR("set invalid value");
		return -1;
	}

	param_hooks::counter_begin(Counter::Set);
	// The comparison has to precede store(), which replaces the old value it needs.
	const bool changed = param_values_differ(type, user_config.get(param), value);

	if (!user_config.store(param, value)) {
		KAV_ERR("param_set failed to store param %s", kav::parameters[param].name);
		param_hooks::counter_end(Counter::Set);
		return -1;
	}

	if (!mark_saved && changed) {
		params_unsaved.set(param);
		param_autosave_request();
		// The counter is closed before notifying, so the publication is not part of the measured
		// time and the set_count in the message already includes this call.
		param_hooks::counter_end(Counter::Set);

		if (notify_changes) {
			param_notify_changes();
		}

		return 0;
	}

	params_unsaved.set(param, false);
	param_hooks::counter_end(Counter::Set);

	if (changed && notify_changes) {
		param_notify_changes();
	}

	return 0;
}

int param_set(param_t param, const void *val)
{
	return param_set_internal(param, val, false, true);
}

int param_set_no_notification(param_t param, const void *val)
{
	return param_set_internal(param, val, false, false);
}

int param_set_default_value(param_t param, const void *val)
{
	if (!handle_valid(param)) {
		KAV_ERR("set default value invalid param %d", param);
		return -1;
	}

	const param_type_t type = kav::parameters_type[param];
	const param_value_u value = val != nullptr ? value_from(val) : param_value_u{};

	if (val == nullptr || (type == PARAM_TYPE_FLOAT && !isfinite(value.f))) {
		KAV_ERR("set default value invalid value");
		return -1;
	}

	// A default equal to the compiled one needs no entry of its own, so any earlier override is
	// dropped: with a compiled 5.0, setting 5.0 removes the entry.
	if (!param_values_differ(type, value, kav::parameters[param].val)) {
		runtime_defaults.reset(param);

	} else {
		if (!runtime_defaults.store(param, value)) {
			return -1;
		}

		user_config.refresh(param);
	}

	if (param_used(param)) {
		param_notify_changes();
	}

	return 0;
}

bool param_reset(param_t param)
{
	return reset_internal(param, true, true);
}

bool param_reset_no_notification(param_t param)
{
	return reset_internal(param, false, true);
}

void param_reset_all()
{
	user_config.clear();
	param_autosave_request();
	param_notify_changes();
}

// Goes through reset_internal one parameter at a time, so every removed user value publishes its
// own update, unlike the single one of param_reset_all.
void param_reset_excludes(const char *excludes[], int num_excludes)
{
	for (param_t p = 0; p < kav::param_count; p++) {
		if (!matches_any(kav::parameters[p].name, excludes, num_excludes)) {
			reset_internal(p, true, true);
		}
	}
}

void param_reset_specific(const char *resets[], int num_resets)
{
	for (param_t p = 0; p < kav::param_count; p++) {
		if (matches_any(kav::parameters[p].name, resets, num_resets)) {
			reset_internal(p, true, true);
		}
	}
}

int param_notify_changes()
{
	parameter_update_s pup{};
	pup.timestamp = hrt_absolute_time();
	// fetch_add returns the previous count, so the first message carries instance 0.
	pup.instance = param_instance.fetch_add(1);
	pup.get_count = param_hooks::counter_events(Counter::Get);
	pup.set_count = param_hooks::counter_events(Counter::Set);
	pup.find_count = param_hooks::counter_events(Counter::Find);
	pup.export_count = param_hooks::counter_events(Counter::Export);
	pup.active = static_cast<uint16_t>(param_count_used());
	pup.changed = static_cast<uint16_t>(user_config.size());
	pup.custom_default = static_cast<uint16_t>(runtime_defaults.size());
	return param_hooks::publish_update(pup);
}

void param_foreach(param_foreach_func func, void *arg, bool only_changed, bool only_used)
{
	// This is a snapshot: a callback that resets or sets values does not alter which parameters
	// count as changed in this pass. The used flags, by contrast, are read live.
	const kav::ParamBitset changed = user_config.containedAsBitset();

	for (param_t p = 0; p < kav::param_count; p++) {
		if ((only_changed && !changed[p]) || (only_used && !params_active[p])) {
			continue;
		}

		func(arg, p);
	}
}

// Chains a CRC over the used, non-volatile parameters in handle order, taking the name without its
// terminator and then the effective value. Two stores agree only if their used sets match as well
// as their values.
uint32_t param_hash_check()
{
	uint32_t crc = 0;

	for (param_t p = 0; p < kav::param_count; p++) {
		if (!params_active[p] || param_is_volatile(p)) {
			continue;
		}

		const char *name = kav::parameters[p].name;
		crc = crc32part(reinterpret_cast<const uint8_t *>(name), strlen(name), crc);
		const param_value_u v = user_config.get(p);
		uint8_t bytes[4];
		const uint32_t bits = static_cast<uint32_t>(v.i);

		for (int i = 0; i < 4; i++) {
			// Shifting fixes the byte order as least significant first on any processor: the value
			// 1 is fed in as 1, 0, 0, 0.
			bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
		}

		crc = crc32part(bytes, sizeof(bytes), crc);
	}

	return crc;
}

void param_print_status()
{
	KAV_INFO("summary: %d/%d (used/total)", static_cast<int>(param_count_used()), static_cast<int>(kav::param_count));

	if (param_get_default_file() != nullptr) {
		KAV_INFO("file: %s", param_get_default_file());
	}

	if (param_get_backup_file() != nullptr) {
		KAV_INFO("backup file: %s", param_get_backup_file());
	}

	KAV_INFO("storage array: %d/%d elements (%zu bytes total)", user_config.size(), static_cast<int>(kav::param_count),
		 static_cast<size_t>(user_config.byteSize()));
	KAV_INFO("storage array (custom defaults): %d/%d elements (%zu bytes total)", runtime_defaults.size(),
		 static_cast<int>(kav::param_count), static_cast<size_t>(runtime_defaults.byteSize()));
	param_autosave_print_status();

	for (int c = 0; c < static_cast<int>(Counter::Count); c++) {
		param_hooks::counter_print(static_cast<Counter>(c));
	}
}

bool circuit_breaker_enabled(const char *breaker, int32_t magic)
{
	int32_t value = -1;
	const param_t param = param_find(breaker);
	// The type test comes first, so an unknown name, whose type is PARAM_TYPE_UNKNOWN, returns
	// false without reaching param_get and its error message. The lookup marks an existing
	// parameter as used.
	return param_type(param) == PARAM_TYPE_INT32 && param_get(param, &value) == 0 && value == magic;
}

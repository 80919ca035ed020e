#pragma once

// The parameter store: compiled defaults, runtime defaults and user values of every parameter,
// looked up by handle. All functions are thread-safe.

#include <lib/parameters/param_types.h>

#include <stddef.h>
#include <stdint.h>

// Setup: counters and the autosave work item. Called once at start-up.
void param_init();

// Handle by name, or PARAM_INVALID. The first form marks the parameter used.
param_t param_find(const char *name);
param_t param_find_no_notification(const char *name);

unsigned param_count();
unsigned param_count_used();

param_t param_for_index(unsigned index);
int param_get_index(param_t param);
param_t param_for_used_index(unsigned index);
int param_get_used_index(param_t param);

const char *param_name(param_t param);
param_type_t param_type(param_t param);
bool param_is_volatile(param_t param);
bool param_is_readonly(param_t param);
void param_lock_readonly();

bool param_used(param_t param);
void param_set_used(param_t param);
bool param_value_unsaved(param_t param);

// Current value (user, else runtime default, else compiled default); 0 or -1.
int param_get(param_t param, void *val);
// Runtime default if one is set, else the compiled default.
int param_get_default_value(param_t param, void *val);
int param_get_system_default_value(param_t param, void *val);
bool param_value_is_default(param_t param);

// Store a user value; 0 or -1. The second form does not publish parameter_update.
int param_set(param_t param, const void *val);
int param_set_no_notification(param_t param, const void *val);
int param_set_default_value(param_t param, const void *val);

// Remove the user value; true when one existed.
bool param_reset(param_t param);
bool param_reset_no_notification(param_t param);
void param_reset_all();
// Name patterns: exact names, or a prefix ending in '*'.
void param_reset_excludes(const char *excludes[], int num_excludes);
void param_reset_specific(const char *resets[], int num_resets);

int param_notify_changes();

typedef void (*param_foreach_func)(void *arg, param_t param);
void param_foreach(param_foreach_func func, void *arg, bool only_changed, bool only_used);

uint32_t param_hash_check();
void param_print_status();
void param_control_autosave(bool enable);
// At shutdown: writes a change that the autosave has not saved yet; 0 or the save's failure code.
int param_flush_autosave();

bool circuit_breaker_enabled(const char *breaker, int32_t magic);

// Parameter file.
typedef bool (*param_filter_func)(param_t param);

int param_import(int fd);
// Like param_import, but on success returns the number of elements that were not imported
// (unrecognised names, wrong or unknown types): 0 for a clean import.
int param_import_checked(int fd);
int param_load(int fd);
int param_export(const char *filename, param_filter_func filter);
int param_save_default(bool blocking);
int param_load_default();

int param_set_default_file(const char *filename);
const char *param_get_default_file();
int param_set_backup_file(const char *filename);
const char *param_get_backup_file();

#ifdef __cplusplus
// Typed reads for the cached parameter members.
static inline int param_get_cplusplus(param_t param, float *val) { return param_get(param, val); }
static inline int param_get_cplusplus(param_t param, int32_t *val) { return param_get(param, val); }
#endif

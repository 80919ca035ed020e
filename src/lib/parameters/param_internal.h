#pragma once

// Shared between the store, the file operations and the autosave.

#include "dynamic_sparse_layer.h"
#include "param.h"

namespace kav
{
extern DynamicSparseLayer user_config;
extern DynamicSparseLayer runtime_defaults;
} // namespace kav

// Store a user value; mark_saved is set by the import.
int param_set_internal(param_t param, const void *val, bool mark_saved, bool notify_changes);

// Forgets which parameters are used and their used positions, as at boot (the test fixtures'
// reset; the running system never clears a used flag).
void param_clear_used();

// Clears every unsaved flag (after a verified save).
void param_mark_all_saved();

// True when some user value changed since the last verified save.
bool param_any_unsaved();

// Changed test of two values of a parameter type: INT32 bit-equal, FLOAT within FLT_EPSILON.
bool param_values_differ(param_type_t type, param_value_u a, param_value_u b);

// Asks the autosave work item for a save; no effect before param_init.
void param_autosave_request();

// Prints the autosave state lines of the status.
void param_autosave_print_status();

void param_autosave_init();

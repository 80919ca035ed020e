/*
 * Keeps validators in a linked list, where the position is the sensor index, and selects one of
 * them. Samples go in through put(); get_best() then asks each validator for its confidence, which
 * also refreshes its flags, and moves the selection if another one wins. The failover queries read
 * what get_best() left behind: the previous selection, its flags and the count. An index past the
 * end of the list is tolerated: put() drops the sample and the queries return a fixed value.
 */
#include "DataValidatorGroup.hpp"

#include <kav_platform_common/log.h>

#include <float.h>
#include <math.h>
#include <new>

DataValidatorGroup::DataValidatorGroup(unsigned siblings)
{
	for (unsigned i = 0; i < siblings; i++) {
		DataValidator *next = new (std::nothrow) DataValidator();

		if (next == nullptr) {
			kav_log_modulename(_KAV_LOG_LEVEL_ERROR, "data_validator", "alloc failed");
			break;
		}

		if (_first == nullptr) {
			_first = next;
			// The group remembers the timeout so that add_new_validator() can hand it to
			// validators that join later.
			_timeout_interval_us = next->get_timeout();

		} else {
			_last->setSibling(next);
		}

		_last = next;
	}
}

DataValidatorGroup::~DataValidatorGroup()
{
	while (_first != nullptr) {
		// Read before the delete, because the link is stored in the validator itself.
		DataValidator *next = _first->sibling();
		delete _first;
		_first = next;
	}
}

DataValidator *DataValidatorGroup::add_new_validator()
{
	DataValidator *validator = new (std::nothrow) DataValidator();

	if (validator == nullptr) {
		return nullptr;
	}

	validator->set_timeout(_timeout_interval_us);

	if (_last != nullptr) {
		_last->setSibling(validator);

	} else {
		_first = validator;
	}

	_last = validator;
	return validator;
}

DataValidator *DataValidatorGroup::at(unsigned index)
{
	DataValidator *v = _first;

	for (unsigned i = 0; v != nullptr && i < index; i++) {
		v = v->sibling();
	}

	return v;
}

void DataValidatorGroup::set_timeout(uint32_t timeout_interval_us)
{
	for (DataValidator *v = _first; v != nullptr; v = v->sibling()) {
		v->set_timeout(timeout_interval_us);
	}

	_timeout_interval_us = timeout_interval_us;
}

// Reaches only the validators now in the list; unlike the timeout, the threshold is not remembered
// for ones added later.
void DataValidatorGroup::set_equal_value_threshold(uint32_t threshold)
{
	for (DataValidator *v = _first; v != nullptr; v = v->sibling()) {
		v->set_equal_value_threshold(threshold);
	}
}

void DataValidatorGroup::put(unsigned index, uint64_t timestamp, const float val[3], uint32_t error_count,
			     uint8_t priority)
{
	DataValidator *v = at(index);

	if (v != nullptr) {
		v->put(timestamp, val, error_count, priority);
	}
}

float *DataValidatorGroup::get_best(uint64_t timestamp, int *index)
{
	DataValidator *best = nullptr;
	int max_index = -1;
	int max_priority = -1000;
	float max_confidence = -1.f;
	int pre_check_prio = -1;
	float pre_check_confidence = 1.f;

	// The current selection is the baseline to beat, so it stays when another instance merely
	// equals its confidence and priority.
	if (_curr_best >= 0) {
		best = at(unsigned(_curr_best));

		if (best != nullptr) {
			max_index = _curr_best;
			max_priority = best->priority();
			max_confidence = best->confidence(timestamp);
			pre_check_prio = max_priority;
			pre_check_confidence = max_confidence;
		}
	}

	int i = 0;

	for (DataValidator *v = _first; v != nullptr; v = v->sibling(), i++) {
		const float confidence = v->confidence(timestamp);

		// Three ways to win: reaching 0.9 while the best so far is below it, whatever the
		// priorities; more confidence at no lower priority; or about the same confidence at a
		// higher priority. With priority 75 at 0.85 against priority 50 at 0.95 the second takes
		// over; at 0.92 against 1.0 the first stays.
		if (confidence > 0.f
		    && ((max_confidence < MIN_REGULAR_CONFIDENCE && confidence >= MIN_REGULAR_CONFIDENCE)
			|| (confidence > max_confidence && v->priority() >= max_priority)
			|| (fabsf(confidence - max_confidence) < 0.01f && v->priority() > max_priority))) {
			max_index = i;
			max_priority = v->priority();
			max_confidence = confidence;
			best = v;
		}
	}

	// Nothing changes while the selection still has confidence, or while there was none and none
	// turned up. A selection that dropped to 0 with no replacement goes on below as a failover.
	if (max_index == _curr_best && (max_confidence >= FLT_EPSILON || (max_confidence < 0.f && max_index < 0))) {
		*index = max_index;
		return best ? const_cast<float *>(best->value()) : nullptr;
	}

	// a switch: ordinary when a higher priority with about the same confidence wins, else a failover
	bool failover = true;

	if (pre_check_prio != -1 && pre_check_prio < max_priority && fabsf(pre_check_confidence - max_confidence) < 0.1f) {
		failover = false;

		if (best != nullptr) {
			best->reset_state();
		}
	}

	if (_curr_best < 0) {
		// A first choice, also after all inputs had failed, is not counted as a failover.
		_prev_best = max_index;
		_curr_best = max_index;

	} else {
		_prev_best = _curr_best;

		if (failover) {
			_toggle_count++;

			if (_first_failover_time == 0) {
				_first_failover_time = timestamp;
			}

			// No instance has any confidence left: the selection becomes -1, so later calls return
			// null without counting again until one recovers.
			if (max_confidence < FLT_EPSILON) {
				max_index = -1;
				best = nullptr;
			}
		}

		_curr_best = max_index;
	}

	*index = max_index;
	return best ? const_cast<float *>(best->value()) : nullptr;
}

int DataValidatorGroup::failover_index()
{
	// Names the instance given up only while its flags are set; once it delivers again and
	// get_best() has cleared them, the result is -1.
	DataValidator *v = _prev_best >= 0 ? at(unsigned(_prev_best)) : nullptr;
	return (v != nullptr && v->used() && v->state() != DataValidator::ERROR_FLAG_NO_ERROR) ? _prev_best : -1;
}

uint32_t DataValidatorGroup::failover_state()
{
	const int index = failover_index();
	return index >= 0 ? at(unsigned(index))->state() : DataValidator::ERROR_FLAG_NO_ERROR;
}

uint32_t DataValidatorGroup::get_sensor_state(unsigned index)
{
	DataValidator *v = at(index);
	// UINT32_MAX differs from ERROR_FLAG_NO_ERROR, so a missing validator does not read as
	// healthy.
	return v != nullptr ? v->state() : UINT32_MAX;
}

uint8_t DataValidatorGroup::get_sensor_priority(unsigned index)
{
	DataValidator *v = at(index);
	return v != nullptr ? v->priority() : 0;
}

void DataValidatorGroup::print()
{
	KAV_INFO_RAW("validator: best: %d, prev best: %d, failsafe: %s (%u events)\n", _curr_best, _prev_best,
		     _toggle_count > 0 ? "YES" : "NO", unsigned(_toggle_count));

	unsigned i = 0;

	for (DataValidator *v = _first; v != nullptr; v = v->sibling(), i++) {
		if (!v->used()) {
			continue;
		}

		// Taken before v->print(), which evaluates the confidence again and may change the flags.
		const uint32_t flags = v->state();
		KAV_INFO_RAW("sensor #%u, prio: %d, state:%s%s%s%s%s%s\n", i, int(v->priority()),
			     (flags & DataValidator::ERROR_FLAG_NO_DATA) ? " OFF" : "",
			     (flags & DataValidator::ERROR_FLAG_STALE_DATA) ? " STALE" : "",
			     (flags & DataValidator::ERROR_FLAG_TIMEOUT) ? " TOUT" : "",
			     (flags & DataValidator::ERROR_FLAG_HIGH_ERRCOUNT) ? " ECNT" : "",
			     (flags & DataValidator::ERROR_FLAG_HIGH_ERRDENSITY) ? " EDNST" : "",
			     (flags == DataValidator::ERROR_FLAG_NO_ERROR) ? " OK" : "");
		v->print();
	}
}

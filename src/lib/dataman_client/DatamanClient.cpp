/*
 * Reads, writes and clears stored items by publishing dataman_request messages and waiting for the
 * matching dataman_response, and keeps a ring of items read ahead. The sync calls block in
 * syncHandler. The async calls hold one request in _active_request, which update() drives until
 * lastOperationCompleted() collects the result. Both kinds share one subscription and re-send when
 * no answer comes. The cache loads its slots one after another through async reads in its own
 * update(), while loadWait and writeWait use the sync calls.
 */
#include "DatamanClient.hpp"

#include <kav_os/fs.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/log.h>

#include <errno.h>
#include <new>
#include <string.h>

namespace
{

constexpr hrt_abstime kResendUs = 100000;
// Applies to update() alone; syncHandler repeats a request of any type after a poll of 100 ms
// without an event.
constexpr hrt_abstime kClearResendUs = 1000000;
constexpr hrt_abstime kIdTimeoutUs = 1000000;

// Shared by all clients, so numbers also differ between instances; atomic so that concurrent
// callers get different ones.
kav::atomic<uint32_t> g_request_number{1};

} // namespace

uint32_t DatamanClient::nextRequestNumber()
{
	// fetch_add returns the old value. After 4294967295 the counter wraps and returns 0; the
	// second call then yields 1, so 0 is skipped.
	uint32_t n = g_request_number.fetch_add(1);
	return n != 0 ? n : g_request_number.fetch_add(1);
}

DatamanClient::DatamanClient()
{
	_sync_perf = perf_alloc(PC_ELAPSED, "DatamanClient: sync");
	_dataman_request_pub.advertise();
	_dataman_response_sub = orb_subscribe(ORB_ID(dataman_response));

	if (_dataman_response_sub < 0) {
		KAV_ERR("Failed to subscribe (%i)", errno);
		return;
	}

	// An old answer must not be taken as new.
	dataman_response_s response{};
	// The copy marks what is already on the topic as seen, so the poll in syncHandler waits for
	// later answers.
	orb_copy(ORB_ID(dataman_response), _dataman_response_sub, &response);

	dataman_request_s request{};
	request.timestamp = hrt_absolute_time();
	request.request_number = nextRequestNumber();
	request.request_type = DM_GET_ID;
	// Id 0 marks a request made before an id is assigned and switches matches() to its timestamp
	// check.
	request.client_id = 0;

	if (syncHandler(request, response, kIdTimeoutUs) && response.client_id != 0) {
		_client_id = response.client_id;

	} else {
		KAV_ERR("Failed to get client ID!");
	}
}

DatamanClient::~DatamanClient()
{
	perf_free(_sync_perf);

	if (_dataman_response_sub >= 0) {
		orb_unsubscribe(_dataman_response_sub);
	}
}

bool DatamanClient::lengthFits(dm_item_t item, uint32_t length, bool single_blank) const
{
	// Must come first, because item indexes g_per_item_size next. single_blank changes nothing but
	// the spacing of the log text.
	if (item >= DM_KEY_NUM_KEYS) {
		return false;
	}

	if (length > g_per_item_size[item]) {
		if (single_blank) {
			KAV_ERR("Length %lu can't fit in data size for item %i", (unsigned long)length, int(item));

		} else {
			KAV_ERR("Length  %lu can't fit in data size for item  %i", (unsigned long)length, int(item));
		}

		return false;
	}

	return true;
}

bool DatamanClient::matches(const dataman_response_s &response, const dataman_request_s &request) const
{
	if (response.request_number != request.request_number) {
		return false;
	}

	// Without an id, the number alone has to tell requesters apart, so the timestamp is compared
	// too: the answer to DM_GET_ID carries the request's own timestamp at the start of its data.
	if (request.client_id == 0) {
		return response.request_type == DM_GET_ID && memcmp(response.data, &request.timestamp, sizeof(request.timestamp)) == 0;
	}

	return response.client_id == request.client_id && response.request_type == request.request_type
	       && response.item == request.item && response.index == request.index;
}

bool DatamanClient::syncHandler(const dataman_request_s &request, dataman_response_s &response, hrt_abstime timeout)
{
	perf_begin(_sync_perf);
	_dataman_request_pub.publish(request);
	const hrt_abstime start = hrt_absolute_time();
	bool found = false;

	kav_pollfd fds{};
	fds.fd = _dataman_response_sub;
	fds.events = KAV_POLLIN;

	while (!found && hrt_elapsed_time(&start) < timeout) {
		// Waits in slices of 100 ms, so the time limit is checked again after each slice or event.
		const int ret = kav_poll(&fds, 1, int(kResendUs / 1000));

		if (ret < 0) {
			KAV_ERR("kav_poll returned error: %lu", (unsigned long)(-ret));
			break;
		}

		if (ret == 0) {
			// The same message goes out again with number and timestamp unchanged, so an answer to
			// either copy matches.
			_dataman_request_pub.publish(request);
			continue;
		}

		if (fds.revents & KAV_POLLIN) {
			// Answers meant for others are read and dropped. That includes the answer to a pending
			// async request of this client, which update() then has to send again.
			orb_copy(ORB_ID(dataman_response), _dataman_response_sub, &response);
			found = matches(response, request);
		}
	}

	perf_end(_sync_perf);

	if (!found && hrt_elapsed_time(&start) >= timeout) {
		KAV_ERR("timeout after %lu ms!", (unsigned long)(timeout / 1000));
	}

	return found;
}

bool DatamanClient::syncRequest(dm_function_t type, dm_item_t item, uint32_t index, const uint8_t *data,
				uint32_t length, dataman_response_s &response, hrt_abstime timeout)
{
	// Client id 0 means none was assigned, and no request is published without one.
	if (_client_id == 0 || !lengthFits(item, length)) {
		return false;
	}

	const Request r{hrt_absolute_time(), nextRequestNumber(), type, item, index, const_cast<uint8_t *>(data), length};
	const dataman_request_s request = message(r);

	if (!syncHandler(request, response, timeout)) {
		return false;
	}

	if (response.status != dataman_response_s::STATUS_SUCCESS) {
		// Indexed by the request type, so the order must follow dm_function_t.
		static const char *const names[DM_NUMBER_OF_FUNCS] = {"", "writeSync", "readSync", "clearSync"};
		KAV_ERR("%s failed! status=%u, item=%u, index=%lu, length=%lu", names[type], response.status, unsigned(item),
			(unsigned long)index, (unsigned long)length);
		return false;
	}

	return true;
}

bool DatamanClient::readSync(dm_item_t item, uint32_t index, uint8_t *buffer, uint32_t length, hrt_abstime timeout)
{
	dataman_response_s response{};

	if (!syncRequest(DM_READ, item, index, nullptr, length, response, timeout)) {
		return false;
	}

	// Reached on success alone, so a failed read leaves the caller's buffer untouched. syncRequest
	// has already checked length against the item size.
	memcpy(buffer, response.data, length);
	return true;
}

bool DatamanClient::writeSync(dm_item_t item, uint32_t index, const uint8_t *buffer, uint32_t length,
			      hrt_abstime timeout)
{
	dataman_response_s response{};
	return syncRequest(DM_WRITE, item, index, buffer, length, response, timeout);
}

bool DatamanClient::clearSync(dm_item_t item, hrt_abstime timeout)
{
	dataman_response_s response{};
	// Length 0 passes lengthFits, and message() does not touch the null buffer for this type.
	return syncRequest(DM_CLEAR, item, 0, nullptr, 0, response, timeout);
}

dataman_request_s DatamanClient::message(const Request &r) const
{
	dataman_request_s request{};
	request.timestamp = r.timestamp;
	request.request_number = r.number;
	request.index = r.index;
	request.data_length = r.length;
	request.client_id = _client_id;
	request.request_type = r.request_type;
	request.item = r.item;

	// Relies on the callers having run lengthFits, since the copy itself has no bound check.
	if (r.request_type == DM_WRITE) {
		memcpy(request.data, r.buffer, r.length);
	}

	return request;
}

void DatamanClient::publishActive()
{
	_dataman_request_pub.publish(message(_active_request));
}

bool DatamanClient::startAsync(dm_function_t type, dm_item_t item, uint32_t index, uint8_t *buffer, uint32_t length)
{
	// A finished request still blocks the next one until lastOperationCompleted() has collected it
	// or abortCurrentOperation() has dropped it.
	if (_client_id == 0 || !lengthFits(item, length) || _state != State::Idle) {
		return false;
	}

	_active_request.timestamp = hrt_absolute_time();
	_active_request.number = nextRequestNumber();
	_active_request.request_type = type;
	_active_request.item = item;
	_active_request.index = index;
	_active_request.buffer = buffer;
	_active_request.length = length;
	publishActive();
	_state = State::RequestSent;
	return true;
}

bool DatamanClient::readAsync(dm_item_t item, uint32_t index, uint8_t *buffer, uint32_t length)
{
	// The buffer must stay valid until the answer arrives or the operation is aborted, because
	// update() writes into it.
	return startAsync(DM_READ, item, index, buffer, length);
}

bool DatamanClient::writeAsync(dm_item_t item, uint32_t index, const uint8_t *buffer, uint32_t length)
{
	// The buffer is only read; it must stay valid until the answer (re-sends copy it again).
	return startAsync(DM_WRITE, item, index, const_cast<uint8_t *>(buffer), length);
}

bool DatamanClient::clearAsync(dm_item_t item)
{
	return startAsync(DM_CLEAR, item, 0, nullptr, 0);
}

// Takes at most one answer per call, so it has to be called repeatedly while a request is pending.
// An answer that does not match is dropped, and the call goes on to the re-send check.
void DatamanClient::update()
{
	if (_state != State::RequestSent) {
		return;
	}

	bool updated = false;
	orb_check(_dataman_response_sub, &updated);

	if (updated) {
		dataman_response_s response{};
		orb_copy(ORB_ID(dataman_response), _dataman_response_sub, &response);

		if (response.request_number == _active_request.number && response.client_id == _client_id
		    && response.request_type == _active_request.request_type && response.item == _active_request.item
		    && response.index == _active_request.index) {

			if (_active_request.request_type == DM_READ) {
				memcpy(_active_request.buffer, response.data, _active_request.length);
			}

			_response_status = response.status;

			if (_response_status != dataman_response_s::STATUS_SUCCESS) {
				KAV_ERR("Async request type %u failed! status=%u item=%u index=%lu", _active_request.request_type,
					_response_status, unsigned(_active_request.item), (unsigned long)_active_request.index);
			}

			_state = State::ResponseReceived;
			return;
		}
	}

	const hrt_abstime resend = _active_request.request_type == DM_CLEAR ? kClearResendUs : kResendUs;

	if (hrt_elapsed_time(&_active_request.timestamp) > resend) {
		// The timestamp doubles as the re-send clock, so each repeat waits a full interval. The
		// number stays the same, and a late answer to an earlier copy still counts.
		_active_request.timestamp = hrt_absolute_time();
		publishActive();
	}
}

bool DatamanClient::lastOperationCompleted(bool &success)
{
	// Reports a completion once: the state returns to Idle, and further calls give false until
	// another request finishes.
	if (_state == State::ResponseReceived) {
		success = _response_status == dataman_response_s::STATUS_SUCCESS;
		_state = State::Idle;
		return true;
	}

	success = false;
	return false;
}

void DatamanClient::abortCurrentOperation()
{
	// A late answer does no harm to the next operation: update() does nothing while Idle, and a
	// new request carries another number.
	_state = State::Idle;
}

DatamanCache::DatamanCache(const char *cache_miss_perf_counter_name, uint32_t num_items)
{
	_cache_miss_perf = perf_alloc(PC_COUNT, cache_miss_perf_counter_name);
	_items = new (std::nothrow) Item[num_items] {};

	if (_items == nullptr) {
		KAV_ERR("alloc failed");
		return;
	}

	// Set after the allocation has succeeded, because the loops over _items use it as their bound.
	_num_items = num_items;
}

DatamanCache::~DatamanCache()
{
	delete[] _items;
	perf_free(_cache_miss_perf);
}

void DatamanCache::resize(uint32_t num_items)
{
	// Allocated before the old array is released, so a failure leaves the cache as it was.
	Item *items = new (std::nothrow) Item[num_items] {};

	if (items == nullptr) {
		KAV_ERR("alloc failed");
		return;
	}

	const uint32_t keep = num_items < _num_items ? num_items : _num_items;

	for (uint32_t i = 0; i < keep; ++i) {
		items[i] = _items[i];
	}

	delete[] _items;
	_items = items;
	_num_items = num_items;

	// The ring positions must lie inside the new ring.
	if (_num_items > 0) {
		_load_index %= _num_items;
		_update_index %= _num_items;

		if (_item_counter > _num_items) {
			_item_counter = _num_items;
		}

	} else {
		_load_index = _update_index = _item_counter = 0;
	}
}

bool DatamanCache::load(dm_item_t item, uint32_t index)
{
	// _item_counter counts the slots that update() has not passed yet. When it reaches _num_items
	// the ring is full, and another load would overwrite a slot still waiting.
	if (_num_items == 0 || _item_counter >= _num_items) {
		return false;
	}

	// An item already queued or cached is refused. A slot in Error does not count, so a failed
	// item can be loaded again.
	for (uint32_t i = 0; i < _num_items; ++i) {
		if (_items[i].response.item == item && _items[i].response.index == index
		    && _items[i].cache_state != State::Idle && _items[i].cache_state != State::Error) {
			return false;
		}
	}

	// Slots are reused in ring order, so the oldest passed item gives way. With 4 slots the
	// positions run 0, 1, 2, 3, 0.
	Item &slot = _items[_load_index];
	slot.response = dataman_response_s{};
	slot.response.item = item;
	slot.response.index = index;
	slot.cache_state = State::RequestPrepared;
	_load_index = (_load_index + 1) % _num_items;
	_item_counter++;
	return true;
}

bool DatamanCache::loadWait(dm_item_t item, uint32_t index, uint8_t *buffer, uint32_t length, hrt_abstime timeout)
{
	if (item >= DM_KEY_NUM_KEYS || !_client.lengthFits(item, length, true) || _num_items == 0) {
		return false;
	}

	bool being_loaded = false;

	for (uint32_t i = 0; i < _num_items; ++i) {
		const Item &slot = _items[i];

		if (slot.response.item == item && slot.response.index == index && slot.cache_state != State::Idle) {
			if (slot.cache_state == State::ResponseReceived) {
				memcpy(buffer, slot.response.data, length);
				return true;
			}

			if (slot.cache_state != State::Error) {
				being_loaded = true;
			}
		}
	}

	// A timeout of 0 asks for a lookup only: a miss fails at once, without a request and without
	// being counted.
	if (timeout == 0) {
		return false;
	}

	perf_count(_cache_miss_perf);

	if (!_client.readSync(item, index, buffer, length, timeout)) {
		return false;
	}

	// The caller has its data by now; what remains is whether to keep a copy. A slot still loading
	// the same item would make it a duplicate, and a full ring has no free slot.
	if (being_loaded || _item_counter >= _num_items) {
		return true;
	}

	Item &slot = _items[_load_index];
	slot.response = dataman_response_s{};
	slot.response.item = item;
	slot.response.index = index;
	memcpy(slot.response.data, buffer, length);
	// Stored as received yet still counted, so the ring order holds and update() steps past it
	// without a request.
	slot.cache_state = State::ResponseReceived;
	_load_index = (_load_index + 1) % _num_items;
	_item_counter++;
	return true;
}

bool DatamanCache::writeWait(dm_item_t item, uint32_t index, const uint8_t *buffer, uint32_t length,
			     hrt_abstime timeout)
{
	// Storage comes first: when the write fails, the cached copy keeps its old content.
	if (!_client.writeSync(item, index, buffer, length, timeout)) {
		return false;
	}

	for (uint32_t i = 0; i < _num_items; ++i) {
		Item &slot = _items[i];

		if (slot.response.item == item && slot.response.index == index
		    && (slot.cache_state == State::RequestPrepared || slot.cache_state == State::ResponseReceived)) {
			memcpy(slot.response.data, buffer, length);
			// The data is known now, so a slot that was only prepared needs no read any more.
			slot.cache_state = State::ResponseReceived;
			break;
		}
	}

	return true;
}

void DatamanCache::invalidate()
{
	for (uint32_t i = 0; i < _num_items; ++i) {
		_items[i].cache_state = State::Idle;
	}

	_load_index = 0;
	_update_index = 0;
	_item_counter = 0;
	// A pending read points into a slot; dropping it keeps a late answer from being copied there.
	_client.abortCurrentOperation();
}

void DatamanCache::changeUpdateIndex()
{
	// Needs a ring size and a count above 0; update() checks both before it gets here.
	_update_index = (_update_index + 1) % _num_items;
	_item_counter--;
}

void DatamanCache::update()
{
	if (_item_counter == 0 || _num_items == 0) {
		return;
	}

	// Runs before the switch, so an answer that has arrived is collected in this same call.
	_client.update();
	Item &slot = _items[_update_index];

	switch (slot.cache_state) {
	case State::RequestPrepared: {
			const dm_item_t item = dm_item_t(slot.response.item);
			// Asks for the full item size, so the slot can later serve any length that lengthFits
			// allows. The answer is copied straight into the slot.
			slot.cache_state = _client.readAsync(item, slot.response.index, slot.response.data, g_per_item_size[item]) ?
					   State::RequestSent : State::Error;
			break;
		}

	case State::RequestSent: {
			bool success = false;

			if (_client.lastOperationCompleted(success)) {
				slot.cache_state = success ? State::ResponseReceived : State::Error;
			}

			break;
		}

	default:
		break;
	}

	// The position moves on only when its slot is finished, which keeps one read in flight at a
	// time. A prepared slot needs at least two calls, one to send and one to collect. A failed
	// slot is passed as well, so it does not hold up those behind it.
	if (slot.cache_state == State::ResponseReceived) {
		changeUpdateIndex();

	} else if (slot.cache_state == State::Error) {
		KAV_ERR("Caching: item %u, index %lu, status %u", unsigned(slot.response.item),
			(unsigned long)slot.response.index, unsigned(_client._response_status));
		changeUpdateIndex();

	} else if (slot.cache_state == State::Idle) {
		// A slot emptied by invalidate while counted: pass it.
		changeUpdateIndex();
	}
}

#pragma once
// Client of the mission store: requests on dataman_request, answers matched on dataman_response,
// synchronously (blocking up to a timeout, re-sent every 100 ms) or one at a time asynchronously.
// DatamanCache keeps a ring of records that it loads in the background.
//
// Every request carries a number unique in the image (kept by its re-sends, echoed by the store), so
// an answer to an earlier request, arriving late, never completes a later one.

#include <modules/dataman/dataman.h>

#include <drivers/drv_hrt.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/dataman_request.h>
#include <vidi/topics/dataman_response.h>

class DatamanClient
{
public:
	DatamanClient();
	~DatamanClient();
	DatamanClient(const DatamanClient &) = delete;
	DatamanClient &operator=(const DatamanClient &) = delete;

	enum class State : uint8_t {
		Idle = 0,
		RequestSent,
		ResponseReceived
	};

	bool readSync(dm_item_t item, uint32_t index, uint8_t *buffer, uint32_t length, hrt_abstime timeout = 1000000);
	bool writeSync(dm_item_t item, uint32_t index, const uint8_t *buffer, uint32_t length,
		       hrt_abstime timeout = 1000000);
	bool clearSync(dm_item_t item, hrt_abstime timeout = 1000000);

	bool readAsync(dm_item_t item, uint32_t index, uint8_t *buffer, uint32_t length);
	bool writeAsync(dm_item_t item, uint32_t index, const uint8_t *buffer, uint32_t length);
	bool clearAsync(dm_item_t item);

	// Advances an outstanding asynchronous request; call periodically.
	void update();

	// True (and back to Idle) once the outstanding request has its answer; success = answer status 0.
	bool lastOperationCompleted(bool &success);

	// Forgets the outstanding request: its answer is ignored.
	void abortCurrentOperation();

	State state() const { return _state; }
	uint8_t clientId() const { return _client_id; }

private:
	struct Request {
		hrt_abstime timestamp;
		uint32_t number;
		dm_function_t request_type;
		dm_item_t item;
		uint32_t index;
		uint8_t *buffer;
		uint32_t length;
	};

	bool lengthFits(dm_item_t item, uint32_t length, bool single_blank = false) const;
	bool syncRequest(dm_function_t type, dm_item_t item, uint32_t index, const uint8_t *data, uint32_t length,
			 dataman_response_s &response, hrt_abstime timeout);
	bool syncHandler(const dataman_request_s &request, dataman_response_s &response, hrt_abstime timeout);
	bool matches(const dataman_response_s &response, const dataman_request_s &request) const;
	bool startAsync(dm_function_t type, dm_item_t item, uint32_t index, uint8_t *buffer, uint32_t length);
	dataman_request_s message(const Request &request) const;
	void publishActive();
	static uint32_t nextRequestNumber();

	State _state{State::Idle};
	Request _active_request{};
	uint8_t _response_status{0};

	int _dataman_response_sub{-1};
	vIDI::Publication<dataman_request_s> _dataman_request_pub{ORB_ID(dataman_request)};
	uint8_t _client_id{0};
	perf_counter_t _sync_perf{nullptr};

	friend class DatamanCache;
};

class DatamanCache
{
public:
	DatamanCache(const char *cache_miss_perf_counter_name, uint32_t num_items);
	~DatamanCache();
	DatamanCache(const DatamanCache &) = delete;
	DatamanCache &operator=(const DatamanCache &) = delete;

	enum class State : uint8_t {
		Idle = 0,
		RequestPrepared,
		RequestSent,
		ResponseReceived,
		Error
	};

	void resize(uint32_t num_items);
	bool load(dm_item_t item, uint32_t index);
	bool loadWait(dm_item_t item, uint32_t index, uint8_t *buffer, uint32_t length, hrt_abstime timeout = 0);
	bool writeWait(dm_item_t item, uint32_t index, const uint8_t *buffer, uint32_t length,
		       hrt_abstime timeout = 1000000);
	void invalidate();
	void update();

	uint32_t size() const { return _num_items; }
	// True while queued records wait for update() to load them.
	bool isLoading() const { return _item_counter > 0; }
	DatamanClient &client() { return _client; }

private:
	struct Item {
		dataman_response_s response;
		State cache_state;
	};

	void changeUpdateIndex();

	Item *_items{nullptr};
	uint32_t _load_index{0};
	uint32_t _update_index{0};
	uint32_t _item_counter{0};
	uint32_t _num_items{0};

	DatamanClient _client;
	perf_counter_t _cache_miss_perf{nullptr};
};
